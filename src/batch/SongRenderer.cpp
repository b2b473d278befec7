#include "batch/SongRenderer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "batch/AudioFile.h"
#include "batch/RenderLog.h"
#include "batch/WorkerProcess.h"

namespace melvanor::batch {

namespace fs = std::filesystem;

namespace {

// --peak renders again when the first render clipped (each time at a quarter of the
// amplification) or peaked so low that scaling the 16-bit samples would raise their
// rounding noise by more than 6 dB (once, at the amplification that should nearly
// reach the peak). The scaling of the last render then lands on the peak exactly.
constexpr int kMaxRenders = 6;
constexpr double kLargestPlainGain = 2.0;
constexpr double kHeadroom = 0.9;
constexpr int kMaxAmplification = 800;

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// The reason a run failed, or empty when it ended well. `said` is what melvanor gave
// as the reason, if anything.
std::string failure_of(const RunOutcome& run, const std::string& said, double timeout_seconds) {
  if (!run.started) return run.error;
  if (run.timed_out) return "timed out after " + seconds_text(timeout_seconds) + " s";
  if (!run.exited) {
    const char* name = strsignal(run.signal);
    return "melvanor was killed by signal " + std::to_string(run.signal) + (name ? std::string(" (") + name + ")" : "");
  }
  if (run.exit_status != 0) return said.empty() ? "melvanor ended with status " + std::to_string(run.exit_status) : said;
  return {};
}

// A temporary file beside the final one: hidden, and unique even when two batches
// share the folder.
std::string make_temp(const std::string& output, mode_t mode, std::string& error) {
  const fs::path final_path(output);
  std::error_code ec;
  const fs::path folder = final_path.parent_path();
  if (!folder.empty()) fs::create_directories(folder, ec);
  if (ec) {
    error = folder.string() + ": " + ec.message();
    return {};
  }
  std::string name = (folder / ("." + final_path.filename().string() + ".XXXXXX.part")).string();
  const int fd = ::mkostemps(name.data(), 5, O_CLOEXEC);
  if (fd < 0) {
    error = name + ": " + std::strerror(errno);
    return {};
  }
  ::fchmod(fd, mode);
  ::close(fd);
  return name;
}

bool sync_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fdatasync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

struct Pass {
  std::string failure;  // empty when the render succeeded
  std::optional<AudioFigures> figures;
  RenderLog log;
};

class Renderer {
 public:
  Renderer(const SongJob& job, const RenderSettings& settings, const std::atomic<bool>& stop)
      : job_(job), settings_(settings), stop_(stop) {}

  SongRecord run(bool& stopped);

 private:
  // One melvanor run into temp_ and the figures of what it wrote.
  Pass render(std::optional<int> amplification);
  // Brings the render to the --peak level; empty, or why it could not.
  std::string reach_peak(Pass& pass);

