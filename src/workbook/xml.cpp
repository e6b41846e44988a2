// The pull tokenizer over a refilled buffer, and the helpers for character
// data: reference decoding and white-space trimming.
#include "workbook/xml.h"

#include <array>
#include <cstring>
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
  if (failed_) return XmlToken::Malformed;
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

// Copies the open names out of the buffer before it moves. The copy goes to
// the other string, as some names may still view the one filled last time.
void XmlReader::pin_open_names() {
  if (open_.empty()) return;
  std::string& to = pinned_[pin_ ^ 1];
  to.clear();
  for (std::string_view name : open_) to.append(name);
  size_t at = 0;
  for (std::string_view& name : open_) {
    name = std::string_view(to.data() + at, name.size());
    at += name.size();
  }
  pin_ ^= 1;
}

XmlToken XmlReader::finish() {
  token_offset_ = base_ + end_;
  name_ = text_ = std::string_view();
  attributes_.clear();
  return XmlToken::End;
}

XmlReader::Scan XmlReader::bad(uint64_t offset, std::string message) {
  failed_ = true;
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
  if (lt == near) lt = static_cast<const char*>(std::memchr(lt, '<', end - lt));
  if (lt == nullptr) {
    if (!source_done_) {
      unterminated_ = nullptr;  // text may run to the end
      return Scan::NeedMore;
    }
    lt = end;
  }
  pos_ = lt - data_;
  if (open_.empty()) return Scan::Skipped;  // outside the root, a byte order mark included
  text_ = std::string_view(p, lt - p);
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
      return scan_until(start + 2, "?>", "unterminated processing instruction");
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

XmlReader::Scan XmlReader::scan_until(size_t from, std::string_view terminator, const char* what) {
  std::string_view rest(data_ + from, end_ - from);
  size_t at = rest.find(terminator);
  if (at == std::string_view::npos) {
    unterminated_ = what;
    return Scan::NeedMore;
  }
  pos_ = from + at + terminator.size();
  return Scan::Skipped;
}

XmlReader::Scan XmlReader::scan_bang(size_t start) {
  std::string_view rest(data_ + start, end_ - start);
  // Each form is told apart by its opening; a partial opening at the end waits for more.
  auto opens = [&](std::string_view lit) { return rest.substr(0, lit.size()) == lit.substr(0, rest.size()); };
  if (opens("<!--")) {
    if (rest.size() < 4) return Scan::NeedMore;
    return scan_until(start + 4, "-->", "unterminated comment");
  }
  if (opens("<![CDATA[")) {
    if (rest.size() < 9) return Scan::NeedMore;
    Scan s = scan_until(start + 9, "]]>", "unterminated CDATA section");
    if (s != Scan::Skipped || open_.empty()) return s;
    text_ = std::string_view(data_ + start + 9, pos_ - 3 - (start + 9));
    token_ = XmlToken::CData;
    return Scan::Token;
  }
  if (opens("<!DOCTYPE")) {
    if (rest.size() < 9) return Scan::NeedMore;
    return scan_doctype(start);
  }
  return bad(base_ + start, "unknown markup after '<!'");
}

// Skips <!DOCTYPE ...>: quoted literals and an internal subset in [...] (with
// its comments) may hold '>', so those are stepped over whole.
XmlReader::Scan XmlReader::scan_doctype(size_t start) {
  unterminated_ = "unterminated DOCTYPE";
  const char* p = data_ + start + 9;
  const char* end = data_ + end_;
  bool subset = false;
  while (p < end) {
    char c = *p;
    if (c == '"' || c == '\'') {
      const char* close = static_cast<const char*>(std::memchr(p + 1, c, end - p - 1));
      if (close == nullptr) return Scan::NeedMore;
      p = close + 1;
      continue;
    }
    if (subset) {
      if (c == ']') {
        subset = false;
      } else if (c == '<') {
        std::string_view rest(p, end - p);
        if (rest.size() < 4) return Scan::NeedMore;
        if (rest.substr(0, 4) == "<!--") {
          size_t close = rest.find("-->", 4);
          if (close == std::string_view::npos) return Scan::NeedMore;
          p += close + 3;
          continue;
        }
      }
    } else if (c == '[') {
      subset = true;
    } else if (c == '>') {
      pos_ = p + 1 - data_;
      return Scan::Skipped;
    }
    ++p;
  }
  return Scan::NeedMore;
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
