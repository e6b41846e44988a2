// The inflated chunks of one entry on their way to its reader: made on the
// reader's thread as it asks for bytes, or ahead of it on a helper thread into
// a small ring of reused chunk buffers. The chunks are the same either way.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace gridspill {

class TaskGroup;

class InflatePipeline {
 public:
  // Fills `buffer` with the next chunk, at most `capacity` bytes, and returns
  // its size; 0 at the end and on a defect, after which it is not called again.
  // A chunk is all that one call makes, or nothing: a defect found while making
  // it drops the whole chunk, so where the bytes stop does not depend on how the
  // reader asks for them.
  using Produce = std::function<size_t(char* buffer, size_t capacity)>;

  static constexpr size_t kSlots = 8;  // the ring: eight chunks ahead at most

  InflatePipeline() = default;
  ~InflatePipeline() { finish(); }
  InflatePipeline(const InflatePipeline&) = delete;
  InflatePipeline& operator=(const InflatePipeline&) = delete;

  // Chunks of `chunk_size` bytes at most. `group`: where a helper may be asked
  // to go ahead (null: never). `stop`: when raised, the stream ends at the
  // next chunk (null: never).
  void start(Produce produce, size_t chunk_size, TaskGroup* group, const std::atomic<bool>* stop);

  // Up to `capacity` bytes in order, fewer when no more are ready yet; 0 at the
  // end of the chunks, or once stopped. Made here, a chunk for which the
  // buffer has room goes straight into it; a read then gives whole chunks.
  size_t read(char* buffer, size_t capacity);

  // After read() returned 0: whether the stop flag ended the stream.
  bool stopped() const { return stopped_; }

  // Ends a helper going ahead and waits until it has let go of everything.
  void finish();

 private:
  bool go_ahead();
  void produce_ahead();
  bool stop_raised() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }
  char* slot(size_t i) { return ring_.get() + i * chunk_; }

  Produce produce_;
  size_t chunk_ = 0;
  TaskGroup* group_ = nullptr;
  const std::atomic<bool>* stop_ = nullptr;
  bool ended_ = false;
  bool stopped_ = false;

  // Made on this thread: the chunk being handed on.
  std::unique_ptr<char[]> staging_;
  size_t staged_at_ = 0;
  size_t staged_end_ = 0;

  // Made ahead: slots [head_, head_ + count_) of the ring are filled, and the
  // reader is at held_at_ of slot head_ while `holding_`.
  bool ahead_ = false;
  bool holding_ = false;
  size_t held_at_ = 0;
  std::unique_ptr<char[]> ring_;
  size_t sizes_[kSlots] = {};
  std::mutex mutex_;
  std::condition_variable ready_;  // a slot filled, or the helper ended
  std::condition_variable space_;  // slots freed, or the reader left
  size_t head_ = 0;
  size_t count_ = 0;
  bool helper_running_ = false;
  bool helper_done_ = false;     // no chunk comes after the filled slots
  bool helper_stopped_ = false;  // and that because of the stop flag
  bool reader_waiting_ = false;
  bool helper_waiting_ = false;
  bool quit_ = false;
};

}  // namespace gridspill
