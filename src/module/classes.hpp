// A class is a constant table too; the builder turns it into a Python class
// the way a class statement would.
#pragma once

#include "module/function.hpp"

#include <span>

namespace zoru {

struct ClassSpec;

struct Member {
    enum class Kind : unsigned char { Method, Property, StaticMethod, ClassMethod, Attribute, Nested };
    Kind kind;
    const char* name;
    const FunctionSpec* function = nullptr;
    Value value = Value::absent();
    const ClassSpec* nested = nullptr;

    static constexpr Member method(const FunctionSpec& f) { return {Kind::Method, f.name, &f}; }
    static constexpr Member property(const FunctionSpec& f) { return {Kind::Property, f.name, &f}; }
    static constexpr Member static_method(const FunctionSpec& f) { return {Kind::StaticMethod, f.name, &f}; }
    static constexpr Member class_method(const FunctionSpec& f) { return {Kind::ClassMethod, f.name, &f}; }
    static constexpr Member attribute(const char* name, Value v) { return {Kind::Attribute, name, nullptr, v}; }
    static constexpr Member nested_class(const char* name, const ClassSpec& c) {
        return {Kind::Nested, name, nullptr, Value::absent(), &c};
    }
};

struct ClassSpec {
    const char* name;
    const char* qualname;
    int line;                    // where a failure to build it is reported
    const char* base = nullptr;  // a module-level (or builtin) name, or none
    const char* doc = nullptr;
    std::span<const Member> members = {};
};

// Builds the class: metaclass, __prepare__, members by item assignment with
// private names mangled, then metaclass(name, bases, namespace).
Ref build_class(const ClassSpec& spec);

}  // namespace zoru
