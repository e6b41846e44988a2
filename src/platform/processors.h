// How many threads the program works with: the processors it may run on, the
// GRIDSPILL_THREADS setting, and the test switch that cuts work into tiny pieces.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace gridspill {

// Beyond this many threads the default gains nothing measurable.
inline constexpr unsigned kDefaultThreadCap = 8;
// An explicit GRIDSPILL_THREADS above this counts as this.
inline constexpr unsigned kMaxThreads = 256;

// The processors this process may run on (its affinity mask), at least 1.
unsigned available_processors();

// A GRIDSPILL_THREADS value as a thread count: decimal digits naming 1 or more
// (above kMaxThreads read as kMaxThreads). nullopt, meaning the default, for
// the empty text, 0, and anything that is not such a number.
std::optional<unsigned> parse_thread_count(std::string_view text);

// The threads to work with, the calling one included: GRIDSPILL_THREADS when
// it names a count, else the available processors up to kDefaultThreadCap.
// 1 means no helper thread at all. Read once, then kept.
unsigned thread_count();
// Replaces the count for the rest of the process (tests).
void set_thread_count(unsigned count);

// While it lives, thread_count() on this thread gives `count` (above
// kMaxThreads read as kMaxThreads), or the usual count when `count` is 0: a
// library call's own thread option, which other threads' calls do not see.
class ScopedThreadCount {
 public:
  explicit ScopedThreadCount(unsigned count);
  ~ScopedThreadCount();
  ScopedThreadCount(const ScopedThreadCount&) = delete;
  ScopedThreadCount& operator=(const ScopedThreadCount&) = delete;

 private:
  unsigned before_;
};

// 0 normally. A few bytes in tests: every stream hands on at most that many
// bytes per read (and parallel paths take even the smallest inputs), so that
// every seam between pieces lands inside every construct somewhere.
size_t test_piece_size();
void set_test_piece_size(size_t bytes);

}  // namespace gridspill
