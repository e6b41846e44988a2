// The shared string table read from its XML: each entry's text and runs, the
// rich-text rules it shares with inline strings, and runs that survive a copy.
#include "workbook/shared_strings.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>

#include "../fuzz/harness.h"
#include "support/fixture.h"
#include "support/reading.h"
#include "workbook/read_workbook.h"
#include "workbook/workbook.h"

namespace gridspill {
namespace {

using test::BookFixture;
using test::cells;
using test::describe_a1;
using test::kMain;
using test::read_ok;

TEST(SharedStrings, EntryTextsAndRuns) {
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
      {"<si><r><t>a</t></r><t>pp</t><r><t>b</t></r><t>q</t></si>", "R:q|a|b=qab"},
      {"<si><t>p</t><r><t>a</t></r><t/></si>", "R:|a=a"},
      {"<si><r><t>a</t></r><t>p</t><t/><t>qqq</t></si>", "R:qqq|a=qqqa"},
      {"<si><r><t>a</t></r><t>ppp</t><r><t>b</t><t>c</t></r><r/></si>", "R:ppp|a|c|=pppac"},
      {"<si><r><t></t></r><t>p</t><t>qq</t></si>", "R:qq|=qq"},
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
  prefixed.extra = {
      {"xl/sharedStrings.xml",
       "<x:sst xmlns:x=\"" + kMain + "\"><x:si><x:t>0</x:t></x:si><x:si><x:t>one</x:t></x:si></x:sst>"}};
  EXPECT_EQ(describe_a1(read_ok(prefixed)), "P:one");
}

// Each entry's runs end where the next entry's start, whatever the entries
// around it hold: runs, a plain text alone, or nothing.
TEST(SharedStrings, EachEntryKeepsItsOwnRuns) {
  const std::pair<std::string, std::string> entries[] = {
      {"<si><r><t>a</t></r><r><t>b</t></r></si>", "R:a|b=ab"},
      {"<si><t>p</t></si>", "P:p"},
      {"<si/>", "-"},
      {"<si><t>q</t><r><t>c</t></r></si>", "R:q|c=qc"},
      {"<si><r><t>d</t></r></si>", "R:d=d"},
      {"<si><r><t>e</t></r><r/></si>", "R:e|=e"},
      {"<si><t>last</t></si>", "P:last"},
  };
  const size_t count = std::size(entries);
  for (size_t first = 0; first < count; ++first) {  // each entry last once
    std::string table, row;
    for (size_t i = 0; i < count; ++i) {
      table += entries[(first + i) % count].first;
      const std::string column(1, static_cast<char>('A' + i));
      row += "<c r=\"" + column + "1\" t=\"s\"><v>" + std::to_string(i) + "</v></c>";
    }
    SCOPED_TRACE(table);
    Workbook workbook = read_ok(cells(row, table));
    for (size_t i = 0; i < count; ++i)
      EXPECT_EQ(describe_a1(workbook, 0, static_cast<uint32_t>(i + 1)), entries[(first + i) % count].second)
          << "entry " << i;
  }
}

// Entries of the usual shape are read in place, the others by the tokenizer:
// either way the same table, or the same failure, whatever comes around them.
TEST(SharedStrings, CommonShapesReadAsTheTokenizerReadsThem) {
  const std::string cases[] = {
      "<si><t>zero</t></si><si><t>one</t></si><si><t xml:space=\"preserve\"> two </t></si>",
      "\n  <si><t>a</t></si>\n  <si><t>b</t></si>\n",
      "<si><t>a&amp;b&#10;_x0048_i_x000D_</t></si><si><t>&lt;&gt;</t></si>",
      "<si><t></t></si><si><t/></si><si/><si></si>",
      "<si><t>\xC3\xA9t\xC3\xA9 \xE6\x9D\xB1</t></si>",
      "<si><t>bad \xFF byte</t></si>",
      "<si><t>an &undefined; entity</t></si>",
      "<si><t>" + std::string(300000, 'x') + "</t></si><si><t>after a text longer than the buffer</t></si>",
      "<si><t a=\"1\">another attribute</t></si><si><t xml:space=\"default\">default</t></si>",
      "<si><t>plain</t><r><t>run</t></r></si><si><t>next</t></si>",
      "<si ><t>a</t></si><si><t >b</t></si><si><t>c</t ></si><si><t>d</t></si >",
      "<si><t>a</t></si><!-- between --><si><t>b</t></si><?pi?><si><t><![CDATA[c]]></t></si>",
      "<si><t>a</t></si><other><si><t>nested</t></si></other><si><t>b</t></si>",
      "<si><t>unclosed</t>",
      "<si><t>a</t></si></si>",
  };
  for (const std::string& entries : cases) {
    SCOPED_TRACE(entries.substr(0, 120));
    EXPECT_EQ(fuzz::compare_readings(
                  test::zip_bytes(workbook_parts(cells("<c r=\"A1\" t=\"s\"><v>0</v></c>", entries)))),
              "");
  }
}

// A read that keeps no sheet (a listing) checks the table without keeping
// it: the same failures as the read keeping every sheet (an index past the
// entries names their count), and no entry, text or run held.
TEST(SharedStrings, CheckedNotKeptWhenNoSheetIsKept) {
  const std::string entries = "<si><t>a</t></si><si><r><t>b</t></r><r><t>c</t></r></si><si/>";
  const std::pair<std::string, std::string> cases[] = {
      {entries, "<c r=\"A1\" t=\"s\"><v>2</v></c>"},
      {entries, "<c r=\"A1\" t=\"s\"><v>3</v></c>"},
      {entries + "<si><t>bad \xFF byte</t></si>", "<c r=\"A1\" t=\"s\"><v>0</v></c>"},
      {entries + "<si><t>unclosed</t>", "<c r=\"A1\" t=\"s\"><v>0</v></c>"},
  };
  for (const auto& [table, cell] : cases) {
    SCOPED_TRACE(table + " " + cell);
    const std::string bytes = test::zip_bytes(workbook_parts(cells(cell, table)));
    EXPECT_EQ(fuzz::compare_readings(bytes), "");
    Workbook all, none;
    const std::optional<ReaderError> failure = read_workbook_from_memory(bytes, all);
    ASSERT_EQ(read_workbook_from_memory(bytes, none, fuzz::keeping(std::nullopt)).has_value(),
              failure.has_value());
    if (failure) continue;
    EXPECT_EQ(all.shared_strings.entries.size(), 3u);
    EXPECT_TRUE(none.shared_strings.entries.empty() && none.shared_strings.text.empty() &&
                none.shared_strings.runs.empty());
  }
}

// Inline and shared strings gather rich text by the same rules: without white
// space at the ends, an is and an si of the same children give the same text.
TEST(SharedStrings, JoinedAsInlineStringsAre) {
  const char* bodies[] = {
      "<t>plain</t>",
      "<t>a</t><t>b</t>",
      "<t/>",
      "<r><t>x</t></r><r><rPr><b/></rPr><t>y</t></r>",
      "<t>tval</t><r><t>rval1</t></r><r><t>rval2</t></r>",
      "<r><t>run</t></r><t>late</t>",
      "<t>one</t><r><t>r</t></r><t>two</t>",
      "<r><t>a</t></r><t>pp</t><r><t>b</t></r><t/><t>q</t><r><t>c</t></r>",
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
    EXPECT_EQ(inline_content.text, shared_content.text);
  }
}

// A copied or moved workbook gives its runs from its own text, whatever then
// becomes of the workbook it came from (a short text lives inside its string).
TEST(SharedStrings, RunsSurviveACopyAndAMove) {
  const std::string cell = "<c r=\"A1\" t=\"s\"><v>0</v></c>";
  Workbook original = read_ok(cells(cell, "<si><t>p</t><r><t>a</t></r><r><t>b</t></r></si>"));
  Workbook copied = original;
  Workbook moved = std::move(original);
  original = read_ok(cells(cell, "<si><r><t>x</t></r><r><t>y</t></r><r><t>z</t></r></si>"));
  EXPECT_EQ(describe_a1(copied), "R:p|a|b=pab");
  EXPECT_EQ(describe_a1(moved), "R:p|a|b=pab");
  EXPECT_EQ(describe_a1(original), "R:x|y|z=xyz");
}

}  // namespace
}  // namespace gridspill
