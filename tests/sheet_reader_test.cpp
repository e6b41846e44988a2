// The sheet reader on sheets built from their XML: cells and their contents,
// positions, row and column records, merged areas and hyperlinks, with the
// common shapes read in place and through the tokenizer alike.
#include "workbook/sheet_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../fuzz/harness.h"
#include "gridspill/value.h"
#include "support/fixture.h"
#include "support/reading.h"
#include "workbook/cell_text.h"
#include "workbook/read_workbook.h"
#include "workbook/workbook.h"

namespace gridspill {
namespace {

using test::BookFixture;
using test::cells;
using test::describe;
using test::describe_a1;
using test::expect_kind;
using test::kRel;
using test::one_sheet;
using test::read_failure;
using test::read_ok;
using test::read_parts;
using test::rels_of;
using test::workbook_parts;

// ---------------------------------------------------------------- sheets only checked

// A sheet not kept (not converted, or every sheet when listing) is read with
// the checks of a kept one: each defect below, in the second of three sheets,
// fails the read keeping sheet 0, sheet 2 or none as it fails the read keeping
// all, on one thread and on three reading in pieces; and a sound sheet checked
// leaves its name alone.
TEST(CheckedSheets, FailAsKeptSheetsFail) {
  // The row names shared string 0, the sole entry of the tables used here, so a sheet holding it
  // is sound as long as the table is read. It stands in sheet A of both fixtures and again in
  // sheet B of the sound one.
  const std::string row = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>";
  // Each body becomes sheet B between two sound sheets. The shared table has one entry, so indexes
  // 7 and 9 are past it. Where two v elements name entries, the first is good and the second bad,
  // so the pair shows that the second index is checked too.
  const std::pair<const char*, std::string> defects[] = {
      {"a shared string index past the table", "<sheetData><row><c t=\"s\"><v>7</v></c></row></sheetData>"},
      {"a shared string index that is no number",
       "<sheetData><row><c t=\"s\"><v>x</v></c></row></sheetData>"},
      {"two values naming entries, the last one past the table",
       "<sheetData><row><c t=\"s\"><v>0</v><v>9</v></c></row></sheetData>"},
      {"a style index past the formats",
       "<sheetData><row><c r=\"B2\" s=\"5\"><v>1</v></c></row></sheetData>"},
      {"a row style that is no number", "<sheetData><row r=\"1\" s=\"-1\"/></sheetData>"},
      {"a cell reference without a row", "<sheetData><row><c r=\"B\"><v>1</v></c></row></sheetData>"},
      {"a row number past 32 bits", "<sheetData><row r=\"4294967296\"/></sheetData>"},
      {"a col without max", "<cols><col min=\"1\"/></cols><sheetData/>"},
      {"a merge reference of three pieces",
       "<sheetData/><mergeCells><mergeCell ref=\"A1:B2:C3\"/></mergeCells>"},
      {"a hyperlink naming no relationship",
       "<sheetData/><hyperlinks><hyperlink ref=\"A1\" r:id=\"rId9\"/></hyperlinks>"},
      {"a hyperlink without a position", "<sheetData/><hyperlinks><hyperlink ref=\"1\"/></hyperlinks>"},
      {"an undefined entity in a value", "<sheetData><row><c t=\"str\"><v>&nope;</v></c></row></sheetData>"},
      {"an inline string of bad UTF-8",
       "<sheetData><row><c t=\"inlineStr\"><is><t>\xff</t></is></c></row></sheetData>"},
      {"an attribute of bad UTF-8", "<sheetData><row r=\"1\" x=\"\xc3\"/></sheetData>"},
      {"a part ending inside a cell", "<sheetData><row><c><v>1</v>"},
      {"a part ending inside cols", "<sheetData/><cols>"},
      {"markup that is not well-formed", "<sheetData><row><c><v>1</v></c></row><</sheetData>"},
  };
  // The read that keeps the whole workbook sets the reference, and the reads keeping less are held
  // to its wording. No expected message is spelled out, so rewording an error needs no change
  // here, while a difference between the kept and the checked reading still shows.
  for (const auto& [what, body] : defects) {
    SCOPED_TRACE(what);
    const BookFixture book{
        {{"A", "<sheetData>" + row + "</sheetData>"}, {"B", body}, {"C", ""}}, "<si><t>s</t></si>", {}};
    const std::string bytes = test::zip_bytes(workbook_parts(book));
    Workbook all;
    const std::optional<ReaderError> expected = read_workbook_from_memory(bytes, all);
    // This must stop the test and not just note a failure: expected is dereferenced below, and a
    // body that reads without fault would leave nothing to compare.
    ASSERT_TRUE(expected.has_value());
    // Index 1, the faulty sheet, is left out of the choices on purpose. Keeping 0 or 2 puts the
    // fault after or before the kept sheet, and an empty optional keeps none, so in all three the
    // fault has to be found in a sheet that is only checked.
    for (std::optional<size_t> kept :
         {std::optional<size_t>(0), std::optional<size_t>(2), std::optional<size_t>()}) {
      // One thread goes with a piece setting of 0 and three threads with 7, so the same fault is
      // met once in a plain sequential read and once in a read split into pieces.
      for (unsigned threads : {1u, 3u}) {
        Workbook got;
        const std::string failure =
            fuzz::read_with(bytes, threads, threads == 1 ? 0 : 7, got, fuzz::keeping(kept));
        // The whole description is compared, not just the error's kind, so threads that finish in
        // another order must still report the same fault with the same text.
        EXPECT_EQ(failure, "failed: " + expected->description) << "threads " << threads;
      }
    }
  }
  // Sheet B carries something for each container tested below: a hidden column range, a shared and
  // an inline string cell, two rows and a merged area. Without them the empty containers would
  // prove nothing, because a sheet with no content looks the same whether kept or dropped.
  const BookFixture sound{{{"A", "<sheetData>" + row + "</sheetData>"},
                           {"B", "<cols><col min=\"1\" max=\"2\" hidden=\"1\"/></cols><sheetData>" + row +
                                     "<row r=\"2\"><c t=\"inlineStr\"><is><t>x</t></is></c></row></sheetData>"
                                     "<mergeCells><mergeCell ref=\"A1:B2\"/></mergeCells>"}},
                          "<si><t>s</t></si>",
                          {}};
  const std::string bytes = test::zip_bytes(workbook_parts(sound));
  for (unsigned threads : {1u, 3u}) {
    Workbook got;
    // Seven characters are the length of "sheet A", which is enough to tell a rendering that
    // begins with the kept sheet from one that begins with "failed:". What follows in the
    // rendering is left to the checks below.
    EXPECT_EQ(fuzz::read_with(bytes, threads, threads == 1 ? 0 : 7, got, fuzz::keeping(0)).substr(0, 7),
              "sheet A");
    // The count is asserted before the sheets are indexed. It also states a rule: a sheet that is
    // not kept still takes its place in the list, so the indexes of the others do not shift.
    ASSERT_EQ(got.sheets.size(), 2u);
    EXPECT_EQ(got.sheets[0].cells.size(), 1u);
    const SheetData& checked = got.sheets[1];
    EXPECT_EQ(checked.name, "B");
    // The text buffer is checked along with the records, because the inline "x" of sheet B would
    // otherwise be able to stay behind in it with no cell pointing there.
    EXPECT_TRUE(checked.cells.empty() && checked.cell_rows.empty() && checked.rows.empty() &&
                checked.columns.empty() && checked.merged.empty() && checked.text.empty());
  }
}

// ---------------------------------------------------------------- cell contents

TEST(CellContent, ByTypeAndValueText) {
  // The expected strings start with the kind of content: N a number, B a boolean, E an error by
  // its number (#DIV/0! is 0, #N/A is 2), P a plain text, R runs parted by bars with the joined
  // text after the equals sign, and a lone dash for no content. So " 0001 " with t="s" is index 1
  // and gives "R:a|b=ab".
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
      // A boolean is true by a text of "1" alone, however written, white space around it.
      {"<c r=\"A1\" t=\"b\"><v>\n 1\t</v></c>", "B:true"},
      {"<c r=\"A1\" t=\"b\"><v>&#49;</v></c>", "B:true"},
      {"<c r=\"A1\" t=\"b\"><v> &#x0031; </v></c>", "B:true"},
      {"<c r=\"A1\" t=\"b\"><v>1<!-- a comment -->\n</v></c>", "B:true"},
      {"<c r=\"A1\" t=\"b\"><v>1<x/></v></c>", "B:true"},
      {"<c r=\"A1\" t=\"b\"><v>1<x>1</x></v></c>", "B:false"},
      {"<c r=\"A1\" t=\"b\"><v>1<![CDATA[1]]></v></c>", "B:true"},
      {"<c r=\"A1\" t=\"b\"><v>&#32;1</v></c>", "B:false"},
      {"<c r=\"A1\" t=\"b\"><v>01</v></c>", "B:false"},
      {"<c r=\"A1\" t=\"b\"><v>1 1</v></c>", "B:false"},
      {"<c r=\"A1\" t=\"b\"><v>1</v><v>0</v></c>", "B:false"},
      {"<c r=\"A1\" t=\"b\"><v>0</v><v>1</v></c>", "B:true"},
      {"<c r=\"A1\" t=\"b\"><v/></c>", "-"},
      // Texts that count for nothing: a value of an unknown type or of an
      // inline string, an is of any other type; what comes after still counts.
      {"<c r=\"A1\" t=\"x\"><v>1</v><v>2</v></c>", "-"},
      {"<c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is><v>5</v></c>", "P:a"},
      {"<c r=\"A1\" t=\"inlineStr\"><v>5</v><is><r><t>a</t></r></is></c>", "P:a"},
      {"<c r=\"A1\" t=\"s\"><is><t>x</t></is></c>", "-"},
      {"<c r=\"A1\" t=\"s\"><is><t>x</t></is><v>0</v></c>", "P:zero"},
      {"<c r=\"A1\" t=\"s\"><v>0</v><is><t>x</t><r><t>y</t></r></is></c>", "P:zero"},
      {"<c r=\"A1\"><is><r><t>1</t></r></is></c>", "-"},
      {"<c r=\"A1\"><is><t>1</t></is><v>2</v></c>", "N:2"},
      {"<c r=\"A1\" t=\"b\"><is><t>1</t></is></c>", "-"},
      {"<c r=\"A1\" t=\"x\"><is><t>1</t></is></c>", "-"},
  };
  // The table's order matters, since cases name entries by index: 0 is "zero", 1 has the two runs
  // a and b, 2 is self-closing, 3 keeps its blanks, 4 has a phonetic text alone. Adding an entry
  // anywhere but at the end would shift the indexes the cases rely on.
  const std::string shared =
      "<si><t>zero</t></si><si><r><t>a</t></r><r><t>b</t></r></si><si/>"
      "<si><t xml:space=\"preserve\"> spaced </t></si><si><rPh><t>p</t></rPh></si>";
  for (const auto& [cell, expected] : cases) {
    SCOPED_TRACE(cell);
    // The shared table is given to every case, also to those that name no entry, so a failure here
    // can be put down to the cell's own XML.
    Workbook workbook = read_ok(cells(cell, shared));
    EXPECT_EQ(describe_a1(workbook), expected);
  }
}

// The mantissa alone is far below the smallest double and would become 0 if converted by itself.
// The result is right only when the zeros after the point and the exponent are weighed together.
TEST(CellContent, HugeValuesAfterLongZeroRunsAreInfinite) {
  // 0.<99,999 zeros>1 times 10^1000000 is 10^900000: beyond the doubles.
  const std::string zeros(99999, '0');
  // With 999999 the value is 10^899999, still far past the largest double, near 1.8 times 10^308.
  // The two exponents differ in their number of digits, seven and six, so the outcome may not hang
  // on that length.
  for (const char* exponent : {"1000000", "999999"}) {
    SCOPED_TRACE(exponent);
    Workbook workbook = read_ok(cells("<c r=\"A1\"><v>0." + zeros + "1e" + exponent + "</v></c>"));
    EXPECT_EQ(describe_a1(workbook), "N:inf");
  }
}

TEST(CellContent, ReadFailuresOfContents) {
  // The second string is a shared table for the case, and an empty one stands for the default
  // table set below. The last two cases have a sound number in the cell and their fault in the
  // table, so the read must fail even though no cell names the bad entry.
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
    // The default table has the single entry "only", which makes 0 the one valid index. That is
    // why a plain "1" counts as a fault here, while the same index reads well against the longer
    // tables of other tests.
    ReaderError failure = read_failure(cells(cell, shared.empty() ? "<si><t>only</t></si>" : shared));
    // The expected text stops at "xl/" because the faulty part differs: it is the worksheet for
    // the cases with the default table and the shared strings for the last two.
    expect_kind(failure, ReaderErrorKind::Malformed, "Malformed workbook: xl/");
  }
}

