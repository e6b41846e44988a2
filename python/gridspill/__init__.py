"""gridspill: the rows of .xlsx worksheets, as the gridspill command writes them.

    import gridspill
    gridspill.sheets("book.xlsx")              # ['Sheet1', 'Data']
    for row in gridspill.rows("book.xlsx", "Data", trim="both"):
        ...                                    # ['id', 2.5, True, None]

A thin layer over libgridspill.so.0 through cffi in ABI mode, its declarations
in the out-of-line form (gridspill/_ffi.py): no compiler is needed, and the
import loads no C parser. GRIDSPILL_LIBRARY, when set, is the path of the
library to load (a build tree's), else the system's libgridspill.so.0 is loaded.
"""

import itertools
import marshal
import os

from gridspill._ffi import ffi as _ffi  # the declarations, made by python/make_ffi.py

__all__ = ["sheets", "rows", "version", "Error", "UnreadableError", "NoSuchSheetError", "TooFewRowsError",
           "OutOfMemoryError", "InvalidArgumentError"]

_lib = _ffi.dlopen(os.environ.get("GRIDSPILL_LIBRARY") or "libgridspill.so.0")

_OK, _ROW, _DONE = 0, 1, 2
# About this many bytes of rows per call into the library: few calls, and
# memory that stays flat however large the sheet.
_BATCH = 1 << 16


class Error(Exception):
    """A failure of gridspill, with the command line's message."""

    def __init__(self, message, status):
        super().__init__(message)
        self.message = message
        self.status = status

    def __reduce__(self):  # whole across processes (a cluster's workers), subclass and all
        return self.__class__, (self.message, self.status)


class UnreadableError(Error):
    """The workbook cannot be read: missing, not an .xlsx workbook, or damaged."""


class NoSuchSheetError(Error, LookupError):
    """No sheet has that name or position."""


class TooFewRowsError(Error):
    """The sheet's last row is below skip_rows."""


class OutOfMemoryError(Error, MemoryError):
    """Memory ran out while reading."""


class InvalidArgumentError(Error, ValueError):
    """An option value the command line does not accept."""


_ERRORS = {10: UnreadableError, 11: NoSuchSheetError, 12: TooFewRowsError, 13: OutOfMemoryError,
           14: InvalidArgumentError}


def _raise_for(status):
    message = _ffi.string(_lib.gridspill_message()).decode("utf-8", "replace")
    raise _ERRORS.get(status, Error)(message, status)


# The command line's value names, in the library's numbering.
_HIDDEN = {"none": 0, "rows": 1, "columns": 2, "both": 3}
_FILL = {"none": 0, "horizontal": 1, "vertical": 2, "both": 3}
_TRIM = {"none": 0, "start": 1, "end": 2, "both": 3}


def _choice(name, value, names):
    if value not in names:
        raise InvalidArgumentError(
            "invalid value '%s' for '%s': one of %s" % (value, name, ", ".join(names)), 14)
    return names[value]


def _options(include_hidden="none", fill_merged="none", trim="none", skip_rows=0, threads=0):
    options = _ffi.new("gridspill_options*")
    _lib.gridspill_options_init(options)
    options.include_hidden = _choice("include_hidden", include_hidden, _HIDDEN)
    options.fill_merged = _choice("fill_merged", fill_merged, _FILL)
    options.trim = _choice("trim", trim, _TRIM)
    if not isinstance(skip_rows, int) or not 0 <= skip_rows <= 0xFFFFFFFF:
        raise InvalidArgumentError("skip_rows must be an integer from 0 to 4294967295", 14)
    options.skip_rows = skip_rows
    if not isinstance(threads, int) or threads < 0:
        raise InvalidArgumentError("threads must be an integer, 0 for the default", 14)
    options.threads = threads
    return options


# The memory budget of rows(), in MiB, when it is given no `memory` argument
# and GRIDSPILL_MEMORY is unset: a sheet whose cells would take more is read again
# a window at a time as its rows are pulled, not kept while they are. Rows
# handed to Python one by one need no sheet in memory, and a Python process
# that keeps none of them stays within some tens of MiB; smaller sheets, read
# faster kept, are kept.
ROWS_MEMORY_MIB = 64


