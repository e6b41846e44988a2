// A group of tasks run on the calling thread and on helper threads that start
// as tasks come and end with the group.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace gridspill {

class TaskGroup {
 public:
  using Task = std::function<void()>;

  // At most `threads` - 1 helpers: the thread that waits is the last one.
  explicit TaskGroup(unsigned threads);
  // Waits for every task, then ends the helpers.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Queues `task`, run in the order queued by a helper or by wait(). While it
  // runs, current_stop() gives `stop` (which must outlive the group). Tasks
  // throw nothing: an exception out of one ends the process.
  void run(Task task, const std::atomic<bool>* stop = nullptr);

  // Starts `task` at once on an idle helper, or on a new one while fewer than
  // the limit exist; false, with nothing started, when every thread is busy.
  // Such a task must not wait for anything a queued task would do.
  bool try_start(Task task);
  // Whether try_start may succeed now: a look without the lock.
  bool may_start() const { return spare_.load(std::memory_order_relaxed) > 0; }

  // Runs queued tasks on the calling thread until none is left, then waits
  // until every task has ended.
  void wait();

  // The group running a task on this thread, and that task's stop flag; null
  // outside tasks.
  static TaskGroup* current();
  static const std::atomic<bool>* current_stop();

 private:
  struct Item {
    Task task;
    const std::atomic<bool>* stop;
    bool urgent;  // taken from try_start: promised to an idle thread
  };

  static void* helper_main(void* group);
  void helper_loop();
  bool start_helper();  // REQUIRES: mutex_ held
  void take_and_run(std::unique_lock<std::mutex>& lock);
  void execute(Item& item) noexcept;
  void update_spare();  // REQUIRES: mutex_ held

  std::mutex mutex_;
  std::condition_variable changed_;  // an item queued, a task ended, or closing
  std::deque<Item> queue_;           // urgent items first
  std::vector<pthread_t> helpers_;
  unsigned max_helpers_;
  unsigned idle_ = 0;    // threads waiting for an item (wait() included)
  unsigned urgent_ = 0;  // urgent items not yet taken
  unsigned active_ = 0;  // tasks running
  bool closing_ = false;
  bool helpers_failed_ = false;  // the system refused a thread: no more are tried
  std::atomic<int> spare_{0};    // idle + startable - urgent, for may_start
};

}  // namespace gridspill
