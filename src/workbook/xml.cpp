// The pull tokenizer over a refilled buffer, and the helpers for character
// data: reference decoding and white-space trimming.
#include "workbook/xml.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <utility>

#include "text/utf8.h"

namespace gridspill {

namespace {

enum : uint8_t { kNameStart = 1, kNameChar = 2, kSpace = 4 };

constexpr std::array<uint8_t, 256> make_classes() {
  std::array<uint8_t, 256> c{};
  for (int i = 'a'; i <= 'z'; ++i) c[i] = kNameStart | kNameChar;
  for (int i = 'A'; i <= 'Z'; ++i) c[i] = kNameStart | kNameChar;
  for (int i = '0'; i <= '9'; ++i) c[i] = kNameChar;
  c['_'] = c[':'] = kNameStart | kNameChar;
  c['-'] = c['.'] = kNameChar;
  for (int i = 0x80; i < 256; ++i) c[i] = kNameStart | kNameChar;  // UTF-8 bytes of non-ASCII names
  c[' '] = c['\t'] = c['\r'] = c['\n'] = kSpace;
  return c;
}

constexpr std::array<uint8_t, 256> kClass = make_classes();

inline bool is(char c, uint8_t cls) { return kClass[static_cast<unsigned char>(c)] & cls; }

inline const char* skip_name(const char* p, const char* end) {
  while (p < end && is(*p, kNameChar)) ++p;
  return p;
}

// Names are a few bytes: a plain loop beats a call to memcmp.
inline bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

inline const char* skip_space(const char* p, const char* end) {
  if (p < end && *p == ' ') ++p;  // the usual single blank, without the loop
  while (p < end && is(*p, kSpace)) ++p;
  return p;
}

// Where `terminator` begins in `text`, or npos. Searches for its last byte:
// runs of its first, as in a comment of "----", cost no more than other bytes.
size_t find_terminator(std::string_view text, std::string_view terminator) {
  const size_t tail = terminator.size() - 1;
  for (size_t at = tail; at < text.size();) {
    const void* hit = std::memchr(text.data() + at, terminator.back(), text.size() - at);
    if (hit == nullptr) break;
    const size_t end = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    if (std::memcmp(text.data() + end - tail, terminator.data(), tail) == 0) return end - tail;
    at = end + 1;
  }
  return std::string_view::npos;
}

}  // namespace

XmlReader::XmlReader(ByteSource source, size_t buffer_size)
    : source_(std::move(source)), buffer_(buffer_size < 16 ? 16 : buffer_size, '\0') {
  data_ = buffer_.data();
}

XmlReader::XmlReader(std::string_view document)
    : data_(document.data()), end_(document.size()), source_done_(true) {}

const XmlAttribute* XmlReader::attribute(std::string_view name) const {
  for (const XmlAttribute& a : attributes_)
    if (a.name == name) return &a;
  return nullptr;
}

bool XmlReader::is_open(std::string_view name) const {
  for (std::string_view open : open_)
    if (open == name) return true;
  return false;
}

// The scanners are inlined here (always_inline below): measured 15% fewer
// instructions per token than separate calls.
XmlToken XmlReader::next() {
  if (mode_ != Mode::Reading) [[unlikely]]
    return next_in_mode();
  for (;;) {
    if (pos_ == end_ && !fill()) return finish();
    size_t start = pos_;
    Scan s = data_[start] == '<' ? scan_markup(start) : scan_text(start);
    switch (s) {
      case Scan::Token:
        token_offset_ = base_ + start;
        return token_;
      case Scan::Skipped:
        break;
      case Scan::NeedMore:
        // The token restarts from its first byte once more bytes are in.
        if (!fill() && unterminated_ != nullptr) {
          bad(base_ + pos_, unterminated_);
          return XmlToken::Malformed;
        }
        break;
      case Scan::Bad:
        return XmlToken::Malformed;
    }
  }
}

// Moves the unread rest (from pos_) to the front and reads more behind it,
// growing the buffer only when that rest already fills it.
bool XmlReader::fill() {
  if (source_done_) return false;
  size_t keep = end_ - pos_;
  pin_open_names();
  // The last token's views would point at moved bytes.
  name_ = text_ = std::string_view();
  attributes_.clear();
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, keep);
    base_ += pos_;
    pos_ = 0;
    end_ = keep;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  data_ = buffer_.data();
  size_t n = source_(buffer_.data() + end_, buffer_.size() - end_);
  if (n == 0) {
    source_done_ = true;
    return false;
  }
  end_ += n;
  return true;
}

