// The lookups of a read sheet (find_row, cells_of_row, find_cell) over dense
// and sparse layouts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/fixture.h"
#include "support/reading.h"
#include "workbook/workbook.h"

namespace gridspill {
namespace {

using test::one_sheet;
using test::read_ok;

// ---------------------------------------------------------------- lookups

TEST(Lookups, DenseAndSparseLayouts) {
  std::string body = "<sheetData>";
  for (int row : {1, 2, 3, 10, 11, 500}) {
    body += "<row r=\"" + std::to_string(row) + "\">";
    for (const char* column : {"A", "B", "C", "F", "Z", "AA"})
      body +=
          "<c r=\"" + std::string(column) + std::to_string(row) + "\"><v>" + std::to_string(row) + "</v></c>";
    body += "</row>";
  }
  Workbook workbook = read_ok(one_sheet(body + "</sheetData>"));
  const SheetData& sheet = workbook.sheets[0];
  for (uint32_t row = 0; row <= 501; ++row) {
    bool stored_row = row == 1 || row == 2 || row == 3 || row == 10 || row == 11 || row == 500;
    EXPECT_EQ(find_row(sheet, row) != nullptr, stored_row) << row;
    EXPECT_EQ(cells_of_row(sheet, row).size(), stored_row ? 6u : 0u) << row;
    for (uint32_t column = 0; column <= 28; ++column) {
      bool stored = stored_row && (column == 1 || column == 2 || column == 3 || column == 6 || column == 26 ||
                                   column == 27);
      const CellEntry* cell = find_cell(sheet, column, row);
      ASSERT_EQ(cell != nullptr, stored) << column << "," << row;
      if (cell) {
        EXPECT_EQ(cell->column, column);
        EXPECT_EQ(cell->row, row);
      }
    }
  }
}

}  // namespace
}  // namespace gridspill
