// read_workbook on packages built from their XML: the sheet list, the parts
// found by fixed names and through relationships, their encodings, and the
// failures of files that are no workbook or lack a part.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/reading.h"
#include "workbook/read_workbook.h"
#include "workbook/workbook.h"

namespace gridspill {
namespace {

using test::BookFixture;
using test::cells;
using test::describe_a1;
using test::expect_kind;
using test::kMain;
using test::kPkgRel;
using test::kRel;
using test::kWorksheetType;
using test::one_sheet;
using test::Parts;
using test::read_failure;
using test::read_ok;
using test::read_parts;
using test::rels_of;
using test::workbook_parts;

// ---------------------------------------------------------------- sheet list

TEST(SheetList, EverySheetInStoredOrderWhateverItsStateOrKind) {
  // The fixture supplies the package around the sheets, its relationships included; two of its
  // parts are then overwritten to get what the fixture list does not express here: the state
  // attributes and a chart sheet. The sheets are described in the same order in both places, so
  // rId1 to rId4 and sheet1.xml to sheet4.xml stay paired.
  BookFixture book;
  book.sheets = {{"Visible", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"},
                 {"Hidden", ""},
                 {"Chart", ""},
                 {"Very", ""}};
  Parts parts = workbook_parts(book);
  // Bound by reference, so the assignment changes the package that is read below; by value the
  // test would silently read the fixture's own workbook part.
  for (auto& [name, content] : parts) {
    if (name != "xl/workbook.xml") continue;
    // The ids have to be the ones the fixture's relationships part uses, since that part is left
    // as it was. An id without a relationship would not fail the read, it would give an empty
    // sheet, and then the cell count of the first sheet below would be wrong.
    content = "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel +
              "\"><sheets>"
              "<sheet name=\"Visible\" sheetId=\"1\" r:id=\"rId1\"/>"
              "<sheet name=\"Hidden\" sheetId=\"2\" state=\"hidden\" r:id=\"rId2\"/>"
              "<sheet name=\"Chart\" sheetId=\"3\" r:id=\"rId3\"/>"
              "<sheet name=\"Very\" sheetId=\"4\" state=\"veryHidden\" r:id=\"rId4\"/></sheets></workbook>";
  }
  // The third sheet's part gets another root element. It must still take its place in the list,
  // between Hidden and Very, but give no cells.
  for (auto& [name, content] : parts)
    if (name == "xl/worksheets/sheet3.xml")
      content = "<chartsheet xmlns=\"" + kMain + "\"><drawing/></chartsheet>";
  Workbook workbook = read_ok(parts);
  ASSERT_EQ(workbook.sheets.size(), 4u);
  EXPECT_EQ(workbook.sheets[0].name, "Visible");
  EXPECT_EQ(workbook.sheets[1].name, "Hidden");
  EXPECT_EQ(workbook.sheets[2].name, "Chart");
  EXPECT_EQ(workbook.sheets[3].name, "Very");
  // One sheet with a cell and one without show that contents went to the right entries, not just
  // that four names were collected.
  EXPECT_EQ(workbook.sheets[0].cells.size(), 1u);
  EXPECT_TRUE(workbook.sheets[2].cells.empty());
}

// Five names go in and four come out. The second "Data" is dropped and the first keeps its place,
// while "data" stays because names are compared with their case.
TEST(SheetList, DuplicateNamesDroppedAndNamesDecoded) {
  BookFixture book;
  // The names are written as XML text, so a reference here reaches the reader undecoded and the
  // decoding is the reader's own work.
  book.sheets = {{"A&amp;B", ""}, {"Data", ""}, {"data", ""}, {"Data", ""}, {"&#x263A;&#65;", ""}};
  Workbook workbook = read_ok(book);
  ASSERT_EQ(workbook.sheets.size(), 4u);
  EXPECT_EQ(workbook.sheets[0].name, "A&B");
  EXPECT_EQ(workbook.sheets[1].name, "Data");
  EXPECT_EQ(workbook.sheets[2].name, "data");
  // A hexadecimal and a decimal reference side by side: &#x263A; gives U+263A and &#65; gives the
  // letter A, with nothing left between them.
  EXPECT_EQ(workbook.sheets[3].name,
            "\u263A"
            "A");
}

// Every case is a single sheet element put into an otherwise sound workbook part, so the failure
// can only come from that element.
TEST(SheetList, BadNamesAndMissingAttributesAreMalformed) {
  // The second text of a pair labels the case in the trace and is not compared with the message.
  // The last two cases lack the same attribute but differ in form, an empty-element tag against a
  // start and end tag, so that both ways of closing the element are checked.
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
    // The text compared goes as far as the part's name; what follows it, the reason itself, is not
    // pinned down by this test.
    expect_kind(read_failure(parts), ReaderErrorKind::Malformed, "Malformed workbook: xl/workbook.xml: ");
  }
}

// The workbook part written with prefixes, in the forms a reader may meet.
TEST(SheetList, PrefixedNamesCountWhenBoundToSpreadsheetML) {
  // The whole text of xl/workbook.xml and the number of sheets the reader should list from it.
  struct Case {
    std::string workbook;
    size_t sheets;
  };
  // A count of 0 is a successful read with an empty list: an element under a foreign or unbound
  // prefix is skipped, not reported. In the third case the workbook and sheets elements are in no
  // namespace at all, and the sheet inside them still counts.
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
    // An extra entry with the name of a fixture part takes that part's place, so the sheet part
    // and the relationships remain the fixture's while the workbook part is the case's own.
    book.extra = {{"xl/workbook.xml", c.workbook}};
    Workbook workbook = read_ok(book);
    // Fatal to the test on purpose: the description below looks into the first sheet, which must
    // exist by then.
    ASSERT_EQ(workbook.sheets.size(), c.sheets);
    // With no sheet listed there is nothing to describe. Where there is one, the value 7 shows
    // that the relationship id was also found, under whichever prefix the case binds for it: r,
    // rel or q.
    if (c.sheets == 1) {
      EXPECT_EQ(describe_a1(workbook), "N:7");
    }
  }
}

// ---------------------------------------------------------------- failures

TEST(ReadFailure, FilesThatAreNoWorkbook) {
  // The same Workbook is handed to three reads that all fail. Its contents are not looked at,
  // since a returned error is the whole result here; an empty optional would mean success.
  Workbook workbook;
  std::optional<ReaderError> missing = read_workbook("/nonexistent/gridspill/file.xlsx", workbook);
  ASSERT_TRUE(missing);
  expect_kind(*missing, ReaderErrorKind::Io, "I/O error");
  // The system's error number is part of the message: 2 is ENOENT, no such file or directory.
  EXPECT_NE(missing->description.find("os error 2"), std::string::npos) << missing->description;

  // This file exists and can be opened, so the failure moves on from Io to Archive: the bytes were
  // read but hold no end of central directory record (EOCD), which a ZIP archive must have.
  test::TempFile text("just some text\n", ".txt");
  std::optional<ReaderError> not_zip = read_workbook(text.path(), workbook);
  ASSERT_TRUE(not_zip);
  expect_kind(*not_zip, ReaderErrorKind::Archive, "Invalid Zip archive");
  EXPECT_NE(not_zip->description.find("Could not find EOCD"), std::string::npos);

  // The eight leading bytes contain no zero, so appending to the plain literal keeps all of them;
  // the zeros that follow are added as a counted string. Password-protected workbooks are commonly
  // stored in such a compound file rather than in a ZIP archive.
  std::string ole2 = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(600, '\0');
  std::optional<ReaderError> encrypted = read_workbook_from_memory(ole2, workbook);
  ASSERT_TRUE(encrypted);
  EXPECT_NE(encrypted->description.find("Could not find EOCD"), std::string::npos);
}

// Takes one part at a time out of a package that is known to read, and expects the message to name
// the part taken out.
TEST(ReadFailure, RequiredPartsMissing) {
  BookFixture book = one_sheet("<sheetData/>");
  // The theme becomes a required part only through the relationship added here; the relationship
  // to the sheet has to be repeated because this entry takes the place of the fixture's
  // relationships part.
  book.extra = {{"xl/_rels/workbook.xml.rels", rels_of("<Relationship Id=\"rId1\" Type=\"" + kWorksheetType +
                                                       "\" Target=\"worksheets/sheet1.xml\"/>"
                                                       "<Relationship Id=\"rId9\" Type=\"" +
                                                       kRel + "/theme\" Target=\"theme/theme1.xml\"/>")},
                {"xl/theme/theme1.xml", "<a:theme xmlns:a=\"urn:a\"/>"}};
  Parts complete = workbook_parts(book);
  // Reading the complete package first proves that the part left out in each round below is the
  // sole cause of its failure.
  read_ok(complete);
  // The styles part is not among them (PackageParts below).
  for (std::string part : {"xl/workbook.xml", "[Content_Types].xml", "xl/_rels/workbook.xml.rels",
                           "xl/theme/theme1.xml", "xl/worksheets/sheet1.xml"}) {
    SCOPED_TRACE(part);
    Parts parts;
    // Copies all entries but one, in their order, so no round is affected by the one before it.
    for (const auto& entry : complete)
      if (entry.first != part) parts.push_back(entry);
    ReaderError failure = read_failure(parts);
    EXPECT_EQ(failure.kind, ReaderErrorKind::Archive);
    // The name is looked for with its quotation marks, so that a longer name containing it would
    // not count as a match.
    EXPECT_NE(failure.description.find("\"" + part + "\""), std::string::npos) << failure.description;
  }
}

TEST(ReadFailure, MissingRequiredAttributesOfPackageParts) {
  // In order, the relationships lack their Id, Type and Target, and the two Override elements
  // their ContentType and PartName. The content types are checked for these although the sheets
  // are not found through them.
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
    // Only the part's name is checked after the fixed text, so the test does not tell which
    // attribute the message complains about; the content in the trace shows which case it was.
    expect_kind(read_failure(book), ReaderErrorKind::Malformed, std::string("Malformed workbook: ") + part);
  }
}

