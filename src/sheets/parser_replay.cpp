/*
 * Lets openpyxl's own parser take over a sheet read that native code began, by reading the sheet
 * again through the reader module's `iterparse`. The constructor gives the parser the row counter
 * and shared formulas that the native read reached, opens the worksheet's source and starts the
 * event iterator. `next` passes over the events already handled, gives each dispatched element to
 * `ElementDispatch`, and returns each row as `parse_row` builds it. The source is closed after the
 * event iterator is dropped, either by the destructor or when the constructor fails.
 */
#include "sheets/parser_replay.hpp"

#include "module/exceptions.hpp"
#include "module/interpreter_exit.hpp"
#include "module/names.hpp"
#include "module/shared_access.hpp"
#include "sheets/native_package.hpp"

namespace zoru {
namespace {

// Raises RuntimeError when `native_package` gives null, so the replay stops instead of running
// code that no longer matches what was checked.
const NativePackage& unchanged_package() {
    const NativePackage* package = native_package();
    if (!package) raise(PyExc_RuntimeError, "openpyxl changed during a sheet read");
    return *package;
}

}  // namespace

ParserReplay::ParserReplay(PyObject* worksheet, PyObject* parser, ElementDispatch& dispatch,
                           unsigned long long handled_ends, long long row_counter, PyObject* shared_formulas)
    : parser_(Ref::borrow(parser)), dispatch_(dispatch), skip_(handled_ends) {
    static const Name row_counter_name{"row_counter"}, shared_formulae{"shared_formulae"}, update{"update"},
        get_source{"_get_source"};
    // Shared formulas are merged into the parser's own `shared_formulae` only when there are any,
    // so an empty dict costs no Python call.
    set_attr(parser_, row_counter_name, integer(row_counter));
    if (PyDict_Size(shared_formulas) > 0) call_method(attr(parser_, shared_formulae), update, shared_formulas);
    source_ = call_method(worksheet, get_source);
    // A constructor that throws gets no destructor call, so the source opened just above has to be
    // closed here before the error goes on.
    try {
        const NativePackage& package = unchanged_package();
        reader_globals_ = Ref::borrow(package.reader_globals);
        events_ = iterate(call_object(reader_global(package, "iterparse"), source_));
    } catch (const PyError&) {
        close_source();
        throw;
    }
}

void ParserReplay::close_source() {
    // Keeps any pending exception aside while closing; `events_` is released first so that the
    // parser lets go of the source before it is closed.
    ExceptionSetAside pending;
    events_ = nullptr;
    close_reporting_errors(source_);
}

ParserReplay::~ParserReplay() {
    // Closes only when a source was opened and `may_use_python` allows Python calls.
    if (source_ && may_use_python()) close_source();
}

// As `parse` loops over iterparse's events: the handed-on elements first,
// then rows, the module's `ROW_TAG` read at each element as `parse` reads it.
bool ParserReplay::next(NativeRow& row) {
    static const Name tag{"tag"}, clear{"clear"}, parse_row{"parse_row"}, row_tag_name{"ROW_TAG"};
    while (Ref event = zoru::next(events_)) {
        // Each event must be an exact `(event, element)` pair; anything else raises ValueError.
        if (!PyTuple_CheckExact(event.get()) || PyTuple_GET_SIZE(event.get()) != 2)
            raise(PyExc_ValueError, "unexpected parser event");
        PyObject* element = PyTuple_GET_ITEM(event.get(), 1);
        Ref element_tag = attr(element, tag);
        const bool handed_on = dispatch_.acts_on(element_tag);
        bool is_row = false;
        if (!handed_on) {
            // `ROW_TAG` is looked up again for each element, so a rebinding of the module global
            // is seen as `parse` would see it; when it is missing, NameError is raised as Python
            // would raise it.
            Ref row_tag = dict_lookup(reader_globals_, row_tag_name);
            if (!row_tag) {
                PyErr_Format(PyExc_NameError, "name '%U' is not defined", row_tag_name.get());
                throw_error();
            }
            is_row = compare_true(element_tag, row_tag, Py_EQ);
        }
        // `skip_` counts every event, but only dispatched and row elements are cleared. Example:
        // with 3 handled ends and the events A (dispatched), B (other) and C (row), all three are
        // passed over, A and C are cleared, and the fourth event is handled normally.
        if (skip_ > 0) {
            --skip_;
            if (handed_on || is_row) call_method(element, clear);
            continue;
        }
        if (handed_on) {
            dispatch_.dispatch(element, element_tag);
            continue;
        }
        if (!is_row) continue;
        // The parser's tuple goes into `parsed` and `cells` is emptied, so the caller reads the
        // row from `parsed`.
        row.parsed = call_method(parser_, parse_row, element);
        call_method(element, clear);
        row.cells.clear();
        return true;
    }
    return false;
}

}  // namespace zoru
