// The conversion's stages on sheets built by hand: extent, visible columns,
// row decision, merged-fill index, field steps, selection, and the row loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "gridspill/extent.h"
#include "gridspill/field.h"
#include "gridspill/merged_fill.h"
#include "gridspill/output.h"
#include "gridspill/rows.h"
#include "gridspill/selection.h"
#include "text/utf8.h"

namespace gridspill {
namespace {

// Cells given in any order; build() sorts them and fills cell_rows.
struct SheetBuilder {
  // Grows with each builder call. Text cells refer into sheet.text by offset and size, so that
  // buffer is only ever appended to.
  SheetData sheet;

  SheetBuilder& text(uint32_t column, uint32_t row, std::string_view text) {
    CellEntry cell = entry(column, row, StoredKind::Text);
    // The offset is the buffer's size before the append, so this line has to come first. After
    // "ab" is stored, a text "c" gets offset 2 and size 1. An empty text still becomes a stored
    // Text cell, with size 0.
    cell.value.text = {static_cast<uint32_t>(sheet.text.size()), static_cast<uint32_t>(text.size())};
    sheet.text.append(text);
    sheet.cells.push_back(cell);
    return *this;
  }
  SheetBuilder& number(uint32_t column, uint32_t row, double value) {
    CellEntry cell = entry(column, row, StoredKind::Number);
    cell.value.number = value;
    sheet.cells.push_back(cell);
    return *this;
  }
  SheetBuilder& blank(uint32_t column, uint32_t row) {
    sheet.cells.push_back(entry(column, row, StoredKind::Blank));
    return *this;
  }
  SheetBuilder& error(uint32_t column, uint32_t row) {
    CellEntry cell = entry(column, row, StoredKind::ErrorValue);
    cell.value.error = ErrorLiteral::NA;
    sheet.cells.push_back(cell);
    return *this;
  }
  // Adds a record that covers one row, first and last being the same number. A record over several
  // rows has to be written by hand, as the RowDecision tests do.
  SheetBuilder& row(uint32_t number, bool hidden = false) {
    sheet.rows.push_back({number, number, hidden});
    return *this;
  }
  // Areas keep the order of these calls, and build() leaves them unsorted, because the position in
  // this list decides which area owns a shared cell.
  SheetBuilder& merge(uint32_t c1, uint32_t r1, uint32_t c2, uint32_t r2) {
    sheet.merged.push_back({c1, r1, c2, r2});
    return *this;
  }

  // Puts cells into row-then-column order, then derives cell_rows from that order, so the sorting
  // must come first. A cell pushed into the result afterwards is not covered by cell_rows unless
  // the test extends the range itself.
  SheetData build() {
    auto by_position = [](const CellEntry& a, const CellEntry& b) {
      return a.row != b.row ? a.row < b.row : a.column < b.column;
    };
    // std::sort is not stable, so two cells given for the same position would end up in an
    // unspecified order.
    std::sort(sheet.cells.begin(), sheet.cells.end(), by_position);
    std::sort(sheet.rows.begin(), sheet.rows.end(),
              [](const RowInfo& a, const RowInfo& b) { return a.first < b.first; });
    // Cleared so that a second build() on the same builder starts the index afresh instead of
    // adding to the earlier one.
    sheet.cell_rows.clear();
    // One entry for each row that stores a cell, holding a half-open range of indices into cells.
    // It opens empty at i and its end moves on with each cell of the row: A1, C1, B3 give row 1
    // the range 0 to 2 and row 3 the range 2 to 3.
    for (uint32_t i = 0; i < sheet.cells.size(); ++i) {
      if (sheet.cell_rows.empty() || sheet.cell_rows.back().row != sheet.cells[i].row)
        sheet.cell_rows.push_back({sheet.cells[i].row, i, i});
      sheet.cell_rows.back().end = i + 1;
    }
    // Returns a copy, so the builder keeps its own sheet and changes a test makes to the result do
    // not reach it.
    return sheet;
  }

  // Every row from 1 to `last` has a record that is not hidden.
  SheetBuilder& rows_up_to(uint32_t last) {
    for (uint32_t r = 1; r <= last; ++r) row(r);
    return *this;
  }

