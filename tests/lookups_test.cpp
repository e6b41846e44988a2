// The lookups of a read sheet (find_row, cells_of_row, find_cell) over dense
// and sparse layouts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/fixture.h"
#include "support/reading.h"
#include "workbook/workbook.h"

namespace gridspill {
namespace {

using test::one_sheet;
using test::read_ok;

// ---------------------------------------------------------------- lookups

// The order the lookups rely on: cells read ascending are indexed as they
// stand; any other order is sorted, the last cell of a position kept.
TEST(Lookups, OrderAndIndexOfReadCells) {
  struct Case {
    const char* label;
    std::vector<std::pair<uint32_t, uint32_t>> read;    // (row, column) in reading order
    bool ascending;                                     // index_cells takes them as they stand
    std::vector<std::pair<uint32_t, uint32_t>> sorted;  // after finish_sheet
  };
  const Case cases[] = {
      {"empty", {}, true, {}},
      {"one cell", {{7, 3}}, true, {{7, 3}}},
      {"row zero first", {{0, 1}, {0, 2}, {1, 1}}, true, {{0, 1}, {0, 2}, {1, 1}}},
      {"rows with gaps",
       {{1, 1}, {1, 5}, {4, 2}, {9, 1}, {9, 2}},
       true,
       {{1, 1}, {1, 5}, {4, 2}, {9, 1}, {9, 2}}},
      {"columns back in a row", {{1, 2}, {1, 1}, {2, 1}}, false, {{1, 1}, {1, 2}, {2, 1}}},
      {"a row back", {{2, 1}, {1, 1}, {1, 3}}, false, {{1, 1}, {1, 3}, {2, 1}}},
      {"a position twice", {{1, 1}, {1, 2}, {1, 2}, {2, 1}}, false, {{1, 1}, {1, 2}, {2, 1}}},
      {"a lower column in the next row", {{1, 5}, {2, 1}, {2, 9}}, true, {{1, 5}, {2, 1}, {2, 9}}},
  };
  for (const Case& c : cases) {
    SheetData sheet;
    for (size_t i = 0; i < c.read.size(); ++i) {
      CellEntry cell{};
      cell.row = c.read[i].first;
      cell.column = c.read[i].second;
      cell.set_number(static_cast<double>(i));  // which of the cells at a position stays
      sheet.cells.push_back(cell);
    }
    SheetData copy = sheet;
    EXPECT_EQ(index_cells(copy), c.ascending) << c.label;
    ASSERT_FALSE(finish_sheet(sheet, {})) << c.label;
    ASSERT_EQ(sheet.cells.size(), c.sorted.size()) << c.label;
    for (size_t i = 0; i < c.sorted.size(); ++i) {
      EXPECT_EQ(sheet.cells[i].row, c.sorted[i].first) << c.label << " " << i;
      EXPECT_EQ(sheet.cells[i].column, c.sorted[i].second) << c.label << " " << i;
    }
    if (std::string(c.label) == "a position twice") {
      EXPECT_EQ(sheet.cells[1].value.number, 2.0);
    }
    // The index: one entry per row holding cells, each its cells' range.
    size_t at = 0;
    for (const CellRow& row : sheet.cell_rows) {
      EXPECT_EQ(row.begin, at) << c.label;
      ASSERT_LT(row.begin, row.end) << c.label;
      for (uint32_t i = row.begin; i < row.end; ++i) EXPECT_EQ(sheet.cells[i].row, row.row) << c.label;
      if (row.end < sheet.cells.size()) {
        EXPECT_NE(sheet.cells[row.end].row, row.row) << c.label;
      }
      at = row.end;
    }
    EXPECT_EQ(at, sheet.cells.size()) << c.label;
  }
}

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
