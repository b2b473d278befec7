/*
 * Turns the command line into settings for run_batch, whose result becomes the exit status. Help
 * and version go to standard output with status 0, a usage error to standard error with
 * kExitUsage.
 */
#include <cstdio>

#include "batch/Batch.h"
#include "batch/BatchOptions.h"

using namespace melvanor::batch;

int main(int argc, char** argv) {
  ParsedCommandLine parsed = parse_command_line(argc, argv);
  switch (parsed.outcome) {
    case ParseOutcome::Help: std::fputs(help_text().c_str(), stdout); return 0;
    case ParseOutcome::Version: std::fputs(version_text().c_str(), stdout); return 0;
    case ParseOutcome::UsageError:
      std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgramName, parsed.error.c_str(),
                   kProgramName);
      return kExitUsage;
    case ParseOutcome::Run: break;
  }
  return run_batch(parsed.settings);
}
