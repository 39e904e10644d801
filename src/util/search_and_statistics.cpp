// Searching an ascending sequence, three-way comparison, the median, and the
// value nearest to the middle of an interval.
//
// Every comparison and every piece of arithmetic is the interpreter's own,
// made in the order a Python body would make it. Exact lists, tuples, ints and
// floats take direct routes where no Python code could run on the way.
#include "module/runtime.hpp"
#include "module/shared_access.hpp"
#include "util/exports.hpp"
#include "util/python_steps.hpp"

#include <cmath>
#include <cstring>

namespace zoru {
namespace {

// `sequence[index]` for an index that is never negative.
Ref element_at(PyObject* sequence, Py_ssize_t index) {
    if (PyList_CheckExact(sequence)) {
        if (Ref found = list_item_or_null(sequence, index)) return found;
        raise(PyExc_IndexError, "list index out of range");
    }
    if (PyTuple_CheckExact(sequence)) {
        if (index < PyTuple_GET_SIZE(sequence)) return Ref::borrow(PyTuple_GET_ITEM(sequence, index));
        raise(PyExc_IndexError, "tuple index out of range");
    }
    Ref key = Ref::steal(PyLong_FromSsize_t(index));
    return item(sequence, key);
}

// ---- binary_search ----------------------------------------------------------

// The search state; the bounds move onto the middle rather than past it, so
// each round tests both ends again.
struct Bounds {
    Py_ssize_t low, high;
    // (low + high) // 2 without overflowing for lengths near the limit.
    Py_ssize_t middle() const { return low + (high - low) / 2; }
};

// Values whose `==` and `<` run no Python code and cannot fail: exact ints
// within 64 bits, exact floats and exact strs, compared directly.
struct WholeNumbers {
    using Value = long long;
    static bool read(PyObject* obj, Value& value) {
        if (!PyLong_CheckExact(obj)) return false;
        int overflow = 0;
        value = PyLong_AsLongLongAndOverflow(obj, &overflow);
        if (!overflow && !(value == -1 && PyErr_Occurred())) return true;
        PyErr_Clear();
        return false;
    }
    static bool equal(Value a, Value b) { return a == b; }
    static bool less(Value a, Value b) { return a < b; }
};

struct RealNumbers {
    using Value = double;
    static bool read(PyObject* obj, Value& value) {
        if (!PyFloat_CheckExact(obj)) return false;
        value = PyFloat_AS_DOUBLE(obj);
        return true;
    }
    static bool equal(Value a, Value b) { return a == b; }
    static bool less(Value a, Value b) { return a < b; }
};

struct Texts {
    using Value = PyObject*;
    static bool read(PyObject* obj, Value& value) {
        value = obj;
        return PyUnicode_CheckExact(obj);
    }
    static bool equal(Value a, Value b) { return same_text(a, b); }
    static bool less(Value a, Value b) {
        if (PyUnicode_KIND(a) == PyUnicode_1BYTE_KIND && PyUnicode_KIND(b) == PyUnicode_1BYTE_KIND) {
            // Bytes compare like the code points they hold.
            const Py_ssize_t la = PyUnicode_GET_LENGTH(a), lb = PyUnicode_GET_LENGTH(b);
            const int order = std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b),
                                          static_cast<std::size_t>(la < lb ? la : lb));
            return order < 0 || (order == 0 && la < lb);
        }
        return PyUnicode_Compare(a, b) < 0;
    }
};

// Rounds over an exact list while every element read is of the same plain
// kind as `value`. Such comparisons run no Python code and cannot change the
// list, so these rounds decide exactly what the general rounds would. Returns
// false when an element of another kind turns up; `bounds` then holds the
// round to resume. The rounds hold the list's critical section: no other
// thread can move or free its items meanwhile.
template <class Kind>
bool search_plain(PyObject* list, typename Kind::Value value, Bounds& bounds, Py_ssize_t& result) {
    CriticalSection section(list);
    PyObject* const* items = PySequence_Fast_ITEMS(list);
    if (bounds.high >= PyList_GET_SIZE(list)) return false;
    // A bound that did not move was already found unequal in the last round.
    bool low_moved = true, high_moved = true;
    for (;;) {
        typename Kind::Value low, high, middle;
        if (!Kind::read(items[bounds.low], low)) return false;
        if (low_moved && Kind::equal(low, value)) return result = bounds.low, true;
        if (!Kind::read(items[bounds.high], high)) return false;
        if (high_moved && Kind::equal(high, value)) return result = bounds.high, true;
        const Py_ssize_t m = bounds.middle();
        if (m == bounds.low) return result = -1, true;
        if (!Kind::read(items[m], middle)) return false;
        low_moved = Kind::less(middle, value);
        high_moved = !low_moved;
        (low_moved ? bounds.low : bounds.high) = m;
    }
}