TEST(ReadFailure, XmlThatIsNotWellFormedStopsAtItsPosition) {
  // The end tag x closes the cell c, which is still open at that point. Everything before it is
  // well-formed, so the position of the error is unambiguous.
  BookFixture book = one_sheet("<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></x></row></sheetData>");
  ReaderError failure = read_failure(book);
  EXPECT_EQ(failure.kind, ReaderErrorKind::Stop);
  // Searching backwards from offset 0 can match only at the start, so this asks whether the
  // description begins with the text.
  EXPECT_EQ(failure.description.rfind("Error at position ", 0), 0u) << failure.description;
  // The offset is that of the stray end tag within the sheet part.
  std::string part;
  // The part is built again from the same fixture to get the exact bytes the reader saw, including
  // whatever the fixture writes around the sheet data.
  for (const auto& entry : workbook_parts(book))
    if (entry.first == "xl/worksheets/sheet1.xml") part = entry.second;
  // Only the number is really compared. The explanation after the first colon is copied from the
  // message under test, so its wording can change without breaking this line, while an offset that
  // is off by one byte would break it.
  EXPECT_EQ(failure.description, "Error at position " + std::to_string(part.find("</x>")) + ": " +
                                     failure.description.substr(failure.description.find(": ") + 2));

  // The document properties carry no cell data, yet a fault in them stops the read in the same way
  // as one in a sheet.
  BookFixture docprops;
  docprops.extra = {{"docProps/app.xml", "<Properties><a></b></Properties>"}};
  EXPECT_EQ(read_failure(docprops).description.rfind("Error at position ", 0), 0u);
}

