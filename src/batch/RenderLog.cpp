#include "batch/RenderLog.h"

#include <charconv>

namespace melvanor::batch {

namespace {

// A few problems are kept word for word; beyond that they are only counted, so a song
// that warns on every note cannot fill the memory.
constexpr size_t kKeptProblems = 8;
constexpr size_t kLongestLine = 4096;

// Lines that melvanor prints at verbosity 1 while all goes well: progress, song
// statistics and the song's own texts.
constexpr std::string_view kInformational[] = {
    "Playing ",      "MIDI file: ",    "Format: ",      "Time signature: ", "MIDI reset at ",
    "Notes cut: ",   "Notes lost totally: ", "Total playing time", "No pre-resampling cache hit",
    "Resample cache: ", "Text: ",      "Copyright: ",   "Track name: ",     "Instrument: ",
    "Lyric: ",       "Marker: ",       "Cue point: ",   "Text event: ",     "Sequence: ",
    "Try melvanor -h for help",
};
// ... and these, which end with a fixed text after a number.
constexpr std::string_view kInformationalEndings[] = {" memory blocks are free", " MIDI events are ignored"};

bool informational(std::string_view line) {
  for (std::string_view prefix : kInformational) {
    if (line.starts_with(prefix)) return true;
  }
  for (std::string_view ending : kInformationalEndings) {
    if (line.ends_with(ending)) return true;
  }
  // A channel moved to another: "channel %d => %d".
  return line.starts_with("channel ") && line.find(" => ") != std::string_view::npos;
}

std::optional<int64_t> number_after(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  line.remove_prefix(prefix.size());
  int64_t value = 0;
  auto [p, error] = std::from_chars(line.data(), line.data() + line.size(), value);
  if (error != std::errc() || p != line.data() + line.size()) return std::nullopt;
  return value;
}

}  // namespace

void RenderLog::add(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    if (partial_.size() < kLongestLine) partial_.append(piece.substr(0, kLongestLine - partial_.size()));
    if (end == std::string_view::npos) break;
    line(partial_);
    partial_.clear();
    bytes.remove_prefix(end + 1);
  }
}

void RenderLog::finish() {
  if (!partial_.empty()) line(partial_);
  partial_.clear();
}

void RenderLog::line(std::string_view text) {
  // A running-time display ends with a carriage return before the next message.
  const size_t cr = text.rfind('\r');
  if (cr != std::string_view::npos) text.remove_prefix(cr + 1);
  if (text.empty()) return;
  if (auto n = number_after(text, "Notes cut: ")) notes_cut_ = n;
  if (auto n = number_after(text, "Notes lost totally: ")) notes_lost_ = n;
  if (informational(text)) return;
  ++problem_count_;
  if (problems_.size() < kKeptProblems) problems_.emplace_back(text);
  last_problem_ = text;
}

std::string RenderLog::failure_reason(const std::string& file, const std::string& shown) const {
  // The problems are kept whole only for the first few lines; the file's line is
  // looked for among them and in the last one.
  std::string about;
  for (const std::string& p : problems_) {
    if (!file.empty() && p.find(file) != std::string::npos) about = p;
  }
  if (!file.empty() && last_problem_.find(file) != std::string::npos) about = last_problem_;
  if (about.empty()) return last_problem_;
  std::string reason = about.substr(about.find(file));
  reason.replace(0, file.size(), shown);
  return reason;
}

}  // namespace melvanor::batch