// What a whole sheet's read gives: every cell's position, flags and content,
// or the failure.
std::string read_outcome(const BookFixture& book) {
  // A failed read is turned into text as well, so two readings can be compared with one string
  // comparison whether they succeed or fail. A sheet with neither cells nor row records gives an
  // empty string.
  Workbook workbook;
  if (std::optional<ReaderError> failure = read_parts(workbook_parts(book), workbook))
    return "failed: " + failure->description;
  std::string text;
  const SheetData& sheet = workbook.sheets.at(0);
  // Column comes before row, and the dollar signs follow in the same order, so a cell from
  // "$AAB$1" holding 3 is written "1,704$$=N:3;". The cells are taken in the order the sheet
  // stores them, which makes a wrong order visible too.
  for (const CellEntry& cell : sheet.cells)
    text += std::to_string(cell.row) + "," + std::to_string(cell.column) + (cell.column_absolute ? "$" : "") +
            (cell.row_absolute ? "$" : "") + "=" + describe(workbook, sheet, &cell) + ";";
  // A record covers a range, and it is written out number by number: one record for 2 to 3 gives
  // "row 2;row 3;", just as two records would. The counter has 64 bits because a record may end at
  // 4294967295; a 32-bit counter would wrap to 0 there and the loop would not end.
  for (const RowInfo& row : sheet.rows)
    for (uint64_t number = row.first; number <= row.last; ++number)
      text += "row " + std::to_string(number) + (row.hidden ? " hidden;" : ";");
  return text;
}

