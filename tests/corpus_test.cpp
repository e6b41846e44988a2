// The real-world corpus: every workbook beside the repository in
// ../shared/corpus is listed, and each of its sheets converted, by the built
// binary under a time and memory limit. Each run must end cleanly: with its
// output, with an Error, or with a one-line fatal stop; never by a signal, a
// sanitizer report or a hang. A summary of the results is printed and kept.
// Then every listing and conversion runs again with other thread counts and
// with reads cut into pieces of a few bytes, and must give the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../fuzz/harness.h"
#include "support/fixture.h"
#include "support/process.h"

namespace gridspill::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kListHeader = "Liste of worksheets :\n";

// Each sheet is converted once per option set: the defaults with replacements
// (so a separator inside a cell does not end the run early), and every
// option that walks more of the view (hidden rows and columns, merged fill).
const std::vector<std::vector<std::string>> kOptionSets = {
    {"-r", "_", "-R", " "},
    {"-r", "_", "-R", " ", "-i", "both", "-f", "both", "-t", "both", "-n", "as-is"},
};

// Valid packages that other readers open: without a styles part, or with the
// workbook part found through the package's relationships. Each must be
// listed and converted, every sheet, with status 0.
const std::vector<std::string> kMustConvert = {
    "exceldatareader__Test_Issue_NoStyles_NoRAttribute.xlsx",
    "exceljs__test-issue-771.xlsx",
    "miniexcel__OpenXmlSDK_InsertCellValues.xlsx",
    "openpyxl__nonstandard_workbook_name.xlsx",
    "openspout__sheet_with_lots_of_shared_strings.xlsx",
    "openspout__xlsx_without_styles_file.xlsx",
    "parsexlsx__bug-32-2.xlsx",
    "phpspreadsheet__rootZipFiles.xlsx",
    "poi__59021.xlsx",
    "readxl__no-styles-or-sharedStrings-parts.xlsx",
    "sheetjs__wtf_path.xlsx",
    "tealeg__noStylesAndSharedStringsTest.xlsx",
    "tika__testDataConnections.xlsx",
    "tika__testDdeLink.xlsx",
    "xlnt__2_minimal.xlsx",
};

struct Job {
  std::string file;
  std::optional<uint32_t> sheet;  // absent: the listing
  size_t options = 0;             // index into kOptionSets
  ProcessResult result;
  std::string fault;  // empty when the run ended cleanly
};

std::vector<std::string> corpus_files(const fs::path& dir) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file() && entry.path().filename() != "SOURCES.md")
      files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

bool has_sanitizer_text(std::string_view err) {
  for (std::string_view mark : {"Sanitizer", "runtime error:", "==ERROR", "SUMMARY:"})
    if (err.find(mark) != std::string_view::npos) return true;
  return false;
}

bool is_one_line(std::string_view text) {
  return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

// Empty when the run ended as it may; else what went wrong.
std::string fault_of(const Job& job, double timeout) {
  const ProcessResult& r = job.result;
  if (r.timed_out) return "no end within " + std::to_string(static_cast<int>(timeout)) + " s (killed)";
  if (r.signal != 0) return "killed by signal " + std::to_string(r.signal) + " (" + strsignal(r.signal) + ")";
  if (has_sanitizer_text(r.err)) return "sanitizer report";
  switch (r.status) {
    case 0:
      // A reported Error may end with status 0 as well as 1.
      if (!r.err.empty() && !(is_one_line(r.err) && r.err.starts_with("Error: ")))
        return "status 0 with unexpected standard error";
      if (!job.sheet && !r.out.starts_with(kListHeader)) return "listing without its header line";
      return "";
    case 1:
      if (!is_one_line(r.err) || !r.err.starts_with("Error: "))
        return "status 1 without one \"Error: \" line";
      return "";
    case 101:
      if (!is_one_line(r.err)) return "fatal stop whose report is not one line";
      if (!job.sheet && !r.out.empty()) return "listing wrote output before a fatal stop";
      return "";
    default:
      return "unexpected status " + std::to_string(r.status);
  }
}

// The number of sheets a listing names: lines "<blanks><position>: <name>" in
// order from 0 (a name holding a line break cannot fake the next position).
uint32_t listed_sheets(std::string_view out) {
  out.remove_prefix(std::min(out.size(), kListHeader.size()));
  uint32_t count = 0;
  while (!out.empty()) {
    size_t end = out.find('\n');
    std::string_view line = out.substr(0, end);
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
    size_t digits = line.find_first_not_of(' ');
    std::string expected = std::to_string(count) + ": ";
    if (digits != std::string_view::npos && digits >= 1 && line.substr(digits).starts_with(expected)) ++count;
  }
  return count;
}

// Calls work(i) for every i below count on a pool of one worker per processor.
void for_each_in_parallel(size_t count, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) work(i);
  };
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (auto& thread : pool) thread.join();
}