bool search_exact_list(PyObject* array, PyObject* value, Bounds& bounds, Py_ssize_t& result) {
    if (!PyList_CheckExact(array)) return false;
    if (long long whole; WholeNumbers::read(value, whole)) return search_plain<WholeNumbers>(array, whole, bounds, result);
    if (double real; RealNumbers::read(value, real)) return search_plain<RealNumbers>(array, real, bounds, result);
    if (PyUnicode_CheckExact(value)) return search_plain<Texts>(array, value, bounds, result);
    return false;
}

// Only `==` and `<` are used, always with the element on the left.
Ref binary_search(Call& call, PyObject* array_sorted, PyObject* value) {
    call.at(716);
    Bounds bounds{0, length(array_sorted) - 1};
    call.at(717);
    if (bounds.high < 0) return integer(-1);
    Py_ssize_t found;
    if (search_exact_list(array_sorted, value, bounds, found)) return integer(found);
    for (;;) {
        call.at(720);
        if (condition(element_at(array_sorted, bounds.low), value, Py_EQ)) return integer(bounds.low);
        call.at(722);
        if (condition(element_at(array_sorted, bounds.high), value, Py_EQ)) return integer(bounds.high);
        const Py_ssize_t middle = bounds.middle();
        if (middle == bounds.low) return integer(-1);
        call.at(727);
        if (condition(element_at(array_sorted, middle), value, Py_LT))
            bounds.low = middle;
        else
            bounds.high = middle;
    }
}

// ---- cmp --------------------------------------------------------------------

Ref cmp(Call& call, PyObject* a, PyObject* b) {
    static const Name lt{"lt"};
    call.at(734);
    if (truthy(call_object(global(lt), a, b))) return integer(-1);
    call.at(736);
    return integer(truthy(call_object(global(lt), b, a)) ? 1 : 0);
}

// ---- get_middle_value -------------------------------------------------------

// hasattr() for which any error at all means "absent".
bool has_attribute(PyObject* obj, PyObject* name) {
    PyObject* value = PyObject_GetAttr(obj, name);
    if (!value) {
        PyErr_Clear();
        return false;
    }
    Py_DECREF(value);
    return true;
}

Ref get_middle_value(Call& call, PyObject* values, PyObject* in_place) {
    static const Name sort{"sort"};
    call.at(470);
    Ref sorted_values;
    if (truthy(in_place) && has_attribute(values, sort)) {
        sorted_values = Ref::borrow(values);
    } else {
        call.at(473);
        sorted_values = Ref::steal(PySequence_List(values));
    }
    call.at(474);
    if (PyList_CheckExact(sorted_values.get()))
        check(PyList_Sort(sorted_values));
    else
        call_method(sorted_values, sort);

    call.at(475);
    const Py_ssize_t count = length(sorted_values);
    if (count == 0) return none();
    const Py_ssize_t index = count / 2;
    if (count % 2 == 0) {
        call.at(480);
        Ref below = element_at(sorted_values, index - 1);
        Ref above = element_at(sorted_values, index);
        Ref sum = Ref::steal(PyNumber_Add(below, above));
        return Ref::steal(PyNumber_TrueDivide(sum, integer(2)));
    }
    call.at(482);
    return element_at(sorted_values, index);
}

// ---- get_the_best_value -----------------------------------------------------

// The value as a double when float arithmetic with it is plain IEEE arithmetic
// (an exact float, or an exact int that converts); false otherwise.
bool plain_number(PyObject* value, double& number) {
    if (PyFloat_CheckExact(value)) {
        number = PyFloat_AS_DOUBLE(value);
        return true;
    }
    if (PyLong_CheckExact(value)) {
        number = PyLong_AsDouble(value);
        if (number == -1.0 && PyErr_Occurred()) {
            // The interpreter's subtraction reports the same overflow itself.
            PyErr_Clear();
            return false;
        }
        return true;
    }
    return false;
}

// abs((upper - value) - (value - lower)) with the interpreter's operators.
Ref distance_of(PyObject* value, PyObject* lower, PyObject* upper) {
    Ref to_upper = Ref::steal(PyNumber_Subtract(upper, value));
    Ref from_lower = Ref::steal(PyNumber_Subtract(value, lower));
    Ref difference = Ref::steal(PyNumber_Subtract(to_upper, from_lower));
    return Ref::steal(PyNumber_Absolute(difference));
}