// The same XML with a second blank after the names c, v and row, which sends
// those elements through the general tokenizing.
std::string general_spelling(const std::string& xml) {
  // The text is copied byte by byte, and a blank is added after a matching name. So "<c r=" turns
  // into "<c  r=", "<v>" into "<v >" and "<row/>" into "<row />", spellings that mean the same in
  // XML.
  std::string general;
  for (size_t i = 0; i < xml.size(); ++i) {
    general.push_back(xml[i]);
    // End tags pass through unchanged, because a slash and not a name follows their angle bracket.
    if (xml[i] != '<') continue;
    for (std::string_view name : {"row", "c", "v"}) {
      std::string_view rest = std::string_view(xml).substr(i + 1);
      // The name must be followed by a blank, a closing bracket or a slash, so "c" does not match
      // the start of "<cols>" or "<col ". The length is tested before the next byte is read, which
      // keeps the index inside the view when the text ends right after a name.
      if (rest.substr(0, name.size()) == name && rest.size() > name.size() &&
          (rest[name.size()] == ' ' || rest[name.size()] == '>' || rest[name.size()] == '/')) {
        // The name is written here, so the index moves past it to its last byte and the loop's own
        // step then reaches the delimiter. For "<c r" the index goes from 0 to 1, then to 2, and
        // the original blank is copied after the added one.
        general.append(name).push_back(' ');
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
  // No expected results are listed, since the rule tested is that both spellings agree. Several
  // cases are meant to fail, such as the lower-case "a1", the entity "&bogus;" and a shared index
  // past the table, and for these the two failure texts must be equal.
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
      // Cells of the common shape inside a v or an is that an earlier cell
      // left open: the text around them and theirs go where the tokenizer's
      // reading puts them.
      "<c r=\"A1\"><v>1<c r=\"B1\"></c><c r=\"C1\"><v>3</v></c></v></c>",
      "<c t=\"inlineStr\"><is><t>x<c></c><c t=\"inlineStr\"><is><t>f</t></is></c></t></is></c>",
      "<c r=\"A1\"><v>\xff<c></c><c><v></v></c></v></c>",
  };
  // Two entries make 0 and 1 the valid indexes, so the case that names entry 5 is a fault while
  // the case that names entry 1 reads "one".
  const std::string shared = "<si><t>zero</t></si><si><t>one</t></si>";
  for (const char* cell : cases) {
    SCOPED_TRACE(cell);
    BookFixture book = cells(cell, shared);
    // The outcome of the usual spelling has to be taken before the fixture is changed, because the
    // next statement overwrites the sheet's XML in place.
    std::string common = read_outcome(book);
    book.sheets[0].second = general_spelling(book.sheets[0].second);
    EXPECT_EQ(common, read_outcome(book));
    // An empty outcome would mean that neither spelling gave a cell, a row or a failure, and two
    // empty strings would agree without having tested anything.
    EXPECT_NE(common, "");
  }
}

// Where a text is only checked, not kept, a fault in it fails the read as
// the same fault does in a text that counts, the UTF-8 named before the
// references, through the tokenizer's reading as through the common shapes.
TEST(CellContent, TextsThatCountForNothingAreStillChecked) {
  // Both messages are given in full, with the part's name, because the test wants the same words
  // from every place a text can stand, not just some failure.
  const std::string utf8 =
      "Malformed workbook: xl/worksheets/sheet1.xml: character data that is not valid UTF-8";
  const std::string reference =
      "Malformed workbook: xl/worksheets/sheet1.xml: an undefined entity or a malformed character reference "
      "in character data";
  // An empty second string means the text is sound and the read must succeed. The last text holds
  // both faults with the bad byte after the bad reference, yet the UTF-8 message is expected: the
  // order of the checks decides, not the order in the text. The third text breaks off inside a
  // three-byte sequence.
  const std::pair<const char*, std::string> texts[] = {
      {"ok &amp; &#x31; \xC3\xA9", ""}, {"\xFF", utf8},      {"a\xE2\x82", utf8},    {"&bogus;", reference},
      {"&#xD800;", reference},          {"&amp", reference}, {"&bogus; \xC3", utf8},
  };
  // The texts are set between these openings and closings. The first and last places are the
  // control cases, where the text becomes the cell's content; between them stand a value of an
  // unknown type, a v in an inline string, a boolean, and is elements in cells of other types.
  const std::pair<const char*, const char*> places[] = {
      {"<c r=\"A1\" t=\"str\"><v>", "</v></c>"},  // the text counts here
      {"<c r=\"A1\" t=\"x\"><v>", "</v></c>"},
      {"<c r=\"A1\" t=\"inlineStr\"><v>", "</v></c>"},
      {"<c r=\"A1\" t=\"b\"><v>", "</v></c>"},
      {"<c r=\"A1\" t=\"s\"><is><t>", "</t></is></c>"},
      {"<c r=\"A1\"><is><t>", "</t></is></c>"},
      {"<c r=\"A1\" t=\"str\"><is><r><t>", "</t></r></is></c>"},
      {"<c r=\"A1\" t=\"e\"><is><r><rPr/><t xml:space=\"preserve\">", "</t></r></is></c>"},
      {"<c r=\"A1\" t=\"inlineStr\"><is><t>", "</t></is></c>"},  // the text counts here
  };
  for (const auto& [open, close] : places) {
    for (const auto& [text, failure] : texts) {
      const std::string cell = open + std::string(text) + close;
      SCOPED_TRACE(cell);
      // The second spelling changes the tags around the text and leaves the text alone, since none
      // of the texts holds an angle bracket. Both ways of reading must therefore give the very
      // same message.
      for (const std::string& row : {cell, general_spelling(cell)}) {
        Workbook workbook;
        std::optional<ReaderError> outcome = read_parts(workbook_parts(cells(row)), workbook);
        // A successful read is mapped to the empty string, which lets the sound text and the
        // faulty ones share one comparison.
        EXPECT_EQ(outcome ? outcome->description : "", failure);
      }
    }
  }
  // A phonetic reading is no text of its string, kept or not: it goes unchecked.
  for (const char* type : {"inlineStr", "s", "n"}) {
    // The three types cover a string that is kept and two cells in which the is counts for
    // nothing. The phonetic text carries both kinds of fault, an undefined entity and a bad byte,
    // and the read succeeding is the whole test.
    SCOPED_TRACE(type);
    read_ok(cells(std::string("<c r=\"A1\" t=\"") + type +
                  "\"><is><t>p</t><rPh><t>&bogus;\xFF</t></rPh></is></c>"));
  }
}

// Row start tags are read apart too: their numbers, flags and faults must be
// those of the general reading.
TEST(RowRecords, CommonShapesReadAsTheTokenizerReadsThem) {
  // Sound and faulty rows are mixed, and it is their agreement that counts. The row after
  // 4294967295 has no number left to take, a style of 7 is past the two formats of the fixture,
  // and a row nested in a row tests which number is in force once the inner one has closed.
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
      // The attribute names matched whole, and names that only begin alike.
      "<row spans=\"1:3\" x14ac:dyDescent=\"0.25\" r=\"4\" hidden=\"1\"/><row r=\"5\" spans=\"\"/>",
      "<row r=\"2\" spansx=\"1\" x14ac:dyDescentx=\"2\" x14ac:dyDescen=\"3\" hidden=\"true\"/>",
      "<row r=\"2\" spans=\"1\" spans=\"2\" hidden=\"1\" hidden=\"0\"/>",
      // End tags of rows: read in place only when they close an element written row.
      "<row r=\"1\"><c><v>1</v></c></row ><row r=\"2\"><c><v>2</v></c></row><c><v>3</v></c>",
      ("<x:row xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "r=\"2\"><c><v>1</v></c></x:row>"),
  };
  for (const char* rows : cases) {
    SCOPED_TRACE(rows);
    // The rows are wrapped in sheetData here and not by the cells helper, because the row tags
    // themselves are what the cases vary.
    BookFixture book = one_sheet(std::string("<sheetData>") + rows + "</sheetData>");
    std::string common = read_outcome(book);
    book.sheets[0].second = general_spelling(book.sheets[0].second);
    EXPECT_EQ(common, read_outcome(book));
  }
}

// A '<' in an attribute value past the first sixteen bytes is refused, by the
// tokenizer, in cells and rows alike.
TEST(CellContent, LessThanLateInAnAttributeValueIsRefused) {
  // The bracket is the twenty-first character of each value, after twenty ordinary ones. A scan
  // that takes sixteen bytes at a time has finished its first chunk by then, so the character has
  // to be caught in what follows.
  const std::string rows[] = {
      "<row r=\"1\"><c r=\"A1\" cm=\"0123456789abcdefghij<\"><v>1</v></c></row>",
      "<row r=\"1\" spans=\"0123456789abcdefghij<\"/>",
  };
  for (const std::string& row : rows) {
    SCOPED_TRACE(row);
    std::string outcome = read_outcome(one_sheet("<sheetData>" + row + "</sheetData>"));
    // Only this phrase is looked for, because the rest of the message is not the matter of the
    // test. Streaming the outcome shows what was read instead if the phrase is missing.
    EXPECT_NE(outcome.find("'<' in attribute value"), std::string::npos) << outcome;
  }
}

// Values of digits are read in one pass of their own: the numbers must be
// those of the number grammar, bit for bit, and shared indexes the same.
TEST(CellContent, DigitValuesReadAsTheNumberGrammarReadsThem) {
  // The values sit at edges. 9007199254740992 is 2^53, and the next whole number has no double of
  // its own and rounds back to it. The long value starting 1.000 is exactly halfway between 1 and
  // the next double. 70368744177663 is one below 2^46, and the two small fractions have fifteen
  // and sixteen places.
  const char* numbers[] = {"0", "7", "0042", "0.05", "5.", "10.50", "12345.678", "42883.58263888889",
                           "2.273028826027057", "9007199254740992", "9007199254740993", "12345678901234567",
                           "123456789012345678", "0.1234567890123456", "00000000000000000",
                           // past exact integer math: read by from_chars, or the general path past 40 bytes
                           "54.649384830971556", "0.000000000000000000001234", "12345678901234567.5",
                           "123456789012345678901234567890", "12345678901234567890.",
                           "1.00000000000000011102230246251565404236316680908203125",
                           // signed, and the edges of the digits kept whole (below 2^46, 15 places)
                           "-0", "-7", "-0.05", "-5.", "-10.50", "-12345.678", "-42883.58263888889",
                           "-9007199254740993", "-54.649384830971556", "-12345678901234567.5",
                           "70368744177663", "70368744177664", "0.000000000000001", "0.0000000000000001",
                           "7036874417766.3", "-0.000000000000000", "-.5"};
  for (const char* text : numbers) {
    SCOPED_TRACE(text);
    Workbook workbook = read_ok(cells(std::string("<c r=\"A1\"><v>") + text + "</v></c>"));
    const CellEntry* cell = find_cell(workbook.sheets[0], 1, 1);
    ASSERT_NE(cell, nullptr);
    // The kind is asserted before number() is called, so the value is not asked of a cell that was
    // stored as something else, such as a text.
    ASSERT_EQ(cell->stored(), StoredKind::Number);
    std::optional<double> expected = parse_number(text);
    ASSERT_TRUE(expected.has_value());
    // The bytes are compared because an equality test would accept -0 for 0 and so hide a lost
    // sign. The list holds "-0" and "-0.000000000000000" for this reason.
    const double number = cell->number();
    EXPECT_EQ(std::memcmp(&number, &*expected, sizeof(double)), 0) << number;
    // The cell and the bare double are turned into text by separate calls, so each needs its own
    // buffer: the views compared below point into them. The texts must match even where the cell
    // took its number by a different path than parse_number.
    char read[kNumberTextCapacity], parsed[kNumberTextCapacity];
    EXPECT_EQ(std::string_view(read, number_text(*cell, read)),
              std::string_view(parsed, number_text(*expected, parsed)));
  }
  // These six values start like numbers or look like them. Except for ".5", the grammar refuses
  // them, and the whole value must then come out as text; keeping the digits read so far would
  // turn "1.2.3" into 1.2 or "-" into 0.
  EXPECT_EQ(describe_a1(read_ok(cells("<c r=\"A1\"><v>1.2.3</v></c>"))), "P:1.2.3");
  EXPECT_EQ(describe_a1(read_ok(cells("<c r=\"A1\"><v>.5</v></c>"))), "N:0.5");
  EXPECT_EQ(describe_a1(read_ok(cells("<c r=\"A1\"><v>--5</v></c>"))), "P:--5");
  EXPECT_EQ(describe_a1(read_ok(cells("<c r=\"A1\"><v>-</v></c>"))), "P:-");
  EXPECT_EQ(describe_a1(read_ok(cells("<c r=\"A1\"><v>-1.2.3</v></c>"))), "P:-1.2.3");
  const std::string shared = "<si><t>zero</t></si><si><t>one</t></si>";
  // Seventeen digits with sixteen leading zeros are still index 1, so the length of the text alone
  // may not rule an index out.
  EXPECT_EQ(describe_a1(read_ok(cells("<c r=\"A1\" t=\"s\"><v>00000000000000001</v></c>", shared))), "P:one");
  // The text "1.0" is a good number but no good index: what a number cell accepts may not slip
  // through for a shared string. The message quotes the index as it was written.
  expect_kind(read_failure(cells("<c r=\"A1\" t=\"s\"><v>1.0</v></c>", shared)), ReaderErrorKind::Malformed,
              "Malformed workbook: xl/worksheets/sheet1.xml: shared string index \"1.0\"");
}

// The reader's fast paths (the expected reference of the next cell, value
// digits read eight bytes at a time) against the general rules, which the
// reading without common shapes applies to every cell: the same view, or the
// same failure, at the edges of each fast path.
TEST(CellPosition, FastPathsReadAsTheGeneralRulesReadThem) {
  // The row number is passed as text, so that a case can write one number in the row element and
  // others in its cells' references.
  auto row = [](const std::string& number, const std::string& cells) {
    return "<row r=\"" + number + "\">" + cells + "</row>";
  };
  // The values count up from 1 in the order written. When two cells have the same reference, the
  // number in the outcome tells which of them stayed.
  auto refs = [](std::initializer_list<const char*> references) {
    std::string cells;
    int value = 0;
    for (const char* r : references)
      cells += "<c r=\"" + std::string(r) + "\"><v>" + std::to_string(++value) + "</v></c>";
    return cells;
  };
  // These cells have no reference, so their columns follow from the cells before them. An empty
  // type leaves the t attribute out altogether, which is not the same input as an attribute with
  // an empty value.
  auto values = [](std::initializer_list<const char*> texts, const char* type = "") {
    std::string cells;
    for (const char* text : texts)
      cells +=
          std::string("<c") + (*type ? std::string(" t=\"") + type + "\"" : "") + "><v>" + text + "</v></c>";
    return cells;
  };
  // Most lists step over a boundary. Column letters grow by one at Z to AA and at ZZ to AAA, ZZZ
  // is column 18278 and AAAA the next, and row numbers go from nine digits to ten. After A9 and
  // B9, two cells without references take C and D, so E9 is again the expected one.
  const std::string cases[] = {
      // References: the previous column + 1, or not.
      row("1", refs({"A1", "B1", "C1"})),
      row("1", refs({"A1", "C1", "B1", "B1", "A1"})),
      row("1", refs({"B1", "C1"})) + row("2", refs({"A2", "B2"})),
      row("3", refs({"A1", "B1", "B3", "C3"})),  // cells of other rows than their row element's
      row("1", refs({"Y1", "Z1", "AA1", "AB1", "AZ1", "BA1", "ZZ1", "AAA1", "ZZY1", "ZZZ1"})),
      row("1", refs({"ZZZ1", "AAAA1"})),
      row("1", refs({"A1", "b1"})),
      row("1", refs({"A1", "$B$1", "C1", "$D1", "E$1"})),
      row("1", refs({"A1", "B01", "C1"})),
      row("1", refs({"A1", "B1 ", "C1"})),
      row("1", refs({"A1", "B2", "C1"})),
      row("0", refs({"A0", "B0", "C00"})),
      row("999999999", refs({"A999999999", "B999999999"})) +
          row("1000000000", refs({"A1000000000", "B1000000000"})),
      row("4294967295", refs({"A4294967295", "B4294967295"})),
      row("9", refs({"A9", "B9"}) + values({"3", "4"}) + refs({"E9", "F9"})),  // cells without r between
      row("10", refs({"A10", "B10"})) + row("99", refs({"A99", "B99", "C100"})),
      row("16384", refs({"XFC16384", "XFD16384", "XFE16384"})),
      // Values: digit runs across both words, points, and what the fast path leaves.
      row("1", values({"0", "7", "007", "00000000", "0000000000000000", "00000000000000000", "12345678",
                       "123456789"})),
      row("1", values({"9007199254740992", "9007199254740993", "9999999999999999", "18446744073709551615",
                       "18446744073709551616", "12345678901234567890"})),
      row("1", values({"5.", ".5", "1.5", "0.05", "1234567.8", "12345678.9", "12345678.1234567",
                       "1234567.12345678", "1.234567890123456", "123456789012345.6"})),
      row("1",
          values({"1.2.3", "1..2", ".", "-5", "+5", "-0", "1e5", "1E-5", "1.5e3", "5e", " 5", "5 ", "1,5"})),
      // Seventeen bytes: sixteen read as words, the last on its own.
      row("1", values({"1234567890123456.", "9007199254740993.", "1.234567890123456", "0000000000000001.",
                       ".1234567890123456", "12345678901234567", "99999999999999999", "1234567890123456e",
                       "123456789012345.6", "1234567890123.4.5"})),
      row("1", values({"00000000000000001", "12345678901234567"}, "s")),
      row("1",
          values({"1234567890123456789012345678901234567890", "12345678901234567890123456789012345678901",
                  "0.000000000000000000000000000000000000001"})),
      row("1", values({"0", "1", "00000000000000001", "000000000000000000001", "+1"}, "s")),
      row("1", values({"2"}, "s")),
      row("1", values({"4294967295"}, "s")),
      row("1", values({"4294967296"}, "s")),
      row("1", values({"1.0"}, "s")),
      row("1", values({"-1"}, "s")),
      row("1", values({"1", "0", "007"}, "b") + values({"007", "1.5"}, "str") + values({"12", "1.5"}, "e")),
      row("1",
          "<c r=\"A1\" s=\"0\"><v>1</v></c><c r=\"B1\" s=\"1\"><v>2</v></c><c r=\"C1\" "
          "s=\"01\"><v>3</v></c>"),
      row("1", "<c r=\"A1\" s=\"1\"><v>1</v></c><c r=\"B1\" s=\"2\"><v>2</v></c>"),
      // End tags of rows that close no row: the tokenizer's failures, at its positions.
      "<row r=\"1\"><c><v>1</v></c></rows>",
      "<row r=\"1\"><c><v>1</v></c><b></row></b>",
      "<row r=\"1\"><c><v>1</v></c></row></row>",
  };
  // With two entries, index 2 is the first one past the table. The larger indexes in the cases, up
  // to 4294967296, must be refused as it is and not wrap round to a valid entry.
  const std::string shared = "<si><t>zero</t></si><si><t>one</t></si>";
  for (const std::string& rows : cases) {
    SCOPED_TRACE(rows);
    // An empty result means that the readings compared agree, and that includes failing alike. A
    // case may therefore hold a fault on purpose, and what the sound ones should give is fixed by
    // the literal outcomes below.
    EXPECT_EQ(fuzz::compare_readings(
                  test::zip_bytes(workbook_parts(one_sheet("<sheetData>" + rows + "</sheetData>", shared)))),
              "");
  }
  // And what they read: positions after the expected one missed, and digits.
  EXPECT_EQ(read_outcome(
                one_sheet("<sheetData>" + row("2", refs({"B2", "A2", "B2", "C3", "D3"})) + "</sheetData>")),
            "2,1=N:2;2,2=N:3;3,3=N:4;3,4=N:5;row 2;");
  // ZZ is 26 times 26 plus 26, which is 702, so AAA is 703 and AAB 704. The third reference is the
  // expected next column, yet its dollar signs must still be recorded, which shows as "$$" in the
  // outcome.
  EXPECT_EQ(
      read_outcome(one_sheet("<sheetData>" + row("1", refs({"ZZ1", "AAA1", "$AAB$1"})) + "</sheetData>")),
      "1,702=N:1;1,703=N:2;1,704$$=N:3;row 1;");
  // The four cells carry no reference and land in columns 1 to 4 of row 1. The last value is 2^32,
  // which is out of range as a row number but an ordinary number as a value.
  EXPECT_EQ(read_outcome(one_sheet(
                "<sheetData>" +
                row("1", values({"12345678.1234567", "0000000000000042", "1234567.", "4294967296"})) +
                "</sheetData>")),
            "1,1=N:12345678.1234567;1,2=N:42;1,3=N:1234567;1,4=N:4294967296;row 1;");
}

// Cells are read from the tokenizer's buffer: those that straddle its refills
// must come out whole.
TEST(CellContent, ManyCellsAcrossBufferRefills) {
  // The XML and the expected outcome grow side by side in the same loops, so the expectation comes
  // from the numbers written and not from a second read.
  std::string rows, expected;
  for (uint32_t row = 1; row <= 3000; ++row) {
    rows += "<row r=\"" + std::to_string(row) + "\">";
    for (uint32_t column = 1; column <= 3; ++column) {
      // The value is made from the position, so no two cells share one: row 12, column 3 holds
      // 123. A cell read twice, lost or cut at a refill therefore changes the outcome in a place
      // that can be told.
      std::string value = std::to_string(row * 10 + column);
      rows.append("<c r=\"").append(1, static_cast<char>('A' + column - 1)).append(std::to_string(row));
      rows.append("\" s=\"1\"><v>").append(value).append("</v></c>");
      expected += std::to_string(row) + "," + std::to_string(column) + "=N:" + value + ";";
    }
    rows += "</row>";
  }
  // The row entries come in a loop of their own, since read_outcome lists the cells first and the
  // rows after them.
  for (uint32_t row = 1; row <= 3000; ++row) expected += "row " + std::to_string(row) + ";";
  EXPECT_EQ(read_outcome(one_sheet("<sheetData>" + rows + "</sheetData>")), expected);
}

// ---------------------------------------------------------------- positions and rows

TEST(CellPosition, ReferencesAndCellsWithoutThem) {
  // The second row element has no number and becomes row 3. Its first cell falls in column 1, the
  // next one is placed by its reference at column 5 of row 9, and the one after that takes column
  // 6 but goes back to row 3: a reference moves the column count, not the row.
  Workbook workbook =
      read_ok(one_sheet("<sheetData>"
                        "<row r=\"2\"><c r=\"B2\"><v>1</v></c><c><v>2</v></c><c><v>3</v></c></row>"
                        "<row><c><v>4</v></c><c r=\"$E$9\"><v>5</v></c><c><v>6</v></c></row>"
                        "<row r=\"7\"><c r=\"A1\"><v>7</v></c></row>"
                        "</sheetData>"));
  const SheetData& sheet = workbook.sheets[0];
  // The arguments after the sheet index are column and then row, so 2, 2 is B2 and 3, 2 is C2.
  // find_cell takes them in the same order.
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
  // Row 1 must have no record although A1 holds a value, because that cell was written inside the
  // row element numbered 7. Records come from row elements, not from where the cells' references
  // point.
  for (uint32_t row = 0; row <= 8; ++row)
    EXPECT_EQ(find_row(sheet, row) != nullptr, row == 2 || row == 3 || row == 7) << row;
}

// C3 is written three times, in two different row elements, and A3 comes after it in the XML. The
// reader has to both sort the cells and drop the older ones, so that what remains is B1, A3 and
// C3, in this order.
TEST(CellPosition, LaterCellsReplaceEarlierAndAreOrdered) {
  Workbook workbook =
      read_ok(one_sheet("<sheetData><row r=\"3\"><c r=\"C3\"><v>1</v></c><c r=\"A3\"><v>2</v></c></row>"
                        "<row r=\"1\"><c r=\"B1\"><v>3</v></c><c r=\"C3\"><v>4</v></c></row>"
                        "<row r=\"3\"><c r=\"C3\" t=\"str\"><v>last</v></c></row></sheetData>"));
  const SheetData& sheet = workbook.sheets[0];
  ASSERT_EQ(sheet.cells.size(), 3u);
  EXPECT_EQ(describe_a1(workbook, 0, 3, 3), "P:last");
  // Together with the count, these three lines settle the order: B1 has the lowest row, then A3
  // and C3 by column within row 3.
  EXPECT_EQ(sheet.cells[0].row, 1u);
  EXPECT_EQ(sheet.cells[1].column, 1u);
  EXPECT_EQ(sheet.cells[2].column, 3u);
  // There is one index entry for each row that has cells, here 1 and 3. Asking for row 2 gives an
  // empty range and not a failure.
  ASSERT_EQ(sheet.cell_rows.size(), 2u);
  EXPECT_EQ(cells_of_row(sheet, 3).size(), 2u);
  EXPECT_EQ(cells_of_row(sheet, 2).size(), 0u);
  ASSERT_EQ(sheet.rows.size(), 2u);  // rows 1 and 3, once each
}

TEST(CellPosition, MalformedReferencesAndNumbers) {
  // Each fragment holds one fault. 4294967296 is one past the largest 32-bit row number, a row
  // after 4294967295 has no number to take, and the fixture's two cell formats make 1 the highest
  // style. The references lack a letter, a digit or both, or use a lower-case letter.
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
  // These are the spellings near the faults above that must still pass: a plus sign, leading zeros
  // up to twenty-two digits, and the highest row number. The limit is on the value and not on the
  // length of its text. The first row has no number and is row 1.
  Workbook workbook = read_ok(one_sheet(
      "<sheetData><row s=\"0000000000000000000001\"><c r=\"A1\" s=\"0000000000000000000001\"/></row>"
      "<row r=\"+0004294967295\" s=\"+1\"><c r=\"A4294967295\" s=\"01\"/></row></sheetData>"));
  EXPECT_NE(find_cell(workbook.sheets[0], 1, 4294967295u), nullptr);
  EXPECT_NE(find_cell(workbook.sheets[0], 1, 1), nullptr);
}

// The cell stands directly in sheetData, before the row. It is passed over without a failure, and
// its value may not turn up in row 2 either.
TEST(CellPosition, CellsOutsideRowsAreNotRead) {
  Workbook workbook = read_ok(one_sheet("<sheetData><c r=\"A1\"><v>1</v></c><row r=\"2\"/></sheetData>"));
  EXPECT_TRUE(workbook.sheets[0].cells.empty());
}

TEST(RowRecords, HiddenFlagAndReplacement) {
  // Just "1" and "true" hide a row, compared exactly: "TRUE" does not, nor does a 1 with a blank
  // before it, as in row 7. Row 8 comes twice, first hidden and with a cell, then bare, and the
  // second element takes the flag back.
  Workbook workbook = read_ok(one_sheet(
      "<sheetData><row r=\"1\" hidden=\"1\"/><row r=\"2\" hidden=\"true\"/><row r=\"3\" hidden=\"0\"/>"
      "<row r=\"4\" hidden=\"false\"/><row r=\"5\" hidden=\"TRUE\"/><row r=\"6\"/><row r=\"7\" hidden=\" "
      "1\"/>"
      "<row r=\"8\" hidden=\"1\"><c r=\"A8\"><v>1</v></c></row><row r=\"8\"/></sheetData>"));
  const SheetData& sheet = workbook.sheets[0];
  // The entry for a row is at its number less one, so the last false belongs to row 8, whose later
  // element replaced the hidden one.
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
  // Descending order mirrors the counter: for 1 to 50 the first step gives 50 - 0 and the last 50
  // - 49. The counter has 64 bits so that a run ending at the highest 32-bit number would still
  // come to an end.
  auto run = [](uint32_t first, uint32_t last, bool hidden, bool descending = false) {
    Rows rows;
    for (uint64_t n = first; n <= last; ++n)
      rows.emplace_back(descending ? last - (n - first) : static_cast<uint32_t>(n), hidden);
    return rows;
  };
  // The parts are joined without sorting or removing repeats, since the order and the repeats are
  // what the cases test.
  auto join = [](std::initializer_list<Rows> parts) {
    Rows rows;
    for (const Rows& part : parts) rows.insert(rows.end(), part.begin(), part.end());
    return rows;
  };
  const uint32_t top = UINT32_MAX;
  // The cases cut and rejoin blocks. In "a later element inside an earlier block", rows 1 to 10
  // are first shown, then 5, 3, 4 and 1 turn hidden, and 12 is added. What remains is 1, 2, 3 to
  // 5, 6 to 10 and 12, so five records are expected.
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
    // The map is a plain model of the rule: assigning to a number overwrites what an earlier
    // element said, and its keys come out sorted. It knows nothing of ranges, so it cannot share a
    // mistake made in joining them.
    std::map<uint32_t, bool> model;  // the last element of each number wins
    std::string xml = "<sheetData>";
    for (const auto& [number, hidden] : rows) {
      model[number] = hidden;
      xml += "<row r=\"" + std::to_string(number) + "\"" + (hidden ? " hidden=\"1\"" : "") + "/>";
    }
    xml += "</sheetData>";
    // A new run starts at the first number, after a gap, or where the flag changes. The count is
    // thus the smallest number of records that can describe the model, and the reader must reach
    // exactly that.
    size_t runs = 0;  // the fewest records: runs of consecutive numbers with one flag
    for (auto it = model.begin(); it != model.end(); ++it) {
      // The end iterator stands for "no previous number", because stepping back from the first
      // element is not allowed. It is tested first in the condition below, before the iterator is
      // dereferenced.
      auto previous = it == model.begin() ? model.end() : std::prev(it);
      if (previous == model.end() || previous->first + 1 != it->first || previous->second != it->second)
        ++runs;
    }
    // The expected count and flags are worked out once, above, and both spellings are held to
    // them, so the two readings are tested against the model and not just against each other.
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
          EXPECT_LT(before.last, row.first);
          // Neighbours must be parted by a gap or by a different flag, or they should have been
          // one record. Adding 1 does not overflow when the check above holds, as the earlier
          // record then ends below the start of the next.
          EXPECT_TRUE(before.last + 1 != row.first || before.hidden != row.hidden)
              << "not joined at " << row.first;
        }
      }
      // Every number written, and those around them.
      std::set<uint32_t> probes = {0, top};
      // The numbers next to those written are probed because mistakes in splitting or growing a
      // range show at its edges. The tests against 0 and the highest number keep the neighbours
      // from wrapping round.
      for (const auto& [number, hidden] : model) {
        probes.insert(number);
        if (number > 0) probes.insert(number - 1);
        if (number < top) probes.insert(number + 1);
      }
      for (uint32_t number : probes) {
        const RowInfo* found = find_row(sheet, number);
        auto expected = model.find(number);
        // The assertion ties the two lookups together: once it holds, a found record means that
        // the model has the number as well, so its entry can be read below.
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
  // Of the two cols elements the last one counts, so column 1 of the first is gone. The range from
  // 5 down to 3 is dropped without a failure, and the col outside cols is passed over. Overlapping
  // ranges stay as written: 2 to 4, 3 to 4294967295, and 6.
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
  // A hidden value of "yes" does not hide the column; the two ranges written with "1" and "true"
  // show the spellings used for hiding.
  EXPECT_FALSE(columns[2].hidden);
}