// A refill for a scanner that lets go of what it has read: keeps the bytes
// from `keep` on, which are at pos_ afterwards.
bool XmlReader::refill_keeping(size_t keep) {
  pos_ = keep;
  return fill();
}

// Copies the names opened since the last refill out of the buffer before it
// moves, to the end of pinned_. The names below them are there already, and
// the top one of those ends the part of pinned_ still in use.
void XmlReader::pin_open_names() {
  const char* const held = pinned_.data();
  auto is_pinned = [&](std::string_view name) {
    return std::less_equal<const char*>()(held, name.data()) &&
           std::less<const char*>()(name.data(), held + pinned_.size());
  };
  size_t kept = open_.size();
  while (kept > 0 && !is_pinned(open_[kept - 1])) --kept;
  if (kept == open_.size()) return;
  const size_t used =
      kept == 0 ? 0 : static_cast<size_t>(open_[kept - 1].data() + open_[kept - 1].size() - held);
  size_t needed = used;
  for (size_t i = kept; i < open_.size(); ++i) needed += open_[i].size();
  if (needed > pinned_.capacity()) {
    // Grown by hand, so that the names kept move over by their offsets.
    std::string grown;
    grown.reserve(std::max(needed, 2 * pinned_.capacity()));
    grown.assign(pinned_, 0, used);
    for (size_t i = 0; i < kept; ++i)
      open_[i] = std::string_view(grown.data() + (open_[i].data() - held), open_[i].size());
    pinned_.swap(grown);
  } else {
    pinned_.resize(used);
  }
  for (size_t i = kept; i < open_.size(); ++i) {
    const size_t at = pinned_.size();
    pinned_.append(open_[i]);
    open_[i] = std::string_view(pinned_.data() + at, open_[i].size());
  }
}

// next() once failed, or inside a CDATA section the last token left
// unfinished: then the next piece of it.
XmlToken XmlReader::next_in_mode() {
  if (mode_ == Mode::Failed) return XmlToken::Malformed;
  for (;;) {
    size_t start = pos_;
    if (scan_cdata(start) == Scan::Token) {
      token_offset_ = base_ + start;
      return token_;
    }
    if (!fill()) {
      bad(cdata_offset_, unterminated_);
      return XmlToken::Malformed;
    }
  }
}

XmlToken XmlReader::finish() {
  token_offset_ = base_ + end_;
  name_ = text_ = std::string_view();
  attributes_.clear();
  return XmlToken::End;
}

XmlReader::Scan XmlReader::bad(uint64_t offset, std::string message) {
  mode_ = Mode::Failed;
  error_ = std::move(message);
  error_offset_ = offset;
  return Scan::Bad;
}

[[gnu::always_inline]] inline XmlReader::Scan XmlReader::scan_text(size_t start) {
  const char* p = data_ + start;
  const char* end = data_ + end_;
  // Cell values are a few bytes: look at those by hand before calling memchr.
  const char* lt = p;
  const char* near = end - p > 16 ? p + 16 : end;
  while (lt < near && *lt != '<') ++lt;
  if (lt == near) {
    // A long text is cut every kTextPiece bytes, so no refill holds more of it.
    const char* limit = static_cast<size_t>(end - p) > kTextPiece ? p + kTextPiece : end;
    lt = static_cast<const char*>(std::memchr(lt, '<', limit - lt));
    if (lt == nullptr) return scan_text_to(start, limit - data_);
  }
  pos_ = lt - data_;
  if (open_.empty()) return Scan::Skipped;  // outside the root, a byte order mark included
  text_ = std::string_view(p, lt - p);
  token_ = XmlToken::Text;
  return Scan::Token;
}

