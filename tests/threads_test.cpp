// The thread settings, the task group and the inflate pipeline: counts read
// from the environment's text, tasks run on no more threads than allowed and
// none left behind, and chunks handed on in order, the same whichever thread
// made them.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/processors.h"
#include "platform/task_group.h"
#include "support/process.h"
#include "workbook/inflate_pipeline.h"

namespace gridspill {
namespace {

// Drives the thread-count parser, the processor count, TaskGroup and InflatePipeline with real
// threads. For the pipeline, FakeEntry::produce fills chunks with a known byte pattern, drain
// reads them back, and the result is compared with expected_bytes, once with no group and once
// with a group's helper. Objects that tasks reach by reference are declared before the pipeline,
// so they outlive it. Thread counts are taken for the whole process before a group exists and
// compared again after its destructor has run.
TEST(ThreadSettings, CountsReadFromTheirText) {
  struct Case {
    const char* text;
    std::optional<unsigned> count;
  };
  // Only plain digits count: signs, spaces, fractions and trailing letters give nullopt, as does
  // zero however many zeros spell it. Numbers past the limit come out as kMaxThreads, even one too
  // large for 64 bits, so the parser must not wrap on overflow.
  const Case cases[] = {
      {"1", 1u},
      {"2", 2u},
      {"8", 8u},
      {"0008", 8u},
      {"256", 256u},
      {"257", kMaxThreads},
      {"99999999999999999999999", kMaxThreads},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"000", std::nullopt},
      {"-1", std::nullopt},
      {"+2", std::nullopt},
      {" 2", std::nullopt},
      {"2 ", std::nullopt},
      {"two", std::nullopt},
      {"4x", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_thread_count(c.text), c.count) << "\"" << c.text << "\"";
}

TEST(ThreadSettings, ProcessorsAreThoseTheProcessMayRunOn) {
  // Kept to restore the mask at the end; threads started later would inherit a narrowed one.
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  const int allowed = CPU_COUNT(&saved);
  EXPECT_EQ(available_processors(), static_cast<unsigned>(allowed));

  // Narrowed to one processor, the count follows.
  cpu_set_t one;
  CPU_ZERO(&one);
  // Takes the first processor from the saved mask, not simply number 0, because a mask with no
  // permitted processor would be refused.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  // EXPECT rather than ASSERT, so a mismatch still reaches the restoring call below.
  EXPECT_EQ(available_processors(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

TEST(TaskGroup, EveryTaskRunsOnceOnNoMoreThreadsThanAllowed) {
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    const size_t before = test::process_threads();
    std::atomic<int> running{0}, most{0};
    std::vector<int> runs(40, 0);
    std::atomic<size_t> most_threads{0};
    {
      TaskGroup group(threads);
      for (size_t i = 0; i < runs.size(); ++i) {
        group.run([&, i] {
          int now = ++running;
          // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends
          // once the swap succeeds or another task has stored a value at least as high.
          for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
          }
          size_t in_process = test::process_threads();
          for (size_t seen = most_threads.load();
               in_process > seen && !most_threads.compare_exchange_weak(seen, in_process);) {
          }
          // Keeps tasks alive long enough to overlap; otherwise one thread might finish them all
          // and the check for more than one running would fail.
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          // A plain int suffices: each task writes its own element, and the caller reads them only
          // after wait().
          ++runs[i];
          --running;
        });
      }
      group.wait();
      for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], 1) << "task " << i;
      EXPECT_LE(most.load(), static_cast<int>(threads));
      if (threads > 1) {
        EXPECT_GT(most.load(), 1) << "the helpers never ran beside the caller";
      }
      // The caller is one of the allowed threads, so a group of 3 adds at most 2 to the count
      // taken before.
      EXPECT_LE(most_threads.load(), before + threads - 1);
    }
    // With one thread the caller ran everything itself: no thread was made.
    if (threads == 1) {
      EXPECT_EQ(most_threads.load(), before);
    }
    EXPECT_TRUE(test::threads_come_back_to(before)) << "threads left behind";
  }
}

TEST(TaskGroup, TasksSeeTheirGroupAndStopFlag) {
  TaskGroup group(3);
  std::atomic<bool> stop{false};
  std::atomic<TaskGroup*> seen_group{nullptr};
  std::atomic<const std::atomic<bool>*> seen_stop{nullptr};
  // Starts true, so the check below also fails if the task never ran.
  std::atomic<bool> plain_has_stop{true};
  group.run(
      [&] {
        seen_group = TaskGroup::current();
        seen_stop = TaskGroup::current_stop();
      },
      &stop);
  group.run([&] { plain_has_stop = TaskGroup::current_stop() != nullptr; });
  group.wait();
  EXPECT_EQ(seen_group.load(), &group);
  EXPECT_EQ(seen_stop.load(), &stop);
  EXPECT_FALSE(plain_has_stop.load());
  // The caller may have run tasks itself during wait(), so this also shows that the current group
  // and flag are cleared afterwards.
  EXPECT_EQ(TaskGroup::current(), nullptr);  // outside any task
  EXPECT_EQ(TaskGroup::current_stop(), nullptr);
}

TEST(TaskGroup, TryStartOnlyWhenAThreadIsFree) {
  TaskGroup single(1);
  EXPECT_FALSE(single.may_start());
  EXPECT_FALSE(single.try_start([] {}));

  TaskGroup group(2);  // one helper
  std::mutex gate;
  // Locked before the first task starts, so the helper blocks on the gate and stays busy during
  // the refusals below.
  std::unique_lock<std::mutex> closed(gate);
  std::atomic<bool> first_ran{false}, second_ran{false};
  EXPECT_TRUE(group.may_start());
  ASSERT_TRUE(group.try_start([&] {
    std::lock_guard<std::mutex> wait_here(gate);
    first_ran = true;
  }));
  // The one helper is taken (or promised): nothing else can start now.
  EXPECT_FALSE(group.may_start());
  EXPECT_FALSE(group.try_start([&] { second_ran = true; }));
  // Must come before wait(), which would otherwise wait forever for a task blocked on this mutex.
  closed.unlock();
  group.wait();
  EXPECT_TRUE(first_ran.load());
  EXPECT_FALSE(second_ran.load());
  // Once it is idle again, the helper can be had.
  for (int i = 0; i < 1000 && !group.may_start(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The helper may become free slightly after wait() returns, which is why may_start() is polled
  // first, for about a second at most.
  EXPECT_TRUE(group.try_start([&] { second_ran = true; }));
  group.wait();
  EXPECT_TRUE(second_ran.load());
}

// A made-up entry for the pipeline: `total` bytes in chunks, the byte at
// position i being i % 251; with `defect_chunk`, that chunk fails.
struct FakeEntry {
  size_t total = 0;
  // SIZE_MAX means no defect, as the chunk counter never gets that far.
  size_t defect_chunk = SIZE_MAX;
  size_t produced = 0;
  size_t chunks = 0;
  // Atomic because the test may read it from another thread than the one producing.
  std::atomic<size_t> calls{0};

  size_t produce(char* buffer, size_t capacity) {
    ++calls;
    // Chunks count from 0, so defect 1 with chunks of 5 lets 5 bytes through. The counter moves on
    // even here, and a further call would make bytes again: the pipeline must take the first 0 as
    // final.
    if (chunks++ == defect_chunk) return 0;
    size_t n = std::min(capacity, total - produced);
    // 251 shares no factor with the chunk sizes, so a swapped or repeated chunk shows: with chunks
    // of 4096 the second one starts at byte value 80.
    for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>((produced + i) % 251);
    produced += n;
    return n;
  }
};

std::string expected_bytes(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// Everything the pipeline hands on, read `read_size` bytes at a time.
std::string drain(InflatePipeline& pipeline, size_t read_size) {
  std::string out;
  std::string buffer(read_size, '\0');
  while (size_t n = pipeline.read(buffer.data(), buffer.size())) {
    EXPECT_LE(n, read_size);
    out.append(buffer.data(), n);
  }
  EXPECT_EQ(pipeline.read(buffer.data(), buffer.size()), 0u);  // the end stays the end
  return out;
}

TEST(InflatePipeline, ChunksHandedOnInOrderInlineOrAhead) {
  struct Case {
    size_t chunk, total, defect;
  };
  // Totals cover nothing, less than a chunk, exactly one and many. Defects include the first chunk
  // and a short last one: 143 chunks of 7 give 1001 bytes, and the final 2 are lost.
  const Case cases[] = {
      {5, 0, SIZE_MAX},      {5, 4, SIZE_MAX}, {5, 5, SIZE_MAX},   {5, 1003, SIZE_MAX},
      {64, 10000, SIZE_MAX}, {5, 1003, 0},     {5, 1003, 1},       {5, 1003, 77},
      {7, 1003, 143},        {64, 10000, 156}, {3, 300, SIZE_MAX}, {4096, 1 << 20, SIZE_MAX},
      {4096, 1 << 20, 200},
  };
  TaskGroup group(2);
  for (const Case& c : cases) {
    // Whatever reads it, the bytes are those of the chunks before the defect.
    size_t good = c.defect == SIZE_MAX ? c.total : std::min(c.total, c.defect * c.chunk);
    const std::string expected = expected_bytes(good);
    for (TaskGroup* ahead : {static_cast<TaskGroup*>(nullptr), &group}) {
      // Single bytes, a size that mostly straddles chunk edges, a whole chunk, and more than three
      // chunks at once.
      for (size_t read_size : {size_t{1}, size_t{3}, c.chunk, c.chunk * 3 + 1}) {
        FakeEntry entry;
        entry.total = c.total;
        entry.defect_chunk = c.defect;
        InflatePipeline pipeline;
        pipeline.start([&](char* b, size_t n) { return entry.produce(b, n); }, c.chunk, ahead, nullptr);
        std::string got = drain(pipeline, read_size);
        pipeline.finish();
        EXPECT_EQ(got, expected) << "chunk " << c.chunk << ", total " << c.total << ", defect " << c.defect
                                 << (ahead ? ", ahead" : ", inline") << ", reads of " << read_size;
        // A defect ends the stream early but does not count as a stop.
        EXPECT_FALSE(pipeline.stopped());
      }
    }
  }
}

TEST(InflatePipeline, StopFlagEndsTheStreamAndTheHelper) {
  TaskGroup group(2);
  for (TaskGroup* ahead : {static_cast<TaskGroup*>(nullptr), &group}) {
    FakeEntry entry;
    entry.total = size_t{1} << 30;  // far more than is read
    std::atomic<bool> stop{false};
    InflatePipeline pipeline;
    pipeline.start([&](char* b, size_t n) { return entry.produce(b, n); }, 1024, ahead, &stop);
    char buffer[512];
    size_t read = 0;
    // 100 reads of 512 bytes use up 50 chunks of 1024, far from the end of the entry, so each read
    // must fill its buffer.
    for (int i = 0; i < 100; ++i) read += pipeline.read(buffer, sizeof buffer);
    EXPECT_EQ(read, 100u * sizeof buffer);
    stop = true;
    size_t after = 0;
    while (size_t n = pipeline.read(buffer, sizeof buffer)) after += n;
    EXPECT_TRUE(pipeline.stopped());
    EXPECT_LE(after, InflatePipeline::kSlots * 1024);  // no more than the ring held
    pipeline.finish();
    // Taken after finish(), when the helper must be done; a count that still grows during the
    // sleep means it is not.
    const size_t calls = entry.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(entry.calls.load(), calls) << "the helper went on making chunks";
    EXPECT_LT(calls, 200u);
  }
}

TEST(InflatePipeline, ReaderLeavingEarlyReleasesTheHelper) {
  const size_t before = test::process_threads();
  {
    TaskGroup group(2);
    for (int round = 0; round < 20; ++round) {
      FakeEntry entry;
      entry.total = size_t{1} << 30;
      InflatePipeline pipeline;
      pipeline.start([&](char* b, size_t n) { return entry.produce(b, n); }, 4096, &group, nullptr);
      char buffer[100];
      // Takes 100 bytes of a 4096-byte chunk and leaves the rest, so the destructor, without
      // finish(), has to end the helper's work before entry goes.
      EXPECT_EQ(pipeline.read(buffer, sizeof buffer), sizeof buffer);
      // The pipeline goes while its helper is blocked on a full ring.
    }
  }
  EXPECT_TRUE(test::threads_come_back_to(before)) << "threads left behind";
}

}  // namespace
}  // namespace gridspill
