"""The one-function helpers."""
import pytest

import zoru_doziv as z

# ---- bit lists ---------------------------------------------------------------


class Flags:
    """An integer-like object that supports & only through its own method."""

    def __init__(self, value):
        self.value = value

    def __and__(self, other):
        return self.value & other


@pytest.mark.parametrize("integer, bit_count, expected", [
    (5, 4, [True, False, True, False]),
    (5, 0, []),
    (5, -3, []),
    (-1, 3, [True, True, True]),
    (0b1000, 3, [False, False, False]),
    (1 << 70 | 1, 72, [True] + [False] * 69 + [True, False]),
    (-2, 66, [False] + [True] * 65),
    ((1 << 63) - 1, 65, [True] * 63 + [False, False]),
    (True, 2, [True, False]),
    (Flags(6), 3, [False, True, True]),
])
def test_int_2_bool_list(integer, bit_count, expected):
    assert z.int_2_bool_list(integer, bit_count) == expected


@pytest.mark.parametrize("integer, bit_count, error", [
    (5, "3", TypeError),     # list repetition by a str
    (5, 2.0, TypeError),
    ("x", 3, TypeError),     # no & with an int
    (1.5, 3, TypeError),
])
def test_int_2_bool_list_errors(integer, bit_count, error):
    with pytest.raises(error):
        z.int_2_bool_list(integer, bit_count)


@pytest.mark.parametrize("bools, expected", [
    ([True, False, True], 5),
    ([], 0),
    ([0, 1, "x"], 6),
    ((b for b in [1, 1]), 3),
    ("ab", 3),
    ([True] * 64, (1 << 64) - 1),
    ([False] * 100 + [True], 1 << 100),
    ([1] * 200, (1 << 200) - 1),
])
def test_bool_list_2_int(bools, expected):
    assert z.bool_list_2_int(bools) == expected


def test_bool_lists_round_trip():
    for value in [0, 1, 2, 0xDEADBEEF, (1 << 64) + 12345, (1 << 300) - 7]:
        assert z.bool_list_2_int(z.int_2_bool_list(value, value.bit_length() + 3)) == value


def test_bool_list_2_int_errors():
    with pytest.raises(TypeError, match="not iterable"):
        z.bool_list_2_int(5)

    class NoTruth:
        def __bool__(self):
            raise ValueError("no truth")

    with pytest.raises(ValueError, match="no truth"):
        z.bool_list_2_int([1, NoTruth()])


# ---- hexadecimal -----------------------------------------------------------------

class Hexy:
    def __format__(self, spec):
        return f"<{spec}>"


class WideHex:
    def __format__(self, spec):
        return "é"


@pytest.mark.parametrize("data, separator, expected", [
    ([0x01, 0xAB], " ", "01 AB"),
    ([0x01, 0xAB], "", "01AB"),
    ([256, -1], ":", "100:-1"),
    ([-10, -16, 10, 15], ",", "-A,-10,0A,0F"),
    ([], "-", ""),
    ((), "x", ""),
    (b"\x00\x7f\xff", " ", "00 7F FF"),
    (bytearray(b"\x10\x20"), "", "1020"),
    (iter([1, 2]), "--", "01--02"),
    ([True, False], "", "0100"),
    ([1 << 70], "", "400000000000000000"),
    ([1, Hexy(), 2], " ", "01 <02X> 02"),
    ([1, WideHex()], "|", "01|é"),
    ([1, 2], "·", "01·02"),
])
def test_bytes_to_hex(data, separator, expected):
    assert z.bytes_to_hex(data, separator) == expected


def test_bytes_to_hex_matches_format_for_many_values():
    values = list(range(-300, 300)) + [2**31, -2**63, 2**64 - 1]
    assert z.bytes_to_hex(values, " ") == " ".join(format(v, "02X") for v in values)


