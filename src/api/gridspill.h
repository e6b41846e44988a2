/* gridspill.h: the C interface of libgridspill, which reads the worksheets of
 * an .xlsx workbook and gives their rows one at a time, with the same rows and
 * field texts as the gridspill command writes. Valid C99 and C++. */
#ifndef GRIDSPILL_H
#define GRIDSPILL_H

#include <stddef.h>
#include <stdint.h>

#define GRIDSPILL_VERSION_MAJOR 0
#define GRIDSPILL_VERSION_MINOR 1
#define GRIDSPILL_VERSION_PATCH 0
#define GRIDSPILL_VERSION_STRING "0.1.0"
/* major * 10000 + minor * 100 + patch */
#define GRIDSPILL_VERSION_NUMBER \
  (GRIDSPILL_VERSION_MAJOR * 10000 + GRIDSPILL_VERSION_MINOR * 100 + GRIDSPILL_VERSION_PATCH)

#if defined(__GNUC__)
#define GRIDSPILL_API __attribute__((visibility("default")))
#else
#define GRIDSPILL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Every function that can fail returns one of these; gridspill_message() then
 * gives the message the command line prints for the same failure. */
typedef enum gridspill_status {
  GRIDSPILL_OK = 0,
  GRIDSPILL_ROW = 1,  /* gridspill_next_row: a row was given */
  GRIDSPILL_DONE = 2, /* gridspill_next_row: the sheet has no row left */
  /* The workbook cannot be read: the file cannot be opened, or is not an
   * .xlsx workbook the reader accepts, or its content breaks the rules. */
  GRIDSPILL_UNREADABLE = 10,
  GRIDSPILL_NO_SUCH_SHEET = 11,    /* no sheet has that name or position */
  GRIDSPILL_TOO_FEW_ROWS = 12,     /* the sheet's last row is below skip_rows */
  GRIDSPILL_OUT_OF_MEMORY = 13,    /* memory ran out; nothing was leaked */
  GRIDSPILL_INVALID_ARGUMENT = 14, /* a null pointer, or an option out of range */
  GRIDSPILL_STOPPED = 15           /* any other stop that ends the command line (status 101) */
} gridspill_status;

/* A field's stored kind. A position with no stored cell is BLANK. */
typedef enum gridspill_kind {
  GRIDSPILL_BLANK = 0,
  GRIDSPILL_TEXT = 1,
  GRIDSPILL_NUMBER = 2,
  GRIDSPILL_BOOLEAN = 3,
  GRIDSPILL_ERROR = 4
} gridspill_kind;

/* The option values, as the command line's --include-hidden, --fill-merged
 * and --trim name them. */
enum {
  GRIDSPILL_HIDDEN_NONE = 0,
  GRIDSPILL_HIDDEN_ROWS = 1,
  GRIDSPILL_HIDDEN_COLUMNS = 2,
  GRIDSPILL_HIDDEN_BOTH = 3
};
enum {
  GRIDSPILL_FILL_NONE = 0,
  GRIDSPILL_FILL_HORIZONTAL = 1,
  GRIDSPILL_FILL_VERTICAL = 2,
  GRIDSPILL_FILL_BOTH = 3
};
enum { GRIDSPILL_TRIM_NONE = 0, GRIDSPILL_TRIM_START = 1, GRIDSPILL_TRIM_END = 2, GRIDSPILL_TRIM_BOTH = 3 };

/* The conversion options that mean something when fields are delivered one by
 * one. gridspill_options_init() sets the command line's defaults. The
 * separator and end-of-line options, their checks and their replacements
 * belong to text output: fields come whole and unchanged, line breaks and
 * separator characters included. */
typedef struct gridspill_options {
  int include_hidden; /* GRIDSPILL_HIDDEN_*: which hidden rows and columns are kept */
  int fill_merged;    /* GRIDSPILL_FILL_*: where a merged area's value is repeated */
  int trim;           /* GRIDSPILL_TRIM_*: white space cut from the ends of texts */
  uint32_t skip_rows; /* the sheet rows 1 to skip_rows are not given */
  /* Threads to read and convert with; 0 is the default, the rule of the
   * GRIDSPILL_THREADS variable (its count, else the processors up to 8). */
  unsigned threads;
} gridspill_options;

/* One field of a row: its text as the command line writes it (numbers in
 * their shortest round-trip form, true and false, errors and blanks empty),
 * trimmed as the options say, not NUL-terminated. */
typedef struct gridspill_field {
  const char* text;
  size_t length;
  gridspill_kind kind;
  double number; /* NUMBER: the stored double; BOOLEAN: 1 or 0; else 0 */
} gridspill_field;

/* A row: the command line's line for it, as fields. Valid until the next call
 * of gridspill_next_row or gridspill_close_rows on its handle. */
typedef struct gridspill_row {
  uint32_t row;       /* its row number in the sheet */
  uint64_t line;      /* its line's number, from 1 (the command line's -n sequential) */
  size_t field_count; /* the same for every row of a sheet: its visible columns */
  const gridspill_field* fields;
} gridspill_row;

typedef struct gridspill_workbook gridspill_workbook;
typedef struct gridspill_rows gridspill_rows;

