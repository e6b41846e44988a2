// ANSI SGR styles of the roles: one sequence per attribute, in the order bold,
// underline, colour, and a reset after every styled piece.
#include "arguments/styled_text.h"

namespace gridspill {

namespace {
std::string_view style_of(Role role) {
  switch (role) {
    case Role::header:
    case Role::usage_heading:
      return "\x1b[1m\x1b[4m";
    case Role::literal:
      return "\x1b[1m";
    case Role::error:
      return "\x1b[1m\x1b[31m";
    case Role::valid:
      return "\x1b[32m";
    case Role::invalid:
      return "\x1b[33m";
    case Role::plain:
    case Role::placeholder:
    case Role::context:
      break;
  }
  return {};
}
}  // namespace

void StyledText::add(Role role, std::string_view text) {
  std::string_view style = colour_ ? style_of(role) : std::string_view();
  if (style.empty()) {
    text_.append(text);
    return;
  }
  text_.append(style);
  text_.append(text);
  text_.append("\x1b[0m");
}

}  // namespace gridspill
