"""Bit-list and hexadecimal conversions against pure-Python functions with the
same behaviour and, for the hex pair, the built-in bytes.hex / bytes.fromhex."""
import os

import zoru_doziv as z
from harness import compare, print_table


def py_int_2_bool_list(integer, bit_count):
    result = [False] * bit_count
    for i in range(bit_count):
        if integer & (1 << i) != 0:
            result[i] = True
    return result


def py_bool_list_2_int(bools):
    result = 0
    for position, value in enumerate(bools):
        if value:
            result |= 1 << position
    return result


def py_bytes_to_hex(data, separator):
    parts = []
    for value in data:
        parts.append(format(value, "02X"))
    return separator.join(parts)


def py_hex_to_bytes(hex_data, separator):
    values = []
    if separator:
        for token in hex_data.split(sep=separator):
            if token:
                values.append(int(token, 16))
    else:
        for i in range(0, len(hex_data), 2):
            values.append(int(hex_data[i:i + 2], 16))
    return bytes(values)


def main():
    rows = []
    for bits in (32, 64):
        value = (1 << bits) - 1 - (1 << (bits // 2))
        flags = py_int_2_bool_list(value, bits)
        assert z.int_2_bool_list(value, bits) == flags and z.bool_list_2_int(flags) == value
        compare(f"int_2_bool_list, {bits} bits", lambda: z.int_2_bool_list(value, bits),
                {"pure Python": lambda: py_int_2_bool_list(value, bits)}, rows)
        compare(f"bool_list_2_int, {bits} bits", lambda: z.bool_list_2_int(flags),
                {"pure Python": lambda: py_bool_list_2_int(flags)}, rows)

    data = os.urandom(1024)
    spaced = py_bytes_to_hex(data, " ")
    plain = data.hex().upper()
    assert z.bytes_to_hex(data, " ") == spaced and z.bytes_to_hex(data, "") == plain
    assert z.hex_to_bytes(spaced, " ") == data and z.hex_to_bytes(plain, "") == data
    values = list(data)
    compare("bytes_to_hex, 1 KiB bytes, ''", lambda: z.bytes_to_hex(data, ""),
            {"pure Python": lambda: py_bytes_to_hex(data, ""), "bytes.hex": lambda: data.hex()}, rows)
    compare("bytes_to_hex, 1 KiB list of int, ' '", lambda: z.bytes_to_hex(values, " "),
            {"pure Python": lambda: py_bytes_to_hex(values, " "), "bytes.hex": lambda: data.hex(" ")}, rows)
    compare("hex_to_bytes, 1 KiB, ''", lambda: z.hex_to_bytes(plain, ""),
            {"pure Python": lambda: py_hex_to_bytes(plain, ""), "bytes.fromhex": lambda: bytes.fromhex(plain)},
            rows)
    compare("hex_to_bytes, 1 KiB, ' '", lambda: z.hex_to_bytes(spaced, " "),
            {"pure Python": lambda: py_hex_to_bytes(spaced, " "), "bytes.fromhex": lambda: bytes.fromhex(spaced)},
            rows)
    print_table("bit and hex conversions (baseline time / module time; above 1 is faster)", rows)


if __name__ == "__main__":
    main()
