// generate: writes one benchmark workbook (mixed, wide, inline or merged) with
// a given number of rows, deflated at level 6, and a .info file of its counts.
#include <charconv>
#include <cstdio>
#include <string>

#include "workload.h"

namespace {

using gridspill::bench::WorkloadStats;

int fail(const std::string& message) {
  std::fprintf(stderr, "generate: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: generate mixed|wide|inline|merged ROWS OUTPUT.xlsx");
  auto shape = gridspill::bench::shape_from_name(argv[1]);
  if (!shape) return fail(std::string("unknown workload ") + argv[1]);
  uint32_t rows = 0;
  std::string_view count(argv[2]);
  auto parsed = std::from_chars(count.data(), count.data() + count.size(), rows);
  if (parsed.ec != std::errc() || parsed.ptr != count.data() + count.size() || rows == 0)
    return fail("ROWS must be a number from 1 to 4294967295");
  std::string output = argv[3];
  WorkloadStats stats;
  std::string error = gridspill::bench::write_workbook(*shape, rows, output, stats);
  if (!error.empty()) return fail(error);
  std::string_view sheet_name = gridspill::bench::name_of(*shape);

  std::string info_path = output + ".info";
  std::FILE* info = std::fopen(info_path.c_str(), "w");
  if (!info) return fail("cannot write " + info_path);
  std::fprintf(info,
               "workload %s\nrows %llu\ncolumns %llu\nstored_cells %llu\nmerged_areas %llu\n"
               "shared_strings %llu\nshared_string_text_bytes %llu\nsheet_xml_bytes %llu\n",
               std::string(sheet_name).c_str(), static_cast<unsigned long long>(stats.rows),
               static_cast<unsigned long long>(stats.columns),
               static_cast<unsigned long long>(stats.stored_cells),
               static_cast<unsigned long long>(stats.merged_areas),
               static_cast<unsigned long long>(stats.shared_strings),
               static_cast<unsigned long long>(stats.shared_string_text_bytes),
               static_cast<unsigned long long>(stats.sheet_xml_bytes));
  if (std::fclose(info) != 0) return fail("cannot write " + info_path);
  return 0;
}