TEST(ReadFailure, PartsEndingInsideAnElement) {
  // Each part the reader reads, cut short inside an element: the element
  // named by its local name, whatever prefix the part writes it with.
  const std::string sheet = "xl/worksheets/sheet1.xml";
  // Binds the prefix x to the main namespace, for the cases that write their elements as x:row,
  // x:c and so on; the expected names stay without the prefix.
  const std::string x = "xmlns:x=\"" + kMain + "\"";
  // The part to replace or add, its truncated text, and the local name of the element the message
  // must give.
  struct Case {
    std::string part, content, element;
  };
  // The element named is not always the innermost one open. A text cut inside v is reported as c,
  // and one cut inside a foreign ext element within a row is reported as row; but the same ext
  // directly under the worksheet is reported as ext. Changing which element's end the reader waits
  // for changes these messages.
  const Case cases[] = {
      {sheet, "<worksheet xmlns=\"" + kMain + "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v>", "c"},
      {sheet, "<worksheet xmlns=\"" + kMain + "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>1", "c"},
      {sheet, "<worksheet xmlns=\"" + kMain + "\"><sheetData><row r=\"1\"><c r=\"A1\"/>", "row"},
      {sheet, "<worksheet xmlns=\"" + kMain + "\"><cols><col min=\"1\" max=\"2\"/>", "cols"},
      {sheet, "<worksheet xmlns=\"" + kMain + "\"><mergeCells><mergeCell ref=\"A1:B2\"/>", "mergeCells"},
      {sheet, "<worksheet xmlns=\"" + kMain + "\"><sheetData>", "sheetData"},
      {sheet, "<x:worksheet " + x + "><x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:v>1", "c"},
      {sheet, "<x:worksheet " + x + "><x:sheetData>", "sheetData"},
      {sheet, "<x:worksheet " + x + "><x:sheetData><x:row r=\"1\"><o:ext xmlns:o=\"urn:other\">", "row"},
      {sheet, "<x:worksheet " + x + "><x:sheetData/><o:ext xmlns:o=\"urn:other\">", "ext"},
      {"xl/workbook.xml", "<workbook xmlns=\"" + kMain + "\"><sheets>", "sheets"},
      {"xl/workbook.xml",
       "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel +
           "\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" "
           "r:id=\"rId1\"/></sheets><definedNames><definedName "
           "name=\"n\">",
       "definedName"},
      {"xl/workbook.xml",
       "<x:workbook " + x + " xmlns:r=\"" + kRel +
           "\"><x:sheets><x:sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></x:sheets><x:definedNames>"
           "<x:definedName name=\"n\">",
       "definedName"},
      {"xl/sharedStrings.xml", "<sst xmlns=\"" + kMain + "\"><si><t>a", "t"},
      {"xl/sharedStrings.xml", "<x:sst " + x + "><x:si><x:t>a</x:t>", "si"},
      {"xl/styles.xml", "<x:styleSheet " + x + "><x:cellXfs><x:xf/>", "cellXfs"},
      {"xl/_rels/workbook.xml.rels", "<r:Relationships xmlns:r=\"" + kPkgRel + "\">", "Relationships"},
      {"[Content_Types].xml",
       "<c:Types xmlns:c=\"http://schemas.openxmlformats.org/package/2006/content-types\">", "Types"},
      {"docProps/custom.xml", "<Properties><property>", "property"},
      {"docProps/app.xml", "<ap:Properties xmlns:ap=\"urn:app\"><ap:Company>", "Company"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Parts parts = workbook_parts(one_sheet(""));
    bool replaced = false;
    // The comma joins both assignments under the one condition, so the flag is set only when a
    // part was really replaced.
    for (auto& [name, content] : parts)
      if (name == c.part) content = c.content, replaced = true;
    // The docProps parts of the last cases are not in the fixture's package; without this they
    // would never reach the reader and the read would succeed.
    if (!replaced) parts.emplace_back(c.part, c.content);
    ReaderError failure = read_failure(parts);
    EXPECT_EQ(failure.kind, ReaderErrorKind::Stop);
    // The whole message is compared: a part that simply ends has no position in its text, unlike
    // the error for a wrong end tag.
    EXPECT_EQ(failure.description, "Error: Could not find " + c.element + " end element");
  }
}

// Fixes the order of two steps. Each sheet's part is looked up before the content of the first one
// is parsed, so a missing second part is reported ahead of a fault in the first.
TEST(ReadFailure, SheetPartsAreAllFoundBeforeAnyIsRead) {
  BookFixture book;
  // The row number x of the first sheet is the fault to be passed over in the first check and
  // reported in the second.
  book.sheets = {{"Bad", "<sheetData><row r=\"x\"/></sheetData>"}, {"Missing", ""}};
  Parts parts;
  for (const auto& entry : workbook_parts(book))
    if (entry.first != "xl/worksheets/sheet2.xml") parts.push_back(entry);
  // If sheets were looked up and read one after the other, this would give the Malformed error of
  // the first sheet instead.
  expect_kind(read_failure(parts), ReaderErrorKind::Archive,
              "Zip archive error: part \"xl/worksheets/sheet2.xml\"");
  // With both present, the first sheet's fault is what fails.
  expect_kind(read_failure(book), ReaderErrorKind::Malformed, "Malformed workbook: xl/worksheets/sheet1.xml");
}

// Two kinds of part that the package can do without. Present and sound, or of no interest to the
// reader, they must not disturb the read; present and damaged, custom.xml must stop it.
TEST(ReadFailure, OptionalPartsAreReadWhenPresent) {
  BookFixture book;
  book.extra = {{"docProps/core.xml", "<cp:coreProperties xmlns:cp=\"urn:cp\"/>"},
                {"xl/vbaProject.bin", std::string(100000, 'x')}};
  read_ok(book);
  // Assigning replaces both earlier extras, so the truncated properties part is the only thing
  // that differs from the plain fixture.
  book.extra = {{"docProps/custom.xml", "<Properties><property>"}};
  EXPECT_EQ(read_failure(book).description, "Error: Could not find property end element");
}

TEST(ReadFailure, ThemePartsAreResolvedAndRead) {
  // Three ways to write the same place, xl/theme/theme1.xml: relative to the workbook's folder,
  // absolute from the package root, and with dot segments that cancel out.
  for (std::string target : {"theme/theme1.xml", "/xl/theme/theme1.xml", "./theme/../theme/theme1.xml"}) {
    SCOPED_TRACE(target);
    BookFixture book;
    book.extra = {{"xl/_rels/workbook.xml.rels",
                   rels_of("<Relationship Id=\"t\" Type=\"" + kRel + "/theme\" Target=\"" + target + "\"/>")},
                  {"xl/theme/theme1.xml", "<a:theme xmlns:a=\"urn:a\"><a:x></a:theme>"}};
    // The theme is broken on purpose, its a:x element never being closed. A Stop error therefore
    // proves that the part was found and parsed; a Target resolved wrongly would give an Archive
    // error, and a theme left unread no error at all.
    EXPECT_EQ(read_failure(book).kind, ReaderErrorKind::Stop);
  }
}

// ---------------------------------------------------------------- parts found through relationships

const std::string kStrictRel = "http://purl.oclc.org/ooxml/officeDocument/relationships";
// Type of the root relationship that leads to the main document part. The same type exists for
// Word and PowerPoint files, so it alone does not make the Target a workbook.
const std::string kOfficeDocument = kRel + "/officeDocument";

// The arguments go into the attributes unescaped. A caller that wants an ampersand in a Target has
// to write the reference itself.
std::string relationship(const std::string& id, const std::string& type, const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"/>";
}

// The least that is accepted as [Content_Types].xml: it declares the xml extension and names no
// main part, so it gives no hint about what kind of document the package holds.
std::string content_types() {
  return "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
}

// Its single sheet always uses rId1, the id that book_rels gives to the worksheet relationship;
// change one and the other has to follow, or the sheet comes out empty.
std::string workbook_xml(const std::string& sheet_name) {
  return "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel + "\"><sheets><sheet name=\"" + sheet_name +
         "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
}

// A1 names shared string 0; B1 carries style index 1 and the number 7.
std::string sheet_xml(const std::string& b1_style = "1") {
  // The default style 1 needs at least two cell formats when there is a styles part, hence the
  // styles_xml(2) in the cases below. The string cell needs one shared string, which strings_xml
  // supplies.
  return "<worksheet xmlns=\"" + kMain +
         "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"" + b1_style +
         "\"><v>7</v></c></row></sheetData></worksheet>";
}

// A table of exactly one string: index 0 is valid and index 1 is the first that names no entry.
std::string strings_xml(const std::string& text) {
  return "<sst xmlns=\"" + kMain + "\"><si><t>" + text + "</t></si></sst>";
}

// Writes as many empty formats as asked for, so valid style indexes run from 0 to formats - 1:
// with 2, the index 1 is accepted and 2 is refused.
std::string styles_xml(int formats) {
  std::string xfs;
  for (int i = 0; i < formats; ++i) xfs += "<xf/>";
  return "<styleSheet xmlns=\"" + kMain + "\"><cellXfs>" + xfs + "</cellXfs></styleSheet>";
}

// The workbook relationships of the parts above: the sheet, the shared
// strings and the styles at the Targets given (none for an empty one).
std::string book_rels(const std::string& sheet, const std::string& strings, const std::string& styles,
                      const std::string& types = kRel) {
  // The worksheet relationship is written even if its Target is empty; only the other two can be
  // left out. Passing kStrictRel as types turns all three into their Strict form at once.
  std::string inner = relationship("rId1", types + "/worksheet", sheet);
  if (!strings.empty()) inner += relationship("rId2", types + "/sharedStrings", strings);
  if (!styles.empty()) inner += relationship("rId3", types + "/styles", styles);
  return rels_of(inner);
}

// "Name: content of A1, content of B1", or "failed: " + the description.
std::string package_outcome(const Parts& parts) {
  // Folds a read into one line of text so that a table can hold successes and failures alike. A
  // sheet named Fixed with the shared string "fixed" and the number 7 gives "Fixed: P:fixed,
  // N:7;", and a workbook without sheets gives an empty text.
  Workbook workbook;
  // Returning here keeps a partly filled workbook out of the outcome.
  if (std::optional<ReaderError> failure = read_parts(parts, workbook))
    return "failed: " + failure->description;
  std::string text;
  for (size_t s = 0; s < workbook.sheets.size(); ++s)
    text += workbook.sheets[s].name + ": " + describe_a1(workbook, s, 1, 1) + ", " +
            describe_a1(workbook, s, 2, 1) + ";";
  return text;
}

// One package and what reading it must give, in the form package_outcome writes.
struct PackageCase {
  const char* what;
  Parts parts;
  std::string outcome;  // ending in a blank: the start of the outcome
};

// Used where a message ends in details the test does not want to fix, such as the position of an
// XML error.
void expect_outcome(const std::string& outcome, const std::string& expected) {
  // The trailing blank is part of the text compared. Cutting the outcome with substr is fine when
  // it is shorter than expected: the comparison then fails and prints the whole outcome.
  if (expected.ends_with(' '))
    EXPECT_EQ(outcome.substr(0, expected.size()), expected) << outcome;
  else
    EXPECT_EQ(outcome, expected);
}

// Each lookup has two stages, a fixed name and then a relationship. Many packages below hold a
// decoy, a second part that would give another name or text, or a failure, if the wrong stage or
// the wrong relationship won.
TEST(PackageParts, FoundByFixedNamesThenByRelationships) {
  const std::string types = content_types();
  // The workbook is put in a folder other than xl, so a Target resolved from xl instead of from
  // the workbook's own folder ends at a part that is not there.
  const std::string root_to_book = rels_of(relationship("rId1", kOfficeDocument, "book/main.xml"));
  // The message keeps to the fixed name even when a root relationship pointed elsewhere, as in the
  // case whose Target is book/missing.xml.
  const std::string missing_workbook = "failed: Zip archive error: part \"xl/workbook.xml\" not found";
  // In the first case xl/look.xml is not even XML, so success shows it was not opened. For the dot
  // segments, from the folder book, "../data/s1.xml" gives data/s1.xml and "..\look.xml" gives
  // look.xml, a backslash counting as a slash. The prefixed workbook in book still gets its
  // strings from xl/sharedStrings.xml, so the fixed names of the optional parts do not depend on
  // where the workbook was found.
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
       missing_workbook + "; the file is a PowerPoint presentation, not an .xlsx workbook"},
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
    // The whole outcome goes through one comparison, so a case that should fail but reads, or the
    // reverse, shows both texts side by side.
    expect_outcome(package_outcome(c.parts), c.outcome);
  }
}

