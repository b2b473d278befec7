/*
 * Turns argv into BatchSettings and supplies the texts and default path that go with them. The
 * words are cut at the first "--": those behind it are copied untouched for melvanor, and
 * getopt_long sees only those in front. Values are checked as they are met, and the first bad one
 * ends the parse with UsageError and a message. What remains after the options is taken as songs,
 * and the required output folder and songs are checked last. The scan uses getopt's global
 * variables, so two parses must not run at the same time.
 */
#include "batch/BatchOptions.h"

#include <getopt.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "common/Settings.h"

namespace melvanor::batch {

namespace {

// Codes for options without a short letter. They start above any character value, so they cannot
// clash with the letters in the switch.
enum LongOnly : int { kResults = 1000, kJson, kShard, kPeak };

// The last field is what getopt_long returns, so an option with a short form shares its case with
// that letter. The scan relies on the all-zero entry to find the end of the table.
constexpr option kLongOptions[] = {
    {"out", required_argument, nullptr, 'o'},
    {"root", required_argument, nullptr, 'r'},
    {"list", required_argument, nullptr, 'l'},
    {"null", no_argument, nullptr, '0'},
    {"jobs", required_argument, nullptr, 'j'},
    {"timeout", required_argument, nullptr, 't'},
    {"force", no_argument, nullptr, 'f'},
    {"results", required_argument, nullptr, kResults},
    {"json", no_argument, nullptr, kJson},
    {"shard", required_argument, nullptr, kShard},
    {"peak", required_argument, nullptr, kPeak},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
// The leading colon makes getopt return ':' for a missing argument, apart from '?' for an unknown
// option. A colon after a letter means it takes an argument, which has to agree with the table
// above.
constexpr const char* kShortOptions = ":o:r:l:0j:t:fqhV";

// The whole text as a number, nothing left over.
template <typename Number>
bool parse_number(std::string_view text, Number& value) {
  const char* end = text.data() + text.size();
  // from_chars skips no blanks and takes no leading '+', so " 8" and "+8" are refused. "8x" stops
  // short of the end, and a value too large for the type comes back as an error. For a double,
  // "inf" and "nan" do parse, so callers must check for them.
  auto [p, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && p == end && !text.empty();
}

bool parse_shard(std::string_view text, int& index, int& count) {
  // "2/5" gives index 2 of 5, while "5/5" fails the range check. "1/2/3" splits at the first
  // slash, and "2/3" is then not a number.
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  return parse_number(text.substr(0, slash), index) && parse_number(text.substr(slash + 1), count) &&
         count >= 1 && index >= 0 && index < count;
}

// The name of the option that getopt_long just handled, for messages.
std::string option_name(int letter, int long_index) {
  // getopt_long sets the index for long options alone; the caller's -1 marks a short one. The
  // table's name is used, so an abbreviated "--job" is reported as "--jobs".
  if (long_index >= 0) return std::string("--") + kLongOptions[long_index].name;
  return std::string("-") + static_cast<char>(letter);
}

}  // namespace

ParsedCommandLine parse_command_line(int argc, char** argv) {
  ParsedCommandLine parsed;
  BatchSettings& s = parsed.settings;
  // Returns a copy of `parsed`, so a case can end the parse with `return fail(...)`.
  auto fail = [&](std::string text) {
    parsed.outcome = ParseOutcome::UsageError;
    parsed.error = std::move(text);
    return parsed;
  };

  // Everything after the first "--" belongs to melvanor.
  int own = argc;
  // The cut is at the first "--" wherever it stands, even where it would otherwise be an option's
  // argument.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      own = i;
      break;
    }
  }
  // Without a "--", `own` equals argc and this copies nothing.
  for (int i = own + 1; i < argc; ++i) s.melvanor_options.emplace_back(argv[i]);

