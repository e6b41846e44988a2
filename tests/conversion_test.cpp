// End-to-end runs of the binary on workbooks built from XML: whole sheets,
// merged fill, listing and selection, hidden and skipped rows, the cell
// errors with the partial line they leave, and failures of the output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/process.h"

namespace gridspill::test {
namespace {

// A text cell, a number cell and a cell without value.
std::string s(const char* ref, const std::string& text) {
  return std::string("<c r=\"") + ref + "\" t=\"str\"><v>" + text + "</v></c>";
}
std::string n(const char* ref, const char* number) {
  return std::string("<c r=\"") + ref + "\"><v>" + number + "</v></c>";
}
std::string e(const char* ref) { return std::string("<c r=\"") + ref + "\"/>"; }
std::string row(int number, const std::string& cells, const char* attributes = "") {
  return "<row r=\"" + std::to_string(number) + "\"" + attributes + ">" + cells + "</row>";
}

class Book {
 public:
  explicit Book(std::vector<std::pair<std::string, std::string>> sheets)
      : file_(zip_bytes(workbook_parts(BookFixture{std::move(sheets), "", {}}))) {}
  explicit Book(const std::string& body) : Book({{"Sheet1", body}}) {}

  RunResult run(std::vector<std::string> options) const {
    options.push_back(file_.path());
    return run_gridspill(options);
  }
  const std::string& path() const { return file_.path(); }

