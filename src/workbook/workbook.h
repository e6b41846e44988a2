// The workbook view: what the conversion knows of an .xlsx file. Built once by
// read_workbook (read_workbook.h), read-only afterwards.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/reader_error.h"
#include "workbook/trivial_array.h"

namespace gridspill {

// The six kinds of raw cell content.
enum class CellKind : uint8_t { Plain, Runs, Number, Boolean, ErrorValue, Blank };

// The eight error literals, in this order.
enum class ErrorLiteral : uint8_t { Div0, Name, NA, Num, Value, Ref, Null, Data };

// One run of rich text: where its text lies in the text of the string that
// holds it (CellContent::text for a Runs content). Only the text is kept.
struct TextRun {
  uint32_t offset;
  uint32_t length;
};

// The raw content of one stored cell, resolved into views of the texts it
// refers to. The views live as long as the Workbook.
struct CellContent {
  CellKind kind = CellKind::Blank;
  std::string_view text;                    // Plain: the text. Runs: the run texts joined.
  std::span<const TextRun> runs;            // Runs only; never empty then; pieces of `text`
  double number = 0;                        // Number only
  bool boolean = false;                     // Boolean only
  ErrorLiteral error = ErrorLiteral::Div0;  // ErrorValue only
};

// The text of one of a Runs content's runs.
inline std::string_view run_text(const CellContent& content, const TextRun& run) {
  return content.text.substr(run.offset, run.length);
}

// How a cell's content is stored: the public kinds plus where a text lives.
enum class StoredKind : uint8_t {
  Blank,
  Text,         // Plain text in SheetData::text at value.text
  SharedPlain,  // Plain text of shared string value.shared
  SharedRuns,   // Runs of shared string value.shared
  Number,       // number(): value.number, or a decimal's digits kept in it
  False,
  True,
  ErrorValue,  // value.error
};

struct TextRef {
  uint32_t offset;
  uint32_t length;
};

// One stored cell: 16 bytes, no heap memory of its own.
struct CellEntry {
  uint32_t row;                  // row 1 is 1; 0 only when r's digits are zeros
  uint32_t column : 27;          // column A is 1; always at least 1
  uint32_t column_absolute : 1;  // r had "$" before its letters
  uint32_t row_absolute : 1;     // r had "$" before its digits
  uint32_t kind : 3;             // a StoredKind
  union {
    double number;  // Number only, through number() or the decimal's accessors
    uint32_t shared;
    TextRef text;
    ErrorLiteral error;
  } value;

  StoredKind stored() const { return static_cast<StoredKind>(kind); }

  // The content, set by its kind: the only writes of `kind` and `value`.
  void set_blank() {  // with a zero value, as every blank cell holds it
    kind = static_cast<uint32_t>(StoredKind::Blank);
    value.number = 0;
  }
  void set_text(TextRef text) {
    kind = static_cast<uint32_t>(StoredKind::Text);
    value.text = text;
  }
  // `shared_kind` is SharedPlain or SharedRuns, as the entry `index` holds.
  void set_shared(StoredKind shared_kind, uint32_t index) {
    kind = static_cast<uint32_t>(shared_kind);
    value.shared = index;
  }
  void set_number(double number) {
    kind = static_cast<uint32_t>(StoredKind::Number);
    value.number = number != number ? kNaN : number;  // one NaN only: none looks like a decimal
  }
  // A number read from a decimal text of `digits` (below 2^46: at most 14
  // significant digits, no trailing zero after a point), `places` of them
  // after the point (at most 15), negated when `negative`. That text is the
  // number's shortest round-trip text, so the row loop writes it without the
  // search for the digits. Kept in the bits of a NaN no other number has:
  // quiet, with the bit below the quiet bit set.
  void set_decimal(uint64_t digits, uint32_t places, bool negative) {
    kind = static_cast<uint32_t>(StoredKind::Number);
    value.number = std::bit_cast<double>(uint64_t{negative} << 63 | kDecimalTag |
                                         uint64_t{places} << kPlacesShift | digits);
  }
  bool is_decimal() const { return (std::bit_cast<uint64_t>(value.number) & kDecimalTag) == kDecimalTag; }
  uint64_t decimal_digits() const { return std::bit_cast<uint64_t>(value.number) & (kDecimalLimit - 1); }
  uint32_t decimal_places() const {
    return static_cast<uint32_t>(std::bit_cast<uint64_t>(value.number) >> kPlacesShift) & 15;
  }
  bool decimal_negative() const { return std::signbit(value.number); }
  // A Number's value; a decimal's is the one division its text reads as
  // (exact operands: one correct rounding).
  double number() const {
    if (!is_decimal()) return value.number;
    const double magnitude = static_cast<double>(decimal_digits()) / kPowersOfTen[decimal_places()];
    return decimal_negative() ? -magnitude : magnitude;
  }

