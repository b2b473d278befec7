// Gathering, naming and sharing out the songs of a batch.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "batch/SongList.h"

namespace melvanor::batch {
namespace {

using Songs = std::vector<std::string>;

TEST(SongList, ListsSplitOnLinesOrNulsAndSkipEmptyEntries) {
  std::istringstream lines("a.mid\r\n\nsub dir/b c.mid\nlast.mid");
  // The carriage return is removed with the line break, the empty line is skipped, and the last
  // entry counts without a break.
  EXPECT_EQ(read_song_list(lines, '\n'), (Songs{"a.mid", "sub dir/b c.mid", "last.mid"}));
  // The length is needed because the text holds NULs. It is 16 with the terminator the compiler
  // adds to the literal, so the list ends in an empty entry that must be skipped.
  std::istringstream nuls(std::string("x\ny.mid\0\0z.mid\0", 16));
  EXPECT_EQ(read_song_list(nuls, '\0'), (Songs{"x\ny.mid", "z.mid"}));
  // Sorting goes by byte value, so capitals come before small letters.
  EXPECT_EQ(sorted_unique({"b", "a", "b", "B"}), (Songs{"B", "a", "b"}));
}

TEST(SongList, OutputsAreNamedBelowTheCommonFolderWithTheNewExtension) {
  const Songs songs = sorted_unique({"/music/rock/a.mid", "/music/jazz/x/b.kar", "/music/jazz/x/../c", "/music/d.e.mid"});
  EXPECT_EQ(common_folder(songs), "/music");
  const std::vector<SongJob> jobs = name_outputs(songs, std::nullopt, "out", "wav");
  // Keyed by song, so the checks do not depend on the order of the jobs.
  std::map<std::string, std::string> named;
  for (const SongJob& j : jobs) {
    EXPECT_EQ(j.problem, "") << j.song;
    EXPECT_EQ(j.output, "out/" + j.relative);
    named[j.song] = j.relative;
  }
  EXPECT_EQ(named["/music/rock/a.mid"], "rock/a.wav");
  EXPECT_EQ(named["/music/jazz/x/b.kar"], "jazz/x/b.wav");
  // The ".." is resolved for the output name only; the job keeps the song as it was given. A name
  // without an extension just gains one.
  EXPECT_EQ(named["/music/jazz/x/../c"], "jazz/c.wav");
  // Only the last extension is replaced.
  EXPECT_EQ(named["/music/d.e.mid"], "d.e.wav");
  // A single song sits right in the output folder.
  EXPECT_EQ(name_outputs({"/music/rock/a.mid"}, std::nullopt, "out/", "aiff")[0].output, "out/a.aiff");
}

TEST(SongList, SongsOutsideTheRootAndSecondClaimsOnANameFail) {
  const Songs songs = sorted_unique({"/m/a.mid", "/m/a.kar", "/other/b.mid", "/m/sub/c.mid"});
  // The root's trailing slash is dropped, as the message below shows.
  const std::vector<SongJob> jobs = name_outputs(songs, std::string("/m/"), "out", "wav");
  std::map<std::string, std::string> problems;
  for (const SongJob& j : jobs) problems[j.song] = j.problem;
  // Sorted, "/m/a.kar" comes first and keeps the name.
  EXPECT_EQ(problems["/m/a.kar"], "");
  EXPECT_EQ(problems["/m/a.mid"], "its output a.wav is also the output of /m/a.kar");
  EXPECT_EQ(problems["/other/b.mid"], "not below the root folder /m");
  EXPECT_EQ(problems["/m/sub/c.mid"], "");
}

// With 23 jobs and 7 shares, two shares hold 4 jobs and five hold 3, so sizes differ by at most
// one.
TEST(SongList, SharesCoverEveryJobExactlyOnce) {
  std::vector<SongJob> jobs(23);
  for (size_t i = 0; i < jobs.size(); ++i) jobs[i].song = std::to_string(i);
  for (int count = 1; count <= 7; ++count) {
    std::map<std::string, int> seen;
    size_t smallest = jobs.size(), largest = 0;
    for (int index = 0; index < count; ++index) {
      const std::vector<SongJob> share = take_shard(jobs, index, count);
      smallest = std::min(smallest, share.size());
      largest = std::max(largest, share.size());
      for (const SongJob& j : share) ++seen[j.song];
    }
    // The size shows that no job is missing, the loop below that none is handed out twice.
    EXPECT_EQ(seen.size(), jobs.size()) << count;
    for (const auto& [song, times] : seen) EXPECT_EQ(times, 1) << song << " of " << count;
    EXPECT_LE(largest - smallest, 1u) << count;
  }
  // Indexes run from 0 to count - 1; an index equal to count gets nothing.
  EXPECT_TRUE(take_shard(jobs, 3, 3).empty());
}

}  // namespace
}  // namespace melvanor::batch