 private:
  TempFile file_;
};

// The whole sheet: texts, numbers, a missing row record, unstored cells.
const std::string kWholeSheet = "<sheetData>" + row(1, s("A1", "id") + s("B1", "text") + s("C1", "n")) +
                                row(2, s("A2", "1") + s("B2", "x y") + n("C2", "2.5")) +
                                row(4, s("A4", "3") + n("C4", "0")) + "</sheetData>";

TEST(Conversion, WholeSheetUnderEachOption) {
  Book book(kWholeSheet);
  struct Case {
    std::vector<std::string> options;
    std::string out;
  };
  const Case cases[] = {
      {{}, "id;text;n\n1;x y;2.5\n;;\n3;;0\n"},
      {{"-n", "as-is"}, "1;id;text;n\n2;1;x y;2.5\n3;;;\n4;3;;0\n"},
      {{"-n", "sequential", "-k", "1"}, "1;1;x y;2.5\n2;;;\n3;3;;0\n"},
      {{"-s", ","}, "id,text,n\n1,x y,2.5\n,,\n3,,0\n"},
      {{"-e", "\r\n"}, "id;text;n\r\n1;x y;2.5\r\n;;\r\n3;;0\r\n"},
      {{"-s", "\xE2\x82\xAC"},
       "id\xE2\x82\xACtext\xE2\x82\xACn\n1\xE2\x82\xACx y\xE2\x82\xAC"
       "2.5\n"
       "\xE2\x82\xAC\xE2\x82\xAC\n3\xE2\x82\xAC\xE2\x82\xAC"
       "0\n"},
      {{"-k", "4"}, ""},
  };
  for (const Case& c : cases) {
    RunResult result = book.run(c.options);
    std::string label = c.options.empty() ? "defaults" : c.options[0] + " " + c.options[1];
    EXPECT_EQ(result.out, c.out) << label;
    EXPECT_EQ(result.err, "") << label;
    EXPECT_EQ(result.status, 0) << label;
  }
}

TEST(Conversion, MergedAreaUnderEachFill) {
  const std::string cells = row(1, s("A1", "a")) + row(2, s("B2", "m") + e("C2")) +
                            row(3, e("B3") + e("C3")) + row(4, s("D4", "z"));
  Book book("<sheetData>" + cells +
            "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"B2:C3\"/></mergeCells>");
  const std::pair<const char*, const char*> cases[] = {
      {"none", "a;;;\n;m;;\n;;;\n;;;z\n"},
      {"horizontal", "a;;;\n;m;m;\n;;;\n;;;z\n"},
      {"vertical", "a;;;\n;m;;\n;m;;\n;;;z\n"},
      {"both", "a;;;\n;m;m;\n;m;m;\n;;;z\n"},
  };
  for (const auto& [fill, out] : cases) EXPECT_EQ(book.run({"-f", fill}).out, out) << fill;

  // C3 not stored: written empty even with both.
  Book sparse("<sheetData>" + row(1, s("A1", "a")) + row(2, s("B2", "m") + e("C2")) + row(3, e("B3")) +
              row(4, s("D4", "z")) + "</sheetData><mergeCells><mergeCell ref=\"B2:C3\"/></mergeCells>");
  EXPECT_EQ(sparse.run({"-f", "both"}).out, "a;;;\n;m;m;\n;m;;\n;;;z\n");
}

TEST(Conversion, MergedAreasOverlapAndOddBounds) {
  // A1:B1 listed before A1:A2: B1 from the first, A2 from the second. The
  // area B2 (one cell) and the whole rows 1:2 are passed over.
  Book overlap("<sheetData>" + row(1, s("A1", "v") + e("B1")) + row(2, e("A2") + s("B2", "w")) +
               "</sheetData><mergeCells><mergeCell ref=\"B2\"/><mergeCell ref=\"1:2\"/>"
               "<mergeCell ref=\"A1:B1\"/><mergeCell ref=\"A1:A2\"/></mergeCells>");
  RunResult result = overlap.run({"-f", "both"});
  EXPECT_EQ(result.out, "v;v\nv;w\n");
  EXPECT_EQ(result.status, 0);

  // Top-left not stored: a stored cell of the area is written empty.
  Book headless("<sheetData>" + row(2, s("B2", "own")) + row(3, s("C3", "z")) +
                "</sheetData><mergeCells><mergeCell ref=\"A1:B2\"/></mergeCells>");
  EXPECT_EQ(headless.run({"-f", "both"}).out, ";;\n;;\n;;z\n");
  EXPECT_EQ(headless.run({"-f", "none"}).out, ";;\n;own;\n;;z\n");

  // The fill does not widen the extent.
  Book narrow("<sheetData>" + row(1, s("A1", "h") + e("B1") + e("C1")) +
              "</sheetData><mergeCells><mergeCell ref=\"A1:C1\"/></mergeCells>");
  EXPECT_EQ(narrow.run({"-f", "horizontal"}).out, "h\n");
}

TEST(Conversion, ListingAndSelection) {
  Book book({{"1", "<sheetData>" + row(1, s("A1", "first")) + "</sheetData>"},
             {"Data", "<sheetData>" + row(1, s("A1", "second")) + "</sheetData>"}});
  RunResult listing = book.run({"-l", "-w", "nothing", "-k", "9"});
  EXPECT_EQ(listing.out, "Liste of worksheets :\n   0: 1\n   1: Data\n");
  EXPECT_EQ(listing.err, "");
  EXPECT_EQ(listing.status, 0);

  const std::pair<const char*, const char*> cases[] = {
      {"1", "first\n"}, {"+1", "second\n"},  {"Data", "second\n"},
      {"0", "first\n"}, {"001", "second\n"}, {"000", "first\n"},
  };
  for (const auto& [worksheet, out] : cases) EXPECT_EQ(book.run({"-w", worksheet}).out, out) << worksheet;
  for (const char* worksheet : {"data", "2", "1.0", "4294967296"}) {
    RunResult result = book.run({"-w", worksheet});
    EXPECT_EQ(result.out, "") << worksheet;
    EXPECT_EQ(result.err, "Error: cannot open sheet\n") << worksheet;
    EXPECT_EQ(result.status, 1) << worksheet;
  }
}

TEST(Conversion, HiddenAndSkippedRowsWithSequentialNumbers) {
  Book book("<cols><col min=\"2\" max=\"2\" hidden=\"1\"/></cols><sheetData>" +
            row(1, s("A1", "r1") + s("B1", "b")) + row(2, s("A2", "r2")) +
            row(3, s("A3", "gone"), " hidden=\"1\"") + row(4, s("A4", "r4") + s("C4", "c")) + "</sheetData>");
  struct Case {
    std::vector<std::string> options;
    std::string out;
  };
  const Case cases[] = {
      {{"-n", "sequential"}, "1;r1;\n2;r2;\n3;r4;c\n"},
      {{"-n", "as-is"}, "1;r1;\n2;r2;\n4;r4;c\n"},
      {{"-n", "sequential", "-k", "3"}, "1;r4;c\n"},
      {{"-n", "sequential", "-i", "rows"}, "1;r1;\n2;r2;\n3;gone;\n4;r4;c\n"},
      {{"-i", "columns"}, "r1;b;\nr2;;\nr4;;c\n"},
      {{"-i", "both", "-k", "2"}, "gone;;\nr4;;c\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(book.run(c.options).out, c.out) << c.options[0] << " " << c.options[1];

  RunResult too_many = book.run({"-k", "5"});
  EXPECT_EQ(too_many.out, "");
  EXPECT_EQ(too_many.err, "Error: Number of rows < number of rows to skip\n");
  EXPECT_EQ(too_many.status, 1);
}

TEST(Conversion, CellErrorsLeaveThePartialLine) {
  Book book("<sheetData>" + row(1, s("A1", "ok")) + row(2, s("A2", "x") + s("B2", "y") + s("C2", "1;2")) +
            row(3, s("A3", "a|b")) + "</sheetData>");
  RunResult separator = book.run({"-n", "as-is"});
  EXPECT_EQ(separator.out, "1;ok;;\n2;x;y;");
  EXPECT_EQ(separator.err, "Error: Cell C2 contains separator char, use -r to choose a replacement char\n");
  EXPECT_EQ(separator.status, 1);

  EXPECT_EQ(book.run({"-r", ","}).out, "ok;;\nx;y;1,2\na|b;;\n");
  EXPECT_EQ(book.run({"-r", ""}).out, "ok;;\nx;y;12\na|b;;\n");

  RunResult end_of_line = book.run({"-r", ",", "-e", "|"});
  EXPECT_EQ(end_of_line.out, "ok;;|x;y;1,2|");
  EXPECT_EQ(end_of_line.err,
            "Error: Cell A3 contains end of line string, use -R to choose a replacement string\n");
  EXPECT_EQ(end_of_line.status, 1);
  EXPECT_EQ(book.run({"-r", ",", "-e", "|", "-R", "/"}).out, "ok;;|x;y;1,2|a/b;;|");

  // Absolute marks of the stored reference are kept in the message.
  Book absolute("<sheetData><row r=\"1\"><c r=\"$B$1\" t=\"str\"><v>a;b</v></c></row></sheetData>");
  EXPECT_EQ(absolute.run({}).err,
            "Error: Cell $B$1 contains separator char, use -r to choose a replacement char\n");
}

TEST(Conversion, FieldStepsInOrder) {
  Book book("<sheetData>" +
            row(1, "<c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> a b \n</t></is></c>" +
                       s("B1", "c&#13;&#10;d")) +
            "</sheetData>");
  const std::pair<const char*, const char*> cases[] = {
      {"none", " a b  ;c d\n"},
      {"end", " a b;c d\n"},
      {"start", "a b  ;c d\n"},
      {"both", "a b;c d\n"},
  };
  for (const auto& [trim, out] : cases) EXPECT_EQ(book.run({"-t", trim}).out, out) << trim;
}

// Shared strings named by many cells (the row loop then decides once per
// entry whether its text goes through unchanged): each text under the steps
// that change it, the same as a text of the sheet's own.
TEST(Conversion, SharedStringsNamedByManyCells) {
  const char* texts[] = {"plain", " padded ", "a;b", "two\nlines", "", "caf\xC3\xA9"};
  std::string table, own, rows_shared, rows_own;
  for (const char* text : texts) {
    table += std::string("<si><t xml:space=\"preserve\">") + text + "</t></si>";
  }
  const std::string columns = "ABCDEF";
  for (int r = 1; r <= 6; ++r) {
    std::string shared_cells, own_cells;
    for (int c = 0; c < 6; ++c) {
      const std::string ref = columns.substr(static_cast<size_t>(c), 1) + std::to_string(r);
      const int index = (c + r) % 6;  // every entry in every column
      shared_cells += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(index) + "</v></c>";
      own_cells += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + texts[index] +
                   "</t></is></c>";
    }
    rows_shared += row(r, shared_cells);
    rows_own += row(r, own_cells);
  }
  TempFile shared(zip_bytes(
      workbook_parts(BookFixture{{{"Sheet1", "<sheetData>" + rows_shared + "</sheetData>"}}, table, {}})));
  TempFile inline_texts(zip_bytes(
      workbook_parts(BookFixture{{{"Sheet1", "<sheetData>" + rows_own + "</sheetData>"}}, "", {}})));
  const std::vector<std::vector<std::string>> option_sets = {
      {},           // fails at the first separator
      {"-r", ","},  // then at the first line break
      {"-r", ",", "-R", " "},
      {"-r", ",", "-R", " ", "-t", "both"},
      {"-s", "|", "-R", "/", "-t", "start"},
      {"-s", "|", "-R", "/", "-t", "end"},
  };
  for (const std::vector<std::string>& options : option_sets) {
    std::vector<std::string> with_shared = options, with_inline = options;
    with_shared.push_back(shared.path());
    with_inline.push_back(inline_texts.path());
    const RunResult a = run_gridspill(with_shared), b = run_gridspill(with_inline);
    std::string label;
    for (const std::string& option : options) label += option + " ";
    EXPECT_EQ(a.out, b.out) << label;
    EXPECT_EQ(a.err, b.err) << label;
    EXPECT_EQ(a.status, b.status) << label;
  }
  // The texts themselves, so that the two runs cannot agree on a wrong field.
  const std::vector<std::string> replaced = {"-r", ",", "-R", " ", "-t", "both", shared.path()};
  const RunResult result = run_gridspill(replaced);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1), "padded;a,b;two lines;;caf\xC3\xA9;plain\n");
  const RunResult failing = run_gridspill({shared.path()});
  EXPECT_EQ(failing.out, " padded ;");
  EXPECT_EQ(failing.err, "Error: Cell B1 contains separator char, use -r to choose a replacement char\n");
}

TEST(Conversion, BundledExample) {
  const std::string example = std::string(GRIDSPILL_SOURCE_DIR) + "/examples/example.xlsx";
  RunResult result = run_gridspill({example});
  EXPECT_EQ(result.out,
            "Region;Item;Units;Price;Date;Paid\n"
            "North;Apples;120;0.5;45292;true\n"
            ";Pears;80;0.75;45293;false\n"
            "South;Plums;1500;1.2;45294.5;true\n"
            "West;Figs, dried;3;2.25;45296;false\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(run_gridspill({"-f", "vertical", "-i", "rows", "-k", "2", example}).out,
            "North;Pears;80;0.75;45293;false\n"
            "South;Plums;1500;1.2;45294.5;true\n"
            "Test row;hidden;0;;;\n"
            "West;Figs, dried;3;2.25;45296;false\n");
  EXPECT_EQ(run_gridspill({"-l", example}).out, "Liste of worksheets :\n   0: Sales\n   1: Notes\n");
}

TEST(Conversion, EmptyEndOfLine) {
  Book book("<sheetData>" + row(1, s("B1", "ab")) + row(2, s("A2", "\xC3\xA9")) + "</sheetData>");
  RunResult failing = book.run({"-n", "as-is", "-e", ""});
  EXPECT_EQ(failing.out, "1;;");  // A1 is not stored: B1 is the first cell checked
  EXPECT_EQ(failing.err,
            "Error: Cell B1 contains end of line string, use -R to choose a replacement string\n");
  EXPECT_EQ(failing.status, 1);
  EXPECT_EQ(book.run({"-e", "", "-R", "/"}).out, ";/a/b//\xC3\xA9/;");  // one character, one insertion
}

// Runs the binary with standard output and standard error in one file.
std::string run_into_one_file(const std::vector<std::string>& args, int& status) {
  std::FILE* file = std::tmpfile();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(file), 1);
    dup2(fileno(file), 2);
    std::vector<char*> argv{const_cast<char*>(GRIDSPILL_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(GRIDSPILL_BINARY, argv.data());
    _exit(127);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::string text;
  std::rewind(file);
  char chunk[65536];
  size_t count;
  while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, count);
  std::fclose(file);
  return text;
}

TEST(Conversion, OutputThenErrorInOneFile) {
  Book book("<sheetData>" + row(1, s("A1", "first")) + row(2, s("A2", "x") + s("B2", "a;b")) +
            "</sheetData>");
  int status = 0;
  std::string text = run_into_one_file({book.path()}, status);
  EXPECT_EQ(text, "first;\nx;Error: Cell B2 contains separator char, use -r to choose a replacement char\n");
  EXPECT_EQ(status, 1);
}

TEST(Conversion, UnreadableWorkbookStopsBeforeAnyOutput) {
  for (bool list : {false, true}) {
    std::vector<std::string> args;
    if (list) args.push_back("-l");
    args.push_back("no/such/file.xlsx");
    RunResult result = run_gridspill(args);
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Can't open no/such/file.xlsx: "), std::string::npos) << result.err;
  }
  TempFile not_a_zip("plain text");
  RunResult result = run_gridspill({not_a_zip.path()});
  EXPECT_EQ(result.status, 101);
  EXPECT_NE(result.err.find("Can't open " + not_a_zip.path() + ": "), std::string::npos) << result.err;
}

TEST(Conversion, StopInsideTheReaderKeepsItsOwnMessage) {
  BookFixture book{{{"Sheet1", ""}}, "", {}};
  book.extra = {{"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v>"}};
  TempFile file(zip_bytes(workbook_parts(book)));
  RunResult result = run_gridspill({file.path()});
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("Error: Could not find c end element"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("Can't open"), std::string::npos) << result.err;
}

// A sheet of eight million lines: far more than any buffer between us and the
// reader, the 1 MiB the program asks of a pipe included (a million lines fit in it).
const std::string kLongSheet = "<sheetData>" + row(8000000, s("A8000000", "last")) + "</sheetData>";

TEST(Conversion, FullDeviceIsAFatalStop) {
  Book book(kLongSheet);
  ProcessResult result =
      run_process({.argv = {GRIDSPILL_BINARY, book.path()}, .stdout_mode = StdoutMode::Full});
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.signal, 0);
  EXPECT_NE(result.err.find("Cannot write to standard output: No space left on device"), std::string::npos)
      << result.err;
}

TEST(Conversion, ReaderClosingEarlyIsAFatalStop) {
  Book book(kLongSheet);
  ProcessResult result =
      run_process({.argv = {GRIDSPILL_BINARY, book.path()}, .stdout_mode = StdoutMode::FirstLine});
  EXPECT_EQ(result.out, "\n");
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.signal, 0);  // no death by SIGPIPE
  EXPECT_NE(result.err.find("Cannot write to standard output: Broken pipe"), std::string::npos) << result.err;
}

