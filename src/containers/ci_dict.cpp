// CIDict: a dict whose str and bytes keys are stored lower-cased.
//
// Every converting method reads the module-level `CIDict` at call time, both
// for the key conversion and for `super(CIDict, self)`.
#include "containers/ci_dict_base.hpp"
#include "containers/ci_dict_key.hpp"
#include "containers/exports.hpp"
#include "containers/own_method.hpp"
#include "module/interpreter_errors.hpp"
#include "module/runtime.hpp"

namespace zoru {
namespace {

const Name setitem_name{"__setitem__"}, getitem_name{"__getitem__"}, delitem_name{"__delitem__"},
    contains_name{"__contains__"}, init_name{"__init__"};

// `for key, value in pairs: self[key] = value`, unpacking like the interpreter.
void unpack_pair(PyObject* element, Ref& key, Ref& value) {
    // An exact 2-tuple, as `dict.items()` yields, is split directly; Ref::borrow takes references,
    // so key and value outlive the caller dropping element.
    if (PyTuple_CheckExact(element) && PyTuple_GET_SIZE(element) == 2) {
        key = Ref::borrow(PyTuple_GET_ITEM(element, 0));
        value = Ref::borrow(PyTuple_GET_ITEM(element, 1));
        return;
    }
    // Any other element is iterated. A 2-item list works, a 3-item list raises the too-many error,
    // and an int raises the cannot-unpack error.
    Ref iterator = Ref::steal_or_null(PyObject_GetIter(element));
    if (!iterator) {
        // Only a TypeError from an object with no iteration support at all is replaced; a
        // TypeError raised by a custom `__iter__` passes through.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(element)->tp_iter && !PySequence_Check(element)) {
            PyErr_Clear();
            raise_cannot_unpack(element);
        }
        throw_error();
    }
    // next returns null at the end, so an empty element reports 2 expected and 0 found, and a
    // one-item element reports 1 found.
    key = next(iterator);
    if (key) value = next(iterator);
    if (!value) raise_not_enough_to_unpack(2, key ? 1 : 0);
    // The surplus is detected by fetching one more item; nothing past it is consumed.
    if (next(iterator)) raise_too_many_to_unpack(2, element);
}

// Each keyword goes through `self[key] = value`, so the class's `__setitem__`, a subclass's
// included, converts the key.
void assign_keywords(Call& call, PyObject* self, PyObject* kwargs, int loop_line) {
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
        // PyDict_Next hands out borrowed pointers, so references are taken for the duration of the
        // assignment.
        Ref held_key = Ref::borrow(key), held_value = Ref::borrow(value);
        call.at(loop_line + 1);
        set_item(self, held_key, held_value);
    }
}

Ref init(Call& call, PyObject* self, PyObject* kwargs) {
    call.at(573);
    // The base dict is initialised empty, and the keywords are added afterwards through
    // `__setitem__`.
    DictBase(self, init_name).init();
    assign_keywords(call, self, kwargs, 574);
    return none();
}

Ref setitem(Call& call, PyObject* self, PyObject* key, PyObject* value) {
    call.at(587);
    DictBase base(self, setitem_name);
    base.setitem(stored_key(key, KeyUse::Store), value);
    return none();
}

Ref getitem(Call& call, PyObject* self, PyObject* item) {
    call.at(590);
    DictBase base(self, getitem_name);
    return base.getitem(stored_key(item, KeyUse::Lookup));
}

Ref delitem(Call& call, PyObject* self, PyObject* key) {
    call.at(593);
    DictBase base(self, delitem_name);
    base.delitem(stored_key(key, KeyUse::Lookup));
    return none();
}

Ref update(Call& call, PyObject* self, PyObject* mapping, PyObject* kwargs) {
    call.at(596);
    // A falsy mapping, such as None or an empty dict, is skipped without calling `items()`.
    if (truthy(mapping)) {
        call.at(597);
        static const Name items{"items"};
        // The mapping must have `items()`; a plain list of pairs fails at that lookup.
        Ref iterator = iterate(call_method(mapping, items));
        for (;;) {
            call.at(597);
            Ref element = next(iterator);
            if (!element) break;
            Ref key, value;
            unpack_pair(element, key, value);
            element = nullptr;  // lets the items iterator reuse its pair
            call.at(598);
            // Goes through `self[key]`, so each key is converted by `__setitem__`.
            set_item(self, key, value);
        }
    }
    // Keywords are applied after the mapping, so `update({'A': 1}, a=2)` leaves the stored key 'a'
    // mapped to 2.
    assign_keywords(call, self, kwargs, 599);
    return none();
}

