// openpyxl's rules for the value of one cell of a sheet, as its sheet parser
// (`WorkSheetParser.parse_cell`) applies them, for the forms a cell usually
// takes. A null Ref without an exception means "not one of those forms":
// the caller then leaves the cell to openpyxl.
#pragma once

#include "module/ref.hpp"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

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
    bool has_coordinate = false;  // an `r` attribute
    std::string coordinate;
    bool has_formula = false;  // a first <f> child
    enum class Formula { plain, array, shared, data_table };
    Formula formula_kind = Formula::plain;
    std::string formula;
    // The <f> element's attributes as expat names them, for the formulas that
    // are not plain.
    std::vector<std::pair<std::string, std::string>> formula_attributes;
    bool has_inline = false;  // a first <is> child
    std::string inline_text;

    void clear() {
        type = Type::number;
        style = 0;
        has_value = has_coordinate = has_formula = has_inline = false;
        formula_kind = Formula::plain;
        value.clear();
        coordinate.clear();
        formula_attributes.clear();
        formula.clear();
        inline_text.clear();
    }
};

// The cell's value, or a null Ref when openpyxl should decide. Formulas that
// are not plain are left to the caller (native_formulas.hpp).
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
