// The C interface, through libgridspill.so.0 as a user links it: its rows,
// joined as the command line joins them, are the command line's output on
// every sheet of the real-world corpus; each failure is a status and the
// command line's message, and none ends the process; kinds and numbers;
// bytes in memory; out of memory under an address-space limit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gridspill.h"
#include "support/fixture.h"
#include "support/process.h"
#include "text/control_notation.h"

// Workbooks opened on several threads at once: libzip converts their entries'
// times with mktime, whose tzset glibc guards with a lock of its own, which
// ThreadSanitizer does not see.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return "race:tzset_internal\n"; }
#endif

namespace gridspill::test {
namespace {

namespace fs = std::filesystem;

struct Options {
  std::vector<std::string> flags;  // the command line's
  gridspill_options api;
};

Options default_options() {
  Options options;
  gridspill_options_init(&options.api);
  return options;
}

Options walking_options() {
  Options options = default_options();
  options.flags = {"-i", "both", "-f", "both", "-t", "both", "-s", ","};
  options.api.include_hidden = GRIDSPILL_HIDDEN_BOTH;
  options.api.fill_merged = GRIDSPILL_FILL_BOTH;
  options.api.trim = GRIDSPILL_TRIM_BOTH;
  return options;
}

// What the command line writes for the rows of `rows`, with separator
// `separator` and its other text options at their defaults: each field's
// carriage returns removed and line feeds made blanks, the line stopped at a
// field that holds the separator (`stopped` then set), as the command line
// stops with its Error there.
// Stops once `limit` bytes are joined (the output is cut there).
std::string join_as_command_line(gridspill_rows* rows, char separator, bool& stopped, size_t limit) {
  std::string out;
  stopped = false;
  gridspill_row row;
  gridspill_status status;
  while ((status = gridspill_next_row(rows, &row)) == GRIDSPILL_ROW) {
    if (out.size() >= limit) return out.substr(0, limit);
    for (size_t i = 0; i < row.field_count; ++i) {
      if (i > 0) out += separator;
      std::string field;
      for (size_t k = 0; k < row.fields[i].length; ++k) {
        const char c = row.fields[i].text[k];
        if (c == '\r') continue;
        field += c == '\n' ? ' ' : c;
      }
      if (field.find(separator) != std::string::npos) {
        stopped = true;
        return out;
      }
      out += field;
    }
    out += '\n';
  }
  EXPECT_EQ(status, GRIDSPILL_DONE) << gridspill_message();
  return out;
}

// Every eighth corpus workbook and every one of more than 512 KiB (which the
// reader reads in parts at once on several threads).
std::vector<std::string> sampled_corpus_files() {
  const std::vector<std::string> all = test::corpus_workbooks();
  std::vector<std::string> files;
  for (size_t f = 0; f < all.size(); ++f)
    if (f % 8 == 0 || fs::file_size(all[f]) > 512 * 1024) files.push_back(all[f]);
  return files;
}

// A hostile sheet of the corpus writes 12 GB: outputs are compared on their
// first 64 MiB, by digest.
constexpr size_t kCompared = size_t{64} << 20;

ProcessResult run_command_line(std::vector<std::string> args, StdoutMode mode = StdoutMode::Capture) {
  ProcessOptions run;
  run.argv = {GRIDSPILL_BINARY};
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  run.stdout_mode = mode;
  run.digest_limit = kCompared;
  return run_process(run);
}

uint64_t digest_of(std::string_view bytes) {
  StreamDigest digest;
  digest.add(bytes.data(), bytes.size());
  return digest.value();
}

std::string fatal_report(std::string_view message) {
  return "gridspill: fatal: " + control_notation(message, TabNotation::shown) + "\n";
}

// The workbook's sheet count, or nullopt when it cannot be read: then the
// command line's listing must stop with the library's message.
std::optional<size_t> sheet_count(const std::string& file) {
  gridspill_workbook* workbook = nullptr;
  const gridspill_status opened = gridspill_open_path(file.c_str(), nullptr, &workbook);
  if (opened == GRIDSPILL_OK) {
    const size_t count = gridspill_sheet_count(workbook);
    gridspill_close(workbook);
    return count;
  }
  EXPECT_EQ(workbook, nullptr);
  EXPECT_TRUE(opened == GRIDSPILL_UNREADABLE || opened == GRIDSPILL_STOPPED) << opened;
  const ProcessResult cli = run_command_line({"-l", file});
  EXPECT_EQ(cli.status, 101);
  EXPECT_EQ(cli.err, fatal_report(gridspill_message()));
  return std::nullopt;
}

void compare_sheet(const std::string& file, size_t position, const Options& options) {
  SCOPED_TRACE(file + ", sheet " + std::to_string(position) +
               (options.flags.empty() ? "" : ", other options"));
  const char separator = options.flags.empty() ? ';' : ',';
  std::vector<std::string> args = options.flags;
  args.insert(args.end(), {"-w", std::to_string(position), file});
  const ProcessResult cli = run_command_line(args, StdoutMode::Digest);
  gridspill_workbook* workbook = nullptr;
  ASSERT_EQ(gridspill_open_path(file.c_str(), nullptr, &workbook), GRIDSPILL_OK) << gridspill_message();
  gridspill_rows* rows = nullptr;
  const gridspill_status status = gridspill_open_rows_at(workbook, position, &options.api, &rows);
  if (status != GRIDSPILL_OK) {
    EXPECT_EQ(status, GRIDSPILL_TOO_FEW_ROWS);  // no other failure once the workbook is read
    EXPECT_EQ(cli.err, "Error: " + std::string(gridspill_message()) + "\n");
  } else {
    bool stopped = false;
    const std::string joined = join_as_command_line(rows, separator, stopped, kCompared);
    gridspill_close_rows(rows);
    EXPECT_EQ(joined.size(), cli.out_bytes);
    EXPECT_EQ(digest_of(joined), cli.out_digest);
    if (!cli.out_cut) {
      EXPECT_EQ(cli.status, stopped ? 1 : 0) << cli.err;
    }
  }
  gridspill_close(workbook);
}

// Six threads, each taking the next sheet: the library is called from
// several threads at once, as a server would.
TEST(ApiCorpus, RowsJoinedAreTheCommandLinesOutputOnEverySheet) {
  const std::vector<std::string> files = test::corpus_workbooks();
  if (files.empty()) GTEST_SKIP() << "corpus not found beside the repository: skipped";
  ASSERT_GT(files.size(), 100u);
  struct Job {
    size_t file, position;
    Options options;
  };
  std::vector<Job> jobs;
  size_t unreadable = 0;
  for (size_t f = 0; f < files.size(); ++f) {
    SCOPED_TRACE(files[f]);
    const std::optional<size_t> count = sheet_count(files[f]);
    if (!count) ++unreadable;
      // A sanitizer build compares the first 32 sheets of a workbook: one of
      // 1,024 sheets otherwise takes most of its run.
#ifdef GRIDSPILL_INSTRUMENTED
    const size_t sheets = count ? std::min<size_t>(*count, 32) : 0;
#else
    const size_t sheets = count ? *count : 0;
#endif
    for (size_t position = 0; position < sheets; ++position)
      for (const Options& options : {default_options(), walking_options()})
        jobs.push_back({f, position, options});
  }
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (size_t i; (i = next++) < jobs.size();)
        compare_sheet(files[jobs[i].file], jobs[i].position, jobs[i].options);
    });
  for (std::thread& thread : threads) thread.join();
  std::cout << jobs.size() << " sheet conversions compared, " << unreadable << " workbooks unreadable\n";
#ifdef GRIDSPILL_INSTRUMENTED
  EXPECT_GT(jobs.size(), 1000u);
#else
  EXPECT_GT(jobs.size(), 3000u);
#endif
  EXPECT_GT(unreadable, 0u);
}