  static constexpr uint64_t kDecimalLimit = uint64_t{1} << 46;
  static constexpr int kPlacesShift = 46;
  static constexpr uint64_t kDecimalTag = uint64_t{0x1FFF} << 50;  // every exponent bit, quiet, tag
  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // 10^0 to 10^16, each exact: the places a decimal, or a value read whole, may have.
  static constexpr double kPowersOfTen[17] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7, 1e8,
                                              1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};
  void set_boolean(bool boolean) {
    kind = static_cast<uint32_t>(boolean ? StoredKind::True : StoredKind::False);
  }
  void set_error(ErrorLiteral error) {
    kind = static_cast<uint32_t>(StoredKind::ErrorValue);
    value.error = error;
  }
};
static_assert(sizeof(CellEntry) == 16);
static_assert((std::bit_cast<uint64_t>(CellEntry::kNaN) & CellEntry::kDecimalTag) != CellEntry::kDecimalTag);

// The cells of one row number: cells[begin, end) of SheetData::cells.
struct CellRow {
  uint32_t row;
  uint32_t begin;
  uint32_t end;
};

// A row record. Consecutive row numbers that share the flag stay one record,
// rows first..last, so that rows written alike cost one record however many
// elements wrote them.
struct RowInfo {
  uint32_t first;
  uint32_t last;
  bool hidden;
};

// A column record. A `col` range stays one record: columns first..last share
// the flag, and a column inside several records is decided by the first.
struct ColumnInfo {
  uint32_t first;
  uint32_t last;
  bool hidden;
};

struct MergedArea {
  std::optional<uint32_t> start_column;
  std::optional<uint32_t> start_row;
  std::optional<uint32_t> end_column;
  std::optional<uint32_t> end_row;
};

struct SheetData {
  std::string name;
  TrivialArray<CellEntry> cells;    // sorted by (row, column), one per position
  std::vector<CellRow> cell_rows;   // ascending row, one per row holding cells
  std::vector<RowInfo> rows;        // ascending, disjoint; touching ones differ in flag
  std::vector<ColumnInfo> columns;  // stored order
  std::vector<MergedArea> merged;   // stored order
  std::string text;                 // the texts of StoredKind::Text cells
};

// One entry of the shared string table. Its text (the plain text followed by
// the run texts joined) is SharedStrings::text[offset, offset + length); its
// runs (entry_runs) are SharedStrings::runs from first_run to the next
// entry's first_run (the end of runs for the last entry), their offsets
// counted from the entry's text, the plain text being the first run when the
// entry has both. 16 bytes, the run count left to the next entry: a table of
// tens of millions of short entries costs little more than its text.
struct SharedString {
  uint64_t offset : 63;
  uint64_t has_plain : 1;  // has a plain text
  uint32_t length;
  uint32_t first_run;
};
static_assert(sizeof(SharedString) == 16);

// Offsets only, no views, so that a copied or moved Workbook stays whole.
// The arrays grow by realloc (trivial_array.h): no copy of a large table.
struct SharedStrings {
  std::string text;
  TrivialArray<SharedString> entries;  // first_run ascending
  TrivialArray<TextRun> runs;          // every entry's runs
};

struct SheetStream;  // sheet_stream.h

