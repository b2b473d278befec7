#include "platform/Signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/Memory.h"
#include "common/InterfaceMode.h"
#include "common/RunState.h"

namespace melvanor::platform {

namespace {
constexpr int kHandledSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
// How long the closing may take before the process ends without it.
constexpr auto kClosingDeadline = std::chrono::seconds(2);

struct SignalState {
  std::mutex mutex;
  std::condition_variable wake;  // an interrupt arrived, or someone began closing
  sigset_t set;
  std::atomic<bool> started{false};
  std::atomic<bool> armed{false};
  std::atomic<int> signal_number{0};
  std::atomic<bool> closing{false};
};

// Never destroyed: the signal thread may still run while the process exits.
SignalState& state() {
  static SignalState* s = new SignalState;
  return *s;
}

bool prints_break(int sig) { return sig == SIGINT || sig == SIGQUIT; }

// "***BREAK" on a line of its own: a line that the interface left open on the same
// stream (the running time, a lyric) is ended first.
const char* break_line(int fd) {
  const bool end_open_line = common::run_state().open_line_fd.exchange(-1) == fd;
  return end_open_line ? "\n***BREAK\n" : "***BREAK\n";
}

// Exactly one thread does the closing.
bool claim_closing() {
  SignalState& s = state();
  bool expected = false;
  if (!s.closing.compare_exchange_strong(expected, true)) return false;
  { std::lock_guard<std::mutex> lock(s.mutex); }
  s.wake.notify_all();
  return true;
}

[[noreturn]] void exit_after_deadline() {
  std::this_thread::sleep_for(kClosingDeadline);
  _exit(kInterruptedExitStatus);
}

// The signal's default effect, as if nothing had been waiting for it.
void take_default_action(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
  pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

[[noreturn]] void close_from_signal_thread(int sig) {
  // The closing runs while the main thread may be anywhere; should it hang (a lock
  // held by the main thread), the deadline still ends the process.
  try {
    std::thread(exit_after_deadline).detach();
  } catch (...) {
  }
  // Under a full-screen interface the line would vanish with the screen: it follows
  // the closing instead.
  const bool after_closing = common::interface_owns_screen();
  const int fd = common::run_state().audio_on_stdout ? STDERR_FILENO : STDOUT_FILENO;
  auto print_break = [&] {
    if (!prints_break(sig)) return;
    const char* line = break_line(fd);
    ssize_t ignored = write(fd, line, std::strlen(line));
    (void)ignored;
  };
  if (!after_closing) print_break();
  common::close_everything();
  if (after_closing) print_break();
  // Not fflush(nullptr): that would wait for the lock of standard input, which a main
  // thread blocked in reading a song from it holds.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(kInterruptedExitStatus);
}

void signal_loop() {
  SignalState& s = state();
  for (;;) {
    int sig = 0;
    if (sigwait(&s.set, &sig) != 0) continue;
    if (!s.armed.load()) {
      take_default_action(sig);
      continue;
    }
    int expected = 0;
    if (!s.signal_number.compare_exchange_strong(expected, sig)) continue;  // already ending
    common::run_state().interrupted.store(1);
    {
      std::unique_lock<std::mutex> lock(s.mutex);
      s.wake.notify_all();
      s.wake.wait_for(lock, std::chrono::milliseconds(kInterruptGraceMs), [&] { return s.closing.load(); });
    }
    if (claim_closing()) close_from_signal_thread(sig);
    // The main thread is closing; end the process should that not finish.
    exit_after_deadline();
  }
}
}  // namespace

void start_signal_thread() {
  SignalState& s = state();
  if (s.started.exchange(true)) return;
  sigemptyset(&s.set);
  for (int sig : kHandledSignals) {
    // A signal that was ignored when the program started (a background job, nohup)
    // stays ignored.
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&s.set, sig);
  }
  signal(SIGPIPE, SIG_IGN);
  pthread_sigmask(SIG_BLOCK, &s.set, nullptr);
  try {
    std::thread(signal_loop).detach();
  } catch (...) {
    // Without the thread the signals keep their default effect.
    pthread_sigmask(SIG_UNBLOCK, &s.set, nullptr);
  }
}

void arm_signal_handling() {
  start_signal_thread();
  state().armed.store(true);
}

bool signal_handling_armed() { return state().armed.load(); }

bool interrupted() { return common::run_state().interrupted.load() != 0; }

void finish_interrupted_run() {
  SignalState& s = state();
  if (!claim_closing()) {
    // The signal thread is closing and will end the process.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const bool after_closing = common::interface_owns_screen();
  auto print_break = [&] {
    if (!prints_break(s.signal_number.load())) return;
    std::FILE* text = common::run_state().audio_on_stdout ? stderr : stdout;
    std::fputs(break_line(fileno(text)), text);
    std::fflush(text);
  };
  if (!after_closing) print_break();
  common::close_everything();
  if (after_closing) print_break();
  std::fflush(nullptr);
  _exit(kInterruptedExitStatus);
}

bool sleep_unless_interrupted(uint32_t ms) {
  SignalState& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.wake.wait_for(lock, std::chrono::milliseconds(ms), [] { return interrupted(); });
  return interrupted();
}

}  // namespace melvanor::platform
