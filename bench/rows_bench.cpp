// Row assembly and output: convert_sheet over a workbook already in memory,
// writing to /dev/null, per shape, for merged fill off and on, through the
// loop used on a terminal, and with the rows in ranges on the default threads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "gridspill/output.h"
#include "gridspill/rows.h"
#include "platform/processors.h"
#include "workbook/read_workbook.h"
#include "workload.h"

namespace {

using gridspill::bench::Shape;

struct Loaded {
  gridspill::Workbook workbook;
  gridspill::bench::WorkloadStats stats;
  std::string error;
};

// Each shape generated to a temporary file, read once and kept.
const Loaded& loaded(Shape shape) {
  static std::map<Shape, std::unique_ptr<Loaded>> books;
  auto found = books.find(shape);
  if (found != books.end()) return *found->second;
  auto book = std::make_unique<Loaded>();
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/gridspill-rows-bench-" +
                     std::string(gridspill::bench::name_of(shape)) + "-" + std::to_string(getpid()) + ".xlsx";
  uint32_t rows = shape == Shape::wide ? 2000 : 40000;
  book->error = gridspill::bench::write_workbook(shape, rows, path, book->stats);
  if (book->error.empty()) {
    if (auto error = gridspill::read_workbook(path, book->workbook)) book->error = error->description;
  }
  unlink(path.c_str());
  return *books.emplace(shape, std::move(book)).first->second;
}

// An output to /dev/null: the sink costs a write call per 256 KiB and nothing else.
int null_descriptor() {
  static const int null = open("/dev/null", O_WRONLY);
  return null;
}

// The written bytes go to /dev/null either way; `device` picks the loop, so the
// terminal one (texts through the control-character notation) is timed too.
// `threads` 1: the loop on the calling thread alone, as before threads.
void convert(benchmark::State& state, gridspill::OutputDevice device, unsigned threads) {
  static const unsigned default_threads = gridspill::thread_count();
  gridspill::set_thread_count(threads ? threads : default_threads);
  if (null_descriptor() < 0) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  gridspill::Output out(null_descriptor(), STDERR_FILENO, device);
  Shape shape = static_cast<Shape>(state.range(0));
  auto fill = static_cast<gridspill::FillMergedCells>(state.range(1));
  const Loaded& book = loaded(shape);
  if (!book.error.empty() || book.workbook.sheets.empty()) {
    state.SkipWithError(book.error.empty() ? "no sheet" : book.error.c_str());
    return;
  }
  gridspill::Arguments arguments;
  arguments.fill_merged_cells = fill;
  for (auto _ : state) {
    if (auto error = gridspill::convert_sheet(arguments, book.workbook, book.workbook.sheets[0], out)) {
      state.SkipWithError(error->message.c_str());
      break;
    }
  }
  out.flush();
  state.counters["cells"] = benchmark::Counter(
      static_cast<double>(state.iterations() * book.stats.stored_cells), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(gridspill::bench::name_of(shape)) + " fill " +
                 std::string(gridspill::to_text(fill)));
}

void BM_ConvertSheet(benchmark::State& state) { convert(state, gridspill::OutputDevice::other, 1); }
void BM_ConvertSheetToTerminal(benchmark::State& state) {
  convert(state, gridspill::OutputDevice::terminal, 1);
}
void BM_ConvertSheetOnThreads(benchmark::State& state) { convert(state, gridspill::OutputDevice::other, 0); }

}  // namespace

BENCHMARK(BM_ConvertSheet)
    ->Args({static_cast<int>(Shape::mixed), 0})
    ->Args({static_cast<int>(Shape::wide), 0})
    ->Args({static_cast<int>(Shape::inline_strings), 0})
    ->Args({static_cast<int>(Shape::merged), 0})
    ->Args({static_cast<int>(Shape::merged), 3})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertSheetOnThreads)
    ->Args({static_cast<int>(Shape::mixed), 0})
    ->Args({static_cast<int>(Shape::wide), 0})
    ->Args({static_cast<int>(Shape::merged), 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ConvertSheetToTerminal)
    ->Args({static_cast<int>(Shape::mixed), 0})
    ->Args({static_cast<int>(Shape::inline_strings), 0})
    ->Unit(benchmark::kMillisecond);
