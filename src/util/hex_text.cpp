// Byte values as hexadecimal text and back.
//
// Exact ints, bytes and ASCII text take direct routes; anything else goes
// through format(), int(token, 16) and bytes() exactly, so results and errors
// are the same.
#include "module/runtime.hpp"
#include "module/shared_access.hpp"
#include "util/exports.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zoru {
namespace {

// ---- bytes_to_hex -----------------------------------------------------------

// format(value, "02X") of an exact int or bool that fits a long long, else false.
bool format_small_int(PyObject* value, std::string& out) {
    // Handles an exact int or a bool and writes what format(value, "02X") would give. A value
    // beyond long long, or any conversion error, clears the error and returns false so that the
    // caller uses PyObject_Format instead. For example, 10 gives "0A", -5 gives "-5" and 300 gives
    // "12C".
    if (!PyLong_CheckExact(value) && !PyBool_Check(value)) return false;
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow || (number == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    // The magnitude is negated in unsigned arithmetic, so LLONG_MIN does not overflow.
    unsigned long long magnitude = number < 0 ? 0ULL - static_cast<unsigned long long>(number)
                                              : static_cast<unsigned long long>(number);
    // A 64-bit magnitude needs at most 16 hex digits, which fits in 20 characters.
    char digits[20];
    int length = 0;
    do {
        digits[length++] = "0123456789ABCDEF"[magnitude & 0xF];
        magnitude >>= 4;
    } while (magnitude);
    if (number < 0) out.push_back('-');
    // The width of two counts the sign.
    if (length + (number < 0 ? 1 : 0) < 2) out.push_back('0');
    while (length) out.push_back(digits[--length]);
    return true;
}

// The formatted parts, kept as one ASCII buffer while they are plain hex
// digits, or as a list of str once some part is not.
class HexParts {
public:
    // Appends the digits to the shared buffer and records the end offset of the part. Other values
    // are formatted with "02X" through their own __format__. An exact ASCII str result still goes
    // into the buffer; any other result switches permanently to list mode, and every later part is
    // added to the list.
    void add(PyObject* value) {
        if (!list_ && format_small_int(value, buffer_)) {
            ends_.push_back(buffer_.size());
            return;
        }
        static const Name spec{"02X"};
        Ref part = Ref::steal(PyObject_Format(value, spec));
        if (!list_ && PyUnicode_CheckExact(part.get()) && PyUnicode_IS_ASCII(part.get())) {
            buffer_.append(reinterpret_cast<const char*>(PyUnicode_DATA(part.get())),
                           static_cast<std::size_t>(PyUnicode_GET_LENGTH(part.get())));
            ends_.push_back(buffer_.size());
            return;
        }
        as_list();
        append(list_, part);
    }

    // Uses the byte-level join only while all parts are buffered and the separator is ASCII.
    // Otherwise it uses PyUnicode_Join, which raises its own errors.
    Ref join(PyObject* separator) {
        if (!list_ && PyUnicode_IS_ASCII(separator)) return join_ascii(separator);
        as_list();
        return Ref::steal(PyUnicode_Join(separator, list_));
    }

private:
    // The length is the buffer size plus one separator per gap. Parts "0A" and "FF" with ", " give
    // 4 + 2 = 6 characters, "0A, FF". No parts give an empty string. A maximum character of 127
    // makes an ASCII str.
    Ref join_ascii(PyObject* separator) {
        const std::string_view sep(reinterpret_cast<const char*>(PyUnicode_DATA(separator)),
                                   static_cast<std::size_t>(PyUnicode_GET_LENGTH(separator)));
        const std::size_t gaps = ends_.empty() ? 0 : ends_.size() - 1;
        Ref result = Ref::steal(PyUnicode_New(static_cast<Py_ssize_t>(buffer_.size() + gaps * sep.size()), 127));
        char* out = reinterpret_cast<char*>(PyUnicode_DATA(result.get()));
        std::size_t start = 0;
        for (std::size_t i = 0; i < ends_.size(); ++i) {
            if (i) {
                std::memcpy(out, sep.data(), sep.size());
                out += sep.size();
            }
            std::memcpy(out, buffer_.data() + start, ends_[i] - start);
            out += ends_[i] - start;
            start = ends_[i];
        }
        return result;
    }

    // Turns each buffered part into its own str in order, then clears the buffer so that no part
    // is emitted twice.
    void as_list() {
        if (list_) return;
        list_ = new_list(0);
        std::size_t start = 0;
        for (std::size_t end : ends_) {
            append(list_, Ref::steal(PyUnicode_FromStringAndSize(buffer_.data() + start,
                                                                 static_cast<Py_ssize_t>(end - start))));
            start = end;
        }
        buffer_.clear();
        ends_.clear();
    }

    // buffer_ holds all the buffered parts back to back, and ends_[i] is the offset just past part
    // i. list_ stays empty until as_list runs.
    std::string buffer_;
    std::vector<std::size_t> ends_;
    Ref list_;
};

// The byte values of a byte string, or of a list or tuple that holds only
// exact ints 0..255 (whose formatting runs no Python code); else false.
// A bytearray or list is read under its critical section, in one step.
bool collect_byte_values(PyObject* data, std::string& out) {
    // bytes are immutable, so they are copied without a critical section.
    if (PyBytes_CheckExact(data)) {
        out.assign(PyBytes_AS_STRING(data), static_cast<std::size_t>(PyBytes_GET_SIZE(data)));
        return true;
    }
    // The critical section covers the bytearray copy and the scan of list items. One element that
    // is not an exact int, or lies outside 0..255, makes the whole result false, and the caller
    // ignores out.
    CriticalSection section(data);
    if (PyByteArray_CheckExact(data)) {
        out.assign(PyByteArray_AS_STRING(data), static_cast<std::size_t>(PyByteArray_GET_SIZE(data)));
        return true;
    }
    if (!PyList_CheckExact(data) && !PyTuple_CheckExact(data)) return false;
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(data);
    out.resize(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* value = PySequence_Fast_GET_ITEM(data, i);
        if (!PyLong_CheckExact(value)) return false;
        int overflow = 0;
        // 256 and -1 are rejected here, and True already failed the exact-int check.
        const long number = PyLong_AsLongAndOverflow(value, &overflow);
        if (overflow || number < 0 || number > 255) return false;
        out[static_cast<std::size_t>(i)] = static_cast<char>(number);
    }
    return true;
}

// Two upper-case digits per byte, joined by an ASCII separator.
Ref two_digit_hex(std::string_view bytes, PyObject* separator) {
    // The total is two digits per byte plus the separators: three bytes with "-" give 6 + 2 = 8
    // characters, such as "0A-FF-00".
    const std::string_view sep(reinterpret_cast<const char*>(PyUnicode_DATA(separator)),
                               static_cast<std::size_t>(PyUnicode_GET_LENGTH(separator)));
    const std::size_t count = bytes.size();
    const std::size_t total = 2 * count + (count ? (count - 1) * sep.size() : 0);
    Ref result = Ref::steal(PyUnicode_New(static_cast<Py_ssize_t>(total), 127));
    char* out = reinterpret_cast<char*>(PyUnicode_DATA(result.get()));
    for (std::size_t i = 0; i < count; ++i) {
        if (i && !sep.empty()) {
            std::memcpy(out, sep.data(), sep.size());
            out += sep.size();
        }
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        out[0] = "0123456789ABCDEF"[byte >> 4];
        out[1] = "0123456789ABCDEF"[byte & 0xF];
        out += 2;
    }
    return result;
}

// The direct route needs a non-None ASCII separator and byte values that collect_byte_values
// accepts. Every other input is formatted item by item through HexParts.
Ref bytes_to_hex(Call& call, PyObject* data, PyObject* separator) {
    call.at(746);
    if (separator != Py_None && PyUnicode_IS_ASCII(separator)) {
        std::string bytes;
        if (collect_byte_values(data, bytes)) return two_digit_hex(bytes, separator);
    }
    HexParts parts;
    // Lists and tuples are read by index until no item remains.
    if (PyList_CheckExact(data) || PyTuple_CheckExact(data)) {
        // By index, re-reading the length: formatting may run Python code,
        // and other threads may change the list.
        for (Py_ssize_t i = 0;; ++i) {
            Ref value = sequence_item_or_null(data, i);
            if (!value) break;
            call.at(747);
            parts.add(value);
        }
    } else {
        Ref iterator = iterate(data);
        for (;;) {
            call.at(746);
            Ref value = next(iterator);
            if (!value) break;
            call.at(747);
            parts.add(value);
        }
    }
    call.at(748);
    // A None separator is reported only after every item has been formatted, so formatting errors
    // surface first. The message is the one that None.join would raise.
    if (separator == Py_None) {
        PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", "join");
        throw_error();
    }
    return parts.join(separator);
}

// ---- hex_to_bytes -----------------------------------------------------------

// The value of an ASCII hexadecimal digit, or -1.
struct HexDigits {
    // Accepts both lower-case and upper-case letters: 'c' and 'C' give 12, while 'g' gives -1.
    signed char value[256];
    constexpr HexDigits() : value() {
        for (int c = 0; c < 256; ++c)
            value[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                       : -1);
    }
};
constexpr HexDigits hex_digits;

// The cast to unsigned char keeps characters 128..255 from producing a negative index.
int hex_digit(char c) { return hex_digits.value[static_cast<unsigned char>(c)]; }

// The parsed byte values; a value outside 0..255 is only reported at the end,
// by the same error as bytes() gives.
class ByteValues {
public:
    // Parses one token of one or two hex digits directly; anything else goes
    // through int(token, 16), made from `make_token` only when needed.
    template <class MakeToken>
    void add_token(std::string_view ascii, MakeToken make_token) {
        // (high | low) >= 0 holds only when neither digit is -1: "1F" gives 31, while "1G" goes to
        // int(). Tokens of other lengths, or with characters such as '+' or spaces, also go to
        // int(). Only then does make_token build the substring.
        if (ascii.size() == 2) {
            const int high = hex_digit(ascii[0]), low = hex_digit(ascii[1]);
            if ((high | low) >= 0) {
                bytes_.push_back(static_cast<char>(high * 16 + low));
                return;
            }
        } else if (ascii.size() == 1 && hex_digit(ascii[0]) >= 0) {
            bytes_.push_back(static_cast<char>(hex_digit(ascii[0])));
            return;
        }
        add_parsed(make_token());
    }

    // A value outside 0..255 sets the flag and is skipped, so later tokens are still parsed; "100"
    // gives 256 and sets the flag.
    void add_parsed(PyObject* token) {
        Ref value = Ref::steal(PyLong_FromUnicodeObject(token, 16));
        int overflow = 0;
        const long number = PyLong_AsLongAndOverflow(value, &overflow);
        if (overflow || number < 0 || number > 255)
            out_of_range_ = true;
        else
            bytes_.push_back(static_cast<char>(number));
    }

    // The range error is raised only after all tokens are parsed, with the message bytes() uses.
    Ref result() const {
        if (out_of_range_) raise(PyExc_ValueError, "bytes must be in range(0, 256)");
        return Ref::steal(PyBytes_FromStringAndSize(bytes_.data(), static_cast<Py_ssize_t>(bytes_.size())));
    }

    void reserve(std::size_t count) { bytes_.reserve(count); }

private:
    std::string bytes_;
    bool out_of_range_ = false;
};

std::string_view ascii_view(PyObject* text) {
    return {reinterpret_cast<const char*>(PyUnicode_DATA(text)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(text))};
}

Ref substring(PyObject* text, Py_ssize_t start, Py_ssize_t end) {
    return Ref::steal(PyUnicode_Substring(text, start, end));
}

// The direct route splits ASCII text on an ASCII separator and skips empty tokens, as the general
// route does with its truthiness test. "0A,,FF" with "," yields "0A" and "FF", giving b"\x0a\xff".
void parse_separated(Call& call, ByteValues& values, PyObject* hex_data, PyObject* separator) {
    if (hex_data != Py_None && PyUnicode_IS_ASCII(hex_data) && PyUnicode_IS_ASCII(separator)) {
        // hex_data.split(sep=separator) without making the tokens.
        const std::string_view data = ascii_view(hex_data), sep = ascii_view(separator);
        values.reserve(data.size() / 2 + 1);
        call.at(757);
        if (sep.size() == 1) {
            const char* chars = data.data();
            const char mark = sep[0];
            std::size_t start = 0;
            // Letting i reach data.size() treats the end of the text as one more separator, which
            // flushes the last token.
            for (std::size_t i = 0; i <= data.size(); ++i) {
                if (i < data.size() && chars[i] != mark) continue;
                if (i > start)
                    values.add_token(data.substr(start, i - start), [&] {
                        return substring(hex_data, static_cast<Py_ssize_t>(start), static_cast<Py_ssize_t>(i));
                    });
                start = i + 1;
            }
            return;
        }
        std::size_t start = 0;
        for (;;) {
            const std::size_t found = data.find(sep, start);
            const std::size_t end = found == std::string_view::npos ? data.size() : found;
            if (end > start) {
                values.add_token(data.substr(start, end - start), [&] {
                    return substring(hex_data, static_cast<Py_ssize_t>(start), static_cast<Py_ssize_t>(end));
                });
            }
            if (found == std::string_view::npos) return;
            // Resumes after the whole separator: with "::" in "0A::FF", the separator is found at
            // 2 and scanning resumes at 4.
            start = found + sep.size();
        }
    }
    // The general route calls hex_data.split(sep=separator), so a None or non-ASCII input gets
    // Python's own behaviour and errors.
    call.at(754);
    static const Name split{"split"}, sep{"sep"};
    Ref split_method = attr(hex_data, split);
    Ref tokens = call_with_keywords(split_method, {}, {{sep, separator}});
    call.at(755);
    Ref iterator = iterate(tokens);
    while (Ref token = next(iterator)) {
        call.at(756);
        if (!truthy(token)) continue;
        call.at(757);
        values.add_parsed(token);
    }
}

// Cuts the text into two-character tokens from the start; an odd length leaves a one-character
// last token, so "ABC" gives b"\xab\x0c". The length is taken first through the generic length
// call.
void parse_pairs(Call& call, ByteValues& values, PyObject* hex_data) {
    call.at(759);
    const Py_ssize_t size = length(hex_data);
    values.reserve(static_cast<std::size_t>(size / 2 + 1));
    call.at(760);
    if (PyUnicode_IS_ASCII(hex_data)) {
        const std::string_view data = ascii_view(hex_data);
        for (std::size_t i = 0; i < data.size(); i += 2) {
            const std::size_t end = i + 2 < data.size() ? i + 2 : data.size();
            values.add_token(data.substr(i, end - i), [&] {
                return substring(hex_data, static_cast<Py_ssize_t>(i), static_cast<Py_ssize_t>(end));
            });
        }
        return;
    }
    // A non-ASCII text sends every pair through int(token, 16), which also accepts Unicode decimal
    // digits.
    for (Py_ssize_t i = 0; i < size; i += 2) values.add_parsed(substring(hex_data, i, i + 2 < size ? i + 2 : size));
}

// A non-empty separator selects split mode; None or "" selects fixed pairs, so "0AFF" with ""
// gives b"\x0a\xff".
Ref hex_to_bytes(Call& call, PyObject* hex_data, PyObject* separator) {
    ByteValues values;
    call.at(753);
    if (separator != Py_None && PyUnicode_GET_LENGTH(separator) > 0)
        parse_separated(call, values, hex_data, separator);
    else
        parse_pairs(call, values, hex_data);
    call.at(762);
    return values.result();
}

}  // namespace

// Both parameters are required; data is annotated as the global _Iterable.
constexpr Param bytes_to_hex_params[] = {
    {"data", Value::absent(), Value::global("_Iterable")},
    {"separator", Value::absent(), Value::str("str")}};
extern const FunctionSpec bytes_to_hex_function{
    .name = "bytes_to_hex", .qualname = "bytes_to_hex", .line = 744,
    .params = bytes_to_hex_params, .returns = Value::str("str"), .body = body<bytes_to_hex>};

constexpr Param hex_to_bytes_params[] = {
    {"hex_data", Value::absent(), Value::str("str")},
    {"separator", Value::absent(), Value::str("str")}};
extern const FunctionSpec hex_to_bytes_function{
    .name = "hex_to_bytes", .qualname = "hex_to_bytes", .line = 751,
    .params = hex_to_bytes_params, .returns = Value::str("bytes"), .body = body<hex_to_bytes>};

}  // namespace zoru
