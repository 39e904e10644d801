#include "sheets/native_rows.hpp"

#include <cstring>
#include <new>

#include "module/datetime_api.hpp"
#include "module/shared_access.hpp"
#include "module/exceptions.hpp"
#include "module/names.hpp"
#include "sheets/native_cells.hpp"
#include "sheets/native_package.hpp"
#include "sheets/native_xml.hpp"

namespace zoru {
namespace {

constexpr char main_namespace[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main}";
constexpr std::size_t main_namespace_length = sizeof(main_namespace) - 1;

// The local name of an element of the sheet's main namespace, else null.
const char* main_local(const char* name) {
    return std::strncmp(name, main_namespace, main_namespace_length) == 0 ? name + main_namespace_length : nullptr;
}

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

bool is_handled(const char* local) {
    if (!local) return false;
    for (const char* handled : handled_elements)
        if (std::strcmp(local, handled) == 0) return true;
    return false;
}

// Elements the parser acts on: those it hands on, and rows.
bool parser_acts_on(const char* name) {
    const char* local = main_local(name);
    return is_handled(local) || is(local, "row");
}

const char* attribute(const char** attributes, const char* name) {
    for (; *attributes; attributes += 2)
        if (std::strcmp(attributes[0], name) == 0) return attributes[1];
    return nullptr;
}

// ElementTree's name for an expat name: "{namespace}local", or the name.
Ref universal_name(const char* name) {
    if (!std::strchr(name, '}')) return Ref::steal(PyUnicode_FromString(name));
    std::string braced = "{";
    braced += name;
    return Ref::steal(PyUnicode_FromStringAndSize(braced.data(), static_cast<Py_ssize_t>(braced.size())));
}

struct Item {
    Ref element;  // an element outside the sheet data, for openpyxl's own code
    NativeRow row;
};

}  // namespace

// Turns expat's events into rows and handed-on elements, in document order.
// Stops at the first thing it does not handle (`failed`).
class SheetWalker final : public XmlHandler {
public:
    SheetWalker(CellSettings settings, PyObject* tree_builder)
        : settings_(std::move(settings)), tree_builder_(Ref::borrow(tree_builder)) {}

    void start(const char* name, const char** attributes) override {
        if (failed_) return;
        guarded([&] { on_start(name, attributes); });
    }
    void end(const char* name) override {
        if (failed_) return;
        guarded([&] { on_end(name); });
        if (!failed_) ++ends_;
    }
    void text(const char* data, int length) override {
        if (failed_ || places_.empty()) return;
        guarded([&] { on_text(data, length); });
    }
    void doctype() override { failed_ = true; }

    void fail() { failed_ = true; }
    bool failed() const { return failed_; }
    std::deque<Item>& items() { return items_; }
    // The end events handled so far: iterparse gives one per element.
    unsigned long long ends() const { return ends_; }
    // The parser's row counter after the last row handled.
    long long row_counter() const { return completed_row_counter_; }

private:
    enum class Place { worksheet, captured, sheet_data, row, cell, value, formula, inline_string, inline_text, ignored };

    template <class Step>
    void guarded(const Step& step) {
        try {
            step();
        } catch (const PyError&) {
            PyErr_Clear();
            failed_ = true;
        } catch (const std::bad_alloc&) {
            failed_ = true;
        }
    }

    void on_start(const char* name, const char** attributes) {
        const char* local = main_local(name);
        if (places_.empty()) {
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
                if (!is(local, "t") || inline_has_text_) return fail();
                inline_has_text_ = true;
                places_.push_back(Place::inline_text);
                return;
            case Place::ignored:
                if (parser_acts_on(name)) return fail();
                places_.push_back(Place::ignored);
                return;
            case Place::value:
            case Place::formula:
            case Place::inline_text:
                return fail();
        }
    }

    void on_end(const char* name) {
        const Place place = places_.back();
        places_.pop_back();
        if (place == Place::cell) {
            finish_cell();
        } else if (place == Place::row) {
            completed_row_counter_ = row_counter_;
            items_.push_back(Item{nullptr, std::move(row_)});
            row_ = NativeRow();
            row_.cells.reserve(row_width_);
        } else if (place == Place::captured) {
            capture_end(name);
        }
    }

