/*
 * Turns array, shared and data-table formulas into values made by the openpyxl classes that the
 * package holds. Shared formulas go through a dictionary from `si` to a Translator made at the
 * first cell with that index, and later cells call its translate_formula with their own
 * coordinate. Keys added during the current row are tracked, so shared_by_ended_rows can leave
 * them out until end_row clears the list.
 */
#include "sheets/native_formulas.hpp"

#include <cstring>

#include "module/names.hpp"
#include "sheets/native_package.hpp"

namespace zoru {
namespace {

Ref utf8_text(const std::string& text) {
    return Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

// ElementTree's name for an expat name: "{namespace}local", or the name.
Ref universal_name(const std::string& name) {
    if (name.find('}') == std::string::npos) return utf8_text(name);
    // An expat name with a namespace lacks only the opening brace, so prepending it gives the
    // "{namespace}local" form.
    return utf8_text("{" + name);
}

// `element.get(name)` of an element whose attributes expat gave.
Ref attribute_or_none(const std::vector<std::pair<std::string, std::string>>& attributes, const char* name) {
    // The first attribute with that name wins, and an absent one gives None, as `get` does.
    for (const auto& [key, value] : attributes)
        if (key == name) return utf8_text(value);
    return none();
}

}  // namespace

FormulaValues::FormulaValues(const NativePackage& package)
    : translator_(Ref::borrow(package.translator)),
      array_formula_(Ref::borrow(package.array_formula)),
      data_table_formula_(Ref::borrow(package.data_table_formula)),
      shared_(new_dict()) {}

Ref FormulaValues::value(const RawCell& cell) {
    // value = "=" + formula.text
    Ref text = utf8_text("=" + cell.formula);
    switch (cell.formula_kind) {
        case RawCell::Formula::array: {
            static const Name ref{"ref"}, text_name{"text"};
            Ref range = attribute_or_none(cell.formula_attributes, "ref");
            return call_with_keywords(array_formula_, {}, {{ref, range}, {text_name, text}});
        }
        case RawCell::Formula::shared:
            return shared_value(cell, std::move(text));
        case RawCell::Formula::data_table:
            return data_table_value(cell);
        case RawCell::Formula::plain:
            break;
    }
    return text;
}

// The first cell of a shared formula registers a translator from its own
// coordinate; later cells of the same `si` are translated to theirs.
Ref FormulaValues::shared_value(const RawCell& cell, Ref text) {
    Ref index = attribute_or_none(cell.formula_attributes, "si");
    Ref coordinate = cell.has_coordinate ? utf8_text(cell.coordinate) : none();
    // Returns a borrowed item or null; null with an exception set is an error, while null without
    // one means this `si` has no translator yet.
    PyObject* translator = PyDict_GetItemWithError(shared_, index);
    if (translator) {
        static const Name translate_formula{"translate_formula"};
        Ref held = Ref::borrow(translator);
        return call_method(held, translate_formula, coordinate);
    }
    if (PyErr_Occurred()) throw_error();
    if (cell.formula.empty()) return text;  // "=": nothing to share
    // The translator is made from this cell's formula text and coordinate. Because an empty
    // formula registers nothing, a later cell with the same `si` is treated as the first one.
    set_item(shared_, index, call_object(translator_, text, coordinate));
    // Remembered so that shared_by_ended_rows leaves this key out while its row is still being
    // read.
    shared_in_row_.push_back(std::move(index));
    return text;
}

// DataTableFormula(**formula.attrib)
Ref FormulaValues::data_table_value(const RawCell& cell) {
    Ref attributes = new_dict();
    for (const auto& [key, value] : cell.formula_attributes)
        set_item(attributes, universal_name(key), utf8_text(value));
    Ref no_arguments = Ref::steal(PyTuple_New(0));
    return Ref::steal(PyObject_Call(data_table_formula_, no_arguments, attributes));
}

Ref FormulaValues::shared_by_ended_rows() {
    // Working on a copy keeps `shared_` whole. For example, keys "0" and "1" with "1" added in
    // this row give a dictionary holding only "0".
    Ref ended = Ref::steal(PyDict_Copy(shared_));
    for (const Ref& key : shared_in_row_)
        if (PyDict_DelItem(ended, key) < 0) throw_error();
    return ended;
}

}  // namespace zoru
