// The coordinate rule, the range rule, column letters and A1 text.
#include "workbook/reference.h"

#include <gtest/gtest.h>

#include "gridspill/row_loop.h"

namespace gridspill {
namespace {

// One text and the whole `Coordinate` expected from it. An empty optional means the part was not
// found, which is different from a found zero: "A0" has row 0, while "B" has no row.
struct CoordinateCase {
  const char* text;
  std::optional<uint32_t> column;
  std::optional<uint32_t> row;
  // A mark counts only with the part it stands directly before, so "$7" sets the row's flag and
  // leaves this one false.
  bool column_absolute;
  bool row_absolute;
};

// Letters count in base 26 from A = 1: "AB" is 1*26 + 2 = 28, and "ABCD1" stops after "ABC", 1*676
// + 2*26 + 3 = 731.
TEST(Coordinate, FindsColumnRowAndAbsoluteMarks) {
  const CoordinateCase cases[] = {
      {"B3", 2, 3, false, false},
      {"$B$3", 2, 3, true, true},
      {"AB$10", 28, 10, false, true},
      {"$AB10", 28, 10, true, false},
      {"$7", std::nullopt, 7, false, true},
      {"7", std::nullopt, 7, false, false},
      {"B", 2, std::nullopt, false, false},
      {"$B", 2, std::nullopt, true, false},
      {"ABCD1", 731, std::nullopt, false, false},  // three letters at most; the row must follow them
      {"XFD1048576", 16384, 1048576, false, false},
      {"ZZZ1", 18278, 1, false, false},
      {"A0", 1, 0, false, false},
      {"A007", 1, 7, false, false},
      {"A4294967295", 1, 4294967295u, false, false},
      {"A4294967296", 1, std::nullopt, false, false},  // too large: no row part
      {"A00000000000000000001", 1, 1, false, false},
      {"B3:C4", 2, 3, false, false},  // what follows is ignored
      {"B3x", 2, 3, false, false},
      {"B$", 2, std::nullopt, false, false},  // a "$" without digits belongs to no part
      {"$$B3", std::nullopt, std::nullopt, false, false},
      {"b3", std::nullopt, std::nullopt, false, false},
      {" B3", std::nullopt, std::nullopt, false, false},
      {"", std::nullopt, std::nullopt, false, false},
  };
  for (const CoordinateCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The result is no optional, so a text that holds no reference shows only in its empty parts
    // and false marks.
    Coordinate found = parse_coordinate(c.text);
    EXPECT_EQ(found.column, c.column);
    EXPECT_EQ(found.row, c.row);
    EXPECT_EQ(found.column_absolute, c.column_absolute);
    EXPECT_EQ(found.row_absolute, c.row_absolute);
  }
}

// The plain reading takes only capitals then digits, and agrees with the
// general rule wherever it takes a text.
TEST(Coordinate, PlainReferencesReadAsTheRuleReadsThem) {
  // The flag says whether the plain reading takes the text. Nine digits pass and cannot overflow
  // 32 bits; ten are refused even where the value would fit, as 1234567890 does.
  const std::pair<const char*, bool> cases[] = {
      {"A1", true},   {"J1000000", true}, {"XFD1048576", true},   {"ZZZ999999999", true}, {"A0", true},
      {"A007", true}, {"ABCD1", false},   {"A1234567890", false}, {"$A1", false},         {"A$1", false},
      {"a1", false},  {"A", false},       {"1", false},           {"A1x", false},         {"A1:B2", false},
      {"", false},    {"A 1", false},
  };
  for (const auto& [text, plain] : cases) {
    SCOPED_TRACE(text);
    uint32_t column = 0, row = 0;
    ASSERT_EQ(parse_plain_reference(text, column, row), plain);
    // A refusal does not mean the general rule finds nothing: it still reads "$A1" and "A1:B2", so
    // there is no agreement to check here.
    if (!plain) continue;
    Coordinate general = parse_coordinate(text);
    // Comparing an optional with a plain number also fails when the optional is empty, so this
    // checks that the part was found as well.
    EXPECT_EQ(general.column, column);
    EXPECT_EQ(general.row, row);
    EXPECT_FALSE(general.column_absolute || general.row_absolute);
  }
}

struct RangeCase {
  const char* text;
  // The start fields come from the piece before the colon, the end fields from the piece after it.
  // Without a colon the end stays empty and does not repeat the start.
  std::optional<uint32_t> start_column, start_row, end_column, end_row;
};

TEST(Range, ReadsBothPiecesAsFound) {
  const RangeCase cases[] = {
      {"B2:C3", 2, 2, 3, 3},
      {"$B$2:$C$3", 2, 2, 3, 3},
      {"B2", 2, 2, std::nullopt, std::nullopt},
      {"B:C", 2, std::nullopt, 3, std::nullopt},
      {"2:3", std::nullopt, 2, std::nullopt, 3},
      {"B2:C", 2, 2, 3, std::nullopt},
      {"C3:B2", 3, 3, 2, 2},  // never swapped
      {"b2:c3", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {":", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<MergedArea> area = parse_range(c.text);
    // Even ":" and "b2:c3" give an area, one with four empty fields. The assertion must come
    // before the reads below, since dereferencing an empty optional is undefined.
    ASSERT_TRUE(area.has_value());
    EXPECT_EQ(area->start_column, c.start_column);
    EXPECT_EQ(area->start_row, c.start_row);
    EXPECT_EQ(area->end_column, c.end_column);
    EXPECT_EQ(area->end_row, c.end_row);
  }
}

// The number of colons decides, not what the pieces hold: ":" is still an area, "::" is not.
TEST(Range, TwoColonsAreNoRange) {
  EXPECT_FALSE(parse_range("A1:B2:C3").has_value());
  EXPECT_FALSE(parse_range("::").has_value());
}

// There is no zero digit, so Z = 26 is followed by AA = 27, and XFD is 24*676 + 6*26 + 4 = 16384.
// The largest 32-bit column needs seven letters.
TEST(ColumnLetters, CountsInBijectiveBase26) {
  const std::pair<uint32_t, const char*> cases[] = {
      {1, "A"},
      {2, "B"},
      {26, "Z"},
      {27, "AA"},
      {28, "AB"},
      {52, "AZ"},
      {53, "BA"},
      {702, "ZZ"},
      {703, "AAA"},
      {16384, "XFD"},
      {18278, "ZZZ"},
      {18279, "AAAA"},
      {4294967295u, "MWLQKWU"},
  };
  for (const auto& [column, letters] : cases) EXPECT_EQ(column_letters(column), letters) << column;
}

// Column 0 has no letters; the conversion, naming a cell by its reference,
// stops on it.
TEST(ColumnLetters, ColumnZeroHasNoneAndStopsTheConversion) {
  EXPECT_EQ(column_letters(0), std::nullopt);
  // A valid row and both marks do not help: without letters no partial text such as "$1" comes
  // back.
  EXPECT_EQ(a1_reference(0, 1, true, true), std::nullopt);
  CellEntry cell{};
  cell.row = 1;
  cell.column = 0;
  // The statement runs in a child process, so its exit with code 101 does not end the test run;
  // the pattern is matched against what the child wrote to stderr.
  EXPECT_EXIT(row_loop::field_error(cell, FieldProblem::Separator), testing::ExitedWithCode(101),
              "Column number starts from 1\\.");
}

// The flags come in the order column, then row. Row 0 is written as it is, unlike column 0, which
// gives no text.
TEST(A1Reference, WritesMarksLettersAndRow) {
  EXPECT_EQ(a1_reference(16384, 1048576, false, false), "XFD1048576");
  EXPECT_EQ(a1_reference(3, 7, true, true), "$C$7");
  EXPECT_EQ(a1_reference(27, 1, false, true), "AA$1");
  EXPECT_EQ(a1_reference(2, 3, true, false), "$B3");
  EXPECT_EQ(a1_reference(1, 0, false, false), "A0");
  EXPECT_EQ(a1_reference(1, 4294967295u, false, false), "A4294967295");
}

}  // namespace
}  // namespace gridspill