    void on_text(const char* data, int length) {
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
    void begin_row(const char** attributes) {
        if (const char* number = attribute(attributes, "r")) {
            if (!plain_digits(number, row_counter_)) return fail();
        } else {
            ++row_counter_;
        }
        column_counter_ = 0;
        row_.number = row_counter_;
        places_.push_back(Place::row);
    }

    // `parse_cell`'s attributes: the column from `r` (or one more than the
    // last), the style from `s`, the type from `t`.
    void begin_cell(const char** attributes) {
        cell_.clear();
        inline_has_text_ = false;
        const char* coordinate = attribute(attributes, "r");
        if (coordinate && *coordinate) {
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
    void cell_child(const char* name, const char* local, const char** attributes) {
        if (is(local, "v") && !cell_.has_value) {
            cell_.has_value = true;
            places_.push_back(Place::value);
        } else if (is(local, "f") && !cell_.has_formula) {
            cell_.has_formula = true;
            const char* type = attribute(attributes, "t");
            cell_.plain_formula = !type || (std::strcmp(type, "array") != 0 && std::strcmp(type, "shared") != 0 &&
                                            std::strcmp(type, "dataTable") != 0);
            places_.push_back(Place::formula);
        } else if (is(local, "is") && !cell_.has_inline) {
            if (attributes[0]) return fail();  // they would become arguments of `Text`
            cell_.has_inline = true;
            places_.push_back(Place::inline_string);
        } else {
            if (parser_acts_on(name)) return fail();
            places_.push_back(Place::ignored);
        }
    }

    void finish_cell() {
        Ref value = cell_value(settings_, cell_);
        if (!value) return fail();
        row_.cells.emplace_back(column_counter_, std::move(value));
        if (row_.cells.size() > row_width_) row_width_ = row_.cells.size();
    }

    // An element outside the sheet data is built as iterparse builds it.
    void capture_start(const char* name, const char* local, const char** attributes) {
        if (is(local, "row")) return fail();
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

    void capture_end(const char* name) {
        static const Name end_method{"end"}, close_method{"close"};
        call_method(builder_, end_method, universal_name(name));
        if (places_.back() != Place::worksheet) return;
        Ref element = call_method(builder_, close_method);
        builder_ = nullptr;
        if (builder_acts_) items_.push_back(Item{std::move(element), NativeRow()});
    }

    CellSettings settings_;
    Ref tree_builder_;
    std::vector<Place> places_;
    std::deque<Item> items_;
    bool failed_ = false;
    unsigned long long ends_ = 0;
    long long row_counter_ = 0;
    long long completed_row_counter_ = 0;
    long long column_counter_ = 0;
    RawCell cell_;
    bool inline_has_text_ = false;
    NativeRow row_;
    std::size_t row_width_ = 0;
    Ref builder_;
    bool builder_acts_ = false;
};

namespace {

// A set of plain ints (the workbook's date or duration styles) as numbers.
bool read_styles(PyObject* styles, std::unordered_set<long long>& numbers) {
    if (!Py_IS_TYPE(styles, &PySet_Type) && !PyFrozenSet_CheckExact(styles)) return false;
    Ref iterator = iterate(styles);
    while (Ref style = next(iterator)) {
        if (!PyLong_CheckExact(style.get())) return false;
        int overflow = 0;
        const long long number = PyLong_AsLongLongAndOverflow(style, &overflow);
        if (overflow) continue;  // no cell names such a style
        numbers.insert(number);
    }
    return true;
}

// The shared strings as a list whose items are read as `list` reads them.
bool plain_strings(const NativePackage& package, PyObject* strings) {
    if (PyList_CheckExact(strings)) return true;
    if (reinterpret_cast<PyObject*>(Py_TYPE(strings)) != package.indexed_list) return false;
    PyTypeObject* type = Py_TYPE(strings);
    return type->tp_as_mapping && type->tp_as_mapping->mp_subscript == PyList_Type.tp_as_mapping->mp_subscript;
}

// The settings the parser was made with, when they are of the plain types the
// native read takes as given; false otherwise.
bool read_settings(const NativePackage& package, PyObject* parser, CellSettings& settings, Ref& source) {
    static const Name source_name{"source"}, shared_strings{"shared_strings"}, data_only{"data_only"},
        epoch{"epoch"}, date_formats{"date_formats"}, timedelta_formats{"timedelta_formats"};
    source = attr(parser, source_name);
    settings.shared_strings = attr(parser, shared_strings);
    Ref only_data = attr(parser, data_only);
    settings.epoch = attr(parser, epoch);
    Ref dates = attr(parser, date_formats);
    Ref durations = attr(parser, timedelta_formats);
    if (reinterpret_cast<PyObject*>(Py_TYPE(source.get())) != package.zip_entry ||
        !plain_strings(package, settings.shared_strings) || !PyBool_Check(only_data.get()) ||
        !Py_IS_TYPE(settings.epoch.get(), datetime_api().DateTimeType) ||
        !read_styles(dates, settings.date_styles) || !read_styles(durations, settings.timedelta_styles))
        return false;
    settings.data_only = only_data.get() == Py_True;
    static const Name from_excel{"from_excel"}, from_iso8601{"from_ISO8601"};
    settings.from_excel = dict_lookup(package.reader_globals, from_excel);
    settings.from_iso8601 = dict_lookup(package.reader_globals, from_iso8601);
    return settings.from_excel && settings.from_iso8601;
}

// A name of the parser's module, read now: another thread may rebind it.
Ref reader_global(const NativePackage& package, const char* name) {
    Ref value = dict_lookup(package.reader_globals, name);
    if (!value) raise(PyExc_KeyError, name);
    return value;
}

// What `WorkSheetParser.parse` sets up before its loop: the tags it hands to
// a method of the parser, and those it turns into a property of the parser.
Ref dispatch_table(const NativePackage& package, PyObject* parser) {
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
    Ref table = new_dict();
    for (const auto& method : methods) {
        Ref name = Ref::steal(PyUnicode_InternFromString(method[1]));
        set_item(table, reader_global(package, method[0]), attr(parser, name));
    }
    for (const auto& property : properties) {
        Ref name = Ref::steal(PyUnicode_InternFromString(property[1]));
        Ref entry = tuple_of(name, reader_global(package, property[2]));
        set_item(table, reader_global(package, property[0]), entry);
    }
    return table;
}

}  // namespace

NativeRows::NativeRows(PyObject* worksheet, PyObject* parser)
    : worksheet_(Ref::borrow(worksheet)), parser_(Ref::borrow(parser)) {}

NativeRows::~NativeRows() {
    feed_.reset();
    walker_.reset();
    if (!replay_source_ || !may_use_python()) return;
    ExceptionSetAside pending;
    replay_events_ = nullptr;
    static const Name close{"close"};
    PyObject* closed = PyObject_CallMethodNoArgs(replay_source_, close);
    if (!closed) PyErr_WriteUnraisable(replay_source_);
    Py_XDECREF(closed);
}

std::unique_ptr<NativeRows> NativeRows::over(PyObject* worksheet, PyObject* parser) {
    const NativePackage* package = native_package();
    if (!package || !is_plain_parser(*package, parser)) return nullptr;
    CellSettings settings;
    Ref source;
    if (!read_settings(*package, parser, settings, source)) return nullptr;
    std::unique_ptr<NativeRows> rows(new NativeRows(worksheet, parser));
    rows->dispatch_table_ = dispatch_table(*package, parser);
    rows->walker_ = std::make_unique<SheetWalker>(std::move(settings), package->tree_builder);
    rows->feed_ = XmlFeed::over(source, *rows->walker_);
    if (!rows->feed_) return nullptr;
    return rows;
}

bool NativeRows::next(NativeRow& row) {
    if (!replaying_) {
        if (next_native(row)) return true;
        if (ended_) return false;
        start_replay();
    }
    return next_replayed(row);
}

bool NativeRows::next_native(NativeRow& row) {
    std::deque<Item>& items = walker_->items();
    for (;;) {
        if (!items.empty()) {
            Item item = std::move(items.front());
            items.pop_front();
            if (item.element) {
                dispatch(item.element);
                continue;
            }
            row = std::move(item.row);
            return true;
        }
        if (walker_->failed() || ended_) return false;
        switch (feed_->feed_chunk()) {
            case XmlFeed::Step::failed:
                walker_->fail();
                break;
            case XmlFeed::Step::end:
                ended_ = !walker_->failed();
                break;
            case XmlFeed::Step::more:
                break;
        }
    }
}

// What `parse` does with each element of a handed-on subtree, at each end.
void NativeRows::dispatch(PyObject* element) {
    const Py_ssize_t children = length(element);
    for (Py_ssize_t i = 0; i < children; ++i) dispatch(Ref::steal(PySequence_GetItem(element, i)));
    static const Name tag{"tag"};
    dispatch_one(element, attr(element, tag));
}

// What `parse` does with an element at its end: a method of the parser, or a
// property made from it; either way the element is cleared afterwards.
void NativeRows::dispatch_one(PyObject* element, PyObject* element_tag) {
    static const Name clear{"clear"}, from_tree{"from_tree"};
    PyObject* entry = PyDict_GetItemWithError(dispatch_table_, element_tag);
    if (!entry) {
        if (PyErr_Occurred()) throw_error();
        return;
    }
    Ref held = Ref::borrow(entry);
    if (PyTuple_CheckExact(entry)) {
        Ref made = call_method(PyTuple_GET_ITEM(entry, 1), from_tree, element);
        set_attr(parser_, PyTuple_GET_ITEM(entry, 0), made);
    } else {
        call_object(entry, element);
    }
    call_method(element, clear);
}

// From here on openpyxl's parser does the work, over the sheet read again
// from its start. The events read natively are passed over (their elements
// cleared, as the parser leaves them); the parser continues from the row
// counter the native read reached.
void NativeRows::start_replay() {
    static const Name row_counter{"row_counter"}, get_source{"_get_source"};
    replaying_ = true;
    replay_skip_ = walker_->ends();
    Ref counter = integer(walker_->row_counter());
    feed_.reset();
    walker_.reset();
    set_attr(parser_, row_counter, counter);
    replay_source_ = call_method(worksheet_, get_source);
    const NativePackage* package = native_package();
    if (!package) raise(PyExc_RuntimeError, "openpyxl changed during a sheet read");
    replay_events_ = iterate(call_object(reader_global(*package, "iterparse"), replay_source_));
}

bool NativeRows::next_replayed(NativeRow& row) {
    static const Name tag{"tag"}, clear{"clear"}, parse_row{"parse_row"};
    const NativePackage* package = native_package();
    if (!package) raise(PyExc_RuntimeError, "openpyxl changed during a sheet read");
    Ref row_tag = reader_global(*package, "ROW_TAG");
    while (Ref event = zoru::next(replay_events_)) {
        if (!PyTuple_CheckExact(event.get()) || PyTuple_GET_SIZE(event.get()) != 2)
            raise(PyExc_ValueError, "unexpected parser event");
        PyObject* element = PyTuple_GET_ITEM(event.get(), 1);
        Ref element_tag = attr(element, tag);
        const bool is_row = compare_true(element_tag, row_tag, Py_EQ);
        if (replay_skip_ > 0) {
            --replay_skip_;
            if (is_row || check(PyDict_Contains(dispatch_table_, element_tag))) call_method(element, clear);
            continue;
        }
        if (!is_row) {
            dispatch_one(element, element_tag);
            continue;
        }
        row.parsed = call_method(parser_, parse_row, element);
        call_method(element, clear);
        row.cells.clear();
        return true;
    }
    return false;
}

}  // namespace zoru
