// The task group over POSIX threads: helpers with small stacks, started only
// when there is work for them.
#include "platform/task_group.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace gridspill {

namespace {

// The readers and the row loop keep little on the stack; a small stack keeps
// the address space of many helpers small (it counts against RLIMIT_AS).
constexpr size_t kHelperStack = size_t{2} << 20;

// glibc gives each new thread an arena of its own, reserving 64 MiB of address
// space apiece: with eight threads the read of eight large sheets reserved 470
// MiB more than on one, enough to fail under a `ulimit -v` that one thread
// passes. The threads allocate seldom (nothing per chunk or cell), so they
// share the one arena; before the first helper starts.
void share_one_arena() {
#ifdef __GLIBC__
  static const bool done = [] { return mallopt(M_ARENA_MAX, 1) == 1; }();
  (void)done;
#endif
}

thread_local TaskGroup* running_group = nullptr;
thread_local const std::atomic<bool>* running_stop = nullptr;

}  // namespace

TaskGroup::TaskGroup(unsigned threads) : max_helpers_(threads > 1 ? threads - 1 : 0) {
  helpers_.reserve(max_helpers_);  // a started helper is always kept, to be joined
  std::lock_guard<std::mutex> lock(mutex_);
  update_spare();
}

TaskGroup::~TaskGroup() {
  wait();
  std::vector<pthread_t> helpers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    helpers.swap(helpers_);
  }
  changed_.notify_all();
  for (pthread_t helper : helpers) pthread_join(helper, nullptr);
}

TaskGroup* TaskGroup::current() { return running_group; }

const std::atomic<bool>* TaskGroup::current_stop() { return running_stop; }

void TaskGroup::update_spare() {
  int startable = helpers_failed_ ? 0 : static_cast<int>(max_helpers_ - helpers_.size());
  spare_.store(static_cast<int>(idle_) + startable - static_cast<int>(urgent_), std::memory_order_relaxed);
}

bool TaskGroup::start_helper() {
  if (helpers_failed_ || helpers_.size() >= max_helpers_) return false;
  share_one_arena();
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    helpers_failed_ = true;
    return false;
  }
  pthread_attr_setstacksize(&attributes, kHelperStack);
  pthread_t thread;
  int result = pthread_create(&thread, &attributes, &TaskGroup::helper_main, this);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    // Out of threads or memory: the tasks still run, on the threads there are.
    helpers_failed_ = true;
    return false;
  }
  helpers_.push_back(thread);
  return true;
}

void TaskGroup::run(Task task, const std::atomic<bool>* stop) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(Item{std::move(task), stop, false});
  if (idle_ <= urgent_) start_helper();
  update_spare();
  changed_.notify_all();
}

bool TaskGroup::try_start(Task task) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (idle_ <= urgent_ && !start_helper()) {
    update_spare();
    return false;
  }
  queue_.push_front(Item{std::move(task), nullptr, true});
  ++urgent_;
  update_spare();
  changed_.notify_all();
  return true;
}

void TaskGroup::take_and_run(std::unique_lock<std::mutex>& lock) {
  Item item = std::move(queue_.front());
  queue_.pop_front();
  if (item.urgent) --urgent_;
  ++active_;
  update_spare();
  lock.unlock();
  execute(item);
  lock.lock();
  --active_;
  update_spare();
  if (active_ == 0 && queue_.empty()) changed_.notify_all();
}

void TaskGroup::execute(Item& item) noexcept {
  TaskGroup* outer_group = running_group;
  const std::atomic<bool>* outer_stop = running_stop;
  running_group = this;
  running_stop = item.stop;
  item.task();
  item.task = nullptr;  // what it holds goes before the group hears of the end
  running_group = outer_group;
  running_stop = outer_stop;
}

void* TaskGroup::helper_main(void* group) {
  static_cast<TaskGroup*>(group)->helper_loop();
  return nullptr;
}

void TaskGroup::helper_loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      take_and_run(lock);
      continue;
    }
    if (closing_) return;
    ++idle_;
    update_spare();
    changed_.wait(lock);
    --idle_;
    update_spare();
  }
}

void TaskGroup::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      take_and_run(lock);
      continue;
    }
    if (active_ == 0) return;
    ++idle_;
    update_spare();
    changed_.wait(lock);
    --idle_;
    update_spare();
  }
}

}  // namespace gridspill