// Text from `start` with no '<' before `limit`, the end of the bytes read in
// or of a piece.
XmlReader::Scan XmlReader::scan_text_to(size_t start, size_t limit) {
  if (open_.empty()) {  // outside the root: nothing to keep
    pos_ = limit;
    return Scan::Skipped;
  }
  if (limit - start < kTextPiece && !source_done_) {
    unterminated_ = nullptr;  // text may run to the end
    return Scan::NeedMore;
  }
  pos_ = limit;
  text_ = std::string_view(data_ + start, limit - start);
  token_ = XmlToken::Text;
  return Scan::Token;
}

[[gnu::always_inline]] inline XmlReader::Scan XmlReader::scan_markup(size_t start) {
  unterminated_ = "unterminated tag";
  if (start + 1 >= end_) return Scan::NeedMore;
  switch (data_[start + 1]) {
    case '/':
      return scan_end_tag(start);
    case '?':
      return skip_until(start, start + 2, "?>", "unterminated processing instruction");
    case '!':
      return scan_bang(start);
    default:
      return scan_start_tag(start);
  }
}

[[gnu::always_inline]] inline XmlReader::Scan XmlReader::scan_start_tag(size_t start) {
  const char* p = data_ + start + 1;
  const char* end = data_ + end_;
  if (!is(*p, kNameStart)) return bad(base_ + (p - data_), "bad element name");
  const char* name_start = p;
  p = skip_name(p + 1, end);
  // Kept in a local until the end: storing name_ and reading it back at once stalls.
  std::string_view name(name_start, p - name_start);
  attributes_.clear();
  for (;;) {
    p = skip_space(p, end);
    if (p == end) return Scan::NeedMore;
    char c = *p;
    if (c == '>') {
      pos_ = p + 1 - data_;
      open_.push_back(name);
      name_ = name;
      token_ = XmlToken::StartTag;
      return Scan::Token;
    }
    if (c == '/') {
      if (p + 1 == end) return Scan::NeedMore;
      if (p[1] != '>') return bad(base_ + (p + 1 - data_), "expected '>' after '/' in tag");
      pos_ = p + 2 - data_;
      name_ = name;
      token_ = XmlToken::EmptyTag;
      return Scan::Token;
    }
    if (!is(c, kNameStart)) return bad(base_ + (p - data_), "bad attribute name");
    const char* attr = p;
    p = skip_name(p + 1, end);
    std::string_view attr_name(attr, p - attr);
    p = skip_space(p, end);
    if (p == end) return Scan::NeedMore;
    if (*p != '=') return bad(base_ + (p - data_), "missing '=' after attribute name");
    p = skip_space(p + 1, end);
    if (p == end) return Scan::NeedMore;
    char quote = *p;
    if (quote != '"' && quote != '\'') return bad(base_ + (p - data_), "attribute value not quoted");
    const char* value = ++p;
    // Values are short: a plain loop beats two memchr calls here.
    while (p < end && *p != quote && *p != '<') ++p;
    if (p == end) return Scan::NeedMore;
    if (*p == '<') {
      // A '<' may still sit past a value that never closes: then the tag is unterminated.
      if (std::memchr(p, quote, end - p) == nullptr) return Scan::NeedMore;
      return bad(base_ + (p - data_), "'<' in attribute value");
    }
    attributes_.push_back(XmlAttribute{attr_name, std::string_view(value, p - value)});
    ++p;
  }
}

