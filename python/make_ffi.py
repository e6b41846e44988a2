#!/usr/bin/env python3
# Writes gridspill/_ffi.py, the module's cffi declarations of gridspill.h in
# cffi's out-of-line ABI form: importing it needs neither a compiler nor the C
# parser that in-line declarations load (some 20 ms of every import). Run it
# again after changing DECLARATIONS; a test checks that the file is its output.
#   python3 python/make_ffi.py [OUTPUT]
import os
import sys

import cffi

# The declarations of gridspill.h that the module calls.
DECLARATIONS = """
typedef struct gridspill_options {
  int include_hidden;
  int fill_merged;
  int trim;
  uint32_t skip_rows;
  unsigned threads;
} gridspill_options;
typedef struct gridspill_workbook gridspill_workbook;
typedef struct gridspill_rows gridspill_rows;
const char* gridspill_version(void);
const char* gridspill_message(void);
void gridspill_options_init(gridspill_options* options);
int gridspill_open_path(const char* path, const gridspill_options* options, gridspill_workbook** workbook);
int gridspill_open_bytes(const void* bytes, size_t size, const gridspill_options* options,
                         gridspill_workbook** workbook);
int gridspill_open_path_with_budget(const char* path, const gridspill_options* options, uint64_t memory_mib,
                                    gridspill_workbook** workbook);
int gridspill_open_bytes_with_budget(const void* bytes, size_t size, const gridspill_options* options,
                                     uint64_t memory_mib, gridspill_workbook** workbook);
void gridspill_close(gridspill_workbook* workbook);
size_t gridspill_sheet_count(const gridspill_workbook* workbook);
const char* gridspill_sheet_name(const gridspill_workbook* workbook, size_t position, size_t* length);
int gridspill_open_rows(gridspill_workbook* workbook, const char* sheet, const gridspill_options* options,
                        gridspill_rows** rows);
int gridspill_open_rows_at(gridspill_workbook* workbook, size_t position, const gridspill_options* options,
                           gridspill_rows** rows);
int gridspill_next_rows_marshal(gridspill_rows* rows, size_t budget, int as_text, const char** data,
                                size_t* length);
void gridspill_close_rows(gridspill_rows* rows);
"""


def write(output):
    builder = cffi.FFI()
    builder.cdef(DECLARATIONS)
    builder.set_source("gridspill._ffi", None)
    builder.emit_python_code(output)
    with open(output) as generated:
        text = generated.read()
    with open(output, "w") as generated:
        generated.write(text.replace("# auto-generated file\n", HEADER, 1))


HEADER = "# The cffi declarations of gridspill.h that the gridspill module calls, in\n" \
         "# cffi's out-of-line ABI form: written by python/make_ffi.py, not by hand.\n"


if __name__ == "__main__":
    write(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "gridspill", "_ffi.py"))
