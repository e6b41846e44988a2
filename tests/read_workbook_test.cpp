// read_workbook on workbooks built from their XML: the sheet list, the parts
// and their failures, cells and their contents, rows, columns, merged areas,
// hyperlinks, names read by namespace, and the lookups of the view.
#include "workbook/read_workbook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "workbook/cell_text.h"
#include "workbook/workbook.h"

namespace gridspill {
namespace {

using test::BookFixture;
using test::Parts;
using test::workbook_parts;
using test::zip_bytes;

// These strings are spliced unescaped into the XML the tests build and have to match what the
// reader knows to the last character, because elements and r:id attributes count by the namespace
// their prefix is bound to. A mistyped one would make prefixed names look foreign and give, for
// example, a workbook with no sheets instead of a failure.
const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string kPkgRel = "http://schemas.openxmlformats.org/package/2006/relationships";
// Built from kRel at start-up. Strings at namespace scope in one source file are initialized from
// top to bottom, so this has to stay below kRel; moved above it, the concatenation would use a
// string that is not constructed yet. The same holds for kOfficeDocument further down.
const std::string kWorksheetType = kRel + "/worksheet";

// Zips the parts in memory and reads the result, so nothing touches the disk. An empty optional
// means success; otherwise it holds the error. What `workbook` contains after a failure is not
// relied on by the tests.
std::optional<ReaderError> read_parts(const Parts& parts, Workbook& workbook) {
  return read_workbook_from_memory(zip_bytes(parts), workbook);
}

// EXPECT rather than ASSERT, because the ASSERT macros return without a value and this function
// has to return a Workbook; after a failed read the caller gets whatever the workbook held. The
// message dereferences `failure` only when the expectation fails, which is just when the optional
// has a value.
Workbook read_ok(const Parts& parts) {
  Workbook workbook;
  std::optional<ReaderError> failure = read_parts(parts, workbook);
  EXPECT_FALSE(failure.has_value()) << failure->description;
  return workbook;
}

Workbook read_ok(const BookFixture& book) { return read_ok(workbook_parts(book)); }

// The mirror image of read_ok. If the read unexpectedly succeeds, the expectation records that,
// and an Io error saying "read succeeded" is returned so that callers can go on to compare kind
// and description without dereferencing an empty optional.
ReaderError read_failure(const Parts& parts) {
  Workbook workbook;
  std::optional<ReaderError> failure = read_parts(parts, workbook);
  EXPECT_TRUE(failure.has_value());
  return failure.value_or(ReaderError{ReaderErrorKind::Io, "read succeeded"});
}

ReaderError read_failure(const BookFixture& book) { return read_failure(workbook_parts(book)); }

// One sheet named Sheet1 whose body is `body`.
BookFixture one_sheet(const std::string& body, const std::string& shared = "") {
  // `body` is placed inside the worksheet element, so it can hold sheetData, cols, mergeCells or
  // hyperlinks in whatever order a test needs. `shared` is a run of si elements without their sst
  // wrapper, and the entries count from 0.
  BookFixture book;
  book.sheets = {{"Sheet1", body}};
  book.shared_strings = shared;
  return book;
}

// The XML goes into row 1, so a cell without an r attribute starts at A1, and describe_a1 with its
// defaults finds it. Neither argument is escaped: the cases write entities, raw bytes and broken
// markup on purpose.
BookFixture cells(const std::string& row_xml, const std::string& shared = "") {
  return one_sheet("<sheetData><row r=\"1\">" + row_xml + "</row></sheetData>", shared);
}

// A short text for a content: P:text, R:run|run, N:number, B:true, E:index, -.
std::string describe(const Workbook& workbook, const SheetData& sheet, const CellEntry* cell) {
  // A null cell gives "none", which differs from the "-" of a cell that is stored but blank. Tests
  // can therefore tell a position without a record from an empty one, and may pass the result of
  // find_cell straight in.
  if (!cell) return "none";
  CellContent content = content_of(workbook, sheet, *cell);
  switch (content.kind) {
    case CellKind::Plain:
      return "P:" + std::string(content.text);
    case CellKind::Runs: {
      // Runs are joined with "|" and followed by "=" and the whole text, so one string checks both
      // the run boundaries and the joined text. Two runs a and b give "R:a|b=ab"; an empty second
      // run gives "R:y|=y".
      std::string text = "R:";
      for (size_t i = 0; i < content.runs.size(); ++i)
        text += (i ? "|" : "") + std::string(run_text(content, content.runs[i]));
      return text + "=" + std::string(content.text);
    }
    case CellKind::Number: {
      // NaN is spelled out here because printf may write it with a sign or in another form
      // depending on the platform.
      if (std::isnan(content.number)) return "N:nan";
      char buffer[64];
      // Seventeen significant digits tell any two different doubles apart, so a result off by one
      // bit shows up. The price is that 0.1 would print as 0.10000000000000001, so the
      // expectations use values that are exact in binary, such as 1.5 or 0.5. The longest output
      // is far below 64 characters.
      std::snprintf(buffer, sizeof buffer, "N:%.17g", content.number);
      return buffer;
    }
    case CellKind::Boolean:
      return content.boolean ? "B:true" : "B:false";
    case CellKind::ErrorValue:
      // The error appears as its enumerator's integer value: the tests expect 0 for #DIV/0! and 2
      // for #N/A. Reordering the enumeration would change these expectations.
      return "E:" + std::to_string(static_cast<int>(content.error));
    case CellKind::Blank:
      return "-";
  }
  // Reached only when the kind equals none of the cases above, so such a content shows up as a
  // mismatch in the test.
  return "?";
}

// The order is sheet, column, row, all but the sheet counted from 1: describe_a1(workbook, 0, 2,
// 1) describes B1, not A2. at() throws if the sheet does not exist, which ends the test instead of
// reading past the vector.
std::string describe_a1(const Workbook& workbook, size_t sheet = 0, uint32_t column = 1, uint32_t row = 1) {
  const SheetData& data = workbook.sheets.at(sheet);
  return describe(workbook, data, find_cell(data, column, row));
}

// Compares the kind and only the start of the description, so a test fixes the class of failure
// and the part it names but not the wording after that. A description shorter than `begins` is
// taken whole by substr and then fails the comparison.
void expect_kind(const ReaderError& failure, ReaderErrorKind kind, const std::string& begins) {
  EXPECT_EQ(failure.kind, kind) << failure.description;
  EXPECT_EQ(failure.description.substr(0, begins.size()), begins) << failure.description;
}

// Wraps Relationship elements in a complete relationships part. With an empty argument the part is
// valid and simply lists none.
std::string rels_of(const std::string& relationships) {
  return "<Relationships xmlns=\"" + kPkgRel + "\">" + relationships + "</Relationships>";
}

// ---------------------------------------------------------------- sheet list

TEST(SheetList, EverySheetInStoredOrderWhateverItsStateOrKind) {
  BookFixture book;
  book.sheets = {{"Visible", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"},
                 {"Hidden", ""},
                 {"Chart", ""},
                 {"Very", ""}};
  // The state attribute and the chart sheet are written by hand over the fixture's parts after
  // these are built. The loops bind each part by reference, so assigning to `content` changes the
  // entry inside `parts` that is then zipped.
  Parts parts = workbook_parts(book);
  for (auto& [name, content] : parts) {
    if (name != "xl/workbook.xml") continue;
    // The r:id values have to be those in the relationships the fixture already wrote. A sheet
    // whose id has no relationship is still listed but stays empty, so a wrong id here would
    // surface as Visible having no cells.
    content = "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel +
              "\"><sheets>"
              "<sheet name=\"Visible\" sheetId=\"1\" r:id=\"rId1\"/>"
              "<sheet name=\"Hidden\" sheetId=\"2\" state=\"hidden\" r:id=\"rId2\"/>"
              "<sheet name=\"Chart\" sheetId=\"3\" r:id=\"rId3\"/>"
              "<sheet name=\"Very\" sheetId=\"4\" state=\"veryHidden\" r:id=\"rId4\"/></sheets></workbook>";
  }
  // The third sheet's part gets a chartsheet root. It must neither fail nor drop out of the list:
  // the sheet keeps its place and name and just has no cells.
  for (auto& [name, content] : parts)
    if (name == "xl/worksheets/sheet3.xml")
      content = "<chartsheet xmlns=\"" + kMain + "\"><drawing/></chartsheet>";
  Workbook workbook = read_ok(parts);
  ASSERT_EQ(workbook.sheets.size(), 4u);
  EXPECT_EQ(workbook.sheets[0].name, "Visible");
  EXPECT_EQ(workbook.sheets[1].name, "Hidden");
  EXPECT_EQ(workbook.sheets[2].name, "Chart");
  EXPECT_EQ(workbook.sheets[3].name, "Very");
  EXPECT_EQ(workbook.sheets[0].cells.size(), 1u);
  EXPECT_TRUE(workbook.sheets[2].cells.empty());
}

TEST(SheetList, DuplicateNamesDroppedAndNamesDecoded) {
  BookFixture book;
  // Five sheets go in and four come out. Names compare exactly, so "data" is kept beside "Data"
  // while the second "Data" is dropped and the first keeps its place. References are decoded:
  // "A&amp;B" becomes "A&B", and the two character references of the last name become a smiley
  // followed by "A".
  book.sheets = {{"A&amp;B", ""}, {"Data", ""}, {"data", ""}, {"Data", ""}, {"&#x263A;&#65;", ""}};
  Workbook workbook = read_ok(book);
  ASSERT_EQ(workbook.sheets.size(), 4u);
  EXPECT_EQ(workbook.sheets[0].name, "A&B");
  EXPECT_EQ(workbook.sheets[1].name, "Data");
  EXPECT_EQ(workbook.sheets[2].name, "data");
  EXPECT_EQ(workbook.sheets[3].name,
            "\u263A"
            "A");
}

TEST(SheetList, BadNamesAndMissingAttributesAreMalformed) {
  // Every entry carries a single fault. The last two leave out r:id alike, once on a self-closing
  // tag and once on a start and end tag, because both forms of the element have to be checked. The
  // second member labels the trace; it is not compared with the reader's message.
  const std::pair<const char*, const char*> cases[] = {
      {"<sheet name=\"A&bogus;\" sheetId=\"1\" r:id=\"rId1\"/>", "unknown entity"},
      {"<sheet name=\"A&#0;\" sheetId=\"1\" r:id=\"rId1\"/>", "bad character reference"},
      {"<sheet name=\"A\xff\" sheetId=\"1\" r:id=\"rId1\"/>", "invalid UTF-8"},
      {"<sheet sheetId=\"1\" r:id=\"rId1\"/>", "no name"},
      {"<sheet name=\"A\" r:id=\"rId1\"/>", "no sheetId"},
      {"<sheet name=\"A\" sheetId=\"1\"/>", "no r:id"},
      {"<sheet name=\"A\" sheetId=\"1\"></sheet>", "no r:id, start and end tag"},
  };
  for (const auto& [sheet, what] : cases) {
    SCOPED_TRACE(what);
    Parts parts = workbook_parts(BookFixture{});
    for (auto& [name, content] : parts)
      if (name == "xl/workbook.xml")
        content = "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel + "\"><sheets>" + sheet +
                  "</sheets></workbook>";
    // Only the kind and the part name are pinned here, so the wording of the six different reasons
    // can change without touching this test.
    expect_kind(read_failure(parts), ReaderErrorKind::Malformed, "Malformed workbook: xl/workbook.xml: ");
  }
}

// The workbook part written with prefixes, in the forms a reader may meet.
TEST(SheetList, PrefixedNamesCountWhenBoundToSpreadsheetML) {
  // `sheets` is the number of sheets the reader should list, 1 or 0. A name that does not count is
  // skipped without a failure, which is why the cases with 0 go through read_ok as well.
  struct Case {
    std::string workbook;
    size_t sheets;
  };
  // The first three count: a prefix bound to the transitional namespace, one bound to the Strict
  // namespace, and one declared on the sheet element itself inside an unprefixed workbook that
  // declares no default namespace. The relationship attribute may have any prefix too, here r, rel
  // or q, as long as it is bound to a relationships namespace.
  const Case cases[] = {
      {"<x:workbook xmlns:x=\"" + kMain + "\" xmlns:r=\"" + kRel +
           "\"><x:sheets><x:sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></x:sheets></x:workbook>",
       1},
      {"<x:workbook xmlns:x=\"http://purl.oclc.org/ooxml/spreadsheetml/main\" "
       "xmlns:rel=\"http://purl.oclc.org/ooxml/officeDocument/relationships\">"
       "<x:sheets><x:sheet name=\"S\" sheetId=\"1\" rel:id=\"rId1\"></x:sheet></x:sheets></x:workbook>",
       1},
      // Declared on the sheet element itself.
      {"<workbook><sheets><y:sheet xmlns:y=\"" + kMain + "\" xmlns:q=\"" + kRel +
           "\" name=\"S\" sheetId=\"1\" q:id=\"rId1\"/></sheets></workbook>",
       1},
      // A prefix bound to another namespace, or to none, names another element.
      {"<x:workbook xmlns:x=\"urn:other\" xmlns:r=\"" + kRel +
           "\"><x:sheets><x:sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></x:sheets></x:workbook>",
       0},
      {"<workbook xmlns:r=\"" + kRel +
           "\"><sheets><x:sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>",
       0},
      // A declaration goes out of scope with its element.
      {"<workbook xmlns:r=\"" + kRel + "\"><a xmlns:x=\"" + kMain +
           "\"/><x:sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></workbook>",
       0},
      // An inner declaration rebinds the prefix.
      {"<workbook xmlns:x=\"" + kMain + "\" xmlns:r=\"" + kRel +
           "\"><b xmlns:x=\"urn:other\">"
           "<x:sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></b></workbook>",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workbook);
    BookFixture book;
    book.sheets = {{"S", "<sheetData><row r=\"1\"><c r=\"A1\"><v>7</v></c></row></sheetData>"}};
    // Relies on an extra entry taking the place of the fixture's part of the same name. The sheet
    // part and its relationship still come from `book.sheets`, so a sheet that is recognized has
    // the value 7 to show.
    book.extra = {{"xl/workbook.xml", c.workbook}};
    Workbook workbook = read_ok(book);
    ASSERT_EQ(workbook.sheets.size(), c.sheets);
    // Without a sheet there is nothing to describe, and describe_a1 would throw from at(0). Where
    // there is one, reading 7 proves that the r:id was resolved as well, not just that the element
    // was counted.
    if (c.sheets == 1) {
      EXPECT_EQ(describe_a1(workbook), "N:7");
    }
  }
}

// ---------------------------------------------------------------- failures

TEST(ReadFailure, FilesThatAreNoWorkbook) {
  Workbook workbook;
  // The one failure here that comes from the operating system. The description has to carry the
  // system's own error number, 2 for a file that does not exist. The ASSERT comes before the
  // dereference, since the optional is empty if the read succeeds.
  std::optional<ReaderError> missing = read_workbook("/nonexistent/gridspill/file.xlsx", workbook);
  ASSERT_TRUE(missing);
  expect_kind(*missing, ReaderErrorKind::Io, "I/O error");
  EXPECT_NE(missing->description.find("os error 2"), std::string::npos) << missing->description;

  // A readable file that is no archive fails later than a path that cannot be opened, with another
  // kind. The message is that of the archive search: a zip file is located through its end of
  // central directory record, which this text does not have.
  test::TempFile text("just some text\n", ".txt");
  std::optional<ReaderError> not_zip = read_workbook(text.path(), workbook);
  ASSERT_TRUE(not_zip);
  expect_kind(*not_zip, ReaderErrorKind::Archive, "Invalid Zip archive");
  EXPECT_NE(not_zip->description.find("Could not find EOCD"), std::string::npos);

  // The literal has no zero byte, so it converts to a string whole, and the 600 zero bytes come
  // from the count constructor. The bytes are read from memory, yet have to end in the same
  // complaint about the end record as the text file.
  std::string ole2 = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(600, '\0');
  std::optional<ReaderError> encrypted = read_workbook_from_memory(ole2, workbook);
  ASSERT_TRUE(encrypted);
  EXPECT_NE(encrypted->description.find("Could not find EOCD"), std::string::npos);
}

TEST(ReadFailure, RequiredPartsMissing) {
  // The relationships are rewritten to add a theme, because a theme part is required once a
  // relationship names it. The complete set is read first: that has to succeed, so that each later
  // failure can only be due to the one part left out.
  BookFixture book = one_sheet("<sheetData/>");
  book.extra = {{"xl/_rels/workbook.xml.rels", rels_of("<Relationship Id=\"rId1\" Type=\"" + kWorksheetType +
                                                       "\" Target=\"worksheets/sheet1.xml\"/>"
                                                       "<Relationship Id=\"rId9\" Type=\"" +
                                                       kRel + "/theme\" Target=\"theme/theme1.xml\"/>")},
                {"xl/theme/theme1.xml", "<a:theme xmlns:a=\"urn:a\"/>"}};
  Parts complete = workbook_parts(book);
  read_ok(complete);
  // The styles part is not among them (PackageParts below).
  for (std::string part : {"xl/workbook.xml", "[Content_Types].xml", "xl/_rels/workbook.xml.rels",
                           "xl/theme/theme1.xml", "xl/worksheets/sheet1.xml"}) {
    SCOPED_TRACE(part);
    // Copies the complete set without the part under test, leaving the order of the others
    // unchanged. The reader has to answer with an Archive failure whose description gives the name
    // of that part in quotes.
    Parts parts;
    for (const auto& entry : complete)
      if (entry.first != part) parts.push_back(entry);
    ReaderError failure = read_failure(parts);
    EXPECT_EQ(failure.kind, ReaderErrorKind::Archive);
    EXPECT_NE(failure.description.find("\"" + part + "\""), std::string::npos) << failure.description;
  }
}

TEST(ReadFailure, MissingRequiredAttributesOfPackageParts) {
  // The three Relationship elements lack Id, Type and Target in turn, the last one as a start and
  // end tag; the two Override elements lack ContentType and PartName. The extra entry replaces the
  // whole part, and the failure has to begin with the name of that same part.
  const std::pair<const char*, std::string> cases[] = {
      {"xl/_rels/workbook.xml.rels", rels_of("<Relationship Type=\"t\" Target=\"x.xml\"/>")},
      {"xl/_rels/workbook.xml.rels", rels_of("<Relationship Id=\"a\" Target=\"x.xml\"/>")},
      {"xl/_rels/workbook.xml.rels", rels_of("<Relationship Id=\"a\" Type=\"t\"></Relationship>")},
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Override "
       "PartName=\"/a\"/></Types>"},
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Override "
       "ContentType=\"a\"/></Types>"},
  };
  for (const auto& [part, content] : cases) {
    SCOPED_TRACE(content);
    BookFixture book;
    book.extra = {{part, content}};
    expect_kind(read_failure(book), ReaderErrorKind::Malformed, std::string("Malformed workbook: ") + part);
  }
}

TEST(ReadFailure, XmlThatIsNotWellFormedStopsAtItsPosition) {
  // The end tag </x> matches no open element: at that point the row is still open, and its c has
  // just been left without an end tag. Errors of this sort have the kind Stop, unlike the
  // Malformed kind used for bad values in well-formed XML.
  BookFixture book = one_sheet("<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></x></row></sheetData>");
  ReaderError failure = read_failure(book);
  EXPECT_EQ(failure.kind, ReaderErrorKind::Stop);
  EXPECT_EQ(failure.description.rfind("Error at position ", 0), 0u) << failure.description;
  // The offset is that of the stray end tag within the sheet part.
  std::string part;
  // Fetches the sheet part exactly as the fixture wrote it, because the reported position counts
  // from the start of that part, wrapper element included, and not from the start of the body
  // given above.
  for (const auto& entry : workbook_parts(book))
    if (entry.first == "xl/worksheets/sheet1.xml") part = entry.second;
  // Only the position is tested. The expected string takes its tail, everything after the first ":
  // ", from the failure itself, so it matches whatever the reason says, while the number has to
  // equal the offset of </x> in the part.
  EXPECT_EQ(failure.description, "Error at position " + std::to_string(part.find("</x>")) + ": " +
                                     failure.description.substr(failure.description.find(": ") + 2));

  // The document properties are parsed as well: a mismatched end tag in docProps/app.xml fails the
  // whole read, although nothing from that part reaches the workbook these tests look at.
  BookFixture docprops;
  docprops.extra = {{"docProps/app.xml", "<Properties><a></b></Properties>"}};
  EXPECT_EQ(read_failure(docprops).description.rfind("Error at position ", 0), 0u);
}

TEST(ReadFailure, PartsEndingInsideAnElement) {
  // The element named is the one whose reading was under way, not the innermost open one: with v
  // still open, the message names c. A finished c inside an open row gives row, and an empty open
  // sheetData gives sheetData. The worksheet element is open in every case and is not named in
  // any.
  const std::pair<std::string, std::string> cases[] = {
      {"<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v>", "Error: Could not find c end element"},
      {"<sheetData><row r=\"1\"><c r=\"A1\"><v>1", "Error: Could not find c end element"},
      {"<sheetData><row r=\"1\"><c r=\"A1\"/>", "Error: Could not find row end element"},
      {"<cols><col min=\"1\" max=\"2\"/>", "Error: Could not find cols end element"},
      {"<mergeCells><mergeCell ref=\"A1:B2\"/>", "Error: Could not find mergeCells end element"},
      {"<sheetData>", "Error: Could not find sheetData end element"},
  };
  for (const auto& [body, message] : cases) {
    SCOPED_TRACE(body);
    // The sheet part is replaced whole, because the fixture would close the worksheet element
    // after the body. Here the text stops right behind `body`, so the part really ends inside the
    // element.
    Parts parts = workbook_parts(one_sheet(""));
    for (auto& [name, content] : parts)
      if (name == "xl/worksheets/sheet1.xml") content = "<worksheet xmlns=\"" + kMain + "\">" + body;
    ReaderError failure = read_failure(parts);
    EXPECT_EQ(failure.kind, ReaderErrorKind::Stop);
    EXPECT_EQ(failure.description, message);
  }
  BookFixture workbook;
  workbook.extra = {{"xl/workbook.xml", "<workbook xmlns=\"" + kMain + "\"><sheets>"}};
  EXPECT_EQ(read_failure(workbook).description, "Error: Could not find sheets end element");
}

TEST(ReadFailure, SheetPartsAreAllFoundBeforeAnyIsRead) {
  BookFixture book;
  // Sheet 1 has a row number that is no number, and sheet 2's part is left out of the archive. If
  // sheets were read one after another as their parts were found, the fault of sheet 1 would come
  // first; the Archive failure for sheet2.xml shows that the parts are looked up before any is
  // read.
  book.sheets = {{"Bad", "<sheetData><row r=\"x\"/></sheetData>"}, {"Missing", ""}};
  Parts parts;
  for (const auto& entry : workbook_parts(book))
    if (entry.first != "xl/worksheets/sheet2.xml") parts.push_back(entry);
  expect_kind(read_failure(parts), ReaderErrorKind::Archive,
              "Zip archive error: part \"xl/worksheets/sheet2.xml\"");
  // With both present, the first sheet's fault is what fails.
  expect_kind(read_failure(book), ReaderErrorKind::Malformed, "Malformed workbook: xl/worksheets/sheet1.xml");
}

TEST(ReadFailure, OptionalPartsAreReadWhenPresent) {
  BookFixture book;
  // The core properties only have to be well-formed, and the project part is 100,000 bytes of "x",
  // which is no XML at all and still does not fail the read.
  book.extra = {{"docProps/core.xml", "<cp:coreProperties xmlns:cp=\"urn:cp\"/>"},
                {"xl/vbaProject.bin", std::string(100000, 'x')}};
  read_ok(book);
  // Assigning to `extra` drops the two entries above, so the failure can only come from the custom
  // properties, which end inside a property element.
  book.extra = {{"docProps/custom.xml", "<Properties><property>"}};
  EXPECT_EQ(read_failure(book).description, "Error: Could not find property end element");
}

TEST(ReadFailure, ThemePartsAreResolvedAndRead) {
  // The theme is damaged on purpose: its a:x is never closed. A Stop failure therefore proves that
  // the target was resolved to xl/theme/theme1.xml and read, since a path resolved wrongly would
  // give an Archive failure. The three forms are relative to the workbook's folder, absolute, and
  // relative with "." and ".." segments.
  for (std::string target : {"theme/theme1.xml", "/xl/theme/theme1.xml", "./theme/../theme/theme1.xml"}) {
    SCOPED_TRACE(target);
    BookFixture book;
    book.extra = {{"xl/_rels/workbook.xml.rels",
                   rels_of("<Relationship Id=\"t\" Type=\"" + kRel + "/theme\" Target=\"" + target + "\"/>")},
                  {"xl/theme/theme1.xml", "<a:theme xmlns:a=\"urn:a\"><a:x></a:theme>"}};
    EXPECT_EQ(read_failure(book).kind, ReaderErrorKind::Stop);
  }
}

// ---------------------------------------------------------------- parts found through relationships

const std::string kStrictRel = "http://purl.oclc.org/ooxml/officeDocument/relationships";
const std::string kOfficeDocument = kRel + "/officeDocument";

// The values are inserted unescaped, so they must not contain quotes, "<" or "&". A target may be
// a path of any form, backslashes included; resolving it is the reader's job.
std::string relationship(const std::string& id, const std::string& type, const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"/>";
}

// The package cases zip exactly the parts they list and take nothing from the fixture, so each has
// to bring its own content types part, which is required.
std::string content_types() {
  return "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
}

// The sheet refers to rId1, which is the id book_rels gives to the sheet's relationship. Changing
// one without the other would leave the sheet empty, and both A1 and B1 would be described as
// "none".
std::string workbook_xml(const std::string& sheet_name) {
  return "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel + "\"><sheets><sheet name=\"" + sheet_name +
         "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
}

// A1 names shared string 0; B1 carries style index 1 and the number 7.
std::string sheet_xml(const std::string& b1_style = "1") {
  // The two cells tie the sheet to two other parts: A1 can be read only with the shared strings at
  // hand, and B1's style index is checked against the styles. The default of 1 needs at least two
  // cell formats when styles are present; cases without a styles part pass "0".
  return "<worksheet xmlns=\"" + kMain +
         "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"" + b1_style +
         "\"><v>7</v></c></row></sheetData></worksheet>";
}

std::string strings_xml(const std::string& text) {
  return "<sst xmlns=\"" + kMain + "\"><si><t>" + text + "</t></si></sst>";
}

// Writes that many empty cell formats, so the valid indexes run from 0 to formats - 1. With 2,
// index 1 is the last that passes and index 2 the first that fails.
std::string styles_xml(int formats) {
  std::string xfs;
  for (int i = 0; i < formats; ++i) xfs += "<xf/>";
  return "<styleSheet xmlns=\"" + kMain + "\"><cellXfs>" + xfs + "</cellXfs></styleSheet>";
}

// The workbook relationships of the parts above: the sheet, the shared
// strings and the styles at the Targets given (none for an empty one).
std::string book_rels(const std::string& sheet, const std::string& strings, const std::string& styles,
                      const std::string& types = kRel) {
  // An empty target leaves the relationship out, which is a different case from a relationship
  // whose part is absent. `types` is the start of the type names and lets the same helper write
  // the Strict forms.
  std::string inner = relationship("rId1", types + "/worksheet", sheet);
  if (!strings.empty()) inner += relationship("rId2", types + "/sharedStrings", strings);
  if (!styles.empty()) inner += relationship("rId3", types + "/styles", styles);
  return rels_of(inner);
}

// "Name: content of A1, content of B1", or "failed: " + the description.
std::string package_outcome(const Parts& parts) {
  // Turns success and failure into one string so that a single table can hold both. A sheet S with
  // the text w in A1 gives "S: P:w, N:7;", several sheets follow one another, and a cell that is
  // not there appears as "none".
  Workbook workbook;
  if (std::optional<ReaderError> failure = read_parts(parts, workbook))
    return "failed: " + failure->description;
  std::string text;
  for (size_t s = 0; s < workbook.sheets.size(); ++s)
    text += workbook.sheets[s].name + ": " + describe_a1(workbook, s, 1, 1) + ", " +
            describe_a1(workbook, s, 2, 1) + ";";
  return text;
}

struct PackageCase {
  const char* what;
  Parts parts;
  std::string outcome;  // ending in a blank: the start of the outcome
};

// A trailing blank in `expected` turns the comparison into one of beginnings. "failed: Error at
// position " matches a failure at whichever offset, so a case need not know where its broken XML
// is detected. Dropping that blank would silently demand an exact match.
void expect_outcome(const std::string& outcome, const std::string& expected) {
  if (expected.ends_with(' '))
    EXPECT_EQ(outcome.substr(0, expected.size()), expected) << outcome;
  else
    EXPECT_EQ(outcome, expected);
}

TEST(PackageParts, FoundByFixedNamesThenByRelationships) {
  const std::string types = content_types();
  // Most cases below share this root relationship to book/main.xml. A relationships part for that
  // workbook is then looked for at book/_rels/main.xml.rels, and its targets resolve from book/.
  const std::string root_to_book = rels_of(relationship("rId1", kOfficeDocument, "book/main.xml"));
  // Whenever no workbook is found, the message names the fixed path, even if a root relationship
  // named another one. In the first such case a second officeDocument relationship points at a
  // workbook that exists, and it is not tried.
  const std::string missing_workbook = "failed: Zip archive error: part \"xl/workbook.xml\" not found";
  // In the first case every part exists twice, and the expected text names the copy that wins.
  // xl/look.xml is broken XML, so the case would fail if the styles relationship were followed
  // while xl/styles.xml is present. The prefixed case has a similar check: its workbook lies in
  // book/, yet the shared strings come from the fixed name xl/sharedStrings.xml.
  const PackageCase cases[] = {
      // The fixed names win over what the relationships name.
      {"fixed names first",
       {{"[Content_Types].xml", types},
        {"_rels/.rels", root_to_book},
        {"xl/workbook.xml", workbook_xml("Fixed")},
        {"xl/_rels/workbook.xml.rels", book_rels("worksheets/sheet1.xml", "other.xml", "look.xml")},
        {"xl/worksheets/sheet1.xml", sheet_xml()},
        {"xl/sharedStrings.xml", strings_xml("fixed")},
        {"xl/other.xml", strings_xml("related")},
        {"xl/styles.xml", styles_xml(2)},
        {"xl/look.xml", "<not well-formed"},
        {"book/main.xml", workbook_xml("Related")},
        {"book/_rels/main.xml.rels", book_rels("s.xml", "", "")}},
       "Fixed: P:fixed, N:7;"},
      {"fixed names first: a root relationships part is not read then",
       {{"[Content_Types].xml", types},
        {"_rels/.rels", "<Relationships><Relationship"},
        {"xl/workbook.xml", workbook_xml("Fixed")},
        {"xl/_rels/workbook.xml.rels", book_rels("worksheets/sheet1.xml", "", "")},
        {"xl/worksheets/sheet1.xml", sheet_xml("0")},
        {"xl/sharedStrings.xml", strings_xml("fixed")}},
       "Fixed: P:fixed, N:7;"},
      // Every part through its relationship, Targets from the workbook's folder.
      {"relationships when the fixed names are absent",
       {{"[Content_Types].xml", types},
        {"_rels/.rels", root_to_book},
        {"book/main.xml", workbook_xml("Related")},
        {"book/_rels/main.xml.rels", book_rels("sheets/s1.xml", "words.xml", "look.xml")},
        {"book/sheets/s1.xml", sheet_xml()},
        {"book/words.xml", strings_xml("related")},
        {"book/look.xml", styles_xml(2)}},
       "Related: P:related, N:7;"},
      {"absolute Targets start at the package root",
       {{"[Content_Types].xml", types},
        {"_rels/.rels", rels_of(relationship("rId1", kOfficeDocument, "/book/main.xml"))},
        {"book/main.xml", workbook_xml("Absolute")},
        {"book/_rels/main.xml.rels", book_rels("/book/sheets/s1.xml", "/shared/words.xml", "/look.xml")},
        {"book/sheets/s1.xml", sheet_xml()},
        {"shared/words.xml", strings_xml("absolute")},
        {"look.xml", styles_xml(2)}},
       "Absolute: P:absolute, N:7;"},
      {"relative Targets with . and .. segments",
       {{"[Content_Types].xml", types},
        {"_rels/.rels", rels_of(relationship("rId1", kOfficeDocument, "./a/../book/./main.xml"))},
        {"book/main.xml", workbook_xml("Relative")},
        {"book/_rels/main.xml.rels", book_rels("../data/s1.xml", "./strings/../words.xml", "..\\look.xml")},
        {"data/s1.xml", sheet_xml()},
        {"book/words.xml", strings_xml("relative")},
        {"look.xml", styles_xml(2)}},
       "Relative: P:relative, N:7;"},
      {"a workbook at the package root",
       {{"[Content_Types].xml", types},
        {"_rels/.rels", rels_of(relationship("rw_1", kOfficeDocument, "workbook.xml"))},
        {"workbook.xml", workbook_xml("Root")},
        {"_rels/workbook.xml.rels", book_rels("worksheets/data.xml", "strings.xml", "stylesheet.xml")},
        {"worksheets/data.xml", sheet_xml()},
        {"strings.xml", strings_xml("root")},
        {"stylesheet.xml", styles_xml(2)}},
       "Root: P:root, N:7;"},
      {"Strict relationship types",
       {{"[Content_Types].xml", types},
        {"_rels/.rels", rels_of(relationship("rId1", kStrictRel + "/officeDocument", "book/main.xml"))},
        {"book/main.xml", workbook_xml("Strict")},
        {"book/_rels/main.xml.rels", book_rels("sheets/s1.xml", "words.xml", "look.xml", kStrictRel)},
        {"book/sheets/s1.xml", sheet_xml()},
        {"book/words.xml", strings_xml("strict")},
        {"book/look.xml", styles_xml(2)}},
       "Strict: P:strict, N:7;"},
      {"the first officeDocument relationship counts, after others",
       {{"[Content_Types].xml", types},
        {"_rels/.rels", rels_of(relationship("rId2", kRel + "/extended-properties", "docProps/app.xml") +
                                relationship("rId1", kOfficeDocument, "book/main.xml") +
                                relationship("rId3", kOfficeDocument, "xl/other.xml"))},
        {"book/main.xml", workbook_xml("First")},
        {"book/_rels/main.xml.rels", book_rels("s.xml", "words.xml", "")},
        {"book/s.xml", sheet_xml("0")},
        {"book/words.xml", strings_xml("first")},
        {"xl/other.xml", workbook_xml("Second")}},
       "First: P:first, N:7;"},
      // No workbook part: today's failure for the fixed name.
      {"a root relationship naming a missing part",
       {{"[Content_Types].xml", types},
        {"_rels/.rels", rels_of(relationship("rId1", kOfficeDocument, "book/missing.xml") +
                                relationship("rId2", kOfficeDocument, "book/main.xml"))},
        {"book/main.xml", workbook_xml("Second")}},
       missing_workbook},
      {"a root relationship naming a presentation",
       {{"[Content_Types].xml", types},
        {"_rels/.rels", rels_of(relationship("rId1", kOfficeDocument, "ppt/presentation.xml"))},
        {"ppt/presentation.xml",
         "<p:presentation xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"/>"},
        {"ppt/_rels/presentation.xml.rels", rels_of("")}},
       missing_workbook},
      {"a root relationship naming a workbook written with a prefix",
       {{"[Content_Types].xml", types},
        {"_rels/.rels", root_to_book},
        {"book/main.xml",
         "<x:workbook xmlns:x=\"" + kMain + "\" xmlns:r=\"" + kRel +
             "\"><x:sheets><x:sheet name=\"Prefixed\" sheetId=\"1\" r:id=\"rId1\"/></x:sheets></x:workbook>"},
        {"book/_rels/main.xml.rels", book_rels("s1.xml", "", "")},
        {"book/s1.xml", sheet_xml("0")},
        {"xl/sharedStrings.xml", strings_xml("fixed name")}},
       "Prefixed: P:fixed name, N:7;"},
      {"a root relationship naming a part that is not well-formed",
       {{"[Content_Types].xml", types},
        {"_rels/.rels", root_to_book},
        {"book/main.xml", "<?xml version=\"1.0\"?><"}},
       "failed: Error at position "},
      {"no root relationships part",
       {{"[Content_Types].xml", types}, {"book/main.xml", workbook_xml("Lost")}},
       missing_workbook},
      {"a root relationships part without an officeDocument relationship",
       {{"[Content_Types].xml", types},
        {"_rels/.rels", rels_of(relationship("rId1", kRel + "/extended-properties", "book/main.xml"))},
        {"book/main.xml", workbook_xml("Lost")}},
       missing_workbook},
      {"a root relationships part read with the rules of relationships",
       {{"[Content_Types].xml", types},
        {"_rels/.rels", rels_of("<Relationship Id=\"rId1\" Type=\"" + kOfficeDocument + "\"/>")},
        {"book/main.xml", workbook_xml("Lost")}},
       "failed: Malformed workbook: _rels/.rels: a Relationship element lacks its Target attribute"},
      // Messages name the parts read.
      {"a fault of the workbook part found",
       {{"[Content_Types].xml", types},
        {"_rels/.rels", root_to_book},
        {"book/main.xml",
         "<workbook xmlns=\"" + kMain + "\"><sheets><sheet name=\"S\"/></sheets></workbook>"}},
       "failed: Malformed workbook: book/main.xml: a sheet element lacks its sheetId attribute"},
      {"its relationships part missing",
       {{"[Content_Types].xml", types}, {"_rels/.rels", root_to_book}, {"book/main.xml", workbook_xml("S")}},
       "failed: Zip archive error: part \"book/_rels/main.xml.rels\" not found"},
      {"a sheet part missing from the workbook's folder",
       {{"[Content_Types].xml", types},
        {"_rels/.rels", root_to_book},
        {"book/main.xml", workbook_xml("S")},
        {"book/_rels/main.xml.rels", book_rels("sheets/s1.xml", "", "")},
        {"xl/sheets/s1.xml", sheet_xml("0")}},
       "failed: Zip archive error: part \"book/sheets/s1.xml\" not found"},
      {"a style index out of range of the styles part found",
       {{"[Content_Types].xml", types},
        {"_rels/.rels", root_to_book},
        {"book/main.xml", workbook_xml("S")},
        {"book/_rels/main.xml.rels", book_rels("s1.xml", "words.xml", "look.xml")},
        {"book/s1.xml", sheet_xml("2")},
        {"book/words.xml", strings_xml("w")},
        {"book/look.xml", styles_xml(2)}},
       "failed: Malformed workbook: book/s1.xml: style index \"2\" names no cell format of book/look.xml (2 "
       "there)"},
      {"a shared string index out of range of the part found",
       {{"[Content_Types].xml", types},
        {"_rels/.rels", root_to_book},
        {"book/main.xml", workbook_xml("S")},
        {"book/_rels/main.xml.rels", book_rels("s1.xml", "words.xml", "")},
        {"book/s1.xml", sheet_xml("0")},
        {"book/words.xml", "<sst xmlns=\"" + kMain + "\"/>"}},
       "failed: Malformed workbook: book/s1.xml: shared string index \"0\" names no entry (0 in "
       "book/words.xml)"},
  };
  for (const PackageCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case reads its own complete archive, so the order of the cases does not matter and one
    // that fails does not stop the rest.
    expect_outcome(package_outcome(c.parts), c.outcome);
  }
}

TEST(PackageParts, StylesAndSharedStringsAreOptional) {
  // The fixture's one sheet without its styles part, the workbook's
  // relationships being the sheet's and `relationships`.
  auto package = [](const std::string& body, const std::string& relationships, const Parts& more) {
    // The relationships part is rewritten with rId1 for the sheet, so a case can add relationships
    // for styles or strings through its second argument, or pass an empty string to have neither.
    BookFixture book = one_sheet(body);
    book.extra = {{"xl/_rels/workbook.xml.rels",
                   rels_of(relationship("rId1", kWorksheetType, "worksheets/sheet1.xml") + relationships)}};
    Parts parts;
    // The fixture's styles part is filtered out first and `more` is appended after that. A case
    // can therefore put its own xl/styles.xml back, as the damaged one does, without it being
    // removed again.
    for (const auto& part : workbook_parts(book))
      if (part.first != "xl/styles.xml") parts.push_back(part);
    parts.insert(parts.end(), more.begin(), more.end());
    return parts;
  };
  auto styles_at = [](const std::string& target) { return relationship("st", kRel + "/styles", target); };
  // Style indexes far beyond any count, on a column, a row and cells.
  const std::string far =
      "<cols><col min=\"1\" max=\"2\" style=\"123456789012\"/></cols>"
      "<sheetData><row r=\"1\" s=\"4294967296\"><c r=\"A1\" s=\"99999999\" t=\"str\"><v>far</v></c>"
      "<c r=\"B1\" s=\"+18446744073709551\"><v>7</v></c></row></sheetData>";
  // The expected result is that of the string above. The indexes are again far past a real count
  // but still fit in 64 bits, so without a styles part they pass the syntax check and there is no
  // count to compare them with.
  const std::string far_general =  // the same shapes through the tokenizer's general path
      "<sheetData><row  r=\"1\" s=\"4000000000\"><c  r=\"A1\"  s=\"1844674407370955161\" "
      "t=\"str\"><v>far</v></c><c  r=\"B1\" s=\"9\"><v>7</v></c></row></sheetData>";
  // The prefix stops right before the quoted index, so the cases can append either of two faults:
  // text that is no index, or a valid index for which the styles part has no cell format.
  const std::string not_a_number = "failed: Malformed workbook: xl/worksheets/sheet1.xml: style index ";
  // What matters is whether a styles part is found. Where the first relationship names
  // missing.xml, the second one to look.xml is ignored, and 123456789012 passes unchecked. Once
  // look.xml is found with its two formats, that same index fails, and it is the one reported
  // because the column comes before the cells. An index past 64 bits fails even without styles.
  const PackageCase cases[] = {
      {"no styles part and no relationship", package(far, "", {}), "Sheet1: P:far, N:7;"},
      {"no styles part, through the general path", package(far_general, "", {}), "Sheet1: P:far, N:7;"},
      {"a styles relationship naming a missing part", package(far, styles_at("styles2.xml"), {}),
       "Sheet1: P:far, N:7;"},
      {"the first styles relationship counts",
       package(far, styles_at("missing.xml") + styles_at("look.xml"), {{"xl/look.xml", styles_xml(2)}}),
       "Sheet1: P:far, N:7;"},
      // Without styles the syntax of an index is still checked.
      {"no styles part: a cell's index that is no number",
       package("<sheetData><row r=\"1\"><c r=\"A1\" s=\"x\"/></row></sheetData>", "", {}),
       not_a_number + "\"x\" is not an unsigned decimal number, or is too large"},
      {"no styles part: a row's index with a minus sign",
       package("<sheetData><row r=\"1\" s=\"-1\"/></sheetData>", "", {}),
       not_a_number + "\"-1\" is not an unsigned decimal number, or is too large"},
      {"no styles part: a column's index too large",
       package("<cols><col min=\"1\" max=\"1\" style=\"99999999999999999999\"/></cols>", "", {}),
       not_a_number + "\"99999999999999999999\" is not an unsigned decimal number, or is too large"},
      // A styles part that is there counts, and fails, as before.
      {"a styles part found by its relationship",
       package(far, styles_at("look.xml"), {{"xl/look.xml", styles_xml(2)}}),
       not_a_number + "\"123456789012\" names no cell format of xl/look.xml (2 there)"},
      {"a damaged styles part", package(far, "", {{"xl/styles.xml", "<styleSheet><cellXfs>"}}),
       "failed: Error: Could not find cellXfs end element"},
      {"a damaged styles part found by its relationship",
       package(far, styles_at("look.xml"),
               {{"xl/look.xml", "<styleSheet><cellXfs><xf></cellXfs></styleSheet>"}}),
       "failed: Error at position "},
      // Shared strings: a relationship to a missing part leaves none.
      {"a shared strings relationship naming a missing part",
       package("<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>",
               relationship("ss", kRel + "/sharedStrings", "strings.xml"), {}),
       "failed: Malformed workbook: xl/worksheets/sheet1.xml: shared string index \"0\" names no entry (0 in "
       "xl/sharedStrings.xml)"},
  };
  for (const PackageCase& c : cases) {
    SCOPED_TRACE(c.what);
    expect_outcome(package_outcome(c.parts), c.outcome);
  }
}

// ---------------------------------------------------------------- cell contents

TEST(CellContent, ByTypeAndValueText) {
  // Without a type, or with n, the trimmed value decides: " 1.5 " is a number, TRUE a boolean,
  // "#n/a" an error whatever its case, and the rest is text. With type b only "1" is true, so
  // "true" gives false. Of repeated v elements the last counts, and CDATA is ignored. White space
  // is trimmed before references are decoded, which is why "&#32;x&#x20;" keeps its blanks.
  const std::pair<std::string, std::string> cases[] = {
      {"<c r=\"A1\"/>", "-"},
      {"<c r=\"A1\" s=\"1\"></c>", "-"},
      {"<c r=\"A1\"><v>1</v></c>", "N:1"},
      {"<c r=\"A1\" t=\"n\"><v> 1.5 </v></c>", "N:1.5"},
      {"<c r=\"A1\"><v>0042</v></c>", "N:42"},
      {"<c r=\"A1\"><v>TRUE</v></c>", "B:true"},
      {"<c r=\"A1\"><v>#n/a</v></c>", "E:2"},
      {"<c r=\"A1\"><v>Infinity</v></c>", "N:inf"},
      {"<c r=\"A1\"><v>nan</v></c>", "P:nan"},
      {"<c r=\"A1\"><v>1,5</v></c>", "P:1,5"},
      {"<c r=\"A1\"><v>_x0041_</v></c>", "P:_x0041_"},  // escapes belong to texts only
      {"<c r=\"A1\"><v/></c>", "-"},
      {"<c r=\"A1\"><v></v></c>", "-"},
      {"<c r=\"A1\"><v> \r\n\t</v></c>", "-"},
      {"<c r=\"A1\"><v><![CDATA[5]]></v></c>", "-"},
      {"<c r=\"A1\"><f>1+2</f></c>", "-"},
      {"<c r=\"A1\"><f>1+2</f><v>3</v></c>", "N:3"},
      {"<c r=\"A1\"><v>1</v><v>2</v></c>", "N:2"},
      {"<c r=\"A1\" t=\"b\"><v>1</v></c>", "B:true"},
      {"<c r=\"A1\" t=\"b\"><v>true</v></c>", "B:false"},
      {"<c r=\"A1\" t=\"b\"><v>0</v></c>", "B:false"},
      {"<c r=\"A1\" t=\"b\"><v></v></c>", "B:false"},
      {"<c r=\"A1\" t=\"e\"><v>#DIV/0!</v></c>", "E:0"},
      {"<c r=\"A1\" t=\"e\"><v>#SPILL!</v></c>", "P:#SPILL!"},
      {"<c r=\"A1\" t=\"str\"><v>007</v></c>", "P:007"},
      {"<c r=\"A1\" t=\"str\"><v> x </v></c>", "P:x"},
      // A v marked xml:space="preserve" keeps its white space in a text result only.
      {"<c r=\"A1\" t=\"str\"><v xml:space=\"preserve\"> x </v></c>", "P: x "},
      {"<c r=\"A1\" t=\"str\"><v xml:space=\"preserve\">\t&amp; \r\n</v></c>", "P:\t& \r\n"},
      {"<c r=\"A1\" t=\"str\"><v xml:space=\"preserve\">  </v></c>", "P:  "},
      {"<c r=\"A1\" t=\"d\"><v xml:space=\"preserve\">2024-01-31 </v></c>", "P:2024-01-31 "},
      {"<c r=\"A1\" t=\"str\"><v a=\"1\" xml:space=\"preserve\"> x </v></c>", "P:x"},
      {"<c r=\"A1\" t=\"str\"><v xml:space=\"default\"> x </v></c>", "P:x"},
      {"<c r=\"A1\" t=\"str\"><v xml:space=\"preserve\"> a </v><v> b </v></c>", "P:b"},
      {"<c r=\"A1\"><v xml:space=\"preserve\"> 1.5 </v></c>", "N:1.5"},
      {"<c r=\"A1\" t=\"n\"><v xml:space=\"preserve\"> 2 </v></c>", "N:2"},
      {"<c r=\"A1\"><v xml:space=\"preserve\"> x </v></c>", "P:x"},
      {"<c r=\"A1\" t=\"b\"><v xml:space=\"preserve\"> 1 </v></c>", "B:true"},
      {"<c r=\"A1\" t=\"e\"><v xml:space=\"preserve\"> #N/A </v></c>", "E:2"},
      {"<c r=\"A1\" t=\"s\"><v xml:space=\"preserve\"> 0 </v></c>", "P:zero"},
      {"<c r=\"A1\" t=\"inlineStr\"><v xml:space=\"preserve\"> x </v></c>", "-"},
      {"<c r=\"A1\" t=\"str\"><v>&#32;x&#x20;</v></c>", "P: x "},
      {"<c r=\"A1\" t=\"str\"><v>&lt;a&amp;b&gt;&quot;&apos;</v></c>", "P:<a&b>\"'"},
      {"<c r=\"A1\" t=\"str\"><v>a\r\nb</v></c>", "P:a\r\nb"},
      {"<c r=\"A1\" t=\"str\"><v>_x0041__x005F_x0042_</v></c>", "P:A_x0042_"},
      {"<c r=\"A1\" t=\"str\"><v></v></c>", "P:"},
      {"<c r=\"A1\" t=\"str\"><v>TRUE</v></c>", "P:TRUE"},
      {"<c r=\"A1\" t=\"d\"><v>2024-01-31T12:00:00</v></c>", "P:2024-01-31T12:00:00"},
      {"<c r=\"A1\" t=\"inlineStr\"><is><t>007</t></is></c>", "P:007"},
      {"<c r=\"A1\" t=\"inlineStr\"><is><t> x </t></is></c>", "P:x"},
      {"<c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> x </t></is></c>", "P: x "},
      {"<c r=\"A1\" t=\"inlineStr\"><is><t a=\"1\" xml:space=\"preserve\"> x </t></is></c>", "P:x"},
      {"<c r=\"A1\" t=\"inlineStr\"><is><t>_x0031_</t></is></c>", "P:1"},
      {"<c r=\"A1\" t=\"inlineStr\"><is><r><t>a</t></r><r><rPr/><t xml:space=\"preserve\"> "
       "b</t></r></is></c>",
       "P:a b"},
      {"<c r=\"A1\" t=\"inlineStr\"><is><t>base</t><rPh sb=\"0\" eb=\"1\"><t>yomi</t></rPh></is></c>",
       "P:base"},
      {"<c r=\"A1\" t=\"inlineStr\"><is><t>one</t><t>two</t></is></c>", "P:two"},
      // A plain text before the runs comes first in the text.
      {"<c r=\"A1\" t=\"inlineStr\"><is><t>Before</t><r><rPr/><t>Hierarchy</t></r></is></c>",
       "P:BeforeHierarchy"},
      {"<c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> a </t><r><t> b </t></r></is></c>",
       "P: a b"},
      {"<c r=\"A1\" t=\"inlineStr\"><is><t>x</t><r><t>b</t></r><t>a</t></is></c>", "P:ab"},
      {"<c r=\"A1\" t=\"inlineStr\"><is><t>a</t><r><t>b</t></r><rPh><t>c</t></rPh></is></c>", "P:ab"},
      {"<c r=\"A1\" t=\"inlineStr\"><is></is></c>", "P:"},
      {"<c r=\"A1\" t=\"inlineStr\"><is/></c>", "-"},
      {"<c r=\"A1\" t=\"inlineStr\"><v>5</v></c>", "-"},
      {"<c r=\"A1\" t=\"str\"><is><t>x</t></is></c>", "-"},
      {"<c r=\"A1\" t=\"str\"><is><t>x</t></is><v>y</v></c>", "P:y"},
      {"<c r=\"A1\" t=\"s\"><v>0</v></c>", "P:zero"},
      {"<c r=\"A1\" t=\"s\"><v>+0</v></c>", "P:zero"},
      {"<c r=\"A1\" t=\"s\"><v> 0001 </v></c>", "R:a|b=ab"},
      {"<c r=\"A1\" t=\"s\"><v>2</v></c>", "-"},  // a self-closing si
      {"<c r=\"A1\" t=\"s\"><v>3</v></c>", "P: spaced "},
      {"<c r=\"A1\" t=\"s\"><v>4</v></c>", "-"},  // phonetic only: neither text nor runs
      {"<c r=\"A1\" t=\"S\"><v>1</v></c>", "-"},  // types compare exactly
      {"<c r=\"A1\" t=\"x\"><v>1</v></c>", "-"},
  };
  // Five entries for the cases of type s: 0 is plain, 1 has two runs, 2 is a self-closing si, 3
  // keeps its blanks, 4 has phonetic text only. The value " 0001 " is trimmed and read as 1, so it
  // gives "R:a|b=ab". Inserting an entry shifts the index of those after it.
  const std::string shared =
      "<si><t>zero</t></si><si><r><t>a</t></r><r><t>b</t></r></si><si/>"
      "<si><t xml:space=\"preserve\"> spaced </t></si><si><rPh><t>p</t></rPh></si>";
  for (const auto& [cell, expected] : cases) {
    SCOPED_TRACE(cell);
    Workbook workbook = read_ok(cells(cell, shared));
    // Inline strings with runs are expected as plain text, "P:", with the pieces already joined,
    // while the same structure in the shared table keeps its runs. An empty is element gives an
    // empty text, but a self-closing one leaves the cell blank.
    EXPECT_EQ(describe_a1(workbook), expected);
  }
}

TEST(CellContent, HugeValuesAfterLongZeroRunsAreInfinite) {
  // 0.<99,999 zeros>1 times 10^1000000 is 10^900000: beyond the doubles.
  const std::string zeros(99999, '0');
  // The second exponent is one smaller and one digit shorter, giving 10^899999. The largest double
  // is about 1.8 times 10^308, so both overflow. An implementation that gave up at the long run of
  // zeros, or capped the exponent too early, could give 0 instead.
  for (const char* exponent : {"1000000", "999999"}) {
    SCOPED_TRACE(exponent);
    Workbook workbook = read_ok(cells("<c r=\"A1\"><v>0." + zeros + "1e" + exponent + "</v></c>"));
    EXPECT_EQ(describe_a1(workbook), "N:inf");
  }
}

TEST(CellContent, SharedStringTable) {
  // White space is kept here even without xml:space, unlike in an inline t. Repeated t elements
  // follow the rule of v, the last one wins, both directly in si and inside one r. As soon as
  // there is a run, a plain t becomes the first run wherever it stands: x, then the run b, then a
  // gives "R:a|b=ab". Phonetic text is left out.
  const std::pair<std::string, std::string> cases[] = {
      {"<si><t>  kept  </t></si>", "P:  kept  "},
      {"<si><t>\n line\r\n</t></si>", "P:\n line\r\n"},
      {"<si><t>a</t><t>b</t></si>", "P:b"},
      {"<si><t>a&amp;b&#10;</t></si>", "P:a&b\n"},
      {"<si><t>_x0048_i_x000D_</t></si>", "P:Hi\r"},
      {"<si><t><![CDATA[x]]>y</t></si>", "P:y"},
      {"<si><t/></si>", "P:"},
      {"<si><r><t>word</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\"> next</t></r></si>",
       "R:word| next=word next"},
      {"<si><t>plain</t><r><t>run</t></r></si>", "R:plain|run=plainrun"},
      {"<si><t>tval</t><r><rPr><b/></rPr><t>rval1</t></r><r><t>rval2</t></r></si>",
       "R:tval|rval1|rval2=tvalrval1rval2"},
      {"<si><t>x</t><r><t>b</t></r><t>a</t></si>", "R:a|b=ab"},  // the last plain text, still first
      {"<si><t/><r><t>b</t></r></si>", "R:|b=b"},
      {"<si><t>p</t><r><t>x</t><t>y</t></r><rPh><t>c</t></rPh></si>", "R:p|y=py"},
      {"<si><r><t>x</t><t>y</t></r><r/></si>", "R:y|=y"},
      {"<si><r><t>base</t></r><rPh sb=\"0\" eb=\"1\"><t>reading</t></rPh><phoneticPr fontId=\"1\"/></si>",
       "R:base=base"},
      {"<si><t>base</t><rPh><t>reading</t></rPh></si>", "P:base"},
  };
  for (const auto& [si, expected] : cases) {
    SCOPED_TRACE(si);
    Workbook workbook = read_ok(cells("<c r=\"A1\" t=\"s\"><v>0</v></c>", si));
    EXPECT_EQ(describe_a1(workbook), expected);
  }
  // Prefixed shared strings, and entries counted in order.
  BookFixture prefixed = cells("<c r=\"A1\" t=\"s\"><v>1</v></c>");
  // The extra part replaces the table with one whose names are prefixed. Index 1 has to give the
  // second entry; had the prefixed si elements not been counted, the index would name no entry and
  // the read would fail.
  prefixed.extra = {
      {"xl/sharedStrings.xml",
       "<x:sst xmlns:x=\"" + kMain + "\"><x:si><x:t>0</x:t></x:si><x:si><x:t>one</x:t></x:si></x:sst>"}};
  EXPECT_EQ(describe_a1(read_ok(prefixed)), "P:one");
}

// Inline and shared strings gather rich text by the same rules: without white
// space at the ends, an is and an si of the same children give the same text.
TEST(CellContent, InlineAndSharedStringsJoinAlike) {
  // None of the bodies has white space at the ends of a t, because that is where the two forms
  // differ: an inline t is trimmed unless marked, a shared one is not. Such a body would make the
  // comparison fail without a fault in the joining.
  const char* bodies[] = {
      "<t>plain</t>",
      "<t>a</t><t>b</t>",
      "<t/>",
      "<r><t>x</t></r><r><rPr><b/></rPr><t>y</t></r>",
      "<t>tval</t><r><t>rval1</t></r><r><t>rval2</t></r>",
      "<r><t>run</t></r><t>late</t>",
      "<t>one</t><r><t>r</t></r><t>two</t>",
      "<t>p</t><r><t>x</t><t>y</t></r><r/><r><t/></r>",
      "<t>base</t><rPh sb=\"0\" eb=\"1\"><t>yomi</t></rPh><phoneticPr fontId=\"1\"/>",
      "<r><t>base</t></r><rPh><t>yomi</t></rPh>",
      "<t>a&amp;b</t><r><t>&#x41;_x0042_</t></r>",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    Workbook inline_book =
        read_ok(cells(std::string("<c r=\"A1\" t=\"inlineStr\"><is>") + body + "</is></c>"));
    Workbook shared_book =
        read_ok(cells("<c r=\"A1\" t=\"s\"><v>0</v></c>", std::string("<si>") + body + "</si>"));
    const SheetData& inline_sheet = inline_book.sheets.at(0);
    const SheetData& shared_sheet = shared_book.sheets.at(0);
    CellContent inline_content = content_of(inline_book, inline_sheet, *find_cell(inline_sheet, 1, 1));
    CellContent shared_content = content_of(shared_book, shared_sheet, *find_cell(shared_sheet, 1, 1));
    // Only the texts are compared. The kinds may differ, since the inline form gives plain text
    // where the shared form gives runs. For p, then a run holding x and y, then two empty runs,
    // both have to give "py".
    EXPECT_EQ(inline_content.text, shared_content.text);
  }
}

// A copied or moved workbook gives its runs from its own text, whatever then
// becomes of the workbook it came from (a short text lives inside its string).
TEST(CellContent, SharedRunsSurviveACopyAndAMove) {
  const std::string cell = "<c r=\"A1\" t=\"s\"><v>0</v></c>";
  Workbook original = read_ok(cells(cell, "<si><t>p</t><r><t>a</t></r><r><t>b</t></r></si>"));
  // The copy is taken first, while `original` still holds its strings; the move then leaves it in
  // an unspecified state until it is assigned again below.
  Workbook copied = original;
  Workbook moved = std::move(original);
  // The source gets three runs of the same lengths but other letters. A copied or moved workbook
  // whose runs still pointed at the old one would now show x, y, z, or read released memory,
  // instead of p, a, b.
  original = read_ok(cells(cell, "<si><r><t>x</t></r><r><t>y</t></r><r><t>z</t></r></si>"));
  EXPECT_EQ(describe_a1(copied), "R:p|a|b=pab");
  EXPECT_EQ(describe_a1(moved), "R:p|a|b=pab");
  EXPECT_EQ(describe_a1(original), "R:x|y|z=xyz");
}

TEST(CellContent, ReadFailuresOfContents) {
  // An empty second member means that the one-entry table is used, so index 1 is already past its
  // end. The last two cases put the fault in the shared strings while the cell itself is fine. The
  // bytes ed a0 80 would encode a surrogate, which UTF-8 does not allow, just as &#xD800; is
  // refused as a reference.
  const std::pair<std::string, std::string> cases[] = {
      {"<c r=\"A1\" t=\"s\"><v></v></c>", ""},
      {"<c r=\"A1\" t=\"s\"><v>a</v></c>", ""},
      {"<c r=\"A1\" t=\"s\"><v>-1</v></c>", ""},
      {"<c r=\"A1\" t=\"s\"><v>++1</v></c>", ""},
      {"<c r=\"A1\" t=\"s\"><v>1</v></c>", ""},  // one entry only
      {"<c r=\"A1\" t=\"s\"><v>99999999999999999999</v></c>", ""},
      {"<c r=\"A1\"><v>&bogus;</v></c>", ""},
      {"<c r=\"A1\"><v>&#xD800;</v></c>", ""},
      {"<c r=\"A1\" t=\"str\"><v>\xC3</v></c>", ""},
      {"<c r=\"A1\" t=\"inlineStr\"><is><t>\xff</t></is></c>", ""},
      {"<c r=\"A1\"><v>1</v></c>", "<si><t>&nope;</t></si>"},
      {"<c r=\"A1\"><v>1</v></c>", "<si><r><t>\xed\xa0\x80</t></r></si>"},
  };
  for (const auto& [cell, shared] : cases) {
    SCOPED_TRACE(cell + shared);
    ReaderError failure = read_failure(cells(cell, shared.empty() ? "<si><t>only</t></si>" : shared));
    // The expected beginning ends at "xl/" because the fault may be reported for the sheet part or
    // for the shared strings part, depending on the case.
    expect_kind(failure, ReaderErrorKind::Malformed, "Malformed workbook: xl/");
  }
}

// What a whole sheet's read gives: every cell's position, flags and content,
// or the failure.
std::string read_outcome(const BookFixture& book) {
  // Writes everything that two readings are compared on into one string. The cell $B$2 holding
  // 2500 comes out as "2,2$$=N:2500;", with the row first and a "$" for each absolute half. The
  // cells follow in stored order, so a difference in ordering shows too.
  Workbook workbook;
  if (std::optional<ReaderError> failure = read_parts(workbook_parts(book), workbook))
    return "failed: " + failure->description;
  std::string text;
  const SheetData& sheet = workbook.sheets.at(0);
  for (const CellEntry& cell : sheet.cells)
    text += std::to_string(cell.row) + "," + std::to_string(cell.column) + (cell.column_absolute ? "$" : "") +
            (cell.row_absolute ? "$" : "") + "=" + describe(workbook, sheet, &cell) + ";";
  // The row ranges are spelled out number by number, so the outcome does not depend on how rows
  // were joined into records. The counter has 64 bits because `last` may be 4294967295, where a
  // 32-bit counter would wrap to 0 and the loop would not end.
  for (const RowInfo& row : sheet.rows)
    for (uint64_t number = row.first; number <= row.last; ++number)
      text += "row " + std::to_string(number) + (row.hidden ? " hidden;" : ";");
  return text;
}

// The same XML with a second blank after the names c, v and row, which sends
// those elements through the general tokenizing.
std::string general_spelling(const std::string& xml) {
  std::string general;
  for (size_t i = 0; i < xml.size(); ++i) {
    general.push_back(xml[i]);
    if (xml[i] != '<') continue;
    // The name has to be followed by a blank, ">" or "/", so "<cols" and "<col" are not taken for
    // c. End tags stay as they are, since "/" follows their "<". The length test comes first and
    // keeps the index within the text.
    for (std::string_view name : {"row", "c", "v"}) {
      std::string_view rest = std::string_view(xml).substr(i + 1);
      if (rest.substr(0, name.size()) == name && rest.size() > name.size() &&
          (rest[name.size()] == ' ' || rest[name.size()] == '>' || rest[name.size()] == '/')) {
        // Traced on two inputs: `<c r="A1">` becomes `<c  r="A1">`, because the original blank is
        // copied after the added one, and `<v>` becomes `<v >`.
        general.append(name).push_back(' ');
        // Moves to the last letter of the name; the loop's own increment then lands on the
        // character after it, which is copied as usual.
        i += name.size();
        break;
      }
    }
  }
  return general;
}

// The common cell shapes are read apart from the general tokenizing, which a
// second blank before the attributes and a blank in <v > send them through:
// both spellings must read alike, faults included.
TEST(CellContent, CommonShapesReadAsTheTokenizerReadsThem) {
  // Both valid and faulty shapes are listed, since an outcome includes the failure's description.
  // The style 4294967297 is 2^32 + 1 and would pass as 1 if it were cut to 32 bits. The cm values
  // put the closing quote right after sixteen bytes, then after seventeen, and then place a valid
  // and an invalid high byte beyond the first chunk.
  const char* cases[] = {
      "<c r=\"A1\" t=\"s\" s=\"1\"><v>1</v></c>",
      "<c r=\"$B$2\"><v>2.5e3</v></c>",
      "<c r=\"A1\"/><c/><c s=\"1\"/>",
      "<c><v>1</v></c><c><v>2</v></c>",
      "<c r=\"C1\" r=\"A1\" t=\"str\" t=\"s\"><v>first</v></c>",  // the first of each counts
      "<c r=\"A1\" cm=\"1\" vm=\"2\" t=\"b\"><v>1</v></c>",
      "<c r=\"A1\" t=\"str\"><v>a&amp;b&#x41;</v></c>",
      "<c r=\"A1\" t=\"str\"><v>_x0041_ \xc3\xa9</v></c>",
      "<c r=\"A1\" t=\"str\"><v>a>b</v></c>",
      "<c r=\"A1\" t=\"e\"><v>#N/A</v></c><c t=\"n\"><v> 7 </v></c>",
      "<c r=\"A1\" t=\"str\"><v></v></c>",
      "<c r=\"A1\" xmlns=\"urn:other\"><v>3</v></c>",
      "<c r=\"A1\" s=\"9\"><v>1</v></c>",
      "<c r=\"A1\" t=\"s\"><v>5</v></c>",
      "<c r=\"a1\"><v>1</v></c>",
      "<c r=\"A1\"><v>&bogus;</v></c>",
      "<c r=\"A1\" t=\"str\"><v>\xc3</v></c>",
      "<c r=\"A1\"><v>1</v></c ><c r=\"B1\"><v>2</v> </c>",
      "<c r=\"A1\" t=\"inlineStr\"><is><t> a &amp; _x0042_ </t></is></c>",
      "<c r=\"A1\" t=\"inlineStr\"><is><t></t></is></c><c t=\"inlineStr\" s=\"1\"><is><t>x</t></is></c>",
      "<c r=\"A1\" t=\"str\"><is><t>ignored</t></is></c>",
      "<c r=\"A1\" t=\"s\"><is><t>&bogus;</t></is></c>",
      "<c r=\"A1\" t=\"inlineStr\"><is><t>\xff</t></is></c>",
      "<c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is><v>1</v></c>",
      // A marked v goes the general way, next to cells read in place; the mark is its own.
      "<c r=\"A1\" t=\"str\"><v xml:space=\"preserve\"> b </v></c><c r=\"B1\" t=\"str\"><v> c </v></c>",
      "<c r=\"A1\" t=\"str\"><v> a </v></c><c r=\"B1\"><v xml:space=\"preserve\"> 4 </v></c>",
      "<c t=\"inlineStr\"><is><t>p</t><r><t>q</t></r></is></c><c t=\"inlineStr\"><is><t>x</t></is></c>",
      // Styles: what the digit check passes and what it leaves to the general check.
      "<c r=\"A1\" s=\"+1\"><v>1</v></c>",
      "<c r=\"A1\" s=\"01\"/>",
      "<c r=\"A1\" s=\"\"/>",
      "<c r=\"A1\" s=\"4294967297\"><v>1</v></c>",
      "<c r=\"A1\" t=\"S\"><v>1</v></c>",
      // Values scanned in chunks: a quote, a '<' or a high byte past the first sixteen bytes.
      "<c r=\"A1\" cm=\"0123456789abcdef\"><v>1</v></c>",
      "<c r=\"A1\" cm=\"0123456789abcdefg\"><v>1</v></c>",
      "<c r=\"A1\" cm=\"0123456789abcdefghij\xc3\xa9\"><v>1</v></c>",
      "<c r=\"A1\" cm=\"0123456789abcdefghij\xff\"><v>1</v></c>",
  };
  const std::string shared = "<si><t>zero</t></si><si><t>one</t></si>";
  for (const char* cell : cases) {
    SCOPED_TRACE(cell);
    BookFixture book = cells(cell, shared);
    // The outcomes are compared as whole strings, so a fault has to carry the same message on both
    // ways. A message giving an offset would differ, because the added blanks move what follows;
    // such faults need a test of their own.
    std::string common = read_outcome(book);
    book.sheets[0].second = general_spelling(book.sheets[0].second);
    EXPECT_EQ(common, read_outcome(book));
    // An empty outcome on both sides would count as equal. Each case has at least row 1 or a
    // failure to report, so an empty string would mean that the comparison had nothing to compare.
    EXPECT_NE(common, "");
  }
}

// Row start tags are read apart too: their numbers, flags and faults must be
// those of the general reading.
TEST(RowRecords, CommonShapesReadAsTheTokenizerReadsThem) {
  // Beside plain rows the cases cover repeated attributes, a row nested in a row, a style index
  // beyond the fixture's two formats, a row without a number after the largest one, and spans
  // values with high bytes beyond the first sixteen. In the first case the second row has no r and
  // follows row 2, so its value belongs to row 3.
  const char* cases[] = {
      "<row r=\"2\" spans=\"1:2\" x14ac:dyDescent=\"0.25\"><c><v>1</v></c></row><row><c><v>2</v></c></row>",
      "<row r=\"3\" r=\"1\" hidden=\"1\" hidden=\"0\"/><row hidden=\"true\" s=\"1\"></row>",
      "<row r=\"1\" xmlns:x=\"urn:other\"><c r=\"A1\"><v>1</v></c></row>",
      "<row r=\"1\"><row r=\"5\"><c><v>1</v></c></row><c><v>2</v></c></row>",
      "<row r=\"1\" s=\"7\"/>",
      "<row r=\"x\"/>",
      "<row r=\"4294967295\"/><row/>",
      "<row r=\"1\" spans=\"0123456789abcdefghij\xc3\xa9\" hidden=\"1\"/>",
      "<row r=\"1\" spans=\"0123456789abcdefghij\xff\"/>",
  };
  for (const char* rows : cases) {
    SCOPED_TRACE(rows);
    BookFixture book = one_sheet(std::string("<sheetData>") + rows + "</sheetData>");
    std::string common = read_outcome(book);
    // Respells the row tags and the c and v tags inside them together, so cells within these rows
    // take the general way in the second reading as well.
    book.sheets[0].second = general_spelling(book.sheets[0].second);
    EXPECT_EQ(common, read_outcome(book));
  }
}

// A '<' in an attribute value past the first sixteen bytes is refused, by the
// tokenizer, in cells and rows alike.
TEST(CellContent, LessThanLateInAnAttributeValueIsRefused) {
  // Twenty ordinary characters come before the "<", which puts it in the second chunk of sixteen.
  // A scan that looked for the quote alone in later chunks would accept the value.
  const std::string rows[] = {
      "<row r=\"1\"><c r=\"A1\" cm=\"0123456789abcdefghij<\"><v>1</v></c></row>",
      "<row r=\"1\" spans=\"0123456789abcdefghij<\"/>",
  };
  for (const std::string& row : rows) {
    SCOPED_TRACE(row);
    std::string outcome = read_outcome(one_sheet("<sheetData>" + row + "</sheetData>"));
    // Looked for anywhere in the outcome, because the message comes after "failed: " and whatever
    // the description says before it.
    EXPECT_NE(outcome.find("'<' in attribute value"), std::string::npos) << outcome;
  }
}

// Values of digits are read in one pass of their own: the numbers must be
// those of the number grammar, bit for bit, and shared indexes the same.
TEST(CellContent, DigitValuesReadAsTheNumberGrammarReadsThem) {
  // 9007199254740993 is 2^53 + 1, which no double holds, and rounds to the even neighbour
  // 9007199254740992. The last text is exactly halfway between 1 and the next double and rounds to
  // 1. A reader that gathered digits into a double, or rounded twice, would be off in the last bit
  // on texts like these.
  const char* numbers[] = {"0", "7", "0042", "0.05", "5.", "10.50", "12345.678", "42883.58263888889",
                           "2.273028826027057", "9007199254740992", "9007199254740993", "12345678901234567",
                           "123456789012345678", "0.1234567890123456", "00000000000000000",
                           // past exact integer math: read by from_chars, or the general path past 40 bytes
                           "54.649384830971556", "0.000000000000000000001234", "12345678901234567.5",
                           "123456789012345678901234567890", "12345678901234567890.",
                           "1.00000000000000011102230246251565404236316680908203125"};
  for (const char* text : numbers) {
    SCOPED_TRACE(text);
    Workbook workbook = read_ok(cells(std::string("<c r=\"A1\"><v>") + text + "</v></c>"));
    const CellEntry* cell = find_cell(workbook.sheets[0], 1, 1);
    ASSERT_NE(cell, nullptr);
    // Comes before the access to value.number, so that the bytes compared are known to be those of
    // a stored number.
    ASSERT_EQ(cell->stored(), StoredKind::Number);
    std::optional<double> expected = parse_number(text);
    ASSERT_TRUE(expected.has_value());
    // Compares the bytes rather than using ==, which would treat 0 and -0 as equal. The expected
    // value comes from parse_number, so the test demands that both ways agree, not that the number
    // is right in itself.
    EXPECT_EQ(std::memcmp(&cell->value.number, &*expected, sizeof(double)), 0) << cell->value.number;
  }
  // Texts that begin like digit values but are not: a second point makes the value a text, and a
  // leading point is still a number. Both have to be handed on to the full grammar and not cut
  // short.
  EXPECT_EQ(describe_a1(read_ok(cells("<c r=\"A1\"><v>1.2.3</v></c>"))), "P:1.2.3");
  EXPECT_EQ(describe_a1(read_ok(cells("<c r=\"A1\"><v>.5</v></c>"))), "N:0.5");
  const std::string shared = "<si><t>zero</t></si><si><t>one</t></si>";
  // Leading zeros do not count towards the size of an index, however many there are. The value
  // 1.0, though a number equal to 1, is refused as an index because only digits are allowed.
  EXPECT_EQ(describe_a1(read_ok(cells("<c r=\"A1\" t=\"s\"><v>00000000000000001</v></c>", shared))), "P:one");
  expect_kind(read_failure(cells("<c r=\"A1\" t=\"s\"><v>1.0</v></c>", shared)), ReaderErrorKind::Malformed,
              "Malformed workbook: xl/worksheets/sheet1.xml: shared string index \"1.0\"");
}

// Cells are read from the tokenizer's buffer: those that straddle its refills
// must come out whole.
TEST(CellContent, ManyCellsAcrossBufferRefills) {
  std::string rows, expected;
  for (uint32_t row = 1; row <= 3000; ++row) {
    rows += "<row r=\"" + std::to_string(row) + "\">";
    for (uint32_t column = 1; column <= 3; ++column) {
      // With columns 1 to 3 the value names its cell: row 12, column 3 gives 123. A cell that lost
      // or gained bytes at a refill would show a wrong number or position. The growing number of
      // digits also varies the length of the cells, so refills cut them at different places.
      std::string value = std::to_string(row * 10 + column);
      // append(1, c) adds a single character; columns 1, 2 and 3 give A, B and C. The 9,000 cells
      // come to over 300,000 bytes of XML.
      rows.append("<c r=\"").append(1, static_cast<char>('A' + column - 1)).append(std::to_string(row));
      rows.append("\" s=\"1\"><v>").append(value).append("</v></c>");
      expected += std::to_string(row) + "," + std::to_string(column) + "=N:" + value + ";";
    }
    rows += "</row>";
  }
  // read_outcome lists the rows after all the cells, so their part of the expected string is added
  // in a second pass.
  for (uint32_t row = 1; row <= 3000; ++row) expected += "row " + std::to_string(row) + ";";
  EXPECT_EQ(read_outcome(one_sheet("<sheetData>" + rows + "</sheetData>")), expected);
}

// ---------------------------------------------------------------- positions and rows

TEST(CellPosition, ReferencesAndCellsWithoutThem) {
  // Cells without a reference follow the one before them: after B2 come C2 and D2, and in the next
  // row the first is A3. After $E$9 the next cell takes column 6 but stays in row 3, the row of
  // its element, so it is F3. The cell with reference A1 is stored in row 1 although it stands in
  // row 7.
  Workbook workbook =
      read_ok(one_sheet("<sheetData>"
                        "<row r=\"2\"><c r=\"B2\"><v>1</v></c><c><v>2</v></c><c><v>3</v></c></row>"
                        "<row><c><v>4</v></c><c r=\"$E$9\"><v>5</v></c><c><v>6</v></c></row>"
                        "<row r=\"7\"><c r=\"A1\"><v>7</v></c></row>"
                        "</sheetData>"));
  const SheetData& sheet = workbook.sheets[0];
  EXPECT_EQ(describe_a1(workbook, 0, 2, 2), "N:1");
  EXPECT_EQ(describe_a1(workbook, 0, 3, 2), "N:2");
  EXPECT_EQ(describe_a1(workbook, 0, 4, 2), "N:3");
  EXPECT_EQ(describe_a1(workbook, 0, 1, 3), "N:4");  // a row without r follows row 2
  const CellEntry* absolute = find_cell(sheet, 5, 9);
  ASSERT_NE(absolute, nullptr);
  EXPECT_TRUE(absolute->column_absolute);
  EXPECT_TRUE(absolute->row_absolute);
  const CellEntry* after = find_cell(sheet, 6, 3);  // the next column, in the row element's row
  ASSERT_NE(after, nullptr);
  EXPECT_FALSE(after->column_absolute);
  EXPECT_EQ(describe(workbook, sheet, after), "N:6");
  EXPECT_EQ(describe_a1(workbook, 0, 1, 1), "N:7");  // kept where its reference says
  ASSERT_EQ(sheet.rows.size(), 2u);                  // rows 2 and 3 alike, one record
  EXPECT_EQ(sheet.rows[0].first, 2u);
  EXPECT_EQ(sheet.rows[0].last, 3u);
  EXPECT_EQ(sheet.rows[1].first, 7u);
  EXPECT_EQ(sheet.rows[1].last, 7u);
  // Row records come from the row elements alone. E9 and A1 are stored cells, yet rows 9 and 1 get
  // no record, since no row element has these numbers. Row 0 is asked for as well and has to give
  // null.
  for (uint32_t row = 0; row <= 8; ++row)
    EXPECT_EQ(find_row(sheet, row) != nullptr, row == 2 || row == 3 || row == 7) << row;
}

TEST(CellPosition, LaterCellsReplaceEarlierAndAreOrdered) {
  // C3 is written three times, by elements of rows 3, 1 and 3, and the last one wins with its own
  // type. That leaves B1, A3 and C3, which have to be sorted by row and then by column although
  // the document gives them in another order.
  Workbook workbook =
      read_ok(one_sheet("<sheetData><row r=\"3\"><c r=\"C3\"><v>1</v></c><c r=\"A3\"><v>2</v></c></row>"
                        "<row r=\"1\"><c r=\"B1\"><v>3</v></c><c r=\"C3\"><v>4</v></c></row>"
                        "<row r=\"3\"><c r=\"C3\" t=\"str\"><v>last</v></c></row></sheetData>"));
  const SheetData& sheet = workbook.sheets[0];
  ASSERT_EQ(sheet.cells.size(), 3u);
  EXPECT_EQ(describe_a1(workbook, 0, 3, 3), "P:last");
  EXPECT_EQ(sheet.cells[0].row, 1u);
  EXPECT_EQ(sheet.cells[1].column, 1u);
  EXPECT_EQ(sheet.cells[2].column, 3u);
  // Only rows 1 and 3 hold cells, so the index over the cells has two entries. Asking for row 2
  // gives an empty range and no failure.
  ASSERT_EQ(sheet.cell_rows.size(), 2u);
  EXPECT_EQ(cells_of_row(sheet, 3).size(), 2u);
  EXPECT_EQ(cells_of_row(sheet, 2).size(), 0u);
  ASSERT_EQ(sheet.rows.size(), 2u);  // rows 1 and 3, once each
}

TEST(CellPosition, MalformedReferencesAndNumbers) {
  // Cell references need capital letters followed by digits, so "b3", "B", "3" and an empty one
  // fail. Row numbers have to fit in 32 bits: 4294967296 is one too many, and after 4294967295 a
  // row without a number has no number left to take. A type with invalid UTF-8 fails although no
  // such type exists.
  const char* cases[] = {
      "<row r=\"1\"><c r=\"b3\"/></row>",
      "<row r=\"1\"><c r=\"B\"/></row>",
      "<row r=\"1\"><c r=\"3\"/></row>",
      "<row r=\"1\"><c r=\"\"/></row>",
      "<row r=\"x\"/>",
      "<row r=\"-1\"/>",
      "<row r=\"4294967296\"/>",
      "<row r=\"1\" s=\"2\"/>",  // two cell formats in the fixture's styles
      "<row r=\"1\" s=\"-1\"/>",
      "<row r=\"1\"><c r=\"A1\" s=\"2\"/></row>",
      "<row r=\"1\"><c r=\"A1\" s=\"1x\"/></row>",
      // Style indexes past 2^64 that would wrap to 0 and 1.
      "<row r=\"1\"><c r=\"A1\" s=\"18446744073709551616\"><v>1</v></c></row>",
      "<row r=\"1\"><c s=\"18446744073709551617\"/></row>",
      "<row r=\"1\" s=\"18446744073709551616\"/>",
      "<row r=\"1\" s=\"18446744073709551617\"><c r=\"A1\"/></row>",
      "<row r=\"4294967295\"/><row/>",
      "<row r=\"1\"><c r=\"A1\" t=\"\xff\"/></row>",
  };
  for (const char* rows : cases) {
    SCOPED_TRACE(rows);
    expect_kind(read_failure(one_sheet(std::string("<sheetData>") + rows + "</sheetData>")),
                ReaderErrorKind::Malformed, "Malformed workbook: xl/worksheets/sheet1.xml: ");
  }
  // The counterpart of the failures above: it is the value that counts, not the number of digits,
  // so 22 digits that make 1 are a valid index and a plus sign is accepted. The first row has no r
  // and becomes row 1. The second shows that the largest row number can be stored and found.
  Workbook workbook = read_ok(one_sheet(
      "<sheetData><row s=\"0000000000000000000001\"><c r=\"A1\" s=\"0000000000000000000001\"/></row>"
      "<row r=\"+0004294967295\" s=\"+1\"><c r=\"A4294967295\" s=\"01\"/></row></sheetData>"));
  EXPECT_NE(find_cell(workbook.sheets[0], 1, 4294967295u), nullptr);
  EXPECT_NE(find_cell(workbook.sheets[0], 1, 1), nullptr);
}

TEST(CellPosition, CellsOutsideRowsAreNotRead) {
  // The c stands directly in sheetData, before the row. It is passed over without a failure, and
  // the row after it is read as usual.
  Workbook workbook = read_ok(one_sheet("<sheetData><c r=\"A1\"><v>1</v></c><row r=\"2\"/></sheetData>"));
  EXPECT_TRUE(workbook.sheets[0].cells.empty());
}

TEST(RowRecords, HiddenFlagAndReplacement) {
  // Only "1" and "true" hide a row; "TRUE" and " 1" with a leading blank do not, as the text is
  // compared exactly and untrimmed. Row 8 appears twice: the second element has no hidden
  // attribute and replaces the flag of the first, so the row ends up shown.
  Workbook workbook = read_ok(one_sheet(
      "<sheetData><row r=\"1\" hidden=\"1\"/><row r=\"2\" hidden=\"true\"/><row r=\"3\" hidden=\"0\"/>"
      "<row r=\"4\" hidden=\"false\"/><row r=\"5\" hidden=\"TRUE\"/><row r=\"6\"/><row r=\"7\" hidden=\" "
      "1\"/>"
      "<row r=\"8\" hidden=\"1\"><c r=\"A8\"><v>1</v></c></row><row r=\"8\"/></sheetData>"));
  const SheetData& sheet = workbook.sheets[0];
  const bool hidden[] = {true, true, false, false, false, false, false, false};
  for (uint32_t row = 1; row <= 8; ++row) {
    const RowInfo* info = find_row(sheet, row);
    ASSERT_NE(info, nullptr) << row;
    EXPECT_EQ(info->hidden, hidden[row - 1]) << row;
  }
  EXPECT_EQ(describe_a1(workbook, 0, 1, 8), "N:1");  // the cells of the replaced record stay
  EXPECT_EQ(find_row(sheet, 9), nullptr);
}

// Row elements in any order, repeated, replaced and interleaved: the records
// must say for every number what the last element with that number said, and
// be as few as the rows that differ.
TEST(RowRecords, RecordsHoldWhatTheLastElementOfEachNumberSaid) {
  using Rows = std::vector<std::pair<uint32_t, bool>>;  // number, hidden; in document order
  // Gives one element per number from first to last. Descending order is reached by mirroring: in
  // run(1, 50, false, true), n = 1 gives 50 and n = 50 gives 1. The counter has 64 bits so that
  // the loop would also end for a `last` of 4294967295.
  auto run = [](uint32_t first, uint32_t last, bool hidden, bool descending = false) {
    Rows rows;
    for (uint64_t n = first; n <= last; ++n)
      rows.emplace_back(descending ? last - (n - first) : static_cast<uint32_t>(n), hidden);
    return rows;
  };
  auto join = [](std::initializer_list<Rows> parts) {
    Rows rows;
    for (const Rows& part : parts) rows.insert(rows.end(), part.begin(), part.end());
    return rows;
  };
  const uint32_t top = UINT32_MAX;
  // Traced on "a block grown down then up": 5, 4, 3, 6 and 2 are hidden and 7 is shown, so two
  // records remain, 2 to 6 and 7. In "a block covering older ones" the hidden rows 4 and 8 are
  // overwritten by the shown block 2 to 9, which leaves a single record.
  const std::pair<const char*, Rows> cases[] = {
      {"ascending", run(1, 50, false)},
      {"descending", run(1, 50, false, true)},
      {"hidden and shown in blocks", join({run(1, 10, false), run(11, 20, true), run(21, 30, false)})},
      {"alternating", join({run(1, 1, true), run(2, 2, false), run(3, 3, true), run(4, 4, false)})},
      {"one row toggled", {{3, true}, {3, false}, {3, true}, {3, true}, {3, false}}},
      {"a later element inside an earlier block",
       join({run(1, 10, false), {{5, true}}, run(3, 4, true), {{12, false}, {6, false}, {1, true}}})},
      {"an earlier block replaced around later ones",
       join({run(1, 5, true), run(10, 12, false), {{3, false}, {4, false}}, run(11, 30, true)})},
      {"interleaved numbers", {{1, false}, {100, false}, {2, false}, {101, false}, {3, false}, {2, true}}},
      {"a block covering older ones", join({{{4, true}, {8, true}, {6, false}}, run(2, 9, false)})},
      {"a block grown down then up", {{5, true}, {4, true}, {3, true}, {6, true}, {7, false}, {2, true}}},
      {"the first and last numbers", {{top, true}, {top - 1, true}, {0, false}, {1, false}, {top, false}}},
      {"repeats of a block", join({run(1, 5, false), run(1, 5, false), run(2, 3, true), run(1, 5, false)})},
  };
  for (const auto& [what, rows] : cases) {
    SCOPED_TRACE(what);
    std::map<uint32_t, bool> model;  // the last element of each number wins
    std::string xml = "<sheetData>";
    for (const auto& [number, hidden] : rows) {
      // Plain assignment lets a later element overwrite an earlier one with the same number, which
      // is the rule under test. The map also keeps the numbers sorted for counting the runs.
      model[number] = hidden;
      xml += "<row r=\"" + std::to_string(number) + "\"" + (hidden ? " hidden=\"1\"" : "") + "/>";
    }
    xml += "</sheetData>";
    size_t runs = 0;  // the fewest records: runs of consecutive numbers with one flag
    // A new run starts at the first number, after a gap and where the flag changes. Adding 1 to
    // the previous number cannot overflow, since a larger number follows it in the map.
    for (auto it = model.begin(); it != model.end(); ++it) {
      auto previous = it == model.begin() ? model.end() : std::prev(it);
      if (previous == model.end() || previous->first + 1 != it->first || previous->second != it->second)
        ++runs;
    }
    // Both ways of reading row tags have to build the same records, so each case runs once as
    // written and once with the blanks that lead through the tokenizer.
    for (bool general : {false, true}) {
      SCOPED_TRACE(general ? "through the tokenizer" : "read from the buffer");
      Workbook workbook = read_ok(one_sheet(general ? general_spelling(xml) : xml));
      const SheetData& sheet = workbook.sheets[0];
      EXPECT_EQ(sheet.rows.size(), runs);
      for (size_t i = 0; i < sheet.rows.size(); ++i) {
        const RowInfo& row = sheet.rows[i];
        EXPECT_LE(row.first, row.last);
        if (i > 0) {
          const RowInfo& before = sheet.rows[i - 1];
          // The records have to be sorted and must not overlap. Two that touch must differ in
          // their flag, as otherwise they should have been one; a binary search and the count
          // above both depend on this.
          EXPECT_LT(before.last, row.first);
          EXPECT_TRUE(before.last + 1 != row.first || before.hidden != row.hidden)
              << "not joined at " << row.first;
        }
      }
      // Every number written, and those around them.
      std::set<uint32_t> probes = {0, top};
      // The neighbours of a number are added only where they exist, because 0 - 1 and 4294967295 +
      // 1 would wrap to the other end. Probing them catches records that reach one row too far.
      for (const auto& [number, hidden] : model) {
        probes.insert(number);
        if (number > 0) probes.insert(number - 1);
        if (number < top) probes.insert(number + 1);
      }
      for (uint32_t number : probes) {
        const RowInfo* found = find_row(sheet, number);
        auto expected = model.find(number);
        // Stops here on a mismatch, so that a record found for a number that is not in the model
        // does not lead to reading the end iterator below.
        ASSERT_EQ(found != nullptr, expected != model.end()) << number;
        if (found) {
          EXPECT_EQ(found->hidden, expected->second) << number;
        }
      }
    }
  }
}

// ---------------------------------------------------------------- columns, merged areas, hyperlinks

TEST(ColumnRecords, RangesInStoredOrderFromTheLastCols) {
  // Only the second cols element remains. Its range from 5 to 3 is dropped because it ends before
  // it starts, while the overlapping ranges 2 to 4, 3 to the maximum, and 6 are kept in their
  // order. "yes" does not hide a column, a plus sign is accepted, and the col outside a cols
  // element is ignored: three records.
  Workbook workbook =
      read_ok(one_sheet("<cols><col min=\"1\" max=\"1\" hidden=\"1\"/></cols>"
                        "<cols><col min=\"2\" max=\"4\" hidden=\"1\"/><col min=\"5\" max=\"3\"/>"
                        "<col min=\"3\" max=\"4294967295\" hidden=\"true\" style=\"1\"></col><col min=\"+6\" "
                        "max=\"6\" hidden=\"yes\"/></cols>"
                        "<col min=\"9\" max=\"9\"/>"));
  const std::vector<ColumnInfo>& columns = workbook.sheets[0].columns;
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].first, 2u);
  EXPECT_EQ(columns[0].last, 4u);
  EXPECT_TRUE(columns[0].hidden);
  EXPECT_EQ(columns[1].first, 3u);
  EXPECT_EQ(columns[1].last, 4294967295u);
  EXPECT_EQ(columns[2].first, 6u);
  EXPECT_FALSE(columns[2].hidden);
}

