/* column_sums: lists a workbook's sheets, then sums each numeric column of
 * one of them, through libgridspill. Build it as a user would:
 *   cc column_sums.c $(pkg-config --cflags --libs gridspill) -o column_sums
 *   ./column_sums book.xlsx [SHEET]                                         */
#include <gridspill.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s BOOK.xlsx [SHEET]\n", argv[0]);
    return 2;
  }
  gridspill_workbook* book = NULL;
  if (gridspill_open_path(argv[1], NULL, &book) != GRIDSPILL_OK) {
    fprintf(stderr, "%s\n", gridspill_message());
    return 1;
  }
  for (size_t i = 0; i < gridspill_sheet_count(book); ++i)
    printf("sheet %zu: %s\n", i, gridspill_sheet_name(book, i, NULL));

  gridspill_rows* rows = NULL;
  if (gridspill_open_rows(book, argc > 2 ? argv[2] : "0", NULL, &rows) != GRIDSPILL_OK) {
    fprintf(stderr, "%s\n", gridspill_message());
    gridspill_close(book);
    return 1;
  }
  double* sums = NULL;
  size_t columns = 0, lines = 0;
  gridspill_row row;
  gridspill_status status;
  while ((status = gridspill_next_row(rows, &row)) == GRIDSPILL_ROW) {
    if (columns == 0) {
      columns = row.field_count;
      sums = calloc(columns ? columns : 1, sizeof *sums);
    }
    for (size_t c = 0; c < row.field_count; ++c)
      if (row.fields[c].kind == GRIDSPILL_NUMBER) sums[c] += row.fields[c].number;
    ++lines;
  }
  if (status != GRIDSPILL_DONE) fprintf(stderr, "%s\n", gridspill_message());
  printf("%zu rows\n", lines);
  for (size_t c = 0; c < columns; ++c)
    if (sums[c] != 0) printf("column %zu: %g\n", c + 1, sums[c]);
  free(sums);
  gridspill_close_rows(rows);
  gridspill_close(book);
  return status == GRIDSPILL_DONE ? 0 : 1;
}
