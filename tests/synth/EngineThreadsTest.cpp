// Two engines render two songs at the same time on two threads, and each render is the
// render of its song alone, bit for bit. The songs use what keeps state in an engine:
// voices with envelopes, vibrato and tremolo, the resample cache, reverb groups at
// several send levels, chorus, pitch bends and the sustain pedal. The instruments are
// loaded before the renders start and only read by them; each engine sends its blocks
// to an output of its own. scripts/check.sh runs this test under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <latch>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "common/InterfaceMode.h"
#include "common/OutputMode.h"
#include "common/Settings.h"
#include "instruments/ToneBank.h"
#include "midi/MidiEvent.h"
#include "midi/SongInfo.h"
#include "synth/Engine.h"
#include "synth/EventHandler.h"
#include "synth/Playback.h"
#include "synth/ResampleCache.h"

namespace melvanor::testing {
namespace {

using namespace midi;
using instruments::Sample;

constexpr int32_t kRate = 44100;

// Keeps nothing and asks for nothing: both threads may call it at once.
class QuietInterface : public common::InterfaceMode {
 public:
  QuietInterface() : InterfaceMode("quiet test interface", 'q') {}
  int32_t open(int32_t, int32_t) override { return 0; }
  int32_t close() override { return 0; }
  void play_list(int32_t, char**) override {}
  int32_t read(int32_t&) override { return common::CmdNone; }
  int32_t vmessage(common::MessageKind, common::MessageLevel, const char*, va_list) override { return 0; }
};

// Keeps every value of every block it is given.
class BlockOutput : public common::OutputMode {
 public:
  BlockOutput()
      : OutputMode("blocks", 'k', kRate, common::ENC_SIGNED | common::ENC_16BIT, common::kModeRendersAudio,
                   nullptr) {}
  int32_t event_handler(const MidiEvent& event) override { return synth::handle_event(event); }
  int32_t open() override { return 0; }
  void close() override {}
  void output(int32_t* buffer, int32_t frames) override {
    values.insert(values.end(), buffer, buffer + 2 * frames);
  }
  std::vector<int32_t> values;
};

struct Song {
  std::vector<MidiEvent> events;
  int32_t total = 0;
};

// A song of `seconds` on four melodic channels and the drums: notes of several lengths
// under controllers that change every quarter second. The seed varies the notes, the
// levels and the tempo of the changes.
Song make_song(uint32_t seed, int32_t seconds) {
  uint32_t state = seed;
  auto next = [&state](uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  };
  std::vector<MidiEvent> events;
  auto at = [&events](int32_t time, uint8_t type, uint8_t channel, uint32_t a = 0, uint32_t b = 0) {
    events.push_back(MidiEvent{time, type, channel, static_cast<uint8_t>(a), static_cast<uint8_t>(b)});
  };
  for (uint8_t c = 0; c < 4; ++c) {
    at(0, ME_PROGRAM, c, c % 2);
    at(0, ME_REVERB_EFFECT, c, 20 + 30 * c);
    at(0, ME_CHORUS_EFFECT, c, c == 2 ? 60 : 0);
    at(0, ME_PAN, c, 16 + 32 * c);
  }
  const int32_t end = seconds * kRate;
  const int32_t step = kRate / 4 + static_cast<int32_t>(next(500));
  for (int32_t t = 0, k = 0; t < end - kRate; t += step, ++k) {
    const auto c = static_cast<uint8_t>(k % 4);
    const auto key = 40 + next(40);
    at(t, ME_NOTEON, c, key, 60 + next(60));
    at(t + step * (1 + static_cast<int32_t>(next(4))), ME_NOTEOFF, c, key, 0);
    if (k % 3 == 0) at(t, ME_NOTEON, 9, 36, 100);
    if (k % 5 == 1) at(t + step / 2, ME_PITCHWHEEL, c, next(128), next(128));
    if (k % 7 == 2) at(t, ME_REVERB_EFFECT, c, 10 + next(100));
    if (k % 6 == 3) at(t, ME_SUSTAIN, c, k % 12 == 3 ? 127 : 0);
    if (k % 4 == 0) at(t, ME_MAINVOLUME, c, 60 + next(60));
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const MidiEvent& a, const MidiEvent& b) { return a.time < b.time; });
  events.push_back(MidiEvent{end, ME_EOT, 0, 0, 0});
  return Song{std::move(events), end};
}

struct Render {
  std::vector<int32_t> values;
  int32_t cached = 0;  // entries the resample cache built
};

// Renders the song on an engine of its own, as the playback loop would after loading.
Render render(const Song& song) {
  auto engine = std::make_unique<synth::Engine>();
  BlockOutput out;
  engine->output = &out;
  synth::EngineScope scope(*engine);
  synth::reset_engine(false);
  synth::cache_prepare_song(song.events.data(), static_cast<int32_t>(song.events.size()));
  const int32_t cached = synth::cache_stats().built;
  synth::play_events(song.events.data(), static_cast<int32_t>(song.events.size()), song.total);
  return Render{std::move(out.values), cached};
}

class EngineThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_settings_ = common::settings();
    saved_output_ = common::current_output_or_null();
    saved_interface_ = common::current_interface_or_null();
    common::RunSettings& s = common::settings();
    s = common::RunSettings{};
    s.reverb_control = true;
    s.chorus_control = 1;
    common::set_current_output(&rate_);
    common::set_current_interface(&ui_);
    midi::set_current_song_info(nullptr);
    // The shared tables and the kernels, before any thread renders.
    synth::engine_init();
    install(false, 0, 0, looped(sine(2000, 50), 440000, false));
    install(false, 0, 1, looped(sine(1500, 30), 660000, true));
    install(true, 0, 36, drum(noise(6000)));
  }
  void TearDown() override {
    for (const Slot& s : slots_)
      instruments::tone_bank(s.drum, s.bank)->slots[s.program].instrument = nullptr;
    common::set_current_interface(saved_interface_);
    common::set_current_output(saved_output_);
    common::settings() = saved_settings_;
  }

  std::vector<int16_t>& sine(int32_t length, int32_t period) {
    std::vector<int16_t>& d = data_.emplace_back(static_cast<size_t>(length) + 1);
    for (int32_t i = 0; i < length; ++i) {
      d[static_cast<size_t>(i)] =
          static_cast<int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * i / period)));
    }
    return d;
  }
  std::vector<int16_t>& noise(int32_t length) {
    std::vector<int16_t>& d = data_.emplace_back(static_cast<size_t>(length) + 1);
    uint32_t x = 99;
    for (int32_t i = 0; i < length; ++i) {
      x = x * 1103515245u + 12345u;
      d[static_cast<size_t>(i)] =
          static_cast<int16_t>(static_cast<int32_t>(x >> 16) % 16000 * (length - i) / length);
    }
    return d;
  }
  // A looping sample with an envelope, optionally with vibrato and tremolo (which keep
  // it out of the resample cache).
  static Sample looped(std::vector<int16_t>& d, int32_t root, bool modulated) {
    Sample s = plain(d, root);
    s.loopStart = 0;
    s.loopEnd = static_cast<int32_t>(d.size() - 1) << 12;
    s.modes |= instruments::MODE_LOOP | instruments::MODE_SUSTAIN | instruments::MODE_ENVELOPE;
    const int32_t levels[6] = {255, 200, 180, 60, 10, 0};
    for (int32_t i = 0; i < 6; ++i) {
      s.envelopeLevel[i] = levels[i] << 22;
      s.envelopeRate[i] = (255 << 22) / (kRate / 44 / (i + 2));
    }
    if (modulated) {
      s.vibratoControlRatio = 300;
      s.vibratoDepth = 40;
      s.vibratoSweepStep = 2000;
      s.tremoloPhaseStep = 400;
      s.tremoloDepth = 50;
    }
    return s;
  }
  static Sample drum(std::vector<int16_t>& d) {
    Sample s = plain(d, instruments::note_frequency[36]);
    s.fixedNote = 36;
    return s;
  }
  static Sample plain(std::vector<int16_t>& d, int32_t root) {
    Sample s;
    s.data = d.data();
    s.dataLength = static_cast<int32_t>(d.size() - 1) << 12;
    s.sampleRate = 32000;
    s.rootFreq = root;
    s.highFreq = INT32_MAX;
    s.modes = instruments::MODE_16BIT;
    return s;
  }
  void install(bool drum, int32_t bank, int32_t program, const Sample& sample) {
    instruments::create_tone_bank(drum, bank);
    samples_.push_back(sample);
    instruments::Instrument& ins = instruments_.emplace_back();
    ins.sampleCount = 1;
    ins.samples = &samples_.back();
    instruments::tone_bank(drum, bank)->slots[program].instrument = &ins;
    slots_.push_back({drum, bank, program});
  }

 private:
  struct Slot {
    bool drum;
    int32_t bank;
    int32_t program;
  };
  common::RunSettings saved_settings_;
  common::OutputMode* saved_output_ = nullptr;
  common::InterfaceMode* saved_interface_ = nullptr;
  BlockOutput rate_;  // the current output mode: its rate and encoding are read
  QuietInterface ui_;
  std::deque<std::vector<int16_t>> data_;
  std::deque<Sample> samples_;
  std::deque<instruments::Instrument> instruments_;
  std::vector<Slot> slots_;
};

TEST_F(EngineThreadsTest, TwoEnginesRenderTwoSongsAtOnceAsEachAlone) {
  const Song songs[2] = {make_song(1, 4), make_song(2, 5)};
  const Render alone[2] = {render(songs[0]), render(songs[1])};
  for (const Render& a : alone) {
    ASSERT_GT(a.values.size(), static_cast<size_t>(2 * 4 * kRate));
    EXPECT_TRUE(std::any_of(a.values.begin(), a.values.end(), [](int32_t v) { return v != 0; }));
    EXPECT_GT(a.cached, 0);
  }
  ASSERT_NE(alone[0].values, alone[1].values);

  Render together[2];
  std::latch start(2);
  std::thread threads[2];
  for (int32_t i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      start.arrive_and_wait();
      together[i] = render(songs[i]);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(together[0].values, alone[0].values);
  EXPECT_EQ(together[1].values, alone[1].values);
}

}  // namespace
}  // namespace melvanor::testing
