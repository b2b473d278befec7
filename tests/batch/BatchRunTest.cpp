// Runs the real melvanor-batch over songs built here, with the default configuration
// beside the build's melvanor (the General MIDI SoundFont): its files against
// melvanor's own, failures, kills and resumes, shares and peak levels.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch/AudioFile.h"
#include "batch/ResultsFile.h"
#include "fixtures/SmfBuilder.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"

namespace melvanor::testing {
namespace {

namespace fs = std::filesystem;
using batch::SongRecord;
using batch::SongStatus;

// Starts the batch program as a child process on small MIDI songs made by chord_song and judges it
// from outside: by its exit status, its output, its results file and the files it leaves. A test
// of the BatchRun fixture writes its songs into a temporary folder, calls batch(), which goes
// through run() and comes back as an Outcome, and then reads the records with results(). The byte
// comparison also runs melvanor itself under the same HOME, so that both programs work from the
// same surroundings. The helpers that follow the fixture look at what is left on disk and in
// /proc.
struct Outcome {
  bool exited = false;
  int status = -1;
  int signal = 0;
  std::string err;
};

// Runs `program` with HOME set to `home`; both output streams are kept (in `err`).
// With a signal, it is sent once `stop` holds.
Outcome run(const std::string& program, const std::vector<std::string>& args, const fs::path& home,
            int signal = 0, std::function<bool()> stop = nullptr) {
  ProgramRun command(program, args);
  command.home = home;
  command.error_to_output = true;
  command.signal = signal;
  command.signal_when = std::move(stop);
  command.deadline = std::chrono::seconds(600);  // a batch renders many songs
  const ProgramResult r = run_program(command);
  // Outcome is filled by position, so its fields must stay in this order: status and signal are
  // both int, and swapping them would still compile.
  return {r.exited, r.exit_code, r.killed_by, r.out};
}

// A song of `seconds` on `program`: a chord of `voices` notes on every beat, after a
// text of each kind (which melvanor shows while reading the song).
std::vector<uint8_t> chord_song(int program, int seconds, int voices, int velocity) {
  SmfBuilder song(0, 480);
  // 500000 microseconds a beat is two beats a second, which is why the loop below runs seconds * 2
  // times: a song of 3 seconds has 6 beats.
  song.track().tempo(0, 500000);
  for (int kind = 1; kind <= 9; ++kind) song.text(0, kind, "text " + std::to_string(kind));
  song.program(0, 0, program);
  for (int beat = 0; beat < seconds * 2; ++beat) {
    // The lowest note wanders from 48 to 52 and the voices lie 4 semitones apart: six voices reach
    // at most 52 + 20 = 72. The note-off line must use the same formula, or notes would be left
    // sounding.
    for (int v = 0; v < voices; ++v) song.note_on(0, 0, 48 + (beat % 5) + 4 * v, velocity);
    // The first note-off carries the 440 ticks that the chord lasts; the others follow at 0, so
    // the chord ends together.
    for (int v = 0; v < voices; ++v) song.note_off(v == 0 ? 440 : 0, 0, 48 + (beat % 5) + 4 * v);
    // These 40 ticks complete the beat: 440 + 40 = 480, the division given to SmfBuilder. The
    // remainder keeps the controller value within 0 to 127, also in songs of more than 128 beats.
    song.control(40, 0, 1, beat % 128);
  }
  return song.bytes();
}

// GoogleTest makes a new fixture object for each test, so each one has its own dir_ and finds no
// songs, results or configuration of another.
class BatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "songs");
  }

  // `name` may contain folders, as in "good/deep/b.mid"; they are made as needed. The returned
  // path, given to the batch as it is, is also the key of the song's record in results().
  fs::path song(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path p = dir_ / "songs" / name;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a program can read it.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p;
  }

  // `program` is replaced where a test needs the batch to run from another folder, since it looks
  // for melvanor beside itself.
  Outcome batch(const std::vector<std::string>& args, const std::string& program = MELVANOR_BATCH_BINARY) {
    return run(program, args, dir_ / "home");
  }
  Outcome melvanor(const std::vector<std::string>& args) { return run(MELVANOR_BINARY, args, dir_ / "home"); }

  // Reads the file anew on each call, so the kill test can poll it while the batch is still adding
  // records. Being a map, the result is sorted by song path and does not show the order of the
  // records.
  std::map<std::string, SongRecord> results(const std::string& name = "out/results.tsv") {
    return batch::read_results(file_text(dir_ / name));
  }

  TempDir dir_{"batch-run"};
};