// The threads option changes how the workbook is read, never the rows: the
// sampled corpus workbooks on one thread and on four.
TEST(ApiCorpus, RowsAreTheSameOnOneThreadAndOnFour) {
  const std::vector<std::string> files = sampled_corpus_files();
  if (files.empty()) GTEST_SKIP() << "corpus not found beside the repository: skipped";
  size_t compared = 0, bytes = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::vector<std::string> texts;
    for (unsigned threads : {1u, 4u}) {
      gridspill_options options = walking_options().api;
      options.threads = threads;
      gridspill_workbook* workbook = nullptr;
      std::string text;
      if (gridspill_open_path(file.c_str(), &options, &workbook) != GRIDSPILL_OK) {
        text = "unreadable: " + std::string(gridspill_message());
      } else {
        for (size_t position = 0; position < std::min<size_t>(gridspill_sheet_count(workbook), 4);
             ++position) {
          gridspill_rows* rows = nullptr;
          if (gridspill_open_rows_at(workbook, position, &options, &rows) != GRIDSPILL_OK) {
            text += gridspill_message();
            continue;
          }
          bool stopped = false;
          text += join_as_command_line(rows, '\x01', stopped, kCompared);
          gridspill_close_rows(rows);
        }
        gridspill_close(workbook);
      }
      texts.push_back(std::move(text));
    }
    EXPECT_TRUE(texts[0] == texts[1])
        << texts[0].size() << " bytes on one thread, " << texts[1].size() << " on four";
    ++compared;
    bytes += texts[0].size();
  }
  EXPECT_GT(compared, 40u);
  EXPECT_GT(bytes, size_t{1} << 20);
}

// ----------------------------------------------------------------- streaming

// Every row of `rows` in full: row and line numbers, each field's kind, text
// and number's bits, so that two readings compare on all the interface gives.
std::string dump_rows(gridspill_rows* rows) {
  std::string out;
  gridspill_row row;
  gridspill_status status;
  while ((status = gridspill_next_row(rows, &row)) == GRIDSPILL_ROW) {
    out += std::to_string(row.row) + ' ' + std::to_string(row.line) + ' ' + std::to_string(row.field_count);
    for (size_t i = 0; i < row.field_count; ++i) {
      uint64_t bits;
      std::memcpy(&bits, &row.fields[i].number, 8);
      out += '|' + std::to_string(row.fields[i].kind) + ':' + std::to_string(bits) + ':';
      out.append(row.fields[i].text, row.fields[i].length);
    }
    out += '\n';
  }
  if (status != GRIDSPILL_DONE) out += "status " + std::to_string(status) + ": " + gridspill_message();
  return out;
}

// The rows of every sheet (the first `most`) of the workbook in `file` or
// `bytes`, under `options`, each sheet's failure as its message.
std::string dump_workbook(const std::string& file, const std::string* bytes, const gridspill_options& options,
                          size_t most = 4) {
  gridspill_workbook* workbook = nullptr;
  const gridspill_status opened =
      bytes ? gridspill_open_bytes(bytes->data(), bytes->size(), &options, &workbook)
            : gridspill_open_path(file.c_str(), &options, &workbook);
  if (opened != GRIDSPILL_OK) return "unreadable: " + std::string(gridspill_message());
  std::string text;
  for (size_t position = 0; position < std::min(gridspill_sheet_count(workbook), most); ++position) {
    gridspill_rows* rows = nullptr;
    if (gridspill_open_rows_at(workbook, position, &options, &rows) != GRIDSPILL_OK) {
      text += "sheet " + std::to_string(position) + ": " + gridspill_message() + "\n";
      continue;
    }
    text += dump_rows(rows);
    gridspill_close_rows(rows);
  }
  gridspill_close(workbook);
  return text;
}