// Runs every job.
void run_all(std::vector<Job>& jobs, const std::vector<std::string>& base_argv, const ProcessOptions& model,
             double timeout) {
  for_each_in_parallel(jobs.size(), [&](size_t i) {
    Job& job = jobs[i];
    ProcessOptions book = model;
    book.argv = base_argv;
    if (job.sheet) {
      book.stdout_mode = StdoutMode::Discard;  // some sheets write gigabytes
      book.argv.insert(book.argv.end(), kOptionSets[job.options].begin(), kOptionSets[job.options].end());
      book.argv.push_back("-w");
      book.argv.push_back(std::to_string(*job.sheet));
    } else {
      book.stdout_mode = StdoutMode::Capture;
      book.argv.push_back("-l");
    }
    book.argv.push_back(job.file);
    job.result = run_process(book);
    job.fault = fault_of(job, timeout);
  });
}

// The report of a fatal stop with the file's path taken out, so equal causes group.
std::string stop_cause(const Job& job) {
  std::string message = job.result.err;
  if (!message.empty() && message.back() == '\n') message.pop_back();
  for (size_t at; (at = message.find(job.file)) != std::string::npos;)
    message.replace(at, job.file.size(), "<file>");
  return message;
}

// The files whose listing and every conversion ended with status 0 and
// nothing on standard error.
std::set<std::string> converted_files(const std::vector<Job>& listings, const std::vector<Job>& conversions) {
  std::set<std::string> converted;
  for (const Job& job : listings)
    if (job.result.status == 0 && job.result.err.empty()) converted.insert(job.file);
  for (const Job& job : conversions)
    if (job.result.status != 0 || !job.result.err.empty()) converted.erase(job.file);
  return converted;
}

