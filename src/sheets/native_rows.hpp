// The rows of an openpyxl read-only worksheet, read natively: the sheet's XML
// is inflated in chunks from the workbook's archive, tokenized by CPython's
// expat and converted cell by cell by openpyxl's rules, giving what
// openpyxl's sheet parser (`WorkSheetParser.parse`) gives.
//
// Elements outside the sheet data (views, margins, merged cells, extension
// lists...) are handed to openpyxl's own code as its parser would hand them,
// so their exceptions and warnings come as openpyxl's. Anything the native
// read does not handle (an unusual form of a cell or row, a malformed
// document, a document type declaration) makes it replay openpyxl's parser
// from the start of the sheet: the part read natively is passed over without
// effects, and from that point on everything happens through openpyxl.
#pragma once

#include "module/ref.hpp"

#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace zoru {

// One row as the parser gives it: its number and its cells in file order
// (columns as numbered, possibly repeated or out of order). A row that
// openpyxl parsed itself comes as the parser's own `(number, cells)` tuple.
struct NativeRow {
    long long number = 0;
    std::vector<std::pair<long long, Ref>> cells;
    Ref parsed;
};

class SheetWalker;
class XmlFeed;

class NativeRows {
public:
    // A native reader for the pass that `parser` (made for `worksheet` as its
    // `_cells_by_row` makes one, not started) would run, or null when the
    // pass must go through openpyxl: the package is not a verified release or
    // something that the native read reproduces has been replaced.
    static std::unique_ptr<NativeRows> over(PyObject* worksheet, PyObject* parser);
    ~NativeRows();
    NativeRows(const NativeRows&) = delete;
    NativeRows& operator=(const NativeRows&) = delete;

    // The next row, or false at the end of the sheet; raises what openpyxl's
    // parser raises at that point.
    bool next(NativeRow& row);

private:
    NativeRows(PyObject* worksheet, PyObject* parser);
    bool next_native(NativeRow& row);
    bool next_replayed(NativeRow& row);
    void start_replay();
    void dispatch(PyObject* element);
    void dispatch_one(PyObject* element, PyObject* tag);

    Ref worksheet_;
    Ref parser_;
    Ref dispatch_table_;  // tag -> bound parser method, or (attribute name, class)
    std::unique_ptr<SheetWalker> walker_;
    std::unique_ptr<XmlFeed> feed_;
    bool replaying_ = false;
    bool ended_ = false;
    Ref replay_source_;
    Ref replay_events_;
    unsigned long long replay_skip_ = 0;
};

}  // namespace zoru
