/*
 * Builds, for one parser, a dict from the reader module's tag constants to what `parse` does with
 * each element. An entry is either a bound parser method, or an `(attribute name, class)` pair
 * whose class's `from_tree` result is stored on the parser. `dispatch` looks up an element's tag,
 * acts on it, and then clears the element. `acts_on` tells whether a tag is in the table, and
 * `dispatch_tree` visits children before their parent.
 */
#include "sheets/sheet_element_dispatch.hpp"

#include "module/names.hpp"
#include "module/shared_access.hpp"
#include "sheets/native_package.hpp"

namespace zoru {

// A missing global raises KeyError carrying the name, so construction stops before the table is
// complete.
Ref reader_global(const NativePackage& package, const char* name) {
    Ref value = dict_lookup(package.reader_globals, name);
    if (!value) raise(PyExc_KeyError, name);
    return value;
}

ElementDispatch::ElementDispatch(const NativePackage& package, PyObject* parser)
    : parser_(Ref::borrow(parser)), table_(new_dict()) {
    static const char* const methods[][2] = {
        {"COL_TAG", "parse_column_dimensions"}, {"PROT_TAG", "parse_sheet_protection"},
        {"EXT_TAG", "parse_extensions"},        {"CF_TAG", "parse_formatting"},
        {"LEGACY_TAG", "parse_legacy"},         {"ROW_BREAK_TAG", "parse_row_breaks"},
        {"COL_BREAK_TAG", "parse_col_breaks"},  {"CUSTOM_VIEWS_TAG", "parse_custom_views"},
    };
    static const char* const properties[][3] = {
        {"PRINT_TAG", "print_options", "PrintOptions"},
        {"MARGINS_TAG", "page_margins", "PageMargins"},
        {"PAGE_TAG", "page_setup", "PrintPageSetup"},
        {"HEADER_TAG", "HeaderFooter", "HeaderFooter"},
        {"FILTER_TAG", "auto_filter", "AutoFilter"},
        {"VALIDATION_TAG", "data_validations", "DataValidationList"},
        {"PROPERTIES_TAG", "sheet_properties", "WorksheetProperties"},
        {"VIEWS_TAG", "views", "SheetViewList"},
        {"FORMAT_TAG", "sheet_format", "SheetFormatProperties"},
        {"SCENARIOS_TAG", "scenarios", "ScenarioList"},
        {"TABLE_TAG", "tables", "TablePartList"},
        {"HYPERLINK_TAG", "hyperlinks", "HyperlinkList"},
        {"MERGE_TAG", "merged_cells", "MergeCells"},
    };
    for (const auto& method : methods) {
        Ref name = Ref::steal(PyUnicode_InternFromString(method[1]));
        // Methods are bound once, here, through `attr` on the parser; later rebinding on the
        // parser is not seen.
        set_item(table_, reader_global(package, method[0]), attr(parser, name));
    }
    for (const auto& property : properties) {
        Ref name = Ref::steal(PyUnicode_InternFromString(property[1]));
        Ref entry = tuple_of(name, reader_global(package, property[2]));
        set_item(table_, reader_global(package, property[0]), entry);
    }
}

void ElementDispatch::dispatch_tree(PyObject* element) {
    const Py_ssize_t children = length(element);
    // Children are dispatched before their parent; an element whose tag is not in the table is
    // neither acted on nor cleared.
    for (Py_ssize_t i = 0; i < children; ++i) dispatch_tree(Ref::steal(PySequence_GetItem(element, i)));
    static const Name tag{"tag"};
    dispatch(element, attr(element, tag));
}

void ElementDispatch::dispatch(PyObject* element, PyObject* tag) {
    static const Name clear{"clear"}, from_tree{"from_tree"};
    PyObject* entry = PyDict_GetItemWithError(table_, tag);
    if (!entry) {
        if (PyErr_Occurred()) throw_error();
        return;
    }
    // A strong reference keeps the borrowed entry alive while Python code runs.
    Ref held = Ref::borrow(entry);
    if (PyTuple_CheckExact(entry)) {
        Ref made = call_method(PyTuple_GET_ITEM(entry, 1), from_tree, element);
        set_attr(parser_, PyTuple_GET_ITEM(entry, 0), made);
    } else {
        call_object(entry, element);
    }
    call_method(element, clear);
}

// `check` turns a -1 from `PyDict_Contains`, for example an unhashable tag, into a thrown error.
bool ElementDispatch::acts_on(PyObject* tag) const { return check(PyDict_Contains(table_, tag)); }

}  // namespace zoru
