// read_workbook over generated workbooks of each shape: the whole reader
// (archive, inflate, XML, cell contents) in cells and sheet bytes per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "workbook/read_workbook.h"
#include "workload.h"

namespace {

using gridspill::bench::Shape;
using gridspill::bench::WorkloadStats;

// Gives the benchmark one generated workbook per shape and reads it anew in each iteration.
// generated() writes the file on the first request and keeps its path and counts in a static map,
// so generation stays outside the timed loop and the rates can be computed from the kept counts.
// An empty path marks a file that could not be written.
struct GeneratedFile {
  std::string path;
  WorkloadStats stats;
};

// One file per shape in the temporary directory, made once and removed at exit.
const GeneratedFile& generated(Shape shape) {
  static std::map<Shape, GeneratedFile> files;
  auto found = files.find(shape);
  if (found != files.end()) return found->second;
  const char* dir = std::getenv("TMPDIR");
  GeneratedFile file;
  file.path = std::string(dir && *dir ? dir : "/tmp") + "/gridspill-read-bench-" +
              std::string(gridspill::bench::name_of(shape)) + "-" + std::to_string(getpid()) + ".xlsx";
  // 2000 wide rows of 200 columns and 40000 mixed rows of 10 both make 400000 cells.
  uint32_t rows = shape == Shape::wide ? 2000 : 40000;
  std::string error = gridspill::bench::write_workbook(shape, rows, file.path, file.stats);
  if (!error.empty()) file.path.clear();
  // The static initializer registers the handler once. It does so after files was constructed, so
  // at exit the handler runs before the map is destroyed.
  static bool cleanup = [] {
    std::atexit([] {
      for (auto& [shape, file] : files)
        if (!file.path.empty()) unlink(file.path.c_str());
    });
    return true;
  }();
  (void)cleanup;
  return files.emplace(shape, file).first->second;
}

void BM_ReadWorkbook(benchmark::State& state) {
  Shape shape = static_cast<Shape>(state.range(0));
  const GeneratedFile& file = generated(shape);
  if (file.path.empty()) {
    state.SkipWithError("cannot write the workbook");
    return;
  }
  for (auto _ : state) {
    // Declared inside the loop, so each read starts from an empty workbook and freeing it is timed
    // too.
    gridspill::Workbook workbook;
    if (auto error = gridspill::read_workbook(file.path, workbook)) {
      state.SkipWithError(error->description.c_str());
      break;
    }
    benchmark::DoNotOptimize(workbook.sheets.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.stats.sheet_xml_bytes));
  state.counters["cells"] = benchmark::Counter(
      static_cast<double>(state.iterations() * file.stats.stored_cells), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(gridspill::bench::name_of(shape)));
}

}  // namespace

BENCHMARK(BM_ReadWorkbook)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
