// The values that openpyxl's `WorkSheetParser.parse_formula` gives for the
// formulas that are not plain text: an array formula as openpyxl's
// `ArrayFormula`, a data-table formula as its `DataTableFormula`, and a shared
// formula as its `Translator` translates the formula of the cell that shared
// it. Each value is made by openpyxl's own classes (verified in
// native_package.cpp), in the order the parser makes them.
#pragma once

#include "module/ref.hpp"
#include "sheets/native_cells.hpp"

#include <vector>

namespace zoru {

struct NativePackage;

class FormulaValues {
public:
    explicit FormulaValues(const NativePackage& package);

    // The value of a cell whose first <f> is an array, shared or data-table
    // formula. Throws PyError where openpyxl's classes raise.
    Ref value(const RawCell& cell);

    // The row being read has ended: the formulas it shared stay shared.
    void end_row() { shared_in_row_.clear(); }

    // The formulas shared by the rows that have ended, keyed as the parser
    // keys its `shared_formulae`: what the parser holds after those rows.
    Ref shared_by_ended_rows();

private:
    Ref shared_value(const RawCell& cell, Ref text);
    Ref data_table_value(const RawCell& cell);

    Ref translator_;
    Ref array_formula_;
    Ref data_table_formula_;
    Ref shared_;  // si (a str, or None) -> Translator
    std::vector<Ref> shared_in_row_;  // keys added by the row being read
};

}  // namespace zoru
