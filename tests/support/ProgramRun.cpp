/*
 * Runs a program in a child process with the descriptors, environment and terminal a test asks
 * for, and gathers what it writes. The parent prepares pipes, arguments and environment before the
 * fork, then polls until the pipes close, the child ends or the deadline passes, sending the
 * requested signal on the way. It reaps the child last and turns its status into the result. The
 * remaining helpers set up a private copy of the program and pick lines out of its output or
 * configuration.
 */
#include "support/ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace melvanor::testing {

namespace {

// What the test's environment passes on to the program.
constexpr const char* kPassedOn[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS",
                                     "MELVANOR_SCALAR_KERNELS"};

// Skips ends that were never opened and marks the rest -1, so the same pair can be passed again.
void close_pair(int (&fds)[2]) {
  for (int& fd : fds) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

}  // namespace

// Finds the first piece whose end covers the last byte of the match. If "ab" arrived at 0.1 s (end
// 2) and "cd" at 0.3 s (end 4), "bc" ends at 3 and so arrived at 0.3 s.
double ProgramResult::arrival_of(const std::string& text) const {
  const size_t at = out.find(text);
  if (at == std::string::npos) return -1;
  for (const auto& [time, end] : arrivals) {
    if (end >= at + text.size()) return time;
  }
  return -1;
}

ProgramResult run_program(const ProgramRun& run) {
  ProgramResult result;
  const bool capture_out = run.output_file.empty();
  const bool capture_err = !run.error_to_output;
  int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1};
  // Only the pipes this run needs are made. If one fails, the others are closed and the result
  // keeps its defaults: not exited, exit code -1.
  if ((capture_out && pipe(out) != 0) || (capture_err && pipe(err) != 0) ||
      (run.waiting_stdin && pipe(in) != 0)) {
    close_pair(out);
    close_pair(err);
    close_pair(in);
    return result;
  }
  int master = -1;
  std::string slave_name;
  if (run.terminal) {
    // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      if (master >= 0) close(master);
      close_pair(out);
      close_pair(err);
      close_pair(in);
      return result;
    }
    slave_name = ptsname(master);
  }
  // argv and env hold pointers into these strings, so words and variables must not change once the
  // pointers are taken.
  std::vector<std::string> words = {run.name.empty() ? run.program.string() : run.name};
  words.insert(words.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = run.environment;
  variables.push_back(std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  if (!run.home.empty()) variables.push_back("HOME=" + run.home.string());
  for (const char* name : kPassedOn) {
    if (const char* value = std::getenv(name)) variables.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> env;
  for (std::string& v : variables) env.push_back(v.data());
  env.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // Blocked and ignored signals survive execve, so both are reset; otherwise the program could
    // miss a signal sent to it.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
    if (run.terminal) {
      // Only a session leader without a controlling terminal can acquire one, so this must precede
      // the open.
      setsid();
      const int slave = open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
      // Exit code 126 means that the terminal or the output file could not be opened, 127 that the
      // directory change or the start itself failed.
      if (slave < 0) _exit(126);
      dup2(slave, 0);
      close(slave);
      close(master);
    } else if (run.waiting_stdin) {
      dup2(in[0], 0);
    } else {
      const int null = open("/dev/null", O_RDONLY);
      // If descriptor 0 was free, open returned 0 and the null device is already in place; closing
      // it would undo that.
      if (null > 0) {
        dup2(null, 0);
        close(null);
      }
    }
    if (capture_out) {
      dup2(out[1], 1);
    } else {
      const int file = open(run.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (file < 0) _exit(126);
      if (file != 1) {
        dup2(file, 1);
        close(file);
      }
    }
    // Comes after descriptor 1 is settled, so a joined standard error follows it to the pipe or
    // the file.
    dup2(capture_err ? err[1] : 1, 2);
    close_pair(out);
    close_pair(err);
    close_pair(in);
    // Closing comes after all redirection, since an earlier close would be undone by dup2 or its
    // number reused by open.
    if (run.close_stdin) close(0);
    if (run.close_stdout) close(1);
    if (run.close_stderr) close(2);
    if (!run.directory.empty() && chdir(run.directory.c_str()) != 0) _exit(127);
    execve(run.program.c_str(), argv.data(), env.data());
    _exit(127);
  }
  // The parent must drop its write ends of the output pipes, or their reads would never reach end
  // of file. It keeps in[1] open so that the program's standard input stays silent without ending.
  if (in[0] >= 0) close(in[0]);
  if (out[1] >= 0) close(out[1]);
  if (err[1] >= 0) close(err[1]);
  auto since_start = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const double deadline = std::chrono::duration<double>(run.deadline).count();
  const double delay = std::chrono::duration<double>(run.signal_delay).count();
  double signal_time = -1;  // when the signal is due, once its text has appeared
  // Searches everything received so far, so a text split between two reads is still found. An
  // empty signal_after matches at once.
  auto signal_due = [&] {
    if (run.signal_when) return run.signal_when();
    return result.out.find(run.signal_after) != std::string::npos ||
           result.err.find(run.signal_after) != std::string::npos;
  };

  // The pipes end the loop; the terminal stays open while the program runs. Without
  // pipes the loop waits for the program's end.
  pollfd fds[3];
  std::string* into[3];
  int count = 0;
  auto watch = [&](int fd, std::string& text) {
    fds[count] = {fd, POLLIN, 0};
    into[count++] = &text;
  };
  if (capture_out) watch(out[0], result.out);
  if (capture_err) watch(err[0], result.err);
  // Pipes take the first slots and the terminal the next, so fds[pipes] is the terminal's entry
  // below.
  const int pipes = count;
  if (run.terminal) watch(master, result.terminal);
  int open_pipes = pipes;
  int status = 0;
  bool reaped = false;
  bool timed_out = true;
  while (since_start() < deadline) {
    // With pipes, the end of all of them ends the loop and the child is reaped later. Without
    // pipes, waitpid itself detects the end, so reaped prevents a second wait.
    if (open_pipes == 0 && (pipes > 0 || waitpid(pid, &status, WNOHANG) == pid)) {
      reaped = pipes == 0;
      timed_out = false;
      break;
    }
    // The 10 ms limit keeps the deadline and signal checks going while the program is silent.
    if (poll(fds, static_cast<nfds_t>(count), 10) < 0) break;
    for (int i = 0; i < count; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        // The terminal's end is not counted, as it must not end the loop.
        if (i < pipes) --open_pipes;
        close(fds[i].fd);
        // poll ignores negative descriptors, so a finished stream drops out while the other slots
        // keep their places.
        fds[i].fd = -1;
        continue;
      }
      into[i]->append(buffer, static_cast<size_t>(n));
      if (into[i] == &result.out) result.arrivals.emplace_back(since_start(), result.out.size());
    }
    // The due time is fixed once: with a 50 ms delay, a text seen at 0.20 s makes the signal due
    // at 0.25 s. A set signalled_at prevents a second one.
    if (run.signal != 0 && signal_time < 0 && signal_due()) signal_time = since_start() + delay;
    if (signal_time >= 0 && result.signalled_at < 0 && since_start() >= signal_time) {
      kill(pid, run.signal);
      result.signalled_at = since_start();
    }
  }
  if (timed_out) kill(pid, SIGKILL);  // hung: the caller sees the signal
  for (int i = 0; i < pipes; ++i) {
    if (fds[i].fd >= 0) close(fds[i].fd);
  }
  // Closed before the wait, so a program still reading its standard input gets end of file.
  if (in[1] >= 0) close(in[1]);
  if (!reaped) waitpid(pid, &status, 0);
  result.seconds = since_start();
  // What the terminal still holds.
  if (run.terminal && fds[pipes].fd >= 0) {
    // Reads until the terminal has been quiet for 50 ms or reports its end.
    for (;;) {
      pollfd p{fds[pipes].fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) break;
      char buffer[4096];
      const ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n <= 0) break;
      result.terminal.append(buffer, static_cast<size_t>(n));
    }
    close(fds[pipes].fd);
  }
  result.exited = WIFEXITED(status);
  result.exit_code = result.exited ? WEXITSTATUS(status) : -1;
  result.killed_by = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

std::vector<std::string> lines_starting(const std::string& text,
                                        std::initializer_list<std::string_view> prefixes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts; start then passes the end of the text and stops
    // the loop.
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    for (std::string_view prefix : prefixes) {
      if (line.substr(0, prefix.size()) == prefix) {
        lines.emplace_back(line);
        // A line that matches several prefixes is listed once.
        break;
      }
    }
    start = end + 1;
  }
  return lines;
}

std::filesystem::path copy_program(const std::filesystem::path& program,
                                   const std::filesystem::path& directory, const std::string& name,
                                   const std::optional<std::string>& configuration) {
  namespace fs = std::filesystem;
  const fs::path bin = directory / "bin";
  fs::create_directories(bin);
  fs::copy_file(program, bin / name, fs::copy_options::overwrite_existing);
  fs::permissions(bin / name, fs::perms::owner_all, fs::perm_options::add);
  // An empty string still writes an empty configuration; without a value no file is written.
  if (configuration) std::ofstream(bin / "melvanor.cfg") << *configuration;
  return bin / name;
}

std::string soundfonts_removed(const std::filesystem::path& configuration) {
  std::string lines;
  std::ifstream in(configuration);
  for (std::string line; std::getline(in, line);) {
    // Searching backwards from position 0 tests only the start of the line: "soundfont a.sf2"
    // becomes "soundfont a.sf2 remove".
    if (line.rfind("soundfont ", 0) == 0) lines += line + " remove\n";
  }
  return lines;
}

}  // namespace melvanor::testing
