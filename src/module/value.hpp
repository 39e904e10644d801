// Recipes for the constants that tables name: default values, annotations and
// class attributes. Each is turned into a Python object once, when the module
// executes and creates the function or class that holds it.
#pragma once

#include "module/ref.hpp"

namespace zoru {

struct Value {
    enum class Kind : unsigned char {
        Absent,   // no default, no annotation
        None,
        True,
        False,
        Int,
        Text,     // a str: "str", "-", an annotation written as a builtin name
        Builtin,  // an object of the builtins module, such as the type bool
        Global,   // a module-level name, looked up when the holder is created
        NewList,  // a new empty list
        NewDict,  // a new empty dict
        Generic,  // a typing form subscripted by names, e.g. `_List[bool]`
        Make,     // computed by a function
    };

    Kind kind = Kind::Absent;
    const char* text = nullptr;
    long long number = 0;
    Ref (*make)() = nullptr;
    const char* arguments[2] = {nullptr, nullptr};

    static constexpr Value absent() { return {}; }
    static constexpr Value none() { return {Kind::None}; }
    static constexpr Value truth(bool v) { return {v ? Kind::True : Kind::False}; }
    static constexpr Value integer(long long n) { return {Kind::Int, nullptr, n}; }
    static constexpr Value str(const char* s) { return {Kind::Text, s}; }
    static constexpr Value builtin(const char* name) { return {Kind::Builtin, name}; }
    static constexpr Value global(const char* name) { return {Kind::Global, name}; }
    static constexpr Value new_list() { return {Kind::NewList}; }
    static constexpr Value new_dict() { return {Kind::NewDict}; }
    // `form[first]` or `form[first, second]`; every name is looked up in the
    // module namespace, then in builtins: generic("_Union", "str", "int").
    static constexpr Value generic(const char* form, const char* first, const char* second = nullptr) {
        return {Kind::Generic, form, 0, nullptr, {first, second}};
    }
    static constexpr Value computed(Ref (*fn)()) { return {Kind::Make, nullptr, 0, fn}; }

    constexpr bool present() const { return kind != Kind::Absent; }
    // True when the value is the text `s` (annotations "str", "type", "float").
    bool is_text(const char* s) const;

    // Builds the object; throws PyError on failure.
    Ref build() const;
};

// Helpers for `Value::computed` recipes of typing annotations.
Ref module_name(const char* name);    // a module-level name (NameError when missing)
Ref builtin_name(const char* name);   // an object of the builtins module
// `base[arg]` or `base[arg1, arg2, ...]`, e.g. subscript(module_name("_List"), builtin_name("bool")).
Ref subscript(PyObject* base, std::initializer_list<PyObject*> args);

}  // namespace zoru