TEST(ColumnRecords, MalformedBounds) {
  // Both bounds are required and have to fit in 32 bits. Style 2 is one past the fixture's two
  // formats, and the last two styles are 2^64 and 2^64 + 1, which would turn into the valid
  // indexes 0 and 1 if the arithmetic wrapped.
  for (const char* col : {"<col max=\"2\"/>", "<col min=\"1\"/>", "<col min=\"a\" max=\"2\"/>",
                          "<col min=\"1\" max=\"4294967296\"/>", "<col min=\"1\" max=\"1\" style=\"2\"/>",
                          "<col min=\"1\" max=\"1\" style=\"18446744073709551616\"/>",
                          "<col min=\"1\" max=\"1\" style=\"18446744073709551617\"/>"}) {
    SCOPED_TRACE(col);
    expect_kind(read_failure(one_sheet(std::string("<cols>") + col + "</cols>")), ReaderErrorKind::Malformed,
                "Malformed workbook: ");
  }
}

TEST(MergedAreas, RangesAsFoundAndTheirFailures) {
  // Unlike cols, a second mergeCells element adds to the first, and the mergeCell between them is
  // ignored, which gives three areas. The halves of a reference are optional: "2:3" has rows but
  // no columns, and the lower-case "b2" yields neither column nor row, yet is kept as an area.
  Workbook workbook = read_ok(
      one_sheet("<mergeCells><mergeCell ref=\"B2:C3\"/><mergeCell ref=\"2:3\"></mergeCell></mergeCells>"
                "<mergeCell ref=\"D4:E5\"/><mergeCells><mergeCell ref=\"b2\"/></mergeCells>"));
  const std::vector<MergedArea>& merged = workbook.sheets[0].merged;
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].start_column, 2u);
  EXPECT_EQ(merged[0].end_row, 3u);
  EXPECT_FALSE(merged[1].start_column.has_value());
  EXPECT_EQ(merged[1].start_row, 2u);
  EXPECT_FALSE(merged[2].start_column.has_value());
  EXPECT_FALSE(merged[2].start_row.has_value());

  // More than two corners is a failure of the kind Stop with a fixed text that names no part,
  // whereas a mergeCell without a ref is Malformed like other absent attributes.
  ReaderError three = read_failure(one_sheet("<mergeCells><mergeCell ref=\"A1:B2:C3\"/></mergeCells>"));
  EXPECT_EQ(three.kind, ReaderErrorKind::Stop);
  EXPECT_EQ(three.description, "Non-standard coordinate");
  expect_kind(read_failure(one_sheet("<mergeCells><mergeCell/></mergeCells>")), ReaderErrorKind::Malformed,
              "Malformed workbook: ");
}

