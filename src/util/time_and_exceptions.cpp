// Time stamps as fixed-width local text, and the exception being handled,
// formatted or printed. Every module-level name is read when the call runs,
// so rebinding `_now`, `_datetime`, `_sys`, `_traceback`, `timestamp` or
// `format_exception` on the module changes what later calls use.
#include "module/datetime_api.hpp"
#include "module/runtime.hpp"
#include "module/shared_access.hpp"
#include "util/exports.hpp"
#include "util/python_steps.hpp"

#include <cstdio>

namespace zoru {
namespace {

// ---- timestamp, timestamp_as_filename ---------------------------------------

// `text[:19]`
Ref first_19(PyObject* text) {
    if (PyUnicode_CheckExact(text)) {
        const Py_ssize_t size = PyUnicode_GET_LENGTH(text);
        return Ref::steal(PyUnicode_Substring(text, 0, size < 19 ? size : 19));
    }
    Ref stop = integer(19);
    Ref slice = Ref::steal(PySlice_New(nullptr, stop, nullptr));
    return item(text, slice);
}

// `moment.isoformat(" ")[:19]` of an exact datetime, whose isoformat always
// starts with the 19 characters "YYYY-MM-DD HH:MM:SS"; null for anything else.
Ref date_and_time_text(PyObject* moment) {
    if (!Py_IS_TYPE(moment, datetime_api().DateTimeType)) return nullptr;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", PyDateTime_GET_YEAR(moment),
                  PyDateTime_GET_MONTH(moment), PyDateTime_GET_DAY(moment), PyDateTime_DATE_GET_HOUR(moment),
                  PyDateTime_DATE_GET_MINUTE(moment), PyDateTime_DATE_GET_SECOND(moment));
    return Ref::steal(PyUnicode_FromStringAndSize(text, 19));
}

Ref timestamp(Call& call, PyObject* stamp) {
    static const Name _now{"_now"}, _datetime{"_datetime"}, fromtimestamp{"fromtimestamp"},
        isoformat{"isoformat"}, blank{" "};
    Ref moment = Ref::borrow(stamp);
    if (stamp == Py_None) {
        call.at(278);
        moment = call_object(global(_now));
    }
    call.at(279);
    Ref local = call_method(global(_datetime), fromtimestamp, moment);
    call.at(280);
    if (Ref text = date_and_time_text(local)) return text;
    Ref rendered = call_method(local, isoformat, blank);
    return expect_str(first_19(rendered));
}

Ref timestamp_as_filename(Call& call, PyObject* stamp, PyObject* sep) {
    static const Name timestamp_name{"timestamp"}, replace{"replace"}, colon{":"};
    call.at(284);
    Ref stamped = call_object(global(timestamp_name), stamp);
    if (PyUnicode_CheckExact(stamped.get()) && sep != Py_None)
        return Ref::steal(PyUnicode_Replace(stamped, colon, sep, -1));
    return expect_str(call_method(stamped, replace, colon, sep));
}

// ---- format_exception, print_exception --------------------------------------

// One pass of the skipping loop: `if tb.tb_next is not None: tb = tb.tb_next`.
// Returns false once the traceback can no longer change.
bool drop_outermost_level(Ref& tb) {
    static const Name tb_next{"tb_next"};
    Ref inner = attr(tb, tb_next);
    if (inner.get() == Py_None) return !PyTraceBack_Check(tb.get());
    // A traceback object answers the same on the second read; others are asked again.
    tb = PyTraceBack_Check(tb.get()) ? std::move(inner) : attr(tb, tb_next);
    return true;
}

// `for _ in range(skip_level): drop_outermost_level(tb)`. Once the innermost
// level of a real traceback is reached further passes change nothing, so the
// loop ends there, which keeps huge counts from running on for ever.
void skip_levels(Call& call, PyObject* skip_level, Ref& tb) {
    if (PyLong_CheckExact(skip_level)) {
        int overflow = 0;
        const long long count = PyLong_AsLongLongAndOverflow(skip_level, &overflow);
        if (count == -1 && PyErr_Occurred()) throw_error();
        if (overflow < 0) return;
        for (long long pass = 0; overflow > 0 || pass < count; ++pass) {
            call.at(290);
            if (!drop_outermost_level(tb)) return;
        }
        return;
    }
    Ref passes = call_object(captured(Builtin::range), skip_level);
    Ref iterator = iterate(passes);
    while (next(iterator)) {
        call.at(290);
        if (!drop_outermost_level(tb)) return;
        call.at(289);
    }
}

Ref format_exception(Call& call, PyObject* skip_level) {
    static const Name _sys{"_sys"}, exc_info{"exc_info"}, _traceback{"_traceback"},
        format_exception_name{"format_exception"};
    call.at(288);
    Ref info = call_method(global(_sys), exc_info);
    Ref exc[3];
    unpack(info, exc, 3);
    call.at(289);
    skip_levels(call, skip_level, exc[2]);
    call.at(292);
    return call_method(global(_traceback), format_exception_name, exc[0], exc[1], exc[2]);
}

// The built-in print, taken from the builtins module the first time it is
// needed and kept from then on.
PyObject* builtin_print() {
    static LazyObject print;
    return print.get([] {
        static const Name print_name{"print"};
        Ref found = dict_lookup(builtins_dict(), print_name);
        if (!found) {
            PyErr_Format(PyExc_NameError, "name '%U' is not defined", print_name.get());
            throw_error();
        }
        return found;
    });
}

Ref print_exception(Call& call, PyObject* skip_level) {
    static const Name format_exception_name{"format_exception"}, nothing{""};
    call.at(296);
    Ref lines = call_object(global(format_exception_name), skip_level);
    call.at(297);
    Ref joined = Ref::steal(PyUnicode_Join(nothing, lines));
    call_object(builtin_print(), joined);
    return none();
}

}  // namespace

constexpr Param timestamp_params[] = {{"stamp", Value::none(), Value::str("float")}};
extern const FunctionSpec timestamp_function{
    .name = "timestamp", .qualname = "timestamp", .line = 276,
    .params = timestamp_params, .returns = Value::str("str"), .body = body<timestamp>};

constexpr Param timestamp_as_filename_params[] = {
    {"stamp", Value::none(), Value::str("float")},
    {"sep", Value::str("-"), Value::str("str")}};
extern const FunctionSpec timestamp_as_filename_function{
    .name = "timestamp_as_filename", .qualname = "timestamp_as_filename", .line = 283,
    .params = timestamp_as_filename_params, .returns = Value::str("str"), .body = body<timestamp_as_filename>};

constexpr Param skip_level_param[] = {{"skip_level", Value::integer(0), Value::str("int")}};
extern const FunctionSpec format_exception_function{
    .name = "format_exception", .qualname = "format_exception", .line = 287,
    .params = skip_level_param, .body = body<format_exception>};
extern const FunctionSpec print_exception_function{
    .name = "print_exception", .qualname = "print_exception", .line = 295,
    .params = skip_level_param, .body = body<print_exception>};

}  // namespace zoru
