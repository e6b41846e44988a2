// The checks of character data read in pieces, and a boolean's value read the
// same way: each piece looked at once, what a cut splits carried to the next.
#include "workbook/text_check.h"

#include <algorithm>
#include <cstring>

#include "text/utf8.h"

namespace gridspill {

namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of a digit of a character reference, or -1.
int digit_value(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One more digit of a character reference: false past U+10FFFF, where
// decode_references stops too.
bool add_digit(uint32_t& code_point, int digit, bool hex) {
  code_point = code_point * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
  return code_point <= 0x10FFFF;
}

}  // namespace

void TextCheck::feed(std::string_view raw) {
  feed_utf8(raw);
  feed_references(raw);
}

void TextCheck::feed_utf8(std::string_view raw) {
  if (bad_utf8_) return;
  if (carried_ > 0) {
    // The sequence a cut left open, with what follows it here.
    const size_t taken = std::min<size_t>(4 - carried_, raw.size());
    char joined[4];
    std::memcpy(joined, carry_, carried_);
    std::memcpy(joined + carried_, raw.data(), taken);
    const size_t length = carried_ + taken;
    const size_t valid = valid_utf8_prefix(std::string_view(joined, length));
    if (valid == 0) {
      // Still short of the four bytes any sequence fits in: this piece ended too.
      if (length < 4) {
        std::memcpy(carry_, joined, length);
        carried_ = static_cast<uint8_t>(length);
        return;
      }
      bad_utf8_ = true;
      return;
    }
    raw.remove_prefix(valid - carried_);
    carried_ = 0;
  }
  unsigned char high = 0;
  for (char c : raw) high |= static_cast<unsigned char>(c);
  if (!(high & 0x80)) return;
  const size_t valid = valid_utf8_prefix(raw);
  if (valid == raw.size()) return;
  // Bad, or a sequence the piece's end cut: the next piece tells.
  if (raw.size() - valid < 4) {
    carried_ = static_cast<uint8_t>(raw.size() - valid);
    std::memcpy(carry_, raw.data() + valid, carried_);
    return;
  }
  bad_utf8_ = true;
}

void TextCheck::feed_references(std::string_view raw) {
  size_t i = 0;
  while (!bad_reference_ && i < raw.size()) {
    if (reference_ == Reference::Outside) {
      const void* amp = std::memchr(raw.data() + i, '&', raw.size() - i);
      if (amp == nullptr) return;
      i = static_cast<size_t>(static_cast<const char*>(amp) - raw.data()) + 1;
      reference_ = Reference::Start;
      continue;
    }
    const char c = raw[i++];
    switch (reference_) {
      case Reference::Start:
        if (c == ';') {
          bad_reference_ = true;  // "&;"
        } else if (c == '#') {
          reference_ = Reference::Hash;
        } else {
          reference_ = Reference::Name;
          name_[0] = c;
          name_length_ = 1;
        }
        break;
      case Reference::Name:
        if (c == ';') {
          const std::string_view name(name_, name_length_);
          bad_reference_ = name != "lt" && name != "gt" && name != "amp" && name != "quot" && name != "apos";
          reference_ = Reference::Outside;
        } else if (name_length_ == sizeof name_) {
          bad_reference_ = true;  // longer than any name defined
        } else {
          name_[name_length_++] = c;
        }
        break;
      case Reference::Hash:
        hex_ = c == 'x';
        code_point_ = 0;
        if (hex_) {
          reference_ = Reference::HexStart;
          break;
        }
        [[fallthrough]];
      case Reference::HexStart: {
        const int digit = digit_value(c, hex_);
        if (digit < 0 || !add_digit(code_point_, digit, hex_))
          bad_reference_ = true;
        else
          reference_ = Reference::Digits;
        break;
      }
      case Reference::Digits:
        if (c == ';') {
          bad_reference_ = code_point_ == 0 || (code_point_ >= 0xD800 && code_point_ <= 0xDFFF);
          reference_ = Reference::Outside;
        } else {
          const int digit = digit_value(c, hex_);
          if (digit < 0 || !add_digit(code_point_, digit, hex_)) bad_reference_ = true;
        }
        break;
      case Reference::Outside:
        break;
    }
  }
}

const char* TextCheck::finish() {
  if (bad_utf8_ || carried_ > 0) return "character data that is not valid UTF-8";
  if (bad_reference_ || reference_ != Reference::Outside)
    return "an undefined entity or a malformed character reference in character data";
  return nullptr;
}

void BooleanText::feed(std::string_view raw) {
  for (char c : raw) {
    switch (state_) {
      case State::Leading:
        if (c == '1')
          state_ = State::One;
        else if (c == '&')
          state_ = State::Reference, reference_length_ = 1, code_point_ = 0;
        else if (!is_xml_space(c))
          state_ = State::Other;
        break;
      case State::Reference:
        if (reference_length_ == 1) {  // "&": only a character reference can make "1"
          state_ = c == '#' ? State::Reference : State::Other;
          reference_length_ = 2;
        } else if (reference_length_ == 2 && c == 'x') {
          hex_ = true;
          reference_length_ = 3;
        } else if (c == ';' && reference_length_ == 4) {
          state_ = code_point_ == '1' ? State::One : State::Other;
        } else {
          const int digit = digit_value(c, hex_);
          if (digit < 0 || !add_digit(code_point_, digit, hex_))
            state_ = State::Other;
          else
            reference_length_ = 4;
        }
        break;
      case State::One:
        if (!is_xml_space(c)) state_ = State::Other;
        break;
      case State::Other:
        return;
    }
  }
}

}  // namespace gridspill