@pytest.mark.parametrize("data, separator, error, message", [
    ([1.5], " ", ValueError, "Unknown format code 'X'"),
    (["a"], " ", ValueError, "Unknown format code 'X'"),
    ([1, 2], None, AttributeError, "'NoneType' object has no attribute 'join'"),
    ([1.5], None, ValueError, "Unknown format code 'X'"),  # iteration errors come first
    (5, " ", TypeError, "not iterable"),
])
def test_bytes_to_hex_errors(data, separator, error, message):
    with pytest.raises(error, match=message):
        z.bytes_to_hex(data, separator)


def test_bytes_to_hex_list_shrinking_while_formatting():
    data = [1, 2, 3]

    class Shrinks:
        def __format__(self, spec):
            data.clear()
            return "XX"

    data.insert(1, Shrinks())
    assert z.bytes_to_hex(data, " ") == "01 XX"


@pytest.mark.parametrize("hex_data, separator, expected", [
    ("01 ab  FF ", " ", b"\x01\xab\xff"),
    ("01ab0", "", b"\x01\xab\x00"),
    ("01ab0", None, b"\x01\xab\x00"),
    ("0x10", "-", b"\x10"),
    ("", " ", b""),
    ("", "", b""),
    ("", None, b""),
    ("a,,b,", ",", b"\x0a\x0b"),
    (" 1 ,+2,0_3", ",", b"\x01\x02\x03"),
    ("1::2::", "::", b"\x01\x02"),
    ("0a\t0b", " ", None),  # the tab is no separator: one token "0a\t0b" fails
    ("٠١ff", "", b"\x01\xff"),  # int() accepts any Unicode digit
    ("ff·01", "·", b"\xff\x01"),
])
def test_hex_to_bytes(hex_data, separator, expected):
    if expected is None:
        with pytest.raises(ValueError):
            z.hex_to_bytes(hex_data, separator)
    else:
        assert z.hex_to_bytes(hex_data, separator) == expected


@pytest.mark.parametrize("hex_data, separator, error, message", [
    ("0x10", "", ValueError, "invalid literal for int\\(\\) with base 16: '0x'"),
    ("100", ",", ValueError, "bytes must be in range\\(0, 256\\)"),
    ("-1", ",", ValueError, "bytes must be in range\\(0, 256\\)"),
    ("zz,100", ",", ValueError, "invalid literal"),   # a bad token stops before the range check
    ("100,zz", ",", ValueError, "invalid literal"),
    ("1" * 40, ",", ValueError, "bytes must be in range"),
    (None, " ", AttributeError, "'NoneType' object has no attribute 'split'"),
    (None, "", TypeError, "object of type 'NoneType' has no len\\(\\)"),
])
def test_hex_to_bytes_errors(hex_data, separator, error, message):
    with pytest.raises(error, match=message):
        z.hex_to_bytes(hex_data, separator)


def test_hex_round_trip():
    data = bytes(range(256))
    assert z.hex_to_bytes(z.bytes_to_hex(data, ""), "") == data
    assert z.hex_to_bytes(z.bytes_to_hex(data, ", "), ", ") == data
    assert z.bytes_to_hex(data, "") == data.hex().upper()


# ---- reference counts --------------------------------------------------------------

@pytest.mark.parametrize("func, args, error", [
    (z.int_2_bool_list, (5, 8), None),
    (z.int_2_bool_list, (1 << 80, 90), None),
    (z.int_2_bool_list, (Flags(5), 4), None),
    (z.int_2_bool_list, ("x", 3), TypeError),
    (z.bool_list_2_int, ([1, 0, 1] * 30,), None),
    (z.bool_list_2_int, (5,), TypeError),
    (z.bytes_to_hex, (list(range(256)), " "), None),
    (z.bytes_to_hex, ([1, Hexy(), WideHex()], "·"), None),
    (z.bytes_to_hex, ([1], None), AttributeError),
    (z.bytes_to_hex, ([1.5], " "), ValueError),
    (z.hex_to_bytes, ("01 02 ff", " "), None),
    (z.hex_to_bytes, ("٠١ff", ""), None),
    (z.hex_to_bytes, ("0x10", ""), ValueError),
    (z.hex_to_bytes, ("100,1", ","), ValueError),
])
def test_conversions_leak_nothing(no_leak, func, args, error):
    no_leak(func, *args, raises=error)
