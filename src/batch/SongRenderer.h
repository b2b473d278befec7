#pragma once
// Renders one song: melvanor writes a temporary file in the output's folder, the batch
// reads its figures back (and with --peak scales it), and only a complete file is
// renamed to the final name. Whatever goes wrong, the temporary file is removed.
#include <sys/types.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "batch/MelvanorOptions.h"
#include "batch/ResultsFile.h"
#include "batch/SongList.h"

namespace melvanor::batch {

struct RenderSettings {
  std::string program;  // the melvanor to run
  MelvanorOptions options;
  double timeout_seconds = 0;
  std::optional<double> peak_dbfs;
  mode_t file_mode = 0644;  // of the finished files
};

// The words of one melvanor run writing `temp`; `amplification` overrides -A.
std::vector<std::string> worker_arguments(const RenderSettings& settings, const std::string& song,
                                          const std::string& temp, std::optional<int> amplification);

// The 16-bit sample value that a peak of `dbfs` means (full scale 32768, at most 32767).
int32_t peak_target(double dbfs);

// The record of the song. When the batch is stopping, the run is abandoned and
// `stopped` set; the record is then not to be kept.
SongRecord render_song(const SongJob& job, const RenderSettings& settings, const std::atomic<bool>& stop,
                       bool& stopped);

}  // namespace melvanor::batch
