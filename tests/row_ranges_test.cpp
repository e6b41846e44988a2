// Rows in ranges: the line counts that ranges start from, the cutting of the
// rows, and conversions on worker threads with ranges of a few rows against
// the conversion on one thread, byte for byte, errors included.
#include "gridspill/row_ranges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "gridspill/extent.h"
#include "gridspill/output.h"
#include "gridspill/rows.h"
#include "platform/processors.h"
#include "support/fixture.h"
#include "support/process.h"
#include "support/reading.h"

namespace gridspill {
namespace {

using test::Threads;

// Sorts the cells by position and indexes them by row, as the reader leaves them.
void sort_and_index(SheetData& sheet) {
  std::sort(sheet.cells.begin(), sheet.cells.end(), [](const CellEntry& a, const CellEntry& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  sheet.cell_rows.clear();
  for (uint32_t i = 0; i < sheet.cells.size(); ++i) {
    if (sheet.cell_rows.empty() || sheet.cell_rows.back().row != sheet.cells[i].row)
      sheet.cell_rows.push_back({sheet.cells[i].row, i, i});
    sheet.cell_rows.back().end = i + 1;
  }
}

// A blank cell; its content is set after.
CellEntry cell_at(uint32_t column, uint32_t row) {
  CellEntry cell{};
  cell.column = column;
  cell.row = row;
  cell.set_blank();
  return cell;
}

// Row records in stored order: runs, single rows, overlapping runs, a run
// whose first row is past its last, hidden or not.
std::vector<RowInfo> random_records(std::mt19937& random, uint32_t rows) {
  std::vector<RowInfo> records;
  for (uint32_t row = 1; row <= rows; ++row) {
    const uint32_t pick = random() % 8;
    if (pick < 3) continue;  // no record
    uint32_t last = pick == 7 ? row + random() % 6 : row;
    if (pick == 6 && row > 2) last = row - 2;  // first past last
    records.push_back({row, last, random() % 3 == 0});
    if (pick == 7) row = last - (random() % 2);  // the next record may overlap this one
  }
  return records;
}

TEST(LineCounter, CountsWhatTheRowDecisionKeeps) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    const uint32_t rows = 1 + random() % 60;
    const std::vector<RowInfo> records = random_records(random, rows);
    for (bool keep_hidden : {false, true}) {
      RowDecider decider(records, keep_hidden);
      LineCounter counter(records, keep_hidden);
      uint64_t first = 1 + random() % 3;
      while (first <= rows + 5) {
        const uint64_t last = first + random() % 9;
        uint64_t expected = 0;
        for (uint64_t row = first; row <= last; ++row)
          expected += decider.decide(static_cast<uint32_t>(row)) != RowDecision::LeftOut;
        ASSERT_EQ(counter.count(first, last), expected) << round << " rows " << first << ".." << last;
        first = last + 1 + random() % 3;  // rows between the counted ones are passed over
      }
    }
  }
  // Stretches of billions of rows cost one step each.
  const std::vector<RowInfo> far = {{2, 3, true}, {4000000000u, 4294967295u, true}};
  LineCounter counter(far, false);
  EXPECT_EQ(counter.count(1, 4294967295u), 4294967295u - 2 - 294967296u);
}

TEST(SplitRows, RangesFollowEachOtherWithTheirLineCounts) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    SheetData sheet;
    const uint32_t rows = 1 + random() % 80;
    for (uint32_t row = 1; row <= rows; ++row)
      for (uint32_t column = 1; column <= 4; ++column)
        if (random() % 3 == 0) sheet.cells.push_back(cell_at(column, row));
    sort_and_index(sheet);
    sheet.rows = random_records(random, rows);
    const bool keep_hidden = round % 2;
    const uint64_t first = 1 + random() % 5, last = rows + random() % 4, weight = 1 + random() % 60;
    const std::vector<RowRange> ranges = split_rows(sheet, keep_hidden, first, last, weight);
    if (first > last) {
      EXPECT_TRUE(ranges.empty());
      continue;
    }
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.front().first_row, first);
    EXPECT_EQ(ranges.back().last_row, last);
    RowDecider decider(sheet.rows, keep_hidden);
    uint64_t lines = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
      const RowRange& range = ranges[i];
      ASSERT_LE(range.first_row, range.last_row);
      if (i > 0) {
        ASSERT_EQ(range.first_row, ranges[i - 1].last_row + 1);
      }
      const uint64_t work = rows_weight(sheet, range.first_row, range.last_row);
      // Each range but the last has its weight, and would lack it without its last row.
      if (i + 1 < ranges.size()) {
        EXPECT_GE(work, weight);
        EXPECT_LT(rows_weight(sheet, range.first_row, range.last_row - 1), weight);
      }
      EXPECT_EQ(range.lines_before, lines);
      for (uint64_t row = range.first_row; row <= range.last_row; ++row)
        lines += decider.decide(static_cast<uint32_t>(row)) != RowDecision::LeftOut;
    }
  }
  // Empty stretches are cut without a step per row.
  SheetData sparse;
  sparse.cells = {cell_at(1, 1), cell_at(2, 1), cell_at(1, 4294967295u)};
  sort_and_index(sparse);
  const std::vector<RowRange> ranges = split_rows(sparse, false, 1, 4294967295u, uint64_t{1} << 30);
  // Row 1 weighs 1 + 2 * 16, the empty rows one each.
  static_assert(kCellWeight == 16);
  ASSERT_EQ(ranges.size(), 5u);
  EXPECT_EQ(ranges[0].last_row, (uint64_t{1} << 30) - 32);
  EXPECT_EQ(ranges[3].last_row, 4294967264u);
  EXPECT_EQ(ranges[4].first_row, 4294967265u);
  EXPECT_EQ(ranges[4].lines_before, 4294967264u);
}

