#!/usr/bin/env python3
"""The tool's workbooks against a real reader and writer of xlsx (openpyxl): what it exports is
read with the right cell types and values, a workbook saved again by openpyxl is imported to the
same bytes, and workbooks a desk makes from scratch are imported or refused as the CSV would be.

    spreadsheet_round_trip.py REGISTRATURA_CSV
"""

import csv
import io
import pathlib
import subprocess
import sys
import tempfile

import openpyxl
from openpyxl.styles import Font

from round_trip_samples import check, cp866, failures, record, sample_records

TOOL = sys.argv[1]
def run(*arguments, stdin=b""):
    done = subprocess.run([TOOL, *arguments], input=stdin, capture_output=True,
                          env={"LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin"})
    return done.returncode, done.stdout, done.stderr.decode("utf-8")


# Texts a spreadsheet likes to turn into numbers, dates and formulas, blanks at the ends, every
# byte value (control bytes included), and the longest texts.
TRICKY = ["0012", "+7", "1.10", "1/2", "=1+1", "-5", "1e3", " Иванов", "Петров ", "", "\"Ёж\", №1",
          "TRUE", "#N/A", "0x1F", "12:30", "2024-01-02", "'начало"]
RECORDS = sample_records(TRICKY)
BOL = b"".join(RECORDS)

