// The platform interface on POSIX systems: write(2), isatty(3), SIGPIPE,
// madvise(2), and on Linux the size of a pipe's buffer.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace gridspill::platform {

int write_all(int descriptor, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(descriptor, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress: treat as a failed device
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

const char* error_text(int error) { return std::strerror(error); }

bool is_terminal(int descriptor) { return ::isatty(descriptor) == 1; }

void widen_pipe(int descriptor) {
#ifdef F_SETPIPE_SZ
  constexpr int kPipeBytes = 1 << 20;  // the default most for a process without privileges
  const int size = ::fcntl(descriptor, F_GETPIPE_SZ);
  if (size > 0 && size < kPipeBytes) (void)::fcntl(descriptor, F_SETPIPE_SZ, kPipeBytes);
#else
  (void)descriptor;
#endif
}

bool prepare_for_escape_sequences(int descriptor) {
  (void)descriptor;
  return true;
}

void ignore_closed_pipe_signal() { ::signal(SIGPIPE, SIG_IGN); }

void release_pages(void* data, size_t size) {
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t from = (start + page - 1) & ~(page - 1), to = (start + size) & ~(page - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

bool populate_pages(void* data, size_t size) {
#ifdef MADV_POPULATE_WRITE
  if (size == 0) return true;
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Every page holding a byte of the range is mapped; the call changes no byte of it.
  const uintptr_t start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t from = start & ~(page - 1), to = (start + size + page - 1) & ~(page - 1);
  return ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0;
#else
  (void)data;
  (void)size;
  return false;
#endif
}

}  // namespace gridspill::platform
