#include "sheets/native_package.hpp"

#include <cstring>
#include <vector>

#include "module/exceptions.hpp"
#include "module/names.hpp"
#include "module/shared_access.hpp"
#include "sheets/package_originals.hpp"
#include "sheets/wrapper_checks.hpp"

namespace zoru {
namespace {

constexpr const char* verified_releases[] = {"3.1.0", "3.1.1", "3.1.2", "3.1.3", "3.1.4", "3.1.5"};
constexpr const char* reader_module = "openpyxl.worksheet._reader";

// The parser's methods that a read goes through, as the release defines them.
constexpr const char* parser_methods[] = {"__init__", "parse", "parse_row", "parse_cell", "parse_formula"};

// The parser module's names whose code the native read reproduces, and where
// each is defined.
struct GlobalOrigin {
    const char* name;
    const char* module;
    const char* qualname;
};
constexpr GlobalOrigin reproduced_functions[] = {
    {"_cast_number", reader_module, "_cast_number"},
    {"from_excel", "openpyxl.utils.datetime", "from_excel"},
    {"from_ISO8601", "openpyxl.utils.datetime", "from_ISO8601"},
    {"coordinate_to_tuple", "openpyxl.utils.cell", "coordinate_to_tuple"},
    {"parse_richtext_string", reader_module, "parse_richtext_string"},
};

constexpr const char main_namespace[] = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}";
// The tag constants the parser tests, with the local names they must hold.
constexpr const char* reader_tags[][2] = {
    {"CELL_TAG", "c"},           {"VALUE_TAG", "v"},         {"FORMULA_TAG", "f"},
    {"INLINE_STRING", "is"},     {"ROW_TAG", "row"},         {"MERGE_TAG", "mergeCells"},
    {"COL_TAG", "col"},          {"CF_TAG", "conditionalFormatting"},
    {"LEGACY_TAG", "legacyDrawing"}, {"PROT_TAG", "sheetProtection"}, {"EXT_TAG", "extLst"},
    {"HYPERLINK_TAG", "hyperlinks"}, {"TABLE_TAG", "tableParts"}, {"PRINT_TAG", "printOptions"},
    {"MARGINS_TAG", "pageMargins"},  {"PAGE_TAG", "pageSetup"}, {"HEADER_TAG", "headerFooter"},
    {"FILTER_TAG", "autoFilter"},    {"VALIDATION_TAG", "dataValidations"},
    {"PROPERTIES_TAG", "sheetPr"},   {"VIEWS_TAG", "sheetViews"}, {"FORMAT_TAG", "sheetFormatPr"},
    {"ROW_BREAK_TAG", "rowBreaks"},  {"COL_BREAK_TAG", "colBreaks"}, {"SCENARIOS_TAG", "scenarios"},
    {"CUSTOM_VIEWS_TAG", "customSheetViews"},
};

// Lookups that must keep finding what they found first.
struct Pin {
    PyObject* holder;  // a class, or a dict
    PyObject* name;
    PyObject* value;
    bool in_class;
};

struct Captured {
    NativePackage package;
    std::vector<Pin> pins;
};

PyObject* interned(const char* text) {
    PyObject* name = PyUnicode_InternFromString(text);
    if (!name) throw_error();
    return name;
}

Ref import(const char* module) { return Ref::steal(PyImport_ImportModule(module)); }

Ref module_item(PyObject* module, const char* name) { return dict_lookup(PyModule_GetDict(module), name); }

class Capture {
public:
    // Pins `holder[name]` (a dict) or `holder.name` (a class); the found
    // object, borrowed and kept alive by the pin, or null.
    PyObject* dict_item(PyObject* dict, const char* name) {
        PyObject* key = interned(name);
        Ref value = dict_lookup(dict, key);
        keep(dict, key, value, false);
        return value.get();
    }
    PyObject* class_member(PyObject* type, const char* name) {
        PyObject* key = interned(name);
        Ref value = lookup_in_class(type, key);
        keep(type, key, value, true);
        return value.get();
    }
    std::vector<Pin> pins;

private:
    void keep(PyObject* holder, PyObject* name, PyObject* value, bool in_class) {
        pins.push_back({Py_NewRef(holder), name, Py_XNewRef(value), in_class});
    }
};

bool is_verified_release(PyObject* openpyxl) {
    Ref version = module_item(openpyxl, "__version__");
    if (!version || !PyUnicode_CheckExact(version.get())) return false;
    for (const char* release : verified_releases)
        if (PyUnicode_CompareWithASCIIString(version, release) == 0) return true;
    return false;
}

bool is_class_named(PyObject* obj, const char* module, const char* name) {
    if (!obj || !PyType_Check(obj)) return false;
    static const Name module_name{"__module__"}, qualname{"__qualname__"};
    Ref defined_in = attr_or_null(obj, module_name);
    Ref defined_as = attr_or_null(obj, qualname);
    return defined_in && defined_as && PyUnicode_Check(defined_in.get()) && PyUnicode_Check(defined_as.get()) &&
           PyUnicode_CompareWithASCIIString(defined_in, module) == 0 &&
           PyUnicode_CompareWithASCIIString(defined_as, name) == 0;
}

// openpyxl's `Text` as inline strings are read: `Text.from_tree(node).content`,
// with `t` a nested text element.
bool is_plain_text_class(Capture& capture, PyObject* text_class) {
    if (!is_class_named(text_class, "openpyxl.cell.text", "Text")) return false;
    PyObject* from_tree = capture.class_member(text_class, "from_tree");
    PyObject* content = capture.class_member(text_class, "content");
    PyObject* nested = capture.class_member(text_class, "t");
    if (!from_tree || !Py_IS_TYPE(from_tree, &PyClassMethod_Type) || !content ||
        !Py_IS_TYPE(content, &PyProperty_Type) || !nested)
        return false;
    static const Name func{"__func__"}, fget{"fget"};
    Ref from_tree_function = attr(from_tree, func);
    Ref content_getter = attr(content, fget);
    PyObject* nested_from_tree = capture.class_member(reinterpret_cast<PyObject*>(Py_TYPE(nested)), "from_tree");
    return is_function_named(from_tree_function, "openpyxl.descriptors.serialisable", "Serialisable.from_tree") &&
           is_function_named(content_getter, "openpyxl.cell.text", "Text.content") &&
           is_function_named(nested_from_tree, "openpyxl.descriptors.nested", "NestedText.from_tree");
}

bool tags_as_released(Capture& capture, PyObject* globals) {
    for (const auto& tag : reader_tags) {
        PyObject* value = capture.dict_item(globals, tag[0]);
        std::string expected = main_namespace;
        expected += tag[1];
        if (!value || !PyUnicode_CheckExact(value) || PyUnicode_CompareWithASCIIString(value, expected.c_str()) != 0)
            return false;
    }
    return true;
}

Captured* capture_package() {
    Ref openpyxl = import("openpyxl");
    if (!is_verified_release(openpyxl)) return nullptr;
    Ref reader = import(reader_module);
    Ref element_tree = import("xml.etree.ElementTree");
    Ref warnings = import("warnings");
    Ref zipfile = import("zipfile");
    Ref indexed = import("openpyxl.utils.indexed_list");

    Capture capture;
    PyObject* globals = PyModule_GetDict(reader);
    PyObject* parser_class = capture.dict_item(globals, "WorkSheetParser");
    if (!is_class_named(parser_class, reader_module, "WorkSheetParser")) return nullptr;
    for (const char* method : parser_methods) {
        std::string qualname = std::string("WorkSheetParser.") + method;
        if (!is_function_named(capture.class_member(parser_class, method), reader_module, qualname.c_str()))
            return nullptr;
    }
    for (const auto& origin : reproduced_functions)
        if (!is_function_named(capture.dict_item(globals, origin.name), origin.module, origin.qualname))
            return nullptr;
    if (!tags_as_released(capture, globals) || !is_plain_text_class(capture, capture.dict_item(globals, "Text")))
        return nullptr;
    // The same expat parser and the same warnings as the release's imports.
    if (capture.dict_item(globals, "iterparse") != module_item(element_tree, "iterparse") ||
        capture.dict_item(globals, "warn") != module_item(warnings, "warn"))
        return nullptr;

    Ref tree_builder = module_item(element_tree, "TreeBuilder");
    Ref zip_entry = module_item(zipfile, "ZipExtFile");
    Ref indexed_list = module_item(indexed, "IndexedList");
    if (!tree_builder || !zip_entry || !PyType_Check(zip_entry.get()) || !indexed_list ||
        !PyType_Check(indexed_list.get()))
        return nullptr;
    auto* found = new Captured{{Py_NewRef(globals), Py_NewRef(parser_class), Py_NewRef(tree_builder),
                                Py_NewRef(zip_entry), Py_NewRef(indexed_list)},
                               std::move(capture.pins)};
    return found;
}

bool pin_holds(const Pin& pin) {
    if (pin.in_class) return lookup_in_class(pin.holder, pin.name).get() == pin.value;
    PyObject* now = PyDict_GetItemWithError(pin.holder, pin.name);
    if (!now && PyErr_Occurred()) throw_error();
    return now == pin.value;
}

}  // namespace

const NativePackage* native_package() {
    Captured* captured = captured_once(capture_package);
    if (!captured) return nullptr;
    for (const Pin& pin : captured->pins)
        if (!pin_holds(pin)) return nullptr;
    return &captured->package;
}

bool is_plain_parser(const NativePackage& package, PyObject* parser) {
    if (reinterpret_cast<PyObject*>(Py_TYPE(parser)) != package.parser_class) return false;
    PyObject* dict = PyObject_GenericGetDict(parser, nullptr);
    if (!dict) throw_error();
    Ref owned = Ref::steal(dict);
    for (const char* method : parser_methods) {
        Ref name = Ref::steal(PyUnicode_InternFromString(method));
        if (check(PyDict_Contains(dict, name))) return false;
    }
    static const Name rich_text{"rich_text"};
    PyObject* rich = PyDict_GetItemWithError(dict, rich_text);
    return rich == Py_False;
}

}  // namespace zoru