std::string summary(const std::vector<Job>& listings, const std::vector<Job>& conversions) {
  std::ostringstream s;
  std::map<int, size_t> list_status, convert_status;
  std::map<std::string, std::vector<std::string>> stops;  // cause -> files
  for (const Job& job : listings) {
    ++list_status[job.result.status];
    if (job.result.status == 101) stops[stop_cause(job)].push_back(fs::path(job.file).filename().string());
  }
  std::map<std::string, std::map<std::string, size_t>> errors;  // Error message -> file -> runs
  uint64_t peak_kib = 0;
  std::string peak_file;
  const Job* slowest = nullptr;
  for (const Job& job : conversions) {
    ++convert_status[job.result.status];
    if (job.result.status == 101)
      stops["(conversion) " + stop_cause(job)].push_back(fs::path(job.file).filename().string());
    if (job.result.err.starts_with("Error: "))
      ++errors[job.result.err.substr(0, job.result.err.find('\n'))][fs::path(job.file).filename().string()];
    if (job.result.peak_rss_kib > peak_kib) peak_kib = job.result.peak_rss_kib, peak_file = job.file;
    if (!slowest || job.result.seconds > slowest->result.seconds) slowest = &job;
  }
  s << "Corpus: " << listings.size() << " files listed; ending status of the listing:";
  for (auto [status, n] : list_status) s << " " << status << ": " << n << ";";
  std::set<size_t> option_sets;
  for (const Job& job : conversions) option_sets.insert(job.options);
  s << "\nConversions: " << conversions.size() << " runs (" << option_sets.size()
    << " option sets per sheet); ending status:";
  for (auto [status, n] : convert_status) s << " " << status << ": " << n << ";";
  if (slowest)
    s << "\nSlowest run: " << slowest->result.seconds << " s, " << fs::path(slowest->file).filename().string()
      << " sheet " << *slowest->sheet;
  s << "\nLargest peak memory: " << peak_kib / 1024 << " MiB, " << fs::path(peak_file).filename().string();
  s << "\nConverted in full (the listing and every sheet with status 0, nothing on standard error): "
    << converted_files(listings, conversions).size() << " files";
  s << "\n\nFatal stops, grouped by message:\n";
  for (const auto& [cause, files] : stops) {
    s << "  [" << files.size() << "] " << cause << "\n";
    for (const auto& file : files) s << "        " << file << "\n";
  }
  s << "\nErrors reported by conversions:\n";
  for (const auto& [message, files] : errors) {
    s << "  " << message << "\n";
    for (const auto& [file, n] : files) s << "        " << file << " (" << n << " runs)\n";
  }
  return s.str();
}

TEST(Corpus, EveryWorkbookEndsCleanly) {
  const fs::path dir = test::corpus_dir();
  if (!fs::is_directory(dir)) GTEST_SKIP() << "corpus not found at " << dir.string() << ": skipped";
  const std::vector<std::string> files = corpus_files(dir);
  ASSERT_FALSE(files.empty()) << "no workbooks in " << dir.string();
  // Under ThreadSanitizer the test below runs the threaded paths over the
  // corpus, a report failing its comparison; this one would add only time.
  if (built_with_tsan()) GTEST_SKIP() << "the sameness test covers the corpus under ThreadSanitizer";

  // Under AddressSanitizer (or ThreadSanitizer) runs are several times
  // slower, and an address-space limit cannot apply (its shadow memory
  // reserves terabytes); the sanitizer's own allocator limits stand in for it.
  const bool sanitized = built_with_asan() || built_with_tsan();
  const double timeout = sanitized ? 300 : 30;
  ProcessOptions model;
  model.timeout_seconds = timeout;
  model.address_space_limit = sanitized ? 0 : uint64_t{1} << 30;
  const std::vector<std::string> base_argv = {GRIDSPILL_BINARY};

  std::vector<Job> listings;
  for (const auto& file : files) listings.push_back(Job{file, std::nullopt, 0, {}, {}});
  run_all(listings, base_argv, model, timeout);

  std::vector<Job> conversions;
  for (const Job& listing : listings) {
    if (listing.result.status != 0 || !listing.fault.empty()) continue;
    uint32_t sheets = listed_sheets(listing.result.out);
    // Under a sanitizer only the option set that walks the most of the view
    // runs, so the sanitized suite stays within CI's time on two cores.
    for (uint32_t sheet = 0; sheet < sheets; ++sheet)
      for (size_t options = sanitized ? kOptionSets.size() - 1 : 0; options < kOptionSets.size(); ++options)
        conversions.push_back(Job{listing.file, sheet, options, {}, {}});
  }
  run_all(conversions, base_argv, model, timeout);

  const std::string report = summary(listings, conversions);
  std::cout << report;
  std::ofstream("corpus_summary.txt") << report;

  const std::set<std::string> converted = converted_files(listings, conversions);
  for (const std::string& name : kMustConvert) {
    const std::string file = (dir / name).string();
    if (fs::exists(file)) {
      EXPECT_TRUE(converted.count(file)) << name << " was not converted in full";
    }
  }

  for (const Job& job : listings)
    EXPECT_EQ(job.fault, "") << "gridspill -l " << job.file << "\n  stderr: " << job.result.err;
  for (const Job& job : conversions) {
    EXPECT_EQ(job.fault, "") << "sheet " << *job.sheet << " of " << job.file
                             << "\n  stderr: " << job.result.err;
    // The listing read the same workbook in full: converting it cannot fail to read it.
    if (job.fault.empty() && job.result.status == 101)
      ADD_FAILURE() << "listing succeeded but converting sheet " << *job.sheet << " of " << job.file
                    << " stopped: " << job.result.err;
  }
}