// A package without a styles part must not be refused for its style indexes, as there is no count
// to hold them against; one with a styles part must still be.
TEST(PackageParts, StylesAndSharedStringsAreOptional) {
  // The fixture's one sheet without its styles part, the workbook's
  // relationships being the sheet's and `relationships`.
  auto package = [](const std::string& body, const std::string& relationships, const Parts& more) {
    BookFixture book = one_sheet(body);
    // Takes the place of the fixture's relationships, which keeps the sheet reachable and leaves
    // the case in control of what else is related.
    book.extra = {{"xl/_rels/workbook.xml.rels",
                   rels_of(relationship("rId1", kWorksheetType, "worksheets/sheet1.xml") + relationships)}};
    Parts parts;
    for (const auto& part : workbook_parts(book))
      if (part.first != "xl/styles.xml") parts.push_back(part);
    // Added after the filter, so a case can bring its own xl/styles.xml without it being removed
    // again along with the fixture's.
    parts.insert(parts.end(), more.begin(), more.end());
    return parts;
  };
  // Two of these may stand in one relationships part, as in the case about the first one counting.
  // The first then names a part that is not there, and the second is not tried in its place.
  auto styles_at = [](const std::string& target) { return relationship("st", kRel + "/styles", target); };
  // Style indexes far beyond any count, on a column, a row and cells.
  const std::string far =
      "<cols><col min=\"1\" max=\"2\" style=\"123456789012\"/></cols>"
      "<sheetData><row r=\"1\" s=\"4294967296\"><c r=\"A1\" s=\"99999999\" t=\"str\"><v>far</v></c>"
      "<c r=\"B1\" s=\"+18446744073709551\"><v>7</v></c></row></sheetData>";
  // Doubled blanks between the name and the attributes are the difference in shape; the outcome
  // must be the same as for the tighter text. The largest index here, 1844674407370955161, still
  // fits in 64 bits.
  const std::string far_general =  // the same shapes through the tokenizer's general path
      "<sheetData><row  r=\"1\" s=\"4000000000\"><c  r=\"A1\"  s=\"1844674407370955161\" "
      "t=\"str\"><v>far</v></c><c  r=\"B1\" s=\"9\"><v>7</v></c></row></sheetData>";
  // Shared start of the messages about style indexes; the cases append the index in quotation
  // marks and the reason, so a message is compared in full although it begins here.
  const std::string not_a_number = "failed: Malformed workbook: xl/worksheets/sheet1.xml: style index ";
  // Syntax and range are separate checks. With no styles, 4294967296 and even +18446744073709551
  // pass, while x, -1 and 99999999999999999999, which is beyond 64 bits, fail. With two formats
  // the range check returns, and the index reported is the column's 123456789012, because cols
  // stands before the row and the cells.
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
      // Shared strings: a relationship to a missing part leaves none, and
      // the message names no part it did not read.
      {"a shared strings relationship naming a missing part",
       package("<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>",
               relationship("ss", kRel + "/sharedStrings", "strings.xml"), {}),
       "failed: Malformed workbook: xl/worksheets/sheet1.xml: shared string index \"0\" names no entry (the "
       "workbook has no shared strings part)"},
      {"no shared strings part and no relationship",
       package("<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>", "", {}),
       "failed: Malformed workbook: xl/worksheets/sheet1.xml: shared string index \"0\" names no entry (the "
       "workbook has no shared strings part)"},
      {"a shared strings part found by its relationship",
       package("<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c></row></sheetData>",
               relationship("ss", kRel + "/sharedStrings", "strings.xml"),
               {{"xl/strings.xml", "<sst xmlns=\"" + kMain + "\"><si><t>a</t></si></sst>"}}),
       "failed: Malformed workbook: xl/worksheets/sheet1.xml: shared string index \"1\" names no entry (1 in "
       "xl/strings.xml)"},
  };
  for (const PackageCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Both branches of expect_outcome are in use: the styles part with an unclosed xf is matched
    // by its start, the others in full.
    expect_outcome(package_outcome(c.parts), c.outcome);
  }
}