TEST(SplitRows, LongStretchesWithoutCellsAreTakenWhole) {
  SheetData sheet;
  sheet.cells = {cell_at(1, 1), cell_at(2, 1), cell_at(1, 5), cell_at(1, 4294967295u)};
  sort_and_index(sheet);
  sheet.rows = {{70, 4294967294u, true}};
  struct Case {
    uint64_t weight;
    bool keep_hidden;
    std::vector<RowRange> expected;
  };
  const Case cases[] = {
      // Rows 2..4 are short of the stretch taken whole: cut row by row, as
      // the weight says; rows 6..4294967294 in one range, hidden ones or not.
      {1,
       true,
       {{1, 1, 0},
        {2, 2, 1},
        {3, 3, 2},
        {4, 4, 3},
        {5, 5, 4},
        {6, 4294967294u, 5},
        {4294967295u, 4294967295u, 4294967294u}}},
      {1,
       false,
       {{1, 1, 0},
        {2, 2, 1},
        {3, 3, 2},
        {4, 4, 3},
        {5, 5, 4},
        {6, 4294967294u, 5},
        {4294967295u, 4294967295u, 69}}},
      // Rows 1..5 reach the weight of 40 at row 5; the long stretch is one
      // range, though it weighs far more.
      {40, true, {{1, 5, 0}, {6, 4294967294u, 5}, {4294967295u, 4294967295u, 4294967294u}}},
  };
  for (const Case& c : cases) {
    const std::vector<RowRange> ranges = split_rows(sheet, c.keep_hidden, 1, 4294967295u, c.weight, 64);
    ASSERT_EQ(ranges.size(), c.expected.size()) << c.weight;
    for (size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_EQ(ranges[i].first_row, c.expected[i].first_row) << c.weight << " range " << i;
      EXPECT_EQ(ranges[i].last_row, c.expected[i].last_row) << c.weight << " range " << i;
      EXPECT_EQ(ranges[i].lines_before, c.expected[i].lines_before) << c.weight << " range " << i;
    }
  }
}