// The smallest distance so far: a plain double while it came from float
// arithmetic, else the object that the interpreter's arithmetic gave.
class Shift {
public:
    bool plain() const { return !object_; }
    double value() const { return value_; }
    void set(double distance) {
        value_ = distance;
        object_ = nullptr;
    }
    void set(Ref distance) {
        if (PyFloat_CheckExact(distance.get()))
            set(PyFloat_AS_DOUBLE(distance.get()));
        else
            object_ = std::move(distance);
    }
    Ref object() const { return object_ ? Ref::borrow(object_) : Ref::steal(PyFloat_FromDouble(value_)); }

private:
    double value_ = HUGE_VAL;  // float("inf")
    Ref object_;
};

// `lower` and `upper` arrive converted to floats.
Ref get_the_best_value(Call& call, PyObject* lower, PyObject* upper, PyObject* values) {
    const double low = PyFloat_AS_DOUBLE(lower), high = PyFloat_AS_DOUBLE(upper);
    Shift shift;
    Ref best = none();
    call.at(453);
    Ref iterator = iterate(values);
    for (;;) {
        call.at(453);
        Ref value = next(iterator);
        if (!value) break;
        call.at(454);
        double number;
        if (shift.plain() && plain_number(value, number)) {
            const double distance = std::fabs((high - number) - (number - low));
            if (distance < shift.value()) {
                shift.set(distance);
                best = std::move(value);
            } else if (best.get() == Py_None && distance == shift.value()) {
                best = std::move(value);
            }
            continue;
        }
        Ref distance = distance_of(value, lower, upper);
        call.at(455);
        if (condition(distance, shift.object(), Py_LT)) {
            shift.set(std::move(distance));
            best = std::move(value);
            continue;
        }
        call.at(458);
        if (best.get() == Py_None && condition(distance, shift.object(), Py_EQ)) best = std::move(value);
    }
    return best;
}

constexpr char get_middle_value_doc[] =
    "\n\t返回一系列数值中的中位数。\n\t如果这系列数值中没有值，返回 None；\n\t如果具有偶数个数值，返回中间两个值的平均值；"
    "\n\t如果具有奇数个值，返回中间那个值\n\t";

constexpr char get_the_best_value_doc[] =
    "\n\t在一系列数据（values）中，找到离给定的两个数（lower and upper）的距离之和最小的那个数。"
    "\n\t这个函数已经考虑了“inf”和“-inf”的情况，希望能满足你的需求。不过，如果提供的数据中确实需要考虑正负无穷的情况，建议你还是先做一下测试，"
    "\n\t看是否跟你期望的行为一致。\n\t数据中包含的“NAN”值将会被忽略。\n\t";

}  // namespace

constexpr Param get_the_best_value_params[] = {
    {"lower", Value::absent(), Value::str("float")},
    {"upper", Value::absent(), Value::str("float")},
    {"values", Value::absent(), Value::global("_Iterable")}};
extern const FunctionSpec get_the_best_value_function{
    .name = "get_the_best_value", .qualname = "get_the_best_value", .line = 444,
    .params = get_the_best_value_params, .returns = Value::generic("_Optional", "float"),
    .doc = get_the_best_value_doc, .body = body<get_the_best_value>};

constexpr Param get_middle_value_params[] = {
    {"values", Value::absent(), Value::global("_Iterable")},
    {"in_place", Value::truth(false), Value::builtin("bool")}};
extern const FunctionSpec get_middle_value_function{
    .name = "get_middle_value", .qualname = "get_middle_value", .line = 463,
    .params = get_middle_value_params, .returns = Value::generic("_Optional", "float"),
    .doc = get_middle_value_doc, .body = body<get_middle_value>};

constexpr Param binary_search_params[] = {
    {"array_sorted", Value::absent(), Value::global("_List")},
    {"value"}};
extern const FunctionSpec binary_search_function{
    .name = "binary_search", .qualname = "binary_search", .line = 714,
    .params = binary_search_params, .returns = Value::str("int"), .body = body<binary_search>};

constexpr Param cmp_params[] = {{"a"}, {"b"}};
extern const FunctionSpec cmp_function{
    .name = "cmp", .qualname = "cmp", .line = 733, .params = cmp_params, .body = body<cmp>};

}  // namespace zoru