// The file's header lengths agree with its size, so melvanor finished it.
bool complete_wave(const fs::path& path) {
  const std::string b = file_text(path);
  // The lengths sit at offsets 4 and 40, so a shorter file has no whole header to read.
  if (b.size() < 44) return false;
  auto le32 = [&](size_t at) {
    // Each byte goes through uint8_t first, because a plain char may be signed and a byte such as
    // 0x80 would spread its sign over the higher bits. The top byte is widened to uint32_t before
    // the shift, so that it does not move into the sign bit of an int.
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
  };
  // The RIFF length leaves out its own first 8 bytes, and the data length the 44 bytes of header.
  // A file of 1000 bytes must therefore say 992 and 956; one cut short while being written does
  // not match.
  return le32(4) == b.size() - 8 && le32(40) == b.size() - 44;
}

// Every file below `root`, as paths relative to it.
std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> found;
  std::error_code ec;
  // If `root` does not exist, the constructor sets ec and gives the end iterator, so the result is
  // an empty set.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) found.insert(fs::relative(it->path(), root).string());
  }
  return found;
}

// Goes by the last part of the path: "good/.a.wav.x.part" is temporary, while a dot in front of a
// folder name does not count.
bool temporary(const std::string& relative) { return fs::path(relative).filename().string().starts_with("."); }

// Processes whose command line mentions `text`.
// Processes come and go while /proc is read: one that ends in between is passed over.
int processes_mentioning(const std::string& text) {
  int n = 0;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Process folders in /proc have purely numeric names; the rest of /proc is skipped. This is
    // also what lets std::stoi below take the name.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int fd = ::open((it->path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string cmdline;
    char buffer[4096];
    // Reads until the end, because files in /proc do not report their size beforehand. If the
    // process ends meanwhile, read returns 0 or an error and the loop stops.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) cmdline.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    // The arguments are separated by NUL bytes; with spaces in their place, `text` can also span
    // several arguments.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    // The test's own process is left out, whatever its command line holds.
    if (cmdline.find(text) != std::string::npos && std::stoi(name) != getpid()) ++n;
  }
  return n;
}

TEST_F(BatchRun, EachFileIsByteForByteWhatMelvanorWrites) {
  const fs::path s = song("piano.mid", chord_song(0, 3, 3, 90));
  struct Case {
    std::vector<std::string> options;
    const char* extension;
  } cases[] = {
      {{}, "wav"},
      {{"-s", "44100", "-p", "128"}, "wav"},
      {{"-OwM8", "-A", "150", "-E", "r"}, "wav"},
      {{"-Oa", "-s", "32k"}, "aiff"},
      {{"-Of"}, "flac"},
  };
  // Gives each case a fresh folder. Three cases write piano.wav, and in a shared folder the batch
  // could skip the song as already done, as the rerun after a kill does.
  int n = 0;
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& w : c.options) shown += w + " ";
    SCOPED_TRACE(shown);
    const std::string out = (dir_ / ("out" + std::to_string(n++))).string();
    std::vector<std::string> args = {"--out", out, "--quiet", s.string(), "--"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome r = batch(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path reference = dir_ / (std::string("reference.") + c.extension);
    // -Ow serves the cases that name no output mode. The options of a case come after it, so that
    // its own -O replaces this one.
    std::vector<std::string> plain = {"-Ow"};
    plain.insert(plain.end(), c.options.begin(), c.options.end());
    plain.insert(plain.end(), {"-o", reference.string(), s.string()});
    ASSERT_EQ(melvanor(plain).status, 0);
    const std::string made = file_text(fs::path(out) / (std::string("piano.") + c.extension));
    // Two files that are equally empty would also compare equal, so the size is checked first.
    EXPECT_GT(made.size(), 10000u);
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both binary files when they
    // differ.
    EXPECT_TRUE(made == file_text(reference)) << "the files differ";
    EXPECT_EQ(files_below(out), (std::set<std::string>{std::string("piano.") + c.extension, "results.tsv"}));
    // Its figures are read back from the file; the song's texts are no problem.
    const SongRecord record = batch::read_results(file_text(fs::path(out) / "results.tsv")).at(s.string());
    EXPECT_EQ(record.message, "");
    // A missing value becomes 0, which fails this check as well as the next one, so neither passes
    // without a figure.
    EXPECT_GT(record.audio_seconds.value_or(0), 3.0);
    EXPECT_LT(record.peak_dbfs.value_or(0), -1.0);
  }
}