// The tests' switch of tiny pieces on an extent reaching the last row: the
// lines begin as on one thread (the run is cut short, the reader closing
// the pipe), instead of one range being made per row of four billion.
TEST(SplitRows, TinyPiecesOnTheLargestExtentAsOnOneThread) {
  const std::string body =
      "<sheetData><row r=\"1\"><c r=\"A1\" t=\"str\"><v>a</v></c><c r=\"B1\"><v>1</v></c>"
      "</row><row r=\"3\"><c r=\"B3\" t=\"str\"><v>b</v></c></row>"
      "<row r=\"4294967295\"><c r=\"A4294967295\" t=\"str\"><v>z</v></c></row></sheetData>";
  const test::TempFile book(test::zip_bytes(test::workbook_parts(test::BookFixture{{{"S", body}}, "", {}})));
  const bool sanitized = test::built_with_asan() || test::built_with_tsan();
  auto run = [&](std::vector<std::string> env) {
    test::ProcessOptions options;
    options.argv = {GRIDSPILL_SEAMS_BINARY, "-n", "sequential", book.path()};
    options.env = std::move(env);
    options.stdout_mode = test::StdoutMode::Digest;
    options.digest_limit = uint64_t{4} << 20;
    options.address_space_limit = sanitized ? 0 : uint64_t{1} << 30;
    return test::run_process(options);
  };
  const test::ProcessResult serial = run({"GRIDSPILL_THREADS=1"});
  ASSERT_TRUE(serial.out_cut) << serial.err;
  for (const char* threads : {"GRIDSPILL_THREADS=2", "GRIDSPILL_THREADS=8"}) {
    const test::ProcessResult pieces = run({threads, "GRIDSPILL_TEST_PIECE=1"});
    EXPECT_EQ(pieces.signal, 0) << threads << ": " << pieces.err;
    EXPECT_TRUE(pieces.out_cut) << threads << ": " << pieces.err;
    EXPECT_EQ(pieces.out_bytes, serial.out_bytes) << threads;
    EXPECT_EQ(pieces.out_digest, serial.out_digest) << threads;
    // Both end at the closed pipe, as a fatal stop.
    EXPECT_EQ(pieces.status, serial.status) << threads;
    EXPECT_NE(pieces.err.find("Broken pipe"), std::string::npos) << pieces.err;
  }
}

struct Converted {
  std::string out;
  std::optional<Error> error;
};

Converted convert(const Arguments& arguments, const Workbook& workbook, const SheetData& sheet,
                  OutputDevice device, unsigned threads, size_t piece) {
  Threads setting(threads, piece);
  Output out = Output::in_memory(device);
  Converted result;
  result.error = convert_sheet(arguments, workbook, sheet, out);
  result.out = out.text();
  return result;
}

void expect_same_as_one_thread(const Arguments& arguments, const Workbook& workbook, const SheetData& sheet,
                               const std::string& label, OutputDevice device = OutputDevice::other) {
  const Converted serial = convert(arguments, workbook, sheet, device, 1, 0);
  for (unsigned threads : {2u, 3u, 8u}) {
    for (size_t piece : {size_t{1}, size_t{2}, size_t{5}, size_t{0}}) {
      const Converted parallel = convert(arguments, workbook, sheet, device, threads, piece);
      ASSERT_EQ(parallel.out, serial.out) << label << ", " << threads << " threads, pieces of " << piece;
      ASSERT_EQ(parallel.error.has_value(), serial.error.has_value()) << label;
      if (serial.error) {
        ASSERT_EQ(parallel.error->message, serial.error->message) << label;
      }
    }
  }
}

// A sheet of texts (some holding the separator, a line break, a control
// character or white space at an end), numbers, booleans, blanks and shared
// strings; row and column records, some hidden; merged areas.
struct RandomBook {
  Workbook workbook;
  SheetData sheet;

