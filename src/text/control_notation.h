// Control characters shown as text, so that no byte read from a workbook can
// drive a terminal: C0 in caret notation, DEL as ^?, C1 as <U+0080>..<U+009F>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gridspill {

// Whether a TAB is shown as ^I (diagnostics, which stay one line) or kept as
// it is (data on a terminal, where it only moves the cursor).
enum class TabNotation : uint8_t { shown, kept };

// The notation of one control character, and how many bytes of the text it
// stands for: 1, or 2 for a C1 character in UTF-8; 0 when none starts there.
struct Notation {
  size_t consumed = 0;
  size_t size = 0;
  char text[8];
  std::string_view view() const { return {text, size}; }
};

// The notation of the control character starting at text[at]. Bytes that are
// not valid UTF-8 are no control character: a lone 0x80..0x9F stays as it is.
inline Notation control_notation_at(std::string_view text, size_t at, TabNotation tab) {
  Notation notation;
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x20 || c == 0x7F) {
    if (c == '\t' && tab == TabNotation::kept) return notation;
    notation.text[0] = '^';
    notation.text[1] = static_cast<char>(c ^ 0x40);  // 0x00 -> '@', 0x1B -> '[', 0x7F -> '?'
    notation.size = 2;
    notation.consumed = 1;
    return notation;
  }
  // 0xC2 is always a lead byte, so C2 80..C2 9F is U+0080..U+009F wherever it stands.
  if (c != 0xC2 || at + 1 == text.size()) return notation;
  const auto d = static_cast<unsigned char>(text[at + 1]);
  if (d < 0x80 || d > 0x9F) return notation;
  constexpr char kHex[] = "0123456789ABCDEF";
  const char shown[8] = {'<', 'U', '+', '0', '0', kHex[d >> 4], kHex[d & 0xF], '>'};
  for (size_t i = 0; i < 8; ++i) notation.text[i] = shown[i];
  notation.size = 8;
  notation.consumed = 2;
  return notation;
}

// Hands `text` with its control characters in notation to sink(piece), in
// order: runs of plain text as views of `text`, each notation as a view valid
// during the call only.
template <class Sink>
void for_each_notated_piece(std::string_view text, TabNotation tab, Sink&& sink) {
  size_t plain = 0;  // start of the run not yet handed on
  for (size_t at = 0; at < text.size();) {
    const Notation notation = control_notation_at(text, at, tab);
    if (notation.consumed == 0) {
      ++at;
      continue;
    }
    if (at > plain) sink(text.substr(plain, at - plain));
    sink(notation.view());
    at += notation.consumed;
    plain = at;
  }
  if (plain < text.size()) sink(text.substr(plain));
}

// `text` with its control characters in notation.
std::string control_notation(std::string_view text, TabNotation tab);

}  // namespace gridspill
