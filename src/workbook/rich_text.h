// The text of a rich-text string, a shared string's si or an inline string's
// is: its plain t and its runs, gathered into one text, plain text first, or
// only checked where the string counts for nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/text_check.h"
#include "workbook/workbook.h"
#include "workbook/xml.h"

namespace gridspill {

// Whether an element's first attribute is xml:space="preserve", the mark that
// keeps the white space at the ends of its character data.
inline bool preserves_space(const std::vector<XmlAttribute>& attributes) {
  return !attributes.empty() && attributes[0].name == "xml:space" && attributes[0].value == "preserve";
}

// A string gathered by RichTextCollector: its text is out[offset, offset +
// length) of the collector's output.
struct RichString {
  uint64_t offset;
  uint32_t length;
  bool has_plain;                 // a plain t was read (the last one counts)
  std::span<const TextRun> runs;  // empty without r children; else the plain text first, when there is one
};

// Gathers one string at a time from the events of its element, given with the
// depth of each element (the string's own element counting as `depth` of
// begin). Plain text: the last t child of the string. Runs: one per r child,
// its text from its last t child. The text is the plain text followed by the
// runs' texts; phonetic readings (t elements anywhere else) are left out.
class RichTextCollector {
 public:
  enum class Space : uint8_t {
    Exact,                // shared strings: character data as written
    TrimUnlessPreserved,  // worksheets: trimmed unless the t is marked
  };

  // `too_long`: the defect of a string past the bounds of begin.
  RichTextCollector(Space space, const char* too_long) : space_(space), too_long_(too_long) {}

  // The string's element started at `depth`: its text goes to the end of
  // `out`, which may not grow beyond `max_end` bytes (a string alone beyond
  // 4 GiB is refused too). Drops whatever string was being gathered.
  void begin(std::string& out, size_t depth, uint64_t max_end) {
    start(depth);
    out_ = &out;
    start_ = out.size();
    max_end_ = max_end;
  }
  // The string's element started where its text counts for nothing: its
  // texts are checked as character_data checks them, in pieces, and none is
  // kept. End it with discard.
  void begin_unkept(size_t depth) { start(depth); }
  // Between begin and finish or discard.
  bool active() const { return active_; }
  // Whether the text is kept: begun by begin.
  bool keeping() const { return out_ != nullptr; }
  size_t depth() const { return depth_; }

  // A start tag inside the string; `preserve` as preserves_space says.
  void start_tag(std::string_view name, size_t depth, bool empty, bool preserve) {
    if (name.size() != 1 || !active()) return;
    if (name[0] == 't' && depth == depth_ + 1 && !empty) {  // the usual plain text
      start_gathering(Gather::Plain, preserve);
    } else {
      start_other(name[0], depth, empty, preserve);
    }
  }
  // Whether character data is being gathered, for text().
  bool gathering() const { return gather_ != Gather::None; }
  void text(std::string_view raw) {
    if (out_ != nullptr)
      raw_.append(raw);
    else
      check_.feed(raw);
  }
  // An end tag inside the string. Null, or the defect of the t it ends.
  const char* end_tag(std::string_view name, size_t depth) {
    if (name.size() != 1 || !active()) return nullptr;
    if (name[0] == 't' && gathering()) return end_text();
    if (name[0] == 'r' && run_depth_ != 0 && depth == run_depth_) run_depth_ = 0;
    return nullptr;
  }

  // The string's element ended. The runs stay valid until the next begin.
  // REQUIRES: begun by begin.
  RichString finish() {
    if (plain_aside_) place_plain();
    RichString string{start_, static_cast<uint32_t>(out_->size() - start_), has_plain_, {}};
    active_ = false;
    out_ = nullptr;
    gather_ = Gather::None;
    if (runs_.size() > 1) string.runs = finish_runs(string.length);
    return string;
  }
  // The string's element ended where it counts for nothing: `out` loses its text.
  void discard();

 private:
  enum class Gather : uint8_t { None, Plain, Run };

  void start(size_t depth) {
    active_ = true;
    out_ = nullptr;
    depth_ = depth;
    run_depth_ = 0;
    plain_length_ = 0;
    has_plain_ = false;
    plain_aside_ = false;
    gather_ = Gather::None;
    preserve_ = false;
    runs_.resize(1);
  }
  void start_other(char name, size_t depth, bool empty, bool preserve);
  void start_gathering(Gather gather, bool preserve) {
    gather_ = gather;
    preserve_ = preserve;
    if (out_ != nullptr)
      raw_.clear();
    else
      check_.reset();
  }
  const char* end_text();
  void set_plain(std::string_view value);
  void place_plain();
  std::span<const TextRun> finish_runs(uint32_t length);

  Space space_;
  const char* too_long_;
  bool active_ = false;
  std::string* out_ = nullptr;  // null when nothing is kept
  size_t depth_ = 0;
  size_t run_depth_ = 0;  // of the r being read, 0 outside one
  uint64_t start_ = 0;    // of the string in out_
  uint64_t max_end_ = 0;
  // The plain text is out_[start_, start_ + plain_length_), or, when
  // plain_aside_, plain_: one read after runs waits there until finish, so
  // that a string of many plain texts after its runs moves the runs once.
  uint32_t plain_length_ = 0;
  bool plain_aside_ = false;
  std::string plain_;
  bool has_plain_ = false;
  Gather gather_ = Gather::None;
  bool preserve_ = false;
  // runs_[0] is kept for the plain text; the others hold their offsets from
  // the end of the plain text until finish.
  std::vector<TextRun> runs_;
  std::string raw_;
  std::string scratch_;
  TextCheck check_;  // of a t's text when nothing is kept
};

}  // namespace gridspill
