// The playback loop with the user's commands: a scripted interface answers `read`
// with commands at chosen times while play_song plays a song file, and the captured
// output shows where every note went (its onset and pitch). Also seeking, the graceful
// polyphony decrease and the trace queue against an output that reports its position.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/RunState.h"
#include "common/WrdTracer.h"
#include "fixtures/SmfBuilder.h"
#include "midi/SongInfo.h"
#include "synth/Engine.h"
#include "synth/EngineFixture.h"
#include "synth/Playback.h"
#include "synth/PlaybackCommands.h"
#include "synth/Render.h"
#include "synth/TraceQueue.h"

namespace melvanor::testing {
namespace {

namespace fs = std::filesystem;
using namespace midi;
using common::InterfaceEvent;

// The song: eight notes of 0.25 s, one every 0.5 s, keys 60, 62, ... 74.
constexpr int32_t kNotes = 8;
constexpr int32_t kSpacing = kRate / 2;
int key_of(int32_t i) { return 60 + 2 * i; }
double key_frequency(double key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

// A command read once the engine's time reaches `at` and after `idle_reads` further
// empty reads.
struct ScriptStep {
  int32_t at;
  int32_t code;
  int32_t value = 0;
  int32_t idle_reads = 0;
};

// Not a command: the step raises the interrupted flag.
constexpr int32_t kInterrupt = -1;

class ScriptedInterface : public CapturingInterface {
 public:
  int32_t read(int32_t& value) override {
    const int32_t now = synth::engine().currentTime;
    times.push_back(now);
    if (script.empty() || now < script.front().at) return common::CmdNone;
    ScriptStep& step = script.front();
    if (step.code == kInterrupt) {
      // What the signal thread does on Ctrl-C.
      common::run_state().interrupted.store(1);
      script.pop_front();
      return common::CmdNone;
    }
    if (step.idle_reads > 0) {
      --step.idle_reads;
      return common::CmdNone;
    }
    const int32_t code = step.code;
    value = step.value;
    fired.push_back(now);
    script.pop_front();
    return code;
  }
  void event(const InterfaceEvent& e) override {
    CapturingInterface::event(e);
    if (e.code == common::EventNote && e.value1 == synth::VoicePlaying) {
      note_ons.emplace_back(static_cast<int32_t>(e.value3), synth::trace_position());
    }
  }
  std::deque<ScriptStep> script;
  std::vector<int32_t> times;                         // engine time of every read
  std::vector<int32_t> fired;                         // engine time at which each command was read
  std::vector<std::pair<int32_t, int32_t>> note_ons;  // key, audible position when delivered
};

// Where a note of the song is expected in the output.
struct Expected {
  int64_t time;
  double key;          // fractional for shifted keys; 0: pitch not checked
  double level = 1.0;  // peak relative to the first note's
};

// The song's notes, each at output time map(t) when it is kept; notes before `at`
// keep their time.
std::vector<Expected> notes_after(int64_t at, const std::function<bool(int64_t)>& kept,
                                  const std::function<int64_t(int64_t)>& map, double key_shift = 0,
                                  double level = 1.0) {
  std::vector<Expected> out;
  for (int32_t i = 0; i < kNotes; ++i) {
    const int64_t t = static_cast<int64_t>(i) * kSpacing;
    if (t < at) {
      out.push_back({t, static_cast<double>(key_of(i))});
    } else if (kept(t)) {
      out.push_back({map(t), key_of(i) + key_shift, level});
    }
  }
  return out;
}
// The notes before `b`, then, from a restart at `b` that continues at song position
// `from`, the notes from there on.
std::vector<Expected> continued(int64_t b, int64_t from) {
  std::vector<Expected> out;
  for (int32_t i = 0; i < kNotes; ++i) {
    const int64_t t = static_cast<int64_t>(i) * kSpacing;
    if (t < b) out.push_back({t, static_cast<double>(key_of(i))});
  }
  for (int32_t i = 0; i < kNotes; ++i) {
    const int64_t t = static_cast<int64_t>(i) * kSpacing;
    if (t >= from) out.push_back({b + t - from, static_cast<double>(key_of(i))});
  }
  return out;
}
std::vector<Expected> plain() { return continued(INT32_MAX, INT32_MAX); }

class PlaybackCommandsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::string pattern = (fs::temp_directory_path() / "melvanor-playback-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    previous_ui_ = common::current_interface_or_null();
    scripted_.clear();
    scripted_.times.clear();
    scripted_.fired.clear();
    scripted_.note_ons.clear();
    scripted_.trace = 0;
    scripted_.open(0, 0);
    scripted_.verbosity = 1;
    common::set_current_interface(&scripted_);
    synth::trace_init();
    synth::trace_set_immediate(true);

    // A looping sine of 100 samples (441 Hz at its root); melodic program 0, and a
    // quieter drum set for the keys of the song.
    instruments::Sample tone = make_sample(sine_wave(1000, 100, 16000), 441000);
    set_loop(tone, 0, 1000);
    install(false, 0, 0, {tone});
    for (int32_t i = 0; i < kNotes; ++i) {
      instruments::Sample drum = make_sample(sine_wave(1000, 100, 4000), 441000);
      set_loop(drum, 0, 1000);
      install(true, 0, key_of(i), {drum});
    }
    SmfBuilder song(0, 480);
    song.track().tempo(0, 500000).program(0, 0, 0);
    for (int32_t i = 0; i < kNotes; ++i)
      song.note_on(i == 0 ? 0 : 240, 0, key_of(i), 100).note_off(240, 0, key_of(i));
    ASSERT_TRUE(song.write(song_path()));
  }
  void TearDown() override {
    common::set_current_interface(previous_ui_);
    fs::remove_all(dir_);
    EngineTest::TearDown();
  }
  std::string song_path() const { return (dir_ / "song.mid").string(); }

  int32_t play(std::vector<ScriptStep> script) {
    scripted_.script.assign(script.begin(), script.end());
    return synth::play_song(song_path().c_str());
  }

  // The onsets of the output (sound after at least 2000 quiet samples) with the pitch
  // and peak of what follows each one.
  struct Heard {
    int64_t time;
    double frequency;
    double peak;
  };
  std::vector<Heard> heard() const {
    const std::vector<double> left = channel_of(out_.values, 0);
    double top = 0;
    for (double x : left) top = std::max(top, std::abs(x));
    std::vector<Heard> found;
    size_t quiet = 2000;
    for (size_t i = 0; i < left.size(); ++i) {
      if (std::abs(left[i]) > 0.05 * top) {
        if (quiet >= 2000) found.push_back({static_cast<int64_t>(i), 0, 0});
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    for (size_t n = 0; n < found.size(); ++n) {
      const size_t from = static_cast<size_t>(found[n].time);
      const size_t to =
          std::min(left.size(), n + 1 < found.size() ? static_cast<size_t>(found[n + 1].time) : left.size());
      size_t end = from;
      for (size_t i = from; i < to; ++i) {
        if (std::abs(left[i]) > 0.05 * top) end = i;
        found[n].peak = std::max(found[n].peak, std::abs(left[i]));
      }
      found[n].frequency = measure_frequency(left, from + 200, end);
    }
    return found;
  }

  void expect_heard(const std::vector<Expected>& expected) {
    const std::vector<Heard> h = heard();
    ASSERT_EQ(h.size(), expected.size());
    for (size_t i = 0; i < h.size(); ++i) {
      SCOPED_TRACE("onset " + std::to_string(i));
      EXPECT_NEAR(static_cast<double>(h[i].time), static_cast<double>(expected[i].time),
                  synth::engine().controlRatio);
      if (expected[i].key > 0) {
        const double f = key_frequency(expected[i].key);
        EXPECT_NEAR(h[i].frequency, f, 0.003 * f);
      }
      EXPECT_NEAR(h[i].peak / h[0].peak, expected[i].level, 0.1 * expected[i].level);
    }
  }

  fs::path dir_;
  ScriptedInterface scripted_;
  common::InterfaceMode* previous_ui_ = nullptr;
};

TEST_F(PlaybackCommandsTest, WithoutCommandsTheSongPlaysThrough) {
  EXPECT_EQ(play({}), common::CmdSongEnded);
  expect_heard(plain());
  EXPECT_TRUE(scripted_.saw("Playing time: ~"));
}

TEST_F(PlaybackCommandsTest, CommandsMoveTheSongAsTheyAsk) {
  // b: the engine time at which the first command was read (a buffer boundary).
  struct Case {
    const char* name;
    std::vector<ScriptStep> script;
    int32_t result;
    std::function<std::vector<Expected>(int64_t b)> expected;
    double ratio = 1.0;  // the time ratio afterwards
  };
  const std::vector<Case> cases = {
      {"forward 1 s",
       {{30000, common::CmdForward, kRate}},
       common::CmdSongEnded,
       [](int64_t b) { return continued(b, b + kRate); }},
      {"backward 1 s",
       {{70000, common::CmdBackward, kRate}},
       common::CmdSongEnded,
       [](int64_t b) { return continued(b, b - kRate); }},
      {"backward before the start",
       {{40000, common::CmdBackward, 10 * kRate}},
       common::CmdSongEnded,
       [](int64_t b) { return continued(b, 0); }},
      {"jump",
       {{30000, common::CmdJump, 100000}},
       common::CmdSongEnded,
       [](int64_t b) { return continued(b, 100000); }},
      {"restart",
       {{60000, common::CmdRestart}},
       common::CmdSongEnded,
       [](int64_t b) { return continued(b, 0); }},
      {"pause and resume",
       {{30000, common::CmdTogglePause}, {30000, common::CmdTogglePause, 0, 2}},
       common::CmdSongEnded,
       [](int64_t) { return plain(); }},
      {"volume up",
       {{60000, common::CmdChangeVolume, 70}},
       common::CmdSongEnded,
       [](int64_t b) {
         return notes_after(
             b, [](int64_t) { return true; }, [](int64_t t) { return t; }, 0, 2.0);
       }},
      {"key up",
       {{60000, common::CmdKeyUp, 1}},
       common::CmdSongEnded,
       [](int64_t b) {
         return notes_after(
             b, [](int64_t) { return true; }, [](int64_t t) { return t; }, 1);
       }},
      {"key down",
       {{60000, common::CmdKeyDown, -1}},
       common::CmdSongEnded,
       [](int64_t b) {
         return notes_after(
             b, [](int64_t) { return true; }, [](int64_t t) { return t; }, -1);
       }},
      {"speed up by 12",
       {{60000, common::CmdSpeedUp, 12}},
       common::CmdSongEnded,
       [](int64_t b) {
         return notes_after(
             b, [](int64_t) { return true; }, [=](int64_t t) { return b + (t - b) / 2; });
       },
       0.5},
      {"slow down by 12",
       {{60000, common::CmdSpeedDown, 12}},
       common::CmdSongEnded,
       [](int64_t b) {
         return notes_after(
             b, [](int64_t) { return true; }, [=](int64_t t) { return b + (t - b) * 2; });
       },
       2.0},
      // 2^(256/12) times the song's length passes 2^31 - 1 samples: refused.
      {"slow down beyond the sample counter",
       {{60000, common::CmdSpeedDown, 256}},
       common::CmdSongEnded,
       [](int64_t) { return plain(); }},
      {"toggle the drum channel",
       {{60000, common::CmdToggleDrumChannel, 0}},
       common::CmdSongEnded,
       [](int64_t b) {
         return notes_after(
             b, [](int64_t) { return true; }, [](int64_t t) { return t; }, 0, 0.25);
       }},
      {"toggle a channel beyond 31",
       {{60000, common::CmdToggleDrumChannel, 40}},
       common::CmdSongEnded,
       [](int64_t) { return plain(); }},
      {"previous within two seconds",
       {{30000, common::CmdPreviousOrRestart}},
       common::CmdPrevious,
       nullptr},
      {"previous later restarts", {{100000, common::CmdPreviousOrRestart}}, common::CmdRestart, nullptr},
      {"forward past the end", {{30000, common::CmdForward, 10 * kRate}}, common::CmdNext, nullptr},
      {"next", {{30000, common::CmdNext}}, common::CmdNext, nullptr},
      {"quit", {{30000, common::CmdQuit}}, common::CmdQuit, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    EXPECT_EQ(play(c.script), c.result);
    ASSERT_TRUE(scripted_.script.empty());
    const int64_t b = scripted_.fired.front();
    if (c.expected) {
      expect_heard(c.expected(b));
    } else {
      // The song ends where the command was read; nothing after it is sent.
      EXPECT_EQ(static_cast<int64_t>(out_.values.size() / 2), b);
    }
    EXPECT_DOUBLE_EQ(synth::engine().timeRatio, c.ratio);
  }
}

TEST_F(PlaybackCommandsTest, SpeedUpByTwelveHalvesTheRatioAndTheTime) {
  play({{60000, common::CmdSpeedUp, 12}});
  ASSERT_EQ(scripted_.fired.size(), 1u);
  // The read after the command (the same round) sees the converted time.
  size_t at = 0;
  while (scripted_.times[at] != scripted_.fired[0]) ++at;
  EXPECT_EQ(scripted_.times[at + 1], (scripted_.fired[0] + 1) / 2);
}

TEST_F(PlaybackCommandsTest, PausedPlayingWaitsForTheResume) {
  play({{30000, common::CmdTogglePause}, {30000, common::CmdTogglePause, 0, 2}});
  // Pause, two empty reads while paused, resume, and the round's closing read, all
  // without rendering in between.
  EXPECT_EQ(std::count(scripted_.times.begin(), scripted_.times.end(), scripted_.fired[0]), 5);
}

TEST_F(PlaybackCommandsTest, TogglingTheDrumChannelReloadsAndLocksIt) {
  play({{60000, common::CmdToggleDrumChannel, 0}});
  int32_t files = 0;
  for (const InterfaceEvent& e : scripted_.events) files += e.code == common::EventPlayFile;
  EXPECT_EQ(files, 2);
  const SongInfo* info = find_song_info(song_path().c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->drumChannels & 1u);
  EXPECT_TRUE(info->fixedDrumChannels & 1u);
}

TEST_F(PlaybackCommandsTest, AnInterruptEndsTheRunWithStatus255) {
  EXPECT_EXIT(
      {
        play({{30000, kInterrupt}});
        std::exit(0);  // a song that returned, as after a quit
      },
      ::testing::ExitedWithCode(255), "");
}

TEST_F(PlaybackCommandsTest, PolyphonyChangesAndNeverFallsBelowOne) {
  play({{30000, common::CmdVoiceIncrease, 10}});
  EXPECT_EQ(synth::engine().maxVoices, 42);
  expect_heard(plain());
  TearDown();
  SetUp();
  play({{30000, common::CmdVoiceDecrease, 100}});
  EXPECT_EQ(synth::engine().maxVoices, 1);
  expect_heard(plain());
}

TEST_F(PlaybackCommandsTest, TheGracefulDecreaseMovesCutsOrLosesTheTopVoices) {
  using namespace synth;
  struct Case {
    const char* name;
    std::vector<uint8_t> states;  // voices 0.. in use before (voice i plays note i); the limit is their count
    int32_t remove;
    std::vector<std::pair<uint8_t, uint8_t>> after;  // state and note of the remaining voices
    int32_t cut, lost;
  };
  const std::vector<Case> cases = {
      {"into a free voice",
       {VoicePlaying, VoiceFree, VoicePlaying},
       1,
       {{VoicePlaying, 0}, {VoicePlaying, 2}},
       0,
       0},
      {"replacing the quietest released",
       {VoiceReleased, VoiceHeld, VoicePlaying},
       1,
       {{VoicePlaying, 2}, {VoiceHeld, 1}},
       1,
       0},
      {"dropped when every voice sounds",
       {VoicePlaying, VoicePlaying, VoicePlaying},
       1,
       {{VoicePlaying, 0}, {VoicePlaying, 1}},
       0,
       1},
      {"never below one voice", {VoicePlaying, VoicePlaying}, 5, {{VoicePlaying, 0}}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine& en = engine();
    reset_engine(false);
    en.cutNotes = en.lostNotes = 0;
    const auto n = static_cast<int32_t>(c.states.size());
    en.maxVoices = n;
    en.upperVoices = n;
    for (int32_t i = 0; i < n; ++i) {
      en.voices[i].state = c.states[i];
      en.voices[i].note = static_cast<uint8_t>(i);
      en.voices[i].leftMix = 100 * (i + 1);  // voice 0 is the quietest
    }
    remove_voices_gracefully(c.remove);
    ASSERT_EQ(en.maxVoices, static_cast<int32_t>(c.after.size()));
    EXPECT_LE(en.upperVoices, en.maxVoices);
    for (size_t i = 0; i < c.after.size(); ++i) {
      EXPECT_EQ(en.voices[i].state, c.after[i].first) << i;
      EXPECT_EQ(en.voices[i].note, c.after[i].second) << i;
    }
    for (int32_t i = en.maxVoices; i < n; ++i) EXPECT_EQ(en.voices[i].state, VoiceFree) << i;
    EXPECT_EQ(en.cutNotes, c.cut);
    EXPECT_EQ(en.lostNotes, c.lost);
  }
}

class RecordingTracer : public common::WrdTracer {
 public:
  RecordingTracer() : WrdTracer("recording tracer", 'R') { opened = 1; }
  int32_t open(const char*) override { return 0; }
  void apply(int32_t code, int32_t, const int32_t* argv) override { commands.emplace_back(code, argv[0]); }
  void close() override {}
  std::vector<std::pair<int32_t, int32_t>> commands;
};

TEST_F(PlaybackCommandsTest, SeekingAppliesTheControllersSilently) {
  RecordingTracer tracer;
  common::WrdTracer* previous = common::current_wrd_tracer_or_null();
  common::set_current_wrd_tracer(&tracer);
  const MidiEvent events[] = {
      {0, ME_NONE, 0, 0, 0},          {0, ME_PROGRAM, 0, 5, 0},       {100, ME_NOTEON, 0, 60, 100},
      {200, ME_MAINVOLUME, 0, 30, 0}, {300, ME_PITCHWHEEL, 0, 0, 96}, {400, ME_TEMPO, 7, 0x0F, 0x42},
      {500, ME_KEYSHIFT, 0, 66, 0},   {1000, ME_NOTEON, 0, 62, 100},  {2000, ME_EOT, 0, 0, 0},
  };
  synth::SongState& song = synth::song_state();
  song.events = events;
  song.count = 9;
  song.totalSamples = 2000;

  synth::restart_at(1000);
  const synth::Engine& en = synth::engine();
  const synth::Channel& ch = en.channels[0];
  EXPECT_EQ(ch.program, 5);
  EXPECT_EQ(ch.volume, 30);
  EXPECT_EQ(ch.pitchBend, 96 * 128);
  EXPECT_EQ(ch.keyShift, 2);
  EXPECT_EQ(en.tempo, 0x0F * 65536 + 0x42 * 256 + 7);
  EXPECT_EQ(en.upperVoices, 0);  // the note before the position does not sound
  EXPECT_EQ(en.currentTime, 1000);
  EXPECT_EQ(en.currentEvent, &events[6]);  // the play loop advances to the note at 1000
  // Skipping starts and ends around the trace queue's flush and around the seek.
  EXPECT_EQ(tracer.commands, (std::vector<std::pair<int32_t, int32_t>>{
                                 {0x3D, 0x7FFF}, {0x3E, 0x7FFF}, {0x3D, 0x7FFF}, {0x3E, 0x7FFF}}));
  EXPECT_EQ(scripted_.events.back().code, common::EventReset);

  // Beyond the end: the time stops at ME_EOT's, which the loop plays next.
  synth::restart_at(5000);
  EXPECT_EQ(en.currentTime, 2000);
  EXPECT_EQ(en.currentEvent, &events[7]);

  song.events = nullptr;
  song.count = 0;
  common::set_current_wrd_tracer(previous);
}

// Reports as played what it was given, minus a device buffer of kLatency samples;
// purging empties the buffer (the position counts from there), flushing plays it out.
class PositionOutput : public CaptureOutput {
 public:
  static constexpr int32_t kLatency = 8192;
  void output(int32_t* buffer, int32_t frames) override {
    CaptureOutput::output(buffer, frames);
    given += frames;
  }
  int32_t current_position() override { return drained ? given : std::max(0, given - kLatency); }
  void purge() override { given = 0; }
  int32_t flush() override {
    drained = true;
    while (synth::trace_deliver() == 1) {
    }
    drained = false;
    given = 0;
    return 0;
  }
  int32_t given = 0;
  bool drained = false;
};

TEST_F(PlaybackCommandsTest, TracedNotesArriveWhenTheOutputPlaysThemAlsoAfterAJump) {
  // Each note-on reaches the interface once the audible position (the output's,
  // which restarts at every jump, plus the trace offset) has reached the time at which
  // the note was rendered, and within one output piece of it.
  struct Case {
    const char* name;
    ScriptStep step;
    // The keys heard and the time on the engine's axis at which each was rendered.
    std::function<std::vector<std::pair<int32_t, int64_t>>(int64_t b)> stamps;
  };
  const std::vector<Case> cases = {
      {"jump",
       {30000, common::CmdJump, 100000},
       [](int64_t b) {
         std::vector<std::pair<int32_t, int64_t>> out;
         for (const Expected& e : continued(b, 100000)) {
           out.emplace_back(static_cast<int32_t>(e.key), e.time < b ? e.time : e.time - b + 100000);
         }
         return out;
       }},
      {"speed up",
       {60000, common::CmdSpeedUp, 12},
       [](int64_t b) {
         std::vector<std::pair<int32_t, int64_t>> out;
         for (int32_t i = 0; i < kNotes; ++i) {
           const int64_t t = static_cast<int64_t>(i) * kSpacing;
           out.emplace_back(key_of(i), t < b ? t : t / 2);
         }
         return out;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    PositionOutput device;
    common::set_current_output(&device);
    synth::trace_init();  // asks the new output for its position
    scripted_.trace = 1;
    play({c.step});
    ASSERT_EQ(scripted_.fired.size(), 1u);
    const auto stamps = c.stamps(scripted_.fired[0]);
    ASSERT_EQ(scripted_.note_ons.size(), stamps.size());
    for (size_t i = 0; i < stamps.size(); ++i) {
      SCOPED_TRACE("note " + std::to_string(stamps[i].first));
      EXPECT_EQ(scripted_.note_ons[i].first, stamps[i].first);
      EXPECT_GE(scripted_.note_ons[i].second, stamps[i].second);
      EXPECT_LE(scripted_.note_ons[i].second, stamps[i].second + 2048);
    }
    common::set_current_output(&out_);
  }
}

}  // namespace
}  // namespace melvanor::testing
