#pragma once
// Process-wide run state shared across subsystems: the program name, the count of
// reported problems, the interrupted flag raised by a signal and the process lock.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/StringList.h"

namespace melvanor::common {

struct RunState {
  // The part of the first command-line argument after its last '/', cut to 255 bytes.
  char program_name[256] = "melvanor";
  // 1 once a system configuration file or a -c file was read without error (the
  // personal file does not count).
  int32_t configuration_loaded = 0;
  // The -x texts in the order given; the driver reads them after all options.
  StringList configuration_texts;
  std::atomic<int32_t> reported_problems{0};
  // Set from the signal thread; the main thread checks it at every poll point.
  std::atomic<int32_t> interrupted{0};
  // Set when audio could not be written (a full disk, a closed pipe): the run then
  // ends with a non-zero exit code.
  int32_t output_write_failed = 0;
  // Set when the audio goes to standard output ("-o -"): text that would go there
  // ("***BREAK") goes to standard error instead, so it never lands in the audio.
  int32_t audio_on_stdout = 0;
  // Songs of the play list that were read and played, and songs that could not be
  // read (missing, not a song, refused as corrupt): a run that played none of the
  // songs it was given fails.
  int32_t songs_played = 0;
  int32_t songs_unreadable = 0;
  // The descriptor of the console stream whose last line was left open (a running
  // time, a lyric), or -1: what else is written there ("***BREAK") ends that line first.
  std::atomic<int32_t> open_line_fd{-1};
};

RunState& run_state();
// Sets program_name from argv[0] (none keeps "melvanor").
void set_program_name(const char* argv0);
// The process-wide lock (guards the audio device's queued-block count).
std::mutex& process_lock();

}  // namespace melvanor::common