// GRIDSPILL_MEMORY set while it lives (read when a workbook is opened).
class MemorySetting {
 public:
  explicit MemorySetting(const char* mib) { setenv("GRIDSPILL_MEMORY", mib, 1); }
  ~MemorySetting() { unsetenv("GRIDSPILL_MEMORY"); }
};

// Options the streamed path serves (no merged fill), besides the defaults.
gridspill_options streamed_options() {
  gridspill_options options = walking_options().api;
  options.fill_merged = GRIDSPILL_FILL_NONE;
  options.skip_rows = 2;
  return options;
}

// A sheet past the budget is read again as its rows are pulled, a window of
// cells at a time: the rows are those of the sheet kept in memory. The
// sampled corpus workbooks, under the defaults and the streamed options, and
// with the merged fill.
TEST(ApiStreaming, RowsOfStreamedSheetsAreTheRowsInMemoryOnTheCorpus) {
  const std::vector<std::string> files = sampled_corpus_files();
  if (files.empty()) GTEST_SKIP() << "corpus not found beside the repository: skipped";
  size_t compared = 0, bytes = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    gridspill_options defaults;
    gridspill_options_init(&defaults);
    for (const gridspill_options& options : {defaults, streamed_options(), walking_options().api}) {
      const std::string kept = dump_workbook(file, nullptr, options);
      MemorySetting stream_all("0");
      const std::string streamed = dump_workbook(file, nullptr, options);
      EXPECT_TRUE(kept == streamed) << kept.size() << " bytes kept, " << streamed.size() << " streamed";
      ++compared;
      bytes += kept.size();
    }
  }
  EXPECT_GT(compared, 120u);
  EXPECT_GT(bytes, size_t{16} << 20);
}

// A generated sheet of 40 windows: shared and inline texts, numbers, booleans,
// errors, rows hidden, rows without cells between, columns beyond the last
// text's, from a path and from bytes, pulled whole and closed half-way; kept,
// the same on one thread as made ahead on the default threads.
TEST(ApiStreaming, RowsOfALargeStreamedSheetAreTheRowsInMemory) {
  std::string data = "<cols><col min=\"2\" max=\"2\" hidden=\"1\"/></cols><sheetData>";
  std::string strings;
  for (int i = 0; i < 500; ++i) strings += "<si><t>  shared " + std::to_string(i) + " </t></si>";
  for (int r = 1; r <= 700000; ++r) {
    if (r % 7 == 3) continue;  // a row without cells
    const std::string n = std::to_string(r);
    data += "<row r=\"" + n + "\"" + (r % 11 == 0 ? " hidden=\"1\"" : "") + ">";
    data += "<c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r % 500) + "</v></c>";
    data += "<c r=\"B" + n + "\"><v>" + std::to_string(r * 0.25) + "</v></c>";
    if (r % 5 == 0) data += "<c r=\"C" + n + "\" t=\"inlineStr\"><is><t>in " + n + "</t></is></c>";
    if (r % 13 == 0) data += "<c r=\"D" + n + "\" t=\"b\"><v>1</v></c>";
    if (r % 17 == 0) data += "<c r=\"E" + n + "\" t=\"e\"><v>#N/A</v></c>";
    data += "</row>";
  }
  data += "<row r=\"700005\"><c r=\"F700005\"/></row></sheetData>";
  const std::string book =
      zip_bytes(workbook_parts(BookFixture{{{"Big", data}, {"Small", "<sheetData/>"}}, strings, {}}));
  TempFile file(book);
  gridspill_options defaults;
  gridspill_options_init(&defaults);
  for (const gridspill_options& options : {defaults, streamed_options()}) {
    const std::string kept = dump_workbook(file.path(), nullptr, options);
    ASSERT_GT(std::count(kept.begin(), kept.end(), '\n'), 500000);
    // Kept, its rows are made ahead on the helper threads there are: the rows of one thread.
    gridspill_options one_thread = options;
    one_thread.threads = 1;
    EXPECT_TRUE(kept == dump_workbook(file.path(), nullptr, one_thread));
    MemorySetting stream_all("1");  // 2 MiB of sheet or more: this one (some 60 MiB)
    EXPECT_TRUE(kept == dump_workbook(file.path(), nullptr, options));
    EXPECT_TRUE(kept == dump_workbook(file.path(), &book, options));
  }
  // Closed before its last row, while the next window is being read.
  MemorySetting stream_all("0");
  gridspill_workbook* workbook = nullptr;
  ASSERT_EQ(gridspill_open_path(file.path().c_str(), nullptr, &workbook), GRIDSPILL_OK);
  gridspill_rows* rows = nullptr;
  ASSERT_EQ(gridspill_open_rows_at(workbook, 0, nullptr, &rows), GRIDSPILL_OK);
  gridspill_close(workbook);  // the rows keep what they read
  gridspill_row row;
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(gridspill_next_row(rows, &row), GRIDSPILL_ROW);
  EXPECT_EQ(row.line, 100000u);
  EXPECT_GT(row.row, 100000u);  // hidden rows left out
  gridspill_close_rows(rows);
}

