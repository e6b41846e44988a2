// Character data that counts for nothing, passed over in pieces: checked as
// character_data checks a whole text, and a boolean's value read on the way,
// with nothing kept.
#pragma once

#include <cstdint>
#include <string_view>

namespace gridspill {

// The checks of character_data (well-formed UTF-8, references that decode)
// made of a text given in pieces cut anywhere, in constant memory.
class TextCheck {
 public:
  void reset() { *this = TextCheck{}; }
  void feed(std::string_view raw);
  // After the last piece: the defect character_data names for the whole
  // text (its UTF-8 before its references), or null.
  const char* finish();

 private:
  enum class Reference : uint8_t {
    Outside,
    Start,     // after '&'
    Name,      // after '&' and a letter of a name
    Hash,      // after "&#"
    HexStart,  // after "&#x"
    Digits,    // after a digit of a character reference
  };

  void feed_utf8(std::string_view raw);
  void feed_references(std::string_view raw);

  bool bad_utf8_ = false;
  bool bad_reference_ = false;
  // The start of a UTF-8 sequence that a cut left incomplete, up to 3 bytes.
  char carry_[4] = {};
  uint8_t carried_ = 0;
  Reference reference_ = Reference::Outside;
  bool hex_ = false;
  uint8_t name_length_ = 0;  // of a named reference, up to 4 letters
  char name_[4] = {};
  uint32_t code_point_ = 0;
};

// Whether a boolean cell's value is true: the text, trimmed of XML white
// space and its references decoded, is exactly "1". Read from the raw text in
// pieces cut anywhere, in constant memory; what the text is worth when it
// does not decode is left to TextCheck.
class BooleanText {
 public:
  void reset() { *this = BooleanText{}; }
  void feed(std::string_view raw);
  bool is_one() const { return state_ == State::One; }

 private:
  enum class State : uint8_t {
    Leading,    // white space only so far
    Reference,  // a character reference after it, so far "&", "&#" or "&#x" and digits
    One,        // "1" (or a reference to it), perhaps white space after
    Other,      // anything else
  };

  State state_ = State::Leading;
  uint8_t reference_length_ = 0;  // "&", "&#": 1, 2; then past the digits' start
  bool hex_ = false;
  uint32_t code_point_ = 0;
};

}  // namespace gridspill
