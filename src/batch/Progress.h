#pragma once
// What the batch tells on standard error while it runs: on a terminal one progress
// line redrawn in place (at most four times a second) with failures printed above it;
// otherwise one plain line per song. Every line starts with the program name.
#include <chrono>
#include <cstdio>
#include <string>

#include "batch/ResultsFile.h"

namespace melvanor::batch {

// "0:42", "1:02:03"; "--:--" for a negative time.
std::string clock_text(double seconds);

class Progress {
 public:
  // `total`: every song of this run (skipped ones included); `to_render`: those left.
  Progress(FILE* out, bool terminal, bool quiet, size_t total, size_t to_render);

  void song_done(const SongRecord& record);
  // Redraws the progress line when it is due (or `now_or_never`).
  void tick(bool force = false);
  // Prints a message of the batch's own, above the progress line.
  void say(const std::string& text);
  // Ends the progress line and prints the totals.
  void finish();

  size_t failed() const { return failed_; }

 private:
  using Clock = std::chrono::steady_clock;
  void clear_line();
  std::string status_text() const;
  double elapsed() const;

  FILE* out_;
  bool terminal_;
  bool quiet_;
  size_t total_;
  size_t to_render_;
  size_t ok_ = 0;
  size_t failed_ = 0;
  size_t skipped_ = 0;
  double audio_seconds_ = 0;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_draw_{};
  bool line_shown_ = false;
};

}  // namespace melvanor::batch