TEST(ColumnRecords, MalformedBounds) {
  // Both bounds are required and must fit 32 bits, and the style must name one of the fixture's
  // two formats. The last two styles are 2^64 and 2^64 + 1, which would pass as 0 and 1 if the
  // number were allowed to wrap.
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
  // Unlike cols, the two mergeCells elements add up, while the mergeCell between them is passed
  // over. The reference "2:3" has rows but no columns, and the lower-case "b2" has neither, yet
  // both are kept as areas and do not fail the read.
  Workbook workbook = read_ok(
      one_sheet("<mergeCells><mergeCell ref=\"B2:C3\"/><mergeCell ref=\"2:3\"></mergeCell></mergeCells>"
                "<mergeCell ref=\"D4:E5\"/><mergeCells><mergeCell ref=\"b2\"/></mergeCells>"));
  const std::vector<MergedArea>& merged = workbook.sheets[0].merged;
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].start_column, 2u);
  EXPECT_EQ(merged[0].end_row, 3u);
  // A missing bound is an empty optional and not 0, so code that uses these areas has to ask for
  // the value before reading it.
  EXPECT_FALSE(merged[1].start_column.has_value());
  EXPECT_EQ(merged[1].start_row, 2u);
  EXPECT_FALSE(merged[2].start_column.has_value());
  EXPECT_FALSE(merged[2].start_row.has_value());

  ReaderError three = read_failure(one_sheet("<mergeCells><mergeCell ref=\"A1:B2:C3\"/></mergeCells>"));
  // A reference of three pieces fails in its own way: the kind is Stop, and the description is the
  // bare sentence, without the "Malformed workbook: " and part name that come with the other
  // faults here.
  EXPECT_EQ(three.kind, ReaderErrorKind::Stop);
  EXPECT_EQ(three.description, "Non-standard coordinate");
  expect_kind(read_failure(one_sheet("<mergeCells><mergeCell/></mergeCells>")), ReaderErrorKind::Malformed,
              "Malformed workbook: ");
}

