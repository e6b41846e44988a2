// Text built from pieces that each play a role (header, literal, error, ...);
// with colour on, a role's ANSI style wraps its piece.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace gridspill {

enum class Role : uint8_t {
  plain,
  header,         // section headers: bold, underlined
  usage_heading,  // "Usage:": bold, underlined
  literal,        // program name, option spellings: bold
  placeholder,    // value names, "[OPTIONS]": plain
  error,          // "error:": bold, red
  valid,          // tips, suggestions, possible values: green
  invalid,        // the refused or unexpected piece: yellow
  context,        // help-page notes: plain
};

class StyledText {
 public:
  explicit StyledText(bool colour) : colour_(colour) {}

  void add(std::string_view text) { text_.append(text); }
  void add(Role role, std::string_view text);

  bool colour() const { return colour_; }
  const std::string& text() const { return text_; }
  std::string take() { return std::move(text_); }

 private:
  bool colour_;
  std::string text_;
};

}  // namespace gridspill