  explicit RandomBook(std::mt19937& random) {
    const char* const texts[] = {
        "a", " b ", "c;d", "e\nf", "\x1B[1m", "", "long text here", "\xC3\xA9\xC2\x9B"};
    for (const char* text : {"s0", "s;1", " s2", ""}) {
      workbook.shared_strings.entries.push_back({workbook.shared_strings.text.size(), true,
                                                 static_cast<uint32_t>(std::string_view(text).size()), 0});
      workbook.shared_strings.text += text;
    }
    const uint32_t rows = 1 + random() % 40, columns = 1 + random() % 7;
    for (uint32_t row = 1; row <= rows; ++row) {
      if (random() % 5 == 0) continue;  // a row without cells
      for (uint32_t column = 1; column <= columns; ++column) {
        const uint32_t pick = random() % 12;
        if (pick < 3) continue;
        CellEntry cell = cell_at(column, row);
        if (pick < 6) {
          std::string_view text = texts[random() % std::size(texts)];
          if (random() % 6 != 0 && text.find(';') != std::string_view::npos)
            text = "plain";  // errors stay rare
          cell.set_text({static_cast<uint32_t>(sheet.text.size()), static_cast<uint32_t>(text.size())});
          sheet.text.append(text);
        } else if (pick < 8) {
          cell.set_number(static_cast<double>(static_cast<int>(random() % 2001) - 1000) / 8);
        } else if (pick < 10) {
          // Entry 1 holds the separator: rarely chosen, so that errors stay rare.
          uint32_t index = static_cast<uint32_t>(random() % 4);
          if (index == 1 && random() % 4 != 0) index = 0;
          // The kind says only whether the entry had runs; its text is what is written.
          cell.set_shared(random() % 4 == 0 ? StoredKind::SharedRuns : StoredKind::SharedPlain, index);
        } else if (pick == 10) {
          cell.set_boolean(random() % 2);
        }
        sheet.cells.push_back(cell);
      }
    }
    sort_and_index(sheet);
    sheet.rows = random_records(random, rows);
    if (random() % 2) sheet.columns.push_back({2, static_cast<uint32_t>(2 + random() % 2), true});
    for (uint32_t area = random() % 4; area > 0; --area) {
      const uint32_t c = 1 + random() % columns, r = 1 + random() % rows;
      sheet.merged.push_back(
          {c, r, static_cast<uint32_t>(c + random() % 3), static_cast<uint32_t>(r + random() % 6)});
    }
  }
};

TEST(RowRanges, RandomSheetsUnderEveryOptionAsOnOneThread) {
  std::mt19937 random(2024);
  for (int round = 0; round < 120; ++round) {
    RandomBook book(random);
    Arguments arguments;
    arguments.number_rows = static_cast<NumberRows>(round % 3);
    arguments.fill_merged_cells = static_cast<FillMergedCells>(round / 3 % 4);
    arguments.include_hidden = static_cast<IncludeHidden>(round / 12 % 4);
    arguments.skip_rows = round % 5 == 0 ? 3 : 0;
    arguments.trim = static_cast<TrimSpaces>(round % 4);
    if (round % 7 == 0) arguments.replace_separator_by = ",";
    const std::string label = "round " + std::to_string(round);
    expect_same_as_one_thread(arguments, book.workbook, book.sheet, label);
    if (round % 10 == 0)
      expect_same_as_one_thread(arguments, book.workbook, book.sheet, label, OutputDevice::terminal);
  }
}

// A sheet of `rows` rows of three cells, the one at `bad_row` holding the
// separator.
SheetData rows_with_a_bad_cell(uint32_t rows, uint32_t bad_row) {
  SheetData sheet;
  sheet.text = "x;y";
  for (uint32_t row = 1; row <= rows; ++row)
    for (uint32_t column = 1; column <= 3; ++column) {
      CellEntry cell = cell_at(column, row);
      cell.set_text(row == bad_row && column == 2 ? TextRef{0, 3} : TextRef{0, 1});
      sheet.cells.push_back(cell);
    }
  sort_and_index(sheet);
  sheet.rows = {{1, rows, false}};
  return sheet;
}

// The extent's pass over the cells in parts on threads (the tests' tiny
// pieces take it for any sheet): the widest of the parts' is the serial one.
TEST(RowRanges, ExtentOnThreadsAsOnOneThread) {
  std::mt19937 random(77);
  for (int round = 0; round < 200; ++round) {
    RandomBook book(random);
    Extent serial;
    {
      Threads setting(1, 0);
      serial = find_extent(book.workbook, book.sheet);
    }
    for (unsigned threads : {2u, 3u, 8u}) {
      Threads setting(threads, 1);
      const Extent parallel = find_extent(book.workbook, book.sheet);
      ASSERT_EQ(parallel.last_column, serial.last_column)
          << "round " << round << ", " << threads << " threads";
      ASSERT_EQ(parallel.last_row, serial.last_row) << "round " << round;
    }
  }
}

