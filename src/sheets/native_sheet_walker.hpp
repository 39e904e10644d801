// Turns expat's events over a sheet document into what openpyxl's sheet
// parser makes of them, in document order: rows of cells converted by
// openpyxl's rules (native_cells.hpp, native_formulas.hpp), and the elements
// outside the sheet data that the parser hands to code of its own, built as
// iterparse builds them. Stops at the first thing it does not handle.
#pragma once

#include "module/ref.hpp"
#include "sheets/native_cells.hpp"
#include "sheets/native_formulas.hpp"
#include "sheets/native_xml.hpp"

#include <cstddef>
#include <deque>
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

// A row, or an element outside the sheet data for openpyxl's own code.
struct SheetItem {
    Ref element;
    NativeRow row;
};

class SheetWalker final : public StoppingXmlHandler {
public:
    SheetWalker(CellSettings settings, const NativePackage& package);

    void start(const char* name, const char** attributes) override;
    void end(const char* name) override;
    void text(const char* data, int length) override;

    std::deque<SheetItem>& items() { return items_; }
    // The end events handled so far: iterparse gives one per element.
    unsigned long long ends() const { return ends_; }
    // The parser's row counter after the last row handled.
    long long row_counter() const { return completed_row_counter_; }
    // The parser's shared formulas after the last row handled.
    Ref shared_formulas() { return formulas_.shared_by_ended_rows(); }

private:
    enum class Place { worksheet, captured, sheet_data, row, cell, value, formula, inline_string, inline_text, ignored };

    void on_start(const char* name, const char** attributes);
    void on_end(const char* name);
    void on_text(const char* data, int length);
    void begin_row(const char** attributes);
    void end_row();
    void begin_cell(const char** attributes);
    void cell_child(const char* name, const char* local, const char** attributes);
    void begin_formula(const char** attributes);
    void finish_cell();
    void capture_start(const char* name, const char* local, const char** attributes);
    void capture_end(const char* name);

    CellSettings settings_;
    FormulaValues formulas_;
    Ref tree_builder_;
    std::vector<Place> places_;
    std::deque<SheetItem> items_;
    unsigned long long ends_ = 0;
    long long row_counter_ = 0;
    long long completed_row_counter_ = 0;
    long long column_counter_ = 0;
    RawCell cell_;
    bool inline_has_text_ = false;
    NativeRow row_;
    std::size_t row_width_ = 0;  // the most cells a row has had: room for the next
    Ref builder_;
    bool builder_acts_ = false;
};

}  // namespace zoru
