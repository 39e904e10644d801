// Members, values and names of an enumeration class, and a member by name.
#include "module/runtime.hpp"
#include "util/exports.hpp"
#include "util/python_steps.hpp"

namespace zoru {
namespace {

// `assert issubclass(enum_class, Enum)`, with Enum read from the module now;
// then `enum_class.__members__`.
Ref members_mapping(Call& call, PyObject* enum_class, int guard_line) {
    // Enum is looked up in the module globals on every call. The subclass check runs only when
    // assertions are enabled. guard_line marks the check, and guard_line + 1 marks the __members__
    // read.
    static const Name Enum{"Enum"}, __members__{"__members__"};
    call.at(guard_line);
    if (assertions_enabled() && !check(PyObject_IsSubclass(enum_class, global(Enum))))
        throw_assertion_error();
    call.at(guard_line + 1);
    return attr(enum_class, __members__);
}

// `list(enum_class.__members__.<view>())`, the view read on `guard_line + 2`.
Ref listed_view(Call& call, PyObject* enum_class, int guard_line, PyObject* view) {
    // Calls the named view method on __members__ and records guard_line + 2 before converting the
    // view into a new list.
    Ref members = members_mapping(call, enum_class, guard_line);
    Ref listed = call_method(members, view);
    call.at(guard_line + 2);
    return Ref::steal(PySequence_List(listed));
}

// Takes the values of __members__, which include aliases, so one member can appear more than once.
Ref enum_members(Call& call, PyObject* enum_class) {
    static const Name values{"values"};
    return listed_view(call, enum_class, 688, values);
}

// Collects member.value for each entry of __members__.values() in iteration order; aliases produce
// repeated values.
Ref enum_member_values(Call& call, PyObject* enum_class) {
    static const Name values{"values"}, value{"value"};
    Ref members = members_mapping(call, enum_class, 694);
    Ref listed = call_method(members, values);
    call.at(696);
    Ref result = new_list();
    Ref iterator = iterate(listed);
    while (Ref member = next(iterator)) append(result, attr(member, value));
    return result;
}

// Returns the keys of __members__: every name in definition order, alias names included.
Ref enum_member_names(Call& call, PyObject* enum_class) {
    static const Name keys{"keys"};
    return listed_view(call, enum_class, 701, keys);
}

// Scans the (name, member) pairs linearly and returns the member of the first pair whose name
// compares equal to name. When nothing matches, it raises ValueError; the %S formats use str() of
// name and enum_class.
Ref make_enum_instance_from_name(Call& call, PyObject* enum_class, PyObject* name) {
    static const Name items{"items"};
    Ref members = members_mapping(call, enum_class, 707);
    Ref iterator = iterate(call_method(members, items));
    for (;;) {
        call.at(708);
        Ref pair = next(iterator);
        if (!pair) break;
        Ref name_and_member[2];
        unpack(pair, name_and_member, 2);
        call.at(709);
        // The comparison is Python ==, so a non-str name that compares equal to a member name also
        // matches.
        if (condition(name_and_member[0], name, Py_EQ)) return std::move(name_and_member[1]);
    }
    call.at(711);
    PyErr_Format(PyExc_ValueError, "No name [%S] found in %S", name, enum_class);
    throw_error();
}

}  // namespace

// One parameter list, a required enum_class annotated as type, is shared by the three list
// functions.
constexpr Param enum_class_param[] = {{"enum_class", Value::absent(), Value::str("type")}};
extern const FunctionSpec enum_members_function{
    .name = "enum_members", .qualname = "enum_members", .line = 687,
    .params = enum_class_param, .body = body<enum_members>};
extern const FunctionSpec enum_member_values_function{
    .name = "enum_member_values", .qualname = "enum_member_values", .line = 693,
    .params = enum_class_param, .body = body<enum_member_values>};
extern const FunctionSpec enum_member_names_function{
    .name = "enum_member_names", .qualname = "enum_member_names", .line = 700,
    .params = enum_class_param, .body = body<enum_member_names>};

constexpr Param make_enum_instance_from_name_params[] = {
    {"enum_class", Value::absent(), Value::str("type")},
    {"name", Value::absent(), Value::str("str")}};
extern const FunctionSpec make_enum_instance_from_name_function{
    .name = "make_enum_instance_from_name", .qualname = "make_enum_instance_from_name", .line = 706,
    .params = make_enum_instance_from_name_params, .body = body<make_enum_instance_from_name>};

}  // namespace zoru
