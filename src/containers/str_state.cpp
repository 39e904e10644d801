// StrState: a value that is one of the strings registered on its class.
//
// The registry `__states__` and the flag `__strict__` are read from `cls` or
// `self` on every use, so a subclass (or an instance) may bring its own.
// Membership and type rules are assertions: skipped, reads included, under -O.
#include "containers/exports.hpp"
#include "containers/instance_checks.hpp"
#include "containers/own_method.hpp"
#include "module/function_object.hpp"
#include "module/interpreter_errors.hpp"
#include "module/interpreter_internals.hpp"
#include "module/runtime.hpp"

namespace zoru {
namespace {

const Name states_name{"__states__"}, strict_name{"__strict__"}, value_name{"_StrState__value"},
    StrState_name{"StrState"};

// `assert condition()`: the condition, and every read it makes, runs only
// when assertions are enabled.
template <class Condition>
void assert_that(Condition condition) {
    if (assertions_enabled() && !condition()) throw_assertion_error();
}

bool is_state_instance(PyObject* obj) { return isinstance(obj, global(StrState_name)); }

bool is_registered(PyObject* owner, PyObject* value) {
    return check(PySequence_Contains(attr(owner, states_name), value)) != 0;
}

// `owner.__states__.index(value)`
Ref registry_position(PyObject* owner, PyObject* value) {
    Ref states = attr(owner, states_name);
    static const Name index{"index"};
    return call_method(states, index, value);
}

Ref all(Call& call, PyObject* cls) {
    call.at(304);
    return Ref::steal(PySequence_Tuple(attr(cls, states_name)));
}

Ref add_state(Call& call, PyObject* cls, PyObject* value) {
    call.at(307);
    assert_that([&] { return is_str_instance(value); });
    call.at(308);
    assert_that([&] { return !is_registered(cls, value); });
    call.at(309);
    Ref states = attr(cls, states_name);
    if (PyList_CheckExact(states.get())) {
        append(states, value);
    } else {
        static const Name append_name{"append"};
        call_method(states, append_name, value);
    }
    return none();
}

// The steps shared by __init__ and set, starting at `line`.
void assign(Call& call, int line, PyObject* self, PyObject* value) {
    call.at(line);
    if (is_str_instance(value)) {
        call.at(line + 1);
        assert_that([&] { return is_registered(self, value); });
        call.at(line + 2);
        set_attr(self, value_name, value);
        return;
    }
    call.at(line + 3);
    assert_that([&] { return is_state_instance(value); });
    call.at(line + 4);
    set_attr(self, value_name, attr(value, value_name));
}

Ref init(Call& call, PyObject* self, PyObject* value) {
    assign(call, 312, self, value);
    return none();
}

Ref set(Call& call, PyObject* self, PyObject* value) {
    assign(call, 319, self, value);
    return none();
}

Ref str(Call& call, PyObject* self) {
    call.at(326);
    return attr(self, value_name);
}

Ref eq(Call& call, PyObject* self, PyObject* other) {
    call.at(329);
    if (is_str_instance(other)) {
        call.at(330);
        if (truthy(attr(self, strict_name))) {
            call.at(331);
            assert_that([&] { return is_registered(self, other); });
        }
        call.at(332);
        return compare(attr(self, value_name), other, Py_EQ);
    }
    call.at(333);
    assert_that([&] { return is_state_instance(other); });
    call.at(334);
    Ref own = attr(self, value_name);
    return compare(own, attr(other, value_name), Py_EQ);
}

Ref to_int(Call& call, PyObject* self) {
    call.at(337);
    return registry_position(self, attr(self, value_name));
}

extern const FunctionSpec int_function;

// What int(obj) makes of the result of obj's __int__: an exact int as it is,
// an int subclass copied with the interpreter's deprecation warning, else TypeError.
Ref int_result(PyObject* obj, Ref result) {
    if (PyLong_CheckExact(result.get())) return result;
    if (!PyLong_Check(result.get())) raise_int_returned_non_int(obj, result);
    warn_int_returned_int_subclass(obj, result);
    return Ref::steal(PyLong_Type.tp_as_number->nb_positive(result));  // int's own copy
}

// int(obj). When type(obj).__int__ is this class's own, the interpreter would
// call it through the type: its body runs here directly.
Ref int_of(PyObject* obj) {
    static const Name int_name{"__int__"};
    if (!PyLong_CheckExact(obj)) {
        Ref found = type_lookup(Py_TYPE(obj), int_name);
        if (found && is_module_function(found) && as_function(found)->spec == &int_function)
            return int_result(obj, run_as(int_function, [&](Call& inner) { return to_int(inner, obj); }));
    }
    return Ref::steal(PyNumber_Long(obj));
}

Ref lt(Call& call, PyObject* self, PyObject* other) {
    call.at(340);
    if (is_state_instance(other)) {
        call.at(341);
        Ref own = int_of(self);
        return compare(own, int_of(other), Py_LT);
    }
    call.at(342);
    assert_that([&] { return is_str_instance(other); });
    call.at(343);
    Ref own = int_of(self);
    return compare(own, registry_position(self, other), Py_LT);
}

constexpr Param cls_only[] = {{"cls"}};
constexpr Param add_state_params[] = {{"cls"}, {"value", Value::absent(), Value::str("str")}};
constexpr Param set_params[] = {{"self"}, {"value", Value::absent(), Value::generic("_Union", "str")}};
constexpr Param self_other[] = {{"self"}, {"other"}};

constexpr FunctionSpec all_function{
    .name = "all", .qualname = "StrState.all", .line = 303,
    .params = cls_only, .returns = Value::generic("_Tuple", "str", "Ellipsis"), .body = body<all>};
constexpr FunctionSpec add_state_function{
    .name = "add_state", .qualname = "StrState.add_state", .line = 306,
    .params = add_state_params, .body = body<add_state>};
constexpr FunctionSpec init_function{
    .name = "__init__", .qualname = "StrState.__init__", .line = 311,
    .params = set_params, .body = body<init>};
constexpr FunctionSpec set_function{
    .name = "set", .qualname = "StrState.set", .line = 318,
    .params = set_params, .body = body<set>};
constexpr FunctionSpec str_function{
    .name = "__str__", .qualname = "StrState.__str__", .line = 325,
    .params = self_only, .body = body<str>};
constexpr FunctionSpec eq_function{
    .name = "__eq__", .qualname = "StrState.__eq__", .line = 328,
    .params = self_other, .body = body<eq>};
extern const FunctionSpec int_function{
    .name = "__int__", .qualname = "StrState.__int__", .line = 336,
    .params = self_only, .body = body<to_int>};
constexpr FunctionSpec lt_function{
    .name = "__lt__", .qualname = "StrState.__lt__", .line = 339,
    .params = self_other, .body = body<lt>};

constexpr Member members[] = {
    Member::attribute("__states__", Value::new_list()),
    Member::attribute("__strict__", Value::truth(true)),
    Member::class_method(all_function),
    Member::class_method(add_state_function),
    Member::method(init_function),
    Member::method(set_function),
    Member::method(str_function),
    Member::method(eq_function),
    Member::method(int_function),
    Member::method(lt_function),
};

}  // namespace

extern const ClassSpec StrState_class{
    .name = "StrState", .qualname = "StrState", .line = 299, .members = members};

}  // namespace zoru
