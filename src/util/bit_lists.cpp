// Lists of bit flags and the integers they stand for, least significant bit first.
//
// Exact ints take a direct route; anything else goes through the interpreter's
// own operations, so results and errors are the same.
#include "module/runtime.hpp"
#include "util/exports.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zoru {
namespace {

// ---- int_2_bool_list --------------------------------------------------------

// `[False] * bit_count`, built directly when bit_count is a small exact int.
Ref all_false(PyObject* bit_count) {
    if (PyLong_CheckExact(bit_count)) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(bit_count, &overflow);
        if (n == -1 && PyErr_Occurred()) throw_error();
        if (!overflow && n <= (1LL << 40)) {
            Ref list = new_list(n > 0 ? static_cast<Py_ssize_t>(n) : 0);
            for (Py_ssize_t i = 0; i < n; ++i) PyList_SET_ITEM(list.get(), i, Py_NewRef(Py_False));
            return list;
        }
    }
    Ref one_false = new_list(1);
    PyList_SET_ITEM(one_false.get(), 0, Py_NewRef(Py_False));
    return Ref::steal(PyNumber_Multiply(one_false, bit_count));
}

// `result[i] = True`; whatever the repetition gave, when it is no list.
void set_true(PyObject* result, Py_ssize_t i) {
    if (PyList_CheckExact(result)) {
        // The list's own item store (it raises the same IndexError): the
        // repetition of an operand's own type may hand out a list that other
        // threads can reach.
        check(PyList_SetItem(result, i, Py_NewRef(Py_True)));
        return;
    }
    Ref index = Ref::steal(PyLong_FromSsize_t(i));
    set_item(result, index, Py_True);
}

Ref int_2_bool_list(Call& call, PyObject* integer, PyObject* bit_count) {
    call.at(226);
    Ref result = all_false(bit_count);
    // An exact int repeats the list to exactly `range(bit_count)` elements.
    const bool exact = PyLong_CheckExact(bit_count) && PyList_CheckExact(result.get());

    if (exact && PyLong_CheckExact(integer)) {
        const Py_ssize_t count = PyList_GET_SIZE(result.get());
        // The bits of a two's-complement value, 64 at a time.
        Ref chunk = Ref::borrow(integer);
        Ref sixty_four = zoru::integer(64);
        for (Py_ssize_t base = 0; base < count; base += 64) {
            if (base) chunk = Ref::steal(PyNumber_Rshift(chunk, sixty_four));
            const unsigned long long bits = PyLong_AsUnsignedLongLongMask(chunk);
            if (bits == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw_error();
            for (Py_ssize_t i = base; i < count && i < base + 64; ++i)
                if ((bits >> (i - base)) & 1) set_true(result, i);
        }
        return result;
    }

    call.at(227);
    const Py_ssize_t count = exact ? PyList_GET_SIZE(result.get()) : range_length(bit_count);
    Ref one = zoru::integer(1), zero = zoru::integer(0);
    for (Py_ssize_t i = 0; i < count; ++i) {
        call.at(228);
        Ref shift = Ref::steal(PyLong_FromSsize_t(i));
        Ref mask = Ref::steal(PyNumber_Lshift(one, shift));
        Ref bit = Ref::steal(PyNumber_And(integer, mask));
        if (compare_true(bit, zero, Py_NE)) {
            call.at(229);
            set_true(result, i);
        }
    }
    return result;
}

// ---- bool_list_2_int --------------------------------------------------------

// Collects bits least significant first; beyond 64 bits it builds the int
// from hexadecimal digits.
class BitCollector {
public:
    void set(Py_ssize_t position) {
        if (position < 64 && wide_.empty()) {
            low_ |= std::uint64_t{1} << position;
            return;
        }
        if (wide_.empty()) spill_low_word();
        const std::size_t nibble = static_cast<std::size_t>(position / 4);
        if (wide_.size() <= nibble) wide_.resize(nibble + 1, 0);
        wide_[nibble] |= static_cast<unsigned char>(1u << (position % 4));
    }

    Ref value() const {
        if (wide_.empty()) return Ref::steal(PyLong_FromUnsignedLongLong(low_));
        std::string digits;
        digits.reserve(wide_.size());
        for (auto it = wide_.rbegin(); it != wide_.rend(); ++it) digits.push_back("0123456789abcdef"[*it]);
        return Ref::steal(PyLong_FromString(digits.c_str(), nullptr, 16));
    }

private:
    void spill_low_word() {
        wide_.resize(16, 0);
        for (std::size_t nibble = 0; nibble < 16; ++nibble)
            wide_[nibble] = static_cast<unsigned char>((low_ >> (4 * nibble)) & 0xF);
    }

    std::uint64_t low_ = 0;
    std::vector<unsigned char> wide_;  // one hexadecimal digit per entry
};

Ref bool_list_2_int(Call& call, PyObject* bools) {
    BitCollector bits;
    call.at(235);
    Ref iterator = iterate(bools);
    for (Py_ssize_t position = 0;; ++position) {
        call.at(235);
        Ref element = next(iterator);
        if (!element) break;
        call.at(236);
        if (truthy(element)) {
            call.at(237);
            bits.set(position);
        }
    }
    return bits.value();
}

}  // namespace

constexpr Param int_2_bool_list_params[] = {{"integer"}, {"bit_count"}};
extern const FunctionSpec int_2_bool_list_function{
    .name = "int_2_bool_list", .qualname = "int_2_bool_list", .line = 225,
    .params = int_2_bool_list_params,
    .returns = Value::generic("_List", "bool"),
    .body = body<int_2_bool_list>};

constexpr Param bool_list_2_int_params[] = {
    {"bools", Value::absent(),
     Value::generic("_List", "bool")}};
extern const FunctionSpec bool_list_2_int_function{
    .name = "bool_list_2_int", .qualname = "bool_list_2_int", .line = 233,
    .params = bool_list_2_int_params, .returns = Value::str("int"), .body = body<bool_list_2_int>};

}  // namespace zoru