/* The library's version, GRIDSPILL_VERSION_STRING of the build that made it. */
GRIDSPILL_API const char* gridspill_version(void);

/* The message of the last failed call on this thread, as the command line
 * prints it (without its "Error: " or fatal-stop framing); "" when none failed.
 * Valid until the next failing call on this thread. */
GRIDSPILL_API const char* gridspill_message(void);

/* The command line's defaults. */
GRIDSPILL_API void gridspill_options_init(gridspill_options* options);

/* Reads the workbook at `path`, or in `size` bytes at `bytes` (which need live
 * only during the call). `options` (NULL: the defaults) gives the threads.
 * On GRIDSPILL_OK, *workbook is a handle for gridspill_close; else NULL. */
GRIDSPILL_API gridspill_status gridspill_open_path(const char* path, const gridspill_options* options,
                                                   gridspill_workbook** workbook);
GRIDSPILL_API gridspill_status gridspill_open_bytes(const void* bytes, size_t size,
                                                    const gridspill_options* options,
                                                    gridspill_workbook** workbook);
/* The same with a memory budget of `memory_mib` MiB in place of the
 * GRIDSPILL_MEMORY variable's (256 MiB without it). A sheet whose part
 * declares twice the budget or more, or whose cells and texts pass it as it is
 * read, is measured rather than kept when the workbook is opened, and its
 * cells are read again, a window at a time, as its rows are pulled; so is
 * every sheet past the first ones whose parts declare less than twice the
 * budget together, so that the sheets kept share one budget. 0 streams every
 * sheet that can be streamed. The rows are the same either way. */
GRIDSPILL_API gridspill_status gridspill_open_path_with_budget(const char* path,
                                                               const gridspill_options* options,
                                                               uint64_t memory_mib,
                                                               gridspill_workbook** workbook);
GRIDSPILL_API gridspill_status gridspill_open_bytes_with_budget(const void* bytes, size_t size,
                                                                const gridspill_options* options,
                                                                uint64_t memory_mib,
                                                                gridspill_workbook** workbook);
/* Frees the workbook once its rows handles are closed too (they may be closed
 * before or after it). NULL is allowed. */
GRIDSPILL_API void gridspill_close(gridspill_workbook* workbook);

/* The sheets, in the order the command line's -l lists them. */
GRIDSPILL_API size_t gridspill_sheet_count(const gridspill_workbook* workbook);
/* The name of the sheet at `position` (from 0), NUL-terminated, its length in
 * *length when `length` is not NULL; NULL past the last sheet. Valid until the
 * workbook is closed. */
GRIDSPILL_API const char* gridspill_sheet_name(const gridspill_workbook* workbook, size_t position,
                                               size_t* length);

/* Opens the rows of a sheet: `sheet` chosen as the command line's -w chooses,
 * an exact name first, then a position ("0", "+2"); or by position. `options`
 * NULL gives the defaults. On GRIDSPILL_OK, *rows is a handle for
 * gridspill_close_rows. A handle is used by one thread at a time; separate
 * handles, of one workbook or of several, may be used on separate threads. */
GRIDSPILL_API gridspill_status gridspill_open_rows(gridspill_workbook* workbook, const char* sheet,
                                                   const gridspill_options* options, gridspill_rows** rows);
GRIDSPILL_API gridspill_status gridspill_open_rows_at(gridspill_workbook* workbook, size_t position,
                                                      const gridspill_options* options,
                                                      gridspill_rows** rows);

/* Gives the next row in *row: GRIDSPILL_ROW, then GRIDSPILL_DONE after the
 * last. Every row of the command line's output comes, empty ones included. */
GRIDSPILL_API gridspill_status gridspill_next_row(gridspill_rows* rows, gridspill_row* row);
/* The next rows as one JSON text, for bindings that build their values from
 * it at once: an array of rows, at least one, as many as fit about `budget`
 * bytes; each row an array of its fields: a text as a string, a number as a
 * JSON number with a fraction or an exponent (so that it reads as a floating
 * value: 5.0) or NaN, Infinity, -Infinity, a boolean as true or false, a blank
 * or an error value as null; with `as_text` nonzero every field is the string
 * of its text. *json and *length give the text, valid until the next call.
 * GRIDSPILL_ROW, then GRIDSPILL_DONE after the last row. */
GRIDSPILL_API gridspill_status gridspill_next_rows_json(gridspill_rows* rows, size_t budget, int as_text,
                                                        const char** json, size_t* length);
/* The same rows in the serialization of CPython's marshal module, for the
 * Python binding, whose marshal.loads makes the list of rows from it at once:
 * an outer list, a list per row, a string (str), a number as a binary double
 * (float), True, False, None. A byte of a text that is no part of valid UTF-8
 * comes as the lone surrogate Python's surrogateescape gives it. */
GRIDSPILL_API gridspill_status gridspill_next_rows_marshal(gridspill_rows* rows, size_t budget, int as_text,
                                                           const char** data, size_t* length);
/* Frees the rows handle. NULL is allowed. */
GRIDSPILL_API void gridspill_close_rows(gridspill_rows* rows);

#ifdef __cplusplus
}
#endif

#endif