TEST(RowRanges, AnErrorInARangeEndsTheOutputWhereOneThreadEnds) {
  const size_t threads_before = test::process_threads();
  const Workbook workbook;
  Arguments arguments;
  arguments.number_rows = NumberRows::sequential;
  for (uint32_t bad_row : {1u, 2u, 17u, 5000u, 99999u, 100000u}) {
    const SheetData sheet = rows_with_a_bad_cell(100000, bad_row);
    const Converted serial = convert(arguments, workbook, sheet, OutputDevice::other, 1, 0);
    ASSERT_TRUE(serial.error);
    EXPECT_EQ(serial.error->message, "Cell B" + std::to_string(bad_row) +
                                         " contains separator char, use -r to choose a replacement char");
    EXPECT_TRUE(serial.out.ends_with(std::to_string(bad_row) + ";x;")) << bad_row;
    for (unsigned threads : {2u, 8u})
      for (size_t piece : {size_t{0}, size_t{3}, size_t{1000}}) {
        const Converted parallel = convert(arguments, workbook, sheet, OutputDevice::other, threads, piece);
        EXPECT_EQ(parallel.out, serial.out) << bad_row << ", " << threads << " threads, pieces of " << piece;
        ASSERT_TRUE(parallel.error);
        EXPECT_EQ(parallel.error->message, serial.error->message);
        EXPECT_TRUE(test::threads_come_back_to(threads_before)) << "a thread outlived the conversion";
      }
  }
}

TEST(RowRanges, RunningOutOfMemoryInARangeEndsTheOutputThereOnEveryThread) {
  // Range 120 of 200 fails to allocate after writing a part of its lines:
  // the output is the ranges before it and that part, as on one thread, and
  // the failure comes out on the calling thread once every helper has ended.
  const size_t threads_before = test::process_threads();
  std::vector<RowRange> ranges;
  for (uint64_t i = 0; i < 200; ++i) ranges.push_back({i + 1, i + 1, i});
  std::string expected;
  for (uint64_t i = 0; i < 120; ++i) expected += "r" + std::to_string(i + 1) + "\n";
  expected += "part of r121";
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    const FormatRange format = [](unsigned, const RowRange& range, Output& out) -> std::optional<Error> {
      if (range.first_row == 121) {
        out.write("part of r121");
        throw std::bad_alloc();
      }
      out.write("r" + std::to_string(range.first_row) + "\n");
      return std::nullopt;
    };
    Output out = Output::in_memory();
    EXPECT_THROW(write_ranges(ranges, threads, format, out), std::bad_alloc) << threads << " threads";
    EXPECT_EQ(out.text(), expected) << threads << " threads";
    EXPECT_TRUE(test::threads_come_back_to(threads_before)) << "a thread outlived the conversion";
  }
}

TEST(RowRanges, RangesLongerThanAPartAreHandedOnWhileTheyAreMade) {
  // Fields of 64 KiB: a range of a few rows is several MiB, more than a
  // range's output keeps before the writer takes it.
  Workbook workbook;
  SheetData sheet;
  sheet.text.assign(size_t{64} << 10, 'w');
  sheet.text[100] = '\n';  // a rewritten field among the copied ones
  for (uint32_t row = 1; row <= 100; ++row)
    for (uint32_t column = 1; column <= 4; ++column) {
      CellEntry cell = cell_at(column, row);
      cell.set_text({0, static_cast<uint32_t>(sheet.text.size() - (row + column) % 7)});
      sheet.cells.push_back(cell);
    }
  sort_and_index(sheet);
  sheet.rows = {{1, 100, false}};
  Arguments arguments;
  arguments.number_rows = NumberRows::as_is;
  const Converted serial = convert(arguments, workbook, sheet, OutputDevice::other, 1, 0);
  ASSERT_FALSE(serial.error);
  ASSERT_GT(serial.out.size(), size_t{24} << 20);
  for (size_t piece : {size_t{40}, size_t{500}}) {
    const Converted parallel = convert(arguments, workbook, sheet, OutputDevice::other, 4, piece);
    EXPECT_FALSE(parallel.error);
    EXPECT_TRUE(parallel.out == serial.out) << "pieces of " << piece;  // not printed: 26 MB
  }
}

}  // namespace
}  // namespace gridspill