// Write failures and errors end a run the same way whatever the thread count
// and wherever the reads are cut: the reading, with its threads, is over before
// the first byte is written, and nothing comes after the serial run's output.
TEST(Conversion, FailuresEndTheSameWithThreads) {
  // Two sheets and shared strings, each part large enough to be read in
  // parallel; a cell holding the separator on row 50000 of the first. The
  // lines before it (1.6 MB) are more than a pipe holds (1 MiB, as widened),
  // so that the reader that goes after the first line is always gone before
  // they are all written.
  std::string strings, first = "<sheetData>", second = "<sheetData>";
  for (int i = 0; i < 20000; ++i) strings += "<si><t>shared text number " + std::to_string(i) + "</t></si>";
  for (int r = 1; r <= 60000; ++r) {
    std::string a = "A" + std::to_string(r), b = "B" + std::to_string(r), c = "C" + std::to_string(r);
    std::string cells = "<c r=\"" + a + "\" t=\"s\"><v>" + std::to_string(r % 20000) + "</v></c>" +
                        n(b.c_str(), "12.5") + s(c.c_str(), r == 50000 ? "x;y" : "text");
    first += row(r, cells);
    second += row(r, n(a.c_str(), "7"));
  }
  BookFixture fixture{{{"One", first + "</sheetData>"}, {"Two", second + "</sheetData>"}}, strings, {}};
  TempFile file(zip_bytes(workbook_parts(fixture)));

  struct Run {
    std::vector<std::string> options;
    StdoutMode mode;
  };
  const Run runs[] = {
      {{}, StdoutMode::Full},     {{}, StdoutMode::FirstLine},     {{}, StdoutMode::Capture},
      {{"-l"}, StdoutMode::Full}, {{"-w", "1"}, StdoutMode::Full}, {{"-r", "_"}, StdoutMode::FirstLine},
  };

  for (const Run& run : runs) {
    ProcessOptions book;
    book.argv = {GRIDSPILL_BINARY};
    book.argv.insert(book.argv.end(), run.options.begin(), run.options.end());
    book.argv.push_back(file.path());
    book.stdout_mode = run.mode;
    book.capture_limit = size_t{64} << 20;
    book.env = {"GRIDSPILL_THREADS=1"};
    const ProcessResult serial = run_process(book);
    EXPECT_EQ(serial.signal, 0);
    EXPECT_NE(serial.status, 0);  // each run fails: a full device, a closed pipe or the separator
    for (const char* threads : {"2", "8"}) {
      for (bool pieces : {false, true}) {
        SCOPED_TRACE(std::string(threads) + " threads" + (pieces ? ", pieces of 5 bytes" : "") +
                     ", options " + (run.options.empty() ? "none" : run.options[0]));
        book.argv[0] = pieces ? GRIDSPILL_SEAMS_BINARY : GRIDSPILL_BINARY;
        book.env = {std::string("GRIDSPILL_THREADS=") + threads, "GRIDSPILL_TEST_PIECE=5"};
        const ProcessResult parallel = run_process(book);
        EXPECT_EQ(parallel.status, serial.status);
        EXPECT_EQ(parallel.signal, serial.signal);
        EXPECT_EQ(parallel.err, serial.err);
        EXPECT_TRUE(parallel.out == serial.out)
            << parallel.out.size() << " bytes against " << serial.out.size();
      }
    }
  }
}

}  // namespace
}  // namespace gridspill::test
