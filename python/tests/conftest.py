# The tests read the build tree's library (GRIDSPILL_LIBRARY), compare with the
# build's command line (GRIDSPILL_BINARY) and sample the corpus (GRIDSPILL_CORPUS).
import io
import os
import subprocess
import zipfile

import pytest

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"


def book_bytes(sheet_data, name="Data"):
    """An .xlsx workbook of one sheet whose <sheetData> holds `sheet_data`."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-'
                   'officedocument.spreadsheetml.sheet.main+xml"/>'
                   '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-'
                   'officedocument.spreadsheetml.worksheet+xml"/></Types>')
        z.writestr("_rels/.rels", f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{REL}/officeDocument" '
                                  'Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets>'
                                      f'<sheet name="{name}" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels",
                   f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{REL}/worksheet" '
                   'Target="worksheets/sheet1.xml"/></Relationships>')
        z.writestr("xl/worksheets/sheet1.xml", f'<worksheet xmlns="{MAIN}"><sheetData>{sheet_data}</sheetData></worksheet>')
    return out.getvalue()


def command_line(*args):
    """The build's gridspill run with `args`: (status, stdout bytes, stderr text)."""
    run = subprocess.run([os.environ["GRIDSPILL_BINARY"], *args], capture_output=True)
    return run.returncode, run.stdout, run.stderr.decode("utf-8", "replace")


@pytest.fixture
def corpus():
    folder = os.environ.get("GRIDSPILL_CORPUS", "")
    if not os.path.isdir(folder):
        pytest.skip("no corpus beside the repository")
    return folder


@pytest.fixture
def example():
    return os.path.join(os.path.dirname(__file__), "..", "..", "examples", "example.xlsx")
