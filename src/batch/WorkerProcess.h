#pragma once
// One run of a program for one song: started in a process group of its own (so the
// terminal's Ctrl-C reaches only the batch, which stops it), killed with the batch
// (parent-death signal), with standard input from /dev/null and standard output and
// error read into a RenderLog. A run past its deadline, or one the batch stops, is
// killed with its whole group.
#include <atomic>
#include <string>
#include <vector>

#include "batch/RenderLog.h"

namespace melvanor::batch {

struct RunOutcome {
  bool started = false;      // false: fork or pipe failed; `error` says why
  bool timed_out = false;
  bool stopped = false;      // the batch asked it to stop
  bool exited = false;       // it ended by itself with `exit_status`
  int exit_status = 0;
  int signal = 0;            // the signal that ended it, when not `exited`
  double cpu_seconds = 0;    // user and system time of the process
  std::string error;
};

// Runs argv[0] with the arguments; timeout_seconds 0 means none. `stop` is looked at
// a few times a second.
RunOutcome run_worker(const std::vector<std::string>& argv, double timeout_seconds, const std::atomic<bool>& stop,
                      RenderLog& log);

}  // namespace melvanor::batch