[[gnu::always_inline]] inline XmlReader::Scan XmlReader::scan_end_tag(size_t start) {
  const char* p = data_ + start + 2;
  const char* end = data_ + end_;
  if (p == end) return Scan::NeedMore;
  if (!is(*p, kNameStart)) return bad(base_ + (p - data_), "bad element name in end tag");
  const char* name = p;
  p = skip_name(p + 1, end);
  std::string_view tag(name, p - name);
  p = skip_space(p, end);
  if (p == end) return Scan::NeedMore;
  if (*p != '>') return bad(base_ + (p - data_), "expected '>' in end tag");
  if (open_.empty()) return bad(base_ + start, "unexpected end tag </" + std::string(tag) + ">");
  std::string_view open = open_.back();
  if (!same_name(open, tag))
    return bad(base_ + start, "expected </" + std::string(open) + ">, found </" + std::string(tag) + ">");
  open_.pop_back();
  name_ = tag;
  pos_ = p + 1 - data_;
  token_ = XmlToken::EndTag;
  return Scan::Token;
}

// Passes over markup that carries nothing, from `from` to past `terminator`.
// At each refill it lets go of what it has read, but for the bytes that may
// begin a terminator the refill splits. `start` is where the markup's '<' is.
XmlReader::Scan XmlReader::skip_until(size_t start, size_t from, std::string_view terminator,
                                      const char* what) {
  const uint64_t markup = base_ + start;
  for (;;) {
    std::string_view rest(data_ + from, end_ - from);
    size_t at = find_terminator(rest, terminator);
    if (at != std::string_view::npos) {
      pos_ = from + at + terminator.size();
      return Scan::Skipped;
    }
    const size_t tail = terminator.size() - 1;
    if (!refill_keeping(rest.size() > tail ? end_ - tail : from)) return bad(markup, what);
    from = pos_;
  }
}

// One piece of the content of a CDATA section inside the root, from `from`:
// up to where "]]>" begins, or kTextPiece bytes when it begins no sooner.
XmlReader::Scan XmlReader::scan_cdata(size_t from) {
  std::string_view rest(data_ + from, end_ - from);
  size_t length = find_terminator(rest.substr(0, kTextPiece + 3), "]]>");
  if (length != std::string_view::npos) {
    pos_ = from + length + 3;
    mode_ = Mode::Reading;
  } else if (rest.size() >= kTextPiece + 3) {
    length = kTextPiece;
    pos_ = from + length;
    mode_ = Mode::InCData;
  } else {
    unterminated_ = "unterminated CDATA section";
    return Scan::NeedMore;
  }
  text_ = rest.substr(0, length);
  token_ = XmlToken::CData;
  return Scan::Token;
}

XmlReader::Scan XmlReader::scan_bang(size_t start) {
  std::string_view rest(data_ + start, end_ - start);
  // Each form is told apart by its opening; a partial opening at the end waits for more.
  auto opens = [&](std::string_view lit) { return rest.substr(0, lit.size()) == lit.substr(0, rest.size()); };
  if (opens("<!--")) {
    if (rest.size() < 4) return Scan::NeedMore;
    return skip_until(start, start + 4, "-->", "unterminated comment");
  }
  if (opens("<![CDATA[")) {
    if (rest.size() < 9) return Scan::NeedMore;
    if (open_.empty()) return skip_until(start, start + 9, "]]>", "unterminated CDATA section");
    cdata_offset_ = base_ + start;
    return scan_cdata(start + 9);
  }
  if (opens("<!DOCTYPE")) {
    if (rest.size() < 9) return Scan::NeedMore;
    return scan_doctype(start);
  }
  return bad(base_ + start, "unknown markup after '<!'");
}

