// Removing or replacing the characters that file names may not contain.
#include "module/runtime.hpp"
#include "module/shared_access.hpp"
#include "util/exports.hpp"
#include "util/python_steps.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace zoru {
namespace {

// Treated in this order: a replacement may bring in a character that a later
// pass replaces again, but never one that an earlier pass has dealt with.
constexpr char forbidden_characters[] = "\\/:*?\"<>|";
constexpr int forbidden_count = sizeof(forbidden_characters) - 1;

// forbidden_characters[k] as a str, made once and kept for the process.
PyObject* forbidden(int k) {
    static LazyObject texts[forbidden_count];
    return texts[k].get([k] {
        const char character[2] = {forbidden_characters[k], '\0'};
        return Ref::steal(PyUnicode_InternFromString(character));
    });
}

// `char_map.get(char, default)`
Ref replacement_for(PyObject* char_map, PyObject* character, PyObject* default_) {
    if (char_map == Py_None) return Ref::borrow(default_);
    if (PyDict_CheckExact(char_map)) {
        Ref found = dict_lookup(char_map, character);
        return found ? std::move(found) : Ref::borrow(default_);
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
    return call_object(method, filename, character, replacement);
}


// Position of each ASCII character in the forbidden list, or -1.
constexpr auto forbidden_positions = [] {
    struct Table {
        signed char at[128];
    } table{};
    for (auto& entry : table.at) entry = -1;
    for (int k = 0; k < forbidden_count; ++k)
        table.at[static_cast<unsigned char>(forbidden_characters[k])] = static_cast<signed char>(k);
    return table;
}();

// The position of `c` among the first `passes` forbidden characters, or -1.
inline int forbidden_index(Py_UCS4 c, int passes) {
    const int k = c < 128 ? forbidden_positions.at[c] : -1;
    return k < passes ? k : -1;
}

// Calls `visit` with the character type of a str's storage.
template <class Visit>
decltype(auto) with_chars(PyObject* text, Visit&& visit) {
    switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND: return visit(PyUnicode_1BYTE_DATA(text));
    case PyUnicode_2BYTE_KIND: return visit(PyUnicode_2BYTE_DATA(text));
    default: return visit(PyUnicode_4BYTE_DATA(text));
    }
}

// The passes `filename = filename.replace(forbidden(k), replacements[k])`
// for k = 0, 1, ... in one sweep over exact strs. Each pass only rewrites its
// own character, so an original occurrence of forbidden(k) ends up as its
// replacement run through the passes after k; other characters stay.
class Replacements {
public:
    void set(int k, Ref replacement) { replacements_[k] = std::move(replacement); }

    Ref apply(PyObject* filename, int passes) {
        const Py_ssize_t size = PyUnicode_GET_LENGTH(filename);
        // First sweep: how often each character occurs (counted one slot up,
        // slot 0 taking the other characters, so the loop does not branch).
        Py_ssize_t counts[forbidden_count + 1] = {};
        Py_ssize_t* const occurrences = counts + 1;
        with_chars(filename, [&](const auto* chars) {
            if constexpr (sizeof(*chars) == 1) {
                // Clean names are common: memchr finds that out fastest.
                bool present = false;
                for (int k = 0; k < passes && !present; ++k)
                    present = std::memchr(chars, static_cast<unsigned char>(forbidden_characters[k]),
                                          static_cast<std::size_t>(size)) != nullptr;
                if (!present) return;
            }
            for (Py_ssize_t i = 0; i < size; ++i) ++occurrences[forbidden_index(chars[i], passes)];
        });

        // The length and width of the result, from the expansions that are used.
        Py_ssize_t result_size = size;
        Py_UCS4 widest = PyUnicode_MAX_CHAR_VALUE(filename);
        bool any = false;
        Py_ssize_t lengths[forbidden_count] = {};
        Py_UCS4 single[forbidden_count] = {};
        for (int k = 0; k < passes; ++k) {
            if (!occurrences[k]) continue;
            any = true;
            PyObject* expansion = expansion_of(k, passes);
            lengths[k] = PyUnicode_GET_LENGTH(expansion);
            if (lengths[k] == 1) single[k] = PyUnicode_READ_CHAR(expansion, 0);
            result_size += occurrences[k] * (lengths[k] - 1);
            widest = std::max(widest, PyUnicode_MAX_CHAR_VALUE(expansion));
        }
        if (!any) return Ref::borrow(filename);

        // Second sweep: write the kept characters and the expansions.
        Ref result = Ref::steal(PyUnicode_New(result_size, widest));
        with_chars(result, [&](auto* out) {
            with_chars(filename, [&](const auto* chars) {
                for (Py_ssize_t i = 0; i < size; ++i) {
                    const int k = forbidden_index(chars[i], passes);
                    if (k < 0) {
                        *out++ = chars[i];
                    } else if (lengths[k] == 1) {
                        *out++ = single[k];
                    } else if (lengths[k] > 1) {
                        with_chars(expansions_[k].get(), [&](const auto* inserted) {
                            for (Py_ssize_t j = 0; j < lengths[k]; ++j) *out++ = inserted[j];
                        });
                    }
                }
            });
        });
        return result;
    }

private:
    // replacements[k] run through the passes k + 1 ... passes - 1.
    PyObject* expansion_of(int k, int passes) {
        if (!expansions_[k]) expansions_[k] = apply_after(k, passes);
        return expansions_[k].get();
    }

    Ref apply_after(int k, int passes) {
        PyObject* replacement = replacements_[k].get();
        const Py_ssize_t length = PyUnicode_GET_LENGTH(replacement);
        const bool needs_passes = with_chars(replacement, [&](const auto* chars) {
            for (Py_ssize_t i = 0; i < length; ++i)
                if (forbidden_index(chars[i], passes) > k) return true;
            return false;
        });
        if (!needs_passes) return Ref::borrow(replacement);
        Ref text = Ref::borrow(replacement);
        for (int j = k + 1; j < passes; ++j)
            text = Ref::steal(PyUnicode_Replace(text, forbidden(j), replacements_[j], -1));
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
        Ref replacement = replacement_for(char_map, forbidden(k), default_);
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
            result = expect_str(replace_all(result, forbidden(k), replacement));
            if (++k == forbidden_count) return result;
            call.at(493);
            replacement = replacement_for(char_map, forbidden(k), default_);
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
