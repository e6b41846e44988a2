#!/usr/bin/env python3
"""Converts many workbooks on a Dask cluster: each task reads one workbook
with the gridspill module and writes its first sheet as the command line
writes it with `-r REPLACEMENT` (fields joined by ';', carriage returns
removed, line feeds made blanks, a ';' inside a field replaced).

    python3 dask_convert.py --scheduler tcp://10.1.2.3:8786 OUT_DIR BOOK.xlsx...

Without --scheduler, a cluster of local worker processes is started. Every
worker needs the gridspill module and libgridspill.so.0 (python3-gridspill).
"""

import argparse
import os

import gridspill


def command_line_text(rows, separator=";", replacement="_"):
    """The lines gridspill writes for `rows` (as_text=True) with -r REPLACEMENT."""
    for row in rows:
        yield separator.join(field.replace("\r", "").replace("\n", " ").replace(separator, replacement)
                             for field in row) + "\n"


def convert(path, out_dir, replacement="_"):
    """One task: the workbook at `path` into OUT_DIR/NAME.csv; returns (path, lines)."""
    target = os.path.join(out_dir, os.path.splitext(os.path.basename(path))[0] + ".csv")
    lines = 0
    with open(target, "w", encoding="utf-8", newline="", errors="surrogateescape") as out:
        for line in command_line_text(gridspill.rows(path, as_text=True), replacement=replacement):
            out.write(line)
            lines += 1
    return path, lines


def convert_all(client, paths, out_dir, replacement="_"):
    """Every workbook of `paths` converted by the cluster of `client`: [(path, lines or the error)]."""
    futures = client.map(convert, paths, out_dir=out_dir, replacement=replacement, pure=False)
    results = []
    for path, future in zip(paths, futures):
        try:
            results.append(future.result())
        except gridspill.Error as error:  # a workbook that cannot be read, told by its message
            results.append((path, error.message))
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scheduler", help="the scheduler's address (tcp://HOST:PORT); default: a local cluster")
    parser.add_argument("out_dir")
    parser.add_argument("books", nargs="+")
    args = parser.parse_args()
    from dask.distributed import Client, LocalCluster
    os.makedirs(args.out_dir, exist_ok=True)
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(processes=True, dashboard_address=None))
    with client:
        for path, lines in convert_all(client, args.books, args.out_dir):
            print(f"{path}: {lines}")


if __name__ == "__main__":
    main()
