/*
 * Turns expat events for a worksheet into a queue of items in document order: each finished row,
 * and each element outside the sheet data that openpyxl's parser would act on, built as an
 * ElementTree element. A stack of places tracks where the walker stands, and each start event is
 * checked against the place on top. Row and column numbers follow `parse_row` and `parse_cell`,
 * taking `r` when present and otherwise counting on from the previous one. Any form the walker
 * does not reproduce calls `fail()`, after which every later event is ignored.
 */
#include "sheets/native_sheet_walker.hpp"

#include <cstring>
#include <new>
#include <string>

#include "module/names.hpp"
#include "sheets/native_package.hpp"

namespace zoru {
namespace {

constexpr char main_namespace[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main}";
constexpr std::size_t main_namespace_length = sizeof(main_namespace) - 1;

// The local name of an element of the sheet's main namespace, else null.
const char* main_local(const char* name) {
    // The prefix includes the closing brace, so the returned pointer starts at the local name.
    return std::strncmp(name, main_namespace, main_namespace_length) == 0 ? name + main_namespace_length : nullptr;
}

// A null local name, from another namespace, never matches.
bool is(const char* local, const char* expected) { return local && std::strcmp(local, expected) == 0; }

// The elements that the parser hands to a method of its own or turns into
// one of its properties, wherever they stand.
constexpr const char* handled_elements[] = {
    "col",         "sheetProtection", "extLst",     "conditionalFormatting", "legacyDrawing",
    "rowBreaks",   "colBreaks",       "customSheetViews", "printOptions",   "pageMargins",
    "pageSetup",   "headerFooter",    "autoFilter", "dataValidations",       "sheetPr",
    "sheetViews",  "sheetFormatPr",   "scenarios",  "tableParts",            "hyperlinks",
    "mergeCells",
};

// A null local name, which is any element outside the main namespace, is never handled.
bool is_handled(const char* local) {
    if (!local) return false;
    for (const char* handled : handled_elements)
        if (std::strcmp(local, handled) == 0) return true;
    return false;
}

// Elements the parser acts on: those it hands on, and rows.
bool parser_acts_on(const char* name) {
    // Used inside skipped subtrees so that an element the parser would act on makes the walk fail
    // instead of being passed over.
    const char* local = main_local(name);
    return is_handled(local) || is(local, "row");
}

// Attributes arrive as a null-terminated list of name/value pairs; the first match is returned, or
// null when the name is absent.
const char* attribute(const char** attributes, const char* name) {
    for (; *attributes; attributes += 2)
        if (std::strcmp(attributes[0], name) == 0) return attributes[1];
    return nullptr;
}

RawCell::Formula formula_kind(const char* type) {
    // A missing or unknown `t`, such as `normal`, gives a plain formula.
    if (!type) return RawCell::Formula::plain;
    if (std::strcmp(type, "array") == 0) return RawCell::Formula::array;
    if (std::strcmp(type, "shared") == 0) return RawCell::Formula::shared;
    if (std::strcmp(type, "dataTable") == 0) return RawCell::Formula::data_table;
    return RawCell::Formula::plain;
}

// ElementTree's name for an expat name: "{namespace}local", or the name.
Ref universal_name(const char* name) {
    if (!std::strchr(name, '}')) return Ref::steal(PyUnicode_FromString(name));
    std::string braced = "{";
    braced += name;
    return Ref::steal(PyUnicode_FromStringAndSize(braced.data(), static_cast<Py_ssize_t>(braced.size())));
}

}  // namespace

// The TreeBuilder class is borrowed from the package, and a new builder is made for each element
// captured at the top level.
SheetWalker::SheetWalker(CellSettings settings, const NativePackage& package)
    : settings_(std::move(settings)), formulas_(package), tree_builder_(Ref::borrow(package.tree_builder)) {}

void SheetWalker::start(const char* name, const char** attributes) {
    if (failed_) return;
    guarded([&] { on_start(name, attributes); });
}

void SheetWalker::end(const char* name) {
    if (failed_) return;
    guarded([&] { on_end(name); });
    // Only end events handled without failure are counted.
    if (!failed_) ++ends_;
}

void SheetWalker::text(const char* data, int length) {
    // Text outside any element is ignored.
    if (failed_ || places_.empty()) return;
    guarded([&] { on_text(data, length); });
}

void SheetWalker::on_start(const char* name, const char** attributes) {
    const char* local = main_local(name);
    if (places_.empty()) {
        // The root must be the main namespace's `worksheet`; any other root makes the walk fail.
        if (!is(local, "worksheet")) return fail();
        places_.push_back(Place::worksheet);
        return;
    }
    switch (places_.back()) {
        case Place::worksheet:
            if (is(local, "sheetData")) {
                places_.push_back(Place::sheet_data);
                return;
            }
            // Each top-level element other than `sheetData` gets a fresh builder, and
            // builder_acts_ is reset for it.
            builder_ = call_object(tree_builder_);
            builder_acts_ = false;
            capture_start(name, local, attributes);
            return;
        case Place::captured:
            capture_start(name, local, attributes);
            return;
        case Place::sheet_data:
            if (!is(local, "row")) return fail();
            begin_row(attributes);
            return;
        case Place::row:
            if (!is(local, "c")) return fail();
            begin_cell(attributes);
            return;
        case Place::cell:
            cell_child(name, local, attributes);
            return;
        case Place::inline_string:
            // Only one `<t>` is taken; a second one, or any other child such as a run `<r>`, makes
            // the walk fail.
            if (!is(local, "t") || inline_has_text_) return fail();
            inline_has_text_ = true;
            places_.push_back(Place::inline_text);
            return;
        case Place::ignored:
            if (parser_acts_on(name)) return fail();
            places_.push_back(Place::ignored);
            return;
        // Values, formulas and inline text take only text, so any child element makes the walk
        // fail.
        case Place::value:
        case Place::formula:
        case Place::inline_text:
            return fail();
    }
}

void SheetWalker::on_end(const char* name) {
    // The place is popped before dispatch; capture_end relies on this to see the enclosing place
    // at the top of the stack.
    const Place place = places_.back();
    places_.pop_back();
    if (place == Place::cell) {
        finish_cell();
    } else if (place == Place::row) {
        end_row();
    } else if (place == Place::captured) {
        capture_end(name);
    }
}

void SheetWalker::on_text(const char* data, int length) {
    // Text is appended because expat may split a single run across several calls.
    switch (places_.back()) {
        case Place::value:
            cell_.value.append(data, static_cast<std::size_t>(length));
            return;
        case Place::formula:
            cell_.formula.append(data, static_cast<std::size_t>(length));
            return;
        case Place::inline_text:
            cell_.inline_text.append(data, static_cast<std::size_t>(length));
            return;
        case Place::captured: {
            static const Name data_method{"data"};
            Ref chunk = Ref::steal(PyUnicode_DecodeUTF8(data, length, nullptr));
            call_method(builder_, data_method, chunk);
            return;
        }
        default:
            return;
    }
}

// `parse_row`: the row number from `r`, else one more than the last.
void SheetWalker::begin_row(const char** attributes) {
    if (const char* number = attribute(attributes, "r")) {
        // For example, `r="5"` sets the counter to 5, and a following row without `r` gets 6.
        if (!plain_digits(number, row_counter_)) return fail();
    } else {
        ++row_counter_;
    }
    column_counter_ = 0;
    row_.number = row_counter_;
    // Space is reserved for the widest row seen so far.
    row_.cells.reserve(row_width_);
    places_.push_back(Place::row);
}

void SheetWalker::end_row() {
    completed_row_counter_ = row_counter_;
    formulas_.end_row();
    if (row_.cells.size() > row_width_) row_width_ = row_.cells.size();
    items_.push_back(SheetItem{nullptr, std::move(row_)});
    // The row was moved into the queue, so it is reset for the next one.
    row_ = NativeRow();
}

// `parse_cell`'s attributes: the column from `r` (or one more than the
// last), the style from `s`, the type from `t`.
void SheetWalker::begin_cell(const char** attributes) {
    cell_.clear();
    inline_has_text_ = false;
    const char* coordinate = attribute(attributes, "r");
    // An empty `r` still counts as a coordinate being present, but its column is counted on from
    // the last one, just as if `r` were missing.
    if (coordinate) {
        cell_.has_coordinate = true;
        cell_.coordinate = coordinate;
    }
    if (coordinate && *coordinate) {
        // A coordinate that cannot be read as a column makes the walk fail.
        if (!coordinate_column(coordinate, column_counter_)) return fail();
    } else {
        ++column_counter_;
    }
    if (const char* style = attribute(attributes, "s")) {
        if (!plain_digits(style, cell_.style)) return fail();
    }
    if (const char* type = attribute(attributes, "t")) cell_.type = cell_type(type);
    places_.push_back(Place::cell);
}

// The first <v>, <f> and <is> count; others are passed over, as `find` does.
void SheetWalker::cell_child(const char* name, const char* local, const char** attributes) {
    if (is(local, "v") && !cell_.has_value) {
        cell_.has_value = true;
        places_.push_back(Place::value);
    } else if (is(local, "f") && !cell_.has_formula) {
        begin_formula(attributes);
    } else if (is(local, "is") && !cell_.has_inline) {
        if (attributes[0]) return fail();  // they would become arguments of `Text`
        cell_.has_inline = true;
        places_.push_back(Place::inline_string);
    } else {
        if (parser_acts_on(name)) return fail();
        places_.push_back(Place::ignored);
    }
}

void SheetWalker::begin_formula(const char** attributes) {
    cell_.has_formula = true;
    // Attributes are kept only for array, shared and dataTable formulas, which go to the formula
    // classes.
    cell_.formula_kind = formula_kind(attribute(attributes, "t"));
    if (cell_.formula_kind != RawCell::Formula::plain)
        for (; *attributes; attributes += 2) cell_.formula_attributes.emplace_back(attributes[0], attributes[1]);
    places_.push_back(Place::formula);
}

void SheetWalker::finish_cell() {
    // With data_only set, even a formula cell takes the cell_value path; a null value from either
    // path makes the walk fail.
    const bool made_by_formula_classes =
        !settings_.data_only && cell_.has_formula && cell_.formula_kind != RawCell::Formula::plain;
    Ref value = made_by_formula_classes ? formulas_.value(cell_) : cell_value(settings_, cell_);
    if (!value) return fail();
    row_.cells.emplace_back(column_counter_, std::move(value));
}

// An element outside the sheet data is built as iterparse builds it.
void SheetWalker::capture_start(const char* name, const char* local, const char** attributes) {
    // A row outside `sheetData` makes the walk fail.
    if (is(local, "row")) return fail();
    // This is checked for every element in the captured subtree, so `cols` is kept because its
    // child `col` is handled.
    if (is_handled(local)) builder_acts_ = true;
    static const Name start_method{"start"};
    Ref tag = universal_name(name);
    Ref attrib = new_dict();
    for (; *attributes; attributes += 2) {
        Ref value = Ref::steal(PyUnicode_FromString(attributes[1]));
        set_item(attrib, universal_name(attributes[0]), value);
    }
    call_method(builder_, start_method, tag, attrib);
    places_.push_back(Place::captured);
}

void SheetWalker::capture_end(const char* name) {
    static const Name end_method{"end"}, close_method{"close"};
    call_method(builder_, end_method, universal_name(name));
    // Once the element directly under `worksheet` has closed, it is kept only if the parser acts
    // on something in it; otherwise it is dropped.
    if (places_.back() != Place::worksheet) return;
    Ref element = call_method(builder_, close_method);
    builder_ = nullptr;
    if (builder_acts_) items_.push_back(SheetItem{std::move(element), NativeRow()});
}

}  // namespace zoru
