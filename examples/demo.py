"""A short tour of zoru_doziv: run it after installing the module."""
import zoru_doziv as z


def section(title):
    print(f"\n== {title}")


section("bits and hexadecimal text")
flags = z.int_2_bool_list(0b1011, 6)
print("int_2_bool_list(0b1011, 6) ->", flags)
print("bool_list_2_int(...)       ->", z.bool_list_2_int(flags))
print("bytes_to_hex(b'\\x01\\xab\\xff', ' ') ->", z.bytes_to_hex(b"\x01\xab\xff", " "))
print("hex_to_bytes('01 ab  ff', ' ')    ->", z.hex_to_bytes("01 ab  ff", " "))

section("errors look like Python's")
try:
    z.hex_to_bytes("0x10", "")
except ValueError:
    import traceback
    traceback.print_exc(limit=-1)