TEST(Hyperlinks, AddWhatTheirPositionLacks) {
  // The links come after the cells and columns and fill in what is lacking at their position. The
  // lower-case "d9" is accepted here and adds a blank D9, its repetition adds nothing, C3 keeps
  // its value, and the range "b2:c4" adds only its first corner, B2. That makes three cells.
  BookFixture book = one_sheet(
      "<sheetData><row r=\"3\"><c r=\"C3\"><v>1</v></c></row></sheetData>"
      "<cols><col min=\"1\" max=\"3\"/></cols>"
      "<hyperlinks><hyperlink ref=\"d9\" r:id=\"rId1\"/><hyperlink ref=\"C3\" location=\"x\"/>"
      "<hyperlink ref=\"b2:c4\"></hyperlink><hyperlink ref=\"d9\"/></hyperlinks>");
  // The first link has an r:id, so the sheet needs a relationships part of its own that lists
  // rId1; without it the read would fail.
  book.extra = {
      {"xl/worksheets/_rels/sheet1.xml.rels",
       rels_of("<Relationship Id=\"rId1\" Type=\"t\" Target=\"http://x\" TargetMode=\"External\"/>")}};
  Workbook workbook = read_ok(book);
  const SheetData& sheet = workbook.sheets[0];
  EXPECT_EQ(describe_a1(workbook, 0, 4, 9), "-");
  EXPECT_EQ(describe_a1(workbook, 0, 3, 3), "N:1");
  EXPECT_EQ(describe_a1(workbook, 0, 2, 2), "-");
  EXPECT_EQ(sheet.cells.size(), 3u);
  ASSERT_NE(find_row(sheet, 9), nullptr);
  EXPECT_FALSE(find_row(sheet, 9)->hidden);
  ASSERT_NE(find_row(sheet, 2), nullptr);
  EXPECT_FALSE(find_row(sheet, 2)->hidden);
  // The same pointer has to come back for both rows, which shows that one record covers them. Row
  // 9 lies apart and gets its own, so there are two records in the end.
  EXPECT_EQ(find_row(sheet, 2), find_row(sheet, 3));  // added row 2 joins row 3's record
  for (uint32_t row = 4; row <= 8; ++row) EXPECT_EQ(find_row(sheet, row), nullptr) << row;
  EXPECT_EQ(sheet.rows.size(), 2u);
  ASSERT_EQ(sheet.columns.size(), 2u);  // column 4 appended once; 2 and 3 were covered
  EXPECT_EQ(sheet.columns[1].first, 4u);
  EXPECT_EQ(sheet.columns[1].last, 4u);
  EXPECT_FALSE(sheet.columns[1].hidden);
}

