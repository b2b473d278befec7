/*
 * Runs one program and watches it until it ends. run_worker forks, become_worker turns the child
 * into the program, and the parent loops: it feeds the pipe into the log through drain, tries to
 * reap the child, then checks the stop flag and the deadline. A kill only marks the outcome; the
 * loop goes on until wait4 has collected the child, after which the status and CPU times are
 * filled in.
 */
#include "batch/WorkerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace melvanor::batch {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollMs = 100;

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void become_worker(char* const* argv, pid_t parent, int input, int output) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The death signal covers only a parent that dies after prctl; one that died earlier shows as a
  // changed parent id.
  if (::getppid() != parent) ::_exit(127);  // the batch is already gone
  ::setpgid(0, 0);
  // Ignored signals and the signal mask survive exec, so both are reset or the program would
  // inherit the batch's settings.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &plain, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Copies made by dup2 lack the close-on-exec flag, so they outlive execv while the original
  // descriptors close.
  if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) ::_exit(127);
  ::execv(argv[0], argv);
  ::_exit(127);
}

void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// Reads what is there without waiting; false at the end of the pipe.
bool drain(int fd, RenderLog& log) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      log.add(std::string_view(buffer, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // An empty pipe gives EAGAIN and counts as still open; a read of 0 bytes means that no writer
    // is left.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

}  // namespace

RunOutcome run_worker(const std::vector<std::string>& args, double timeout_seconds, const std::atomic<bool>& stop,
                      RenderLog& log) {
  RunOutcome outcome;
  // execv wants writable pointers, and they are built before the fork because allocating in the
  // child would not be async-signal-safe.
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int pipe_fds[2];
  if (input < 0 || ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    outcome.error = std::string("cannot make a pipe: ") + std::strerror(errno);
    if (input >= 0) ::close(input);
    return outcome;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) become_worker(argv.data(), parent, input, pipe_fds[1]);
  // Saved at once, since the closes below may change errno.
  const int fork_error = errno;
  ::close(input);
  ::close(pipe_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    outcome.error = std::string("cannot start a process: ") + std::strerror(fork_error);
    return outcome;
  }
  outcome.started = true;
  ::setpgid(pid, pid);  // also here, so that a kill right away reaches the group
  const int fd = pipe_fds[0];
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  const bool limited = timeout_seconds > 0;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                         limited ? timeout_seconds : 0.0));
  bool open = true;
  bool killed = false;
  int status = 0;
  rusage usage {};
  for (;;) {
    if (open) {
      pollfd p{fd, POLLIN, 0};
      int wait_ms = kPollMs;
      if (limited && !killed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // With 30 ms left the poll waits 30, with 250 it waits 100, and past the deadline 0.
        wait_ms = static_cast<int>(std::clamp<long long>(left, 0, kPollMs));
      }
      if (::poll(&p, 1, wait_ms) > 0) open = drain(fd, log);
    } else {
      // The output can end before the process does; the short sleep keeps this loop from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    // After a kill only draining and reaping remain, so stopped and timed_out are never both set.
    if (killed) continue;
    if (stop.load()) {
      outcome.stopped = true;
      killed = true;
      kill_group(pid);
    } else if (limited && Clock::now() >= deadline) {
      outcome.timed_out = true;
      killed = true;
      kill_group(pid);
    }
  }
  // Picks up what was written between the last drain and the exit.
  if (open) drain(fd, log);
  ::close(fd);
  log.finish();

  outcome.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace melvanor::batch
