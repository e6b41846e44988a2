// The rich-text collector: the plain text kept at the front of the string
// (aside while runs follow it, put in front once at the end), the runs
// appended after it, the last t of each counting.
#include "workbook/rich_text.h"

#include <optional>

#include "workbook/parts.h"

namespace gridspill {

// The start tags but that of a non-empty plain t.
void RichTextCollector::start_other(char name, size_t depth, bool empty, bool preserve) {
  if (depth == depth_ + 1 && name == 'r') {
    // Unkept, a run needs no record: only its depth says which t is its own.
    if (out_ != nullptr)
      runs_.push_back(TextRun{static_cast<uint32_t>(out_->size() - start_ - plain_length_), 0});
    if (!empty) run_depth_ = depth;
  } else if (name != 't') {
    return;
  } else if (depth == depth_ + 1) {
    // A self-closing plain t: an empty plain text, replacing an earlier one.
    if (out_ != nullptr) set_plain({});
  } else if (run_depth_ != 0 && depth == run_depth_ + 1) {
    // The last t of a run counts.
    if (out_ != nullptr) out_->resize(start_ + plain_length_ + runs_.back().offset);
    if (!empty) start_gathering(Gather::Run, preserve);
  }
}

const char* RichTextCollector::end_text() {
  Gather gather = gather_;
  gather_ = Gather::None;
  if (out_ == nullptr) return check_.finish();
  std::string_view raw = raw_;
  if (space_ == Space::TrimUnlessPreserved && !preserve_) raw = trim_xml_space(raw);
  const char* defect = nullptr;
  std::optional<std::string_view> value = character_data(raw, true, scratch_, defect);
  if (!value) return defect;
  const uint64_t plain = plain_aside_ ? plain_.size() : plain_length_;
  const uint64_t length = out_->size() - start_ - plain_length_ + plain;  // the string as it stands
  uint64_t grown = gather == Gather::Run ? length + value->size() : length - plain + value->size();
  if (grown > UINT32_MAX || start_ + grown > max_end_) return too_long_;
  if (gather == Gather::Run)
    out_->append(*value);
  else
    set_plain(*value);
  return nullptr;
}

// A plain text read, replacing an earlier one: in place while nothing
// follows it, else aside.
void RichTextCollector::set_plain(std::string_view value) {
  has_plain_ = true;
  if (out_->size() == start_ + plain_length_) {
    out_->resize(start_);
    out_->append(value);
    plain_length_ = static_cast<uint32_t>(value.size());
    plain_aside_ = false;
  } else {
    plain_.assign(value);
    plain_aside_ = true;
  }
}

// The plain text set aside, put in front of the runs: they move once.
void RichTextCollector::place_plain() {
  out_->replace(start_, plain_length_, plain_);
  plain_length_ = static_cast<uint32_t>(plain_.size());
  plain_aside_ = false;
}

std::span<const TextRun> RichTextCollector::finish_runs(uint32_t length) {
  // Each run reaches to the next; offsets from here count from the string's start.
  for (size_t i = 1; i < runs_.size(); ++i) {
    uint32_t next = i + 1 < runs_.size() ? runs_[i + 1].offset : length - plain_length_;
    runs_[i].length = next - runs_[i].offset;
    runs_[i].offset += plain_length_;
  }
  runs_[0] = TextRun{0, plain_length_};
  return has_plain_ ? std::span<const TextRun>(runs_) : std::span<const TextRun>(runs_).subspan(1);
}

void RichTextCollector::discard() {
  if (out_ != nullptr) out_->resize(start_);
  active_ = false;
  out_ = nullptr;
  gather_ = Gather::None;
}

}  // namespace gridspill