TEST(Hyperlinks, AddWhatTheirPositionLacks) {
  // Two links point to D9, one to C3, which has a cell already, and one to a range starting at B2.
  // Lower-case references are accepted here, though the same letters fail in a cell's own
  // reference. Of the range, just the first corner gets a cell.
  BookFixture book = one_sheet(
      "<sheetData><row r=\"3\"><c r=\"C3\"><v>1</v></c></row></sheetData>"
      "<cols><col min=\"1\" max=\"3\"/></cols>"
      "<hyperlinks><hyperlink ref=\"d9\" r:id=\"rId1\"/><hyperlink ref=\"C3\" location=\"x\"/>"
      "<hyperlink ref=\"b2:c4\"></hyperlink><hyperlink ref=\"d9\"/></hyperlinks>");
  // The first link has an r:id, so the sheet needs a relationships part with that entry, or the
  // read would fail before any position is looked at.
  book.extra = {
      {"xl/worksheets/_rels/sheet1.xml.rels",
       rels_of("<Relationship Id=\"rId1\" Type=\"t\" Target=\"http://x\" TargetMode=\"External\"/>")}};
  Workbook workbook = read_ok(book);
  const SheetData& sheet = workbook.sheets[0];
  EXPECT_EQ(describe_a1(workbook, 0, 4, 9), "-");
  EXPECT_EQ(describe_a1(workbook, 0, 3, 3), "N:1");
  EXPECT_EQ(describe_a1(workbook, 0, 2, 2), "-");
  // The count tells an added empty cell from an absent one: B2, C3 and D9 make three, so the
  // second link to D9 adds nothing and C4, the far end of the range, gets no cell.
  EXPECT_EQ(sheet.cells.size(), 3u);
  ASSERT_NE(find_row(sheet, 9), nullptr);
  EXPECT_FALSE(find_row(sheet, 9)->hidden);
  ASSERT_NE(find_row(sheet, 2), nullptr);
  EXPECT_FALSE(find_row(sheet, 2)->hidden);
  // The pointers are compared, not the flags, since the claim is that one record serves both rows.
  EXPECT_EQ(find_row(sheet, 2), find_row(sheet, 3));  // added row 2 joins row 3's record
  for (uint32_t row = 4; row <= 8; ++row) EXPECT_EQ(find_row(sheet, row), nullptr) << row;
  // The two records are 2 to 3 and 9. The rows between them stay without one, because adding a row
  // for a link does not fill the gap up to it.
  EXPECT_EQ(sheet.rows.size(), 2u);
  ASSERT_EQ(sheet.columns.size(), 2u);  // column 4 appended once; 2 and 3 were covered
  EXPECT_EQ(sheet.columns[1].first, 4u);
  EXPECT_EQ(sheet.columns[1].last, 4u);
  EXPECT_FALSE(sheet.columns[1].hidden);
}

