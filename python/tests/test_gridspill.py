# The Python module: its rows equal the command line's lines on a sample of
# the corpus, its values' types, its exceptions and their messages, bytes in
# place of a path, and memory that stays flat while a large sheet is iterated.
import os
import subprocess
import sys
import textwrap

import pytest

import gridspill
from conftest import book_bytes, command_line, environment_with_memory


def joined(rows):
    """The command line's text for rows (as_text=True), with -r _ (a ';' in a field replaced)."""
    return "".join(";".join(f.replace("\r", "").replace("\n", " ").replace(";", "_") for f in row) + "\n"
                   for row in rows).encode("utf-8", "surrogateescape")


def test_rows_equal_the_command_lines_output_on_a_sample_of_the_corpus(corpus):
    books = sorted(f for f in os.listdir(corpus) if f.endswith(".xlsx"))[::8]
    compared = 0
    for book in books:
        path = os.path.join(corpus, book)
        try:
            names = gridspill.sheets(path)
        except gridspill.UnreadableError as error:
            status, _, err = command_line("-l", path)
            assert status == 101 and error.message in err, book
            continue
        for position in range(min(len(names), 4)):
            for options, flags in (({}, []), ({"include_hidden": "both", "fill_merged": "both", "trim": "both"},
                                               ["-i", "both", "-f", "both", "-t", "both"])):
                status, out, err = command_line("-r", "_", *flags, "-w", str(position), path)
                if len(out) > 50_000_000:
                    continue
                try:
                    got = joined(gridspill.rows(path, position, as_text=True, **options))
                except gridspill.TooFewRowsError as error:
                    assert err == "Error: %s\n" % error.message
                    continue
                assert got == out, (book, position, options)
                compared += 1
    assert compared > 50


def test_values_are_str_float_bool_and_none(example):
    rows = list(gridspill.rows(example))
    assert rows[0] == ["Region", "Item", "Units", "Price", "Date", "Paid"]
    assert rows[1] == ["North", "Apples", 120.0, 0.5, 45292.0, True]
    assert [type(v) for v in rows[1]] == [str, str, float, float, float, bool]
    assert rows[2][0] is None  # a blank field
    texts = list(gridspill.rows(example, as_text=True))
    assert texts[1] == ["North", "Apples", "120", "0.5", "45292", "true"]
    assert texts[2][0] == ""


def test_kinds_of_stored_cells_and_their_texts():
    book = book_bytes('<row r="1"><c r="A1" t="e"><v>#DIV/0!</v></c><c r="B1"><v>-0.1</v></c>'
                      '<c r="C1" t="b"><v>0</v></c><c r="D1" t="inlineStr"><is><t>a"b\\\tc\nd</t></is></c>'
                      '<c r="E1"><v>1e20</v></c><c r="F1" t="str"><v></v></c></row>'
                      '<row r="3"><c r="A3" t="inlineStr"><is><t xml:space="preserve"> x </t></is></c></row>')
    rows = list(gridspill.rows(book))
    # F1's empty text does not widen the sheet: five fields a row.
    assert rows[0] == [None, -0.1, False, 'a"b\\\tc\nd', 1e20]
    assert rows[1] == [None] * 5  # row 2, without a record: the empty line
    assert rows[2] == [" x ", None, None, None, None]
    assert list(gridspill.rows(book, trim="end"))[2][0] == " x"
    assert list(gridspill.rows(book, as_text=True))[0] == ["", "-0.1", "false", 'a"b\\\tc\nd', "1" + "0" * 20]
    assert list(gridspill.rows(book, skip_rows=2)) == [[" x ", None, None, None, None]]


def test_bytes_give_what_the_path_gives(example):
    with open(example, "rb") as f:
        data = f.read()
    assert list(gridspill.rows(data, "Notes")) == list(gridspill.rows(example, "Notes"))
    assert list(gridspill.rows(memoryview(data), 1)) == list(gridspill.rows(example, 1))
    assert gridspill.sheets(data) == gridspill.sheets(example) == ["Sales", "Notes"]


def test_failures_raise_their_class_with_the_command_lines_message(example, tmp_path):
    missing = str(tmp_path / "missing.xlsx")
    with pytest.raises(gridspill.UnreadableError) as caught:
        gridspill.sheets(missing)
    assert command_line(missing)[2] == "gridspill: fatal: %s\n" % caught.value.message
    with pytest.raises(gridspill.UnreadableError, match="^Can't open the workbook's bytes: "):
        list(gridspill.rows(b"not a workbook"))
    with pytest.raises(gridspill.NoSuchSheetError, match="^cannot open sheet$"):
        gridspill.rows(example, "sales")  # names match exactly
    with pytest.raises(gridspill.NoSuchSheetError):
        gridspill.rows(example, 2)
    with pytest.raises(gridspill.TooFewRowsError, match=r"^Number of rows < number of rows to skip$"):
        gridspill.rows(example, skip_rows=99)
    with pytest.raises(gridspill.InvalidArgumentError):
        gridspill.rows(example, trim="sides")
    for error in (gridspill.UnreadableError, gridspill.NoSuchSheetError, gridspill.TooFewRowsError,
                  gridspill.OutOfMemoryError, gridspill.InvalidArgumentError):
        assert issubclass(error, gridspill.Error)
    assert gridspill.version().count(".") == 2


