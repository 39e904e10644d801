#include "sheets/native_cells.hpp"

#include <cstring>

#include "module/names.hpp"
#include "module/shared_access.hpp"

namespace zoru {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number forms `float()` and `int()` read alike: an optional sign, digits
// with an optional point, and an optional exponent. Spaces, underscores,
// "inf", "nan" and digits of other scripts are left to openpyxl.
bool plain_number_text(const std::string& text) {
    const char* p = text.c_str();
    if (*p == '+' || *p == '-') ++p;
    int digits = 0;
    while (is_digit(*p)) ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (is_digit(*p)) ++p, ++digits;
    }
    if (digits == 0) return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (!is_digit(*p)) return false;
        while (is_digit(*p)) ++p;
    }
    return p == text.c_str() + text.size();
}

// openpyxl's `_cast_number`: a float when the text holds '.', 'E' or 'e',
// else an int.
Ref number_value(const std::string& text) {
    if (!plain_number_text(text)) return nullptr;
    if (text.find_first_of(".Ee") != std::string::npos) {
        char* end = nullptr;
        const double number = PyOS_string_to_double(text.c_str(), &end, nullptr);
        if (number == -1.0 && PyErr_Occurred()) throw_error();
        if (end != text.c_str() + text.size()) return nullptr;
        return Ref::steal(PyFloat_FromDouble(number));
    }
    const bool negative = text[0] == '-';
    long long magnitude = 0;
    if (!plain_digits(text.c_str() + (text[0] == '-' || text[0] == '+'), magnitude)) return nullptr;
    return Ref::steal(PyLong_FromLongLong(negative ? -magnitude : magnitude));
}

Ref utf8_text(const std::string& text) {
    return Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

// A call of one of openpyxl's conversions; any exception leaves the cell to
// openpyxl, which meets it again (and warns or raises as it does).
Ref converted_or_null(PyObject* result) {
    if (!result) PyErr_Clear();
    return Ref::steal_or_null(result);
}

// `from_excel(value, epoch, timedelta=...)`, as the parser calls it.
Ref date_value(const CellSettings& settings, PyObject* number, long long style) {
    static const Name timedelta{"timedelta"};
    Ref keywords = tuple_of(timedelta.get());
    const bool duration = settings.timedelta_styles.count(style) != 0;
    PyObject* args[] = {nullptr, number, settings.epoch.get(), duration ? Py_True : Py_False};
    return converted_or_null(
        PyObject_Vectorcall(settings.from_excel, args + 1, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, keywords));
}

Ref typed_value(const CellSettings& settings, const RawCell& cell) {
    switch (cell.type) {
        case RawCell::Type::number: {
            Ref number = number_value(cell.value);
            if (!number || !settings.date_styles.count(cell.style)) return number;
            return date_value(settings, number, cell.style);
        }
        case RawCell::Type::shared: {
            long long index = 0;
            // The workbook's table, which other threads may read (or change) too.
            if (!plain_digits(cell.value.c_str(), index)) return nullptr;
            return list_item_or_null(settings.shared_strings, static_cast<Py_ssize_t>(index));
        }
        case RawCell::Type::boolean: {
            long long number = 0;
            if (!plain_digits(cell.value.c_str(), number)) return nullptr;
            return boolean(number != 0);
        }
        case RawCell::Type::date: {
            Ref text_value = utf8_text(cell.value);
            return converted_or_null(PyObject_CallOneArg(settings.from_iso8601, text_value));
        }
        case RawCell::Type::text:
        case RawCell::Type::other:
        case RawCell::Type::inline_string:
            return utf8_text(cell.value);
    }
    return nullptr;
}

}  // namespace

bool plain_digits(const char* text, long long& number) {
    number = 0;
    int count = 0;
    for (; is_digit(*text); ++text, ++count) {
        if (count == 18) return false;
        number = number * 10 + (*text - '0');
    }
    return count > 0 && *text == '\0';
}

bool coordinate_column(const char* coordinate, long long& column) {
    column = 0;
    int letters = 0;
    for (; *coordinate >= 'A' && *coordinate <= 'Z'; ++coordinate, ++letters) {
        if (letters == 3) return false;
        column = column * 26 + (*coordinate - 'A' + 1);
    }
    long long row = 0;
    return letters > 0 && plain_digits(coordinate, row);
}

RawCell::Type cell_type(const char* name) {
    if (std::strcmp(name, "n") == 0) return RawCell::Type::number;
    if (std::strcmp(name, "s") == 0) return RawCell::Type::shared;
    if (std::strcmp(name, "b") == 0) return RawCell::Type::boolean;
    if (std::strcmp(name, "str") == 0) return RawCell::Type::text;
    if (std::strcmp(name, "d") == 0) return RawCell::Type::date;
    if (std::strcmp(name, "inlineStr") == 0) return RawCell::Type::inline_string;
    return RawCell::Type::other;
}

Ref cell_value(const CellSettings& settings, const RawCell& cell) {
    const bool inline_string = cell.type == RawCell::Type::inline_string;
    if (!settings.data_only && cell.has_formula) {
        if (cell.formula_kind != RawCell::Formula::plain) return nullptr;
        std::string formula = "=";
        formula += cell.formula;
        return utf8_text(formula);
    }
    // `findtext(v) or None`: an empty value is no value.
    if (!inline_string && cell.has_value && !cell.value.empty()) return typed_value(settings, cell);
    if (inline_string && cell.has_inline) return utf8_text(cell.inline_text);
    return none();
}

}  // namespace zoru