TEST_F(BatchRun, BrokenOrMissingSongsFailWithTheirMessageWhileTheOthersRender) {
  song("good/a.mid", chord_song(0, 2, 2, 90));
  song("good/deep/b.mid", chord_song(40, 2, 2, 90));
  // An empty track chunk where the header chunk "MThd" belongs: the file can be opened but is no
  // MIDI file. This gives a different failure from gone.mid, which does not exist.
  const fs::path bad = song("bad/c.mid", {'M', 'T', 'r', 'k', 0, 0, 0, 0});
  const std::string out = (dir_ / "out").string();
  const fs::path songs = dir_ / "songs";
  std::ofstream(dir_ / "list.txt") << (songs / "good/a.mid").string() << "\n"
                                   << (songs / "good/deep/b.mid").string() << "\n"
                                   << bad.string() << "\n"
                                   << (songs / "gone.mid").string() << "\n";
  const Outcome r = batch({"--list", (dir_ / "list.txt").string(), "-j", "2", "--out", out});
  // Status 1 means that the batch ran to its end but some songs failed; usage errors give 2.
  EXPECT_EQ(r.status, 1) << r.err;
  const auto records = results();
  ASSERT_EQ(records.size(), 4u) << r.err;
  EXPECT_EQ(records.at((songs / "good/a.mid").string()).status, SongStatus::Ok);
  const SongRecord& deep = records.at((songs / "good/deep/b.mid").string());
  EXPECT_EQ(deep.status, SongStatus::Ok);
  EXPECT_EQ(deep.output, "good/deep/b.wav");
  EXPECT_GT(deep.audio_seconds.value_or(0), 2.0);
  // Tests that the counts were found in melvanor's messages, not how large they are.
  EXPECT_TRUE(deep.notes_cut.has_value() && deep.notes_lost.has_value());
  const SongRecord& broken = records.at(bad.string());
  EXPECT_EQ(broken.status, SongStatus::Failed);
  EXPECT_NE(broken.message.find("Not a MIDI file!"), std::string::npos) << broken.message;
  const SongRecord& gone = records.at((songs / "gone.mid").string());
  EXPECT_EQ(gone.status, SongStatus::Failed);
  EXPECT_NE(gone.message.find("No such file or directory"), std::string::npos) << gone.message;
  // Only the rendered songs have files, and no temporary file is left.
  EXPECT_EQ(files_below(out), (std::set<std::string>{"good/a.wav", "good/deep/b.wav", "results.tsv"}));
  // Not on a terminal: one plain line per song, then the totals.
  EXPECT_NE(r.err.find("melvanor-batch: [4/4] "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("failed " + bad.string() + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("4 songs: 2 ok, 2 failed, 0 skipped"), std::string::npos) << r.err;
}

TEST_F(BatchRun, TheLargestSongsGoFirst) {
  // One worker renders them in the order they are handed out: by size, largest first,
  // so that a long song does not hold up the end of a batch.
  song("a-short.mid", chord_song(0, 2, 2, 90));
  song("b-long.mid", chord_song(0, 12, 4, 90));
  song("c-middle.mid", chord_song(0, 6, 3, 90));
  // The songs are named in an order that is neither the expected one nor its reverse, so handing
  // them out as given would fail the test.
  const Outcome r = batch({"-j", "1", "--out", (dir_ / "out").string(), (dir_ / "songs").string() + "/a-short.mid",
                           (dir_ / "songs").string() + "/b-long.mid", (dir_ / "songs").string() + "/c-middle.mid"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> order;
  // Read line by line rather than with results(), whose map would sort the songs by path and lose
  // the order in which they were recorded.
  std::istringstream lines(file_text(dir_ / "out" / "results.tsv"));
  for (std::string line; std::getline(lines, line);) {
    // The header line begins with "song" and a tab and is left out. In the other lines the first
    // column is the song's path.
    if (line.rfind("song\t", 0) != 0) order.push_back(fs::path(line.substr(0, line.find('\t'))).filename().string());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"b-long.mid", "c-middle.mid", "a-short.mid"}));
}

// The parameter is the number of the signal that stops the batch.
class BatchKill : public BatchRun, public ::testing::WithParamInterface<int> {};

TEST_P(BatchKill, LeavesOnlyCompleteFilesAndTheRerunFinishesTheRest) {
  const int signal = GetParam();
  constexpr int kSongs = 12;
  // Starting at 10 gives names of equal length, s10 to s21. Songs of 40 seconds keep the two
  // workers busy, so that the signal arrives in the middle of the batch.
  for (int i = 0; i < kSongs; ++i) song("s" + std::to_string(10 + i) + ".mid", chord_song(i * 8, 40, 4, 100));
  std::vector<std::string> args = {"-j", "2", "--out", (dir_ / "out").string()};
  for (int i = 0; i < kSongs; ++i) args.push_back((dir_ / "songs" / ("s" + std::to_string(10 + i) + ".mid")).string());

  // Stop it once three songs are recorded: more are being rendered at that moment.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const Outcome killed = run(MELVANOR_BATCH_BINARY, args, dir_ / "home", signal, [&] {
    // The time limit bounds the wait if no records appear: after 60 seconds the signal is sent
    // anyway, and the check for three records below then reports the failure.
    return results().size() >= 3 || std::chrono::steady_clock::now() >= give_up;
  });
  // SIGTERM too must show as the signal that ended the batch, not as an ordinary exit status.
  EXPECT_EQ(killed.signal, signal) << killed.err;
  // Counted again after the batch has ended, because further songs may have been recorded between
  // the poll and the signal.
  const size_t recorded = results().size();
  ASSERT_GE(recorded, 3u);
  ASSERT_LT(recorded, static_cast<size_t>(kSongs)) << "the batch ended before the kill";

  // Its melvanor processes went with it.
  for (int i = 0; i < 200 && processes_mentioning((dir_ / "out").string()) > 0; ++i) {
    // The children may need a moment to go after their parent: they get up to 200 times 10 ms,
    // which is 2 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(processes_mentioning((dir_ / "out").string()), 0);
  std::set<std::string> finals;
  for (const std::string& f : files_below(dir_ / "out")) {
    if (f == "results.tsv") continue;
    if (temporary(f)) {
      // Only a kill that cannot be caught leaves temporary files behind.
      EXPECT_EQ(signal, SIGKILL) << f;
      continue;
    }
    EXPECT_TRUE(complete_wave(dir_ / "out" / f)) << f;
    finals.insert(f);
  }
  // Every recorded song has its file. A kill between a song's rename and its record
  // can leave a finished file without a record (at most one per worker); the rerun
  // renders that song again.
  EXPECT_GE(finals.size(), recorded);
  // The 2 is the number of workers from -j 2 above; the two must be changed together.
  EXPECT_LE(finals.size(), recorded + 2);
  for (const auto& [name, r] : results()) {
    EXPECT_TRUE(finals.count(r.output) == 1) << r.output;
  }
  struct stat first {};
  ASSERT_EQ(stat((dir_ / "out" / *finals.begin()).c_str(), &first), 0);

  const Outcome rerun = batch(args);
  ASSERT_EQ(rerun.status, 0) << rerun.err;
  std::map<SongStatus, size_t> counts;
  for (const auto& [name, r] : results()) ++counts[r.status];
  EXPECT_EQ(counts[SongStatus::Skipped], recorded);
  // Songs without a record are rendered, even one whose file was already finished. With 4 recorded
  // songs, 4 are skipped and 8 are rendered.
  EXPECT_EQ(counts[SongStatus::Ok], kSongs - recorded);
  // Indexing the map creates a count of 0 for a status that did not occur, so a run without
  // failures passes.
  EXPECT_EQ(counts[SongStatus::Failed], 0u);
  size_t complete = 0;
  // Temporary files left by SIGKILL may still be in the folder and are not counted.
  for (const std::string& f : files_below(dir_ / "out")) complete += !temporary(f) && complete_wave(dir_ / "out" / f);
  EXPECT_EQ(complete, static_cast<size_t>(kSongs));
  // A skipped song keeps its file as it was.
  struct stat again {};
  ASSERT_EQ(stat((dir_ / "out" / *finals.begin()).c_str(), &again), 0);
  // A song rendered again would come from a new temporary file renamed into place, and so have
  // another inode.
  EXPECT_EQ(again.st_ino, first.st_ino);
  EXPECT_NE(rerun.err.find(std::to_string(recorded) + " skipped"), std::string::npos) << rerun.err;
}

INSTANTIATE_TEST_SUITE_P(Signals, BatchKill, ::testing::Values(SIGKILL, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // GoogleTest needs a distinct name for each parameter. A third signal
                           // would also be called "Term" here and clash, so it needs a name of its
                           // own.
                           return info.param == SIGKILL ? std::string("Kill") : std::string("Term");
                         });

TEST_F(BatchRun, SharesTogetherRenderEverySongOnce) {
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) {
    names.push_back((i % 2 ? "odd/" : "even/") + std::to_string(i) + ".mid");
    song(names.back(), chord_song(i, 1, 1, 80));
  }
  std::ofstream list(dir_ / "list.txt");
  for (const std::string& n : names) list << (dir_ / "songs" / n).string() << '\n';
  // `list` stays in scope, so it is closed by hand: without this, the names could still be in its
  // buffer when the batch reads the list.
  list.close();
  std::map<std::string, int> rendered;
  for (int k = 0; k < 3; ++k) {
    const Outcome r = batch({"-q", "--shard", std::to_string(k) + "/3", "--list", (dir_ / "list.txt").string(), "--out",
                         (dir_ / "out").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto share = results("out/results-" + std::to_string(k) + ".tsv");
    // Eight songs in three shares make at least two for each when they are spread evenly, as in 3
    // + 3 + 2.
    EXPECT_GE(share.size(), 2u);
    for (const auto& [name, r] : share) {
      EXPECT_EQ(r.status, SongStatus::Ok) << name;
      ++rendered[fs::relative(name, dir_ / "songs").string()];
    }
  }
  // Together with the next check this shows that the shares neither overlap nor leave a song out:
  // eight different songs, each counted once.
  ASSERT_EQ(rendered.size(), names.size());
  for (const auto& [name, times] : rendered) EXPECT_EQ(times, 1) << name;
  // Eight rendered files and one results file for each of the three shares: 11 in all.
  EXPECT_EQ(files_below(dir_ / "out").size(), names.size() + 3);
}

TEST_F(BatchRun, PeakOptionBringsEverySongToTheLevelWithoutClipping) {
  // Far too loud (clipped at -A 800) and far too quiet.
  const fs::path loud = song("loud.mid", chord_song(61, 3, 6, 127));
  const fs::path quiet = song("quiet.mid", chord_song(0, 3, 1, 12));
  const fs::path out = dir_ / "out";
  // Rendered without --peak first, to show that the song really clips at this amplification;
  // otherwise the check for no clipping below would prove nothing.
  ASSERT_EQ(batch({"-q", "--out", (dir_ / "plain").string(), loud.string(), "--", "-A", "800"}).status, 0);
  std::string error;
  ASSERT_GT(batch::measure_audio_file((dir_ / "plain" / "loud.wav").string(), error)->clipped, 0u) << error;

  const Outcome r = batch({"--peak", "-1", "--json", "--out", out.string(), loud.string(), quiet.string(), "--", "-A",
                       "800", "-s", "44100"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto records = results("out/results.jsonl");
  for (const char* name : {"loud", "quiet"}) {
    SCOPED_TRACE(name);
    const auto f = batch::measure_audio_file((out / (std::string(name) + ".wav")).string(), error);
    ASSERT_TRUE(f.has_value()) << error;
    // -1 dBFS is about 0.891 of full scale.
    EXPECT_NEAR(batch::peak_to_dbfs(f->peak), -1.0, 0.1);
    EXPECT_EQ(f->clipped, 0u);
    EXPECT_EQ(f->layout.rate, 44100);
    const SongRecord& rec = records.at((dir_ / "songs" / (std::string(name) + ".mid")).string());
    // The record must agree with what was measured from the file. A missing value counts as 0,
    // which is a whole 1.0 away and fails.
    EXPECT_NEAR(rec.peak_dbfs.value_or(0), -1.0, 0.1);
    EXPECT_EQ(rec.clipped, 0);
    ASSERT_TRUE(rec.scale.has_value());
    // The loud song has to be turned down to reach the level and the quiet one turned up, so their
    // factors lie on either side of 1.
    if (std::string(name) == "loud") {
      EXPECT_LT(*rec.scale, 1.0);
    } else {
      EXPECT_GT(*rec.scale, 1.0);
    }
  }
}

TEST_F(BatchRun, CrashedAndHungRunsAreRecordedAndTheBatchGoesOn) {
  // melvanor-batch runs the melvanor beside it: here a script that crashes or hangs
  // on some songs and hands the others to the real program.
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  fs::copy_file(MELVANOR_BATCH_BINARY, bin / "melvanor-batch");
  // The loop leaves the last argument, the song's path, in `song`. The patterns match anywhere in
  // that path, so the folders must not contain "crash" or "hang". `kill` hits the shell itself,
  // which the batch then sees die by a signal, and `exec` replaces the shell, so that a signal to
  // the child reaches the running program directly.
  std::ofstream(bin / "melvanor") << "#!/bin/sh\n"
                                     "for song; do :; done\n"
                                     "case \"$song\" in\n"
                                     "  *crash*) kill -SEGV $$ ;;\n"
                                     "  *hang*) exec sleep 60 ;;\n"
                                     "esac\n"
                                     "exec '"
                                  << MELVANOR_BINARY << "' \"$@\"\n";
  fs::permissions(bin / "melvanor", fs::perms::owner_all);
  const fs::path good = song("good.mid", chord_song(0, 2, 2, 90));
  const fs::path crash = song("crash.mid", chord_song(0, 2, 2, 90));
  const fs::path hang = song("hang.mid", chord_song(0, 2, 2, 90));
  const auto begun = std::chrono::steady_clock::now();
  // Three workers let the songs run side by side, so the hanging one does not hold up the others.
  // The good song must also finish within the 1.5 seconds.
  const Outcome r = batch({"--timeout", "1.5", "-j", "3", "--out", (dir_ / "out").string(), good.string(), crash.string(),
                       hang.string()},
                      (bin / "melvanor-batch").string());
  // Well below the 60 seconds of the sleep, so passing means that the batch ended the hanging run
  // and did not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));
  EXPECT_EQ(r.status, 1) << r.err;
  const auto records = results();
  ASSERT_EQ(records.size(), 3u) << r.err;
  EXPECT_EQ(records.at(good.string()).status, SongStatus::Ok);
  EXPECT_EQ(records.at(crash.string()).status, SongStatus::Failed);
  // Signal 11 is SIGSEGV, which the script sends to itself.
  EXPECT_NE(records.at(crash.string()).message.find("killed by signal 11"), std::string::npos);
  EXPECT_EQ(records.at(hang.string()).status, SongStatus::Failed);
  EXPECT_EQ(records.at(hang.string()).message, "timed out after 1.5 s");
  EXPECT_EQ(files_below(dir_ / "out"), (std::set<std::string>{"good.wav", "results.tsv"}));
  EXPECT_EQ(processes_mentioning((dir_ / "out").string()), 0);
}

TEST_F(BatchRun, UsageErrorsEndWithStatusTwoBeforeAnythingIsWritten) {
  const std::string s = song("a.mid", chord_song(0, 1, 1, 90)).string();
  const std::string out = (dir_ / "out").string();
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{s}, "melvanor-batch: no output folder given (--out DIR)\nTry 'melvanor-batch --help'"},
      {{"--out", out, s, "--", "-o", "x.wav"}, "melvanor-batch: melvanor option -o is not for the batch"},
      {{"--out", out, s, "--", "-s", "44100", s}, "is not a melvanor option (songs go before --)"},
      {{"--out", out, "--peak", "-1", s, "--", "-Or"}, "melvanor-batch: --peak needs 16-bit linear samples"},
      {{"--out", out, "--list", (dir_ / "nothing.txt").string()}, "nothing.txt: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome r = batch(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The cases share one output folder that nobody has created, so it must still be absent after
    // each of them.
    EXPECT_FALSE(fs::exists(out));
  }
  const Outcome help = batch({"--help"});
  EXPECT_EQ(help.status, 0);
  // Help goes to the same captured text as the errors, since run() joins both streams.
  EXPECT_TRUE(help.err.starts_with("Usage: melvanor-batch [OPTION]..."));
  EXPECT_EQ(batch({"--version"}).err, "melvanor-batch (Melvanor) 0.2i\n");
}

}  // namespace
}  // namespace melvanor::testing