// Skips <!DOCTYPE ...>: quoted literals, and the comments and processing
// instructions of an internal subset in [...], may hold '>' or ']', so those
// are stepped over whole. What has been read is let go at each refill.
XmlReader::Scan XmlReader::scan_doctype(size_t start) {
  const uint64_t markup = base_ + start;
  enum class In : uint8_t { Declaration, Subset, Literal, Comment, Instruction };
  In in = In::Declaration;
  In around = In::Declaration;  // where the literal stands
  char quote = 0;
  size_t i = start + 9;
  // Refills keep the bytes from `keep` on, and reading goes on from there.
  auto refill = [&](size_t keep) {
    if (!refill_keeping(keep)) return false;
    i = pos_;
    return true;
  };
  for (;;) {
    if (i == end_) {
      if (!refill(i)) return bad(markup, "unterminated DOCTYPE");
      continue;
    }
    std::string_view rest(data_ + i, end_ - i);
    switch (in) {
      case In::Literal: {
        size_t close = rest.find(quote);
        if (close == std::string_view::npos) {
          i = end_;
        } else {
          i += close + 1;
          in = around;
        }
        continue;
      }
      case In::Comment:
      case In::Instruction: {
        const std::string_view terminator = in == In::Comment ? "-->" : "?>";
        size_t at = find_terminator(rest, terminator);
        if (at != std::string_view::npos) {
          i += at + terminator.size();
          in = In::Subset;
          continue;
        }
        const size_t tail = terminator.size() - 1;
        if (!refill(rest.size() > tail ? end_ - tail : i)) return bad(markup, "unterminated DOCTYPE");
        continue;
      }
      case In::Declaration:
      case In::Subset:
        break;
    }
    const char c = rest[0];
    if (c == '"' || c == '\'') {
      quote = c;
      around = in;
      in = In::Literal;
    } else if (in == In::Declaration) {
      if (c == '>') {
        pos_ = i + 1;
        return Scan::Skipped;
      }
      if (c == '[') in = In::Subset;
    } else if (c == ']') {
      in = In::Declaration;
    } else if (c == '<') {
      if (rest.starts_with("<?")) {
        in = In::Instruction;
        i += 2;
        continue;
      }
      if (rest.starts_with("<!--")) {
        in = In::Comment;
        i += 4;
        continue;
      }
      // The start of "<?" or "<!--" at the end waits for more.
      if (rest.size() < 4 && std::string_view("<!--").starts_with(rest)) {
        if (!refill(i)) return bad(markup, "unterminated DOCTYPE");
        continue;
      }
    }
    ++i;
  }
}

namespace {

// The text between "&#" and ';': decimal digits, or 'x' and hexadecimal digits.
bool decode_char_ref(std::string_view digits, std::string& out) {
  unsigned base = 10;
  if (!digits.empty() && digits[0] == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return false;
  uint32_t cp = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    cp = cp * base + d;
    if (cp > 0x10FFFF) return false;  // also keeps the sum from overflowing
  }
  if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  append_utf8(out, static_cast<char32_t>(cp));
  return true;
}

}  // namespace

bool decode_references(std::string_view raw, std::string& out) {
  size_t i = 0;
  for (;;) {
    size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      return true;
    }
    out.append(raw.substr(i, amp - i));
    size_t semi = raw.find(';', amp + 1);
    if (semi == std::string_view::npos) return false;
    std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
    if (ref == "lt")
      out.push_back('<');
    else if (ref == "gt")
      out.push_back('>');
    else if (ref == "amp")
      out.push_back('&');
    else if (ref == "quot")
      out.push_back('"');
    else if (ref == "apos")
      out.push_back('\'');
    else if (ref.empty() || ref[0] != '#' || !decode_char_ref(ref.substr(1), out))
      return false;
    i = semi + 1;
  }
}

std::string_view trim_xml_space(std::string_view raw) {
  const char* p = raw.data();
  const char* end = p + raw.size();
  while (p < end && is(*p, kSpace)) ++p;
  while (end > p && is(end[-1], kSpace)) --end;
  return std::string_view(p, end - p);
}

}  // namespace gridspill