struct Workbook {
  std::vector<SheetData> sheets;  // stored order; positions count from 0
  SharedStrings shared_strings;
  // Set when the sheet kept was measured, not kept whole: its records are in
  // the view, its cells are read again as it is converted.
  std::shared_ptr<const SheetStream> stream;
  // Read without a kept sheet (ReadChoices::kept_sheet unset): the sheets
  // measured rather than kept, ascending by position (SheetStream::sheet).
  // Their records are in the view, their cells are read again as they are
  // converted, each from a view whose `stream` is its own.
  std::vector<std::shared_ptr<const SheetStream>> unkept;
};

// The text of shared string `index`: its plain text and run texts joined.
inline std::string_view entry_text(const SharedStrings& strings, size_t index) {
  const SharedString& entry = strings.entries[index];
  return std::string_view(strings.text.data() + entry.offset, entry.length);
}

// The runs of shared string `index`: empty when it has none.
inline std::span<const TextRun> entry_runs(const SharedStrings& strings, size_t index) {
  const uint32_t first = strings.entries[index].first_run;
  const size_t end =
      index + 1 < strings.entries.size() ? strings.entries[index + 1].first_run : strings.runs.size();
  return std::span<const TextRun>(strings.runs.data() + first, end - first);
}

// What a stored cell's text is, by its kind, decided here alone (with
// has_empty_value): for every kind but Number, the text get_value gives its
// content; a view into `sheet_text` (the data of the sheet's
// SheetData::text), into the shared strings' text, or of a literal. A
// number's text is formatted (number_text, value.h): empty here.
inline std::string_view stored_text(const SharedStrings& strings, const char* sheet_text,
                                    const CellEntry& cell) {
  switch (cell.stored()) {
    case StoredKind::Text:
      return std::string_view(sheet_text + cell.value.text.offset, cell.value.text.length);
    case StoredKind::SharedPlain:
    case StoredKind::SharedRuns:  // runs: the entry's text holds them joined
      return entry_text(strings, cell.value.shared);
    case StoredKind::False:
      return "false";
    case StoredKind::True:
      return "true";
    case StoredKind::Number:
    case StoredKind::Blank:
    case StoredKind::ErrorValue:
      break;
  }
  return {};
}

// Whether get_value of a stored cell's content is empty, decided without
// formatting and without the sheet's text: a number's text never is.
inline bool has_empty_value(const SharedStrings& strings, const CellEntry& cell) {
  if (cell.stored() == StoredKind::Number) return false;
  if (cell.stored() == StoredKind::Text) return cell.value.text.length == 0;
  return stored_text(strings, nullptr, cell).empty();  // no other kind reads the sheet's text
}

// The content of a stored cell of `sheet`, resolved against the workbook.
CellContent content_of(const Workbook& workbook, const SheetData& sheet, const CellEntry& cell);

// Orders the cells and rows a sheet's reading left in the order read, keeps
// the last cell of each position, adds a blank cell and a row record at each
// of `link_positions` ((row << 32) | column, of the hyperlinks) that lacks
// one, and indexes the rows: the order the lookups below rely on. `indexed`:
// the reading left the cells ascending, one per position, and cell_rows
// indexing them, which is then not done again.
std::optional<ReaderError> finish_sheet(SheetData& sheet, std::span<const uint64_t> link_positions,
                                        bool indexed = false);

// Whether the cells of `sheet` are ascending, one per position; if so,
// cell_rows indexes them (else it holds a part of an index).
bool index_cells(SheetData& sheet);

// The cell stored at (column, row), or nullptr. Constant time on the dense
// layouts spreadsheet programs write; logarithmic in the row's cells otherwise.
const CellEntry* find_cell(const SheetData& sheet, uint32_t column, uint32_t row);

// The cells stored in `row`, in ascending column order (empty if none).
std::span<const CellEntry> cells_of_row(const SheetData& sheet, uint32_t row);

// The row record that holds `row`, or nullptr. Logarithmic in the records.
const RowInfo* find_row(const SheetData& sheet, uint32_t row);

}  // namespace gridspill