// ---------------------------------------------------------------- files of another kind

// A file given for a workbook that is something else: the fixed text, then
// what the file is, through the path, from memory and through the program.
TEST(WrongFile, SaysWhatTheFileIs) {
  // Start of the message for bytes that are no archive. Some cases expect it alone: nothing is
  // added when the kind of file cannot be told.
  const std::string not_zip = "Invalid Zip archive: Could not find EOCD";
  const std::string text = not_zip + "; the file is text, not a ZIP archive as an .xlsx workbook is";
  // An archive that opens but holds no workbook part fails later, with this text; the hints for
  // other office formats are appended to it.
  const std::string missing = "Zip archive error: part \"xl/workbook.xml\" not found";
  // Builds the message for an archive recognised as another kind of document. It captures by
  // reference, so it has to stay within this test, where the fixed text lives.
  auto instead = [&](const std::string& what) {
    return missing + "; the file is " + what + ", not an .xlsx workbook";
  };
  const std::string word = instead("a Word document"), slides = instead("a PowerPoint presentation");
  // An OpenDocument package states its type in a part called mimetype. The template case appends
  // "-template" to this and expects the same answer as the plain type.
  const std::string ods_type = "application/vnd.oasis.opendocument.spreadsheet";
  // Signature and length are given explicitly, followed by zeros. The zeros would rule out text in
  // any case, so this one has to be recognised by its first bytes.
  const std::string ole2 = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(4096, '\0');
  // Adds one Override for the main part to a generic default. The slash is put in front of the
  // part name here, so callers pass names without it.
  auto types = [](const std::string& part, const std::string& type) {
    return "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/" +
           part + "\" ContentType=\"" + type + "\"/></Types>";
  };
  const std::string openxml = "application/vnd.openxmlformats-officedocument.";
  const std::string root_to =
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
  // Root relationships that lead to the given Target, for recognising a document by the root
  // element of its main part when the content types say nothing.
  auto to_main = [&](const std::string& target) { return rels_of(relationship("rId1", root_to, target)); };
  const std::string word_main = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  // The complete bytes of a file, which may be no archive at all, and the exact description
  // expected for it.
  struct Case {
    const char* what;
    std::string bytes;
    std::string description;
  };
  // The head examined for text is 4096 bytes long: a control byte after 4096 letters goes
  // unnoticed, after 4095 it falls inside and the file is no longer called text. Tab, line ends,
  // form feed and vertical tab are allowed, DEL is not, and UTF-16 passes with its byte order mark
  // despite the zero bytes. For archives, a root element counts only when its namespace fits, not
  // by its local name alone.
  const Case cases[] = {
      {"empty", "", not_zip + "; the file is empty"},
      {"a CSV file", "name,value\r\nalpha,1\r\n", text},
      {"a short text", "x", text},
      {"UTF-8 text with a byte order mark", "\xEF\xBB\xBFnotes: caf\xC3\xA9\n\tend\f\v", text},
      {"text in an 8-bit code page", "caf\xE9;1\n", text},
      {"UTF-16 text with a byte order mark", std::string("\xFF\xFEn\0a\0m\0e\0\t\0", 12), text},
      {"text whose head is text, a control byte beyond it", std::string(4096, 'a') + "\x01", text},
      {"a control byte in the head", std::string(4095, 'a') + "\x01", not_zip},
      {"DEL in the head", "a\x7F", not_zip},
      {"binary data",
       std::string("\x7F"
                   "ELF\x02\x01\x01\0",
                   8) +
           std::string(64, '\0'),
       not_zip},
      {"a ZIP archive cut short", test::zip_bytes({{"xl/workbook.xml", "<workbook/>"}}).substr(0, 40),
       not_zip},
      {"an OLE2 compound document", ole2,
       not_zip +
           "; the file is an OLE2 compound document, such as a legacy .xls workbook, not an .xlsx package"},
      {"an OpenDocument spreadsheet",
       test::zip_bytes({{"mimetype", ods_type}, {"content.xml", "<office:document-content/>"}}),
       instead("an OpenDocument spreadsheet (.ods)")},
      {"an OpenDocument spreadsheet template", test::zip_bytes({{"mimetype", ods_type + "-template"}}),
       instead("an OpenDocument spreadsheet (.ods)")},
      {"an OpenDocument text document",
       test::zip_bytes({{"mimetype", "application/vnd.oasis.opendocument.text"}}),
       instead("an OpenDocument text document (.odt)")},
      {"an OpenDocument presentation",
       test::zip_bytes({{"mimetype", "application/vnd.oasis.opendocument.presentation"}}),
       instead("an OpenDocument presentation (.odp)")},
      {"an OpenDocument drawing",
       test::zip_bytes({{"mimetype", "application/vnd.oasis.opendocument.graphics"}}),
       instead("an OpenDocument file")},
      {"a mimetype of another kind", test::zip_bytes({{"mimetype", "application/epub+zip"}}), missing},
      {"a Word document by its content types",
       test::zip_bytes({{"[Content_Types].xml",
                         types("word/document.xml", openxml + "wordprocessingml.document.main+xml")},
                        {"word/document.xml", "<w:document xmlns:w=\"" + word_main + "\"/>"}}),
       word},
      {"a macro-enabled Word template by its content types",
       test::zip_bytes(
           {{"[Content_Types].xml",
             types("word/document.xml", "application/vnd.ms-word.template.macroEnabledTemplate.main+xml")}}),
       word},
      {"a Word document by the root element its relationship names",
       test::zip_bytes({{"_rels/.rels", to_main("/word/main.xml")},
                        {"word/main.xml", "<?xml version=\"1.0\"?><w:document xmlns:r=\"" + kRel +
                                              "\" xmlns:w=\"" + word_main + "\"><w:body/></w:document>"}}),
       word},
      {"a presentation by its content types",
       test::zip_bytes({{"[Content_Types].xml",
                         types("ppt/presentation.xml", openxml + "presentationml.presentation.main+xml")}}),
       slides},
      {"a slide show by its content types",
       test::zip_bytes(
           {{"[Content_Types].xml", types("ppt/presentation.xml",
                                          "application/vnd.ms-powerpoint.slideshow.macroEnabled.main+xml")}}),
       slides},
      {"a Strict presentation by its root element, unprefixed",
       test::zip_bytes({{"[Content_Types].xml", content_types()},
                        {"_rels/.rels", to_main("ppt/presentation.xml")},
                        {"ppt/presentation.xml",
                         "<presentation xmlns=\"http://purl.oclc.org/ooxml/presentationml/main\"/>"}}),
       slides},
      {"a binary workbook",
       test::zip_bytes({{"[Content_Types].xml",
                         types("xl/workbook.bin", "application/vnd.ms-excel.sheet.binary.macroEnabled.main")},
                        {"xl/workbook.bin", std::string("\x83\x01\0", 3)}}),
       instead("a binary workbook (.xlsb)")},
      // Nothing names another kind: the missing part alone.
      {"a ZIP archive of other files", test::zip_bytes({{"data.csv", "a,b\n"}}), missing},
      {"a workbook's content types without its workbook part",
       test::zip_bytes(
           {{"[Content_Types].xml", types("xl/workbook.xml", openxml + "spreadsheetml.sheet.main+xml")}}),
       missing},
      {"a root element called document in another namespace",
       test::zip_bytes(
           {{"_rels/.rels", to_main("doc.xml")}, {"doc.xml", "<x:document xmlns:x=\"urn:other\"/>"}}),
       missing},
      {"a root element whose prefix is not declared",
       test::zip_bytes({{"_rels/.rels", to_main("doc.xml")}, {"doc.xml", "<w:document/>"}}), missing},
      {"a relationship of another type",
       test::zip_bytes(
           {{"_rels/.rels", rels_of(relationship("rId1", kRel + "/extended-properties", "doc.xml"))},
            {"doc.xml", "<w:document xmlns:w=\"" + word_main + "\"/>"}}),
       missing},
      // Only the head of [Content_Types].xml is read.
      {"a main part's content type beyond the head read",
       test::zip_bytes(
           {{"[Content_Types].xml", "<Types>" + std::string(64 * 1024, ' ') +
                                        "<Override PartName=\"/word/document.xml\" ContentType=\"" + openxml +
                                        "wordprocessingml.document.main+xml\"/></Types>"}}),
       missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workbook workbook;
    // Reading from memory and reading through a path must agree to the letter, so the hint cannot
    // depend on a file name or its extension.
    std::optional<ReaderError> from_memory = read_workbook_from_memory(c.bytes, workbook);
    ASSERT_TRUE(from_memory);
    EXPECT_EQ(from_memory->kind, ReaderErrorKind::Archive);
    EXPECT_EQ(from_memory->description, c.description);
    // The temporary file must outlive the run of the program below, which opens it by its path.
    test::TempFile file(c.bytes);
    std::optional<ReaderError> from_file = read_workbook(file.path(), workbook);
    ASSERT_TRUE(from_file);
    EXPECT_EQ(from_file->description, c.description);
    // The program puts its own text and the path in front of the same description and ends with
    // status 101. Standard output has to stay empty, so a caller that pipes it does not take an
    // error for data.
    test::RunResult run = test::run_gridspill({"-l", file.path()});
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "gridspill: fatal: Can't open " + file.path() + ": " + c.description + "\n");
  }
}

