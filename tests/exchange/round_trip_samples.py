"""What the spreadsheet round trips share: the records of "bol" they are made of, the register
they export, and the checks they collect."""

import struct
import sys

failures = []


def check(holds, what):
    if not holds:
        failures.append(what)
        print("FAILED:", what, file=sys.stderr)


def record(name, year, district, diagnosis):
    """A record of "bol": length and 100 bytes of name, length and 50 of diagnosis, year, district."""
    return (bytes([len(name)]) + name.ljust(100, b"\0") + bytes([len(diagnosis)]) +
            diagnosis.ljust(50, b"\0") + struct.pack("<hb", year, district))


def cp866(text):
    return text.encode("cp866")


def sample_records(texts):
    """The records of the register both round trips export: each of `texts` as a name (and, in
    the other order, as a diagnosis), then every byte value in names and diagnoses of the longest
    length with the extreme years and districts, then the box-drawing glyphs."""
    records = [record(cp866(text), 1900 + i, i - 5, cp866(texts[-1 - i]))
               for i, text in enumerate(texts)]
    for first in range(0, 256, 50):
        name = bytes((first + k) % 256 for k in range(100))
        diagnosis = bytes((first + 100 + k) % 256 for k in range(50))
        records.append(record(name, -32768 + first, -128 + first % 256 // 2, diagnosis))
    records.append(record(cp866("╔═╗ ░▒▓ █"), 32767, 127, cp866("Ёё")))
    return records