  const SongJob& job_;
  const RenderSettings& settings_;
  const std::atomic<bool>& stop_;
  std::string temp_;
  double cpu_seconds_ = 0;
  bool stopped_ = false;
  std::optional<double> scale_;
};

Pass Renderer::render(std::optional<int> amplification) {
  Pass pass;
  const RunOutcome run = run_worker(worker_arguments(settings_, job_.song, temp_, amplification),
                                    settings_.timeout_seconds, stop_, pass.log);
  cpu_seconds_ += run.cpu_seconds;
  if (run.stopped) {
    stopped_ = true;
    pass.failure = "stopped";
    return pass;
  }
  const std::string said = pass.log.failure_reason(temp_, job_.output);
  pass.failure = failure_of(run, said, settings_.timeout_seconds);
  if (!pass.failure.empty()) return pass;
  if (!settings_.options.measurable) {
    struct stat st {};
    if (::stat(temp_.c_str(), &st) != 0 || st.st_size == 0) pass.failure = said.empty() ? "no audio was rendered" : said;
    return pass;
  }
  std::string error;
  pass.figures = measure_audio_file(temp_, error);
  if (error.starts_with(temp_)) error.replace(0, temp_.size(), job_.output);
  if (!pass.figures)
    pass.failure = said.empty() ? error : said;
  else if (pass.figures->frames == 0)
    pass.failure = said.empty() ? "no audio was rendered" : said;
  return pass;
}

std::string Renderer::reach_peak(Pass& pass) {
  const int32_t target = peak_target(*settings_.peak_dbfs);
  const int base = std::max(settings_.options.amplification, 0);
  int amplification = base;
  bool raised = false;
  for (int renders = 1;; ++renders) {
    const AudioFigures f = *pass.figures;
    if (!f.layout.sixteen_bit() || f.layout.data_bytes == 0) return "--peak needs 16-bit samples";
    if (f.peak == 0) {
      scale_ = 1.0;  // silence stays silence
      return {};
    }
    std::optional<int> again;
    const double gain = static_cast<double>(target) / f.peak;
    if (f.clipped > 0) {
      if (amplification <= 1 || renders >= kMaxRenders) return "clips even at -A " + std::to_string(amplification);
      again = std::max(1, amplification / 4);
    } else if (gain > kLargestPlainGain && !raised && amplification < kMaxAmplification && renders < kMaxRenders) {
      const int louder = static_cast<int>(std::min<double>(kMaxAmplification, amplification * gain * kHeadroom));
      if (louder > amplification) again = louder;
      raised = true;
    }
    if (again) {
      amplification = *again;
      pass = render(amplification);
      if (!pass.failure.empty()) return pass.failure;
      continue;
    }
    std::string error;
    if (!scale_audio_file(temp_, f.layout, gain, error)) return error;
    pass.figures = measure_audio_file(temp_, error);
    if (!pass.figures) return error;
    scale_ = base > 0 ? gain * amplification / base : gain;
    return {};
  }
}

SongRecord Renderer::run(bool& stopped) {
  SongRecord record;
  record.song = job_.song;
  record.output = job_.relative;
  record.status = SongStatus::Failed;
  if (!job_.problem.empty()) {
    record.message = job_.problem;
    return record;
  }
  std::string error;
  temp_ = make_temp(job_.output, settings_.file_mode, error);
  if (temp_.empty()) {
    record.message = error;
    return record;
  }
  Pass pass = render(std::nullopt);
  std::string failure = pass.failure;
  if (failure.empty() && settings_.peak_dbfs && pass.figures) failure = reach_peak(pass);
  if (failure.empty() && settings_.options.mode == 'u' && !restamp_au_name(temp_, job_.output, error))
    failure = error;
  if (failure.empty() && !sync_file(temp_)) failure = temp_ + ": " + std::strerror(errno);
  if (failure.empty() && ::rename(temp_.c_str(), job_.output.c_str()) != 0)
    failure = job_.output + ": " + std::strerror(errno);
  if (!failure.empty()) ::unlink(temp_.c_str());

  stopped = stopped_;
  record.cpu_seconds = cpu_seconds_;
  record.notes_cut = pass.log.notes_cut();
  record.notes_lost = pass.log.notes_lost();
  if (!failure.empty()) {
    record.message = failure;
    return record;
  }
  record.status = SongStatus::Ok;
  if (pass.figures) {
    record.audio_seconds = pass.figures->seconds;
    record.peak_dbfs = peak_to_dbfs(pass.figures->peak);
    record.clipped = static_cast<int64_t>(pass.figures->clipped);
  }
  record.scale = scale_;
  return record;
}

}  // namespace

std::vector<std::string> worker_arguments(const RenderSettings& settings, const std::string& song,
                                          const std::string& temp, std::optional<int> amplification) {
  std::vector<std::string> words = {settings.program};
  if (!settings.options.mode_given) words.emplace_back("-Ow");
  words.insert(words.end(), settings.options.words.begin(), settings.options.words.end());
  if (amplification) {
    words.emplace_back("-A");
    words.push_back(std::to_string(*amplification));
  }
  // The line interface at its default verbosity: the statistics at the end of a song
  // are among its lines. A song named "-" is a file here, not standard input.
  words.insert(words.end(), {"-id", "-o", temp, "--", song == "-" ? "./-" : song});
  return words;
}

int32_t peak_target(double dbfs) {
  const double value = std::nearbyint(32768.0 * std::pow(10.0, dbfs / 20.0));
  return static_cast<int32_t>(std::clamp(value, 1.0, 32767.0));
}

SongRecord render_song(const SongJob& job, const RenderSettings& settings, const std::atomic<bool>& stop,
                       bool& stopped) {
  stopped = false;
  Renderer renderer(job, settings, stop);
  return renderer.run(stopped);
}

}  // namespace melvanor::batch
