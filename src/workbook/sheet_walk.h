// The walk of a worksheet part's elements (SheetReader): its state and steps,
// defined in sheet_elements.h, sheet_values.h, sheet_records.h and sheet_measure.h.
// Those are included by sheet_reader.cpp alone: in one translation unit the steps
// inline as the compiler judges best (apart, a sheet's reading took 3-6% more instructions).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/common_shape.h"
#include "workbook/names.h"
#include "workbook/parts.h"
#include "workbook/rich_text.h"
#include "workbook/sheet_reader.h"
#include "workbook/text_check.h"

namespace gridspill {

namespace {

// What the `t` attribute makes of a cell's value text.
enum class CellType : uint8_t {
  Classified,  // "n", "e" or none: classify_text
  Shared,      // "s": an index into the shared strings
  Text,        // "str" and "d": the text itself
  Boolean,     // "b"
  Inline,      // "inlineStr": the text of `is`
  Unknown,     // anything else: stays Blank
};

// What is done with the text of a v: gathered whole for a value that counts
// by its text; only checked, in pieces, for one that counts for nothing or,
// in a boolean cell, only by being "1".
enum class Collect : uint8_t { None, Value, Check, Boolean };

constexpr uint32_t kMaxColumn = (1u << 27) - 1;  // the width of CellEntry::column
constexpr uint32_t kMaxLinkColumn = 18278;       // ZZZ, the last column a reference can name

uint64_t position_key(uint32_t row, uint32_t column) { return (uint64_t{row} << 32) | column; }

// Thrown by a second reading's window that ends it (Window::full gave false),
// caught by read_sheet_window.
struct WindowClosed {};

// Thrown by a kept sheet's reading past SheetContext::keep_at_most, caught
// by read_sheet_part.
struct OverBudget {};

class SheetReader {
 public:
  SheetReader(const SheetContext& context, std::string_view part, SheetData& sheet, SheetLinks& links,
              SheetPiece* piece = nullptr)
      : context_(context),
        part_name_(part),
        sheet_(sheet),
        links_(links),
        piece_(piece),
        kinds_(context.shared_kinds) {
    if (piece != nullptr && piece->resumed) have_row_ = true, previous_row_ = piece->previous_row;
  }

  std::optional<ReaderError> run();

 private:
  std::optional<ReaderError> start_element(std::string_view name, bool empty);
  std::optional<ReaderError> end_element(std::string_view name);
  std::optional<ReaderError> start_row(bool empty);
  std::optional<ReaderError> add_row(const RowAttributes& attributes, bool empty);
  bool read_common_row(std::optional<ReaderError>& failure);
  std::optional<ReaderError> start_cell(bool empty);
  std::optional<ReaderError> add_cell(const CellAttributes& attributes, bool empty);
  [[gnu::always_inline]] bool add_common_cell(const CellAttributes& attributes);
  bool read_common_cell(std::optional<ReaderError>& failure);
  // Inside a v being collected or an is being gathered.
  bool text_open() const { return collect_ != Collect::None || inline_string_.active(); }
  // Between the elements read as units, inside `depth` others (1 to
  // kPieceDepth): where a piece may end, or a piece of a reading again begin.
  bool between_units(size_t depth) const {
    return !(in_row_ || in_cell_ || in_cols_ || in_merge_cells_ || text_open()) && depth > 0 &&
           depth <= kPieceDepth;
  }
  void start_value();
  std::optional<ReaderError> end_value(std::string_view raw, bool preserved);
  std::optional<ReaderError> end_checked_value();
  std::optional<ReaderError> end_other_value(std::string_view raw, bool preserved);
  std::optional<ReaderError> end_common_inline(std::string_view raw);
  bool end_digits_value(std::string_view raw) { return end_digits_value<false>(raw); }
  template <bool kNegative>
  bool end_digits_value(std::string_view raw);
  [[gnu::noinline]] bool end_negative_digits_value(std::string_view raw);
  [[gnu::noinline]] bool end_long_digits_value(std::string_view raw);
  [[gnu::noinline]] bool end_rounded_value(std::string_view raw, bool point_last);
  [[gnu::always_inline]] inline bool store_digits(uint64_t mantissa, size_t decimals, bool negative = false);
  std::optional<ReaderError> end_inline();
  std::optional<ReaderError> add_column();
  std::optional<ReaderError> add_merged_area();
  std::optional<ReaderError> add_hyperlink();
  std::optional<ReaderError> check_links();
  std::optional<ReaderError> at_end();
  std::optional<ReaderError> end_piece();
  std::optional<ReaderError> unjoinable() { return stop("a piece that cannot be joined"); }

