#include "shell/child_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <system_error>
#include <thread>

extern char** environ;

namespace mirandel::shell {

namespace {

using Clock = std::chrono::steady_clock;

// The death signal of a child fires when the thread that forked it ends, not the process.
// Children are therefore forked from this one thread, which lives as long as the program.
class SpawnerThread {
 public:
  static SpawnerThread& instance() {
    // Never destroyed: the thread blocks on these members until the process is gone.
    static SpawnerThread* spawner = new SpawnerThread();
    return *spawner;
  }

  void run(const std::function<void()>& work) {
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    done.get();
  }

 private:
  SpawnerThread() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    // No signal handler ever runs here, so none can run in a child between fork and exec.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
      std::packaged_task<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> tasks_;
};

struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int value) : fd(value) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Makes `from` the descriptor `to` and keeps it across exec. Only system calls: it runs in the
// child between fork and exec.
bool place_descriptor(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

[[noreturn]] void report_and_exit(int report_fd) {
  int error = errno;
  ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

pid_t fork_child(const ChildSpec& spec) {
  // Everything the child needs is prepared here: after fork it may only make system calls.
  std::vector<std::string> args;
  args.push_back(spec.program.string());
  args.insert(args.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = spec.environment;
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = spec.program.string();
  std::string directory = spec.working_directory.string();

  Descriptor null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  Descriptor null_out(spec.output_fd < 0 ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1);
  int output = spec.output_fd < 0 ? null_out.fd : spec.output_fd;
  if (null_in.fd < 0 || output < 0) throw std::system_error(errno, std::generic_category(), "open /dev/null");
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  Descriptor report_read(report[0]);
  Descriptor report_write(report[1]);

  rlimit limit{};
  int max_fd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                   ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                   : 65536;
  pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the death signal was armed.
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int number = 1; number < NSIG; ++number) ::sigaction(number, &fallback, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!place_descriptor(null_in.fd, STDIN_FILENO) || !place_descriptor(output, STDOUT_FILENO) ||
        !place_descriptor(output, STDERR_FILENO)) {
      report_and_exit(report[1]);
    }
    // Nothing else of ours survives exec; the report pipe closes there too, which tells the
    // parent that exec succeeded.
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = STDERR_FILENO + 1; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) report_and_exit(report[1]);
    ::execve(program.c_str(), argv.data(), envp.data());
    report_and_exit(report[1]);
  }

  ::close(report_write.fd);
  report_write.fd = -1;
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report_read.fd, &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw std::system_error(child_error, std::generic_category(), "start " + program);
  }
  return pid;
}

}  // namespace

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& settings) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    bool replaced = std::any_of(settings.begin(), settings.end(), [&](const auto& setting) {
      return std::strncmp(*entry, setting.first.c_str(), setting.first.size()) == 0 &&
             (*entry)[setting.first.size()] == '=';
    });
    if (!replaced) entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : settings) entries.push_back(name + "=" + value);
  return entries;
}

std::shared_ptr<ChildProcess> ChildProcess::start(const ChildSpec& spec) {
  pid_t pid = -1;
  SpawnerThread::instance().run([&] { pid = fork_child(spec); });
  return std::shared_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() { has_exited(); }

bool ChildProcess::has_exited() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (reaped_) return true;
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid_, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  // ECHILD: reaped elsewhere (or children are reaped by the system); either way it is gone.
  if (result == pid_ || (result < 0 && errno == ECHILD)) reaped_ = true;
  return reaped_;
}

bool ChildProcess::wait_for_exit(double seconds) {
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (;;) {
    if (has_exited()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ChildProcess::signal(int number) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Once reaped, the number may belong to another process.
  if (reaped_) return;
  // The whole group, so that helpers the child started end with it.
  if (::kill(-pid_, number) != 0) ::kill(pid_, number);
}

void ChildProcess::stop(double grace_seconds) {
  if (has_exited()) return;
  signal(SIGTERM);
  if (wait_for_exit(grace_seconds)) return;
  signal(SIGKILL);
  wait_for_exit(60.0);
}

}  // namespace mirandel::shell
