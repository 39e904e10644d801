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
    if (PyUnicode_CheckExact(filename) && PyUnicode_CheckExact(replacement)) {
        // Without an occurrence str.replace gives the text back unchanged.
        const Py_UCS4 c = PyUnicode_READ_CHAR(character, 0);
        const Py_ssize_t at = PyUnicode_FindChar(filename, c, 0, PyUnicode_GET_LENGTH(filename), 1);
        if (at == -2) throw_error();
        if (at == -1) return Ref::borrow(filename);
        return Ref::steal(PyUnicode_Replace(filename, character, replacement, -1));
    }
    // The unbound method, for its own messages about a wrong filename or replacement.
    static const Name replace{"replace"};
    Ref method = attr(reinterpret_cast<PyObject*>(&PyUnicode_Type), replace);
    return zoru::call(method, filename, character, replacement);
}

// A char_map of None stands for a new empty dict: every character then gets `default`.
Ref make_filename_valid(Call& call, PyObject* filename, PyObject* char_map, PyObject* default_) {
    Ref result = Ref::borrow(filename);
    for (const Name& character : forbidden) {
        call.at(493);
        Ref replacement = replacement_for(char_map, character, default_);
        call.at(494);
        result = expect_str(replace_all(result, character, replacement));
    }
    return result;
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
