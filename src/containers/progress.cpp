// Progress: a passive record of done/total/label per level, with a status.
//
// Callers own the three lists; every read goes through `self` afresh, and the
// computed values reach the per-level accessors by attribute lookup, so a
// subclass that overrides an accessor changes everything built on it.
#include "containers/exports.hpp"
#include "containers/own_method.hpp"
#include "module/runtime.hpp"
#include "module/shared_access.hpp"

namespace zoru {
namespace {

// These names are built once and reused by every method below.
const Name progresses_name{"progresses"}, subtotals_name{"subtotals"}, names_name{"names"},
    status_name{"status"}, get_progress_name{"get_progress"}, get_subtotal_name{"get_subtotal"},
    get_name_name{"get_name"}, get_percentage_name{"get_percentage"};

// Gives the instance three fresh empty lists and sets its status to `Progress.Status.Running`,
// read from the module's `Progress` on each call. `call.at` records the line that a traceback
// entry shows if the next step raises.
Ref init(Call& call, PyObject* self) {
    call.at(626);
    set_attr(self, progresses_name, new_list());
    call.at(627);
    set_attr(self, subtotals_name, new_list());
    call.at(628);
    set_attr(self, names_name, new_list());
    call.at(629);
    static const Name Progress{"Progress"}, Status{"Status"}, Running{"Running"};
    set_attr(self, status_name, attr(attr(global(Progress), Status), Running));
    return none();
}

Ref level(Call& call, PyObject* self) {
    call.at(633);
    // The level count is the length of `progresses` alone; the other two lists are not checked to
    // match it.
    return Ref::steal(PyLong_FromSsize_t(length(attr(self, progresses_name))));
}

// `list[level]` when the list is longer than `level`, else `fallback`.
Ref element_or(Call& call, int line, PyObject* self, PyObject* list_name, PyObject* level, Ref fallback) {
    call.at(line);
    Ref values = attr(self, list_name);
    const Py_ssize_t size = length(values);
    if (PyList_CheckExact(values.get()) && PyLong_CheckExact(level)) {
        // An exact list indexed by an exact int: the same comparison and
        // subscript without making objects.
        int overflow = 0;
        // An int outside long long sets `overflow`, and the general path below handles it; e.g.
        // level 2**70.
        const long long index = PyLong_AsLongLongAndOverflow(level, &overflow);
        // -1 with an error pending means the conversion failed; that error is cleared after the
        // block.
        if (!overflow && !(index == -1 && PyErr_Occurred())) {
            call.at(line + 1);
            // Matches `len(list) <= level`: with size 3, level 3 or 5 returns the fallback, while
            // level -1 goes on to be indexed.
            if (size <= index) return fallback;
            // Negative levels count from the end, as a list subscript does: size 3 and level -1
            // give position 2, while level -4 gives -1, which falls through to `item()` and raises
            // IndexError.
            const long long position = index < 0 ? index + size : index;
            call.at(line + 3);
            // Another thread may shorten the list meanwhile: then the
            // subscript below raises the list's IndexError.
            if (position >= 0)
                if (Ref found = list_item_or_null(values, static_cast<Py_ssize_t>(position))) return found;
            return item(values, level);  // raises the list's IndexError
        }
        PyErr_Clear();
    }
    call.at(line + 1);
    // General path for any other list or level type: Python's `<=` compares the int size with
    // `level`, so a level that cannot be ordered against an int raises here.
    if (compare_true(Ref::steal(PyLong_FromSsize_t(size)), level, Py_LE)) return fallback;
    call.at(line + 3);
    return item(values, level);
}

Ref get_progress(Call& call, PyObject* self, PyObject* level) {
    return element_or(call, 636, self, progresses_name, level, integer(0));
}

Ref get_subtotal(Call& call, PyObject* self, PyObject* level) {
    return element_or(call, 646, self, subtotals_name, level, integer(0));
}

Ref get_name(Call& call, PyObject* self, PyObject* level) {
    // A missing name falls back to an empty str; the two numeric accessors fall back to 0.
    return element_or(call, 656, self, names_name, level, Ref::steal(PyUnicode_FromStringAndSize(nullptr, 0)));
}

Ref get_percentage(Call& call, PyObject* self, PyObject* level, PyObject* quantize);

// `level` has no default and is annotated as int.
constexpr Param level_params[] = {{"self"}, {"level", Value::absent(), Value::str("int")}};

constexpr FunctionSpec get_progress_function{
    .name = "get_progress", .qualname = "Progress.get_progress", .line = 635,
    .params = level_params, .body = body<get_progress>};
constexpr FunctionSpec get_subtotal_function{
    .name = "get_subtotal", .qualname = "Progress.get_subtotal", .line = 645,
    .params = level_params, .body = body<get_subtotal>};
constexpr FunctionSpec get_name_function{
    .name = "get_name", .qualname = "Progress.get_name", .line = 655,
    .params = level_params, .body = body<get_name>};

// `self.<method>(level)`; when that is the module's own accessor, its body
// runs here directly (same result, same traceback entries).
template <Ref (*Accessor)(Call&, PyObject*, PyObject*)>
Ref call_accessor(PyObject* self, PyObject* method, const FunctionSpec& own, PyObject* level) {
    // The body runs directly only when `self.<method>` would resolve to the unchanged module
    // function. An override in a subclass, or an instance attribute of that name, leads to a real
    // method call instead.
    if (is_own_method(self, method, own))
        return run_as(own, [&](Call& inner) { return Accessor(inner, self, level); });
    return call_method(self, method, level);
}

Ref progress(Call& call, PyObject* self) {
    call.at(643);
    // Each property reads level 0 through its accessor, so overriding `get_progress` also changes
    // `progress`.
    return call_accessor<get_progress>(self, get_progress_name, get_progress_function, integer(0));
}
Ref subtotal(Call& call, PyObject* self) {
    call.at(653);
    return call_accessor<get_subtotal>(self, get_subtotal_name, get_subtotal_function, integer(0));
}
Ref name(Call& call, PyObject* self) {
    call.at(663);
    return call_accessor<get_name>(self, get_name_name, get_name_function, integer(0));
}
Ref percentage(Call& call, PyObject* self);

// An exact int that a double holds exactly, or an exact float.
bool as_exact_double(PyObject* number, double& out) {
    if (PyFloat_CheckExact(number)) {
        out = PyFloat_AS_DOUBLE(number);
        return true;
    }
    if (!PyLong_CheckExact(number)) return false;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number, &overflow);
    // Above 2**53 some ints have no exact double, so such values go to the interpreter's own
    // division; e.g. 2**53+1 would round to 2**53.
    if (overflow || value > (1LL << 53) || value < -(1LL << 53)) {
        // Overflow alone sets no error, so an error is cleared only when the conversion raised
        // one.
        if (PyErr_Occurred()) PyErr_Clear();
        return false;
    }
    out = static_cast<double>(value);
    return true;
}

// `done / subtotal * 100`. For ints a double holds exactly and for floats,
// the interpreter computes exactly these two double operations.
Ref percent_of(PyObject* done, PyObject* subtotal) {
    double a = 0, b = 0;
    // A zero divisor skips this path, so `PyNumber_TrueDivide` raises ZeroDivisionError as the
    // interpreter would. Example: done 1 and subtotal 3 give 1/3*100, about 33.33.
    if (as_exact_double(done, a) && as_exact_double(subtotal, b) && b != 0.0)
        return Ref::steal(PyFloat_FromDouble(a / b * 100.0));
    Ref ratio = Ref::steal(PyNumber_TrueDivide(done, subtotal));
    // Other types, such as bool, int subclasses or huge ints, go through the number protocol: true
    // division, then multiplication by 100.
    return Ref::steal(PyNumber_Multiply(ratio, integer(100)));
}

Ref get_percentage(Call& call, PyObject* self, PyObject* level, PyObject* quantize) {
    call.at(666);
    Ref subtotal = call_accessor<get_subtotal>(self, get_subtotal_name, get_subtotal_function, level);
    call.at(667);
    Ref zero = integer(0);
    // A subtotal equal to 0, such as 0, 0.0 or False, returns the int 0 without reading progress,
    // so no division by zero happens.
    if (compare_true(subtotal, zero, Py_EQ)) {
        call.at(668);
        return zero;
    }
    call.at(669);
    Ref done = call_accessor<get_progress>(self, get_progress_name, get_progress_function, level);
    call.at(670);
    Ref percent = percent_of(done, subtotal);
    call.at(671);
    // With quantize None the result keeps full precision. A positive quantize rounds to that many
    // digits, e.g. 33.333 with 2 gives 33.33; zero or a negative value rounds to an int, e.g.
    // 33.333 gives 33.
    if (quantize != Py_None) {
        call.at(672);
        if (compare_true(quantize, zero, Py_GT)) {
            call.at(673);
            percent = call_object(captured(Builtin::round), percent, quantize);
        } else {
            call.at(675);
            percent = call_object(captured(Builtin::round), percent);
        }
    }
    call.at(676);
    return percent;
}

// `quantize` defaults to None and is annotated as an optional int.
constexpr Param percentage_params[] = {
    {"self"}, {"level", Value::absent(), Value::str("int")}, {"quantize", Value::none(), Value::generic("_Optional", "int")}};

constexpr FunctionSpec init_function{
    .name = "__init__", .qualname = "Progress.__init__", .line = 625, .params = self_only, .body = body<init>};
constexpr FunctionSpec level_function{
    .name = "level", .qualname = "Progress.level", .line = 632,
    .params = self_only, .returns = Value::str("int"), .body = body<level>};
constexpr FunctionSpec progress_function{
    .name = "progress", .qualname = "Progress.progress", .line = 642, .params = self_only, .body = body<progress>};
constexpr FunctionSpec subtotal_function{
    .name = "subtotal", .qualname = "Progress.subtotal", .line = 652, .params = self_only, .body = body<subtotal>};
constexpr FunctionSpec name_function{
    .name = "name", .qualname = "Progress.name", .line = 662, .params = self_only, .body = body<name>};
constexpr FunctionSpec get_percentage_function{
    .name = "get_percentage", .qualname = "Progress.get_percentage", .line = 665,
    .params = percentage_params, .body = body<get_percentage>};
constexpr FunctionSpec percentage_function{
    .name = "percentage", .qualname = "Progress.percentage", .line = 679,
    .params = self_only, .body = body<percentage>};

// The property form is `get_percentage(0)` with no rounding; the body runs directly only when
// `get_percentage` is the module's own and is not shadowed.
Ref percentage(Call& call, PyObject* self) {
    call.at(680);
    Ref zero = integer(0);
    if (is_own_method(self, get_percentage_name, get_percentage_function))
        return run_as(get_percentage_function, [&](Call& inner) { return get_percentage(inner, self, zero, Py_None); });
    return call_method(self, get_percentage_name, zero);
}

// Status is an Enum with values 0 to 3, and `__init__` starts every instance at Running.
constexpr Member status_members[] = {
    Member::attribute("Running", Value::integer(0)),
    Member::attribute("Done", Value::integer(1)),
    Member::attribute("Canceled", Value::integer(2)),
    Member::attribute("Aborted", Value::integer(3)),
};

constexpr ClassSpec status_class{
    .name = "Status", .qualname = "Progress.Status", .line = 619, .base = "Enum", .members = status_members};

// The properties wrap the level-0 accessors and the level count, so instances read them without
// calling.
constexpr Member members[] = {
    Member::nested_class("Status", status_class),
    Member::method(init_function),
    Member::property(level_function),
    Member::method(get_progress_function),
    Member::property(progress_function),
    Member::method(get_subtotal_function),
    Member::property(subtotal_function),
    Member::method(get_name_function),
    Member::property(name_function),
    Member::method(get_percentage_function),
    Member::property(percentage_function),
};

}  // namespace

// No base is listed; every list belongs to the instance and is created by `__init__`.
extern const ClassSpec Progress_class{.name = "Progress", .qualname = "Progress", .line = 618, .members = members};

}  // namespace zoru
