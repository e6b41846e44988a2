// The colour decision, in the order users expect from NO_COLOR and CLICOLOR.
#include "arguments/colour.h"

namespace gridspill {

namespace {
bool set_non_empty(const std::optional<std::string_view>& variable) { return variable && !variable->empty(); }
}  // namespace

bool use_colour(const Environment& environment, Stream stream) {
  if (set_non_empty(environment.no_color)) return false;
  if (set_non_empty(environment.clicolor_force)) return true;
  if (environment.clicolor && *environment.clicolor == "0") return false;
  bool terminal =
      stream == Stream::standard_output ? environment.stdout_is_terminal : environment.stderr_is_terminal;
  if (!terminal) return false;
  if (!environment.term || *environment.term != "dumb") return true;
  // A dumb terminal is coloured only when asked for (CLICOLOR is not "0" here) or under CI.
  return environment.clicolor.has_value() || environment.ci.has_value();
}

}  // namespace gridspill