// Every corpus workbook read in process twice, with the common row and cell
// shapes read in place and with every element through the tokenizer: the two
// readings give the same view or the same failure.
TEST(Corpus, CommonShapesReadAsTheTokenizerReadsThem) {
  const fs::path dir = test::corpus_dir();
  if (!fs::is_directory(dir)) GTEST_SKIP() << "corpus not found at " << dir.string() << ": skipped";
  const std::vector<std::string> files = corpus_files(dir);
  ASSERT_FALSE(files.empty()) << "no workbooks in " << dir.string();
  std::vector<std::string> faults(files.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  // One worker under ThreadSanitizer: libzip's time conversions reach glibc's
  // tzset, whose lock the sanitizer cannot see, and two archives opened at
  // once read as a race. The reader's own threads are still watched.
  const unsigned worker_count =
      built_with_tsan() ? 1u : std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  for (unsigned t = 0; t < worker_count; ++t)
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < files.size();) {
        std::ifstream in(files[i], std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        faults[i] = fuzz::compare_readings(bytes.str());
      }
    });
  for (std::thread& worker : workers) worker.join();
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(faults[i], "") << files[i];
}

// How a run of the sameness test is made: the binary and its environment.
struct Setting {
  std::string name;
  std::string binary;
  std::vector<std::string> env;
  bool ranges = false;    // the rows of every sheet in ranges of a few rows on threads
  bool streamed = false;  // every sheet streamed: compared on the option sets that stream
};

// Sequential numbers over rows left out, the fill of merged areas, and an
// Error at the first cell that holds ";".
const std::vector<std::string> kRangeOptions = {"-n", "sequential", "-f", "both", "-t", "both"};

// Option sets of streamed sheets: the first fills merged areas, whose
// top-left cells then cross windows; the second ends at the first cell
// holding ";", often inside a row, and numbers the lines over hidden rows
// left out.
const std::vector<std::vector<std::string>> kStreamOptions = {
    {"-r", "_", "-R", " ", "-i", "rows", "-t", "both", "-n", "as-is", "-f", "both"},
    {"-n", "sequential", "-i", "columns", "-s", ";"},
};

// Which option set a conversion runs with.
enum class Options : uint8_t { Full, Ranges, Streamed, StreamedToAnError };

const std::vector<std::string>& options_of(Options options) {
  switch (options) {
    case Options::Full:
      return kOptionSets.back();
    case Options::Ranges:
      return kRangeOptions;
    case Options::Streamed:
      return kStreamOptions[0];
    case Options::StreamedToAnError:
      break;
  }
  return kStreamOptions[1];
}

// What must not change between settings.
struct Outcome {
  bool cut = false;  // the output passed the limit: only its first bytes count
  int status = -1;
  int signal = 0;
  bool timed_out = false;
  uint64_t out_digest = 0;
  uint64_t out_bytes = 0;
  std::string out;  // the listing only
  std::string err;
};

std::string describe(const Outcome& o) {
  std::ostringstream s;
  s << (o.cut ? "cut at the limit, " : "") << "status " << o.status << ", signal " << o.signal
    << (o.timed_out ? ", timed out" : "") << ", " << o.out_bytes << " bytes out (digest " << std::hex
    << o.out_digest << std::dec << "), stderr: " << o.err;
  return s.str();
}

