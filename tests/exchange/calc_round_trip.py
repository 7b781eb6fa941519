#!/usr/bin/env python3
"""The tool's workbooks through LibreOffice Calc at its defaults: the ods and the xlsx the tool
exports, converted by Calc (headless) to ods and to xlsx, are imported back to the same bytes of
"bol", and what Calc keeps of the page set-up is the register's (landscape, one page wide, the
header repeated). Skipped (exit 77) where LibreOffice is not installed.

    calc_round_trip.py REGISTRATURA_CSV
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile
import zipfile

from round_trip_samples import check, failures, sample_records

TOOL = sys.argv[1]
SOFFICE = shutil.which("soffice", path="/usr/bin:/usr/local/bin")
if SOFFICE is None:
    print("LibreOffice (soffice) is not installed: skipped", file=sys.stderr)
    sys.exit(77)


def run(*arguments):
    done = subprocess.run([TOOL, *arguments], capture_output=True,
                          env={"LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin"})
    return done.returncode, done.stderr.decode("utf-8")


# Texts Calc likes to turn into numbers, dates and formulas, blanks at the ends and inside, every
# byte value (control bytes as their glyphs, the no-break space), and the longest texts.
TRICKY = ["0012", "+7", "1.10", "1/2", "=1+1", "-5", "1e3", " Иванов", "Петров ", "",
          "Ф  И   О", "  ", "TRUE", "#N/A", "12:30", "01.01.1950", "'начало", "a\tb"]
RECORDS = sample_records([text.replace("\t", " ") for text in TRICKY])
BOL = b"".join(RECORDS)

with tempfile.TemporaryDirectory() as directory:
    here = pathlib.Path(directory)
    (here / "bol").write_bytes(BOL)
    profile = (here / "profile").as_uri()
    for exported in ("list.ods", "list.xlsx"):
        code, errors = run("export", "-o", str(here / exported), str(here / "bol"))
        check(code == 0 and errors == "", f"export -o {exported}: {code} {errors}")
        for form in ("ods", "xlsx"):
            out = here / f"calc-from-{exported.split('.')[1]}"
            done = subprocess.run(
                [SOFFICE, f"-env:UserInstallation={profile}", "--headless", "--convert-to", form,
                 "--outdir", str(out), str(here / exported)],
                capture_output=True, timeout=120)
            converted = out / f"list.{form}"
            check(done.returncode == 0 and converted.exists(),
                  f"Calc converts {exported} to {form}: {done.stderr.decode()}")
            if not converted.exists():
                continue
            target = here / f"bol-{exported}-{form}"
            code, errors = run("import", "-o", str(target), str(converted))
            check(code == 0, f"import of {exported} saved by Calc as {form}: {errors}")
            check(target.exists() and target.read_bytes() == BOL,
                  f"{exported} saved by Calc as {form} gives back other bytes")
            with zipfile.ZipFile(converted) as book:
                if form == "ods":
                    styles = book.read("styles.xml").decode()
                    content = book.read("content.xml").decode()
                    check('style:print-orientation="landscape"' in styles,
                          f"{exported} as ods: not landscape")
                    check('scale-to-X="1"' in styles, f"{exported} as ods: not one page wide")
                    check("<table:table-header-rows>" in content,
                          f"{exported} as ods: the header is not repeated")
                else:
                    sheet = book.read("xl/worksheets/sheet1.xml").decode()
                    workbook = book.read("xl/workbook.xml").decode()
                    check('orientation="landscape"' in sheet, f"{exported} as xlsx: not landscape")
                    check('fitToWidth="1"' in sheet and 'fitToHeight="0"' in sheet,
                          f"{exported} as xlsx: not one page wide")
                    check("_xlnm.Print_Titles" in workbook,
                          f"{exported} as xlsx: the header is not repeated")

if failures:
    sys.exit(1)
print("Calc round trips: every workbook came back byte for byte")
