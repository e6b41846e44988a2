// What the program asks of the operating system, in one place: writing to a
// descriptor, whether one is a terminal, readying a console for escape
// sequences, the signal of a closed pipe, giving memory back and backing it
// ahead of use, and a prefetch hint. posix.cpp implements it for POSIX systems.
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

// Gives the system the whole pages inside [data, data + size), whose bytes
// are no longer needed: they may read as zeros afterwards, and a write there
// takes a fresh page. Threads may give back pages beside each other at once
// (on Linux, madvise frees them under a shared lock, where munmap takes it
// alone). A hint: where the system has no such call, nothing changes.
void release_pages(void* data, size_t size);

// Backs the pages that [data, data + size) touches with memory now, as writes
// there would, but in one call: the writes that follow then take no page fault
// each. The bytes stay as they are. True when the system backed them; false
// where it has no such call or refused (the pages then fault as they are
// written, as before).
bool populate_pages(void* data, size_t size);

// Asks for the cache line at `address` ahead of its use; a hint, never a fault.
// The empty volatile asm marks the caller as having an effect: GCC otherwise
// finds a function that only reads and prefetches "pure" and drops its calls,
// prefetches and all (it did so to the row loop's, which were then never made).
inline void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
  asm volatile("");
#else
  (void)address;
#endif
}

}  // namespace gridspill::platform
