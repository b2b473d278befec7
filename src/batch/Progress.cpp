/*
 * Counts finished songs and reports them on one stream, either as plain lines or, on a terminal,
 * as a status line redrawn in place. song_done() updates the counters before it decides whether to
 * print. Text printed above the status line first goes through clear_line() and is followed by a
 * forced tick(), which keeps the status line at the bottom. finish() clears without redrawing, so
 * it belongs after the last song.
 */
#include "batch/Progress.h"

#include <cmath>

#include "batch/BatchOptions.h"

namespace melvanor::batch {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

std::string hours_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f h", seconds / 3600.0);
  return text;
}

}  // namespace

std::string clock_text(double seconds) {
  // The negated comparison also catches NaN, which a plain "seconds < 0" would let through.
  if (!(seconds >= 0) || !std::isfinite(seconds)) return "--:--";
  // Rounding comes before the split into units, so 59.6 seconds shows as 1:00 and not as 0:60.
  const auto whole = static_cast<long long>(seconds + 0.5);
  char text[48];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

// Quiet mode turns the terminal display off here, so tick() needs to test terminal_ alone.
Progress::Progress(FILE* out, bool terminal, bool quiet, size_t total, size_t to_render)
    : out_(out), terminal_(terminal && !quiet), quiet_(quiet), total_(total), to_render_(to_render) {}

double Progress::elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

std::string Progress::status_text() const {
  const size_t done = ok_ + failed_ + skipped_;
  const size_t rendered = ok_ + failed_;
  const size_t left = to_render_ > rendered ? to_render_ - rendered : 0;
  // Skipped songs are left out of the rate because they take no rendering time: 10 rendered in 50
  // s with 20 left gives 100 s, shown as 1:40. Until one is rendered, -1 yields "--:--".
  const double eta = rendered > 0 ? elapsed() / static_cast<double>(rendered) * static_cast<double>(left) : -1;
  return "[" + std::to_string(done) + "/" + std::to_string(total_) + "] " + std::to_string(failed_) + " failed, " +
         hours_text(audio_seconds_) + " of audio, " + clock_text(eta) + " left";
}

void Progress::clear_line() {
  if (line_shown_) {
    std::fputs("\r\033[K", out_);
    line_shown_ = false;
  }
}

void Progress::song_done(const SongRecord& r) {
  switch (r.status) {
    case SongStatus::Ok: ++ok_; break;
    case SongStatus::Failed: ++failed_; break;
    case SongStatus::Skipped: ++skipped_; break;
  }
  if (r.status == SongStatus::Ok && r.audio_seconds) audio_seconds_ += *r.audio_seconds;
  const bool failed = r.status == SongStatus::Failed;
  // Failures are printed even in quiet mode; skipped songs only move the counters.
  if (r.status == SongStatus::Skipped || (quiet_ && !failed)) return;
  if (terminal_ && !failed) return;  // the progress line tells of it
  clear_line();
  const size_t done = ok_ + failed_ + skipped_;
  std::string line = std::string(kProgramName) + ": [" + std::to_string(done) + "/" + std::to_string(total_) + "] " +
                     status_name(r.status) + " ";
  // melvanor's messages mostly begin with the song's name already.
  if (!r.message.starts_with(r.song + ": ")) line += r.song + (r.message.empty() ? "" : ": ");
  line += r.message;
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
  if (terminal_) tick(true);
}

void Progress::tick(bool force) {
  if (!terminal_) return;
  const Clock::time_point now = Clock::now();
  if (!force && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  std::fprintf(out_, "\r\033[K%s: %s", kProgramName, status_text().c_str());
  std::fflush(out_);
  line_shown_ = true;
}

void Progress::say(const std::string& text) {
  clear_line();
  std::fprintf(out_, "%s: %s\n", kProgramName, text.c_str());
  std::fflush(out_);
  if (terminal_) tick(true);
}

void Progress::finish() {
  clear_line();
  if (quiet_) return;
  std::fprintf(out_, "%s: %zu %s: %zu ok, %zu failed, %zu skipped; %s of audio in %s\n", kProgramName, total_,
               total_ == 1 ? "song" : "songs", ok_, failed_, skipped_, hours_text(audio_seconds_).c_str(),
               clock_text(elapsed()).c_str());
  std::fflush(out_);
}

}  // namespace melvanor::batch