  std::optional<ReaderError> check_style(std::string_view value);
  std::optional<ReaderError> check_utf8();
  bool add_text(std::string_view text, TextRef& ref);
  void defer_shared(CellEntry& entry, uint32_t index);
  void grow_cells(uint32_t row);
  void measure_cell(uint32_t row, uint32_t column);
  void measure_last();
  void take_kinds();
  void cover_column(uint32_t column);
  void note_row_start(uint64_t offset, size_t outer_depth);

  CellEntry& cell() { return sheet_.cells.back(); }

  // The one place a cell is added: blank, at its position; its value follows.
  CellEntry& place_cell(uint32_t row, uint32_t column) {
    TrivialArray<CellEntry>& cells = sheet_.cells;
    if (check_only_) {  // one cell at a time: the one being read
      if (measure_) measure_cell(row, column);
      cells.clear();
      ++links_.checked_cells;
    }
    if (cells.size() >= backed_end_) grow_cells(row);
    CellEntry entry;  // built whole, then stored at once
    entry.row = row;
    entry.column = column;
    entry.column_absolute = 0;
    entry.row_absolute = 0;
    entry.set_blank();
    return cells.emplace_back(entry);
  }

  const SheetContext& context_;
  const bool check_only_ = context_.check_only;
  const bool measure_ = context_.check_only && context_.measure;
  const bool keep_records_ = (!context_.check_only && !context_.again) || context_.measure;
  Window* const window_ = context_.window;
  std::string_view part_name_;
  SheetData& sheet_;
  SheetLinks& links_;
  SheetPiece* piece_;  // null when reading the whole part
  // The shared kinds, once known (SheetContext::shared_kinds); null while
  // shared-string cells are deferred.
  const std::vector<StoredKind>* kinds_;
  // Where the start tags of the open elements begin, by depth, in a piece.
  static constexpr size_t kPieceDepth = 4;
  size_t tag_starts_[kPieceDepth] = {};
  PartStream part_;
  NameResolver names_{Namespace::SpreadsheetMain};

  // Where the pass stands.
  bool in_row_ = false;
  bool in_cell_ = false;
  bool in_cols_ = false;
  bool in_merge_cells_ = false;
  bool have_row_ = false;  // a row element was seen: previous_row_ holds its number
  uint32_t previous_row_ = 0;
  uint32_t row_number_ = 0;     // of the row element the cells are in
  uint32_t last_column_ = 0;    // of the previous c of that row element
  ExpectedReference expected_;  // the r of the next cell, most likely
  // The cells up to here have room backed by memory (grow_cells); at most the capacity.
  size_t backed_end_ = 0;
  CellType type_ = CellType::Unknown;

  // Character data of a v being gathered, raw, and its rewriting; or the
  // checks of one passed over, and a boolean's value.
  Collect collect_ = Collect::None;
  bool preserve_ = false;  // the v is marked xml:space="preserve" in a text-result cell
  std::string raw_;
  std::string scratch_;
  TextCheck check_;
  BooleanText boolean_;

  // The text of an inline string, active inside `is`.
  RichTextCollector inline_string_{RichTextCollector::Space::TrimUnlessPreserved, "the texts exceed 4 GiB"};

  // Columns that a record covers, for hyperlinks; rebuilt after the records change.
  std::vector<bool> covered_;
  bool covered_valid_ = false;

  std::vector<std::string> link_ids_;  // r:id of this part's hyperlinks
  std::string upper_;

  // Row starts kept for a second reading (SheetMeasure::resume_rows): the
  // next is the first at or past resume_next_; start tags read by depth, to
  // tell that the elements open at the first were never closed.
  const uint64_t spacing_ =
      measure_ && piece_ == nullptr ? resume_spacing(context_.archive.declared_size(part_name_)) : 0;
  uint64_t resume_next_ = UINT64_MAX;
  uint64_t opens_[kPieceDepth + 1] = {};
  size_t resume_depth_ = 0;
  uint64_t resume_opens_ = 0;
  bool awaiting_row_after_ = false;
};

}  // namespace

}  // namespace gridspill
