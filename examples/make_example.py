#!/usr/bin/env python3
# Builds example.xlsx, the bundled example workbook, from the XML below: text,
# numbers, a date serial, booleans, a merged area, a hidden row, two sheets.
# Run from anywhere: python3 examples/make_example.py
import os
import zipfile

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'

strings = ["Region", "Item", "Units", "Price", "Date", "Paid", "North", "Apples", "Pears",
           "South", "Plums", "Test row", "hidden", "West", "Figs, dried",
           "Prices are in euros.", "Dates are day serials: 45292 is 2024-01-01."]


def s(ref, text, style=0):
    return f'<c r="{ref}" t="s" s="{style}"><v>{strings.index(text)}</v></c>'


def n(ref, value, style=0):
    return f'<c r="{ref}" s="{style}"><v>{value}</v></c>'


def b(ref, value):
    return f'<c r="{ref}" t="b"><v>{1 if value else 0}</v></c>'


def row(number, cells, hidden=False):
    flag = ' hidden="1"' if hidden else ""
    return f'<row r="{number}"{flag}>{"".join(cells)}</row>'


DATE = 1  # cellXfs entry with the built-in date format 14
sales = (
    f'<worksheet xmlns="{MAIN}" xmlns:r="{REL}"><dimension ref="A1:F6"/>'
    '<cols><col min="2" max="2" width="14" customWidth="1"/></cols><sheetData>'
    + row(1, [s("A1", "Region"), s("B1", "Item"), s("C1", "Units"), s("D1", "Price"), s("E1", "Date"), s("F1", "Paid")])
    + row(2, [s("A2", "North"), s("B2", "Apples"), n("C2", 120), n("D2", 0.5), n("E2", 45292, DATE), b("F2", True)])
    + row(3, ['<c r="A3"/>', s("B3", "Pears"), n("C3", 80), n("D3", 0.75), n("E3", 45293, DATE), b("F3", False)])
    + row(4, [s("A4", "South"), s("B4", "Plums"), n("C4", "1.5E3"), n("D4", 1.2), n("E4", 45294.5, DATE), b("F4", True)])
    + row(5, [s("A5", "Test row"), s("B5", "hidden"), n("C5", 0)], hidden=True)
    + row(6, [s("A6", "West"), s("B6", "Figs, dried"), n("C6", 3), n("D6", 2.25), n("E6", 45296, DATE), b("F6", False)])
    + '</sheetData><mergeCells count="1"><mergeCell ref="A2:A3"/></mergeCells></worksheet>'
)
notes = (
    f'<worksheet xmlns="{MAIN}" xmlns:r="{REL}"><sheetData>'
    + row(1, [s("A1", "Prices are in euros.")])
    + row(2, [s("A2", "Dates are day serials: 45292 is 2024-01-01.")])
    + '</sheetData></worksheet>'
)

parts = {
    "[Content_Types].xml": HEAD +
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
        '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
        '<Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
        '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
        '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
        '</Types>',
    "_rels/.rels": HEAD + f'<Relationships xmlns="{PKG}">'
        f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
    "xl/workbook.xml": HEAD + f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets>'
        '<sheet name="Sales" sheetId="1" r:id="rId1"/><sheet name="Notes" sheetId="2" r:id="rId2"/>'
        '</sheets></workbook>',
    "xl/_rels/workbook.xml.rels": HEAD + f'<Relationships xmlns="{PKG}">'
        f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
        f'<Relationship Id="rId2" Type="{REL}/worksheet" Target="worksheets/sheet2.xml"/>'
        f'<Relationship Id="rId3" Type="{REL}/styles" Target="styles.xml"/>'
        f'<Relationship Id="rId4" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>'
        '</Relationships>',
    "xl/styles.xml": HEAD + f'<styleSheet xmlns="{MAIN}">'
        '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
        '<fills count="1"><fill><patternFill patternType="none"/></fill></fills>'
        '<borders count="1"><border/></borders>'
        '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
        '<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
        '<xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>'
        '</styleSheet>',
    "xl/sharedStrings.xml": HEAD + f'<sst xmlns="{MAIN}" count="{len(strings)}" uniqueCount="{len(strings)}">'
        + "".join(f"<si><t>{text}</t></si>" for text in strings) + "</sst>",
    "xl/worksheets/sheet1.xml": HEAD + sales,
    "xl/worksheets/sheet2.xml": HEAD + notes,
}

path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "example.xlsx")
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
    for name, text in parts.items():
        info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))  # fixed: the same bytes every run
        info.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(info, text.encode("utf-8"))
print(path)
