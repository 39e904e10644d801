/*
 * Finds, once, the openpyxl and standard-library objects that a native sheet read relies on, and
 * decides whether a given parser may be read natively. capture_package imports the reader module
 * and checks that the parser class, the functions the read reproduces, the tag constants, the Text
 * class and the three formula classes are the verified release's own, and that iterparse and warn
 * are the standard ones. Every item it looks up is recorded in Pins. native_package hands out the
 * captured objects only while those pins are unchanged, and is_plain_parser then checks one parser
 * instance.
 */
#include "sheets/native_package.hpp"

#include <memory>
#include <string>

#include "module/exceptions.hpp"
#include "module/names.hpp"
#include "module/shared_access.hpp"
#include "sheets/openpyxl_release.hpp"
#include "sheets/package_originals.hpp"
#include "sheets/package_pins.hpp"
#include "sheets/wrapper_checks.hpp"

namespace zoru {
namespace {

constexpr const char* reader_module = "openpyxl.worksheet._reader";
constexpr const char* formula_module = "openpyxl.worksheet.formula";
constexpr const char* translate_module = "openpyxl.formula.translate";

// The parser's methods that a native read stands in for; an instance
// attribute of the same name would hide them.
constexpr const char* parser_methods[] = {"__init__", "parse", "parse_row", "parse_cell", "parse_formula"};

// The parser module's names whose code the native read reproduces, and where
// each is defined.
struct GlobalOrigin {
    // The name looked up in the reader module's namespace; the other two fields give where the
    // function found there must say it was defined.
    const char* name;
    const char* module;
    const char* qualname;
};
// Each name must resolve to a function defined at the listed place, so a name rebound to a
// look-alike from elsewhere fails the check.
constexpr GlobalOrigin reproduced_functions[] = {
    {"_cast_number", reader_module, "_cast_number"},
    {"from_excel", "openpyxl.utils.datetime", "from_excel"},
    {"from_ISO8601", "openpyxl.utils.datetime", "from_ISO8601"},
    {"coordinate_to_tuple", "openpyxl.utils.cell", "coordinate_to_tuple"},
    {"parse_richtext_string", reader_module, "parse_richtext_string"},
};

// The formula classes that `parse_formula` makes its values with, and the
// members that making them goes through.
constexpr ReleaseMember translator_members[] = {
    {"__init__", "Translator.__init__"},           {"translate_formula", "Translator.translate_formula"},
    {"get_tokens", "Translator.get_tokens"},       {"translate_range", "Translator.translate_range"},
    {"translate_row", "Translator.translate_row"}, {"translate_col", "Translator.translate_col"},
    {"strip_ws_name", "Translator.strip_ws_name"},
};
// Only the constructor is checked for these two classes.
constexpr ReleaseMember array_formula_members[] = {{"__init__", "ArrayFormula.__init__"}};
constexpr ReleaseMember data_table_members[] = {{"__init__", "DataTableFormula.__init__"}};

// Each expected tag is this namespace followed by the local name, so "c" must appear as the braced
// namespace directly followed by c.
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

// The package and the pins recorded while checking it, kept together so native_package can test
// the pins before each use.
struct Captured {
    NativePackage package;
    Pins pins;
};

Ref import(const char* module) { return Ref::steal(PyImport_ImportModule(module)); }

// Reads the module's dictionary directly, so a module-level __getattr__ is not consulted.
Ref module_item(PyObject* module, const char* name) { return dict_lookup(PyModule_GetDict(module), name); }

// Compares __module__ and __qualname__ as exact ASCII text; a non-type object, a missing attribute
// or a non-str value gives false.
bool is_class_named(PyObject* obj, const char* module, const char* name) {
    if (!obj || !PyType_Check(obj)) return false;
    static const Name module_name{"__module__"}, qualname{"__qualname__"};
    Ref defined_in = attr_or_null(obj, module_name);
    Ref defined_as = attr_or_null(obj, qualname);
    return defined_in && defined_as && PyUnicode_Check(defined_in.get()) && PyUnicode_Check(defined_as.get()) &&
           PyUnicode_CompareWithASCIIString(defined_in, module) == 0 &&
           PyUnicode_CompareWithASCIIString(defined_as, name) == 0;
}

// The function inside a class or static method, else the member itself.
PyObject* underlying_function(PyObject* member) {
    // Exact type checks: a subclass of classmethod or staticmethod is returned as the member
    // itself.
    if (Py_IS_TYPE(member, &PyClassMethod_Type) || Py_IS_TYPE(member, &PyStaticMethod_Type)) {
        static const Name func{"__func__"};
        Ref function = attr(member, func);
        return function.get();  // the method object keeps it alive
    }
    return member;
}

// `cls` is openpyxl's `module`.`qualname` and each of `members` is the
// verified release's code, pinned.
template <std::size_t N>
bool is_release_class(Pins& pins, PyObject* cls, const char* module, const char* qualname,
                      const ReleaseMember (&members)[N]) {
    // Every listed member must be found and be the release's code; a single mismatch rejects the
    // whole class.
    if (!is_class_named(cls, module, qualname)) return false;
    for (const ReleaseMember& member : members) {
        // Looked up through the pins, so a later rebinding of the member shows up in
        // pins.unchanged().
        PyObject* found = pins.class_member(cls, member.name);
        if (!found || !is_release_code(underlying_function(found), module, member.qualname)) return false;
    }
    return true;
}

// openpyxl's `Text` as inline strings are read: `Text.from_tree(node).content`,
// with `t` a nested text element.
bool is_plain_text_class(Pins& pins, PyObject* text_class) {
    // Checks the shapes the inline-string read depends on (from_tree a classmethod, content a
    // property, `t` present), then the identity of each underlying function.
    if (!is_class_named(text_class, "openpyxl.cell.text", "Text")) return false;
    PyObject* from_tree = pins.class_member(text_class, "from_tree");
    PyObject* content = pins.class_member(text_class, "content");
    PyObject* nested = pins.class_member(text_class, "t");
    if (!from_tree || !Py_IS_TYPE(from_tree, &PyClassMethod_Type) || !content ||
        !Py_IS_TYPE(content, &PyProperty_Type) || !nested)
        return false;
    static const Name fget{"fget"};
    Ref content_getter = attr(content, fget);
    // The nested descriptor's own type supplies from_tree, which must be NestedText's.
    PyObject* nested_from_tree = pins.class_member(reinterpret_cast<PyObject*>(Py_TYPE(nested)), "from_tree");
    return is_function_named(underlying_function(from_tree), "openpyxl.descriptors.serialisable",
                             "Serialisable.from_tree") &&
           is_function_named(content_getter, "openpyxl.cell.text", "Text.content") &&
           is_function_named(nested_from_tree, "openpyxl.descriptors.nested", "NestedText.from_tree");
}

bool tags_as_released(Pins& pins, PyObject* globals) {
    for (const auto& tag : reader_tags) {
        // Only an exact str passes: a str subclass holding the same text is rejected.
        PyObject* value = pins.dict_item(globals, tag[0]);
        std::string expected = main_namespace;
        expected += tag[1];
        if (!value || !PyUnicode_CheckExact(value) || PyUnicode_CompareWithASCIIString(value, expected.c_str()) != 0)
            return false;
    }
    return true;
}

bool reproduced_functions_as_released(Pins& pins, PyObject* globals) {
    for (const auto& origin : reproduced_functions)
        if (!is_function_named(pins.dict_item(globals, origin.name), origin.module, origin.qualname)) return false;
    return true;
}

Captured* capture_package() {
    // Without the verified openpyxl release, nothing is captured.
    if (!verified_openpyxl_release()) return nullptr;
    Ref reader = import(reader_module);
    Ref element_tree = import("xml.etree.ElementTree");
    Ref warnings = import("warnings");
    Ref zipfile = import("zipfile");
    Ref indexed = import("openpyxl.utils.indexed_list");

    // Every item looked up from here on goes through the pins, so later changes to any of them can
    // be detected.
    auto captured = std::make_unique<Captured>();
    Pins& pins = captured->pins;
    PyObject* globals = PyModule_GetDict(reader);
    PyObject* parser_class = pins.dict_item(globals, "WorkSheetParser");
    PyObject* translator = pins.dict_item(globals, "Translator");
    PyObject* array_formula = pins.dict_item(globals, "ArrayFormula");
    PyObject* data_table_formula = pins.dict_item(globals, "DataTableFormula");
    // If any check fails, the capture is abandoned and the unique_ptr frees the pins gathered so
    // far.
    if (!is_class_named(parser_class, reader_module, "WorkSheetParser") ||
        !reproduced_functions_as_released(pins, globals) || !tags_as_released(pins, globals) ||
        !is_plain_text_class(pins, pins.dict_item(globals, "Text")) ||
        !is_release_class(pins, translator, translate_module, "Translator", translator_members) ||
        !is_release_class(pins, array_formula, formula_module, "ArrayFormula", array_formula_members) ||
        !is_release_class(pins, data_table_formula, formula_module, "DataTableFormula", data_table_members))
        return nullptr;
    // The same expat parser and the same warnings as the release's imports.
    if (pins.dict_item(globals, "iterparse") != module_item(element_tree, "iterparse").get() ||
        pins.dict_item(globals, "warn") != module_item(warnings, "warn").get())
        return nullptr;

    // ZipExtFile and IndexedList are later compared by type identity, so they must be classes;
    // TreeBuilder only has to exist.
    Ref tree_builder = module_item(element_tree, "TreeBuilder");
    Ref zip_entry = module_item(zipfile, "ZipExtFile");
    Ref indexed_list = module_item(indexed, "IndexedList");
    if (!tree_builder || !zip_entry || !PyType_Check(zip_entry.get()) || !indexed_list ||
        !PyType_Check(indexed_list.get()))
        return nullptr;
    // New references, so the captured objects stay alive even if the modules later drop them.
    captured->package = {Py_NewRef(globals),      Py_NewRef(parser_class),  Py_NewRef(tree_builder),
                         Py_NewRef(zip_entry),    Py_NewRef(indexed_list),  Py_NewRef(translator),
                         Py_NewRef(array_formula), Py_NewRef(data_table_formula)};
    return captured.release();
}

}  // namespace

const NativePackage* native_package() {
    // Capture runs once; each later call re-checks the pins, so an item rebound since capture
    // turns the native read off.
    Captured* captured = captured_once(capture_package);
    if (!captured || !captured->pins.unchanged()) return nullptr;
    return &captured->package;
}

bool is_plain_parser(const NativePackage& package, PyObject* parser) {
    // Exact type, so a subclass of WorkSheetParser is refused.
    if (reinterpret_cast<PyObject*>(Py_TYPE(parser)) != package.parser_class) return false;
    // Reads the instance's own attribute dictionary, making one if the instance has none yet.
    PyObject* dict = PyObject_GenericGetDict(parser, nullptr);
    if (!dict) throw_error();
    Ref owned = Ref::steal(dict);
    for (const char* method : parser_methods) {
        Ref name = Ref::steal(PyUnicode_InternFromString(method));
        // Any instance attribute named like one of the parser's methods would shadow it, so the
        // parser is not plain.
        if (check(PyDict_Contains(dict, name))) return false;
    }
    static const Name rich_text{"rich_text"};
    // Only an instance attribute that is exactly False passes; a missing rich_text gives a null
    // Ref and fails as well.
    return dict_lookup(dict, rich_text).get() == Py_False;
}

}  // namespace zoru