// ---------------------------------------------------------------- parts and names

TEST(SheetParts, TargetsResolvedFromTheWorkbookFolder) {
  // On the left the Target as written in the relationship, on the right the name under which the
  // part is stored. Relative Targets start in xl, so "../top.xml" climbs to the package root, and
  // a leading slash leaves xl out altogether.
  const std::pair<std::string, std::string> cases[] = {
      {"worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"/data/sheet.xml", "data/sheet.xml"},
      {"worksheets\\sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"./worksheets/../worksheets/./sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"../top.xml", "top.xml"},
      // A Target is an attribute value: its references name the characters of the part's name.
      {"worksheets/P&amp;L.xml", "xl/worksheets/P&L.xml"},
      {"worksheets/sheet&#49;&#x2E;xml", "xl/worksheets/sheet1.xml"},
      {"worksheets/&lt;odd&gt; &quot;name&quot; &apos;1&apos;.xml", "xl/worksheets/<odd> \"name\" '1'.xml"},
      // One no XML reader would decode is taken as written.
      {"worksheets/a&unknown;b.xml", "xl/worksheets/a&unknown;b.xml"},
  };
  for (const auto& [target, part] : cases) {
    SCOPED_TRACE(target);
    BookFixture book;
    // The sheet is stored only under the expected name. A Target resolved to anything else, or
    // with its references left undecoded, finds no part and the read fails.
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
    // The value comes from the part stored under the expected name, so it confirms that this part
    // was read and not merely that the name was accepted.
    EXPECT_EQ(describe_a1(workbook), "N:5");
  }
}

// An id that no relationship defines is tolerated and leaves the sheet listed but empty. A
// relationship that exists but names a part that is not there is an error instead, as the tests
// above show.
TEST(SheetParts, SheetWithoutRelationshipStaysEmpty) {
  BookFixture book;
  // The id rId5 has no counterpart in the fixture's relationships, which are left unchanged.
  book.extra = {{"xl/workbook.xml",
                 "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel +
                     "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId5\"/></sheets></workbook>"}};
  Workbook workbook = read_ok(book);
  ASSERT_EQ(workbook.sheets.size(), 1u);
  EXPECT_TRUE(workbook.sheets[0].cells.empty());
  EXPECT_TRUE(workbook.sheets[0].rows.empty());
}

// Mixes prefixed, unprefixed and foreign names within one sheet, which a reader matching on the
// written name or on the local name alone would get wrong.
TEST(SheetParts, PrefixedSheetAndRelationshipNames) {
  const std::string strict = "http://purl.oclc.org/ooxml/spreadsheetml/main";
  BookFixture book;
  book.sheets = {{"S", ""}};
  // The row carries two attributes with the local name r. The unprefixed one gives the row number
  // 2, and s:r with its 9 must be ignored. The cols element stands after sheetData, and its column
  // still has to be taken in.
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
  // The cell C2 is written without a prefix while no default namespace is declared, and it counts
  // all the same.
  EXPECT_EQ(describe_a1(workbook, 0, 3, 2), "N:1");
  // D2 belongs to a foreign namespace and leaves no cell behind, not even an empty one.
  EXPECT_EQ(find_cell(sheet, 4, 2), nullptr);
  ASSERT_EQ(sheet.columns.size(), 1u);
  EXPECT_TRUE(sheet.columns[0].hidden);
}

// Checks the count of cell formats from both sides: the highest index that must be accepted, then
// the next one, which must be refused.
TEST(Styles, CellFormatsCountedIncludingCompatibilityFallbacks) {
  // Style 2 is the third format. The cellStyleXfs element holds four more xf elements that must
  // not be counted; if they were, index 3 would pass in the second step.
  BookFixture book = cells("<c r=\"A1\" s=\"2\"/>");
  book.extra = {
      {"xl/styles.xml",
       "<x:styleSheet xmlns:x=\"" + kMain +
           "\" xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
           "<x:cellStyleXfs><x:xf/><x:xf/><x:xf/><x:xf/></x:cellStyleXfs>"
           "<x:cellXfs><x:xf/><mc:AlternateContent><mc:Choice Requires=\"e\"><x:xf/></mc:Choice>"
           "<mc:Fallback><x:xf/></mc:Fallback></mc:AlternateContent><x:xf><x:alignment/></x:xf></x:cellXfs>"
           "</x:styleSheet>"}};
  // The formats are the first xf, one from the AlternateContent and the xf with an alignment.
  // Counting both the Choice and the Fallback would make four and let index 3 through.
  read_ok(book);  // three formats: s 2 is the last
  // The sheet changes and the styles part stays, so the index alone turns success into failure.
  book.sheets[0].second = "<sheetData><row r=\"1\"><c r=\"A1\" s=\"3\"/></row></sheetData>";
  expect_kind(read_failure(book), ReaderErrorKind::Malformed, "Malformed workbook: ");
  // A styles part without cellXfs has no formats, so even index 0 is out of range. This is
  // stricter than having no styles part at all, where indexes are not held against a count.
  book.extra = {{"xl/styles.xml", "<styleSheet xmlns=\"" + kMain + "\"/>"}};
  book.sheets[0].second = "<sheetData><row r=\"1\"><c r=\"A1\" s=\"0\"/></row></sheetData>";
  expect_kind(read_failure(book), ReaderErrorKind::Malformed, "Malformed workbook: ");
}

// UTF-16 bytes of an ASCII-or-UTF-8 text, in either byte order.
std::string utf16(const std::string& utf8, bool big_endian, bool mark) {
  // Works in two passes, UTF-8 to code points and code points to 16-bit units. The input has to be
  // valid UTF-8: lead and continuation bytes are not verified and the continuation bytes are read
  // without a check for the end.
  std::u32string code_points;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    // The lead byte alone gives the length of the sequence: below 0x80 one byte, below 0xE0 two,
    // below 0xF0 three, otherwise four.
    int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // Strips the length marker from the lead byte. The mask is 0x1F for two bytes, 0x0F for three
    // and 0x07 for four.
    char32_t cp = length == 1 ? c : c & (0x3F >> (length - 1));
    // Each continuation byte adds its low six bits. For the euro sign, E2 82 AC, the value goes
    // from 2 to 0x82 and then to 0x20AC. The cast keeps a negative char from spreading its sign
    // bits.
    for (int k = 1; k < length; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    code_points += cp;
    // Steps over the whole sequence; the loop header advances nothing itself.
    i += length;
  }
  std::string bytes;
  // Appends one 16-bit unit in the chosen byte order. The value must not exceed 0xFFFF, as higher
  // bits would be lost in the casts; the surrogate branch below sees to that.
  auto unit = [&](char32_t u) {
    char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
    bytes += big_endian ? high : low;
    bytes += big_endian ? low : high;
  };
  // The byte order mark is written through the same lambda, so it comes out as FF FE in
  // little-endian and FE FF in big-endian order.
  if (mark) unit(0xFEFF);
  for (char32_t cp : code_points) {
    // Code points beyond 16 bits become a surrogate pair. For U+1F600 the remainder is 0xF600: its
    // upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      // Surrogate values in the input would pass through here unpaired, but valid UTF-8 does not
      // contain them; the test below adds its lone surrogate as raw bytes for that reason.
      unit(cp);
    }
  }
  return bytes;
}