TEST(Hyperlinks, FaultsOfReferenceAndRelationship) {
  // A link needs a full position. "9" has a row but no column, which a merged area would accept
  // but a link does not.
  expect_kind(read_failure(one_sheet("<hyperlinks><hyperlink ref=\"9\"/></hyperlinks>")),
              ReaderErrorKind::Malformed, "Malformed workbook: ");
  expect_kind(read_failure(one_sheet("<hyperlinks><hyperlink/></hyperlinks>")), ReaderErrorKind::Malformed,
              "Malformed workbook: ");
  // An r:id needs the sheet's own relationships part, and an entry in it.
  BookFixture book = one_sheet("<hyperlinks><hyperlink ref=\"A1\" r:id=\"rId7\"/></hyperlinks>");
  // The same book is tried three times: with no relationships part for the sheet, with one that
  // lists another id, and with one that lists rId7. The success of the last shows that the two
  // failures were due to the id and not to the link itself.
  expect_kind(read_failure(book), ReaderErrorKind::Malformed, "Malformed workbook: ");
  book.extra = {{"xl/worksheets/_rels/sheet1.xml.rels",
                 rels_of("<Relationship Id=\"rId1\" Type=\"t\" Target=\"x\"/>")}};
  expect_kind(read_failure(book), ReaderErrorKind::Malformed, "Malformed workbook: ");
  book.extra = {{"xl/worksheets/_rels/sheet1.xml.rels",
                 rels_of("<Relationship Id=\"rId7\" Type=\"t\" Target=\"x\"/>")}};
  read_ok(book);
  // Under the prefix bound to the relationships namespace.
  BookFixture other =
      one_sheet("<hyperlinks xmlns:o=\"" + kRel + "\"><hyperlink ref=\"A1\" o:id=\"rId8\"/></hyperlinks>");
  // The prefix o is declared on the parent element and holds for the link inside it. The failure
  // is what proves recognition: were o:id taken for an unknown attribute, the link would pass
  // without a look at rId8.
  expect_kind(read_failure(other), ReaderErrorKind::Malformed, "Malformed workbook: ");
}

