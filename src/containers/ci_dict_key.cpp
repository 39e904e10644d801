// Key conversion: text and byte strings are stored lower-cased, other keys
// as they are.
#include "containers/ci_dict_key.hpp"

#include "containers/instance_checks.hpp"
#include "containers/lowered_keys.hpp"
#include "containers/own_method.hpp"
#include "module/function_object.hpp"
#include "module/interpreter_internals.hpp"
#include "module/runtime.hpp"

namespace zoru {
namespace {

constexpr int kTestLine = 582;
constexpr int kLowerLine = 583;

bool is_ascii_text(PyObject* key) {
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_READY(key) < 0) throw_error();
#endif
    return PyUnicode_IS_ASCII(key);
}

// str.lower() of an exact ASCII str: only 'A'..'Z' change. A lookup of a key
// that has no capital letter uses the key itself (same value, same hash).
Ref lower_ascii(PyObject* key, KeyUse use) {
    const Py_ssize_t size = PyUnicode_GET_LENGTH(key);
    const Py_UCS1* source = PyUnicode_1BYTE_DATA(key);
    Py_ssize_t first_capital = 0;
    while (first_capital < size && !(source[first_capital] >= 'A' && source[first_capital] <= 'Z')) ++first_capital;
    if (first_capital == size && use == KeyUse::Lookup) return Ref::borrow(key);

    Ref lowered = Ref::steal(PyUnicode_New(size, 127));
    Py_UCS1* target = PyUnicode_1BYTE_DATA(lowered.get());
    for (Py_ssize_t i = 0; i < size; ++i) {
        const Py_UCS1 c = source[i];
        target[i] = (c >= 'A' && c <= 'Z') ? static_cast<Py_UCS1>(c + ('a' - 'A')) : c;
    }
    return lowered;
}

Ref convert(Call& call, PyObject* key, KeyUse use) {
    call.at(kTestLine);
    if (PyUnicode_CheckExact(key) && is_ascii_text(key)) {
        call.at(kLowerLine);
        return lower_ascii(key, use);
    }
    if (is_str_or_bytes_instance(key)) {
        call.at(kLowerLine);
        static const Name lower{"lower"};
        return call_method(key, lower);
    }
    call.at(kLowerLine + 1);
    return Ref::borrow(key);
}

Ref key_converter(Call& call, PyObject* key) { return convert(call, key, KeyUse::Store); }

bool is_own_converter(PyObject* converter) {
    return is_module_function(converter) && as_function(converter)->spec == &CIDict_key_converter_function;
}

// `cls.key_converter`. For a class whose metaclass is exactly `type`, this is
// what type.__getattribute__ does (type itself has no such attribute): the
// class's own lookup through its MRO, then the found object's __get__.
Ref bound_class_attribute(PyObject* cls, PyObject* name) {
    if (Py_TYPE(cls) != &PyType_Type) return attr(cls, name);
    Ref found = type_lookup(reinterpret_cast<PyTypeObject*>(cls), name);
    if (!found) return attr(cls, name);
    descrgetfunc get = Py_TYPE(found.get())->tp_descr_get;
    if (!get) return found;
    return Ref::steal(get(found, nullptr, cls));
}

}  // namespace

Ref stored_key(PyObject* key, KeyUse use) {
    static const Name CIDict{"CIDict"}, key_converter_name{"key_converter"};
    Ref converter = bound_class_attribute(global(CIDict), key_converter_name);
    if (!is_own_converter(converter)) return call_object(converter, key);

    const bool exact_text = PyUnicode_CheckExact(key);
    if (exact_text) {
        if (Ref known = remembered_lower(key)) return known;
    }
    Ref converted = run_as(CIDict_key_converter_function, [&](Call& call) { return convert(call, key, use); });
    if (exact_text && converted.get() != key) remember_lower(key, converted);
    return converted;
}

constexpr Param key_converter_params[] = {{"key"}};
extern const FunctionSpec CIDict_key_converter_function{
    .name = "key_converter", .qualname = "CIDict.key_converter", .line = 577,
    .params = key_converter_params,
    .doc = "\n\t\t把用户传入的 key 参数转换为实际保存的形式：转为小写。\n\t\t如果 key 本身并不是字符串（bytes、str），不做任何转换\n\t\t",
    .body = body<key_converter>};

}  // namespace zoru
