/*
 * Reads a read-only worksheet's rows natively when its parser and settings take the plain forms
 * openpyxl gives them, and hands over to openpyxl's own parser part-way when the native read
 * cannot go on. NativeRows::over checks the package, the parser and its settings, then sets up an
 * XmlFeed that pushes chunks of the source into a SheetWalker. next drains the walker's queue and
 * passes elements outside the rows to ElementDispatch in document order. After a walker or feed
 * failure, a ParserReplay continues from the walker's progress.
 */
#include "sheets/native_rows.hpp"

#include <unordered_set>

#include "module/datetime_api.hpp"
#include "module/names.hpp"
#include "module/shared_access.hpp"
#include "sheets/native_package.hpp"
#include "sheets/native_xml.hpp"
#include "sheets/parser_replay.hpp"
#include "sheets/read_only_package.hpp"
#include "sheets/sheet_element_dispatch.hpp"

namespace zoru {
namespace {

// A set of plain ints (the workbook's date or duration styles) as numbers.
bool read_styles(PyObject* styles, std::unordered_set<long long>& numbers) {
    // Only an exact set or frozenset of exact ints is accepted; any other item type rejects the
    // settings.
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
    // An IndexedList counts only while its type still uses list's own subscript, so indexing
    // returns the stored items unchanged.
    if (PyList_CheckExact(strings)) return true;
    if (reinterpret_cast<PyObject*>(Py_TYPE(strings)) != package.indexed_list) return false;
    PyTypeObject* type = Py_TYPE(strings);
    return type->tp_as_mapping && type->tp_as_mapping->mp_subscript == PyList_Type.tp_as_mapping->mp_subscript;
}

// The settings the parser was made with, when they are of the plain types the
// native read takes as given; false otherwise.
bool read_settings(const NativePackage& package, PyObject* parser, CellSettings& settings, Ref& source) {
    static const Name source_name{"source"}, shared_strings{"shared_strings"}, data_only{"data_only"},
        epoch{"epoch"}, date_formats{"date_formats"}, timedelta_formats{"timedelta_formats"},
        shared_formulae{"shared_formulae"};
    source = attr(parser, source_name);
    settings.shared_strings = attr(parser, shared_strings);
    Ref only_data = attr(parser, data_only);
    settings.epoch = attr(parser, epoch);
    Ref dates = attr(parser, date_formats);
    Ref durations = attr(parser, timedelta_formats);
    Ref formulas = attr(parser, shared_formulae);
    // The native read starts with no shared formulas, so a parser already holding some is refused.
    if (reinterpret_cast<PyObject*>(Py_TYPE(source.get())) != package.zip_entry ||
        !plain_strings(package, settings.shared_strings) || !PyBool_Check(only_data.get()) ||
        !Py_IS_TYPE(settings.epoch.get(), datetime_api().DateTimeType) ||
        !read_styles(dates, settings.date_styles) || !read_styles(durations, settings.timedelta_styles) ||
        !PyDict_CheckExact(formulas.get()) || PyDict_Size(formulas) != 0)
        return false;
    settings.data_only = only_data.get() == Py_True;
    static const Name from_excel{"from_excel"}, from_iso8601{"from_ISO8601"};
    settings.from_excel = dict_lookup(package.reader_globals, from_excel);
    settings.from_iso8601 = dict_lookup(package.reader_globals, from_iso8601);
    return settings.from_excel && settings.from_iso8601;
}

}  // namespace

NativeRows::NativeRows(PyObject* worksheet, PyObject* parser)
    : worksheet_(Ref::borrow(worksheet)), parser_(Ref::borrow(parser)) {}

// The feed was made over the walker and refers to it, so it is destroyed first.
NativeRows::~NativeRows() {
    feed_.reset();
    walker_.reset();
    replay_.reset();
}

std::unique_ptr<NativeRows> NativeRows::over(PyObject* worksheet, PyObject* parser) {
    // Only where a one-pass read may be taken at all.
    if (!reads_through_package(worksheet)) return nullptr;
    const NativePackage* package = native_package();
    if (!package || !is_plain_parser(*package, parser)) return nullptr;
    CellSettings settings;
    Ref source;
    if (!read_settings(*package, parser, settings, source)) return nullptr;
    std::unique_ptr<NativeRows> rows(new NativeRows(worksheet, parser));
    rows->dispatch_ = std::make_unique<ElementDispatch>(*package, parser);
    rows->walker_ = std::make_unique<SheetWalker>(std::move(settings), *package);
    rows->feed_ = XmlFeed::over(source, *rows->walker_);
    // If the feed cannot take this source, the whole read is left to openpyxl.
    if (!rows->feed_) return nullptr;
    return rows;
}

bool NativeRows::next(NativeRow& row) {
    // Once the replay has started, every later row comes from it.
    if (!replay_) {
        if (next_native(row)) return true;
        if (ended_) return false;
        start_replay();
    }
    return replay_->next(row);
}

// Rows as the walker finds them; the elements outside the data go to
// openpyxl's code in between, in document order.
bool NativeRows::next_native(NativeRow& row) {
    std::deque<SheetItem>& items = walker_->items();
    for (;;) {
        if (!items.empty()) {
            SheetItem item = std::move(items.front());
            items.pop_front();
            if (item.element) {
                // Elements between rows are built as trees and handed over before the next row is
                // returned, so they reach openpyxl in document order.
                dispatch_->dispatch_tree(item.element);
                continue;
            }
            row = std::move(item.row);
            return true;
        }
        // Queued items are drained first, so rows found before a failure are still returned.
        if (walker_->failed() || ended_) return false;
        switch (feed_->feed_chunk()) {
            case XmlFeed::Step::failed:
                // Marking the walker failed makes the next pass return false, and next then starts
                // the replay.
                walker_->fail();
                break;
            case XmlFeed::Step::end:
                // An end reached after a failure leaves ended_ false, so next falls through to the
                // replay.
                ended_ = !walker_->failed();
                break;
            case XmlFeed::Step::more:
                break;
        }
    }
}

void NativeRows::start_replay() {
    // The walker's progress (elements ended, rows counted, formulas shared by finished rows) is
    // read before the walker is destroyed and then passed to the replay.
    const unsigned long long handled = walker_->ends();
    const long long row_counter = walker_->row_counter();
    Ref shared_formulas = walker_->shared_formulas();
    feed_.reset();
    walker_.reset();
    replay_ = std::make_unique<ParserReplay>(worksheet_, parser_, *dispatch_, handled, row_counter, shared_formulas);
}

}  // namespace zoru
