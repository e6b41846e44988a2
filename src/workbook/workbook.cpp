// Placeholder until the reader lands.
#include "workbook/workbook.h"
namespace gridspill {
CellContent content_of(const Workbook&, const SheetData&, const CellEntry&) { return {}; }
const CellEntry* find_cell(const SheetData&, uint32_t, uint32_t) { return nullptr; }
std::span<const CellEntry> cells_of_row(const SheetData&, uint32_t) { return {}; }
const RowInfo* find_row(const SheetData&, uint32_t) { return nullptr; }
}  // namespace gridspill
