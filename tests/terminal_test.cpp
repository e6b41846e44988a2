// Runs of the binary with standard output and standard error on
// pseudo-terminals and through pipes, on a workbook whose sheet name, cell
// texts and a relationship target hold ESC, BEL, DEL and U+009B.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/fixture.h"
#include "support/process.h"

namespace gridspill::test {
namespace {

// The sheet name through character references (ESC, BEL), DEL and U+009B as
// they are: an OSC title change, then a CSI.
const std::string kSheetName = "T&#27;]0;TITLE&#7;x\x7F\xC2\x9B";
const std::string kSheetNameStored = "T\x1B]0;TITLE\x07x\x7F\xC2\x9B";
const std::string kSheetNameShown = "T^[]0;TITLE^Gx^?<U+009B>";

std::string text_cell(const char* ref, const std::string& text) {
  return std::string("<c r=\"") + ref + "\" t=\"str\"><v>" + text + "</v></c>";
}

// Row 1: raw ESC sequences, BEL, DEL and U+009B (CSI 2J: clear the screen), a
// TAB; row 2: a vertical tab, a shared string holding ESC through a
// reference, and a number.
const std::string kSheetBody = "<sheetData><row r=\"1\">" + text_cell("A1", "\x1B[31mred\x1B[0m") +
                               text_cell("B1", "bell\x07") + text_cell("C1", "del\x7F") +
                               text_cell("D1",
                                         "csi\xC2\x9B"
                                         "2J") +
                               text_cell("E1", "tab\there") + "</row><row r=\"2\">" +
                               text_cell("A2", "v\x0Bt") + "<c r=\"B2\" t=\"s\"><v>0</v></c>" +
                               "<c r=\"C2\"><v>2.5</v></c></row></sheetData>";
const std::string kSharedStrings = "<si><t>&#27;[1mbold</t></si>";

// The two lines as stored, and as shown on a terminal.
const std::string kLinesStored =
    "\x1B[31mred\x1B[0m;bell\x07;del\x7F;csi\xC2\x9B"
    "2J;tab\there\n"
    "v\x0Bt;\x1B[1mbold;2.5;;\n";
const std::string kLinesShown =
    "^[[31mred^[[0m;bell^G;del^?;csi<U+009B>2J;tab\there\n"
    "v^Kt;^[[1mbold;2.5;;\n";

std::string workbook_bytes() {
  return zip_bytes(workbook_parts(BookFixture{{{kSheetName, kSheetBody}}, kSharedStrings, {}}));
}

// The same workbook whose sheet relationship points at a part that is not
// there, named with an SGR sequence.
std::string broken_target_bytes() {
  const std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
      "Target=\"worksheets/\x1B[31mRED\x1B[0m\x07\x7F\xC2\x9B.xml\"/></Relationships>";
  return zip_bytes(workbook_parts(
      BookFixture{{{kSheetName, kSheetBody}}, kSharedStrings, {{"xl/_rels/workbook.xml.rels", rels}}}));
}

enum class Streams { pipes, terminals };

ProcessResult run(Streams streams, std::vector<std::string> args) {
  ProcessOptions options;
  options.argv.push_back(GRIDSPILL_BINARY);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.timeout_seconds = 30;
  if (streams == Streams::terminals) {
    options.stdout_mode = StdoutMode::Terminal;
    options.stderr_on_terminal = true;
  }
  return run_process(options);
}

// The first byte sequence that a terminal would take as a control: a C0 byte
// other than those allowed, DEL, or U+0080..U+009F in UTF-8. Empty when none.
std::string first_raw_control(std::string_view text, std::string_view allowed) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && allowed.find(static_cast<char>(c)) == std::string_view::npos) || c == 0x7F)
      return "byte " + std::to_string(c) + " at " + std::to_string(i);
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return "C1 character at " + std::to_string(i);
  }
  return "";
}

class Terminal : public ::testing::Test {
 protected:
  TempFile book_{workbook_bytes()};
  TempFile broken_{broken_target_bytes()};
};

TEST_F(Terminal, ListingAndRowsAreShownNotObeyed) {
  const std::string listing_stored = "Liste of worksheets :\n   0: " + kSheetNameStored + "\n";
  const std::string listing_shown = "Liste of worksheets :\n   0: " + kSheetNameShown + "\n";
  struct Case {
    std::vector<std::string> options;
    std::string piped, shown;
  };
  const Case cases[] = {
      {{"-l"}, listing_stored, listing_shown},
      {{}, kLinesStored, kLinesShown},
      {{"-w", kSheetNameStored}, kLinesStored, kLinesShown},  // selection by the stored name
      // Row numbers as given; the blank trimmed before the text is shown.
      {{"-n", "as-is", "-k", "1", "-t", "both"}, "2;v\x0Bt;\x1B[1mbold;2.5;;\n", "2;v^Kt;^[[1mbold;2.5;;\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(book_.path());
    ProcessResult piped = run(Streams::pipes, args);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, c.piped);  // a pipe gets every byte as stored
    EXPECT_EQ(piped.err, "");

    ProcessResult shown = run(Streams::terminals, args);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, c.shown);
    EXPECT_EQ(first_raw_control(shown.out, "\t\n"), "");
    EXPECT_EQ(shown.err, "");
  }
}