 private:
  static CellEntry entry(uint32_t column, uint32_t row, StoredKind kind) {
    // Value-initialised, so that fields a test does not set, such as column_absolute, are not left
    // indeterminate.
    CellEntry cell{};
    cell.column = column;
    cell.row = row;
    cell.kind = static_cast<uint32_t>(kind);
    return cell;
  }
};

// Holds the output beside the error because a failed conversion still leaves the lines and the
// partial line written before it stopped.
struct Converted {
  std::string out;
  std::optional<Error> error;
};

// Runs convert_sheet into memory and copies out the text whether or not it failed. The sheet is
// passed apart from the workbook, so a default workbook does unless the cells refer to shared
// strings.
Converted convert(const Arguments& arguments, const SheetData& sheet,
                  OutputDevice device = OutputDevice::other, const Workbook& workbook = Workbook{}) {
  Output out = Output::in_memory(device);
  Converted result;
  result.error = convert_sheet(arguments, workbook, sheet, out);
  result.out = out.text();
  return result;
}

std::string listing(const Workbook& workbook, OutputDevice device = OutputDevice::other) {
  Output out = Output::in_memory(device);
  write_listing(workbook, out);
  return out.text();
}

TEST(Extent, CountsOnlyNonEmptyTextsEachAxisApart) {
  Workbook workbook;
  SheetData sheet = SheetBuilder()
                        .text(1, 1, "a")
                        .text(3, 5, "")
                        .number(2, 7, 0)
                        .blank(9, 9)
                        .error(8, 10)
                        .text(1, 3, "   ")
                        .build();
  Extent extent = find_extent(workbook, sheet);
  // Both limits come from B7, whose number 0 counts as content. The empty text in C5, the blank in
  // I9 and the error value in H10 lie further out on one or both axes and do not widen the extent.
  EXPECT_EQ(extent.last_column, 2u);
  EXPECT_EQ(extent.last_row, 7u);

  // The widest column may come in any row; later empty cells do not count.
  sheet = SheetBuilder().text(2, 1, "b").text(7, 2, "").number(5, 3, 1).text(1, 4, "x").blank(6, 9).build();
  extent = find_extent(workbook, sheet);
  // The two limits come from different cells here: column 5 from E3 and row 4 from A4.
  EXPECT_EQ(extent.last_column, 5u);
  EXPECT_EQ(extent.last_row, 4u);

  // With no cell that counts, both limits are 0, which cannot be mistaken for a position since
  // columns and rows start at 1.
  SheetData empty = SheetBuilder().blank(4, 4).text(2, 2, "").build();
  extent = find_extent(workbook, empty);
  EXPECT_EQ(extent.last_column, 0u);
  EXPECT_EQ(extent.last_row, 0u);
}

TEST(VisibleColumns, FirstRecordCoveringAColumnDecides) {
  const ColumnInfo records[] = {
      {3, 3, false},                      // C shown: the later hidden record for C does not count
      {2, 4, true},                       // B and D hidden
      {3, 3, true},  {6, 1000000, true},  // F onwards hidden, clipped to the extent
      {0, 0, true},                       // no column 0
      {5, 2, true},                       // empty range
  };
  // A and E have no record that covers them, since the range 5 to 2 holds nothing, so they show. C
  // shows by its first record, B and D are hidden by the second, and F and G by the one that
  // starts at 6.
  EXPECT_EQ(visible_columns(records, 7, false), (std::vector<uint32_t>{1, 3, 5}));
  EXPECT_EQ(visible_columns(records, 7, true), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(visible_columns({}, 3, false), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_TRUE(visible_columns(records, 0, false).empty());
}

TEST(EmptyRowLine, SeparatorsBetweenVisibleColumns) {
  EXPECT_EQ(empty_row_line(";", 4, "\n"), ";;;\n");
  EXPECT_EQ(empty_row_line(";", 1, "\n"), "\n");
  // No visible column gives the same line as one column: just the end of line. Counting separators
  // as columns minus one needs care here, as an unsigned 0 would wrap.
  EXPECT_EQ(empty_row_line(";", 0, "\r\n"), "\r\n");
  // The separator is repeated as a whole byte sequence: three columns take two copies of the
  // three-byte euro sign.
  EXPECT_EQ(empty_row_line("\xE2\x82\xAC", 3, ""), "\xE2\x82\xAC\xE2\x82\xAC");
}

TEST(RowDecision, RecordsDecideUnlessHiddenRowsAreKept) {
  // The leading record for row 0 matches no real row and must not keep the decider from reaching
  // the record for row 1.
  const RowInfo rows[] = {{0, 0, true}, {1, 1, false}, {3, 3, true}, {4, 4, false}};
  RowDecider decider(rows, false);
  EXPECT_EQ(decider.decide(1), RowDecision::Cells);
  // A row without a record gives an empty line, both in a gap between records (2) and past the
  // last record (9).
  EXPECT_EQ(decider.decide(2), RowDecision::EmptyLine);
  EXPECT_EQ(decider.decide(3), RowDecision::LeftOut);
  EXPECT_EQ(decider.decide(4), RowDecision::Cells);
  EXPECT_EQ(decider.decide(9), RowDecision::EmptyLine);

  RowDecider keeping(rows, true);
  // When hidden rows are kept the records no longer matter: rows 2 and 9, which have none, are
  // read for their cells like the others.
  for (uint32_t r : {1u, 2u, 3u, 9u}) EXPECT_EQ(keeping.decide(r), RowDecision::Cells);
}

TEST(RowDecision, RecordsOfManyRowsDecideEachOfThem) {
  // Rows 2-4 shown, 5-7 hidden, 8 missing, 9-4294967295 shown.
  const RowInfo rows[] = {{2, 4, false}, {5, 7, true}, {9, UINT32_MAX, false}};
  // Both ends of the first two ranges are asked for, where an off-by-one would show, and so is the
  // largest row number, which is also the end of the last range.
  const std::pair<uint32_t, RowDecision> expected[] = {
      {1, RowDecision::EmptyLine},      {2, RowDecision::Cells},   {4, RowDecision::Cells},
      {5, RowDecision::LeftOut},        {6, RowDecision::LeftOut}, {7, RowDecision::LeftOut},
      {8, RowDecision::EmptyLine},      {9, RowDecision::Cells},   {1000000, RowDecision::Cells},
      {UINT32_MAX, RowDecision::Cells},
  };
  RowDecider decider(rows, false);
  for (const auto& [row, decision] : expected) EXPECT_EQ(decider.decide(row), decision) << row;
  // Rows asked for with gaps, as after skipped rows.
  RowDecider skipping(rows, false);
  // The first question already falls in the second record, so the decider has to pass over the
  // first one without having been asked about its rows.
  EXPECT_EQ(skipping.decide(6), RowDecision::LeftOut);
  EXPECT_EQ(skipping.decide(8), RowDecision::EmptyLine);
  EXPECT_EQ(skipping.decide(4000000000u), RowDecision::Cells);
}

TEST(MergedFill, FirstAreaInStoredOrderOwnsSharedCells) {
  // A1:B1, then A1:A2, then B1:C3 overlapping the first at B1.
  SheetData sheet =
      SheetBuilder().text(1, 1, "v").merge(1, 1, 2, 1).merge(1, 1, 1, 2).merge(2, 1, 3, 3).build();
  // The areas are built once and only read afterwards, while the MergedFill made from them holds
  // the current row. The 3 is the last column to be filled.
  const MergedAreas areas(sheet, FillMergedCells::both, 3);
  MergedFill fill(areas);
  ASSERT_TRUE(fill.active());
  fill.move_to_row(1);
  // A1 lies in areas 0 and 1, and B1 in areas 0 and 2. Area 0 was stored first and takes both,
  // which leaves area 2 only C1 on this row.
  EXPECT_EQ(fill.area_at(1), 0u);
  EXPECT_EQ(fill.area_at(2), 0u);
  EXPECT_EQ(fill.area_at(3), 2u);
  fill.move_to_row(2);
  // Area 0 ended with row 1, so the areas it hid now come through: area 1 in column A and area 2
  // in column B.
  EXPECT_EQ(fill.area_at(1), 1u);
  EXPECT_EQ(fill.area_at(2), 2u);
  fill.move_to_row(4);  // every area has ended
  for (uint32_t c = 1; c <= 3; ++c) EXPECT_EQ(fill.area_at(c), MergedFill::kNoArea);
  ASSERT_NE(fill.top_left(0), nullptr);
  EXPECT_EQ(fill.top_left(0)->column, 1u);
  EXPECT_EQ(fill.top_left(2), nullptr);  // B1 is not stored
}

TEST(MergedFill, OptionsChooseTheFirstRowOrColumn) {
  SheetData sheet = SheetBuilder().text(2, 2, "m").merge(2, 2, 3, 3).build();
  struct Case {
    FillMergedCells option;
    // Columns are numbered from 1, so the owner of column col is found at index col - 1.
    uint32_t row2[4], row3[4];  // owners of columns 1..4
  };
  constexpr uint32_t no = MergedFill::kNoArea;
  const Case cases[] = {
      {FillMergedCells::horizontal, {no, 0, 0, no}, {no, no, no, no}},
      {FillMergedCells::vertical, {no, 0, no, no}, {no, 0, no, no}},
      {FillMergedCells::both, {no, 0, 0, no}, {no, 0, 0, no}},
  };
  // The area is B2:C3. Horizontal keeps only its first row, B2:C2, vertical only its first column,
  // B2:B3, and both keeps all four cells. Columns A and D stay without an owner throughout.
  for (const Case& c : cases) {
    const MergedAreas areas(sheet, c.option, 4);
    MergedFill fill(areas);
    fill.move_to_row(2);
    for (uint32_t col = 1; col <= 4; ++col)
      EXPECT_EQ(fill.area_at(col), c.row2[col - 1]) << to_text(c.option);
    fill.move_to_row(3);
    for (uint32_t col = 1; col <= 4; ++col)
      EXPECT_EQ(fill.area_at(col), c.row3[col - 1]) << to_text(c.option);
  }
  EXPECT_FALSE(MergedAreas(sheet, FillMergedCells::none, 4).active());
}

TEST(MergedFill, AreasMissingABoundArePassedOver) {
  SheetData sheet = SheetBuilder().text(1, 1, "x").build();
  // Pushed directly because merge() takes four plain numbers and so cannot leave a bound out.
  sheet.merged.push_back({1, 1, std::nullopt, std::nullopt});  // a single cell
  sheet.merged.push_back({std::nullopt, 1, std::nullopt, 3});  // whole rows
  sheet.merged.push_back({3, 1, 1, 1});                        // reversed: holds no cell
  const MergedAreas areas(sheet, FillMergedCells::both, 3);
  MergedFill fill(areas);
  EXPECT_FALSE(fill.active());
}

TEST(MergedFill, AreasEnteringAfterASkippedStretchStillApply) {
  // The loop may jump rows (rows without cells): areas that started before
  // the first visited row enter then; areas that ended before never do.
  SheetData sheet = SheetBuilder().merge(1, 1, 1, 2).merge(2, 2, 2, 9).build();
  const MergedAreas areas(sheet, FillMergedCells::both, 2);
  MergedFill fill(areas);
  fill.move_to_row(5);
  EXPECT_EQ(fill.area_at(1), MergedFill::kNoArea);
  // The owner is the area's index in the stored list, so it is 1 although area 0 had ended before
  // the first visited row.
  EXPECT_EQ(fill.area_at(2), 1u);
}

TEST(MergedFill, OwnersFollowAreasEnteringAndLeavingInAnyOrder) {
  // Overlapping areas of every size, many starting or ending on the same row,
  // visited with rows skipped: at every visited row each column's owner is the
  // first area in stored order that covers it there, as a plain search finds.
  std::mt19937 random(15);
  for (int round = 0; round < 40; ++round) {
    const uint32_t last_column = 1 + random() % 70;
    SheetBuilder builder;
    const int area_count = 1 + static_cast<int>(random() % 60);
    for (int i = 0; i < area_count; ++i) {
      // A start may lie up to five columns right of last_column, so some areas fall wholly outside
      // the filled range.
      uint32_t c1 = 1 + random() % (last_column + 5), r1 = 1 + random() % 30;
      // About a third of the areas may be up to 80 columns wide and the rest at most 6. Rows end
      // at 41 at the latest (30 + 11), so a walk up to row 50 also sees rows where every area has
      // ended.
      uint32_t c2 = c1 + (random() % 3 == 0 ? random() % 80 : random() % 6), r2 = r1 + random() % 12;
      builder.merge(c1, r1, c2, r2);
    }
    const SheetData sheet = builder.build();
    for (FillMergedCells option :
         {FillMergedCells::both, FillMergedCells::horizontal, FillMergedCells::vertical}) {
      SCOPED_TRACE(std::to_string(round) + " " + std::string(to_text(option)));
      // Two fills over the one set of areas, as two threads hold them, each
      // on its own rows: neither moves the other.
      const MergedAreas areas(sheet, option, last_column);
      // An inactive set has no owners to compare, so the round goes on to the next option.
      if (!areas.active()) continue;
      MergedFill fills[2] = {MergedFill(areas), MergedFill(areas)};
      uint32_t rows[2] = {static_cast<uint32_t>(1 + random() % 3), static_cast<uint32_t>(1 + random() % 3)};
      while (rows[0] <= 50 || rows[1] <= 50) {
        // Picks one of the two fills at random, so that their moves interleave. Once one is past
        // row 50, the other is moved alone until it gets there too.
        const int f = rows[0] > 50 ? 1 : rows[1] > 50 ? 0 : static_cast<int>(random() % 2);
        const uint32_t row = rows[f];
        // Steps of 1 to 3 keep each fill's rows strictly rising while leaving gaps of up to two
        // rows.
        rows[f] += 1 + random() % 3;
        fills[f].move_to_row(row);
        for (uint32_t column = 1; column <= last_column; ++column) {
          uint32_t expected = MergedFill::kNoArea;
          // The search stops at the first match, since the loop runs only while expected is still
          // kNoArea. That makes the lowest index win, which is the rule being tested.
          for (uint32_t i = 0; i < sheet.merged.size() && expected == MergedFill::kNoArea; ++i) {
            const MergedArea& a = sheet.merged[i];
            // Horizontal cuts an area down to its first row, and the next line cuts it down to its
            // first column for vertical. The bounds can be dereferenced because merge() set all
            // four.
            const uint32_t end_row = option == FillMergedCells::horizontal ? *a.start_row : *a.end_row;
            const uint32_t end_column = option == FillMergedCells::vertical ? *a.start_column : *a.end_column;
            if (*a.start_column <= column && column <= end_column && *a.start_row <= row && row <= end_row)
              expected = i;
          }
          ASSERT_EQ(fills[f].area_at(column), expected)
              << "fill " << f << " row " << row << " column " << column;
        }
      }
    }
  }
}

TEST(Trim, UnicodeWhiteSpaceAtEachEnd) {
  const std::string spaces[] = {
      "\t",           "\n",           "\v",           "\f",           "\r",           " ",
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (const std::string& s : spaces) {
    // Two spaces at the start show that trimming repeats, and the one between a and b must survive
    // every option. A multi-byte space also has to be taken off whole at the end, where its last
    // byte is met first.
    std::string text = s + s + "a" + s + "b" + s;
    EXPECT_EQ(trim_text(text, TrimSpaces::both), "a" + s + "b");
    EXPECT_EQ(trim_text(text, TrimSpaces::start), "a" + s + "b" + s);
    EXPECT_EQ(trim_text(text, TrimSpaces::end), s + s + "a" + s + "b");
    EXPECT_EQ(trim_text(text, TrimSpaces::none), text);
  }
  // Neighbours of white space are not white space: U+00A1, U+200B, U+2060, U+3001.
  for (std::string_view s : {"\xC2\xA1", "\xE2\x80\x8B", "\xE2\x81\xA0", "\xE3\x80\x81"})
    EXPECT_EQ(trim_text(s, TrimSpaces::both), s);
  // A text of nothing but white space must come out empty, without the trimming from one end
  // running past the other.
  EXPECT_EQ(trim_text(" \t ", TrimSpaces::both), "");
}

struct FieldCase {
  std::string text;
  std::string expected;  // or the problem's name
  FieldProblem problem = FieldProblem::None;
};

// Runs all the cases through one cleaner, so what one call leaves behind must not show in the
// next. The separator is encoded first because the cleaner takes it as UTF-8 bytes.
void check_fields(const Arguments& arguments, const std::vector<FieldCase>& cases) {
  std::string separator;
  append_utf8(separator, arguments.separator);
  FieldCleaner cleaner(arguments, separator);
  for (const FieldCase& c : cases) {
    // Only a view, which may point into the cleaner's own scratch, so it is compared before the
    // next call to clean().
    std::string_view field;
    EXPECT_EQ(cleaner.clean(c.text, field), c.problem) << c.text;
    if (c.problem == FieldProblem::None) {
      EXPECT_EQ(field, c.expected) << c.text;
    }
  }
}

TEST(FieldCleaner, LineBreaksThenSeparatorThenEndOfLine) {
  // By default the separator is a semicolon and the end of line a line feed. A line feed in a text
  // becomes a space and a carriage return goes away, so "a\r\nb" gets one space and the default
  // end of line is not found in the result.
  Arguments plain;
  check_fields(
      plain, {{"a\r\nb", "a b"}, {"x\n", "x "}, {"\r", ""}, {"1;2", "", FieldProblem::Separator}, {"", ""}});

  Arguments trimmed;
  trimmed.trim = TrimSpaces::end;
  check_fields(trimmed, {{"x\r\n", "x"}, {" a b ", " a b"}});

  Arguments blank_separator;
  // Shows the order of the steps: the line feed turns into a space first, and that space then
  // counts as the separator.
  blank_separator.separator = U' ';
  check_fields(blank_separator, {{"a\nb", "", FieldProblem::Separator}});

  Arguments replaced;
  // The end of line is looked for after separators are replaced. "5€" becomes "5|", which now
  // holds the end of line "|", so a replacement can itself bring about the EndOfLine problem.
  replaced.separator = U'\u20AC';
  replaced.replace_separator_by = "|";
  replaced.end_of_line = "|";
  check_fields(replaced, {{"5\u20AC", "", FieldProblem::EndOfLine}, {"a|b", "", FieldProblem::EndOfLine}});
  // Now both replacements apply in turn: "5€6" goes to "5|6" and then to "5//6". The lone bytes E2
  // 82 are only the start of a euro sign and must stay as they are.
  replaced.replace_end_of_line_by = "//";
  check_fields(replaced, {{"5\u20AC6", "5//6"}, {"a|b|", "a//b//"}, {"\xE2\x82", "\xE2\x82"}});

  Arguments both_fail;
  // The text holds both the separator and the end of line, and the separator is the one reported.
  both_fail.end_of_line = "|";
  check_fields(both_fail, {{"a;|", "", FieldProblem::Separator}});

  Arguments empty_replacement;
  // An empty replacement differs from none at all: separators are dropped instead of refused, so
  // ";;" becomes an empty field.
  empty_replacement.replace_separator_by = "";
  check_fields(empty_replacement, {{"1;2", "12"}, {";;", ""}});
}

TEST(FieldCleaner, EmptyEndOfLineIsFoundEverywhere) {
  Arguments arguments;
  arguments.end_of_line = "";
  check_fields(arguments, {{"", "", FieldProblem::EndOfLine}, {"ab", "", FieldProblem::EndOfLine}});
  // The replacement goes before every character and once at the end, so an empty text gets one and
  // "ab" gets three. Positions are counted in characters: the two bytes of é are not split.
  arguments.replace_end_of_line_by = "-";
  check_fields(arguments, {{"", "-"}, {"ab", "-a-b-"}, {"\xC3\xA9z", "-\xC3\xA9-z-"}});
}

// A cleaner copied or moved (as each thread of the row loop may take its own)
// rewrites as the original does, into scratch of its own.
void check_copies_clean_alike(const Arguments& arguments) {
  std::string separator = ";";
  FieldCleaner original(arguments, separator);
  FieldCleaner copy = original;
  FieldCleaner moved = std::move(copy);
  Arguments other;
  FieldCleaner assigned(other, ",");
  // The target was built with other arguments and a comma as separator. The assignment must
  // replace both, or the results below would differ.
  assigned = moved;
  // All three views are read only after all three calls, which works only if each cleaner writes
  // to a buffer of its own.
  std::string_view from_original, from_moved, from_assigned;
  ASSERT_EQ(original.clean("a;b#c\n", from_original), FieldProblem::None);
  ASSERT_EQ(moved.clean("a;b#c\n", from_moved), FieldProblem::None);
  ASSERT_EQ(assigned.clean("a;b#c\n", from_assigned), FieldProblem::None);
  EXPECT_EQ(from_original, "a|b<eol>c ");
  EXPECT_EQ(from_moved, from_original);
  EXPECT_EQ(from_assigned, from_original);
  EXPECT_NE(from_moved.data(), from_original.data());
  EXPECT_NE(from_assigned.data(), from_moved.data());
}

TEST(FieldCleaner, CopiesAndMovesCleanAlike) {
  Arguments arguments;
  arguments.replace_separator_by = "|";
  arguments.end_of_line = "#";
  arguments.replace_end_of_line_by = "<eol>";
  check_copies_clean_alike(arguments);
}

TEST(Selection, NameFirstThenPosition) {
  Workbook workbook;
  for (const char* name : {"1", "Data", "007x"}) workbook.sheets.emplace_back().name = name;
  struct Case {
    const char* worksheet;
    int expected;  // position, or -1 for none
  };
  // "1" finds the sheet of that name at position 0, not the sheet at position 1. "+1" is no
  // sheet's name, so it is read as a number. 4294967296 is one more than 32 bits hold and must be
  // refused, not wrapped to 0.
  const Case cases[] = {
      {"1", 0},  {"Data", 1}, {"data", -1},       {"+1", 1},   {"0", 0},      {"002", 2},
      {"3", -1}, {"-1", -1},  {" 1", -1},         {"1 ", -1},  {"1.0", -1},   {"+", -1},
      {"", -1},  {"++1", -1}, {"4294967296", -1}, {"007x", 2}, {"Data ", -1},
  };
  for (const Case& c : cases) {
    const SheetData* sheet = select_sheet(workbook, c.worksheet);
    // Subtracting the pointers gives the position, and needs the returned sheet to be an element
    // of workbook.sheets, not a copy.
    int found = sheet ? static_cast<int>(sheet - workbook.sheets.data()) : -1;
    EXPECT_EQ(found, c.expected) << '"' << c.worksheet << '"';
  }
  EXPECT_EQ(parse_position("4294967295"), 4294967295u);
  // Leading zeros do not count towards the limit, so a check on the number of digits alone would
  // be wrong.
  EXPECT_EQ(parse_position("0004294967295"), 4294967295u);
  EXPECT_EQ(select_sheet(Workbook{}, "0"), nullptr);
}

TEST(Listing, RightAlignedPositions) {
  Workbook workbook;
  for (int i = 0; i < 1001; ++i)
    workbook.sheets.emplace_back().name = std::string("S").append(std::to_string(i));
  std::string out = listing(workbook);
  EXPECT_EQ(out.substr(0, 40), "Liste of worksheets :\n   0: S0\n   1: S1\n");
  EXPECT_NE(out.find("\n  12: S12\n"), std::string::npos);
  EXPECT_NE(out.find("\n 999: S999\n 1000: S1000\n"), std::string::npos);
  EXPECT_EQ(listing(Workbook{}), "Liste of worksheets :\n");
}

TEST(Listing, NamesShownOnATerminal) {
  Workbook workbook;
  workbook.sheets.emplace_back().name = "a\x1B]0;t\x07\tb\xC2\x9B";
  EXPECT_EQ(listing(workbook, OutputDevice::other),
            "Liste of worksheets :\n   0: a\x1B]0;t\x07\tb\xC2\x9B\n");
  // A control character shows as a caret and the character 0x40 away: 1B gives ^[ and 07 gives ^G.
  // The tab is left alone, and the two-byte control U+009B is written as its code point.
  EXPECT_EQ(listing(workbook, OutputDevice::terminal), "Liste of worksheets :\n   0: a^[]0;t^G\tb<U+009B>\n");
}

TEST(ConvertSheet, TerminalShowsControlsOfTheCellTextsSeparatorAndEndOfLine) {
  // B is hidden and A1:C1 filled across: the column-by-column walk. A1 is
  // trimmed around its controls; the shared string holds a replaced separator.
  SheetData sheet = SheetBuilder()
                        .rows_up_to(2)
                        .text(1, 1, " \x1B[1m\x7F\t ")
                        .blank(2, 1)
                        .blank(3, 1)
                        .text(2, 2, "hidden")
                        .text(3, 2, "x\x1Fy\xC2\x80")
                        .number(4, 2, 7)
                        .merge(1, 1, 3, 1)
                        .build();
  // The builder has no call for column records, so the hidden column B is added to the finished
  // sheet.
  sheet.columns.push_back({2, 2, true});
  Arguments arguments;
  arguments.separator = U'\x1F';
  arguments.replace_separator_by = "+";
  arguments.end_of_line = "\x1E\n";
  arguments.trim = TrimSpaces::both;
  arguments.number_rows = NumberRows::as_is;
  arguments.fill_merged_cells = FillMergedCells::horizontal;
  // The lines hold the row number and columns A, C and D. C1 repeats the trimmed A1, D1 is empty,
  // and in C2 the separator between x and y has become a plus sign.
  EXPECT_EQ(convert(arguments, sheet, OutputDevice::other).out,
            "1\x1F\x1B[1m\x7F\x1F\x1B[1m\x7F\x1F\x1E\n2\x1F\x1Fx+y\xC2\x80\x1F"
            "7\x1E\n");
  // The separator and the end of line's controls shown too, but for its LF.
  EXPECT_EQ(convert(arguments, sheet, OutputDevice::terminal).out,
            "1^_^[[1m^?^_^[[1m^?^_^^\n2^_^_x+y<U+0080>^_7^^\n");

  // Without a replacement the separator in C2 is refused on a terminal too,
  // after the same partial line.
  arguments.replace_separator_by.reset();
  for (OutputDevice device : {OutputDevice::other, OutputDevice::terminal}) {
    Converted result = convert(arguments, sheet, device);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message, "Cell C2 contains separator char, use -r to choose a replacement char");
    // Row 2 stops after its number, the empty A2 and the two separators that follow them. The
    // separator before a field is already out when that field is refused.
    EXPECT_TRUE(result.out.ends_with(device == OutputDevice::other ? "\x1E\n2\x1F\x1F" : "^^\n2^_^_"))
        << result.out;
  }
}

TEST(ConvertSheet, HiddenAndMissingRowsWithNumbering) {
  // Row 2 has no record (an empty-row line even though it stores a cell),
  // row 3 is hidden, column B is hidden.
  SheetBuilder builder;
  builder.text(1, 1, "a")
      .text(2, 1, "b")
      .text(3, 1, "c")
      .text(1, 2, "skipped")
      .number(3, 3, 3)
      .text(1, 4, "d");
  builder.row(1).row(3, true).row(4);
  SheetData sheet = builder.build();
  sheet.columns.push_back({2, 2, true});

  Arguments arguments;
  arguments.number_rows = NumberRows::sequential;
  // Sequential numbers count the lines written, so sheet row 4 gets 3 once hidden row 3 is left
  // out. With as_is below, it keeps its 4.
  EXPECT_EQ(convert(arguments, sheet).out, "1;a;c\n2;;\n3;d;\n");
  arguments.number_rows = NumberRows::as_is;
  EXPECT_EQ(convert(arguments, sheet).out, "1;a;c\n2;;\n4;d;\n");
  arguments.include_hidden = IncludeHidden::both;
  // Keeping hidden rows also changes row 2, which has no record: its stored cell is now written
  // instead of an empty line.
  EXPECT_EQ(convert(arguments, sheet).out, "1;a;b;c\n2;skipped;;\n3;;;3\n4;d;;\n");
  arguments.include_hidden = IncludeHidden::none;
  arguments.number_rows = NumberRows::sequential;
  arguments.skip_rows = 3;  // the hidden row 3 is skipped by number, not by line
  // Skipping goes by sheet rows 1 to 3, which leaves row 4, and the numbering starts again at 1.
  // Skipping three written lines would have left nothing.
  EXPECT_EQ(convert(arguments, sheet).out, "1;d;\n");
}

TEST(ConvertSheet, SkipRowsAgainstTheLastRow) {
  SheetData sheet = SheetBuilder().rows_up_to(5).text(1, 5, "x").build();
  Arguments arguments;
  // Skipping exactly as many rows as there are is allowed and writes nothing. Only a larger number
  // is an error.
  arguments.skip_rows = 5;
  Converted result = convert(arguments, sheet);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.out, "");
  arguments.skip_rows = 6;
  result = convert(arguments, sheet);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message, "Number of rows < number of rows to skip");
  EXPECT_EQ(result.out, "");

  SheetData empty;
  arguments.skip_rows = 0;
  EXPECT_EQ(convert(arguments, empty).out, "");
  // An empty sheet has last row 0, so skipping even one row is already too many.
  arguments.skip_rows = 1;
  EXPECT_TRUE(convert(arguments, empty).error);
}

TEST(ConvertSheet, ErrorNamesTheWrittenCellAndKeepsThePartialLine) {
  SheetBuilder builder;
  builder.rows_up_to(3).text(1, 1, "ok").text(1, 3, "x").text(2, 3, "y").text(3, 3, "1;2").text(4, 3, "z");
  SheetData sheet = builder.build();
  // After sorting, the cells are A1, A3, B3, C3 and D3, so index 3 is C3.
  sheet.cells[3].column_absolute = 1;  // C3 written as $C3
  Arguments arguments;
  arguments.number_rows = NumberRows::as_is;
  Converted result = convert(arguments, sheet);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message, "Cell $C3 contains separator char, use -r to choose a replacement char");
  // Rows 1 and 2 are complete, and row 3 stops after the separator that precedes C3. D3 is not
  // reached.
  EXPECT_EQ(result.out, "1;ok;;;\n2;;;;\n3;x;y;");
}

TEST(ConvertSheet, FilledCellsAreCheckedUnderTheirOwnReference) {
  SheetData sheet = SheetBuilder().rows_up_to(1).text(1, 1, "a|b").blank(2, 1).merge(1, 1, 2, 1).build();
  Arguments arguments;
  arguments.separator = U'|';
  arguments.replace_separator_by = "/";
  arguments.fill_merged_cells = FillMergedCells::horizontal;
  EXPECT_EQ(convert(arguments, sheet).out, "a/b\n");  // the extent is not widened by the fill

  sheet =
      SheetBuilder().rows_up_to(1).text(1, 1, "a|b").blank(2, 1).text(3, 1, "c").merge(1, 1, 2, 1).build();
  EXPECT_EQ(convert(arguments, sheet).out, "a/b|a/b|c\n");
  // Row 1 is hidden, so A2 is the first cell written: it fails under its own name.
  sheet = SheetBuilder()
              .row(1, true)
              .row(2)
              .text(1, 1, "a|b")
              .blank(1, 2)
              .text(2, 2, "z")
              .merge(1, 1, 1, 2)
              .build();
  arguments.replace_separator_by.reset();
  arguments.fill_merged_cells = FillMergedCells::vertical;
  Converted result = convert(arguments, sheet);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message, "Cell A2 contains separator char, use -r to choose a replacement char");
  // Nothing is written before the refused cell: row 1 gives no line, numbering is off, and A2 is
  // the first column.
  EXPECT_EQ(result.out, "");
  arguments.fill_merged_cells = FillMergedCells::none;
  // Without filling, A2 is an empty field and the text of A1 is not used at all, so there is
  // nothing to refuse.
  EXPECT_EQ(convert(arguments, sheet).out, "|z\n");
}

