// Runs a child process under limits through fork and exec, watching its
// standard error (and output) with poll until it ends or its time runs out.
#include "support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

extern char** environ;

namespace gridspill::test {

namespace {

constexpr size_t kErrLimit = 64 << 10;
constexpr size_t kTailLimit = 64 << 10;

// Reads what is there from `fd` into `sink` (up to `limit` bytes kept, the rest
// read and dropped), counting every byte in `total` and keeping the last ones
// in `tail` when given, and feeding `digest` (up to `digest_limit` bytes).
// Returns false at the end of the stream; a terminal's master end tells it
// with EIO once the child's end is closed.
bool drain(int fd, std::string* sink, size_t limit, uint64_t* total, std::string* tail,
           StreamDigest* digest = nullptr, uint64_t digest_limit = 0) {
  char chunk[65536];
  size_t want = sizeof chunk;
  if (digest && digest_limit > 0) want = std::min<uint64_t>(want, digest_limit - digest->bytes());
  ssize_t n = ::read(fd, chunk, want);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  if (digest) digest->add(chunk, static_cast<size_t>(n));
  if (sink && sink->size() < limit)
    sink->append(chunk, std::min(static_cast<size_t>(n), limit - sink->size()));
  if (total) *total += static_cast<uint64_t>(n);
  if (tail) {
    tail->append(chunk, static_cast<size_t>(n));
    if (tail->size() > kTailLimit) tail->erase(0, tail->size() - kTailLimit);
  }
  return true;
}

// A pseudo-terminal whose slave end passes bytes through untouched (raw: no
// LF to CR LF, no echo), both ends closed on exec. Sets `ends` to master, slave.
void open_raw_terminal(int ends[2]) {
  if (openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
  termios mode{};
  if (tcgetattr(ends[1], &mode) != 0) throw std::runtime_error("tcgetattr");
  cfmakeraw(&mode);
  if (tcsetattr(ends[1], TCSANOW, &mode) != 0) throw std::runtime_error("tcsetattr");
  for (int i = 0; i < 2; ++i) fcntl(ends[i], F_SETFD, FD_CLOEXEC);
}

}  // namespace

bool built_with_asan() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

namespace {

// A joined thread stays in /proc/self/task until the kernel has released it,
// which under load can be long after the join returned.
bool task_gone(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid);
  for (int wait = 0; wait < 10000; ++wait) {
    if (::access(path.c_str(), F_OK) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace

size_t process_threads() {
  // A sanitizer's runtime starts a thread of its own beside the first one made;
  // the one made to wake it is gone before anything is counted.
  static const bool warmed = [] {
    pid_t tid = 0;
    std::thread([&tid] { tid = static_cast<pid_t>(::syscall(SYS_gettid)); }).join();
    return task_gone(tid);
  }();
  (void)warmed;
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count;
}

bool threads_come_back_to(size_t count) {
  for (int wait = 0; wait < 10000; ++wait) {
    // Fewer is back too: a count taken just after a join may still list the
    // joined thread, which the kernel removes a moment after it wakes the join.
    if (process_threads() <= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool built_with_tsan() {
#if defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

double default_timeout_seconds() { return built_with_asan() || built_with_tsan() ? 300 : 60; }

ProcessResult run_process(const ProcessOptions& book) {
  if (book.argv.empty()) throw std::invalid_argument("run_process: empty argv");
  // Everything the child touches is prepared here: after fork it only makes
  // system calls, since other threads of this process may hold locks.
  std::vector<char*> argv;
  for (const auto& arg : book.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& extra : book.env)
      replaced |=
          entry.substr(0, entry.find('=') + 1) == std::string_view(extra).substr(0, extra.find('=') + 1);
    if (!replaced) env_strings.emplace_back(entry);
  }
  env_strings.insert(env_strings.end(), book.env.begin(), book.env.end());
  std::vector<char*> envp;
  for (std::string& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const char* stdout_path = book.stdout_mode == StdoutMode::Discard ? "/dev/null"
                            : book.stdout_mode == StdoutMode::Full  ? "/dev/full"
                                                                    : nullptr;
  rlimit limit{book.address_space_limit, book.address_space_limit};

  // O_CLOEXEC: a child started by another thread must not keep our pipes open.
  // A terminal's master end is read like a pipe's read end: [0] read, [1] the child's.
  int out_pipe[2] = {-1, -1};
  int err_pipe[2];
  if (book.stderr_on_terminal)
    open_raw_terminal(err_pipe);
  else if (pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2");
  if (book.stdout_mode == StdoutMode::Terminal)
    open_raw_terminal(out_pipe);
  else if (!stdout_path && pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2");

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0) _exit(126);
    int out = stdout_path ? ::open(stdout_path, O_WRONLY) : out_pipe[1];
    if (out < 0 || dup2(out, 1) < 0 || dup2(err_pipe[1], 2) < 0) _exit(126);
    if (book.address_space_limit && setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    signal(SIGPIPE, SIG_DFL);  // as a shell would start it
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ::close(err_pipe[1]);
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);

  ProcessResult result;
  pollfd fds[2] = {{err_pipe[0], POLLIN, 0}, {out_pipe[0], POLLIN, 0}};
  StreamDigest digest;
  const bool digesting = book.stdout_mode == StdoutMode::Digest;
  std::string* sinks[2] = {&result.err, digesting ? nullptr : &result.out};
  size_t limits[2] = {kErrLimit, book.capture_limit};
  const auto deadline = start + std::chrono::duration<double>(book.timeout_seconds);
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (!result.timed_out) ::kill(pid, SIGKILL);
      result.timed_out = true;
      left = std::chrono::milliseconds(1000);  // the pipes close once it is gone
    }
    int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const bool counted = i == 1 && book.stdout_mode == StdoutMode::Capture;
      bool open = drain(fds[i].fd, sinks[i], limits[i], counted ? &result.out_size : nullptr,
                        counted ? &result.out_tail : nullptr, i == 1 && digesting ? &digest : nullptr,
                        book.digest_limit);
      if (i == 1 && book.stdout_mode == StdoutMode::FirstLine && result.out.find('\n') != std::string::npos) {
        result.out.resize(result.out.find('\n') + 1);
        open = false;  // the reader goes away, as `head -1` does
      }
      if (i == 1 && digesting && book.digest_limit > 0 && digest.bytes() >= book.digest_limit) {
        result.out_cut = true;
        open = false;
      }
      if (!open) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  // A child that closed its streams may still be running: it keeps its deadline.
  int status = 0;
  rusage usage{};
  for (;;) {
    pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (done == 0 && std::chrono::steady_clock::now() >= deadline && !result.timed_out) {
      ::kill(pid, SIGKILL);
      result.timed_out = true;
    }
    if (done == 0) ::usleep(2000);
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (digesting) {
    result.out_bytes = digest.bytes();
    result.out_digest = digest.value();
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  // ru_maxrss starts from what the child inherited at fork: the caller's own
  // resident memory is a floor under this figure.
  result.peak_rss_kib = static_cast<uint64_t>(usage.ru_maxrss);
  result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return result;
}

}  // namespace gridspill::test