TEST(SheetParts, PartsWrittenInUtf16) {
  // The name brings a character that needs a surrogate pair and two that need one unit each, so
  // both branches of the encoder and the reader's decoding are exercised.
  const std::string workbook = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><workbook xmlns=\"" + kMain +
                               "\" xmlns:r=\"" + kRel +
                               "\"><sheets><sheet name=\"\U0001F600 \u00E9t\u00E9\" "
                               "sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  const std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><worksheet xmlns=\"" + kMain +
                            "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"str\"><v>\u20AC5</v></c></row>"
                            "</sheetData></worksheet>";
  // Four combinations of byte order and mark. Without a mark the order has to be told from the
  // text itself, as the declaration says only UTF-16.
  for (bool big : {false, true}) {
    for (bool mark : {false, true}) {
      SCOPED_TRACE(std::to_string(big) + std::to_string(mark));
      BookFixture book;
      book.sheets = {{"x", ""}};
      book.extra = {{"xl/workbook.xml", utf16(workbook, big, mark)},
                    {"xl/worksheets/sheet1.xml", utf16(sheet, !big, !mark)}};
      Workbook read = read_ok(book);
      ASSERT_EQ(read.sheets.size(), 1u);
      // The expected name is UTF-8, the form in which the workbook holds text whatever the
      // encoding of the part.
      EXPECT_EQ(read.sheets[0].name, "\U0001F600 \u00E9t\u00E9");
      EXPECT_EQ(describe_a1(read), "P:\u20AC5");
    }
  }
  BookFixture lone;
  // The mark at the start fixes little-endian order for the whole part, so the pieces appended
  // next have to be little-endian too.
  std::string bytes = utf16("<?xml version=\"1.0\"?><workbook>", false, true);
  // The length is given because the first byte is zero and would end a plain literal at once. In
  // little-endian order the two bytes make the unit D800, and the unit after it is the "<" of the
  // end tag, not a low surrogate.
  bytes += std::string("\x00\xD8", 2);  // a high surrogate, then the end tag
  // No mark this time: it may stand only at the very start, and here it would come between the
  // surrogate and the tag.
  bytes += utf16("</workbook>", false, false);
  lone.extra = {{"xl/workbook.xml", bytes}};
  // A character that cannot be decoded is reported as Malformed with the part's name, not as a
  // Stop with a position as wrong nesting of tags is.
  expect_kind(read_failure(lone), ReaderErrorKind::Malformed, "Malformed workbook: xl/workbook.xml: ");
}

}  // namespace
}  // namespace gridspill