TEST(Hyperlinks, FaultsOfReferenceAndRelationship) {
  // A reference with a row but no column gives no place for a cell, and so does a link with no ref
  // at all. Both fail the read and are not skipped.
  expect_kind(read_failure(one_sheet("<hyperlinks><hyperlink ref=\"9\"/></hyperlinks>")),
              ReaderErrorKind::Malformed, "Malformed workbook: ");
  expect_kind(read_failure(one_sheet("<hyperlinks><hyperlink/></hyperlinks>")), ReaderErrorKind::Malformed,
              "Malformed workbook: ");
  // An r:id needs the sheet's own relationships part, and an entry in it.
  BookFixture book = one_sheet("<hyperlinks><hyperlink ref=\"A1\" r:id=\"rId7\"/></hyperlinks>");
  // The same link is read three times with a different relationships part: none, one that lacks
  // rId7, and one that has it. Just the last read succeeds, so the earlier failures can be laid to
  // the missing entry and to nothing else in the sheet.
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
  // The fixture has no relationships part, so this read fails only if o:id is recognised as the
  // relationship's id. A reader that matched the literal prefix r would see a link without an id,
  // and the read would pass.
  expect_kind(read_failure(other), ReaderErrorKind::Malformed, "Malformed workbook: ");
}

}  // namespace
}  // namespace gridspill
