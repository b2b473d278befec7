/*
 * Runs a batch from parsed settings to exit status. run_batch checks the melvanor options and the
 * program first, then gathers, names and shares out the songs, and sets aside those an earlier run
 * finished. The rest go to a WorkQueue, whose workers take jobs by index and put records in a
 * locked deque. The calling thread alone empties that deque, writes the results file and moves the
 * progress, so neither of these needs a lock. A signal merely sets g_signal, which the queue's
 * loop turns into stop_; the process ends by that signal after the workers are joined.
 */
#include "batch/Batch.h"

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <thread>

#include "batch/MelvanorOptions.h"
#include "batch/Progress.h"
#include "batch/ResultsFile.h"
#include "batch/SongList.h"
#include "batch/SongRenderer.h"

namespace melvanor::batch {

namespace fs = std::filesystem;

namespace {

// Zero until a stopping signal arrives. A later signal overwrites an earlier one, so the last to
// arrive is the one the process ends by.
volatile sig_atomic_t g_signal = 0;

void note_signal(int signal) { g_signal = signal; }

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Catches the stopping signals, except those ignored when the batch started (nohup,
// a background job); SIGPIPE is ignored, so a closed standard error does not end it.
void install_signal_handlers() {
  for (int signal : kStopSignals) {
    struct sigaction old {};
    ::sigaction(signal, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;
    // The zeroed flags leave out SA_RESTART, so a blocking system call that the signal interrupts
    // returns with EINTR instead of going on.
    struct sigaction handler {};
    handler.sa_handler = note_signal;
    ::sigemptyset(&handler.sa_mask);
    ::sigaction(signal, &handler, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

// Restoring the default action and raising the signal again lets the parent see a death by signal,
// not a plain exit. _exit is reached only if the raise does not end the process; SIGINT then gives
// 128 + 2 = 130.
[[noreturn]] void end_by_signal(int signal) {
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  ::sigaction(signal, &plain, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

void error(const std::string& text) { std::fprintf(stderr, "%s: %s\n", kProgramName, text.c_str()); }

int cores() {
  cpu_set_t set;
  // The affinity mask counts the CPUs this process may use, which can be fewer than the machine
  // has. hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// umask can be read only by setting it, and it belongs to the whole process: between the two calls
// it is 0. This must therefore run before the workers start. A mask of 022 gives mode 0644.
mode_t file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// False for a file that cannot be opened, which is the normal case on a first run: the caller then
// goes on with no earlier records.
bool read_whole(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The songs of the command line and of every list; empty with `failure` set when a
// list cannot be read.
std::vector<std::string> gather_songs(const BatchSettings& s, std::string& failure) {
  // Command line songs come first, then the lists in their order. Duplicates stay in; the caller
  // passes the result through sorted_unique.
  std::vector<std::string> songs = s.songs;
  const char separator = s.null_separated ? '\0' : '\n';
  for (const std::string& list : s.lists) {
    std::vector<std::string> more;
    if (list == "-") {
      more = read_song_list(std::cin, separator);
    } else {
      std::ifstream in(list, std::ios::binary);
      if (!in) {
        failure = list + ": " + std::strerror(errno);
        return {};
      }
      more = read_song_list(in, separator);
    }
    songs.insert(songs.end(), more.begin(), more.end());
  }
  return songs;
}

bool is_file(const std::string& path) {
  // With an error code the test answers false for a missing or unreachable path instead of
  // throwing.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Runs the jobs on `threads` threads, each rendering one song at a time, and hands each
// record to `done` on the calling thread (a false result stops the batch), calling
// `idle` a few times a second. A signal stops the workers, which abandon their songs.
class WorkQueue {
 public:
  WorkQueue(const std::vector<SongJob>& jobs, const RenderSettings& settings) : jobs_(jobs), settings_(settings) {}

  template <typename Done, typename Idle>
  void run(int threads, Done done, Idle idle) {
    std::vector<std::thread> workers;
    running_ = threads;
    for (int i = 0; i < threads; ++i) workers.emplace_back([this] { work(); });
    for (;;) {
      std::deque<SongRecord> ready;
      bool all_ended = false;
      {
        std::unique_lock lock(mutex_);
        // Wakes for a record, for the end of the last worker, or after 100 ms, so that the signal
        // check and `idle` below run even while long songs render.
        changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return !finished_.empty() || running_ == 0; });
        // Taking the whole deque at once keeps the lock short: `done` writes files, and the
        // workers can push new records meanwhile.
        ready.swap(finished_);
        all_ended = running_ == 0;
      }
      for (SongRecord& r : ready) {
        if (!done(r)) stop_ = true;
      }
      if (g_signal != 0) stop_ = true;
      idle();
      // Records pushed just before the last worker ended are still handed on; the next pass finds
      // none and leaves. With 0 threads running_ starts at 0, so the first pass ends the loop.
      if (all_ended && ready.empty()) break;
    }
    for (std::thread& t : workers) t.join();
  }

  bool stopped() const { return stop_.load(); }
  void stop() { stop_ = true; }

 private:
  void work() {
    for (;;) {
      // fetch_add gives an index to one worker alone. Indexes past the end are simply a worker's
      // sign to leave.
      const size_t index = next_.fetch_add(1);
      if (index >= jobs_.size() || stop_.load()) break;
      bool stopped = false;
      SongRecord record = render_song(jobs_[index], settings_, stop_, stopped);
      // An abandoned song gets no record, so a rerun takes it up again.
      if (stopped) break;
      std::lock_guard lock(mutex_);
      finished_.push_back(std::move(record));
      changed_.notify_one();
    }
    std::lock_guard lock(mutex_);
    // Lowered under the mutex that guards the wait, so the calling thread cannot miss the last
    // worker's end.
    --running_;
    changed_.notify_one();
  }

  // Both are references: the job vector and the settings must outlive the queue and stay unchanged
  // while it runs.
  const std::vector<SongJob>& jobs_;
  const RenderSettings& settings_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<SongRecord> finished_;
  int running_ = 0;
};

}  // namespace

std::string melvanor_beside_this_program() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "melvanor";
  return (self.parent_path() / "melvanor").string();
}

int run_batch(const BatchSettings& s) {
  RenderSettings render;
  render.options = analyse_melvanor_options(s.melvanor_options);
  if (!render.options.error.empty()) {
    error(render.options.error);
    return kExitUsage;
  }
  if (s.peak_dbfs && !(render.options.sixteen_bit_linear && render.options.scalable)) {
    error("--peak needs 16-bit linear samples in a WAVE, Sun audio or AIFF file");
    return kExitUsage;
  }
  render.program = melvanor_beside_this_program();
  if (::access(render.program.c_str(), X_OK) != 0) {
    error("cannot run " + render.program + ": " + std::strerror(errno));
    return kExitUsage;
  }
  render.timeout_seconds = s.timeout_seconds;
  render.peak_dbfs = s.peak_dbfs;
  render.file_mode = file_mode();

  std::string failure;
  // Sorting makes a song's position the same on every machine given the same songs, and the shards
  // depend on that.
  const std::vector<std::string> songs = sorted_unique(gather_songs(s, failure));
  if (!failure.empty()) {
    error(failure);
    return kExitUsage;
  }
  // Names are given to the full set before the share is cut, so the folder common to all songs,
  // and with it the output names, does not vary from shard to shard.
  const std::vector<SongJob> share =
      take_shard(name_outputs(songs, s.root, s.out_dir, render.options.extension), s.shard_index, s.shard_count);

  std::error_code ec;
  // Comes before the results file is opened, since its default place is inside this folder.
  fs::create_directories(s.out_dir, ec);
  if (ec) {
    error(s.out_dir + ": " + ec.message());
    return kExitUsage;
  }
  const std::string results_path = s.results.empty() ? default_results_path(s) : s.results;
  std::map<std::string, SongRecord> earlier;
  if (std::string text; !s.force && read_whole(results_path, text)) earlier = read_results(text);
  ResultsWriter results;
  if (std::string why = results.open(results_path, s.json); !why.empty()) {
    error(why);
    return kExitUsage;
  }

  // Songs done in an earlier run keep their file and are recorded as skipped.
  std::vector<SongRecord> skipped;
  std::vector<SongJob> pending;
  for (const SongJob& job : share) {
    const auto at = earlier.find(job.song);
    // A changed --root gives the song another relative name, so it is rendered again, as it is
    // when the output file has been deleted.
    if (job.problem.empty() && at != earlier.end() && at->second.done() && at->second.output == job.relative &&
        is_file(job.output)) {
      SongRecord r = at->second;
      r.status = SongStatus::Skipped;
      skipped.push_back(std::move(r));
    } else {
      pending.push_back(job);
    }
  }

  // Until here a signal ends the process in the ordinary way; from here it only sets g_signal, so
  // the code below has to act on it.
  install_signal_handlers();
  Progress progress(stderr, ::isatty(STDERR_FILENO) != 0, s.quiet, share.size(), pending.size());
  bool results_failed = false;
  // Serves the skipped songs here and the rendered ones through the queue. A failed append is
  // reported once, and the false result stops whichever loop called it.
  auto keep = [&](const SongRecord& r) {
    if (!results.append(r)) {
      if (!results_failed) progress.say(results_path + ": " + std::strerror(errno));
      results_failed = true;
      return false;
    }
    progress.song_done(r);
    return true;
  };
  for (const SongRecord& r : skipped) {
    if (!keep(r)) break;
  }
  // The largest files first: the long songs then do not keep one worker busy after the
  // others have run out of work.
  std::vector<std::pair<uintmax_t, size_t>> sizes;
  for (size_t i = 0; i < pending.size(); ++i) {
    std::error_code size_error;
    // A song whose size cannot be read counts as 0 and goes to the end, but it still reaches a
    // worker.
    const uintmax_t size = fs::file_size(pending[i].song, size_error);
    sizes.emplace_back(size_error ? 0 : size, i);
  }
  std::stable_sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<SongJob> largest_first;
  for (const auto& [size, i] : sizes) largest_first.push_back(pending[i]);
  // The queue keeps a reference to `pending`, so the new order must be in place before it is
  // built.
  pending = std::move(largest_first);
  WorkQueue queue(pending, render);
  if (!results_failed) {
    // No more threads than songs: 8 cores and 3 pending songs give 3 threads, and nothing pending
    // gives 0.
    const int threads = static_cast<int>(std::min<size_t>(s.jobs > 0 ? s.jobs : cores(), pending.size()));
    progress.tick(true);
    queue.run(threads, keep, [&] { progress.tick(); });
  }
  if (g_signal != 0) progress.say(std::string("stopped (") + strsignal(g_signal) + "); a rerun goes on from here");
  progress.finish();
  // Does not return, so the progress is finished first. A signal outranks the exit statuses below,
  // and a results file that failed outranks failed songs.
  if (g_signal != 0) end_by_signal(g_signal);
  if (results_failed) return kExitUsage;
  return progress.failed() > 0 ? kExitSomeFailed : kExitAllRendered;
}

}  // namespace melvanor::batch
