#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/."""

import io
import pathlib
import struct
import zipfile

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


HEADER = "№,Ф.И.О.,год рождения,участок,диагноз\r\n"
ROWS = '1,"Иванов, Иван ""Ёж""",1950,3,"грипп"\r\n2,"Петрова Анна",-32768,-128,"╬═╬ ░▒▓"\r\n'

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELATIONSHIPS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PACKAGE = "http://schemas.openxmlformats.org/package/2006/relationships"


ODS_CONTENT = (
    '<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
    'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
    'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>'
    '<table:table table:name="Лист1"><table:table-row>'
    + "".join(f'<table:table-cell office:value-type="string"><text:p>{name}</text:p>'
              '</table:table-cell>' for name in ("Ф.И.О.", "год рождения", "участок", "диагноз"))
    + '</table:table-row><table:table-row table:number-rows-repeated="2">'
    '<table:table-cell office:value-type="string"><text:p><text:s text:c="2"/>Иванов</text:p>'
    '</table:table-cell><table:table-cell office:value-type="float" office:value="1950">'
    '<text:p>1950</text:p></table:table-cell><table:table-cell office:value-type="date" '
    'office:date-value="1950-01-01"/><table:table-cell table:number-columns-repeated="3"/>'
    '</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>')


def csv_input(mode, piece, text):
    """The CSV target's input: mode in the top two bits of the first byte, piece size below."""
    return bytes([mode << 6 | (piece - 1)]) + text.encode("utf-8")


def sheet_xml(rows):
    return f'<worksheet xmlns="{MAIN}"><sheetData>{rows}</sheetData></worksheet>'


def workbook(sheet_rows, shared_items=None):
    """A whole workbook as a zip archive, laid out as the usual writers lay it out."""
    parts = {
        "[Content_Types].xml": '<Types xmlns="http://schemas.openxmlformats.org/package/2006/'
                               'content-types"/>',
        "_rels/.rels": f'<Relationships xmlns="{PACKAGE}"><Relationship Id="rId1" '
                       f'Type="{RELATIONSHIPS}/officeDocument" Target="xl/workbook.xml"/>'
                       '</Relationships>',
        "xl/workbook.xml": f'<workbook xmlns="{MAIN}" xmlns:r="{RELATIONSHIPS}"><sheets>'
                           '<sheet name="Картотека" sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/worksheets/sheet1.xml": sheet_xml(sheet_rows),
    }
    relationships = (f'<Relationship Id="rId1" Type="{RELATIONSHIPS}/worksheet" '
                     'Target="worksheets/sheet1.xml"/>')
    if shared_items is not None:
        relationships += (f'<Relationship Id="rId2" Type="{RELATIONSHIPS}/sharedStrings" '
                          'Target="sharedStrings.xml"/>')
        parts["xl/sharedStrings.xml"] = f'<sst xmlns="{MAIN}">{shared_items}</sst>'
    parts["xl/_rels/workbook.xml.rels"] = (f'<Relationships xmlns="{PACKAGE}">{relationships}'
                                           '</Relationships>')
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in parts.items():
            archive.writestr(name, content.encode("utf-8"))
    return out.getvalue()


def inline(reference, text):
    return f'<c r="{reference}" t="inlineStr"><is><t>{text}</t></is></c>'


def number(reference, value):
    return f'<c r="{reference}"><v>{value}</v></c>'


HEADER_ROW = ('<row r="1">' + "".join(inline(f"{c}1", n) for c, n in zip(
    "ABCDE", ["№", "Ф.И.О.", "год рождения", "участок", "диагноз"])) + "</row>")
INLINE_ROWS = (HEADER_ROW + '<row r="2">' + number("A2", 1) + inline("B2", "Иванов, Иван") +
               number("C2", 1950) + number("D2", 3) + inline("E2", "грипп") + "</row>" +
               '<row r="3">' + number("A3", 2) + inline("B3", " Ли ") + number("C3", -32768) +
               number("D3", -128) + '<c r="E3" s="2"/></row>')
