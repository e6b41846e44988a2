// generate: writes one benchmark workbook (mixed, wide, inline, merged, or multi:
// eight sheets of the mixed columns) with a given number of rows per sheet,
// deflated at level 6, and a .info file of its counts.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "workload.h"

namespace {

using gridspill::bench::Shape;
using gridspill::bench::WorkloadStats;

// The sheets of the multi workload: enough parts that reading them one after
// another, not at the same time, shows.
constexpr uint32_t kMultiSheets = 8;

int fail(const std::string& message) {
  std::fprintf(stderr, "generate: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: generate mixed|wide|inline|merged|multi ROWS OUTPUT.xlsx");
  std::string_view workload(argv[1]);
  bool multi = workload == "multi";
  auto shape = multi ? std::optional<Shape>(Shape::mixed) : gridspill::bench::shape_from_name(workload);
  if (!shape) return fail(std::string("unknown workload ") + argv[1]);
  uint32_t sheets = multi ? kMultiSheets : 1;
  uint32_t rows = 0;
  std::string_view count(argv[2]);
  auto parsed = std::from_chars(count.data(), count.data() + count.size(), rows);
  if (parsed.ec != std::errc() || parsed.ptr != count.data() + count.size() || rows == 0)
    return fail("ROWS must be a number from 1 to 4294967295");
  std::string output = argv[3];
  WorkloadStats stats;
  std::string error = gridspill::bench::write_workbook(*shape, rows, output, stats, sheets);
  if (!error.empty()) return fail(error);

  std::string info_path = output + ".info";
  std::FILE* info = std::fopen(info_path.c_str(), "w");
  if (!info) return fail("cannot write " + info_path);
  std::fprintf(info,
               "workload %s\nsheets %llu\nrows %llu\ncolumns %llu\nstored_cells %llu\nmerged_areas %llu\n"
               "shared_strings %llu\nshared_string_text_bytes %llu\nsheet_xml_bytes %llu\n",
               multi ? "multi" : std::string(gridspill::bench::name_of(*shape)).c_str(),
               static_cast<unsigned long long>(stats.sheets), static_cast<unsigned long long>(stats.rows),
               static_cast<unsigned long long>(stats.columns),
               static_cast<unsigned long long>(stats.stored_cells),
               static_cast<unsigned long long>(stats.merged_areas),
               static_cast<unsigned long long>(stats.shared_strings),
               static_cast<unsigned long long>(stats.shared_string_text_bytes),
               static_cast<unsigned long long>(stats.sheet_xml_bytes));
  if (std::fclose(info) != 0) return fail("cannot write " + info_path);
  return 0;
}