// `key in self.keys()` is the dict's own membership test when self is a dict
// whose `keys` is dict.keys itself.
bool in_keys(PyObject* self, PyObject* key) {
    static const Name keys{"keys"};
    // The fast path holds only when the class's `keys`, found without instance shadowing, is
    // `dict.keys` itself; a subclass that redefines `keys` has its version called instead.
    if (PyDict_Check(self) && unshadowed_class_attribute(self, keys).get() == dict_method(keys))
        return check(PyDict_Contains(self, key)) != 0;
    Ref view = call_method(self, keys);
    return check(PySequence_Contains(view, key)) != 0;
}

Ref get(Call& call, PyObject* self, PyObject* key, PyObject* default_value) {
    call.at(603);
    // The key is converted once and then used for both the membership test and the read.
    Ref stored = stored_key(key, KeyUse::Lookup);
    call.at(604);
    if (in_keys(self, stored)) {
        call.at(605);
        return DictBase(self, getitem_name).getitem(stored);
    }
    // A missing key gives back the default as passed, which is None unless the caller gave one.
    return Ref::borrow(default_value);
}

Ref setdefault(Call& call, PyObject* self, PyObject* key, PyObject* default_value) {
    call.at(609);
    static const Name setdefault_name{"setdefault"};
    DictBase base(self, setdefault_name);
    // Store conversion is used because setdefault may insert the key.
    return base.setdefault(stored_key(key, KeyUse::Store), default_value);
}

Ref pop(Call& call, PyObject* self, PyObject* key) {
    call.at(612);
    static const Name pop_name{"pop"};
    DictBase base(self, pop_name);
    // Only the key is accepted here; this pop has no default parameter.
    return base.pop(stored_key(key, KeyUse::Lookup));
}

Ref contains(Call& call, PyObject* self, PyObject* item) {
    call.at(615);
    DictBase base(self, contains_name);
    // Membership is tested on the converted key, the same way get and getitem look keys up.
    return base.contains(stored_key(item, KeyUse::Lookup));
}

constexpr Param self_key_value[] = {{"self"}, {"key"}, {"value"}};
constexpr Param self_item[] = {{"self"}, {"item"}};
constexpr Param self_key[] = {{"self"}, {"key"}};
constexpr Param update_params[] = {{"self"}, {"__m"}};
constexpr Param get_params[] = {{"self"}, {"__key"}, {"default", Value::none()}};
constexpr Param setdefault_params[] = {{"self"}, {"k"}, {"d", Value::none()}};
constexpr Param pop_params[] = {{"self"}, {"k"}};

constexpr FunctionSpec init_function{
    .name = "__init__", .qualname = "CIDict.__init__", .line = 572,
    .params = self_only, .varkw = "kwargs", .body = body<init>};
constexpr FunctionSpec setitem_function{
    .name = "__setitem__", .qualname = "CIDict.__setitem__", .line = 586,
    .params = self_key_value, .body = body<setitem>};
constexpr FunctionSpec getitem_function{
    .name = "__getitem__", .qualname = "CIDict.__getitem__", .line = 589,
    .params = self_item, .body = body<getitem>};
constexpr FunctionSpec delitem_function{
    .name = "__delitem__", .qualname = "CIDict.__delitem__", .line = 592,
    .params = self_key, .body = body<delitem>};
constexpr FunctionSpec update_function{
    .name = "update", .qualname = "CIDict.update", .line = 595,
    .params = update_params, .varkw = "kwargs", .returns = Value::none(), .body = body<update>};
constexpr FunctionSpec get_function{
    .name = "get", .qualname = "CIDict.get", .line = 602,
    .params = get_params, .body = body<get>};
constexpr FunctionSpec setdefault_function{
    .name = "setdefault", .qualname = "CIDict.setdefault", .line = 608,
    .params = setdefault_params, .body = body<setdefault>};
constexpr FunctionSpec pop_function{
    .name = "pop", .qualname = "CIDict.pop", .line = 611,
    .params = pop_params, .body = body<pop>};
constexpr FunctionSpec contains_function{
    .name = "__contains__", .qualname = "CIDict.__contains__", .line = 614,
    .params = self_item, .body = body<contains>};

constexpr Member members[] = {
    Member::method(init_function),
    // Spelled out: the converter's table lives beside the conversion code.
    {Member::Kind::StaticMethod, "key_converter", &CIDict_key_converter_function},
    Member::method(setitem_function),
    Member::method(getitem_function),
    Member::method(delitem_function),
    Member::method(update_function),
    Member::method(get_function),
    Member::method(setdefault_function),
    Member::method(pop_function),
    Member::method(contains_function),
};

}  // namespace

// Instances are real dicts, which is what the fast path in in_keys checks for.
extern const ClassSpec CIDict_class{
    .name = "CIDict", .qualname = "CIDict", .line = 566, .base = "dict",
    .doc = "\n\t实现一个大小写不敏感的字典（Case Insensitive Dictionary）\n\t注意，为了效率，此实现不保存原始插入时的 Key，而是保存其小写版本\n\t",
    .members = members};

}  // namespace zoru
