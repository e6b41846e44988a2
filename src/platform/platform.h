// What the program asks of the operating system, in one place: writing to a
// descriptor, whether one is a terminal, readying a console for escape
// sequences, the signal of a closed pipe, and a prefetch hint. posix.cpp
// implements it for POSIX systems.
#pragma once

#include <cstddef>

namespace gridspill::platform {

// The process's standard streams, as descriptors.
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// Writes all `size` bytes to `descriptor`, retrying short and interrupted
// writes. Returns 0, or the system's error number of the write that failed.
int write_all(int descriptor, const char* data, size_t size);

// The system's text for an error number returned by write_all.
const char* error_text(int error);

bool is_terminal(int descriptor);

// When `descriptor` is a pipe, asks the system for a buffer of 1 MiB: the
// writer then waits less often for a reader that falls behind for a moment.
// A refusal, or a descriptor that is no pipe, changes nothing.
void widen_pipe(int descriptor);

// Readies the console behind `descriptor` for ANSI escape sequences; false
// when the console refuses them. Nothing to do on a POSIX terminal.
bool prepare_for_escape_sequences(int descriptor);

// A write to a closed pipe then fails with an error (EPIPE) instead of ending
// the process by a signal, so the program reports it.
void ignore_closed_pipe_signal();

// Asks for the cache line at `address` ahead of its use; a hint, never a fault.
inline void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

}  // namespace gridspill::platform