bool same(const Outcome& a, const Outcome& b) {
  if (a.cut || b.cut) return a.cut == b.cut && a.out_digest == b.out_digest && a.out_bytes == b.out_bytes;
  return a.status == b.status && a.signal == b.signal && a.timed_out == b.timed_out &&
         a.out_digest == b.out_digest && a.out_bytes == b.out_bytes && a.out == b.out && a.err == b.err;
}

// Output, errors and exit status never depend on the thread count or on where
// the reads are cut. GRIDSPILL_TEST_PIECE (read by the test build of the
// program only) hands the readers that many bytes at a time and takes the
// threaded paths for inputs of any size, so that somewhere in the corpus a
// seam falls inside every construct: a tag, an attribute value, a multi-byte
// character, a comment, CDATA, an escape. Every setting is compared with the
// program on one thread, listing and fuller option set alike. A second set,
// without replacements, numbers the lines written (hidden rows left out) and
// ends at the first cell holding the separator: row ranges must start from
// the line count of one pass and stop where it stops; it is compared with the
// setting that cuts the rows of every sheet into ranges (`ranges`), as most
// corpus sheets are too small for ranges otherwise.
TEST(Corpus, ThreadCountsAndPieceSizesGiveTheSameBytes) {
  const fs::path dir = test::corpus_dir();
  if (!fs::is_directory(dir)) GTEST_SKIP() << "corpus not found at " << dir.string() << ": skipped";
  const std::vector<std::string> files = corpus_files(dir);
  ASSERT_FALSE(files.empty());

  // Under a sanitizer a run costs several times as much: the threaded paths
  // run once, in pieces, beside the run on one thread, and conversions go as
  // far as the sixteenth sheet of a workbook (its listing reads them all).
  const bool sanitized = built_with_asan() || built_with_tsan();
  // The reference keeps every sheet in memory: a budget no corpus sheet comes near.
  const Setting reference{
      "one thread", GRIDSPILL_BINARY, {"GRIDSPILL_THREADS=1", "GRIDSPILL_MEMORY=1048576"}};
  std::vector<Setting> settings;
  if (!sanitized) {
    for (const char* threads : {"2", "3", "8"})
      settings.push_back(Setting{std::string(threads) + " threads",
                                 GRIDSPILL_BINARY,
                                 {std::string("GRIDSPILL_THREADS=") + threads}});
    settings.push_back(Setting{"one thread, pieces of 1 byte",
                               GRIDSPILL_SEAMS_BINARY,
                               {"GRIDSPILL_THREADS=1", "GRIDSPILL_TEST_PIECE=1"}});
  }
  settings.push_back(Setting{"3 threads, pieces of 5 bytes",
                             GRIDSPILL_SEAMS_BINARY,
                             {"GRIDSPILL_THREADS=3", "GRIDSPILL_TEST_PIECE=5"},
                             true});
  // Every sheet streamed (read twice, its lines written as its cells come
  // again, in pieces from the points of the first reading on several threads).
  if (!sanitized) {
    settings.push_back(Setting{
        "streamed, 8 threads", GRIDSPILL_BINARY, {"GRIDSPILL_THREADS=8", "GRIDSPILL_MEMORY=0"}, false, true});
    settings.push_back(Setting{"streamed, one thread",
                               GRIDSPILL_BINARY,
                               {"GRIDSPILL_THREADS=1", "GRIDSPILL_MEMORY=0"},
                               false,
                               true});
    settings.push_back(Setting{"streamed, one thread, pieces of 2 bytes",
                               GRIDSPILL_SEAMS_BINARY,
                               {"GRIDSPILL_THREADS=1", "GRIDSPILL_TEST_PIECE=2", "GRIDSPILL_MEMORY=0"},
                               false,
                               true});
  }
  settings.push_back(Setting{"streamed, 3 threads, pieces of 3 bytes",  // points every few KiB
                             GRIDSPILL_SEAMS_BINARY,
                             {"GRIDSPILL_THREADS=3", "GRIDSPILL_TEST_PIECE=3", "GRIDSPILL_MEMORY=0"},
                             false,
                             true});

  const double timeout = sanitized ? 600 : 60;
  auto run = [&](const Setting& setting, const std::string& file, std::optional<uint32_t> sheet,
                 Options option_set) {
    ProcessOptions book;
    book.timeout_seconds = timeout;
    book.address_space_limit = sanitized ? 0 : uint64_t{1} << 30;
    book.env = setting.env;
    // One workbook writes 12 GB with these options: the first bytes stand for the rest.
    book.digest_limit = sanitized ? uint64_t{16} << 20 : uint64_t{256} << 20;
    book.argv = {setting.binary};
    if (sheet) {
      book.stdout_mode = StdoutMode::Digest;
      const std::vector<std::string>& options = options_of(option_set);
      book.argv.insert(book.argv.end(), options.begin(), options.end());
      book.argv.push_back("-w");
      book.argv.push_back(std::to_string(*sheet));
    } else {
      book.argv.push_back("-l");
    }
    book.argv.push_back(file);
    ProcessResult r = run_process(book);
    return Outcome{r.out_cut, r.status, r.signal, r.timed_out, r.out_digest, r.out_bytes, r.out, r.err};
  };

  // The listings on one thread say which sheets there are.
  struct Case {
    std::string file;
    std::optional<uint32_t> sheet;
    Options options;
    Outcome expected;
  };
  std::vector<Case> cases;
  for (const std::string& file : files) cases.push_back(Case{file, std::nullopt, Options::Full, {}});
  for_each_in_parallel(
      cases.size(), [&](size_t i) { cases[i].expected = run(reference, cases[i].file, {}, Options::Full); });
  for (size_t i = 0, listings = cases.size(); i < listings; ++i) {
    if (cases[i].expected.status != 0) continue;
    uint32_t sheets = listed_sheets(cases[i].expected.out);
    for (uint32_t sheet = 0; sheet < sheets && (!sanitized || sheet < 16); ++sheet)
      for (Options options : {Options::Full, Options::Ranges, Options::Streamed, Options::StreamedToAnError})
        cases.push_back(Case{cases[i].file, sheet, options, {}});
  }
  for_each_in_parallel(cases.size(), [&](size_t i) {
    if (cases[i].sheet) cases[i].expected = run(reference, cases[i].file, cases[i].sheet, cases[i].options);
  });

  std::vector<std::string> differences(cases.size() * settings.size());
  for_each_in_parallel(differences.size(), [&](size_t i) {
    const Case& c = cases[i / settings.size()];
    const Setting& setting = settings[i % settings.size()];
    const bool streaming = c.options == Options::Streamed || c.options == Options::StreamedToAnError;
    if (c.sheet && (streaming ? !setting.streamed : setting.streamed)) return;
    if (c.options == Options::Ranges && !setting.ranges) return;
    Outcome got = run(setting, c.file, c.sheet, c.options);
    if (!same(got, c.expected))
      differences[i] = setting.name + ": " + (c.sheet ? "sheet " + std::to_string(*c.sheet) : "listing") +
                       (c.options == Options::Ranges              ? " (numbered, filled, up to an Error)"
                        : c.options == Options::Streamed          ? " (streaming options)"
                        : c.options == Options::StreamedToAnError ? " (streaming options, up to an Error)"
                                                                  : "") +
                       " of " + c.file + "\n  expected " + describe(c.expected) + "\n  got      " +
                       describe(got);
  });
  size_t different = 0;
  for (const std::string& difference : differences) {
    if (difference.empty()) continue;
    if (++different <= 20) ADD_FAILURE() << difference;
  }
  EXPECT_EQ(different, 0u) << "runs that differ from the run on one thread";
  std::cout << cases.size() << " runs on one thread, each compared with " << settings.size()
            << " other settings\n";
}

}  // namespace
}  // namespace gridspill::test
