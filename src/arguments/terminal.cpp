// Terminal facilities: POSIX implementation, with a minimal Windows branch
// (console ANSI switch only) that cannot be built or tested here.
#include "arguments/terminal.h"

#include <cstdlib>

#include "arguments/colour.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace gridspill {

namespace {
int descriptor(Stream stream) { return stream == Stream::standard_output ? 1 : 2; }
}  // namespace

bool is_terminal(Stream stream) {
#ifdef _WIN32
  return _isatty(descriptor(stream)) != 0;
#else
  return ::isatty(descriptor(stream)) == 1;
#endif
}

std::optional<std::string_view> environment_variable(const char* name) {
  const char* value = std::getenv(name);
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
  environment.stdout_is_terminal = is_terminal(Stream::standard_output);
  environment.stderr_is_terminal = is_terminal(Stream::standard_error);
  return environment;
}

bool prepare_for_styles(Stream stream) {
#ifdef _WIN32
  // Untested here. A console that refuses the switch gets plain text: the
  // fallback to console colour attributes is not implemented.
  HANDLE handle = GetStdHandle(stream == Stream::standard_output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return true;  // not a console
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
  (void)stream;
  return true;
#endif
}

void write_ignoring_failure(Stream stream, std::string_view text) {
  int fd = descriptor(stream);
  while (!text.empty()) {
#ifdef _WIN32
    int n = _write(fd, text.data(), static_cast<unsigned>(text.size()));
#else
    ssize_t n = ::write(fd, text.data(), text.size());
#endif
    if (n <= 0) return;  // a closed stream: the status stays what it was
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace gridspill
