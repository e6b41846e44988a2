#!/usr/bin/env python3
# A peer for bench/run: writes the first sheet's values as CSV lines to standard output, read by
# openpyxl in its read-only (streaming) mode, as a Python user would convert a sheet.
#   openpyxl_peer.py BOOK.xlsx
import csv
import sys

import openpyxl


def main(path):
    book = openpyxl.load_workbook(path, read_only=True, data_only=True)
    writer = csv.writer(sys.stdout, lineterminator="\n")
    # csv writes an empty cell (None) as an empty field.
    writer.writerows(book.worksheets[0].iter_rows(values_only=True))
    book.close()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: openpyxl_peer.py BOOK.xlsx")
    main(sys.argv[1])
