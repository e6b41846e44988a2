/* A C program for bench/library: every row of a sheet pulled through
 * libgridspill, each field's bytes and number looked at, as a program that
 * reads a sheet does. Prints the rows, the fields and a sum (so that nothing
 * is optimized away).
 *   api_rows BOOK.xlsx [SHEET] */
#include <gridspill.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: api_rows BOOK.xlsx [SHEET]\n");
    return 2;
  }
  gridspill_workbook* book = NULL;
  gridspill_rows* rows = NULL;
  if (gridspill_open_path(argv[1], NULL, &book) != GRIDSPILL_OK ||
      gridspill_open_rows(book, argc > 2 ? argv[2] : "0", NULL, &rows) != GRIDSPILL_OK) {
    fprintf(stderr, "api_rows: %s\n", gridspill_message());
    return 1;
  }
  gridspill_row row;
  gridspill_status status;
  unsigned long long lines = 0, fields = 0, bytes = 0;
  double sum = 0;
  while ((status = gridspill_next_row(rows, &row)) == GRIDSPILL_ROW) {
    ++lines;
    fields += row.field_count;
    for (size_t i = 0; i < row.field_count; ++i) {
      bytes += row.fields[i].length > 0 ? (unsigned char)row.fields[i].text[0] + row.fields[i].length : 0;
      sum += row.fields[i].number;
    }
  }
  if (status != GRIDSPILL_DONE) {
    fprintf(stderr, "api_rows: %s\n", gridspill_message());
    return 1;
  }
  printf("%llu rows, %llu fields, %llu, %g\n", lines, fields, bytes, sum);
  gridspill_close_rows(rows);
  gridspill_close(book);
  return 0;
}
