#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/."""

import pathlib
import struct

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"


def cp866(text):
    return text.encode("cp866")


def record(name, year, district, diagnosis, name_length=None):
    name_bytes = cp866(name)[:100]
    diagnosis_bytes = cp866(diagnosis)[:50]
    length = len(name_bytes) if name_length is None else name_length
    return (bytes([length]) + name_bytes.ljust(100, b"\0") +
            bytes([len(diagnosis_bytes)]) + diagnosis_bytes.ljust(50, b"\0") +
            struct.pack("<hb", year, district))


def record_file_input(edit, field, delete, number_seed, typed, file_bytes):
    typed_bytes = cp866(typed)
    return bytes([edit, field, delete, number_seed, len(typed_bytes)]) + typed_bytes + file_bytes


SEEDS = {
    "fuzz_read_number": {
        "plain": b"42\n",
        "empty_lines_first": b"\n  42\n",
        "signs_and_hex": b"-7 +3 $1F -$1f $FFFFFFFF\n",
        "limits": b"-2147483648 2147483647 $80000000 -$80000000\n",
        "too_big": b"2147483648\n",
        "long_token": b"0000000000000000000000000000000000000000000012\n",
        "not_a_number": b"12abc\n",
        "tabs_and_controls": b"\t5\x01\x7f6\n",
    },
    "fuzz_line_editor": {
        # 0x0A Enter, 0x01 erase a character, 0x16 erase the line, 0x03 recall one, 0x04 recall
        # the rest; see key_of in fuzz_line_editor.cpp.
        "typed_line": b"abc\n",
        "erase_and_recall": b"abc\x16\x04\n",
        "recall_previous_line": b"hello\n\x03\x03\x04\n",
        "erase_one": b"ab\x01\x01cd\n",
        "overlong": b"x" * 130 + b"\n\x04\n",
        "shorter_second_line": b"abcdef\nab\n\x04\n",
    },
    "fuzz_record_file": {
        "empty_file": record_file_input(0, 1, 0, 0, "", b""),
        "one_record": record_file_input(0, 1, 0, 7, "Сидоров Пётр",
                                        record("Иванов Иван", 1950, 3, "грипп")),
        "three_unsorted": record_file_input(
            1, 3, 0, 42, "",
            record("Петров", 1960, 1, "ангина") + record("Иванов", 1970, 2, "грипп") +
            record("Сидоров", 1980, -1, "бронхит")),
        "partial_tail": record_file_input(
            2, 4, 1, 0, "здоров",
            record("Ёлкин", 1990, 4, "") + record("Яковлев", 2000, 5, "корь") + b"\x05" * 90),
        "equal_names_damaged_length": record_file_input(
            0, 2, 0x81, 200, "",
            record("Попов", 1941, 7, "а") + record("Попов", 1942, 8, "б") +
            record("абв", 1943, 9, "в", name_length=0xFF)),
        "no_field_chosen": record_file_input(
            5, 5, 0x82, 0, "", record("Б", 1, 1, "x") + record("А", 2, 2, "y")),
    },
}


def main():
    for target, seeds in SEEDS.items():
        directory = CORPUS / target
        directory.mkdir(parents=True, exist_ok=True)
        for name, content in seeds.items():
            (directory / name).write_bytes(content)


if __name__ == "__main__":
    main()
