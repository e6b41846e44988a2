// Field steps: White_Space trimming on UTF-8, line-break cleaning, and
// replace-all for the separator and the end of line.
#include "gridspill/field.h"

#include <cstring>

namespace gridspill {

namespace {

// Length of the White_Space character that starts at p, or 0.
size_t space_at_start(const unsigned char* p, size_t n) {
  if (n == 0) return 0;
  unsigned char c = p[0];
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2 && n >= 2 && (p[1] == 0x85 || p[1] == 0xA0)) return 2;  // U+0085, U+00A0
  if (n < 3) return 0;
  if (c == 0xE1) return p[1] == 0x9A && p[2] == 0x80 ? 3 : 0;  // U+1680
  if (c == 0xE3) return p[1] == 0x80 && p[2] == 0x80 ? 3 : 0;  // U+3000
  if (c != 0xE2) return 0;
  if (p[1] == 0x80) {  // U+2000..U+200A, U+2028, U+2029, U+202F
    unsigned char d = p[2];
    return (d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF ? 3 : 0;
  }
  return p[1] == 0x81 && p[2] == 0x9F ? 3 : 0;  // U+205F
}

// Length of the White_Space character that ends at p + n, or 0. Valid UTF-8
// makes this unambiguous: a lead byte never follows as a continuation.
size_t space_at_end(const unsigned char* p, size_t n) {
  if (n == 0) return 0;
  unsigned char c = p[n - 1];
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20 ? 1 : 0;
  if (n >= 2 && space_at_start(p + n - 2, 2) == 2) return 2;
  if (n >= 3 && space_at_start(p + n - 3, 3) == 3) return 3;
  return 0;
}

// `text` with every `pattern` (not empty), left to right, replaced by `by`.
void replace_all(std::string_view text, std::string_view pattern, std::string_view by, std::string& out) {
  out.clear();
  size_t from = 0;
  for (size_t at; (at = text.find(pattern, from)) != std::string_view::npos; from = at + pattern.size()) {
    out.append(text, from, at - from);
    out.append(by);
  }
  out.append(text, from);
}

// Replace-all of the empty pattern: `by` before every character and at the end.
void insert_everywhere(std::string_view text, std::string_view by, std::string& out) {
  out.clear();
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) out.append(by);  // a character starts here
    out.push_back(c);
  }
  out.append(by);
}

}  // namespace

std::string_view trim_text(std::string_view text, TrimSpaces trim) {
  auto bytes = [&text] { return reinterpret_cast<const unsigned char*>(text.data()); };
  if (trim == TrimSpaces::start || trim == TrimSpaces::both)
    while (size_t n = space_at_start(bytes(), text.size())) text.remove_prefix(n);
  if (trim == TrimSpaces::end || trim == TrimSpaces::both)
    while (size_t n = space_at_end(bytes(), text.size())) text.remove_suffix(n);
  return text;
}

namespace {

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text.has_value()) return std::nullopt;
  return std::string_view(text.value());
}

}  // namespace

FieldCleaner::FieldCleaner(const Arguments& arguments, std::string_view separator)
    : trim_(arguments.trim),
      separator_(separator),
      replace_separator_by_(view_of(arguments.replace_separator_by)),
      end_of_line_(arguments.end_of_line),
      replace_end_of_line_by_(view_of(arguments.replace_end_of_line_by)) {
  const unsigned char bytes[4] = {'\r', '\n',
                                  static_cast<unsigned char>(separator_.empty() ? '\r' : separator_[0]),
                                  static_cast<unsigned char>(end_of_line_.empty() ? '\r' : end_of_line_[0])};
  for (int i = 0; i < 4; ++i) {
    special_[bytes[i]] = true;
    pattern_[i] = 0x0101010101010101u * bytes[i];
  }
  numbers_pass_ = !needs_rewrite("-.0123456789NaNinf");
}

FieldProblem FieldCleaner::rewrite(std::string_view text, std::string_view& field) {
  if (!text.empty() &&
      (std::memchr(text.data(), '\r', text.size()) || std::memchr(text.data(), '\n', text.size()))) {
    line_breaks_.clear();
    for (char c : text) {
      if (c == '\r') continue;
      line_breaks_.push_back(c == '\n' ? ' ' : c);
    }
    text = line_breaks_;
  }

  // A whole UTF-8 sequence matches only at a character boundary, so a byte
  // search finds exactly the separator characters.
  if (text.find(separator_) != std::string_view::npos) {
    if (!replace_separator_by_) return FieldProblem::Separator;
    replace_all(text, separator_, *replace_separator_by_, separators_);
    text = separators_;
  }

  if (end_of_line_.empty()) {  // the empty text is found in every text
    if (!replace_end_of_line_by_) return FieldProblem::EndOfLine;
    insert_everywhere(text, *replace_end_of_line_by_, end_of_lines_);
    text = end_of_lines_;
  } else if (text.find(end_of_line_) != std::string_view::npos) {
    if (!replace_end_of_line_by_) return FieldProblem::EndOfLine;
    replace_all(text, end_of_line_, *replace_end_of_line_by_, end_of_lines_);
    text = end_of_lines_;
  }

  field = text;
  return FieldProblem::None;
}

}  // namespace gridspill
