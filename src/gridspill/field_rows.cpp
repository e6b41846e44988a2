// FieldRows: the row walk with a sink that keeps each row's fields.
#include "gridspill/field_rows.h"

#include <cstring>

#include "gridspill/row_loop.h"
#include "gridspill/row_walk.h"
#include "gridspill/value.h"

namespace gridspill {

namespace {

// The sink (row_walk.h) that makes a row's fields. Number texts are formatted
// into one buffer per row, reused from row to row: nothing is allocated per
// field once the row's first fields have grown it.
class FieldSink {
 public:
  FieldSink(const Workbook& workbook, const SheetData& sheet, TrimSpaces trim, size_t columns)
      : strings_(workbook.shared_strings), sheet_text_(sheet.text.data()), trim_(trim), columns_(columns) {}

  void begin_line(uint32_t row, uint64_t line) {
    row_ = row;
    line_ = line;
    fields_.clear();
    numbers_used_ = 0;
    if (columns_ > 0) fields_.emplace_back();
  }
  void empty_line() { fields_.assign(columns_, RowField{}); }
  void ahead(std::span<const CellEntry>, std::span<const CellRow>, size_t) {}
  void next_field() { fields_.emplace_back(); }
  bool field(const CellEntry* source) {
    if (source == nullptr) return true;  // a merged area whose top-left cell is not stored
    RowField& field = fields_.back();
    switch (source->stored()) {
      case StoredKind::Number: {
        field.kind = FieldKind::Number;
        field.number = source->number();
        if (numbers_capacity_ - numbers_used_ < kNumberTextCapacity) grow_numbers();
        const size_t length = number_text(*source, numbers_.get() + numbers_used_);
        // The offset for now: the buffer may still move within this row.
        field.data = nullptr;
        field.size = length | (numbers_used_ << kOffsetShift);
        numbers_used_ += length;
        return true;
      }
      case StoredKind::True:
      case StoredKind::False:
        field.kind = FieldKind::Boolean;
        field.number = source->stored() == StoredKind::True ? 1 : 0;
        break;
      case StoredKind::ErrorValue:
        field.kind = FieldKind::ErrorValue;
        return true;
      case StoredKind::Blank:
        return true;
      case StoredKind::Text:
      case StoredKind::SharedPlain:
      case StoredKind::SharedRuns:
        field.kind = FieldKind::Text;
        break;
    }
    std::string_view text = stored_text(strings_, sheet_text_, *source);
    if (trim_ != TrimSpaces::none) text = trim_text(text, trim_);
    field.data = text.data();
    field.size = text.size();
    return true;
  }
  void end_line() {
    for (RowField& field : fields_)
      if (field.kind == FieldKind::Number) {
        field.data = numbers_.get() + (field.size >> kOffsetShift);
        field.size &= (size_t{1} << kOffsetShift) - 1;
      }
  }

  uint32_t row_ = 0;
  uint64_t line_ = 0;
  std::vector<RowField> fields_;

 private:
  // A number's text is at most kLongestNumberText bytes: its length fits the
  // low bits of `size`, its offset in the buffer the high ones until end_line.
  static constexpr unsigned kOffsetShift = 12;
  static_assert(kNumberTextCapacity < (size_t{1} << kOffsetShift));

  void grow_numbers() {
    const size_t capacity = std::max<size_t>(numbers_capacity_ * 2, 64 * kNumberTextCapacity);
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (numbers_used_ > 0) std::memcpy(grown.get(), numbers_.get(), numbers_used_);
    numbers_ = std::move(grown);
    numbers_capacity_ = capacity;
  }

  const SharedStrings& strings_;
  const char* sheet_text_;
  TrimSpaces trim_;
  size_t columns_;
  std::unique_ptr<char[]> numbers_;
  size_t numbers_capacity_ = 0, numbers_used_ = 0;
};

}  // namespace

struct FieldRows::State {
  State(const Arguments& arguments, const Workbook& workbook, const SheetData& sheet,
        row_loop::LoopPlan&& loop_plan)
      : plan(std::move(loop_plan)),
        loop(arguments, sheet, plan),
        sink(workbook, sheet, arguments.trim, plan.columns.size()),
        walk(sheet, plan.columns, plan.extent.last_column, loop.fill, loop.decider,
             RowRange{uint64_t{arguments.skip_rows} + 1, plan.extent.last_row, 0}) {}

  row_loop::LoopPlan plan;
  row_loop::LoopState loop;
  FieldSink sink;
  RowWalk walk;
};

std::optional<Error> FieldRows::open(const Arguments& arguments, const Workbook& workbook,
                                     const SheetData& sheet, std::unique_ptr<FieldRows>& rows) {
  row_loop::LoopPlan plan;
  if (std::optional<Error> error =
          row_loop::plan_loop(arguments, workbook, sheet, OutputDevice::other, plan, false))
    return error;
  rows.reset(new FieldRows(std::make_unique<State>(arguments, workbook, sheet, std::move(plan))));
  return std::nullopt;
}

FieldRows::FieldRows(std::unique_ptr<State> state) : state_(std::move(state)) {}
FieldRows::~FieldRows() = default;

bool FieldRows::next() { return state_->walk.next(state_->sink) == WalkStep::Line; }
uint32_t FieldRows::row() const { return state_->sink.row_; }
uint64_t FieldRows::line() const { return state_->sink.line_; }
std::span<const RowField> FieldRows::fields() const { return state_->sink.fields_; }

}  // namespace gridspill
