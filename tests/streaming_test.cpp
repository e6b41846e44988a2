// The selected sheet kept in memory and streamed (measured, then read again as
// its lines are written): the same lines, the same Error, the same partial
// line, whatever the window; and the sheets that keep the in-memory path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../fuzz/harness.h"
#include "gridspill/gridspill.h"
#include "gridspill/output.h"
#include "platform/memory_budget.h"
#include "platform/processors.h"
#include "support/fixture.h"
#include "support/reading.h"
#include "workbook/sheet_stream.h"

namespace gridspill {
namespace {

using test::BookFixture;
using test::workbook_parts;

struct Case {
  const char* what;
  std::string body;                  // the worksheet's inner XML
  std::vector<const char*> options;  // as on the command line, -w and the file left out
  bool streamed;                     // whether GRIDSPILL_MEMORY=0 streams it
  std::string expected;              // the lines, then "|Error: ..." or "|no Error"
};

Arguments arguments_of(const std::vector<const char*>& options) {
  std::vector<std::string> args = {"gridspill"};
  for (const char* option : options) args.emplace_back(option);
  args.emplace_back("book.xlsx");
  ParseOutcome outcome = fuzz::parse_strings(args, Environment{});
  EXPECT_TRUE(std::holds_alternative<Arguments>(outcome)) << "options refused";
  return std::holds_alternative<Arguments>(outcome) ? std::get<Arguments>(outcome) : Arguments{};
}

// The case's sheet read kept (the default budget) and streamed (a budget of
// 0): its lines kept are the case's, and streamed they are the same, read
// whole and in windows of each of `windows` cells.
void expect_the_same_on_both_paths(const Case& c, std::initializer_list<size_t> windows) {
  const std::string bytes =
      test::zip_bytes(workbook_parts(BookFixture{{{"S", c.body}}, "<si><t>s</t></si>", {}}));
  const Arguments arguments = arguments_of(c.options);
  Workbook kept, streamed;
  ASSERT_FALSE(read_workbook_from_memory(bytes, kept, read_choices(arguments, kDefaultMemoryMib)));
  ASSERT_FALSE(read_workbook_from_memory(bytes, streamed, read_choices(arguments, 0)));
  EXPECT_EQ(kept.stream != nullptr, false);
  ASSERT_EQ(streamed.stream != nullptr, c.streamed);
  const std::string expected = fuzz::converted(arguments, kept, 0);
  EXPECT_EQ(expected, c.expected);
  EXPECT_EQ(fuzz::converted(arguments, streamed, 0), expected);
  for (size_t window : windows) {
    set_test_window_cells(window);
    EXPECT_EQ(fuzz::converted(arguments, streamed, 0), expected) << "windows of " << window;
    set_test_window_cells(0);
  }
}

TEST(Streaming, SameLinesAsInMemory) {
  const std::string in_order =
      "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\"><v>1.5</v></c></row>"
      "<row r=\"3\" hidden=\"1\"><c r=\"B3\" t=\"inlineStr\"><is><t>hid</t></is></c></row>"
      "<row r=\"4\"><c r=\"A4\"><v>2</v></c><c r=\"B4\" t=\"str\"><v>x;y</v></c></row>"
      "<row r=\"6\"><c r=\"B6\" t=\"b\"><v>1</v></c></row></sheetData>";
  const std::string merged =
      "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"/></row>"
      "<row r=\"2\"><c r=\"A2\"/><c r=\"B2\"/><c r=\"C2\"><v>9</v></c></row></sheetData>"
      "<mergeCells><mergeCell ref=\"A1:B2\"/></mergeCells>";
  const Case cases[] = {
      {"in order, defaults: an Error in the middle of row 4, after its first field",
       in_order,
       {},
       true,
       "s;;1.5\n;;\n2;|Error: Cell B4 contains separator char, use -r to choose a replacement char"},
      {"in order, replaced, numbered, hidden rows left out",
       in_order,
       {"-r", "_", "-n", "sequential"},
       true,
       "1;s;;1.5\n2;;;\n3;2;x_y;\n4;;;\n5;;true;\n|no Error"},
      {"hidden rows kept, skipped rows",
       in_order,
       {"-r", "_", "-i", "rows", "-k", "2", "-n", "as-is"},
       true,
       "3;;hid;\n4;2;x_y;\n5;;;\n6;;true;\n|no Error"},
      {"a hidden column",
       "<cols><col min=\"2\" max=\"2\" hidden=\"1\"/></cols>" + in_order,
       {"-r", ""},
       true,
       "s;1.5\n;\n2;\n;\n;\n|no Error"},
      {"rows and cells without r",
       "<sheetData><row><c><v>1</v></c><c><v>2</v></c></row><row/><row><c/>"
       "<c t=\"inlineStr\"><is><t> a </t></is></c></row></sheetData>",
       {"-t", "both"},
       true,
       "1;2\n;\n;a\n|no Error"},
      {"cells out of order",
       "<sheetData><row r=\"2\"><c r=\"B2\"><v>2</v></c></row><row r=\"1\"><c r=\"A1\">"
       "<v>1</v></c></row></sheetData>",
       {},
       false,
       "1;\n;2\n|no Error"},
      {"a position repeated",
       "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"A1\"><v>3</v></c></row>"
       "</sheetData>",
       {},
       false,
       "3\n|no Error"},
      {"a hyperlink",
       in_order + "<hyperlinks><hyperlink ref=\"E9\"/></hyperlinks>",
       {"-r", "_"},
       false,
       "s;;1.5\n;;\n2;x_y;\n;;\n;true;\n|no Error"},
      {"merged, fill none", merged, {}, true, "s;;\n;;9\n|no Error"},
      {"merged, fill horizontal", merged, {"-f", "horizontal"}, true, "s;s;\n;;9\n|no Error"},
      {"merged, fill vertical", merged, {"-f", "vertical"}, true, "s;;\ns;;9\n|no Error"},
      {"merged, fill both", merged, {"-f", "both"}, true, "s;s;\ns;s;9\n|no Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_the_same_on_both_paths(c, {1, 2, 3});  // windows of a few cells: one ends after every row
  }
}

// Merged areas filled across windows: with windows of one to three cells,
// the top-left cells (an inline text, a shared string, a number, a text
// result) are found in one window and fill cells of later ones; an area
// whose top-left cell is not stored, overlapping areas (the first listed
// wins), areas sharing a top-left cell, hidden rows and columns, rows
// skipped past a top-left cell, trimming, and a filled text that holds the
// separator, an Error in the middle of a row that names the cell written.
TEST(Streaming, MergedFillAcrossWindows) {
  const std::string tall =
      "<sheetData>"
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> in </t></is></c><c r=\"B1\"/>"
      "<c r=\"C1\" t=\"s\"><v>0</v></c><c r=\"D1\"><v>7</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"/><c r=\"B2\"/><c r=\"C2\"/><c r=\"D2\"/></row>"
      "<row r=\"3\" hidden=\"1\"><c r=\"A3\"/><c r=\"C3\"/><c r=\"D3\"/></row>"
      "<row r=\"4\"><c r=\"A4\"/><c r=\"B4\"/><c r=\"C4\"/><c r=\"D4\"><v>4</v></c><c "
      "r=\"E4\"><v>5</v></c></row>"
      "<row r=\"5\"><c r=\"A5\"/><c r=\"B5\" t=\"str\"><v>a;b</v></c><c r=\"C5\"/><c r=\"D5\"/></row>"
      "<row r=\"6\"><c r=\"A6\"/><c r=\"C6\"/><c r=\"D6\"/><c r=\"E6\"><v>6</v></c></row>"
      "</sheetData>";
  const std::string areas =
      "<mergeCells><mergeCell ref=\"A1:B6\"/><mergeCell ref=\"C1:C6\"/><mergeCell ref=\"D1:D3\"/>"
      "<mergeCell ref=\"B5:D6\"/><mergeCell ref=\"E1:E6\"/></mergeCells>";
  const std::string shared_corner =
      "<sheetData><row r=\"1\"><c r=\"A1\" t=\"str\"><v>v</v></c><c r=\"B1\"/></row>"
      "<row r=\"2\"><c r=\"A2\"/><c r=\"B2\"><v>2</v></c></row>"
      "<row r=\"4\"><c r=\"A4\"/><c r=\"B4\"><v>4</v></c></row></sheetData>"
      "<mergeCells><mergeCell ref=\"A1:B1\"/><mergeCell ref=\"A1:A4\"/><mergeCell ref=\"A1:A2\"/>"
      "</mergeCells>";
  const Case cases[] = {
      {"both",
       tall + areas,
       {"-f", "both", "-r", "_"},
       true,
       " in ; in ;s;7;\n in ; in ;s;7;\n in ; in ;s;4;\n in ; in ;s;a_b;\n in ;;s;a_b;\n|no Error"},
      {"vertical",
       tall + areas,
       {"-f", "vertical", "-r", "_"},
       true,
       " in ;;s;7;\n in ;;s;7;\n in ;;s;4;\n in ;a_b;s;;\n in ;;s;;\n|no Error"},
      {"horizontal",
       tall + areas,
       {"-f", "horizontal", "-r", "_"},
       true,
       " in ; in ;s;7;\n;;;;\n;;;4;5\n;a_b;a_b;a_b;\n;;;;6\n|no Error"},
      {"both, an Error in row 5 at the cell filled from B5",
       tall + areas,
       {"-f", "both"},
       true,
       " in ; in ;s;7;\n in ; in ;s;7;\n in ; in ;s;4;\n in ; in ;s;|Error: Cell D5 contains separator char, "
       "use -r to "
       "choose a replacement char"},
      {"both, hidden rows kept, the top-left row skipped, trimmed, numbered",
       tall + areas,
       {"-f", "both", "-r", "_", "-i", "rows", "-k", "2", "-t", "both", "-n", "as-is"},
       true,
       "3;in;;s;7;\n4;in;in;s;4;\n5;in;in;s;a_b;\n6;in;;s;a_b;\n|no Error"},
      {"both, column B hidden",
       "<cols><col min=\"2\" max=\"2\" hidden=\"1\"/></cols>" + tall + areas,
       {"-f", "both", "-r", "_"},
       true,
       " in ;s;7;\n in ;s;7;\n in ;s;4;\n in ;s;a_b;\n in ;s;a_b;\n|no Error"},
      {"areas sharing a top-left cell", shared_corner, {"-f", "both"}, true, "v;v\nv;2\n;\nv;4\n|no Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_the_same_on_both_paths(c, {1, 2, 3, 5});
  }
}

TEST(Streaming, MemoryBudgetSetting) {
  EXPECT_EQ(parse_memory_mib("0"), 0u);
  EXPECT_EQ(parse_memory_mib("64"), 64u);
  EXPECT_EQ(parse_memory_mib("+64"), std::nullopt);
  EXPECT_EQ(parse_memory_mib(""), std::nullopt);
  EXPECT_EQ(parse_memory_mib("1 "), std::nullopt);
  EXPECT_EQ(parse_memory_mib("99999999999999999999999"), UINT64_MAX);
}

// The file rewritten between the two readings, a cell text of row 140000
// changed: a fatal stop saying so, the output ending at a line of a piece
// checked before the change, the same on one thread and on four; and without
// the change, every line. Pieces of the reading's own size (4 MiB), so that
// their text is inflated from the file, not from what a point's state holds;
// deflated (the inflate from a point fails or its text differs) and stored
// (the text is well formed, only its CRC-32 differs).
TEST(StreamingDeathTest, AFileChangedBetweenTheReadingsStopsBeforeWhatChanged) {
  for (int32_t method : {ZIP_CM_DEFLATE, ZIP_CM_STORE}) {
    SCOPED_TRACE(method == ZIP_CM_STORE ? "stored" : "deflated");
    auto sheet_of = [method](const char* changed) {
      std::string body = "<sheetData>";
      for (int row = 1; row <= 150000; ++row) {
        const std::string r = std::to_string(row);
        body += "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + r + "</v></c><c r=\"B" + r +
                "\" t=\"inlineStr\"><is><t>" + (row == 140000 ? changed : "text") + r + "</t></is></c></row>";
      }
      return test::zip_bytes(workbook_parts(BookFixture{{{"S", body + "</sheetData>"}}, "", {}}), method);
    };
    const std::string before = sheet_of("text"), after = sheet_of("TEXT");
    ASSERT_NE(before, after);
    test::TempFile book(before);
    std::string all;  // the lines of the unchanged file
    for (int row = 1; row <= 150000; ++row) all += std::to_string(row) + ";text" + std::to_string(row) + "\n";
    auto convert = [&](const std::string& into, unsigned threads, bool change) {
      setenv("GRIDSPILL_MEMORY", "0", 1);
      set_thread_count(threads);
      if (change)
        set_test_between_readings([&] {
          std::ofstream(book.path(), std::ios::binary | std::ios::trunc)
              << after;  // the same file, rewritten
        });
      int fd = ::open(into.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      Output out(fd, 2, OutputDevice::other);
      Arguments arguments = arguments_of({"-s", ";"});
      arguments.file = book.path();
      std::optional<Error> error = gridspill::gridspill(arguments, out);
      out.flush();
      std::exit(error ? 3 : 0);
    };
    auto read = [](const std::string& path) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      return bytes.str();
    };
    const test::TempFile unchanged("", ".txt");
    EXPECT_EXIT(convert(unchanged.path(), 4, false), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read(unchanged.path()), all);
    std::string first;
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(threads);
      std::ofstream(book.path(), std::ios::binary | std::ios::trunc) << before;
      const test::TempFile lines("", ".txt");
      EXPECT_EXIT(convert(lines.path(), threads, true), ::testing::ExitedWithCode(101),
                  "^gridspill: fatal: Can't open .*: the workbook changed while it was being read\n$");
      const std::string written = read(lines.path());
      EXPECT_GT(written.size(), all.size() / 4);  // the pieces before the change, checked, are written
      EXPECT_LT(written.size(), all.find("\n140000;"));
      EXPECT_EQ(written, all.substr(0, written.size()));
      EXPECT_TRUE(written.empty() || written.back() == '\n');
      if (threads == 1)
        first = written;
      else
        EXPECT_EQ(written, first);
    }
  }
}

// Read again a window at a time (a part in UTF-16, which keeps no points to
// read it in pieces from), a sheet whose cells of one row come out of order
// once the file is rewritten between the readings: the same fatal stop, on
// one thread and on four, the lines written before it those of the unchanged
// sheet, ending before that row's window.
TEST(StreamingDeathTest, CellsOutOfOrderInTheSecondReadingStop) {
  auto sheet_of = [](bool swapped) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?><worksheet xmlns=\"" + test::kMain + "\"><sheetData>";
    for (int row = 1; row <= 100000; ++row) {
      const std::string r = std::to_string(row);
      const std::string a = "<c r=\"A" + r + "\"><v>" + r + "</v></c>",
                        b = "<c r=\"B" + r + "\"><v>2</v></c>";
      xml += "<row r=\"" + r + "\">" + (swapped && row == 50000 ? b + a : a + b) + "</row>";
    }
    xml += "</sheetData></worksheet>";
    std::string utf16 = "\xFF\xFE";
    for (char c : xml) utf16 += std::string{c, '\0'};
    return test::zip_bytes(
        workbook_parts(BookFixture{{{"S", ""}}, "", {{"xl/worksheets/sheet1.xml", utf16}}}), ZIP_CM_STORE);
  };
  const std::string before = sheet_of(false), after = sheet_of(true);
  std::string all;  // the lines of the unchanged sheet
  for (int row = 1; row <= 100000; ++row) all += std::to_string(row) + ";2\n";
  test::TempFile book(before);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    std::ofstream(book.path(), std::ios::binary | std::ios::trunc) << before;
    const test::TempFile lines("", ".txt");
    auto convert = [&] {
      setenv("GRIDSPILL_MEMORY", "0", 1);
      set_thread_count(threads);
      set_test_window_cells(1000);
      set_test_between_readings(
          [&] { std::ofstream(book.path(), std::ios::binary | std::ios::trunc) << after; });
      Output out(::open(lines.path().c_str(), O_WRONLY | O_TRUNC), 2, OutputDevice::other);
      Arguments arguments = arguments_of({"-s", ";"});
      arguments.file = book.path();
      std::optional<Error> error = gridspill::gridspill(arguments, out);
      out.flush();
      std::exit(error ? 3 : 0);
    };
    EXPECT_EXIT(convert(), ::testing::ExitedWithCode(101),
                "^gridspill: fatal: Can't open .*: the workbook changed while it was being read\n$");
    std::stringstream written;
    written << std::ifstream(lines.path(), std::ios::binary).rdbuf();
    EXPECT_GT(written.str().size(), all.find("\n30000;"));
    EXPECT_LT(written.str().size(), all.find("\n50000;"));
    EXPECT_EQ(written.str(), all.substr(0, written.str().size()));
  }
}

}  // namespace
}  // namespace gridspill