TEST_F(Terminal, SeparatorAndEndOfLineAreCheckedOnStoredText) {
  struct Case {
    std::vector<std::string> options;
    std::string piped, shown;  // standard output
    std::string err;           // the same through pipes and on terminals
  };
  const Case cases[] = {
      // A control character chosen as separator and in the end of line is
      // written as given through a pipe, in notation on a terminal.
      {{"-s", "\x1F", "-e", "\x1E\n", "-k", "1"},
       "v\x0Bt\x1F\x1B[1mbold\x1F"
       "2.5\x1F\x1F\x1E\n",
       "v^Kt^_^[[1mbold^_2.5^_^_^^\n",
       ""},
      // BEL as separator: B1 holds it as stored, so both refuse B1 after A1.
      {{"-s", "\x07"},
       "\x1B[31mred\x1B[0m\x07",
       "^[[31mred^[[0m^G",
       "Error: Cell B1 contains separator char, use -r to choose a replacement char\n"},
      {{"-s", "\x07", "-r", "!", "-k", "1"},
       "v\x0Bt\x07\x1B[1mbold\x07"
       "2.5\x07\x07\n",
       "v^Kt^G^[[1mbold^G2.5^G^G\n",
       ""},
      // The notation's own "^" and "[" are no separator nor end of line: the
      // stored texts do not hold them.
      {{"-s", "^", "-e", "[\n", "-k", "1"}, "v\x0Bt^\x1B[1mbold^2.5^^[\n", "v^Kt^^[[1mbold^2.5^^[\n", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(book_.path());
    ProcessResult piped = run(Streams::pipes, args);
    ProcessResult shown = run(Streams::terminals, args);
    EXPECT_EQ(piped.out, c.piped);
    EXPECT_EQ(shown.out, c.shown);
    EXPECT_EQ(piped.err, c.err);
    EXPECT_EQ(shown.err, c.err);
    EXPECT_EQ(piped.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(shown.status, piped.status);
  }
}

// Cells that a control character between them would make into an OSC title
// change ended by ST, then a CSI "erase the display": the user's separator
// and end of line must not complete what the workbook's texts begin. Row 2
// is written as the empty line, made of the separator.
TEST(TerminalSequences, SeparatorAndEndOfLineAreShownLikeCellTexts) {
  const std::string body = "<sheetData><row r=\"1\">" + text_cell("A1", "cell") +
                           text_cell("B1", "]0;owned") + text_cell("C1", "\\") + text_cell("D1", "[2J") +
                           "</row><row r=\"3\">" + text_cell("A3", "x") + "</row></sheetData>";
  const TempFile book(zip_bytes(workbook_parts(BookFixture{{{"S", body}}, "", {}})));
  auto lines = [](std::string_view separator, std::string_view end_of_line, bool numbered) {
    auto number = [&](const char* n) { return numbered ? std::string(n) + std::string(separator) : ""; };
    const std::string three = std::string(separator) + std::string(separator) + std::string(separator);
    return number("1") + "cell" + std::string(separator) + "]0;owned" + std::string(separator) + "\\" +
           std::string(separator) + "[2J" + std::string(end_of_line) + number("2") + three +
           std::string(end_of_line) + number("3") + "x" + three + std::string(end_of_line);
  };
  struct Case {
    std::string separator, end_of_line;  // as given, and so through a pipe
    std::string separator_shown, end_of_line_shown;
    bool numbered;
  };
  const Case cases[] = {
      {"\x1B", "\n", "^[", "\n", false},
      {"\xC2\x9B", "\n", "<U+009B>", "\n", false},  // the C1 CSI
      {"\x1B", "\n", "^[", "\n", true},             // after the row numbers too
      {"\x7F", "\r\n", "^?", "\r\n", false},
      {"\t", "\n", "\t", "\n", false},  // TAB moves the cursor only, as in cell texts
      // The end of line's own controls but for its line ends, LF and CR LF.
      {",", "\x1B]0;x\x07\r\n", ",", "^[]0;x^G\r\n", false},
      {",", "\r", ",", "^M", false},
      {",", "\r\r\n\t\x1B\n\r", ",", "^M\r\n\t^[\n^M", false},
      {"|",
       "\xC2\x9B"
       "2J\n",
       "|", "<U+009B>2J\n", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-s", c.separator, "-e", c.end_of_line};
    if (c.numbered) args.insert(args.end(), {"-n", "as-is"});
    args.push_back(book.path());
    const ProcessResult piped = run(Streams::pipes, args);
    const ProcessResult shown = run(Streams::terminals, args);
    SCOPED_TRACE(testing::PrintToString(c.separator) + " " + testing::PrintToString(c.end_of_line));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, lines(c.separator, c.end_of_line, c.numbered));  // every byte as given
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, lines(c.separator_shown, c.end_of_line_shown, c.numbered));
    std::string rest = shown.out;  // no raw control but TAB, LF and the CR of CR LF
    for (size_t at; (at = rest.find("\r\n")) != std::string::npos;) rest.erase(at, 1);
    EXPECT_EQ(first_raw_control(rest, "\t\n"), "");
  }
}

TEST_F(Terminal, FatalStopsShowTheNotationWhereverStandardErrorGoes) {
  const std::string missing = book_.path() + ".\x1B[2J\x07\x7F\xC2\x9B.xlsx";
  struct Case {
    std::string path;
    std::string expected;  // found in standard error
  };
  const Case cases[] = {
      {broken_.path(), "Zip archive error: part \"xl/worksheets/^[[31mRED^[[0m^G^?<U+009B>.xml\" not found"},
      {missing, "Can't open " + book_.path() + ".^[[2J^G^?<U+009B>.xlsx: "},
  };
  for (const Case& c : cases) {
    for (Streams streams : {Streams::pipes, Streams::terminals}) {
      ProcessResult result = run(streams, {c.path});
      EXPECT_EQ(result.status, 101) << result.err;
      EXPECT_EQ(result.out, "");
      EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
      EXPECT_EQ(first_raw_control(result.err, "\n"), "") << result.err;
      // One report line: the message's own control characters never break it.
      EXPECT_TRUE(result.err.starts_with("gridspill: fatal: ")) << result.err;
      EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    }
  }
}

}  // namespace
}  // namespace gridspill::test
