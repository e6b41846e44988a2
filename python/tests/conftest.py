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



def environment_with_memory(budget):
    """This process's environment with GRIDSPILL_MEMORY set to `budget`, or
    without it for None."""
    env = dict(os.environ)
    env.pop("GRIDSPILL_MEMORY", None)
    if budget is not None:
        env["GRIDSPILL_MEMORY"] = budget
    return env

def book_bytes(sheet_data, name="Data"):
    """An .xlsx workbook of one sheet whose <sheetData> holds `sheet_data`, or
    of several when `sheet_data` is a list of (name, sheet data) pairs."""
    sheets = sheet_data if isinstance(sheet_data, list) else [(name, sheet_data)]
    numbers = range(1, len(sheets) + 1)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-'
                   'officedocument.spreadsheetml.sheet.main+xml"/>' +
                   "".join(f'<Override PartName="/xl/worksheets/sheet{n}.xml" ContentType="application/'
                           'vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>' for n in numbers) +
                   '</Types>')
        z.writestr("_rels/.rels", f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{REL}/officeDocument" '
                                  'Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets>' +
                   "".join(f'<sheet name="{sheet}" sheetId="{n}" r:id="rId{n}"/>'
                           for n, (sheet, _) in zip(numbers, sheets)) + '</sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", f'<Relationships xmlns="{PKG}">' +
                   "".join(f'<Relationship Id="rId{n}" Type="{REL}/worksheet" Target="worksheets/sheet{n}.xml"/>'
                           for n in numbers) + '</Relationships>')
        for n, (_, data) in zip(numbers, sheets):
            z.writestr(f"xl/worksheets/sheet{n}.xml",
                       f'<worksheet xmlns="{MAIN}"><sheetData>{data}</sheetData></worksheet>')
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
