// The chunks of an entry made inline or on a helper, handed on in order.
#include "workbook/inflate_pipeline.h"

#include <algorithm>
#include <cstring>

#include "platform/processors.h"
#include "platform/task_group.h"

namespace gridspill {

void InflatePipeline::start(Produce produce, size_t chunk_size, TaskGroup* group,
                            const std::atomic<bool>* stop) {
  finish();
  produce_ = std::move(produce);
  if (chunk_size != chunk_) {
    staging_.reset();
    ring_.reset();
  }
  chunk_ = chunk_size;
  group_ = group;
  stop_ = stop;
  ended_ = stopped_ = false;
  staged_at_ = staged_end_ = 0;
  ahead_ = holding_ = false;
  held_at_ = head_ = count_ = 0;
  helper_done_ = helper_stopped_ = quit_ = false;
}

size_t InflatePipeline::read(char* buffer, size_t capacity) {
  if (ended_) return 0;
  if (size_t piece = test_piece_size(); piece > 0 && capacity > piece) capacity = piece;
  size_t out = 0;
  while (out < capacity) {
    if (ahead_) {
      if (holding_ && held_at_ < sizes_[head_]) {
        size_t n = std::min(capacity - out, sizes_[head_] - held_at_);
        std::memcpy(buffer + out, slot(head_) + held_at_, n);
        held_at_ += n;
        out += n;
        continue;
      }
      std::unique_lock<std::mutex> lock(mutex_);
      if (holding_) {
        holding_ = false;
        head_ = (head_ + 1) % kSlots;
        --count_;
        // The helper is woken once half the ring is free, not for every slot.
        if (helper_waiting_ && count_ <= kSlots / 2) space_.notify_one();
      }
      if (stop_raised()) {
        stopped_ = ended_ = true;
        return out;
      }
      if (count_ == 0 && !helper_done_) {
        if (out > 0) return out;  // what is here now; the rest on the next call
        reader_waiting_ = true;
        ready_.wait(lock, [&] { return count_ > 0 || helper_done_; });
        reader_waiting_ = false;
      }
      if (count_ == 0) {
        stopped_ = helper_stopped_;
        ended_ = true;
        return out;
      }
      holding_ = true;
      held_at_ = 0;
      continue;
    }
    if (staged_at_ < staged_end_) {
      size_t n = std::min(capacity - out, staged_end_ - staged_at_);
      std::memcpy(buffer + out, staging_.get() + staged_at_, n);
      staged_at_ += n;
      out += n;
      continue;
    }
    if (stop_raised()) {
      stopped_ = ended_ = true;
      return out;
    }
    // Between chunks a helper that has come free may take over the inflate.
    if (group_ != nullptr && group_->may_start() && go_ahead()) continue;
    if (capacity - out >= chunk_) {
      // A whole chunk fits: made straight into the reader's buffer.
      size_t n = produce_(buffer + out, chunk_);
      if (n == 0) {
        ended_ = true;
        return out;
      }
      out += n;
      continue;
    }
    if (out > 0) return out;  // the room left waits for the next read, which may fit a chunk
    if (!staging_) staging_.reset(new char[chunk_]);
    staged_at_ = 0;
    staged_end_ = produce_(staging_.get(), chunk_);
    if (staged_end_ == 0) {
      ended_ = true;
      return out;
    }
  }
  return out;
}

bool InflatePipeline::go_ahead() {
  if (!ring_) ring_.reset(new char[kSlots * chunk_]);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    helper_running_ = true;
  }
  if (group_->try_start([this] { produce_ahead(); })) {
    ahead_ = true;
    return true;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  helper_running_ = false;
  return false;
}

void InflatePipeline::produce_ahead() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (count_ == kSlots && !quit_) {
      helper_waiting_ = true;
      space_.wait(lock, [&] { return count_ <= kSlots / 2 || quit_; });
      helper_waiting_ = false;
    }
    if (quit_) break;
    if (stop_raised()) {
      helper_stopped_ = true;
      break;
    }
    size_t tail = (head_ + count_) % kSlots;
    lock.unlock();
    size_t n = produce_(slot(tail), chunk_);
    lock.lock();
    if (n == 0) break;
    sizes_[tail] = n;
    ++count_;
    if (reader_waiting_) ready_.notify_one();
  }
  helper_done_ = true;
  helper_running_ = false;
  // Told under the lock: once the reader sees helper_running_ false it may go.
  ready_.notify_all();
}

void InflatePipeline::finish() {
  if (!ahead_) return;
  std::unique_lock<std::mutex> lock(mutex_);
  quit_ = true;
  space_.notify_one();
  ready_.wait(lock, [&] { return !helper_running_; });
  ahead_ = false;
  holding_ = false;
}

}  // namespace gridspill