def _memory(memory):
    if memory is None:
        return None if "GRIDSPILL_MEMORY" in os.environ else ROWS_MEMORY_MIB
    if not isinstance(memory, int) or isinstance(memory, bool) or memory < 0:
        raise InvalidArgumentError("memory must be a count of MiB, 0 or more", 14)
    return min(memory, 0xFFFFFFFFFFFFFFFF)


class _Workbook:
    """An open workbook, closed when collected or by close(). `memory`: the
    budget in MiB, or None for the library's (GRIDSPILL_MEMORY's rule)."""

    def __init__(self, source, options, memory=None):
        handle = _ffi.new("gridspill_workbook**")
        if isinstance(source, (bytes, bytearray, memoryview)):
            data = _ffi.from_buffer(source)
            if memory is None:
                status = _lib.gridspill_open_bytes(data, len(data), options, handle)
            else:
                status = _lib.gridspill_open_bytes_with_budget(data, len(data), options, memory, handle)
        elif memory is None:
            status = _lib.gridspill_open_path(os.fsencode(source), options, handle)
        else:
            status = _lib.gridspill_open_path_with_budget(os.fsencode(source), options, memory, handle)
        if status != _OK:
            _raise_for(status)
        self.handle = _ffi.gc(handle[0], _lib.gridspill_close)

    def names(self):
        names = []
        length = _ffi.new("size_t*")
        for position in range(_lib.gridspill_sheet_count(self.handle)):
            name = _lib.gridspill_sheet_name(self.handle, position, length)
            names.append(_ffi.unpack(name, length[0]).decode("utf-8", "surrogateescape"))
        return names


def version():
    """The version of the libgridspill loaded."""
    return _ffi.string(_lib.gridspill_version()).decode()


def sheets(source):
    """The names of the workbook's sheets, as gridspill -l lists them.

    `source` is a path or the bytes of a workbook. No sheet is kept to name
    them (a budget of 0): each is checked and measured, as -l checks them."""
    return _Workbook(source, _options(), 0).names()


def rows(source, sheet=0, *, include_hidden="none", fill_merged="none", trim="none", skip_rows=0,
         as_text=False, threads=0, memory=None):
    """An iterator of the sheet's rows, one list per line of gridspill's output.

    `source` is a path or the bytes of a workbook; `sheet` a position (int) or
    a text chosen as gridspill -w chooses (an exact name first, then a
    position). The options take the command line's value names and defaults.
    A text is a str, a number a float (a date stays its serial number), a
    boolean a bool, a blank or an error value None; with as_text=True every
    field is the str gridspill writes for it. Fields come whole: line breaks
    and separator characters are not changed.

    `memory` is the budget in MiB past which the sheet is streamed: read again
    a window of cells at a time as the rows are pulled, rather than kept (0:
    whenever it can be). Without it, GRIDSPILL_MEMORY's when that is set,
    else ROWS_MEMORY_MIB. The rows are the same either way."""
    options = _options(include_hidden, fill_merged, trim, skip_rows, threads)
    workbook = _Workbook(source, options, _memory(memory))  # opened now, so that a failure raises at the call
    handle = _ffi.new("gridspill_rows**")
    if isinstance(sheet, int) and not isinstance(sheet, bool):
        if sheet < 0:
            raise NoSuchSheetError("cannot open sheet", 11)
        status = _lib.gridspill_open_rows_at(workbook.handle, sheet, options, handle)
    else:
        status = _lib.gridspill_open_rows(workbook.handle, str(sheet).encode("utf-8", "surrogateescape"), options,
                                          handle)
    if status != _OK:
        _raise_for(status)
    # The rows handle keeps what it reads of the workbook: the workbook's handle may go now.
    # The rows of each batch handed on by chain's loop in C, not by a
    # generator resumed for every row.
    return itertools.chain.from_iterable(_batches(_ffi.gc(handle[0], _lib.gridspill_close_rows),
                                                  1 if as_text else 0))


def _batches(handle, as_text):
    # The library writes each batch as marshal's bytes: marshal.loads builds
    # the batch's lists, str, float, bool and None in C, a few times as fast
    # as any loop here could.
    data = _ffi.new("const char**")
    length = _ffi.new("size_t*")
    loads = marshal.loads
    buffer = _ffi.buffer
    next_rows = _lib.gridspill_next_rows_marshal
    while True:
        status = next_rows(handle, _BATCH, as_text, data, length)
        if status == _DONE:
            break
        if status != _ROW:
            _raise_for(status)
        yield loads(buffer(data[0], length[0]))
    _ffi.release(handle)
