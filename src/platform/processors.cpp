// The processor count from the affinity mask, and the thread settings.
#include "platform/processors.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace gridspill {

namespace {

std::atomic<unsigned> chosen_threads{0};  // 0: not read yet
std::atomic<size_t> piece_size{0};

}  // namespace

unsigned available_processors() {
  // The mask may be wider than the default cpu_set_t on very large machines.
  for (size_t cpus = CPU_SETSIZE; cpus <= (size_t{1} << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    if (sched_getaffinity(0, bytes, set) == 0) {
      int count = CPU_COUNT_S(bytes, set);
      CPU_FREE(set);
      return count > 0 ? static_cast<unsigned>(count) : 1;
    }
    CPU_FREE(set);
    if (errno != EINVAL) break;  // EINVAL: the mask is wider than this set
  }
  unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

std::optional<unsigned> parse_thread_count(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
    if (digit > 9) return std::nullopt;
    value = value * 10 + digit;
    if (value > kMaxThreads) value = kMaxThreads + 1;  // stays above the cap, never wraps
  }
  if (value == 0) return std::nullopt;
  return value > kMaxThreads ? kMaxThreads : value;
}

namespace {
thread_local unsigned scoped_threads = 0;  // ScopedThreadCount's, 0 when none
}  // namespace

ScopedThreadCount::ScopedThreadCount(unsigned count) : before_(scoped_threads) {
  scoped_threads = count > kMaxThreads ? kMaxThreads : count;
}
ScopedThreadCount::~ScopedThreadCount() { scoped_threads = before_; }

unsigned thread_count() {
  if (scoped_threads != 0) return scoped_threads;
  unsigned count = chosen_threads.load(std::memory_order_relaxed);
  if (count != 0) return count;
  const char* setting = std::getenv("GRIDSPILL_THREADS");
  std::optional<unsigned> asked = setting ? parse_thread_count(setting) : std::nullopt;
  count = asked ? *asked : std::min(available_processors(), kDefaultThreadCap);
  chosen_threads.store(count, std::memory_order_relaxed);
  return count;
}

void set_thread_count(unsigned count) {
  chosen_threads.store(count > 0 ? count : 1, std::memory_order_relaxed);
}

size_t test_piece_size() { return piece_size.load(std::memory_order_relaxed); }

void set_test_piece_size(size_t bytes) { piece_size.store(bytes, std::memory_order_relaxed); }

}  // namespace gridspill
