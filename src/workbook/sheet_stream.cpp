// The second reading of a measured sheet, and the extent of its measure.
#include "workbook/sheet_stream.h"

#include <algorithm>
#include <atomic>

#include "workbook/shared_strings.h"

namespace gridspill {

void measured_extent(const SheetMeasure& measure, const SharedStrings& strings, uint32_t& last_column,
                     uint32_t& last_row) {
  last_column = measure.last_column;
  last_row = measure.last_row;
  const size_t named = std::min(measure.shared_columns.size(), strings.entries.size());
  for (size_t index = 0; index < named; ++index) {
    if (measure.shared_columns[index] == 0 || entry_text(strings, index).empty()) continue;
    last_column = std::max(last_column, measure.shared_columns[index]);
    last_row = std::max(last_row, measure.shared_rows[index]);
  }
}

namespace {
std::atomic<size_t> test_window{0};
}  // namespace

void set_test_window_cells(size_t cells) { test_window.store(cells, std::memory_order_relaxed); }

std::optional<ReaderError> stream_sheet(
    const Workbook& workbook, size_t window_cells,
    const std::function<bool(SheetData& sheet, uint32_t last_row)>& full) {
  const SheetStream& stream = *workbook.stream;
  const std::vector<StoredKind> kinds = shared_string_kinds(workbook.shared_strings);
  const size_t test_cells = test_window.load(std::memory_order_relaxed);
  Window window{test_cells > 0 ? test_cells : window_cells, full};
  SheetContext context{*stream.archive, &kinds, stream.shared_strings_part, stream.styles_part,
                       stream.style_count};
  context.window = &window;
  SheetData sheet;
  SheetLinks links;
  return read_sheet_window(context, stream.part, sheet, links);
}

}  // namespace gridspill
