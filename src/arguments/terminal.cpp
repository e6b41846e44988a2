// Terminal facilities of the parser's output, on the platform interface.
#include "arguments/terminal.h"

#include <cstdlib>

#include "arguments/colour.h"
#include "platform/platform.h"

namespace gridspill {

namespace {
// Stream has two values, so whatever is not standard output maps to standard error; a third stream
// would need its own case here.
int descriptor(Stream stream) {
  return stream == Stream::standard_output ? platform::kStandardOutput : platform::kStandardError;
}
}  // namespace

bool is_terminal(Stream stream) { return platform::is_terminal(descriptor(stream)); }

std::optional<std::string_view> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  // Must come before the view is built, since a string_view made from a null pointer is undefined.
  // A variable set to nothing passes this test and gives an empty view, distinct from absent.
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

Environment read_environment() {
  Environment environment;
  environment.no_color = environment_variable("NO_COLOR");
  environment.clicolor_force = environment_variable("CLICOLOR_FORCE");
  environment.clicolor = environment_variable("CLICOLOR");
  environment.term = environment_variable("TERM");
  environment.ci = environment_variable("CI");
  // Each stream is asked separately because redirection can split them: with `> out.csv` typed at
  // a terminal, this is false while standard error's answer stays true.
  environment.stdout_is_terminal = is_terminal(Stream::standard_output);
  environment.stderr_is_terminal = is_terminal(Stream::standard_error);
  return environment;
}

bool prepare_for_styles(Stream stream) { return platform::prepare_for_escape_sequences(descriptor(stream)); }

// A closed stream leaves the status what it was: the failure is ignored.
void write_ignoring_failure(Stream stream, std::string_view text) {
  (void)platform::write_all(descriptor(stream), text.data(), text.size());
}

}  // namespace gridspill
