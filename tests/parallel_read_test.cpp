// The read of a workbook on one thread and on several, in whole reads and in
// pieces of a few bytes: the same view to the byte, and when several parts
// fail, the failure the read on one thread meets first. No thread outlives
// the read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../fuzz/harness.h"
#include "platform/processors.h"
#include "support/fixture.h"
#include "support/process.h"
#include "workbook/archive.h"
#include "workbook/read_workbook.h"
#include "workbook/shared_strings.h"
#include "workbook/sheet_pieces.h"
#include "workbook/workbook.h"

namespace gridspill {
namespace {

using test::BookFixture;
using test::Parts;
using test::workbook_parts;
using test::zip_bytes;

// What a read gave: the failure's description, or the dump of the view.
std::string read_result(const std::string& zip, unsigned threads, size_t piece) {
  set_thread_count(threads);
  set_test_piece_size(piece);
  Workbook workbook;
  std::optional<ReaderError> failure = read_workbook_from_memory(zip, workbook);
  set_thread_count(1);
  set_test_piece_size(0);
  if (failure)
    return "failed: " + std::to_string(static_cast<int>(failure->kind)) + " " + failure->description;
  return fuzz::view_bytes(workbook);
}

// Reads `zip` on one thread, then on several (SIZE_MAX as the piece takes
// the threaded paths for any size without cutting the reads), and expects
// the same every time; gives the result on one thread.
std::string expect_same_reads(const std::string& zip) {
  const size_t threads_before = test::process_threads();
  const std::string serial = read_result(zip, 1, 0);
  struct Setting {
    unsigned threads;
    size_t piece;
  };
  for (Setting setting : {Setting{1, 3}, Setting{2, SIZE_MAX}, Setting{3, SIZE_MAX}, Setting{8, SIZE_MAX},
                          Setting{3, 5}, Setting{8, 1}}) {
    SCOPED_TRACE("threads " + std::to_string(setting.threads) + ", pieces of " +
                 std::to_string(setting.piece));
    EXPECT_EQ(read_result(zip, setting.threads, setting.piece), serial);
    EXPECT_TRUE(test::threads_come_back_to(threads_before)) << "threads left behind";
  }
  return serial;
}

std::string expect_same_reads(const BookFixture& book) {
  return expect_same_reads(zip_bytes(workbook_parts(book)));
}

std::string rows_of(const std::string& cells, int rows) {
  std::string xml = "<sheetData>";
  for (int r = 1; r <= rows; ++r) {
    xml += "<row r=\"" + std::to_string(r) + "\">";
    for (char c : cells) {
      if (c == '#')
        xml += std::to_string(r);
      else
        xml += c;
    }
    xml += "</row>";
  }
  return xml + "</sheetData>";
}

std::string sheet_name(size_t s) {
  std::string name = "S";
  name += std::to_string(s);
  return name;
}

const std::string kStrings =
    "<si><t>plain</t></si>"                            // 0
    "<si><r><t>run</t></r><r><t> two</t></r></si>"     // 1
    "<si/>"                                            // 2: neither text nor runs
    "<si><t>caf\xC3\xA9 &amp; \xE2\x82\xAC</t></si>";  // 3

TEST(ParallelRead, ViewsAreTheSame) {
  BookFixture book;
  book.shared_strings = kStrings;
  book.sheets = {
      {"Shared", rows_of("<c r=\"A#\" t=\"s\"><v>0</v></c><c r=\"B#\" t=\"s\"><v>1</v></c>"
                         "<c r=\"C#\" t=\"s\"><v>2</v></c><c r=\"D#\" t=\"s\"><v> 3 </v></c>"
                         "<c r=\"E#\" t=\"s\" s=\"1\"><v>+0003</v></c>",
                         300)},
      {"Mixed",
       "<cols><col min=\"2\" max=\"4\" hidden=\"1\"/></cols>" +
           rows_of("<c r=\"A#\"><v>1.5</v></c><c r=\"B#\" t=\"inlineStr\"><is><t>in&lt;line</t></is></c>"
                   "<c r=\"C#\" t=\"b\"><v>1</v></c><c r=\"D#\" t=\"e\"><v>#N/A</v></c>"
                   "<c r=\"E#\" t=\"str\"><v>_x0041_</v></c><!-- a comment --><c "
                   "r=\"F#\"><v><![CDATA[x]]></v></c>",
                   200) +
           "<mergeCells><mergeCell ref=\"A1:B2\"/></mergeCells>"},
      {"Empty", "<sheetData/>"},
      {"Unordered",
       "<sheetData><row r=\"3\"><c r=\"B3\" t=\"s\"><v>1</v></c></row><row r=\"1\">"
       "<c r=\"C1\" t=\"s\"><v>0</v></c><c r=\"A1\" t=\"s\"><v>3</v></c></row>"
       "<row r=\"3\"><c r=\"B3\" t=\"s\"><v>2</v></c></row></sheetData>"},
  };
  std::string view = expect_same_reads(book);
  EXPECT_EQ(view.rfind("sheet Shared", 0), 0u) << view.substr(0, 200);

  // A shared-string cell naming several entries keeps the last with text or
  // runs: the order matters, whichever thread read it.
  BookFixture repeated;
  repeated.shared_strings = kStrings;
  repeated.sheets = {
      {"S", rows_of("<c r=\"A#\" t=\"s\"><v>1</v><v>2</v></c><c r=\"B#\" t=\"s\"><v>0</v><v>1</v></c>", 5)}};
  expect_same_reads(repeated);
}

TEST(ParallelRead, TheFailureMetFirstOnOneThreadIsTold) {
  const std::string bad_index = "<c r=\"A#\" t=\"s\"><v>4</v></c>";  // four entries
  const std::string bad_xml = "<c r=\"A#\"><v>1</v></c><c r=\"B#\"></x></c>";
  const std::string good = rows_of("<c r=\"A#\" t=\"s\"><v>3</v></c><c r=\"B#\"><v>2</v></c>", 2000);
  struct Case {
    const char* what;
    std::vector<std::string> sheets;
    std::string strings;
    const char* expected;  // the start of the failure the one-thread read gives
  };
  const Case cases[] = {
      {"an index naming no entry before malformed XML in the same sheet",
       {good.substr(0, good.size() - 12) + rows_of(bad_index + bad_xml, 1).substr(11)},
       kStrings,
       "failed: 2 Malformed workbook: xl/worksheets/sheet1.xml: shared string index \"4\" names no entry (4 "
       "in"},
      {"malformed XML in the first sheet, an index naming no entry in the second",
       {good, rows_of(bad_xml, 1), rows_of(bad_index, 1)},
       kStrings,
       "failed: 3 Error at position"},
      {"an index naming no entry in the first sheet, malformed XML in the second",
       {rows_of(bad_index, 1), good, rows_of(bad_xml, 1)},
       kStrings,
       "failed: 2 Malformed workbook: xl/worksheets/sheet1.xml: shared string index"},
      {"an index that is no number",
       {rows_of("<c r=\"A#\" t=\"s\"><v>x1</v></c>", 1), rows_of(bad_xml, 1)},
       kStrings,
       "failed: 2 Malformed workbook: xl/worksheets/sheet1.xml: shared string index \"x1\" names no entry (4 "
       "in"},
      {"an index too large for 32 bits",
       {rows_of("<c r=\"A#\" t=\"s\"><v>99999999999</v></c>", 1)},
       kStrings,
       "failed: 2 Malformed workbook: xl/worksheets/sheet1.xml: shared string index \"99999999999\""},
      {"the shared strings fail, and a sheet after them",
       {rows_of(bad_xml, 1)},
       kStrings + "<si><t>&bad;</t></si>",
       "failed: 2 Malformed workbook: xl/sharedStrings.xml"},
      {"the shared strings fail, every sheet is fine",
       {good, good},
       kStrings + "<si>",
       "failed: 3 Error at position 198"},
      {"a style index after a later sheet's failure",
       {good, rows_of("<c r=\"A#\" s=\"7\"/>", 3), rows_of(bad_xml, 1)},
       kStrings,
       "failed: 2 Malformed workbook: xl/worksheets/sheet2.xml: style index \"7\""},
      {"a sheet whose end tags do not match",
       {good, "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v>"},
       kStrings,
       "failed: 3 Error at position 217: expected </c>, found </worksheet>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BookFixture book;
    book.shared_strings = c.strings;
    for (size_t s = 0; s < c.sheets.size(); ++s) book.sheets.emplace_back(sheet_name(s), c.sheets[s]);
    std::string result = expect_same_reads(book);
    EXPECT_EQ(result.rfind(c.expected, 0), 0u) << result.substr(0, 300);
  }

  // Many sheets, several failing: the first of them in sheet order.
  BookFixture many;
  many.shared_strings = kStrings;
  for (int s = 0; s < 24; ++s) {
    std::string body = s == 9    ? rows_of(bad_index, 1)
                       : s == 5  ? rows_of(bad_xml, 1)
                       : s == 17 ? "<sheetData>"
                                 : good;
    many.sheets.emplace_back(sheet_name(s), body);
  }
  std::string result = expect_same_reads(many);
  EXPECT_EQ(result.rfind("failed: 3 Error at position", 0), 0u) << result;
}

TEST(ParallelRead, PartsBetweenSharedStringsAndSheetsFailAfterThem) {
  BookFixture book;
  book.shared_strings = kStrings + "<si>";  // fails: an si left open
  book.sheets = {{"S", rows_of("<c r=\"A#\" t=\"s\"><v>0</v></c>", 100)}};
  Parts parts = workbook_parts(book);
  // A damaged styles part (read after the shared strings): the shared strings' failure still comes first.
  auto with_bad_styles = [](const Parts& parts) {
    Parts damaged = parts;
    for (auto& part : damaged)
      if (part.first == "xl/styles.xml") part.second = "<styleSheet><cellXfs>";
    return damaged;
  };
  EXPECT_EQ(expect_same_reads(zip_bytes(with_bad_styles(parts)))
                .rfind("failed: 3 Error at position 198: expected </si>, found </sst>", 0),
            0u);
  // And so without a sheet's part, which is looked for after the styles.
  Parts no_sheet;
  for (const auto& part : parts)
    if (part.first != "xl/worksheets/sheet1.xml") no_sheet.push_back(part);
  EXPECT_EQ(expect_same_reads(zip_bytes(no_sheet))
                .rfind("failed: 3 Error at position 198: expected </si>, found </sst>", 0),
            0u);

  // With good shared strings each of those fails on its own.
  book.shared_strings = kStrings;
  parts = workbook_parts(book);
  EXPECT_EQ(expect_same_reads(zip_bytes(with_bad_styles(parts))),
            "failed: 3 Error: Could not find cellXfs end element");
  no_sheet.clear();
  for (const auto& part : parts)
    if (part.first != "xl/worksheets/sheet1.xml") no_sheet.push_back(part);
  EXPECT_EQ(expect_same_reads(zip_bytes(no_sheet)),
            "failed: 1 Zip archive error: part \"xl/worksheets/sheet1.xml\" not found");
}

// A sheet cut at every row start: what lies between two row starts decides
// whether the pieces join, and either way the view or failure is the
// one-thread read's, its position included.
TEST(ParallelRead, OneSheetInPiecesReadsAsOnOneThread) {
  const std::string good = rows_of(
      "<c r=\"A#\" t=\"s\"><v>3</v></c><c r=\"B#\"><v>1.25</v></c><c r=\"C#\" "
      "t=\"inlineStr\"><is><t>caf\xC3\xA9 "
      "&amp; \xE2\x82\xAC</t></is></c><c r=\"D#\" t=\"str\"><v>x&lt;A&gt;</v></c>",
      40);
  const std::string rows = good.substr(11, good.size() - 23);  // without the sheetData tags
  auto with_at_row = [&](int row, const std::string& inserted) {
    std::string key = "<row r=\"" + std::to_string(row) + "\">";
    std::string body = rows;
    body.insert(body.find(key), inserted);
    return "<sheetData>" + body + "</sheetData>";
  };
  struct Case {
    const char* what;
    std::string body;
    const char* expected;  // the start of what the one-thread read gives
  };
  const Case cases[] = {
      {"rows only", good, "sheet S0"},
      {"a row start in a comment", with_at_row(20, "<!-- <row r=\"99\"><c r=\"A99\"><v>9</v></c></row> -->"),
       "sheet S0"},
      {"a row start in CDATA",
       with_at_row(20, "<row r=\"77\"><c r=\"A77\"><v><![CDATA[<row r=\"98\">]]>5</v></c></row>"),
       "sheet S0"},
      {"a row start in a processing instruction", with_at_row(9, "<?pi <row r=\"97\"> ?>"), "sheet S0"},
      {"a row start in a text",
       with_at_row(9, "<row r=\"77\"><c r=\"A77\" t=\"str\"><v>a&lt;row </v></c></row>"), "sheet S0"},
      {"rows without numbers after a cut",
       with_at_row(30, "<row><c><v>1</v></c></row><row/><row><c t=\"s\"><v>0</v></c></row>"), "sheet S0"},
      {"hidden rows and the same row twice",
       with_at_row(12,
                   "<row r=\"5\" hidden=\"1\"/><row r=\"13\" hidden=\"1\"><c r=\"B13\"><v>2</v></c></row>"),
       "sheet S0"},
      {"a second sheetData",
       "<cols><col min=\"1\" max=\"2\" hidden=\"1\"/></cols>" + good.substr(0, good.size() - 12) +
           "<row r=\"90\"/></sheetData><sheetData xmlns:x=\"urn:other\"><x:row r=\"91\"><c "
           "r=\"A91\"><v>4</v></c></x:row>" +
           good.substr(11),
       "sheet S0"},
      {"column records, merged areas and hyperlinks after the rows",
       "<cols><col min=\"2\" max=\"3\" hidden=\"1\"/></cols>" + good +
           "<cols><col min=\"5\" max=\"5\" hidden=\"1\"/></cols><mergeCells><mergeCell "
           "ref=\"A1:B2\"/></mergeCells>"
           "<hyperlinks><hyperlink ref=\"F3\"/></hyperlinks>",
       "sheet S0"},
      {"a hyperlink and column records between rows",
       with_at_row(25, "<hyperlink ref=\"G2\"/><cols><col min=\"7\" max=\"7\" hidden=\"1\"/></cols>"),
       "sheet S0"},
      {"one row number on both sides of a cut",
       with_at_row(20, "<row r=\"19\"><c r=\"F19\" t=\"str\"><v>late</v></c></row>"), "sheet S0"},
      {"rows out of order across a cut, and a cell written again",
       with_at_row(15, "<row r=\"3\"><c r=\"A3\"><v>7</v></c><c r=\"B9\"/></row>"), "sheet S0"},
      {"cells without references after a cut",
       with_at_row(26,
                   "<row r=\"60\"><c><v>1</v></c><c t=\"b\"><v>1</v></c><c r=\"E60\"/><c><v>x</v></c></row>"),
       "sheet S0"},
      {"merged areas between rows", with_at_row(14, "<mergeCells><mergeCell ref=\"B2:C3\"/></mergeCells>"),
       "sheet S0"},
      {"a row start in a mergeCells element",
       with_at_row(14, "<mergeCells><!-- <row r=\"96\"> --><mergeCell ref=\"B2:C3\"/></mergeCells>"),
       "sheet S0"},
      {"a row of another namespace after a cut",
       with_at_row(22, "<row xmlns=\"urn:other\" r=\"95\"><c r=\"A95\"><v>9</v></c></row>"), "sheet S0"},
      {"cells named by a prefix the cut-off start tags declare",
       "<sheetData xmlns:q=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
           with_at_row(20, "<row r=\"88\"><q:c r=\"A88\"><q:v>8</q:v></q:c></row>").substr(11),
       "sheet S0"},
      {"a shared string cell with two values after a cut",
       with_at_row(31, "<row r=\"70\"><c r=\"A70\" t=\"s\"><v>0</v><v>1</v></c></row>"), "sheet S0"},
      {"a row start at the very end", good + "<!-- --><row", "failed: 3 Error at position"},
      {"a row start in an attribute value", with_at_row(20, "<row r=\"50\" s=\"<row \"/>"),
       "failed: 3 Error at position"},
      {"malformed XML after a cut", with_at_row(33, "<row r=\"80\"><c r=\"A80\"><v>1</v></x></c></row>"),
       "failed: 3 Error at position"},
      {"a style index naming no format after a cut",
       with_at_row(33, "<row r=\"80\"><c r=\"A80\" s=\"9\"/></row>"),
       "failed: 2 Malformed workbook: xl/worksheets/sheet1.xml: style index \"9\""},
      {"a shared string index naming no entry after a cut",
       with_at_row(37, "<row r=\"80\"><c r=\"A80\" t=\"s\"><v>4</v></c></row>"),
       "failed: 2 Malformed workbook: xl/worksheets/sheet1.xml: shared string index \"4\" names no entry"},
      {"a comment left open after a cut", with_at_row(38, "<!-- <row r=\"80\">"),
       "failed: 3 Error at position"},
      {"a row left open at the end", good.substr(0, good.size() - 18), "failed: 3 Error at position"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BookFixture book;
    book.shared_strings = kStrings;
    book.sheets.emplace_back(sheet_name(0), c.body);
    std::string result = expect_same_reads(book);
    EXPECT_EQ(result.rfind(c.expected, 0), 0u) << result.substr(0, 300);
  }
}

// The pieces are joined, not merely read again whole, where nothing spans a cut.
TEST(ParallelRead, PiecesAreJoinedWhereNothingSpansACut) {
  const std::string good = rows_of("<c r=\"A#\" t=\"str\"><v>t#</v></c><c r=\"B#\"><v>#</v></c>", 50);
  auto before_row = [&](int row, const std::string& inserted) {
    std::string body = good;
    body.insert(body.find("<row r=\"" + std::to_string(row) + "\">"), inserted);
    return body;
  };
  struct Case {
    std::string body;
    bool joined;
  };
  const Case cases[] = {
      {good, true},
      {"<cols><col min=\"1\" max=\"1\"/></cols>" + good + "<hyperlinks><hyperlink ref=\"A1\"/></hyperlinks>",
       true},
      {good.substr(0, 200) + "<!-- " + good.substr(200) + " -->", false},
      {good.substr(0, 200) + "<hyperlink ref=\"A1\"/>" + good.substr(200), false},
      // Cuts between two elements of one row number, and before rows out of
      // order: joined, the row index made whole at the end.
      {before_row(9, "<row r=\"3\"><c r=\"Z3\"><v>5</v></c></row><row r=\"3\"><c r=\"ZZ3\"/></row>"), true},
      {before_row(9, "<row r=\"8\"><c r=\"C8\"><v>6</v></c></row>"), true},
      {before_row(9, "<mergeCells><mergeCell ref=\"A1:B2\"/></mergeCells>"), true},
      {before_row(9, "<cols><col min=\"1\" max=\"1\"/></cols>"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    BookFixture book;
    book.sheets.emplace_back("S", c.body);
    const std::string zip = zip_bytes(workbook_parts(book));
    Archive archive;
    ASSERT_FALSE(archive.open_memory(zip));
    std::vector<StoredKind> kinds;
    SheetContext context{archive, &kinds, "", "", UINT64_MAX};
    for (size_t piece : {size_t{1}, size_t{7}, size_t{300}}) {
      set_thread_count(4);
      set_test_piece_size(piece);
      SheetData pieces;
      SheetLinks pieces_links;
      const bool joined = read_sheet_in_pieces(context, "xl/worksheets/sheet1.xml", pieces, pieces_links);
      set_thread_count(1);
      set_test_piece_size(0);
      EXPECT_EQ(joined, c.joined) << "pieces of " << piece;
      if (!joined) continue;
      SheetData whole;
      SheetLinks whole_links;
      ASSERT_FALSE(read_sheet_part(context, "xl/worksheets/sheet1.xml", whole, whole_links));
      ASSERT_EQ(pieces.cells.size(), whole.cells.size());
      ASSERT_FALSE(finish_sheet(pieces, pieces_links.positions));
      ASSERT_FALSE(finish_sheet(whole, whole_links.positions));
      Workbook a, b;
      a.sheets.push_back(std::move(pieces));
      b.sheets.push_back(std::move(whole));
      EXPECT_EQ(fuzz::view_bytes(a), fuzz::view_bytes(b)) << "pieces of " << piece;
    }
  }
}

// The shared kinds that come while a sheet is read (its shared strings read
// beside it) are taken from then on: the cells read or joined after that get
// theirs at once, those before by take_late_kinds or resolve_shared_kinds.
// Whenever they come, the view is the one read with the kinds from the start.
TEST(ParallelRead, SharedKindsThatComeDuringTheReadAreTakenFromThen) {
  const std::string part = "xl/worksheets/sheet1.xml";
  struct Reading {
    SheetData sheet;
    SheetLinks links;
    std::optional<ReaderError> failure;
  };
  auto book_of = [](const std::string& cells, int rows) {
    BookFixture book;
    book.shared_strings = kStrings;
    book.sheets.emplace_back("S", rows_of(cells, rows));
    return zip_bytes(workbook_parts(book));
  };
  // The workbook `zip` read with the kinds from the start, or with them published
  // after `publish_after_us` (0: before the read, -1: never) while it reads
  // whole or (pieces > 0) in pieces of that size on 4 threads.
  auto read = [&](const std::string& zip, int publish_after_us, size_t pieces, bool exact) {
    Archive archive;
    EXPECT_FALSE(archive.open_memory(zip));
    SharedStrings strings;
    EXPECT_FALSE(read_shared_strings(archive, "xl/sharedStrings.xml", strings, true));
    const std::vector<StoredKind> kinds = shared_string_kinds(strings);
    std::atomic<const std::vector<StoredKind>*> published{publish_after_us == 0 ? &kinds : nullptr};
    SheetContext context{archive, exact ? &kinds : nullptr, "xl/sharedStrings.xml", "", UINT64_MAX};
    if (!exact) context.kinds_when_read = &published;
    std::thread publisher;
    if (publish_after_us > 0)
      publisher = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(publish_after_us));
        published.store(&kinds, std::memory_order_release);
      });
    Reading reading;
    if (pieces > 0) {
      set_thread_count(4);
      set_test_piece_size(pieces);
      EXPECT_TRUE(read_sheet_in_pieces(context, part, reading.sheet, reading.links));
      set_thread_count(1);
      set_test_piece_size(0);
    } else {
      reading.failure = read_sheet_part(context, part, reading.sheet, reading.links);
    }
    if (publisher.joinable()) publisher.join();
    if (!exact && !reading.failure) {
      // Published before the read: taken at its first cell, or at the first join.
      if (publish_after_us == 0) {
        EXPECT_EQ(reading.links.kinds_from, 0u);
      }
      if (publish_after_us < 0) {
        EXPECT_EQ(reading.links.kinds_from, SIZE_MAX);
      }
      take_late_kinds(context, reading.sheet, reading.links);
      if (publish_after_us >= 0) {
        EXPECT_EQ(reading.links.kinds_from, 0u);
      }
      if (reading.links.kinds_from != 0)
        resolve_shared_kinds(std::span<CellEntry>(reading.sheet.cells), kinds);
    }
    if (!reading.failure)
      reading.failure = finish_sheet(reading.sheet, reading.links.positions, reading.links.indexed);
    return reading;
  };
  auto view = [](Reading& reading) {
    Workbook workbook;
    workbook.sheets.push_back(std::move(reading.sheet));
    return fuzz::view_bytes(workbook);
  };
  // Where two views part, rather than both views of 160,000 cells.
  auto difference = [](const std::string& got, const std::string& wanted) -> std::string {
    if (got == wanted) return "";
    const auto at = std::mismatch(got.begin(), got.end(), wanted.begin(), wanted.end());
    return "views differ from byte " + std::to_string(at.first - got.begin()) + " of " +
           std::to_string(got.size()) + " (" + std::to_string(wanted.size()) + " wanted)";
  };

  const std::string cells =
      "<c r=\"A#\" t=\"s\"><v>0</v></c><c r=\"B#\" t=\"s\"><v>1</v></c><c r=\"C#\" t=\"s\"><v>2</v></c>"
      "<c r=\"D#\"><v>#</v></c>";
  struct Case {
    int rows;
    int publish_after_us;
    size_t pieces;
  };
  // 40,000 rows: enough cells for the whole reading to look for the kinds
  // again after its first step of cells.
  std::mt19937 random(11);
  std::vector<Case> cases = {{40, 0, 0}, {40, -1, 0}, {40, 0, 97}, {40, -1, 97}};
  for (int round = 0; round < 3; ++round) {
    cases.push_back({40000, 1 + static_cast<int>(random() % 8000), 0});
    cases.push_back({40000, 1 + static_cast<int>(random() % 8000), 4096});
  }
  const std::string small = book_of(cells, 40), large = book_of(cells, 40000);
  auto exact_view = [&](const std::string& zip) {
    Reading exact = read(zip, 0, 0, true);
    EXPECT_FALSE(exact.failure);
    return view(exact);
  };
  const std::string small_view = exact_view(small), large_view = exact_view(large);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, published after " + std::to_string(c.publish_after_us) +
                 " us, pieces of " + std::to_string(c.pieces));
    Reading late = read(c.rows == 40 ? small : large, c.publish_after_us, c.pieces, false);
    ASSERT_FALSE(late.failure) << late.failure->description;
    EXPECT_EQ(difference(view(late), c.rows == 40 ? small_view : large_view), "");
  }

  // An index past the table, read after the kinds came, fails as the reading
  // with the kinds does, its count of entries told.
  const std::string past = book_of("<c r=\"A#\" t=\"s\"><v>0</v></c><c r=\"B#\" t=\"s\"><v>4</v></c>", 3);
  Reading exact = read(past, 0, 0, true);
  Reading late = read(past, 0, 0, false);
  ASSERT_TRUE(exact.failure);
  ASSERT_TRUE(late.failure);
  EXPECT_EQ(late.failure->description, exact.failure->description);
  EXPECT_NE(late.failure->description.find("(4 in xl/sharedStrings.xml)"), std::string::npos)
      << late.failure->description;

  // In pieces, a piece naming an entry past the table is left for the reading
  // again with the kinds, which the sheet's shared_limit asks for.
  late = read(book_of("<c r=\"A#\" t=\"s\"><v>#</v></c>", 40), 0, 97, false);
  EXPECT_GT(late.links.shared_limit, 4u);
}

}  // namespace
}  // namespace gridspill
