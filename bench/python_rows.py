#!/usr/bin/env python3
# A Python reader for bench/library: every row of the first sheet pulled as
# Python values, by the gridspill module or by openpyxl in read-only mode, as
# a Python user reads a sheet. Prints the cells seen and the seconds taken.
#   python_rows.py gridspill|openpyxl BOOK.xlsx
import sys
import time


def main(reader, path):
    start = time.perf_counter()
    cells = 0
    if reader == "gridspill":
        import gridspill
        for row in gridspill.rows(path):
            cells += len(row)
    else:
        import openpyxl
        book = openpyxl.load_workbook(path, read_only=True, data_only=True)
        for row in book.worksheets[0].iter_rows(values_only=True):
            cells += len(row)
        book.close()
    print(cells, time.perf_counter() - start)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("gridspill", "openpyxl"):
        sys.exit("usage: python_rows.py gridspill|openpyxl BOOK.xlsx")
    main(sys.argv[1], sys.argv[2])