// Merged areas whose top-left cells lie windows before the cells they fill:
// one down the whole sheet, one over two columns and half the rows, and short
// ones that overlap and cross the windows' ends wherever they fall; inline,
// shared and number texts at their corners, one corner not stored. The rows
// pulled streamed are those of the sheet kept, under every fill.
TEST(ApiStreaming, MergedFillAcrossWindowsIsTheFillInMemory) {
  std::string data = "<sheetData>";
  std::string merges = "<mergeCells><mergeCell ref=\"A1:A40000\"/><mergeCell ref=\"B1:C20000\"/>";
  for (int r = 1; r <= 40000; ++r) {
    const std::string n = std::to_string(r);
    data += "<row r=\"" + n + "\">";
    data += r == 1 ? "<c r=\"A1\" t=\"inlineStr\"><is><t>down</t></is></c><c r=\"B1\" t=\"s\"><v>0</v></c>"
                   : "<c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n + "\"/>";
    data += "<c r=\"C" + n + "\"><v>" + std::to_string(r * 0.5) + "</v></c>";
    if (r % 100 != 50) data += "<c r=\"D" + n + "\" t=\"str\"><v>d" + n + "</v></c>";
    data += "<c r=\"E" + n + "\"/></row>";
    if (r % 100 == 0 || r % 100 == 50)
      merges += "<mergeCell ref=\"D" + n + ":E" + std::to_string(r + 130) + "\"/>";
  }
  data += "</sheetData>" + merges + "</mergeCells>";
  const std::string book =
      zip_bytes(workbook_parts(BookFixture{{{"Merged", data}}, "<si><t>across</t></si>", {}}));
  TempFile file(book);
  for (int fill : {GRIDSPILL_FILL_BOTH, GRIDSPILL_FILL_HORIZONTAL, GRIDSPILL_FILL_VERTICAL}) {
    SCOPED_TRACE(fill);
    gridspill_options options;
    gridspill_options_init(&options);
    options.fill_merged = fill;
    const std::string kept = dump_workbook(file.path(), nullptr, options);
    ASSERT_EQ(std::count(kept.begin(), kept.end(), '\n'), 40000);
    MemorySetting stream_all("0");
    EXPECT_TRUE(kept == dump_workbook(file.path(), nullptr, options));
    EXPECT_TRUE(kept == dump_workbook(file.path(), &book, options));
  }
}

// ------------------------------------------------------------------ failures

std::string sheet_book(const std::string& body) {
  BookFixture book;
  book.sheets = {{"Data", "<sheetData>" + body + "</sheetData>"}, {"1", "<sheetData/>"}};
  return zip_bytes(workbook_parts(book));
}

// `rows` rows of 100 one-digit numbers: 1,500 bytes of XML and 1,600 of cells a row.
std::string rows_of_digits(int rows) {
  std::string body;
  for (int r = 1; r <= rows; ++r) {
    body += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < 100; ++c) body += "<c><v>" + std::to_string(c % 10) + "</v></c>";
    body += "</row>";
  }
  return body;
}

// Rows dumped from a sheet read again after its file changed: they end in the failure saying so.
void expect_changed_while_read(const std::string& dump) {
  EXPECT_NE(dump.find("the workbook changed while it was being read"), std::string::npos)
      << dump.substr(dump.size() > 300 ? dump.size() - 300 : 0);
}

// The budget judges a sheet as the command line does, by its part's declared
// size and by the cells and texts it holds as it is read: a sheet declared
// below twice the budget whose cells pass it is measured, not kept, when the
// workbook is opened, and its rows read it again, so that they fail once the
// file is emptied after the open. A budget it fits keeps it: its rows come.
TEST(ApiStreaming, ASheetWhoseCellsPassTheBudgetIsNotKept) {
  // 500,000 numbers: 7.5 MB of XML, 8 MB of cells in memory.
  const std::string body = rows_of_digits(5000);
  ASSERT_LT(body.size() + 200, size_t{8} << 20);  // declared below twice a budget of 4 MiB
  const std::string book = sheet_book(body);
  std::vector<std::string> dumps;
  for (const uint64_t budget : {uint64_t{4}, uint64_t{16}}) {
    SCOPED_TRACE("budget " + std::to_string(budget) + " MiB");
    TempFile file(book);
    gridspill_workbook* workbook = nullptr;
    ASSERT_EQ(gridspill_open_path_with_budget(file.path().c_str(), nullptr, budget, &workbook), GRIDSPILL_OK);
    gridspill_rows* rows = nullptr;
    ASSERT_EQ(gridspill_open_rows_at(workbook, 0, nullptr, &rows), GRIDSPILL_OK);
    dumps.push_back(dump_rows(rows));
    gridspill_close_rows(rows);
    EXPECT_EQ(std::count(dumps.back().begin(), dumps.back().end(), '\n'), 5000);
    std::ofstream(file.path(), std::ios::trunc).close();  // emptied in place: the archive open reads it
    ASSERT_EQ(gridspill_open_rows_at(workbook, 0, nullptr, &rows), GRIDSPILL_OK);
    const std::string again = dump_rows(rows);
    gridspill_close_rows(rows);
    if (budget == 16)
      EXPECT_TRUE(again == dumps.back());
    else
      expect_changed_while_read(again);
    gridspill_close(workbook);
  }
  EXPECT_TRUE(dumps[0] == dumps[1]);
  // From bytes that live during the open alone, the workbook closed before the rows are pulled.
  gridspill_workbook* workbook = nullptr;
  {
    const std::string bytes = book;
    ASSERT_EQ(gridspill_open_bytes_with_budget(bytes.data(), bytes.size(), nullptr, 4, &workbook),
              GRIDSPILL_OK);
  }
  gridspill_rows* rows = nullptr;
  ASSERT_EQ(gridspill_open_rows_at(workbook, 0, nullptr, &rows), GRIDSPILL_OK);
  gridspill_close(workbook);
  EXPECT_TRUE(dump_rows(rows) == dumps[0]);
  gridspill_close_rows(rows);
}

