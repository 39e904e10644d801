// The function-object kind. A function is described once by a constant
// `FunctionSpec`; the module creates one function object per spec.
#pragma once

#include "module/names.hpp"
#include "module/ref.hpp"
#include "module/value.hpp"

#include <span>
#include <utility>

namespace zoru {

struct FunctionSpec;

// The context a body runs in: which function it is and which step runs.
class Call {
public:
    explicit Call(const FunctionSpec& spec);
    // Marks the step that runs now; a failure is reported at this line.
    void at(int line) noexcept { line_ = line; }
    int line() const noexcept { return line_; }
    const FunctionSpec& spec() const noexcept { return spec_; }

private:
    const FunctionSpec& spec_;
    int line_;
};

// A body receives its bound arguments in parameter order, followed by the
// `*args` tuple and the `**kwargs` dict when the function declares them.
using Body = Ref (*)(Call&, PyObject* const* args);

namespace detail {
template <class>
struct Unpack;
template <class... P>
struct Unpack<Ref (*)(Call&, P...)> {
    template <auto F, std::size_t... I>
    static Ref invoke(Call& call, PyObject* const* args, std::index_sequence<I...>) {
        return F(call, args[I]...);
    }
    template <auto F>
    static Ref run(Call& call, PyObject* const* args) {
        return invoke<F>(call, args, std::index_sequence_for<P...>{});
    }
};
}  // namespace detail

// Adapts a body written with named parameters,
//   Ref hex_to_bytes(Call&, PyObject* hex_data, PyObject* separator),
// to the generic `Body` signature: `.body = body<hex_to_bytes>`.
template <auto F>
constexpr Body body = &detail::Unpack<decltype(F)>::template run<F>;

struct Param {
    const char* name;
    Value default_value = Value::absent();
    // An annotation of "str" or "type" makes the argument checked; "float"
    // without a default makes it converted to a float on entry.
    Value annotation = Value::absent();
};

// The parameter list of a method that takes only its instance.
inline constexpr Param self_only[] = {{"self"}};

struct FunctionSpec {
    const char* name;
    const char* qualname;
    int line;  // the line of the definition in "rozed"
    std::span<const Param> params = {};
    const char* varargs = nullptr;  // name of `*args`, if any
    const char* varkw = nullptr;    // name of `**kwargs`, if any
    Value returns = Value::absent();
    const char* doc = nullptr;
    Body body = nullptr;

    // One positional parameter without default, no `*args`/`**kwargs`.
    constexpr bool single_argument() const {
        return params.size() == 1 && !params[0].default_value.present() && !varargs && !varkw;
    }
    constexpr bool has_annotations() const {
        for (const Param& param : params)
            if (param.annotation.present()) return true;
        return returns.present();
    }
};

// Creates the function object of `spec` (globals: the module's namespace).
Ref make_function(const FunctionSpec& spec);

// True for function objects of this module.
bool is_module_function(PyObject* obj);

}  // namespace zoru