  // Silences getopt's own messages; the cases below word their own.
  opterr = 0;
  optind = 0;  // a full restart of getopt's scan (the tests parse more than once)
  for (;;) {
    int long_index = -1;
    const int c = getopt_long(own, argv, kShortOptions, kLongOptions, &long_index);
    if (c == -1) break;
    // optarg is null for an option without an argument, and a string_view must not be built from
    // null.
    const std::string_view arg = optarg != nullptr ? optarg : "";
    switch (c) {
      case 'o': s.out_dir = arg; break;
      case 'r': s.root = std::string(arg); break;
      case 'l': s.lists.emplace_back(arg); break;
      case '0': s.null_separated = true; break;
      case 'j':
        // An explicit 0 is refused, so 0 in the settings keeps its meaning of one job per core.
        if (!parse_number(arg, s.jobs) || s.jobs < 1 || s.jobs > 4096)
          return fail(option_name(c, long_index) + " needs a whole number from 1 to 4096, not '" +
                      std::string(arg) + "'");
        break;
      case 't':
        // Written as !(x > 0) because every comparison with NaN is false: "nan" is refused here
        // and "inf" by isfinite. An explicit 0 is refused too, which leaves it to mean no limit.
        if (!parse_number(arg, s.timeout_seconds) || !(s.timeout_seconds > 0) || !std::isfinite(s.timeout_seconds))
          return fail(option_name(c, long_index) + " needs a number of seconds above 0, not '" +
                      std::string(arg) + "'");
        break;
      case 'f': s.force = true; break;
      case kResults: s.results = arg; break;
      case kJson: s.json = true; break;
      case kShard:
        if (!parse_shard(arg, s.shard_index, s.shard_count))
          return fail("--shard needs K/N with 0 <= K < N, not '" + std::string(arg) + "'");
        break;
      case kPeak: {
        double level = 0;
        // The negated comparisons refuse NaN as well. An argument such as "-1" is not mistaken for
        // an option, since getopt takes the next word for a required argument.
        if (!parse_number(arg, level) || !(level <= 0) || !(level >= -120))
          return fail("--peak needs a level in dBFS from -120 to 0, not '" + std::string(arg) + "'");
        s.peak_dbfs = level;
        break;
      }
      case 'q': s.quiet = true; break;
      // Help and version return at once, before the checks at the end, so they need neither --out
      // nor a song. A bad option that stands before them is still reported first.
      case 'h': parsed.outcome = ParseOutcome::Help; return parsed;
      case 'V': parsed.outcome = ParseOutcome::Version; return parsed;
      case ':': {
        // optind has already passed the option that lacks its argument: for the words
        // "melvanor-batch --out" it is 2, and argv[1] is quoted.
        const int at = optind - 1;
        return fail(std::string("option '") + (at > 0 && at < own ? argv[at] : "?") + "' needs an argument");
      }
      default: {
        const int at = optind - 1;
        // getopt leaves an unknown short letter in optopt and 0 for an unknown long option. So
        // "-qx" is reported as '-x', while an unknown long option is quoted whole from argv.
        if (optopt != 0 && optopt != '?') return fail(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        return fail(std::string("unknown option '") + (at > 0 && at < own ? argv[at] : "?") + "'");
      }
    }
  }
  // getopt_long has moved the songs behind the options it handled.
  for (int i = optind; i < own; ++i) s.songs.emplace_back(argv[i]);
  if (s.out_dir.empty()) return fail("no output folder given (--out DIR)");
  // A list is enough here, whatever it holds: the lists are not read during parsing.
  if (s.songs.empty() && s.lists.empty()) return fail("no songs given (name them or use --list FILE)");
  return parsed;
}

std::string help_text() {
  // The program name is spliced in between raw literals. Such a literal ends at the first closing
  // parenthesis directly followed by a double quote, so the text must not contain that pair. The
  // default file names it states have to agree with default_results_path.
  return std::string("Usage: ") + kProgramName + R"( [OPTION]... --out DIR SONG... [-- MELVANOR-OPTION...]
Render every SONG to an audio file under DIR with melvanor, on all cores.

Each song becomes DIR/NAME.EXT: NAME is its path below the root, EXT the
extension of the output format (.wav unless a melvanor -O option chooses
another). Files appear under their final names only when complete. A rerun
skips the songs that its results file records as done, so a stopped batch
resumes where it stopped.

  -o, --out DIR         write the audio files below DIR (required)
  -r, --root DIR        name outputs by the songs' paths below DIR
                          (default: the folder common to all songs)
  -l, --list FILE       read more songs from FILE, one path a line
                          ("-" for standard input); may be repeated
  -0, --null            list entries end with a NUL byte, not a line break
  -j, --jobs N          render N songs at once (default: one per core)
  -t, --timeout SECONDS stop a melvanor run that takes longer and record
                          the song as failed
  -f, --force           render again songs that are already done
      --results FILE    append one record per song to FILE
                          (default: DIR/results.tsv; DIR/results-K.tsv
                          with --shard K/N)
      --json            write the records as JSON Lines (default file:
                          DIR/results.jsonl, DIR/results-K.jsonl)
      --shard K/N       take only share K (0 to N-1) of the sorted songs:
                          every N-th song, from the K-th on
      --peak DBFS       scale each song so that its peak is DBFS (-1 for
                          instance), without clipping; needs 16-bit WAVE,
                          Sun audio or AIFF output
  -q, --quiet           print only failures and errors
  -h, --help            show this help and exit
  -V, --version         show the version and exit

Everything after "--" is passed to every melvanor run as its options, for
example "-- -s 44100 -p 128", or "-- -Of" for FLAC files; -o and -i are
chosen by )" + kProgramName + R"(.

Each record holds: song, status (ok, failed, skipped), message, audio
seconds, CPU seconds, peak dBFS, clipped samples, notes cut, notes lost,
the --peak scale, and the output file.

Exit status: 0 if every song was rendered or skipped, 1 if any failed,
2 for a usage or setup error.
)";
}

std::string version_text() {
  return std::string(kProgramName) + " (Melvanor) " + common::kVersionText + "\n";
}

std::string default_results_path(const BatchSettings& settings) {
  std::string name = "results";
  // "--shard 0/1" is the whole batch and keeps the plain name. Share 2 of 4 with --json and the
  // folder "out/" gives "out/results-2.jsonl".
  if (settings.shard_count > 1) name += "-" + std::to_string(settings.shard_index);
  name += settings.json ? ".jsonl" : ".tsv";
  // Relies on a folder name that is not empty, which parse_command_line ensures; an empty one
  // would give a path in the root directory.
  return settings.out_dir + (settings.out_dir.ends_with('/') ? "" : "/") + name;
}

}  // namespace melvanor::batch
