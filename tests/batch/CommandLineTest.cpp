// The batch's own options and the melvanor options given after "--".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/BatchOptions.h"
#include "batch/MelvanorOptions.h"

namespace melvanor::batch {
namespace {

// Checks how the batch reads its command line by calling the functions directly, without starting
// a program. parse() turns a list of words into an argv with a program name in front, and
// parse_command_line sorts them into BatchSettings or reports an error, help or version. The words
// after the first "--" are merely stored there; analyse_melvanor_options examines them in a second
// step and works out the output mode, the extension and what can be measured or scaled.
// default_results_path names the results file from the finished settings.
ParsedCommandLine parse(std::vector<std::string> words) {
  words.insert(words.begin(), "melvanor-batch");
  std::vector<char*> argv;
  // The pointers lead into the strings of `words`, so the program name must be inserted before
  // this loop: a later insert could move the strings.
  for (std::string& w : words) argv.push_back(w.data());
  // As in main, argv ends with a null pointer that the count does not include.
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(words.size()), argv.data());
}

TEST(BatchCommandLine, SongsMixWithOptionsAndEverythingAfterDashDashGoesToMelvanor) {
  // Options and songs alternate, and values come both as "--jobs=3" and as a word of their own.
  // "-1.5" must be taken as the value of --peak although it begins with a dash.
  const ParsedCommandLine p = parse({"a.mid", "-o", "out", "b.mid", "--jobs=3", "--shard", "2/5", "-l", "-", "-0",
                                     "--peak", "-1.5", "--", "-s", "44100", "--", "x"});
  ASSERT_EQ(p.outcome, ParseOutcome::Run) << p.error;
  const BatchSettings& s = p.settings;
  EXPECT_EQ(s.songs, (std::vector<std::string>{"a.mid", "b.mid"}));
  EXPECT_EQ(s.out_dir, "out");
  EXPECT_EQ(s.jobs, 3);
  EXPECT_EQ(s.shard_index, 2);
  EXPECT_EQ(s.shard_count, 5);
  EXPECT_EQ(s.lists, std::vector<std::string>{"-"});
  EXPECT_TRUE(s.null_separated);
  EXPECT_DOUBLE_EQ(*s.peak_dbfs, -1.5);
  // Only the first "--" splits; a later one is melvanor's (and refused there).
  EXPECT_EQ(s.melvanor_options, (std::vector<std::string>{"-s", "44100", "--", "x"}));
  EXPECT_EQ(default_results_path(s), "out/results-2.tsv");
}

TEST(BatchCommandLine, RefusesWhatCannotRun) {
  // Several rows sit just past a limit: shares count from 0, so 3/3 is one beyond the last, 2/3; a
  // peak of 0.5 lies above full scale; "2x" starts with a number but does not end with it.
  struct Case {
    std::vector<std::string> words;
    const char* error;  // a part of the message
  } cases[] = {
      {{"a.mid"}, "no output folder"},
      {{"-o", "out"}, "no songs given"},
      {{"-o", "out", "--jobs=0", "a.mid"}, "--jobs needs a whole number"},
      {{"-o", "out", "-j", "2x", "a.mid"}, "-j needs a whole number"},
      {{"-o", "out", "--timeout", "-3", "a.mid"}, "--timeout needs a number of seconds"},
      {{"-o", "out", "--shard", "3/3", "a.mid"}, "--shard needs K/N"},
      {{"-o", "out", "--shard", "1", "a.mid"}, "--shard needs K/N"},
      {{"-o", "out", "--peak", "0.5", "a.mid"}, "--peak needs a level"},
      {{"-o", "out", "--peak", "nan", "a.mid"}, "--peak needs a level"},
      {{"-o", "out", "--frobnicate", "a.mid"}, "unknown option '--frobnicate'"},
      {{"-o", "out", "-x", "a.mid"}, "unknown option '-x'"},
      {{"a.mid", "-o"}, "option '-o' needs an argument"},
  };
  for (const Case& c : cases) {
    const ParsedCommandLine p = parse(c.words);
    SCOPED_TRACE(c.error);
    EXPECT_EQ(p.outcome, ParseOutcome::UsageError);
    EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
  }
  // Help is given even though the line also names an output folder and a song. -V below needs
  // neither.
  EXPECT_EQ(parse({"--out", "o", "x", "--help"}).outcome, ParseOutcome::Help);
  EXPECT_EQ(parse({"-V"}).outcome, ParseOutcome::Version);
}

TEST(BatchCommandLine, DefaultResultsFileFollowsFormatAndShard) {
  BatchSettings s;
  // The closing slash must not be doubled in the path.
  s.out_dir = "out/";
  EXPECT_EQ(default_results_path(s), "out/results.tsv");
  s.json = true;
  EXPECT_EQ(default_results_path(s), "out/results.jsonl");
  // With shares the index goes into the name, so that shares writing to one folder do not use the
  // same results file.
  s.shard_index = 3;
  s.shard_count = 4;
  EXPECT_EQ(default_results_path(s), "out/results-3.jsonl");
}

TEST(MelvanorPassThrough, ChoosesFormatAndRefusesWhatTheBatchOwns) {
  // The columns after `error` count for accepted rows alone; refused rows hold fillers. The rows
  // also cover joined letters, as in "-aOa", where -a is followed by -O with the argument a, and
  // repeated modes: in "-OwU -Ow1" the later one decides, so the samples are linear again. 70 is
  // the amplification when -A is not given.
  struct Case {
    std::vector<std::string> words;
    const char* error;  // empty: accepted
    char mode;
    const char* extension;
    bool sixteen_bit_linear;
    bool measurable;
    int amplification;
  } cases[] = {
      {{}, "", 'w', "wav", true, true, 70},
      {{"-s", "44100", "-p128", "-A", "150"}, "", 'w', "wav", true, true, 150},
      {{"-aOa"}, "", 'a', "aiff", true, true, 70},
      {{"-Ou"}, "", 'u', "au", false, true, 70},  // mu-law unless told otherwise
      {{"-Ou1"}, "", 'u', "au", true, true, 70},
      {{"-OwM8"}, "", 'w', "wav", false, true, 70},
      {{"-Or"}, "", 'r', "raw", true, false, 70},
      {{"-Of"}, "", 'f', "flac", true, true, 70},
      {{"-OwU", "-Ow1"}, "", 'w', "wav", true, true, 70},
      {{"-Od"}, "needs a file output mode", 'w', "", true, true, 70},
      {{"-Ol"}, "needs a file output mode", 'w', "", true, true, 70},
      {{"-Oq"}, "no such output mode", 'w', "", true, true, 70},
      {{"-Owz"}, "is not valid", 'w', "", true, true, 70},
      {{"-o", "x.wav"}, "-o is not for the batch", 'w', "", true, true, 70},
      {{"-idv"}, "-i is not for the batch", 'w', "", true, true, 70},
      {{"-h"}, "-h is not", 'w', "", true, true, 70},
      {{"-s"}, "lacks its argument", 'w', "", true, true, 70},
      {{"-k"}, "is unknown", 'w', "", true, true, 70},
      {{"-s", "44100", "song.mid"}, "'song.mid' after -- is not a melvanor option", 'w', "", true, true, 70},
      {{"-s", "44100", "--"}, "'--' after -- is not", 'w', "", true, true, 70},
      {{"-"}, "'-' after -- is not", 'w', "", true, true, 70},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& w : c.words) shown += w + " ";
    SCOPED_TRACE(shown);
    const MelvanorOptions m = analyse_melvanor_options(c.words);
    if (*c.error != '\0') {
      EXPECT_NE(m.error.find(c.error), std::string::npos) << m.error;
      // A refused row ends here, since the other fields are not checked after an error.
      continue;
    }
    EXPECT_EQ(m.error, "");
    EXPECT_EQ(m.mode, c.mode);
    EXPECT_EQ(m.extension, c.extension);
    EXPECT_EQ(m.sixteen_bit_linear, c.sixteen_bit_linear);
    EXPECT_EQ(m.measurable, c.measurable);
    // Raw output fails the first half, because it cannot be measured, and FLAC the second; WAV, AU
    // and AIFF pass both.
    EXPECT_EQ(m.scalable, c.measurable && c.mode != 'f');  // FLAC is read back, not scaled
    EXPECT_EQ(m.amplification, c.amplification);
    // The words must come through unchanged, since they are what the user asked melvanor to do.
    EXPECT_EQ(m.words, c.words);
  }
}

}  // namespace
}  // namespace melvanor::batch