TEST(ConvertSheet, NumberTextsAreCheckedWhenTheirBytesCanClash) {
  const std::string separator_error = "Cell A1 contains separator char, use -r to choose a replacement char";
  const std::string end_of_line_error =
      "Cell A1 contains end of line string, use -R to choose a replacement string";
  // A case with neither out nor error set only requires that the conversion succeeds.
  struct Case {
    char32_t separator;
    const char* end_of_line;
    double number;
    std::string out;  // when no error
    std::string error;
  };
  // Digits, the sign, the decimal point and the letters of the NaN and infinity texts can all
  // equal a separator. The end of line has to match as a whole: "125" contains "25", while "25"
  // shares only the 5 with "5|".
  const Case cases[] = {
      {U';', "\n", -2.5, "-2.5\n", ""},
      {U'.', "\n", 2.5, "", separator_error},
      {U'-', "\n", -1, "", separator_error},
      {U'7', "\n", 17, "", separator_error},
      {U'N', "\n", std::nan(""), "", separator_error},
      {U'f', "\n", -HUGE_VAL, "", separator_error},
      {U';', "5|", 25, "", ""},  // "25" does not hold "5|"
      {U';', "25", 125, "", end_of_line_error},
  };
  for (const Case& c : cases) {
    SheetData sheet = SheetBuilder().rows_up_to(1).number(1, 1, c.number).build();
    Arguments arguments;
    arguments.separator = c.separator;
    arguments.end_of_line = c.end_of_line;
    Converted result = convert(arguments, sheet);
    if (!c.error.empty()) {
      ASSERT_TRUE(result.error) << c.number;
      EXPECT_EQ(result.error->message, c.error);
    } else {
      EXPECT_FALSE(result.error) << c.number;
      if (!c.out.empty()) {
        EXPECT_EQ(result.out, c.out);
      }
    }
  }
}

