// Removing or replacing the characters that file names may not contain.
#include "module/runtime.hpp"
#include "util/exports.hpp"
#include "util/python_steps.hpp"

namespace zoru {
namespace {

// Treated in this order: a replacement may bring in a character that a later
// pass replaces again, but never one that an earlier pass has dealt with.
const Name forbidden[] = {Name{"\\"}, Name{"/"}, Name{":"}, Name{"*"}, Name{"?"},
                          Name{"\""}, Name{"<"}, Name{">"}, Name{"|"}};

// `char_map.get(char, default)`
Ref replacement_for(PyObject* char_map, PyObject* character, PyObject* default_) {
    if (char_map == Py_None) return Ref::borrow(default_);
    if (PyDict_CheckExact(char_map)) {
        PyObject* found = PyDict_GetItemWithError(char_map, character);
        if (!found && PyErr_Occurred()) throw_error();
        return Ref::borrow(found ? found : default_);
    }
    static const Name get{"get"};
    return call_method(char_map, get, character, default_);
}

// `str.replace(filename, character, replacement)`
Ref replace_all(PyObject* filename, PyObject* character, PyObject* replacement) {
    if (PyUnicode_CheckExact(filename) && PyUnicode_CheckExact(replacement))
        return Ref::steal(PyUnicode_Replace(filename, character, replacement, -1));
    // The unbound method, for its own messages about a wrong filename or replacement.
    static const Name replace{"replace"};
    Ref method = attr(reinterpret_cast<PyObject*>(&PyUnicode_Type), replace);
    return zoru::call(method, filename, character, replacement);
}

constexpr int forbidden_count = sizeof(forbidden) / sizeof(forbidden[0]);

// Position of `c` in the forbidden list, or -1.
int forbidden_index(Py_UCS4 c) {
    switch (c) {
    case '\\': return 0;
    case '/': return 1;
    case ':': return 2;
    case '*': return 3;
    case '?': return 4;
    case '"': return 5;
    case '<': return 6;
    case '>': return 7;
    case '|': return 8;
    default: return -1;
    }
}

// The passes `filename = filename.replace(forbidden[k], replacements[k])`
// for k = 0, 1, ... in one sweep over exact strs. Each pass only rewrites its
// own character, so an original occurrence of forbidden[k] ends up as its
// replacement run through the passes after k; other characters stay.
class Replacements {
public:
    void set(int k, Ref replacement) { replacements_[k] = std::move(replacement); }

    Ref apply(PyObject* filename, int passes) {
        const int kind = PyUnicode_KIND(filename);
        const void* data = PyUnicode_DATA(filename);
        const Py_ssize_t size = PyUnicode_GET_LENGTH(filename);

        // First sweep: which characters occur, and how long and wide the result is.
        Py_ssize_t result_size = 0;
        Py_UCS4 widest = PyUnicode_MAX_CHAR_VALUE(filename);
        bool any = false;
        for (Py_ssize_t i = 0; i < size; ++i) {
            const int k = forbidden_index(PyUnicode_READ(kind, data, i));
            if (k < 0 || k >= passes) {
                ++result_size;
                continue;
            }
            any = true;
            PyObject* expansion = expansion_of(k, passes);
            result_size += PyUnicode_GET_LENGTH(expansion);
            if (PyUnicode_MAX_CHAR_VALUE(expansion) > widest) widest = PyUnicode_MAX_CHAR_VALUE(expansion);
        }
        if (!any) return Ref::borrow(filename);

        // Second sweep: copy the kept stretches and the expansions.
        Ref result = Ref::steal(PyUnicode_New(result_size, widest));
        Py_ssize_t out = 0, kept_from = 0;
        auto copy = [&](PyObject* from, Py_ssize_t start, Py_ssize_t count) {
            if (count > 0) check(static_cast<int>(PyUnicode_CopyCharacters(result, out, from, start, count)));
            out += count;
        };
        for (Py_ssize_t i = 0; i < size; ++i) {
            const int k = forbidden_index(PyUnicode_READ(kind, data, i));
            if (k < 0 || k >= passes) continue;
            copy(filename, kept_from, i - kept_from);
            PyObject* expansion = expansions_[k].get();
            copy(expansion, 0, PyUnicode_GET_LENGTH(expansion));
            kept_from = i + 1;
        }
        copy(filename, kept_from, size - kept_from);
        return result;
    }

private:
    // replacements[k] run through the passes k + 1 ... passes - 1.
    PyObject* expansion_of(int k, int passes) {
        if (!expansions_[k]) {
            Ref later = apply_after(k, passes);
            expansions_[k] = std::move(later);
        }
        return expansions_[k].get();
    }

    Ref apply_after(int k, int passes) {
        // Expansions of later characters come first; they never need earlier ones.
        PyObject* replacement = replacements_[k].get();
        const int kind = PyUnicode_KIND(replacement);
        const void* data = PyUnicode_DATA(replacement);
        bool needs_passes = false;
        for (Py_ssize_t i = 0; i < PyUnicode_GET_LENGTH(replacement); ++i) {
            const int j = forbidden_index(PyUnicode_READ(kind, data, i));
            if (j > k && j < passes) needs_passes = true;
        }
        if (!needs_passes) return Ref::borrow(replacement);
        Ref text = Ref::borrow(replacement);
        for (int j = k + 1; j < passes; ++j)
            text = Ref::steal(PyUnicode_Replace(text, forbidden[j], replacements_[j], -1));
        return text;
    }

    Ref replacements_[forbidden_count];
    Ref expansions_[forbidden_count];
};

// A char_map of None stands for a new empty dict: every character then gets `default`.
Ref make_filename_valid(Call& call, PyObject* filename, PyObject* char_map, PyObject* default_) {
    Replacements plain;
    for (int k = 0; k < forbidden_count; ++k) {
        call.at(493);
        Ref replacement = replacement_for(char_map, forbidden[k], default_);
        if (PyUnicode_CheckExact(filename) && PyUnicode_CheckExact(replacement.get())) {
            plain.set(k, std::move(replacement));
            continue;
        }
        // Something other than exact strs: the passes so far in one sweep,
        // then the remaining ones one by one, each with its own errors.
        call.at(494);
        Ref result = PyUnicode_CheckExact(filename) ? plain.apply(filename, k) : Ref::borrow(filename);
        for (;;) {
            call.at(494);
            result = expect_str(replace_all(result, forbidden[k], replacement));
            if (++k == forbidden_count) return result;
            call.at(493);
            replacement = replacement_for(char_map, forbidden[k], default_);
        }
    }
    call.at(494);
    return plain.apply(filename, forbidden_count);
}

constexpr char make_filename_valid_doc[] =
    "\n\t文件系统的文件命名规则里，规定有一些字符不能用于文件名。而在自动化生成文件名时，文件名来源可能会包含有这些字符。"
    "\n\t为了顺利生成文件，我们需要把这些非法字符去掉或替换掉。这就是这个函数的功能。\n\t";

}  // namespace

constexpr Param make_filename_valid_params[] = {
    {"filename", Value::absent(), Value::str("str")},
    {"char_map", Value::none(), Value::computed([] {
         return subscript(module_name("_Optional"),
                          {subscript(module_name("_Dict"), {builtin_name("str"), builtin_name("str")})});
     })},
    {"default", Value::str(""), Value::str("str")}};
extern const FunctionSpec make_filename_valid_function{
    .name = "make_filename_valid", .qualname = "make_filename_valid", .line = 485,
    .params = make_filename_valid_params, .returns = Value::str("str"),
    .doc = make_filename_valid_doc, .body = body<make_filename_valid>};

}  // namespace zoru
