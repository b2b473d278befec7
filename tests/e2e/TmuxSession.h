#pragma once
// The real program on a terminal: a detached tmux server of its own (a socket name no
// other test uses) runs one command in a pane of the size asked for; the test sends
// keys, reads the screen back (with or without its attributes), counts the bells and
// reads the command's exit status. The pane stays after the command ended, with the
// last screen on it (no alternate screen). Every wait polls until a deadline.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace melvanor::testing {

class TmuxSession {
 public:
  // The screen as lines of text.
  using Screen = std::vector<std::string>;

  TmuxSession(const std::filesystem::path& dir, int cols, int rows, const std::string& command) : dir_(dir) {
    static int counter = 0;
    socket_ = "melvanor-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    const std::string config = (dir / "tmux.conf").string();
    std::ofstream(config) << "set -g status off\n"
                             "set -g remain-on-exit on\n"
                             "set -gw alternate-screen off\n"
                             "set -g monitor-bell on\n"
                             "set -g bell-action any\n"
                             "set -g escape-time 0\n"
                             "set-hook -g alert-bell 'run-shell \"echo bell >> "
                          << (dir / "bells.txt").string() << "\"'\n";
    started_ = tmux({"-f", config, "new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows), "-c",
                     dir.string(), command}) == 0;
    EXPECT_TRUE(started_) << "tmux could not start: " << command;
    if (started_ && tmux({"display-message", "-p", "#{socket_path}"}, &socket_path_) == 0) {
      while (!socket_path_.empty() && socket_path_.back() == '\n') socket_path_.pop_back();
    }
  }
  ~TmuxSession() {
    tmux({"kill-server"});
    std::error_code ignored;
    if (!socket_path_.empty()) std::filesystem::remove(socket_path_, ignored);
  }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Key names as tmux knows them ("Down", "C-u", "Enter", "Tab", "F1").
  void keys(const std::vector<std::string>& names) {
    std::vector<std::string> args = {"send-keys", "-t", "0"};
    args.insert(args.end(), names.begin(), names.end());
    tmux(args);
  }
  void type(const std::string& text) { tmux({"send-keys", "-t", "0", "-l", text}); }
  // From now on every byte the command writes to the pane is appended to `path` as it
  // was written, escape sequences included.
  void record_output(const std::filesystem::path& path) {
    tmux({"pipe-pane", "-t", "0", "-o", "cat >> '" + path.string() + "'"});
  }

  // Lines end at their last character: capture-pane drops trailing blanks.
  Screen screen() {
    std::string out;
    tmux({"capture-pane", "-p", "-t", "0"}, &out);
    return split(out);
  }
  // The screen with its attributes, cell by cell.
  struct Cell {
    char c = ' ';
    bool bold = false;
    bool reverse = false;
  };
  std::vector<std::vector<Cell>> cells() {
    std::string out;
    tmux({"capture-pane", "-p", "-e", "-t", "0"}, &out);
    std::vector<std::vector<Cell>> rows;
    for (const std::string& line : split(out)) {
      std::vector<Cell> row;
      bool bold = false, reverse = false;
      for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
          // capture-pane writes attributes as SGR sequences only.
          const size_t end = line.find('m', i + 2);
          if (end == std::string::npos) break;
          {
            std::string params = line.substr(i + 2, end - i - 2);
            if (params.empty()) params = "0";
            size_t at = 0;
            while (at <= params.size()) {
              size_t semi = params.find(';', at);
              if (semi == std::string::npos) semi = params.size();
              const std::string p = params.substr(at, semi - at);
              if (p == "0" || p.empty()) bold = reverse = false;
              if (p == "1") bold = true;
              if (p == "22") bold = false;
              if (p == "7") reverse = true;
              if (p == "27") reverse = false;
              at = semi + 1;
            }
          }
          i = end;
          continue;
        }
        row.push_back({line[i], bold, reverse});
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }
  // The cell at (row, col); a blank when the line ends before it.
  Cell cell(int row, int col) {
    const auto rows = cells();
    if (row < 0 || row >= static_cast<int>(rows.size()) || col < 0 || col >= static_cast<int>(rows[row].size()))
      return {};
    return rows[row][col];
  }

  // Polls the screen until the condition holds; false after the deadline.
  bool wait_until(const std::function<bool(const Screen&)>& condition, double seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      if (condition(screen())) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  bool wait_for(const std::string& text, double seconds = 30) {
    return wait_until([&](const Screen& s) { return contains(s, text); }, seconds);
  }
  bool wait_for_cell(int row, int col, const std::function<bool(const Cell&)>& condition, double seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      if (condition(cell(row, col))) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The exit status the command wrote (-1 while it runs); waits up to the deadline.
  int exit_status(double seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const std::filesystem::path status = dir_ / "status.txt";
    for (;;) {
      std::ifstream in(status);
      int code = -1;
      if (in >> code) return code;
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Bells rung so far (the hook runs a moment after the bell: give it that moment).
  int bells() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ifstream in(dir_ / "bells.txt");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  // Waits until more than `count` bells have rung.
  bool wait_for_bells(int count, double seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (bells() <= count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
  }

  static bool contains(const Screen& s, const std::string& text) {
    for (const std::string& line : s) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  static std::string joined(const Screen& s) {
    std::string out;
    for (const std::string& line : s) out += line + "\n";
    return out;
  }

 private:
  static Screen split(const std::string& text) {
    Screen lines;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }

  // Runs tmux on this test's server; its exit status (output into *out).
  int tmux(std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), {"tmux", "-L", socket_});
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("tmux", argv.data());
      _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (out != nullptr) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::filesystem::path dir_;
  std::string socket_;
  std::string socket_path_;  // the server's socket file, removed at the end
  bool started_ = false;
};

}  // namespace melvanor::testing