TEST(ConvertSheet, RowCellsLeaveGapsAndPassOverEmptyCellsBeyondTheLastColumn) {
  // Column D is widest only through an empty text; shared strings and
  // booleans take the stored-kind paths. Every column shows and nothing is
  // merged, so the row's cells drive the walk.
  SheetBuilder builder;
  builder.rows_up_to(3).text(1, 1, "a").number(3, 1, 0.25).text(4, 1, "").blank(9, 1);
  builder.number(2, 2, -7).blank(3, 2).text(1, 3, "z");
  SheetData sheet = builder.build();
  CellEntry shared{};
  shared.column = 3;
  shared.row = 3;
  shared.kind = static_cast<uint32_t>(StoredKind::SharedRuns);
  shared.value.shared = 1;
  CellEntry yes = shared;
  yes.column = 2;
  yes.kind = static_cast<uint32_t>(StoredKind::True);
  // B3 is pushed before C3 so that row 3 stays in column order after A3. Its range is then
  // extended by two, or the new cells would belong to no row.
  sheet.cells.push_back(yes);
  sheet.cells.push_back(shared);
  sheet.cell_rows.back().end += 2;

  Workbook workbook;
  workbook.shared_strings.text = "onetwo";
  workbook.shared_strings.entries = {{0, true, 3, 0}, {3, false, 3, 0}};
  Arguments arguments;
  Converted result = convert(arguments, sheet, OutputDevice::other, workbook);
  EXPECT_FALSE(result.error);
  // The extent ends at column C, so the empty text in D1 and the blank in I1 add no separators. B1
  // and A2 are not stored and come out as empty fields.
  EXPECT_EQ(result.out, "a;;0.25\n;-7;\nz;true;two\n");

  arguments.separator = U'\u00e9';  // two bytes
  arguments.end_of_line = "";
  arguments.replace_end_of_line_by = "|";
  result = convert(arguments, sheet, OutputDevice::other, workbook);
  EXPECT_FALSE(result.error);
  // An empty end of line is found before every character and at the end of
  // each stored field, the empty ones too; not in fields left unstored.
  EXPECT_EQ(result.out, "|a|\u00e9\u00e9|0|.|2|5|\u00e9|-|7|\u00e9||z|\u00e9|t|r|u|e|\u00e9|t|w|o|");
}

TEST(ConvertSheet, LastRowNumberDoesNotOverflow) {
  SheetData sheet = SheetBuilder().row(4294967295u).text(1, 4294967295u, "end").build();
  Arguments arguments;
  // Leaves exactly one row to write, the highest a uint32_t can hold. A loop that stepped past it
  // before comparing would wrap to 0 and not end.
  arguments.skip_rows = 4294967294u;
  arguments.number_rows = NumberRows::as_is;
  Converted result = convert(arguments, sheet);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.out, "4294967295;end\n");
}

}  // namespace
}  // namespace gridspill
