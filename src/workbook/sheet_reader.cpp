// The readings of a worksheet part by the walk (sheet_walk.h): kept whole within
// a budget, in windows for a second reading, or a piece at a time.
#include "workbook/sheet_reader.h"

#include <algorithm>

#include "platform/processors.h"
#include "workbook/sheet_elements.h"
#include "workbook/sheet_measure.h"
#include "workbook/sheet_pieces.h"
#include "workbook/sheet_records.h"
#include "workbook/sheet_values.h"
#include "workbook/sheet_walk.h"

namespace gridspill {

namespace {

// Room for the next cells, backed by memory 2 MiB at a time in one call
// instead of a page fault every 256 cells: converting 10M cells on one thread,
// 46,839 page faults became 7,773 and the system time 0.175 s to 0.130 s (medians
// of 20 runs).
void SheetReader::grow_cells(uint32_t row) {
  TrivialArray<CellEntry>& cells = sheet_.cells;
  if (window_ != nullptr) {
    // Rows complete once a cell of a later row comes; not inside a text
    // being gathered into the sheet's texts.
    if (cells.size() >= window_->cells && row > cells.back().row && !text_open()) {
      if (!window_->full(sheet_, cells.back().row)) throw WindowClosed{};
      cells.clear();
      sheet_.text.clear();
      sheet_.cell_rows.clear();
    }
    if (cells.size() == cells.capacity()) cells.reserve(cells.size() + cells.size() / 2 + 16);
    backed_end_ =
        cells.size() < window_->cells ? std::min(cells.capacity(), window_->cells) : cells.size() + 1;
    return;
  }
  // Past the budget before any more room is made for cells that would be let go of.
  if (piece_ == nullptr && cells.size() * sizeof(CellEntry) + sheet_.text.size() > context_.keep_at_most)
    throw OverBudget{};
  if (cells.size() == cells.capacity())
    cells.reserve(cells_to_reserve(cells.size(), part_.xml().offset(), part_.declared_size()));
  if (piece_ != nullptr) {
    backed_end_ = cells.capacity();  // a piece's cells are kept from piece to piece, backed already
    return;
  }
  constexpr size_t kBackedStep = (size_t{2} << 20) / sizeof(CellEntry);
  backed_end_ = std::min(cells.capacity(), cells.size() + kBackedStep);
  cells.populate(backed_end_ - cells.size());
  take_kinds();  // looked for at every step of backed room
}

// The kinds, if they came meanwhile, for the cells from the next one on; a
// whole reading only (a piece's cells take theirs when joined). Once taken
// they stay, in the later parts of the sheet too.
void SheetReader::take_kinds() {
  if (kinds_ != nullptr || piece_ != nullptr) return;
  kinds_ = late_kinds(context_);
  if (kinds_ != nullptr && links_.kinds_from == SIZE_MAX) links_.kinds_from = sheet_.cells.size();
}

}  // namespace

uint64_t resume_spacing(uint64_t declared) {
  if (test_piece_size() > 0 || EntryStream::test_small_points())
    return std::max<uint64_t>(2048, declared / 64);
  return std::max<uint64_t>(uint64_t{2} << 20, declared / 1024);
}

uint64_t cells_to_reserve(uint64_t size, uint64_t consumed, uint64_t declared) {
  uint64_t wanted = size + size / 2 + 16;
  if (consumed > 0 && declared > consumed) {
    // Clamped while a double: a size declared near 2^64 puts the estimate
    // past what uint64_t holds, where the conversion is undefined.
    const double estimate = static_cast<double>(size) * (static_cast<double>(declared) / consumed) * 1.02;
    const uint64_t most = size * 8;
    wanted = std::max(wanted, estimate < static_cast<double>(most)
                                  ? std::min(static_cast<uint64_t>(estimate) + 16, most)
                                  : most);
  }
  return wanted;
}

std::optional<ReaderError> read_sheet_part(const SheetContext& context, std::string_view part,
                                           SheetData& sheet, SheetLinks& links) {
  if (worth_pieces(context, part, sheet, links)) {
    const bool read = read_sheet_in_pieces(context, part, sheet, links);
    if (read || links.over_budget) return std::nullopt;
    std::string name = std::move(sheet.name);
    sheet = SheetData{};
    sheet.name = std::move(name);
    links = SheetLinks{};
  }
  links.indexed = false;
  try {
    SheetReader reader(context, part, sheet, links);
    return reader.run();
  } catch (const OverBudget&) {
    links.over_budget = true;
    return std::nullopt;
  }
}

std::optional<ReaderError> read_sheet_window(const SheetContext& context, std::string_view part,
                                             SheetData& sheet, SheetLinks& links) {
  try {
    SheetReader reader(context, part, sheet, links);
    if (std::optional<ReaderError> failure = reader.run()) return failure;
  } catch (const WindowClosed&) {
    return std::nullopt;
  }
  if (!sheet.cells.empty()) (void)context.window->full(sheet, UINT32_MAX);
  return std::nullopt;
}

std::optional<ReaderError> read_sheet_piece(const SheetContext& context, std::string_view part,
                                            SheetPiece& piece, SheetData& sheet, SheetLinks& links) {
  SheetReader reader(context, part, sheet, links, &piece);
  return reader.run();
}

void resolve_shared_kinds(std::span<CellEntry> cells, const std::vector<StoredKind>& kinds) {
  for (CellEntry& cell : cells) {
    if (cell.stored() != StoredKind::SharedPlain) continue;
    StoredKind kind = kinds[cell.value.shared];
    if (kind == StoredKind::Blank)
      cell.set_blank();
    else if (kind != StoredKind::SharedPlain)  // unchanged cells are not written: most lines stay clean
      cell.set_shared(kind, cell.value.shared);
  }
}

void take_late_kinds(const SheetContext& context, SheetData& sheet, SheetLinks& links) {
  if (links.kinds_from == 0) return;
  const std::vector<StoredKind>* kinds = late_kinds(context);
  if (kinds == nullptr || links.shared_limit > kinds->size()) return;
  std::span<CellEntry> cells(sheet.cells);
  resolve_shared_kinds(cells.first(std::min(links.kinds_from, cells.size())), *kinds);
  links.kinds_from = 0;
}

}  // namespace gridspill
