// openpyxl's rules for the value of one cell of a sheet, as its sheet parser
// (`WorkSheetParser.parse_cell`) applies them, for the forms a cell usually
// takes. A null Ref without an exception means "not one of those forms":
// the caller then leaves the cell to openpyxl.
#pragma once

#include "module/ref.hpp"

#include <string>
#include <unordered_set>

namespace zoru {

// What the parser was given for the sheet.
struct CellSettings {
    bool data_only = false;
    Ref shared_strings;  // a list (or openpyxl's list subclass, read as a list)
    std::unordered_set<long long> date_styles;
    std::unordered_set<long long> timedelta_styles;
    Ref epoch;
    Ref from_excel;    // openpyxl.utils.datetime.from_excel, as the parser module holds it
    Ref from_iso8601;  // openpyxl.utils.datetime.from_ISO8601
};

// The parts of one `<c>` element that its value depends on.
struct RawCell {
    enum class Type { number, shared, boolean, text, date, inline_string, other };
    Type type = Type::number;
    long long style = 0;
    bool has_value = false;  // a first <v> child
    std::string value;
    bool has_formula = false;  // a first <f> child
    bool plain_formula = true;  // not an array, shared or data-table formula
    std::string formula;
    bool has_inline = false;  // a first <is> child
    std::string inline_text;

    void clear() {
        type = Type::number;
        style = 0;
        has_value = has_formula = has_inline = false;
        plain_formula = true;
        value.clear();
        formula.clear();
        inline_text.clear();
    }
};

// The cell's value, or a null Ref when openpyxl should decide.
Ref cell_value(const CellSettings& settings, const RawCell& cell);

// The type named by a `t` attribute.
RawCell::Type cell_type(const char* name);

// Unsigned decimal digits only (as `int()` reads them, without the forms
// `int()` also takes: signs, spaces, underscores, other scripts), at most 18.
bool plain_digits(const char* text, long long& number);

// The column of a coordinate such as "AB12": one to three capital letters
// followed by digits. False for anything else.
bool coordinate_column(const char* coordinate, long long& column);

}  // namespace zoru