// The sheets kept share the budget: the ones past the first whose parts
// declare less than twice it together are measured when the workbook is
// opened, so that their rows fail once the file is emptied after the open,
// where the rows of the sheets kept still come.
TEST(ApiStreaming, TheSheetsKeptShareTheBudget) {
  // Three sheets of 200,000 numbers: 3 MB of XML and 3.2 MB of cells each,
  // below a budget of 4 MiB alone, past it together.
  const std::string body = rows_of_digits(2000);
  BookFixture fixture;
  for (const char* name : {"one", "two", "three"})
    fixture.sheets.push_back({name, "<sheetData>" + body + "</sheetData>"});
  TempFile file(zip_bytes(workbook_parts(fixture)));
  gridspill_workbook* workbook = nullptr;
  ASSERT_EQ(gridspill_open_path_with_budget(file.path().c_str(), nullptr, 4, &workbook), GRIDSPILL_OK);
  auto dump_sheet = [&](size_t position) {
    gridspill_rows* rows = nullptr;
    EXPECT_EQ(gridspill_open_rows_at(workbook, position, nullptr, &rows), GRIDSPILL_OK);
    std::string dump = rows != nullptr ? dump_rows(rows) : "";
    gridspill_close_rows(rows);
    return dump;
  };
  const std::string rows = dump_sheet(0);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2000);
  std::ofstream(file.path(), std::ios::trunc).close();  // emptied in place
  for (size_t position = 0; position < 3; ++position) {
    SCOPED_TRACE("sheet " + std::to_string(position));
    const std::string again = dump_sheet(position);
    if (position < 2)
      EXPECT_TRUE(again == rows);
    else
      expect_changed_while_read(again);
  }
  gridspill_close(workbook);
}

