// The platform interface on Windows: _write, _isatty and the console's ANSI
// switch. Not built or tested here; a console that refuses the switch gets
// plain text (no fallback to console colour attributes).
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/platform.h"

namespace gridspill::platform {

int write_all(int descriptor, const char* data, size_t size) {
  while (size > 0) {
    const unsigned piece = size > INT_MAX ? unsigned{INT_MAX} : static_cast<unsigned>(size);
    int n = ::_write(descriptor, data, piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

const char* error_text(int error) { return std::strerror(error); }

bool is_terminal(int descriptor) { return ::_isatty(descriptor) != 0; }

void widen_pipe(int descriptor) { (void)descriptor; }

bool prepare_for_escape_sequences(int descriptor) {
  HANDLE handle = GetStdHandle(descriptor == kStandardOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return true;  // not a console
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// Windows has no SIGPIPE: a write to a closed pipe fails with an error already.
void ignore_closed_pipe_signal() {}

// The pages are freed when the heap gives them back; nothing to do before.
void release_pages(void* data, size_t size) {
  (void)data;
  (void)size;
}

// Pages are backed as they are first written.
bool populate_pages(void* data, size_t size) {
  (void)data;
  (void)size;
  return false;
}

}  // namespace gridspill::platform
