// The rows of an openpyxl read-only worksheet, read natively: the sheet's XML
// is inflated in chunks from the workbook's archive, tokenized by CPython's
// expat and converted cell by cell by openpyxl's rules (native_sheet_walker),
// giving what openpyxl's sheet parser (`WorkSheetParser.parse`) gives.
//
// Elements outside the sheet data (views, margins, merged cells, extension
// lists...) are handed to openpyxl's own code as its parser would hand them
// (sheet_element_dispatch), so their exceptions and warnings come as
// openpyxl's. Anything the native read does not handle (an unusual form of a
// cell or row, a malformed document, a document type declaration) makes
// openpyxl's parser take over from the start of the sheet (parser_replay):
// the part read natively is passed over without effects, and from that point
// on everything happens through openpyxl.
#pragma once

#include "module/ref.hpp"
#include "sheets/native_sheet_walker.hpp"

#include <memory>

namespace zoru {

class ElementDispatch;
class ParserReplay;
class XmlFeed;

class NativeRows {
public:
    // A native reader for the pass that `parser` (made for `worksheet` by
    // make_parser, not started) would run, or null when the pass must go
    // through openpyxl: no one-pass read may be taken, or something that the
    // native read reproduces has been replaced.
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
    void start_replay();

    Ref worksheet_;
    Ref parser_;
    std::unique_ptr<ElementDispatch> dispatch_;
    std::unique_ptr<SheetWalker> walker_;
    std::unique_ptr<XmlFeed> feed_;
    bool ended_ = false;
    std::unique_ptr<ParserReplay> replay_;
};

}  // namespace zoru