TEST(ApiFailures, UnreadableWorkbooksGiveTheCommandLinesMessage) {
  const std::string good = sheet_book("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
  Parts no_workbook_part = workbook_parts(BookFixture{{{"Data", "<sheetData/>"}}, "", {}});
  std::erase_if(no_workbook_part, [](const auto& part) { return part.first == "xl/workbook.xml"; });
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty file", ""},
      {"not an archive", "this is not a workbook at all"},
      {"a truncated archive", good.substr(0, good.size() / 2)},
      {"an archive without the workbook part", zip_bytes(no_workbook_part)},
      {"a sheet whose XML breaks off", sheet_book("<row r=\"1\"><c r=\"A1\"><v>1</v>")},
      {"a cell with a bad reference", sheet_book("<row r=\"1\"><c r=\"1A\"><v>1</v></c></row>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile file(c.bytes);
    const RunResult cli = run_gridspill({file.path()});
    ASSERT_EQ(cli.status, 101) << cli.err;
    gridspill_workbook* workbook = reinterpret_cast<gridspill_workbook*>(&file);
    EXPECT_EQ(gridspill_open_path(file.path().c_str(), nullptr, &workbook), GRIDSPILL_UNREADABLE);
    EXPECT_EQ(workbook, nullptr);
    EXPECT_EQ(cli.err, fatal_report(gridspill_message()));
    // From bytes: the same description, naming the bytes instead of the path.
    EXPECT_EQ(gridspill_open_bytes(c.bytes.data(), c.bytes.size(), nullptr, &workbook), GRIDSPILL_UNREADABLE);
    std::string message = gridspill_message();
    const std::string path_prefix = "Can't open " + file.path() + ": ";
    if (cli.err.find(path_prefix) != std::string::npos)
      EXPECT_EQ(fatal_report(message), "gridspill: fatal: Can't open the workbook's bytes: " +
                                           cli.err.substr(cli.err.find(": ", 30) + 2));
    else
      EXPECT_EQ(fatal_report(message), cli.err);
  }
  // A file that is missing, and a folder.
  for (const std::string& path : {std::string("/nonexistent/book.xlsx"), std::string("/tmp")}) {
    gridspill_workbook* workbook = nullptr;
    EXPECT_EQ(gridspill_open_path(path.c_str(), nullptr, &workbook), GRIDSPILL_UNREADABLE);
    EXPECT_EQ(fatal_report(gridspill_message()), run_gridspill({path}).err);
  }
}

TEST(ApiFailures, NoSuchSheetTooFewRowsAndBadArguments) {
  const std::string bytes =
      sheet_book("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>x</t></is></c></row>");
  gridspill_workbook* workbook = nullptr;
  ASSERT_EQ(gridspill_open_bytes(bytes.data(), bytes.size(), nullptr, &workbook), GRIDSPILL_OK);
  ASSERT_EQ(gridspill_sheet_count(workbook), 2u);
  EXPECT_STREQ(gridspill_sheet_name(workbook, 0, nullptr), "Data");
  EXPECT_EQ(gridspill_sheet_name(workbook, 2, nullptr), nullptr);

  gridspill_rows* rows = nullptr;
  TempFile file(bytes);
  for (const char* sheet : {"data", "2", "-1", " 0", "4294967296", ""}) {
    SCOPED_TRACE(sheet);
    EXPECT_EQ(gridspill_open_rows(workbook, sheet, nullptr, &rows), GRIDSPILL_NO_SUCH_SHEET);
    EXPECT_EQ(rows, nullptr);
    EXPECT_EQ("Error: " + std::string(gridspill_message()) + "\n",
              run_gridspill({"--worksheet=" + std::string(sheet), file.path()}).err);
  }
  EXPECT_EQ(gridspill_open_rows_at(workbook, 2, nullptr, &rows), GRIDSPILL_NO_SUCH_SHEET);
  // The command line's rule: an exact name first ("1" is the second sheet's name), then a position.
  ASSERT_EQ(gridspill_open_rows(workbook, "1", nullptr, &rows), GRIDSPILL_OK);
  gridspill_row row;
  EXPECT_EQ(gridspill_next_row(rows, &row), GRIDSPILL_DONE);
  gridspill_close_rows(rows);
  ASSERT_EQ(gridspill_open_rows(workbook, "+0", nullptr, &rows), GRIDSPILL_OK);
  ASSERT_EQ(gridspill_next_row(rows, &row), GRIDSPILL_ROW);
  EXPECT_EQ(row.row, 1u);
  gridspill_close_rows(rows);

  gridspill_options options;
  gridspill_options_init(&options);
  options.skip_rows = 3;
  EXPECT_EQ(gridspill_open_rows(workbook, "Data", &options, &rows), GRIDSPILL_TOO_FEW_ROWS);
  EXPECT_STREQ(gridspill_message(), "Number of rows < number of rows to skip");
  options.skip_rows = 2;  // the last row: no row, no failure
  ASSERT_EQ(gridspill_open_rows(workbook, "Data", &options, &rows), GRIDSPILL_OK);
  EXPECT_EQ(gridspill_next_row(rows, &row), GRIDSPILL_DONE);
  gridspill_close_rows(rows);

  options.skip_rows = 0;
  options.trim = 4;
  EXPECT_EQ(gridspill_open_rows(workbook, "Data", &options, &rows), GRIDSPILL_INVALID_ARGUMENT);
  EXPECT_EQ(gridspill_open_rows(nullptr, "Data", nullptr, &rows), GRIDSPILL_INVALID_ARGUMENT);
  EXPECT_EQ(gridspill_open_rows(workbook, nullptr, nullptr, &rows), GRIDSPILL_INVALID_ARGUMENT);
  EXPECT_EQ(gridspill_open_path(nullptr, nullptr, &workbook), GRIDSPILL_INVALID_ARGUMENT);
  EXPECT_EQ(gridspill_next_row(nullptr, &row), GRIDSPILL_INVALID_ARGUMENT);
  gridspill_close(workbook);
}

// Run in a child, so that the limit ends with it: under an address-space
// limit too small for the workbook, the open returns the out-of-memory status
// and the process goes on to say so.
TEST(ApiFailures, OutOfMemoryUnderALimitIsAStatus) {
  if (built_with_asan() || built_with_tsan()) GTEST_SKIP() << "a sanitizer's reservations defeat the limit";
  // 400,000 rows of ten distinct texts: some 200 MB of cells and texts read.
  constexpr size_t kRows = 400000;
  size_t row = 0;
  int stage = 0;
  std::string piece;
  const std::string bytes = zip_bytes_streamed(
      workbook_parts(BookFixture{{{"Data", ""}}, "", {}}), "xl/worksheets/sheet1.xml",
      [&]() -> std::string_view {
        piece.clear();
        if (stage == 0) {
          stage = 1;
          piece =
              "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
        } else if (stage == 1) {
          for (const size_t end = std::min(row + 1000, kRows); row < end; ++row) {
            piece += "<row r=\"" + std::to_string(row + 1) + "\">";
            for (int c = 0; c < 10; ++c)
              piece += "<c t=\"inlineStr\"><is><t>text of row " + std::to_string(row) + " column " +
                       std::to_string(c) + "</t></is></c>";
            piece += "</row>";
          }
          if (row == kRows) stage = 2;
        } else if (stage == 2) {
          stage = 3;
          piece = "</sheetData></worksheet>";
        }
        return piece;
      });
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_ends[0]);
    rlimit limit{size_t{160} << 20, size_t{160} << 20};
    setrlimit(RLIMIT_AS, &limit);
    gridspill_options options;
    gridspill_options_init(&options);
    options.threads = 1;
    gridspill_workbook* workbook = nullptr;
    const gridspill_status status = gridspill_open_bytes(bytes.data(), bytes.size(), &options, &workbook);
    const std::string report = std::to_string(status) + " " + gridspill_message();
    (void)!write(pipe_ends[1], report.data(), report.size());
    _exit(0);
  }
  close(pipe_ends[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<size_t>(n));
  close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not go on: " << status;
  EXPECT_EQ(report.substr(0, 3), std::to_string(GRIDSPILL_OUT_OF_MEMORY) + " ") << report;
  EXPECT_NE(report.find("ut of memory"), std::string::npos) << report;
}

// ------------------------------------------------------------ kinds, values

TEST(ApiRows, KindsNumbersAndTextsOfEachField) {
  const std::string bytes = sheet_book(
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> a\nb </t></is></c>"
      "<c r=\"B1\"><v>0.1</v></c><c r=\"C1\" t=\"b\"><v>1</v></c><c r=\"D1\" t=\"e\"><v>#N/A</v></c>"
      "<c r=\"E1\"/><c r=\"G1\"><v>1e300</v></c></row>"
      "<row r=\"3\"><c r=\"A3\"><v>-2.5</v></c><c r=\"G3\" t=\"b\"><v>0</v></c></row>");
  gridspill_workbook* workbook = nullptr;
  ASSERT_EQ(gridspill_open_bytes(bytes.data(), bytes.size(), nullptr, &workbook), GRIDSPILL_OK);
  gridspill_rows* rows = nullptr;
  ASSERT_EQ(gridspill_open_rows_at(workbook, 0, nullptr, &rows), GRIDSPILL_OK);
  struct Field {
    std::string text;
    gridspill_kind kind;
    double number;
  };
  std::vector<std::pair<uint32_t, std::vector<Field>>> got;
  gridspill_row row;
  while (gridspill_next_row(rows, &row) == GRIDSPILL_ROW) {
    std::vector<Field> fields;
    for (size_t i = 0; i < row.field_count; ++i)
      fields.push_back(
          {std::string(row.fields[i].text, row.fields[i].length), row.fields[i].kind, row.fields[i].number});
    got.emplace_back(row.row, fields);
  }
  gridspill_close_rows(rows);
  ASSERT_EQ(got.size(), 3u);  // row 2, without a record, is the empty line
  EXPECT_EQ(got[0].first, 1u);
  EXPECT_EQ(got[1].first, 2u);
  EXPECT_EQ(got[2].first, 3u);
  const std::vector<Field>& first = got[0].second;
  ASSERT_EQ(first.size(), 7u);
  EXPECT_EQ(first[0].text, " a\nb ");  // whole: the line break is text output's to change
  EXPECT_EQ(first[0].kind, GRIDSPILL_TEXT);
  EXPECT_EQ(first[1].text, "0.1");
  EXPECT_EQ(first[1].kind, GRIDSPILL_NUMBER);
  EXPECT_EQ(first[1].number, 0.1);
  EXPECT_EQ(first[2].text, "true");
  EXPECT_EQ(first[2].kind, GRIDSPILL_BOOLEAN);
  EXPECT_EQ(first[2].number, 1.0);
  EXPECT_EQ(first[3].text, "");
  EXPECT_EQ(first[3].kind, GRIDSPILL_ERROR);
  EXPECT_EQ(first[4].kind, GRIDSPILL_BLANK);
  EXPECT_EQ(first[5].kind, GRIDSPILL_BLANK);  // not stored
  EXPECT_EQ(first[6].number, 1e300);
  EXPECT_EQ(first[6].text, "1" + std::string(300, '0'));
  for (const Field& field : got[1].second) EXPECT_EQ(field.kind, GRIDSPILL_BLANK);
  EXPECT_EQ(got[1].second.size(), 7u);
  EXPECT_EQ(got[2].second[0].number, -2.5);
  EXPECT_EQ(got[2].second[0].text, "-2.5");
  EXPECT_EQ(got[2].second[6].text, "false");

  // Trimmed both ends, merged fill and hidden columns as the command line does.
  gridspill_options options;
  gridspill_options_init(&options);
  options.trim = GRIDSPILL_TRIM_BOTH;
  ASSERT_EQ(gridspill_open_rows_at(workbook, 0, &options, &rows), GRIDSPILL_OK);
  ASSERT_EQ(gridspill_next_row(rows, &row), GRIDSPILL_ROW);
  EXPECT_EQ(std::string(row.fields[0].text, row.fields[0].length), "a\nb");
  gridspill_close_rows(rows);
  gridspill_close(workbook);
}

// The batches for bindings: JSON and marshal's bytes, of the same rows.
TEST(ApiRows, BatchesInJsonAndMarshalHoldTheRows) {
  const std::string bytes = sheet_book(
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a\"\\\tb\u00e9</t></is></c><c r=\"B1\"><v>2</v></c>"
      "<c r=\"C1\" t=\"b\"><v>1</v></c><c r=\"D1\" t=\"e\"><v>#REF!</v></c><c r=\"E1\"><v>0.5</v></c></row>"
      "<row r=\"3\"><c r=\"A3\"><v>-3</v></c></row>");
  gridspill_workbook* workbook = nullptr;
  ASSERT_EQ(gridspill_open_bytes(bytes.data(), bytes.size(), nullptr, &workbook), GRIDSPILL_OK);
  struct Case {
    int as_text;
    const char* json;
  };
  for (const Case& c :
       {Case{0,
             "[[\"a\\\"\\\\\\tb\u00e9\",2.0,true,null,0.5],[null,null,null,null,null],[-3.0,null,null,null,"
             "null]]"},
        Case{1,
             "[[\"a\\\"\\\\\\tb\u00e9\",\"2\",\"true\",\"\",\"0.5\"],[\"\",\"\",\"\",\"\",\"\"],"
             "[\"-3\",\"\",\"\",\"\",\"\"]]"}}) {
    gridspill_rows* rows = nullptr;
    ASSERT_EQ(gridspill_open_rows_at(workbook, 0, nullptr, &rows), GRIDSPILL_OK);
    const char* text = nullptr;
    size_t length = 0;
    ASSERT_EQ(gridspill_next_rows_json(rows, 1 << 16, c.as_text, &text, &length), GRIDSPILL_ROW);
    EXPECT_EQ(std::string(text, length), c.json);
    EXPECT_EQ(gridspill_next_rows_json(rows, 1 << 16, c.as_text, &text, &length), GRIDSPILL_DONE);
    gridspill_close_rows(rows);
  }
  // marshal: a list of three rows, the first a list of five: the text in
  // UTF-8, 2 as a binary double, True, None, 0.5.
  gridspill_rows* rows = nullptr;
  ASSERT_EQ(gridspill_open_rows_at(workbook, 0, nullptr, &rows), GRIDSPILL_OK);
  const char* data = nullptr;
  size_t length = 0;
  ASSERT_EQ(gridspill_next_rows_marshal(rows, 1 << 16, 0, &data, &length), GRIDSPILL_ROW);
  const std::string got(data, length);
  const double two = 2, half = 0.5;
  std::string expected = std::string("[\x03\0\0\0[\x05\0\0\0u\x07\0\0\0a\"\\\tb\xc3\xa9g", 23) +
                         std::string(reinterpret_cast<const char*>(&two), 8) + "TNg" +
                         std::string(reinterpret_cast<const char*>(&half), 8);
  EXPECT_EQ(got.substr(0, expected.size()), expected);
  EXPECT_EQ(gridspill_next_rows_marshal(rows, 1 << 16, 0, &data, &length), GRIDSPILL_DONE);
  gridspill_close_rows(rows);
  gridspill_close(workbook);
}

// The rows of a marshal batch, each its bytes: a list of its field count, then
// per field 'z' and a length byte, 'u' and a 32-bit length, 'g' and 8 bytes,
// or one of T, F, N.
std::vector<std::string> marshal_rows(std::string_view batch) {
  std::vector<std::string> rows;
  auto u32 = [&](size_t at) {
    uint32_t value;
    std::memcpy(&value, batch.data() + at, 4);
    return size_t{value};
  };
  size_t at = 5;  // past the outer list's header
  for (size_t row = 0, count = u32(1); row < count; ++row) {
    const size_t start = at;
    const size_t fields = u32(at + 1);
    at += 5;
    for (size_t f = 0; f < fields; ++f) {
      const char type = batch[at++];
      if (type == 'z') at += 1 + static_cast<unsigned char>(batch[at]);
      if (type == 'u') at += 4 + u32(at);
      if (type == 'g') at += 8;
    }
    rows.emplace_back(batch.substr(start, at - start));
  }
  EXPECT_EQ(at, batch.size());
  return rows;
}

// The rows of `book`'s first sheet on `threads` threads, each as its as_text
// flag and marshal bytes, or as "row N" when pulled alone. `switching`: the
// flag changes every third batch and a row is pulled alone every seventh.
std::vector<std::pair<int, std::string>> marshal_pulled(const std::string& book, unsigned threads,
                                                        int as_text, bool switching) {
  std::vector<std::pair<int, std::string>> out;
  gridspill_options options;
  gridspill_options_init(&options);
  options.threads = threads;
  gridspill_workbook* workbook = nullptr;
  gridspill_rows* rows = nullptr;
  EXPECT_EQ(gridspill_open_bytes(book.data(), book.size(), &options, &workbook), GRIDSPILL_OK);
  EXPECT_EQ(gridspill_open_rows_at(workbook, 0, &options, &rows), GRIDSPILL_OK);
  for (int call = 0;; ++call) {
    gridspill_row row;
    if (switching && call % 7 == 3 && gridspill_next_row(rows, &row) == GRIDSPILL_ROW)
      out.emplace_back(2, "row " + std::to_string(row.row));
    const int flag = switching ? call / 3 % 2 : as_text;
    const char* data = nullptr;
    size_t length = 0;
    const gridspill_status status =
        gridspill_next_rows_marshal(rows, call % 2 ? 1000 : 100000, flag, &data, &length);
    if (status != GRIDSPILL_ROW) {
      EXPECT_EQ(status, GRIDSPILL_DONE) << gridspill_message();
      break;
    }
    for (std::string& bytes : marshal_rows(std::string_view(data, length)))
      out.emplace_back(flag, std::move(bytes));
  }
  gridspill_close_rows(rows);
  gridspill_close(workbook);
  return out;
}

// A sheet large enough for its rows to be made ahead on helper threads, and
// their marshal batches written there: in batches of values or of texts, the
// rows of one thread; pulled one by one and in batches of values and of texts
// by turns, each row as its batch's flag writes it.
TEST(ApiRows, MarshalBatchesMadeAheadAreTheRowsOfOneThread) {
  std::string body;
  for (int r = 1; r <= 30000; ++r) {
    const std::string n = std::to_string(r);
    body += "<row r=\"" + n + "\"><c><v>" + n + ".25</v></c><c t=\"inlineStr\"><is><t>t" + n +
            "\xc3\xa9</t></is></c><c t=\"b\"><v>" + std::to_string(r % 2) +
            "</v></c><c t=\"e\"><v>#N/A</v></c><c><v>7</v></c><c t=\"str\"><v>s</v></c></row>";
  }
  const std::string book = sheet_book(body);
  const std::vector<std::pair<int, std::string>> values = marshal_pulled(book, 1, 0, false);
  const std::vector<std::pair<int, std::string>> texts = marshal_pulled(book, 1, 1, false);
  ASSERT_EQ(values.size(), 30000u);
  ASSERT_EQ(texts.size(), 30000u);
  EXPECT_TRUE(values == marshal_pulled(book, 4, 0, false));
  EXPECT_TRUE(texts == marshal_pulled(book, 4, 1, false));
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads, switching");
    const std::vector<std::pair<int, std::string>> pulled = marshal_pulled(book, threads, 0, true);
    ASSERT_EQ(pulled.size(), 30000u);
    size_t alone = 0, as_texts = 0;
    for (size_t i = 0; i < pulled.size(); ++i) {
      const auto& [flag, bytes] = pulled[i];
      if (flag == 2) {
        ASSERT_EQ(bytes, "row " + std::to_string(i + 1));
        ++alone;
        continue;
      }
      ASSERT_TRUE(bytes == (flag == 1 ? texts : values)[i].second) << "row " << i + 1;
      as_texts += flag;
    }
    EXPECT_GT(alone, 2u);
    EXPECT_GT(as_texts, 3000u);
    EXPECT_LT(as_texts, 27000u);
  }
}

TEST(ApiVersion, MacrosAndRunTimeAgreeWithTheProject) {
  EXPECT_STREQ(gridspill_version(), GRIDSPILL_VERSION_STRING);
  EXPECT_STREQ(GRIDSPILL_VERSION_STRING, GRIDSPILL_PROJECT_VERSION);
  EXPECT_EQ(std::to_string(GRIDSPILL_VERSION_MAJOR) + "." + std::to_string(GRIDSPILL_VERSION_MINOR) + "." +
                std::to_string(GRIDSPILL_VERSION_PATCH),
            GRIDSPILL_VERSION_STRING);
}

}  // namespace
}  // namespace gridspill::test