def test_the_declarations_are_make_ffis_output(tmp_path, monkeypatch):
    # gridspill/_ffi.py is written by python/make_ffi.py from its declarations, never by hand.
    monkeypatch.syspath_prepend(os.path.join(os.path.dirname(gridspill.__file__), ".."))
    import make_ffi
    written = tmp_path / "_ffi.py"
    make_ffi.write(str(written))
    with open(os.path.join(os.path.dirname(gridspill.__file__), "_ffi.py")) as kept:
        assert kept.read() == written.read_text()
    assert "gridspill_next_rows_marshal" in make_ffi.DECLARATIONS


def test_memory_stays_flat_while_a_large_sheet_is_iterated(tmp_path):
    # 300,000 rows of ten cells: some 150 MB of XML, 100 MB of cells in
    # memory. Iterating them never holds the lines (the peak grows by less
    # than 24 MiB from the first row on); and with a memory budget below the
    # sheet's, the sheet is read a window at a time as its rows are pulled: the
    # peak from before the workbook is opened to the last row stays within
    # 40 MiB (the pieces read ahead on every thread, some 3 MiB each, a window
    # and its copy), where the sheet kept whole takes more than 64 MiB. The
    # budget is rows()'s memory argument, else GRIDSPILL_MEMORY, else the
    # module's 64 MiB, which this sheet passes.
    body = "".join('<row r="%d">%s</row>' % (r, "".join(
        '<c t="inlineStr"><is><t>text %d of row %d, and some more words</t></is></c><c><v>%d.5</v></c>'
        % (c, r, r * c) for c in range(5)))
        for r in range(1, 300_001))
    path = tmp_path / "large.xlsx"
    path.write_bytes(book_bytes(body))
    script = textwrap.dedent("""
        import sys, gridspill
        def peak():
            for line in open("/proc/self/status"):
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        before = peak()
        rows = gridspill.rows(sys.argv[1], **eval(sys.argv[2]))
        next(rows)
        start = peak()
        count = 1 + sum(1 for _ in rows)
        print(count, peak() - start, peak() - before)
    """)
    cases = [  # GRIDSPILL_MEMORY, rows()'s arguments, whether the sheet is streamed
        ("0", "{}", True), ("256", "{}", False), (None, "{}", True),
        (None, "{'memory': 256}", False), ("256", "{'memory': 0}", True), ("0", "{'memory': 512}", False)]
    for budget, arguments, streamed in cases:
        out = subprocess.run([sys.executable, "-c", script, str(path), arguments], capture_output=True, text=True,
                             check=True, env=environment_with_memory(budget))
        count, growth_kib, whole_kib = map(int, out.stdout.split())
        assert count == 300_000
        assert growth_kib < 24 * 1024, (budget, arguments, growth_kib)
        if streamed:
            assert whole_kib < 40 * 1024, (budget, arguments, whole_kib)
        else:
            assert whole_kib > 64 * 1024, (budget, arguments, whole_kib)
    with pytest.raises(gridspill.InvalidArgumentError):
        gridspill.rows(str(path), memory=-1)


def test_sheets_keeps_no_sheet_to_name_them(tmp_path):
    # Four sheets of two million cells, some 140 MiB of cells in memory
    # together: named within 64 MiB, whatever budget GRIDSPILL_MEMORY gives.
    body = "".join('<row r="%d">%s</row>' % (r, "".join('<c><v>%d.5</v></c>' % (r * c) for c in range(10)))
                   for r in range(1, 200_001))
    sheets = ["one", "two", "three", "four"]
    path = tmp_path / "four.xlsx"
    path.write_bytes(book_bytes([(name, body) for name in sheets]))
    script = textwrap.dedent("""
        import sys, gridspill
        print(gridspill.sheets(sys.argv[1]))
        print(next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmHWM:")))
    """)
    for budget in ("4096", None):
        run = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True, check=True,
                             env=environment_with_memory(budget))
        names, peak_kib = run.stdout.splitlines()
        assert names == repr(sheets)
        assert int(peak_kib) < 64 * 1024, (budget, peak_kib)