SHARED_ROWS = ('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>'
               '<c r="C1" t="s"><v>2</v></c><c r="D1" t="s"><v>3</v></c></row>'
               '<row r="2"><c r="A2" t="s"><v>4</v></c><c r="B2"><v>1950.0</v></c>'
               '<c r="C2"><v>3</v></c><c r="D2" t="s"><v>5</v></c></row>'
               '<row r="4"><c r="A4" t="str"><f>A2</f><v>x</v></c><c r="B4" t="b"><v>1</v></c>'
               '<c r="C4" t="e"><v>#N/A</v></c><c r="D4" t="d"><v>2024-01-02</v></c></row>')
SHARED_ITEMS = ("<si><t>Ф.И.О.</t></si><si><t>год рождения</t></si><si><t>участок</t></si>"
                "<si><t>диагноз</t></si><si><r><t>Ёлкин</t></r><r><t xml:space=\"preserve\"> "
                "Пётр</t></r><rPh><t>x</t></rPh></si><si><t>&lt;ОРЗ&gt; &#x410;</t></si>")

SEEDS = {
    "fuzz_csv_import": {
        "semicolons_header": csv_input(0, 6, HEADER.replace(",", ";") + ROWS.replace(",", ";")),
        "as_utf16_tabs": csv_input(1, 5, HEADER.replace(",", "\t") + "1\tЛи\t1\t2\tОРЗ\r\n"),
        "as_windows1251": csv_input(2, 7, "Ф.И.О.;год рождения;участок;диагноз\r\nЁлкин;1950;3;"
                                          "грипп\r\n"),
        "as_excel": csv_input(3, 9, HEADER + ROWS),
        "first_row_neither": csv_input(0, 3, "№|Ф.И.О.|год\n1|А|1950\n"),
        "header_only": csv_input(0, 1, HEADER),
        "many_bad_rows": csv_input(0, 40, HEADER + "".join(
            f'{i},"Иванов",19x{i},300,"грипп"\r\n' for i in range(25))),
        "stray_bad_byte": bytes([4]) + HEADER.encode("utf-8") + b"1,Jos\xe9,1950,3,x\r\n",
    },
    "fuzz_xlsx_import": {
        "inline_strings": b"\x00" + workbook(INLINE_ROWS),
        "shared_strings_and_kinds": b"\x00" + workbook(SHARED_ROWS, SHARED_ITEMS),
        "parts_inline": b"\x01" + sheet_xml(INLINE_ROWS).encode("utf-8"),
        "parts_shared": b"\x01" + sheet_xml(SHARED_ROWS).encode("utf-8") + b"\x01" +
                        f'<sst xmlns="{MAIN}">{SHARED_ITEMS}</sst>'.encode("utf-8"),
        "parts_first_row_neither": b"\x01" + sheet_xml(
            '<row r="2">' + inline("A2", "Фамилия") + inline("B2", "Год") + "</row>").encode(),
        "parts_declarations": b"\x01<!DOCTYPE w [<!ENTITY a \"aa\">]>" +
                              sheet_xml(inline("A1", "&a;")).encode("utf-8"),
        # The sheet, no shared string, the usual workbook and relationships, then styles whose
        # second and third cell styles show a date.
        "parts_date_styles": b"\x01" + sheet_xml(
            '<row r="1"><c r="A1" s="1"><v>18264</v></c><c r="B1" s="2"><v>1950</v></c></row>'
        ).encode("utf-8") + f'\x01<sst xmlns="{MAIN}"/>\x01\x01\x01'.encode("utf-8") +
            ('<styleSheet><numFmts><numFmt numFmtId="164" formatCode="dd.mm.yyyy"/></numFmts>'
             '<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/></cellXfs>'
             '</styleSheet>').encode("utf-8"),
        "ods_content": b"\x03" + ODS_CONTENT.encode("utf-8"),
    },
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
