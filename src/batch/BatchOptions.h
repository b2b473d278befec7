#pragma once
// The command line of melvanor-batch: GNU-style options, the songs, and after "--"
// the options handed to every melvanor run.
#include <optional>
#include <string>
#include <vector>

namespace melvanor::batch {

inline constexpr const char* kProgramName = "melvanor-batch";

struct BatchSettings {
  std::string out_dir;
  std::optional<std::string> root;
  std::vector<std::string> songs;  // named on the command line
  std::vector<std::string> lists;  // --list files, "-" for standard input
  bool null_separated = false;     // list entries end with NUL instead of a line break
  int jobs = 0;                    // 0: one per core
  double timeout_seconds = 0;      // 0: none
  bool force = false;
  std::string results;  // empty: the default inside out_dir
  bool json = false;
  int shard_index = 0;
  int shard_count = 1;
  std::optional<double> peak_dbfs;
  bool quiet = false;
  std::vector<std::string> melvanor_options;
};

enum class ParseOutcome { Run, Help, Version, UsageError };

struct ParsedCommandLine {
  ParseOutcome outcome = ParseOutcome::Run;
  BatchSettings settings;
  std::string error;  // with UsageError: what was wrong, without the program name
};

ParsedCommandLine parse_command_line(int argc, char** argv);

// The --help and --version texts.
std::string help_text();
std::string version_text();

// The results file used when --results is not given: DIR/results.tsv (.jsonl with
// --json); with --shard K/N, DIR/results-K.tsv, so that machines sharing one output
// folder never append to the same file.
std::string default_results_path(const BatchSettings& settings);

}  // namespace melvanor::batch