with tempfile.TemporaryDirectory() as directory:
    here = pathlib.Path(directory)
    (here / "bol").write_bytes(BOL)

    # The export, read by openpyxl: each cell as the CSV export has it, texts as texts.
    code, _, errors = run("export", "-o", str(here / "list.xlsx"), str(here / "bol"))
    check(code == 0 and errors == "", f"export -o list.xlsx: {code} {errors}")
    code, csv_bytes, _ = run("export", str(here / "bol"))
    rows = list(csv.reader(io.StringIO(csv_bytes.decode("utf-8"), newline="")))

    book = openpyxl.load_workbook(here / "list.xlsx")
    sheet = book.worksheets[0]
    check(sheet.freeze_panes == "A2", f"frozen at {sheet.freeze_panes}")
    header = [cell.value for cell in sheet[1]]
    check(header == rows[0], f"header {header}")
    check(all(cell.font.b for cell in sheet[1]), "the header is not bold")
    for letter, least in zip("ABCDE", [4, 30, 12, 7, 25]):
        width = sheet.column_dimensions[letter].width
        check(width is not None and width >= least, f"column {letter} width {width}")
    check(sheet.max_row == len(RECORDS) + 1, f"{sheet.max_row} rows")
    for number, (cells, expected) in enumerate(zip(sheet.iter_rows(min_row=2), rows[1:]), 1):
        values = [cell.value for cell in cells]
        check([cell.data_type for cell in cells[0:4:2]] == ["n", "n"], f"row {number}: types")
        check(cells[3].data_type == "n", f"row {number}: district type")
        check(values[0] == number and values[2] == int(expected[2]) and
              values[3] == int(expected[3]), f"row {number}: numbers {values}")
        for column in (1, 4):
            cell = cells[column]
            if expected[column] == "":
                check(cell.value is None, f"row {number}: an empty text holds {cell.value!r}")
            else:
                check(cell.data_type == "s" and cell.value == expected[column],
                      f"row {number} column {column + 1}: {cell.data_type} {cell.value!r} "
                      f"for {expected[column]!r}")
            check(cell.number_format == "@", f"row {number}: not formatted as text")

    # A register long enough that its sheet is written in many pieces, read as a reader that
    # trusts the sheet's stated extent reads it (openpyxl's read-only mode): every row in order.
    many = b"".join(record(cp866(f"Ёлкина <{i}> & Ко"), 1900 + i % 125, i % 40,
                           cp866(TRICKY[i % len(TRICKY)])) for i in range(30000))
    (here / "many").write_bytes(many)
    code, _, errors = run("export", "-o", str(here / "many.xlsx"), str(here / "many"))
    check(code == 0 and errors == "", f"export -o many.xlsx: {code} {errors}")
    code, csv_bytes, _ = run("export", str(here / "many"))
    expected_rows = list(csv.reader(io.StringIO(csv_bytes.decode("utf-8"), newline="")))
    long_book = openpyxl.load_workbook(here / "many.xlsx", read_only=True)
    long_sheet = long_book.worksheets[0]
    check(long_sheet.max_row == len(expected_rows), f"stated extent {long_sheet.max_row} rows")
    read_rows = [["" if value is None else str(value) for value in values]
                 for values in long_sheet.iter_rows(values_only=True)]
    long_book.close()
    check(read_rows == expected_rows, "the long sheet read otherwise than the CSV export")

    # Saved again by openpyxl (shared strings, its own styles): the same bytes come back.
    book.save(here / "saved.xlsx")
    code, _, errors = run("import", "-o", str(here / "again"), str(here / "saved.xlsx"))
    check(code == 0, f"import saved.xlsx: {code} {errors}")
    check(errors == f"registratura-csv: в файле {here / 'again'} теперь {len(RECORDS)} больных, "
          "было 0\n", f"import message {errors!r}")
    check((here / "again").read_bytes() == BOL, "the saved workbook did not give the same bytes")

    # A workbook a desk makes itself: no record number, numbers typed as numbers (one as 1950.0),
    # a name typed as text, and a second sheet that is not read.
    made = openpyxl.Workbook()
    first = made.active
    first.title = "Лист1"
    first.append(["Ф.И.О.", "год рождения", "участок", "диагноз"])
    first.append(["Иванов Иван", 1950.0, 3, "грипп"])
    first.append(["Петрова", "1961", -1, None])
    first.append([None, None, None, None])  # an empty row is passed over
    first.append(["Сидоров", 1977, 12, "ОРЗ"])
    made.create_sheet("Другой").append(["x", "y"])
    made.save(here / "made.xlsx")
    code, _, errors = run("import", "-o", str(here / "made"), str(here / "made.xlsx"))
    check(code == 0, f"import made.xlsx: {code} {errors}")
    expected = (record(cp866("Иванов Иван"), 1950, 3, cp866("грипп")) +
                record(cp866("Петрова"), 1961, -1, b"") +
                record(cp866("Сидоров"), 1977, 12, cp866("ОРЗ")))
    check((here / "made").read_bytes() == expected, "made.xlsx gave other records")

    # What such a workbook may hold that the register cannot take: refused, file untouched.
    bad = openpyxl.Workbook()
    rows_of_bad = bad.active
    rows_of_bad.append(["№", "Ф.И.О.", "год рождения", "участок", "диагноз"])
    rows_of_bad.append([1, "Иванов", 1950, 3, 12])
    rows_of_bad.append([2, "=CONCAT(\"И\",\"в\")", 1950, 3, "грипп"])
    rows_of_bad.append([3, "Петров", 1950.5, True, "грипп"])
    rows_of_bad["E4"].font = Font(bold=True)
    bad.save(here / "bad.xlsx")
    (here / "kept").write_bytes(BOL)
    code, _, errors = run("import", "-o", str(here / "kept"), str(here / "bad.xlsx"))
    name = str(here / "bad.xlsx")
    check(code == 1, f"import bad.xlsx: {code}")
    check(errors ==
          f"registratura-csv: {name}:2: диагноз: в ячейке число «12», а нужен текст\n"
          f"registratura-csv: {name}:3: Ф.И.О.: в ячейке формула, а нужен текст\n"
          f"registratura-csv: {name}:4: год рождения «1950.5» — не целое число\n"
          f"registratura-csv: {name}:4: участок: в ячейке логическое значение «1», а нужно "
          "число\n"
          f"registratura-csv: {name}: строк с ошибками: 3; файл {here / 'kept'} не изменён\n",
          f"bad.xlsx messages {errors!r}")
    check((here / "kept").read_bytes() == BOL, "a refused workbook changed the file")

if failures:
    print(f"{len(failures)} checks failed", file=sys.stderr)
    sys.exit(1)
print("the tool's workbooks and openpyxl's agree")
