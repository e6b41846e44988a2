// The control-character notation as an owned text, for messages.
#include "text/control_notation.h"

namespace gridspill {

std::string control_notation(std::string_view text, TabNotation tab) {
  std::string out;
  out.reserve(text.size());
  for_each_notated_piece(text, tab, [&out](std::string_view piece) { out.append(piece); });
  return out;
}

}  // namespace gridspill