// ---------------------------------------------------------------- parts and names

TEST(SheetParts, TargetsResolvedFromTheWorkbookFolder) {
  // The second member is where the target has to lead. A relative target starts from xl/, a
  // leading slash from the package root, a backslash separates like a slash, and ".." may leave
  // the folder, so "../top.xml" names top.xml beside xl.
  const std::pair<std::string, std::string> cases[] = {
      {"worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"/data/sheet.xml", "data/sheet.xml"},
      {"worksheets\\sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"./worksheets/../worksheets/./sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"../top.xml", "top.xml"},
  };
  for (const auto& [target, part] : cases) {
    SCOPED_TRACE(target);
    BookFixture book;
    // The sheet is written only at the resolved path with the value 5. Reading 5 therefore shows
    // that this very part was opened; a wrong path would fail the read as an absent part, or find
    // another sheet without that value.
    book.extra = {{"xl/workbook.xml",
                   "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel +
                       "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
                  {"xl/_rels/workbook.xml.rels", rels_of("<Relationship Id=\"rId1\" Type=\"" +
                                                         kWorksheetType + "\" Target=\"" + target + "\"/>")},
                  {part, "<worksheet xmlns=\"" + kMain +
                             "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>5</v></c></row>"
                             "</sheetData></worksheet>"}};
    Workbook workbook = read_ok(book);
    ASSERT_EQ(workbook.sheets.size(), 1u);
    EXPECT_EQ(describe_a1(workbook), "N:5");
  }
}

TEST(SheetParts, SheetWithoutRelationshipStaysEmpty) {
  BookFixture book;
  // rId5 stands in no relationship. For a sheet this is no failure: the sheet is listed and has
  // neither cells nor rows. A link with an unknown id, in contrast, fails the read.
  book.extra = {{"xl/workbook.xml",
                 "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel +
                     "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId5\"/></sheets></workbook>"}};
  Workbook workbook = read_ok(book);
  ASSERT_EQ(workbook.sheets.size(), 1u);
  EXPECT_TRUE(workbook.sheets[0].cells.empty());
  EXPECT_TRUE(workbook.sheets[0].rows.empty());
}

TEST(SheetParts, PrefixedSheetAndRelationshipNames) {
  const std::string strict = "http://purl.oclc.org/ooxml/spreadsheetml/main";
  BookFixture book;
  book.sheets = {{"S", ""}};
  // The row has both s:r with 9 and r with 2, and only the attribute without a prefix is its
  // number. Inside it, s:c and the unprefixed c count, the latter although no default namespace is
  // declared, while o:c belongs to another namespace and D2 stays absent. The columns are read
  // even though they follow the sheet data.
  book.extra = {
      {"xl/_rels/workbook.xml.rels",
       "<p:Relationships xmlns:p=\"" + kPkgRel + "\"><p:Relationship Id=\"rId1\" Type=\"" + kWorksheetType +
           "\" Target=\"worksheets/sheet1.xml\"></p:Relationship></p:Relationships>"},
      {"xl/worksheets/sheet1.xml",
       "<s:worksheet xmlns:s=\"" + strict +
           "\"><s:sheetData><s:row s:r=\"9\" r=\"2\"><s:c r=\"B2\" t=\"str\">"
           "<s:v>x</s:v></s:c><c r=\"C2\"><v>1</v></c><o:c xmlns:o=\"urn:other\" "
           "r=\"D2\"><o:v>2</o:v></o:c></s:row>"
           "</s:sheetData><s:cols><s:col min=\"1\" max=\"1\" hidden=\"1\"/></s:cols></s:worksheet>"}};
  Workbook workbook = read_ok(book);
  const SheetData& sheet = workbook.sheets[0];
  EXPECT_EQ(describe_a1(workbook, 0, 2, 2), "P:x");
  EXPECT_EQ(describe_a1(workbook, 0, 3, 2), "N:1");
  EXPECT_EQ(find_cell(sheet, 4, 2), nullptr);
  ASSERT_EQ(sheet.columns.size(), 1u);
  EXPECT_TRUE(sheet.columns[0].hidden);
}

TEST(Styles, CellFormatsCountedIncludingCompatibilityFallbacks) {
  // Only the xf elements in cellXfs count, not the four in cellStyleXfs. Of an AlternateContent
  // just one branch counts, so the total is 1 + 1 + 1 = 3 and style 2 is the last valid one.
  // Counting both branches would give 4 and let style 3 pass, which the second read rules out.
  BookFixture book = cells("<c r=\"A1\" s=\"2\"/>");
  book.extra = {
      {"xl/styles.xml",
       "<x:styleSheet xmlns:x=\"" + kMain +
           "\" xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
           "<x:cellStyleXfs><x:xf/><x:xf/><x:xf/><x:xf/></x:cellStyleXfs>"
           "<x:cellXfs><x:xf/><mc:AlternateContent><mc:Choice Requires=\"e\"><x:xf/></mc:Choice>"
           "<mc:Fallback><x:xf/></mc:Fallback></mc:AlternateContent><x:xf><x:alignment/></x:xf></x:cellXfs>"
           "</x:styleSheet>"}};
  read_ok(book);  // three formats: s 2 is the last
  book.sheets[0].second = "<sheetData><row r=\"1\"><c r=\"A1\" s=\"3\"/></row></sheetData>";
  expect_kind(read_failure(book), ReaderErrorKind::Malformed, "Malformed workbook: ");
  // A styles part that is present but lists no cell formats leaves no valid index, so even 0
  // fails. This differs from having no styles part at all, where indexes are not compared with a
  // count.
  book.extra = {{"xl/styles.xml", "<styleSheet xmlns=\"" + kMain + "\"/>"}};
  book.sheets[0].second = "<sheetData><row r=\"1\"><c r=\"A1\" s=\"0\"/></row></sheetData>";
  expect_kind(read_failure(book), ReaderErrorKind::Malformed, "Malformed workbook: ");
}

// UTF-16 bytes of an ASCII-or-UTF-8 text, in either byte order.
std::string utf16(const std::string& utf8, bool big_endian, bool mark) {
  // Works in two passes: the UTF-8 bytes are decoded into code points, then these are written as
  // 16-bit units. The input has to be well-formed UTF-8, as the lengths are taken from the lead
  // bytes and continuation bytes are not checked.
  std::u32string code_points;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For the euro sign, E2 82 AC, this gives 2, then 0x82, then 0x20AC as the loop
    // below appends six bits from each further byte.
    char32_t cp = length == 1 ? c : c & (0x3F >> (length - 1));
    for (int k = 1; k < length; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    code_points += cp;
    i += length;
  }
  std::string bytes;
  auto unit = [&](char32_t u) {
    char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
    bytes += big_endian ? high : low;
    bytes += big_endian ? low : high;
  };
  // The mark goes through the same function as the text and so comes out in the chosen order: FF
  // FE for little-endian, FE FF for big-endian.
  if (mark) unit(0xFEFF);
  for (char32_t cp : code_points) {
    // Code points beyond 16 bits need a pair of surrogates. For U+1F600 the rest after subtracting
    // 0x10000 is 0xF600: its upper bits, 0x3D, give D83D, and its lower ten bits, 0x200, give
    // DE00.
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return bytes;
}

TEST(SheetParts, PartsWrittenInUtf16) {
  // The sheet name mixes a character that needs a surrogate pair with accented and plain letters,
  // and the cell text in the other part has a three-byte one, so each branch of the conversion and
  // of the reader's decoding is used.
  const std::string workbook = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><workbook xmlns=\"" + kMain +
                               "\" xmlns:r=\"" + kRel +
                               "\"><sheets><sheet name=\"\U0001F600 \u00E9t\u00E9\" "
                               "sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  const std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><worksheet xmlns=\"" + kMain +
                            "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"str\"><v>\u20AC5</v></c></row>"
                            "</sheetData></worksheet>";
  for (bool big : {false, true}) {
    for (bool mark : {false, true}) {
      SCOPED_TRACE(std::to_string(big) + std::to_string(mark));
      BookFixture book;
      book.sheets = {{"x", ""}};
      // The sheet part takes the opposite byte order and the opposite choice of mark, so the
      // encoding has to be detected for each part anew. Without a mark, only the bytes of the text
      // itself tell the order.
      book.extra = {{"xl/workbook.xml", utf16(workbook, big, mark)},
                    {"xl/worksheets/sheet1.xml", utf16(sheet, !big, !mark)}};
      Workbook read = read_ok(book);
      ASSERT_EQ(read.sheets.size(), 1u);
      EXPECT_EQ(read.sheets[0].name, "\U0001F600 \u00E9t\u00E9");
      EXPECT_EQ(describe_a1(read), "P:\u20AC5");
    }
  }
  BookFixture lone;
  std::string bytes = utf16("<?xml version=\"1.0\"?><workbook>", false, true);
  // The length is given explicitly because the first byte is zero and would end a plain C string.
  // In little-endian order the two bytes form D800, and the "<" that follows is no low surrogate.
  // The rest is appended without a mark, since one in the middle would count as a character of the
  // text.
  bytes += std::string("\x00\xD8", 2);  // a high surrogate, then the end tag
  bytes += utf16("</workbook>", false, false);
  lone.extra = {{"xl/workbook.xml", bytes}};
  expect_kind(read_failure(lone), ReaderErrorKind::Malformed, "Malformed workbook: xl/workbook.xml: ");
}

// ---------------------------------------------------------------- lookups

TEST(Lookups, DenseAndSparseLayouts) {
  std::string body = "<sheetData>";
  // The rows and columns mix dense stretches with gaps: rows 1 to 3 and 10 to 11 adjoin, 500
  // stands far off, and the columns jump from C to F and from there to Z and AA. A lookup that
  // computes a position from neighbouring entries is thus tried both where that works and where it
  // has to search.
  for (int row : {1, 2, 3, 10, 11, 500}) {
    body += "<row r=\"" + std::to_string(row) + "\">";
    for (const char* column : {"A", "B", "C", "F", "Z", "AA"})
      body +=
          "<c r=\"" + std::string(column) + std::to_string(row) + "\"><v>" + std::to_string(row) + "</v></c>";
    body += "</row>";
  }
  Workbook workbook = read_ok(one_sheet(body + "</sheetData>"));
  const SheetData& sheet = workbook.sheets[0];
  // Asks for every position in a frame one larger than the data on each side, with row 0 and
  // column 0 included, though neither exists. Absent positions have to give null or an empty
  // range, and a row without cells is treated like one past the end.
  for (uint32_t row = 0; row <= 501; ++row) {
    bool stored_row = row == 1 || row == 2 || row == 3 || row == 10 || row == 11 || row == 500;
    EXPECT_EQ(find_row(sheet, row) != nullptr, stored_row) << row;
    EXPECT_EQ(cells_of_row(sheet, row).size(), stored_row ? 6u : 0u) << row;
    for (uint32_t column = 0; column <= 28; ++column) {
      // The column numbers match the letters above: F is 6, Z is 26, and AA is 26 + 1 = 27. Column
      // 28 lies just past the last cell.
      bool stored = stored_row && (column == 1 || column == 2 || column == 3 || column == 6 || column == 26 ||
                                   column == 27);
      const CellEntry* cell = find_cell(sheet, column, row);
      // Ends the test at the first mismatch, as otherwise one broken lookup could be reported for
      // thousands of positions. The checks below make sure that the cell found is the one asked
      // for and not a neighbour.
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
