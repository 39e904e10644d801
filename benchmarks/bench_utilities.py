"""Search, statistics, enumeration, time and file-name helpers against
pure-Python functions with the same behaviour and against the standard library."""
import enum
import random
import statistics
import time
from bisect import bisect_left
from datetime import datetime
from operator import lt

import zoru_doziv as z
from harness import compare, print_table


# ---- pure-Python equivalents ---------------------------------------------------

def py_binary_search(array_sorted, value):
    low = 0
    high = len(array_sorted) - 1
    if high < 0:
        return -1
    while True:
        if array_sorted[low] == value:
            return low
        if array_sorted[high] == value:
            return high
        middle = (low + high) // 2
        if middle == low:
            return -1
        if array_sorted[middle] < value:
            low = middle
        else:
            high = middle


def bisect_search(array_sorted, value):
    index = bisect_left(array_sorted, value)
    return index if index < len(array_sorted) and array_sorted[index] == value else -1


def py_get_the_best_value(lower, upper, values):
    lower, upper = float(lower), float(upper)
    shift = float("inf")
    best = None
    for value in values:
        distance = abs((upper - value) - (value - lower))
        if distance < shift:
            shift = distance
            best = value
        elif best is None and distance == shift:
            best = value
    return best


def py_get_middle_value(values, in_place=False):
    sorted_values = values if in_place and hasattr(values, "sort") else list(values)
    sorted_values.sort()
    count = len(sorted_values)
    if count == 0:
        return None
    index = count // 2
    if count % 2 == 0:
        return (sorted_values[index - 1] + sorted_values[index]) / 2
    return sorted_values[index]


def py_make_filename_valid(filename, char_map=None, default=""):
    if char_map is None:
        char_map = {}
    for char in '\\/:*?"<>|':
        replacement = char_map.get(char, default)
        filename = str.replace(filename, char, replacement)
    return filename


def py_timestamp(stamp=None):
    if stamp is None:
        stamp = time.time()
    return datetime.fromtimestamp(stamp).isoformat(" ")[:19]


def py_timestamp_as_filename(stamp=None, sep="-"):
    return py_timestamp(stamp).replace(":", sep)


def py_cmp(a, b):
    if lt(a, b):
        return -1
    return 1 if lt(b, a) else 0


def py_enum_members(enum_class):
    assert issubclass(enum_class, enum.Enum)
    return list(enum_class.__members__.values())


def py_enum_member_names(enum_class):
    assert issubclass(enum_class, enum.Enum)
    return list(enum_class.__members__.keys())


def py_enum_member_values(enum_class):
    assert issubclass(enum_class, enum.Enum)
    return [member.value for member in enum_class.__members__.values()]


def py_make_enum_instance_from_name(enum_class, name):
    assert issubclass(enum_class, enum.Enum)
    for member_name, member in enum_class.__members__.items():
        if member_name == name:
            return member
    raise ValueError("No name [" + str(name) + "] found in " + str(enum_class))


Planets = enum.Enum("Planets", ["Mercury", "Venus", "Earth", "Mars", "Jupiter", "Saturn", "Uranus", "Neptune"])


def main():
    rng = random.Random(7)

    rows = []
    for size in (10, 1000, 333_000, 1_000_000):
        array = sorted(rng.sample(range(size * 4), size))
        present, missing = array[size * 2 // 3], array[size // 3] + 1
        if missing in array:
            missing = -1
        for label, value in (("present", present), ("missing", missing)):
            compare(f"binary_search {size:>9,} ints, {label}", lambda: z.binary_search(array, value),
                    {"pure Python": lambda: py_binary_search(array, value),
                     "bisect+==": lambda: bisect_search(array, value)}, rows)
    floats = sorted(rng.random() for _ in range(100_000))
    compare("binary_search 100,000 floats", lambda: z.binary_search(floats, floats[77_777]),
            {"pure Python": lambda: py_binary_search(floats, floats[77_777]),
             "bisect+==": lambda: bisect_search(floats, floats[77_777])}, rows)
    words = sorted(f"word{n:07d}" for n in range(100_000))
    compare("binary_search 100,000 str", lambda: z.binary_search(words, words[4242]),
            {"pure Python": lambda: py_binary_search(words, words[4242]),
             "bisect+==": lambda: bisect_search(words, words[4242])}, rows)
    print_table("binary_search (ratio > 1: the module is faster)", rows)

    rows = []
    for size in (10, 1000, 100_000):
        data = [rng.random() for _ in range(size)]
        compare(f"get_middle_value {size:>7,} floats", lambda: z.get_middle_value(data),
                {"pure Python": lambda: py_get_middle_value(data),
                 "statistics.median": lambda: statistics.median(data)}, rows)
    for size in (10, 1000, 100_000):
        data = [rng.uniform(-100, 100) for _ in range(size)]
        ints = [rng.randrange(-100, 100) for _ in range(size)]
        compare(f"get_the_best_value {size:>7,} floats", lambda: z.get_the_best_value(-3, 7.5, data),
                {"pure Python": lambda: py_get_the_best_value(-3, 7.5, data)}, rows)
        compare(f"get_the_best_value {size:>7,} ints", lambda: z.get_the_best_value(-3, 7.5, ints),
                {"pure Python": lambda: py_get_the_best_value(-3, 7.5, ints)}, rows)
    compare("cmp of two ints", lambda: z.cmp(3, 2), {"pure Python": lambda: py_cmp(3, 2)}, rows)
    print_table("statistics", rows)

    rows = []
    short = "report: 2026/12/06 <draft>?.txt"
    plain = "quarterly report final.xlsx"
    long = "a/b\\c:d*e?f\"g<h>i|j " * 50
    char_map = {"/": "-", ":": "-", "?": ""}
    for label, args in (("short name with 5 bad chars", (short,)), ("clean short name", (plain,)),
                        ("1,050 chars, all nine, char_map", (long, char_map, "_"))):
        compare(f"make_filename_valid {label}", lambda: z.make_filename_valid(*args),
                {"pure Python": lambda: py_make_filename_valid(*args)}, rows)
    compare("timestamp(stamp)", lambda: z.timestamp(1765000000.25),
            {"pure Python": lambda: py_timestamp(1765000000.25)}, rows)
    compare("timestamp()", lambda: z.timestamp(), {"pure Python": lambda: py_timestamp()}, rows)
    compare("timestamp_as_filename(stamp)", lambda: z.timestamp_as_filename(1765000000.25),
            {"pure Python": lambda: py_timestamp_as_filename(1765000000.25)}, rows)
    compare("enum_member_values(8 members)", lambda: z.enum_member_values(Planets),
            {"pure Python": lambda: py_enum_member_values(Planets)}, rows)
    compare("enum_members(8 members)", lambda: z.enum_members(Planets),
            {"pure Python": lambda: py_enum_members(Planets)}, rows)
    compare("enum_member_names(8 members)", lambda: z.enum_member_names(Planets),
            {"pure Python": lambda: py_enum_member_names(Planets)}, rows)
    compare("make_enum_instance_from_name(last)", lambda: z.make_enum_instance_from_name(Planets, "Neptune"),
            {"pure Python": lambda: py_make_enum_instance_from_name(Planets, "Neptune")}, rows)
    print_table("file names, time stamps and enumerations", rows)


if __name__ == "__main__":
    main()
