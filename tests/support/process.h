// Test support: runs of a program under limits (address space, wall time),
// with standard output discarded, captured, digested, sent to /dev/full, read
// up to its first line or shown on a pseudo-terminal, and the child's peak
// memory. Safe to call from many threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gridspill::test {

enum class StdoutMode : uint8_t {
  Capture,    // kept in ProcessResult::out (up to capture_limit bytes)
  Discard,    // /dev/null
  Full,       // /dev/full: every write fails with ENOSPC
  FirstLine,  // a pipe, closed by the reader once the first line came
  Terminal,   // a pseudo-terminal in raw mode (no line-end translation), kept as Capture
  Digest,     // kept as ProcessResult::out_digest and out_bytes only, up to digest_limit
};

// 60 seconds, or 300 in a sanitizer build: a threaded run with pieces of a few
// bytes once went past a minute under ThreadSanitizer while the host stole 46 %
// of the processors' time. A hang is still caught.
double default_timeout_seconds();

// A 64-bit hash of a byte stream, the same however the stream is cut:
// FNV-1a over whole 8-byte words, a partial word kept for the next piece.
class StreamDigest {
 public:
  void add(const char* p, size_t n) {
    bytes_ += n;
    for (size_t i = 0; i < n; ++i) {
      word_ |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * filled_);
      if (++filled_ == 8) mix();
    }
  }
  uint64_t bytes() const { return bytes_; }
  uint64_t value() {
    if (filled_ > 0) mix();
    return hash_ ^ bytes_;
  }

 private:
  void mix() {
    hash_ = (hash_ ^ word_) * 0x100000001b3ull;
    hash_ ^= hash_ >> 29;
    word_ = 0;
    filled_ = 0;
  }
  uint64_t hash_ = 0xcbf29ce484222325ull;
  uint64_t word_ = 0;
  unsigned filled_ = 0;
  uint64_t bytes_ = 0;
};

struct ProcessOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  StdoutMode stdout_mode = StdoutMode::Capture;
  bool stderr_on_terminal = false;                     // a pseudo-terminal of its own, raw, instead of a pipe
  uint64_t address_space_limit = 0;                    // bytes of RLIMIT_AS; 0: no limit
  double timeout_seconds = default_timeout_seconds();  // then the child is killed
  size_t capture_limit = size_t{16} << 20;
  std::vector<std::string> env = {};  // NAME=value, added to (or replacing) the inherited environment
  uint64_t digest_limit = 0;          // Digest: the pipe is closed after this many bytes (0: never)
};

struct ProcessResult {
  int status = -1;          // exit status; -1 when it did not exit
  int signal = 0;           // the signal that ended it, if any
  bool timed_out = false;   // killed by us after timeout_seconds
  std::string out;          // Capture, FirstLine: what was read
  uint64_t out_size = 0;    // Capture: every byte of standard output, kept in `out` or not
  std::string out_tail;     // Capture: the last 64 KiB of standard output
  std::string err;          // standard error (first 64 KiB)
  uint64_t out_digest = 0;  // Digest: a hash of all of standard output
  uint64_t out_bytes = 0;   // Digest: its length
  bool out_cut = false;     // Digest: closed at digest_limit, so the run ends by a broken pipe
  uint64_t peak_rss_kib = 0;
  double seconds = 0;      // wall time until it ended
  double cpu_seconds = 0;  // the child's user and system time: what it ran, not what it waited
};

// Runs the program; the child inherits the environment, has /dev/null as
// standard input and no descriptor of the caller's beyond the three.
ProcessResult run_process(const ProcessOptions& book);

// Whether the test programs (and so the binary beside them) run under
// AddressSanitizer, where an address-space limit cannot apply and runs are slower.
bool built_with_asan();
// The same for ThreadSanitizer, which reserves even more and is slower still.
bool built_with_tsan();

// The threads of this process now (its entries in /proc/self/task).
size_t process_threads();

// Whether the count of threads comes back to `count`, or below, within ten
// seconds: a joined thread may show for a while after its join, in the
// count being waited for as in the count `count` was taken from.
bool threads_come_back_to(size_t count);

}  // namespace gridspill::test
