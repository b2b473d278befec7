#pragma once
// The batch as a whole: gathers and names the songs, skips those a results file
// records as done, renders the others on worker threads that each run one melvanor
// at a time, appends every record as it comes, and tells the progress.
#include <string>

#include "batch/BatchOptions.h"

namespace melvanor::batch {

// Exit statuses.
inline constexpr int kExitAllRendered = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2;

// The whole program after its command line; the exit status. A terminating signal
// (SIGINT, SIGTERM, SIGHUP) stops the workers, removes their temporary files and ends
// the process by that signal.
int run_batch(const BatchSettings& settings);

// The melvanor beside the running program.
std::string melvanor_beside_this_program();

}  // namespace melvanor::batch
