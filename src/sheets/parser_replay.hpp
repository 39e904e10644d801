// openpyxl's own sheet parser taking over a native read: the sheet is read
// again from its start through the parser module's `iterparse`; the events
// that the native read already handled are passed over (their elements
// cleared, as `parse` leaves them), and the parser goes on from the state the
// native read reached (its row counter and shared formulas), so every row
// from there on is `parse_row`'s own.
#pragma once

#include "module/ref.hpp"
#include "sheets/native_sheet_walker.hpp"
#include "sheets/sheet_element_dispatch.hpp"

namespace zoru {

class ParserReplay {
public:
    // `handled_ends`: the end events the native read handled.
    ParserReplay(PyObject* worksheet, PyObject* parser, ElementDispatch& dispatch, unsigned long long handled_ends,
                 long long row_counter, PyObject* shared_formulas);
    ~ParserReplay();
    ParserReplay(const ParserReplay&) = delete;
    ParserReplay& operator=(const ParserReplay&) = delete;

    // The next row as the parser's `(number, cells)`, or false at the end.
    bool next(NativeRow& row);

private:
    // Like leaving `with source:`: the parser's events go first.
    void close_source();

    Ref parser_;
    Ref reader_globals_;
    ElementDispatch& dispatch_;
    Ref source_;
    Ref events_;
    unsigned long long skip_;
};

}  // namespace zoru
