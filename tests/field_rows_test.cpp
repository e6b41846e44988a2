// The library's field rows made ahead on helper threads, a range each, are
// the rows walked one at a time on the calling thread: every row and line
// number, kind, text and number, under the merged fill, hidden rows and
// columns, trimming and skipped rows, whatever the ranges' size; and rows
// closed while their helpers are busy.
#include "gridspill/field_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/processors.h"
#include "support/fixture.h"
#include "support/reading.h"
#include "workbook/read_workbook.h"

namespace gridspill {
namespace {

using test::BookFixture;
using test::Threads;
using test::workbook_parts;

// Every row of the sheet in full, or the Error before the first.
std::string dump(const Workbook& workbook, const Arguments& arguments) {
  std::unique_ptr<FieldRows> rows;
  if (std::optional<Error> error = FieldRows::open(arguments, workbook, workbook.sheets[0], rows))
    return "Error: " + error->message;
  std::string out;
  while (rows->next()) {
    out += std::to_string(rows->row()) + ' ' + std::to_string(rows->line());
    for (const RowField& field : rows->fields()) {
      uint64_t bits;
      std::memcpy(&bits, &field.number, 8);
      out += '|' + std::to_string(static_cast<int>(field.kind)) + ':' + std::to_string(bits) + ':';
      out += field.text();
    }
    out += '\n';
  }
  return out;
}

// A sheet of `rows` rows: shared and inline texts with blanks around them,
// numbers, booleans, errors; hidden rows and a hidden column; rows without
// cells; merged areas across many rows and columns.
std::string generated_sheet(int rows) {
  std::string data = "<cols><col min=\"3\" max=\"3\" hidden=\"1\"/></cols><sheetData>";
  for (int r = 1; r <= rows; ++r) {
    if (r % 9 == 4 || (r > rows / 2 && r < rows / 2 + 40)) continue;  // without cells
    const std::string n = std::to_string(r);
    data += "<row r=\"" + n + "\"" + (r % 7 == 0 ? " hidden=\"1\"" : "") + ">";
    data += "<c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r % 5) + "</v></c>";
    if (r % 3 != 0) data += "<c r=\"B" + n + "\"><v>" + std::to_string(r * 0.125) + "</v></c>";
    data += "<c r=\"C" + n + "\" t=\"inlineStr\"><is><t> c" + n + " </t></is></c>";
    if (r % 4 == 0) data += "<c r=\"D" + n + "\" t=\"b\"><v>" + std::to_string(r % 8 / 4) + "</v></c>";
    if (r % 6 == 0) data += "<c r=\"E" + n + "\" t=\"e\"><v>#DIV/0!</v></c>";
    if (r % 10 == 0) data += "<c r=\"F" + n + "\" t=\"str\"><v>\tf" + n + "\n</v></c>";
    data += "</row>";
  }
  data += "</sheetData><mergeCells>";
  for (int r = 5; r + 30 < rows; r += 97)
    data += "<mergeCell ref=\"A" + std::to_string(r) + ":B" + std::to_string(r + 30) + "\"/>";
  data += "<mergeCell ref=\"D2:F" + std::to_string(rows - 3) + "\"/></mergeCells>";
  return data;
}

const std::string kStrings =
    "<si><t>  zero</t></si><si><t>one "
    "</t></si><si><t/></si><si><t>3</t></si><si><r><t>fo</t></r><r><t>ur</t></r></si>";

TEST(FieldRowsAhead, TheRowsOfOneWalk) {
  const int kRows = 3000;
  const std::string bytes =
      test::zip_bytes(workbook_parts(BookFixture{{{"S", generated_sheet(kRows)}}, kStrings, {}}));
  Workbook workbook;
  ASSERT_FALSE(read_workbook_from_memory(bytes, workbook));
  struct Options {
    IncludeHidden hidden;
    FillMergedCells fill;
    TrimSpaces trim;
    uint32_t skip;
  };
  const Options option_sets[] = {
      {IncludeHidden::none, FillMergedCells::none, TrimSpaces::none, 0},
      {IncludeHidden::both, FillMergedCells::both, TrimSpaces::both, 0},
      {IncludeHidden::rows, FillMergedCells::vertical, TrimSpaces::start, 17},
      {IncludeHidden::columns, FillMergedCells::horizontal, TrimSpaces::end, 1500},
  };
  for (const Options& set : option_sets) {
    Arguments arguments;
    arguments.include_hidden = set.hidden;
    arguments.fill_merged_cells = set.fill;
    arguments.trim = set.trim;
    arguments.skip_rows = set.skip;
    SCOPED_TRACE("options " + std::to_string(&set - option_sets));
    std::string walked;
    {
      Threads one(1, 0);
      walked = dump(workbook, arguments);
    }
    ASSERT_GT(std::count(walked.begin(), walked.end(), '\n'), (kRows - set.skip) / 2);
    // Ranges of a row, of a few rows, of many; as many helpers as ranges and fewer.
    for (const auto& [threads, piece] :
         std::vector<std::pair<unsigned, size_t>>{{2, 1}, {3, 5}, {8, 40}, {4, 700}, {16, 3}}) {
      Threads ahead(threads, piece);
      EXPECT_TRUE(walked == dump(workbook, arguments)) << threads << " threads, ranges of weight " << piece;
    }
  }
}

// The skip_rows check comes before any helper starts, and a sheet whose rows
// are all left out or beyond the extent gives none, made ahead or not.
TEST(FieldRowsAhead, NoRowsAndTheSkipRowsError) {
  const std::string hidden_only =
      "<sheetData><row r=\"2\" hidden=\"1\"><c r=\"A2\"><v>1</v></c></row>"
      "<row r=\"3\" hidden=\"1\"><c r=\"B3\"><v>2</v></c></row></sheetData>";
  Workbook workbook;
  ASSERT_FALSE(read_workbook_from_memory(
      test::zip_bytes(workbook_parts(BookFixture{{{"S", hidden_only}}, "", {}})), workbook));
  for (unsigned threads : {1u, 4u}) {
    Threads set(threads, 1);
    Arguments arguments;
    EXPECT_EQ(dump(workbook, arguments), "1 1|0:0:|0:0:\n");  // row 1 is the empty line; 2 and 3 hidden
    arguments.skip_rows = 1;
    EXPECT_EQ(dump(workbook, arguments), "");
    arguments.skip_rows = 4;
    EXPECT_EQ(dump(workbook, arguments).substr(0, 7), "Error: ");
  }
}

// Rows closed after a few rows, or before the first, while the helpers make
// the batches ahead: they stop and end with the rows.
TEST(FieldRowsAhead, ClosedWhileHelpersMakeRows) {
  const std::string bytes =
      test::zip_bytes(workbook_parts(BookFixture{{{"S", generated_sheet(4000)}}, kStrings, {}}));
  Workbook workbook;
  ASSERT_FALSE(read_workbook_from_memory(bytes, workbook));
  Threads ahead(6, 2);
  const Arguments arguments;
  for (int pulled : {0, 1, 50, 3000}) {
    std::unique_ptr<FieldRows> rows;
    ASSERT_FALSE(FieldRows::open(arguments, workbook, workbook.sheets[0], rows));
    for (int i = 0; i < pulled; ++i) ASSERT_TRUE(rows->next());
    if (pulled > 0) {
      EXPECT_EQ(rows->line(), static_cast<uint64_t>(pulled));
    }
  }
}

}  // namespace
}  // namespace gridspill
