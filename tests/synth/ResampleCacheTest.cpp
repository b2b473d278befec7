// The resample cache: the prescan's measurements, which pairs are built and in what
// order, the loop extension, and when no prescan runs at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/Settings.h"
#include "midi/SongInfo.h"
#include "synth/Engine.h"
#include "synth/EngineFixture.h"
#include "synth/Render.h"
#include "synth/ResampleCache.h"

namespace melvanor::testing {
namespace {

using namespace midi;
using instruments::note_frequency;
using instruments::Sample;

constexpr int32_t kMiddleC = 60;

class ResampleCacheTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ui_->verbosity = 2;
  }
  // A sample that plays at increment 4096 for middle C.
  Sample plain(int32_t points) { return make_sample(sine_wave(points, 100), note_frequency[kMiddleC]); }
  static std::vector<MidiEvent> one_note(int32_t note, int32_t length, uint8_t channel = 0) {
    return {ev(0, ME_NOTEON, channel, static_cast<uint8_t>(note), 100),
            ev(length, ME_NOTEOFF, channel, static_cast<uint8_t>(note), 0), ev(length + 10, ME_EOT)};
  }
  static void prescan(const std::vector<MidiEvent>& events) {
    synth::cache_prescan(events.data(), static_cast<int32_t>(events.size()));
  }
  bool saw_report() {
    for (const auto& m : ui_->messages) {
      if (m.text.rfind("Resample cache: ", 0) == 0 || m.text == "No pre-resampling cache hit") return true;
    }
    return false;
  }
};

// A loop that would come out shorter than 1024 output samples is extended by
// k = 1024 / loop + 1 more passes: 300 -> 1500 in all, 700 -> 2100; 1100 stays.
TEST_F(ResampleCacheTest, ShortLoopsAreRepeatedToAtLeast1024Samples) {
  struct Case {
    int32_t loop_start, loop_end;  // source points
    int32_t note;
    int32_t cached_loop;  // output samples
  };
  for (const Case c : {Case{1000, 1300, kMiddleC, 1500}, Case{1000, 1600, kMiddleC + 12, 1500},
                       Case{1000, 1700, kMiddleC, 2100}, Case{500, 1600, kMiddleC, 1100}}) {
    SCOPED_TRACE(::testing::Message() << "loop " << c.loop_start << ".." << c.loop_end << ", note " << c.note);
    Sample s = plain(2000);
    set_loop(s, c.loop_start, c.loop_end);
    const instruments::Instrument* ins = install(false, 0, 0, {s});
    prescan(one_note(c.note, kRate));
    const synth::CacheEntry* e = synth::cache_lookup(&ins->samples[0], c.note, note_frequency[c.note]);
    ASSERT_NE(e, nullptr);
    const Sample& r = *e->resampled;
    EXPECT_EQ((r.loopEnd - r.loopStart) >> 12, c.cached_loop);
    EXPECT_EQ(r.sampleRate, kRate);
    EXPECT_EQ(r.rootFreq, note_frequency[c.note]);
    EXPECT_LE(r.loopEnd, r.dataLength);
    EXPECT_EQ(r.data[r.loopEnd >> 12], r.data[r.loopStart >> 12]) << "the loop start follows the loop end";
  }
}

TEST_F(ResampleCacheTest, SongWithoutEligibleSamplesReportsNoHit) {
  struct Case {
    const char* what;
    void (*spoil)(Sample&);
  };
  for (const Case c : {Case{"vibrato", [](Sample& s) { s.vibratoControlRatio = 10; }},
                       Case{"ping-pong loop", [](Sample& s) {
                              set_loop(s, 100, 900);
                              s.modes |= instruments::MODE_PINGPONG;
                            }}}) {
    SCOPED_TRACE(c.what);
    ui_->clear();
    Sample s = plain(1000);
    c.spoil(s);
    install(false, 0, 0, {s});
    prescan(one_note(kMiddleC, 5000));
    EXPECT_TRUE(ui_->saw("No pre-resampling cache hit"));
    EXPECT_EQ(synth::cache_stats().kept, 0);
  }
}

// When the pairs do not all fit, the one that saves most per cached sample goes first:
// a long unlooped sample heard briefly loses to a short loop held for seconds, though
// either alone would fit.
TEST_F(ResampleCacheTest, ScarceMemoryGoesToTheBestRatio) {
  Sample brief = plain(20000);
  Sample held = plain(3000);
  set_loop(held, 1000, 2500);
  install(false, 0, 0, {brief});
  const instruments::Instrument* loop_ins = install(false, 0, 1, {held});
  common::settings().resample_cache_size = 2 * (20001 + 100);
  prescan({ev(0, ME_PROGRAM, 1, 1), ev(0, ME_NOTEON, 0, kMiddleC, 100), ev(0, ME_NOTEON, 1, kMiddleC, 100),
           ev(100, ME_NOTEOFF, 0, kMiddleC, 0), ev(10 * kRate, ME_NOTEOFF, 1, kMiddleC, 0),
           ev(10 * kRate + 1, ME_EOT)});
  const synth::CacheStats& st = synth::cache_stats();
  EXPECT_EQ(st.kept, 2);
  EXPECT_EQ(st.built, 1);
  EXPECT_EQ(st.cached, 10 * kRate);
  EXPECT_EQ(st.total, 10 * kRate + 100);
  EXPECT_NE(synth::cache_lookup(&loop_ins->samples[0], kMiddleC, note_frequency[kMiddleC]), nullptr);
  EXPECT_TRUE(ui_->saw("Resample cache: Key 1/2(50.0%) Sample 430.7K/430.8K(100.0%)"));
}

// Every layer of a note-on is measured, and a note of an unlooped sample counts no
// longer than the sample lasts.
TEST_F(ResampleCacheTest, CountsEveryLayerUpToTheSampleLength) {
  Sample a = plain(1000);
  Sample b = plain(4000);
  set_loop(b, 1000, 3000);
  instruments::Instrument* ins = install(false, 0, 0, {a, b});
  ins->kind = instruments::kInstrumentSoundFont;  // every matching layer sounds
  prescan(one_note(kMiddleC, 3000));
  const synth::CacheEntry* ea = synth::cache_lookup(&ins->samples[0], kMiddleC, note_frequency[kMiddleC]);
  const synth::CacheEntry* eb = synth::cache_lookup(&ins->samples[1], kMiddleC, note_frequency[kMiddleC]);
  ASSERT_NE(ea, nullptr);
  ASSERT_NE(eb, nullptr);
  EXPECT_EQ(ea->count, 1000);
  EXPECT_EQ(eb->count, 3000);
}

// A cached note against the same note interpolated: the copy path gives the samples
// interpolation would, within one 16-bit step (8192 in the mix), up to the loop's
// cross-fade; a loop then goes on at the same pitch.
TEST_F(ResampleCacheTest, CachedNoteSoundsLikeTheInterpolatedOne) {
  struct Case {
    const char* what;
    int32_t note;
    bool loop;
    int32_t compared;  // frames compared value by value
  };
  for (const Case c : {Case{"unlooped, note 64", 64, false, 8000}, Case{"looped, note 67", 67, true, 2400}}) {
    SCOPED_TRACE(c.what);
    std::vector<int16_t> data = sine_wave(6000, 101);
    // The data fade out, so that where the two ways end by a sample makes no difference.
    for (int32_t i = 0; i < 100; ++i) data[5890 + i] = static_cast<int16_t>(data[5890 + i] * (99 - i) / 100);
    std::fill(data.begin() + 5990, data.end(), 0);
    Sample s = make_sample(data, note_frequency[kMiddleC]);
    if (c.loop) set_loop(s, 2000, 2404);  // four periods; about 270 output samples, cached five times
    const instruments::Instrument* ins = install(false, 0, 0, {s});
    const std::vector<MidiEvent> notes = {ev(0, ME_NOTEON, 0, static_cast<uint8_t>(c.note), 100),
                                          ev(12000, ME_NOTEOFF, 0, static_cast<uint8_t>(c.note), 0)};
    std::vector<MidiEvent> song = notes;
    song.push_back(ev(12001, ME_EOT));

    std::vector<int32_t> rendered[2];
    for (int32_t cached = 0; cached < 2; ++cached) {
      common::settings().resample_cache_size = cached ? 1 << 20 : 0;
      if (cached) prescan(song);
      synth::reset_engine(false);
      synth::discard_mix_buffer();
      out_.values.clear();
      play({notes[0]});
      const synth::Voice& v = synth::engine().voices[0];
      if (cached) {
        ASSERT_NE(v.cacheEntry, nullptr);
        EXPECT_EQ(v.sample, v.cacheEntry->resampled);
        EXPECT_EQ(v.increment, 4096);
      } else {
        EXPECT_EQ(v.sample, &ins->samples[0]);
      }
      rendered[cached] = finish(11000);
    }
    ASSERT_EQ(rendered[0].size(), rendered[1].size());
    int32_t worst = 0;
    for (size_t i = 0; i < 2u * c.compared; ++i) worst = std::max(worst, std::abs(rendered[0][i] - rendered[1][i]));
    EXPECT_LE(worst, 8192);
    if (c.loop) {
      const double plain = measure_frequency(channel_of(rendered[0], 0), 3000, 11000);
      const double copied = measure_frequency(channel_of(rendered[1], 0), 3000, 11000);
      EXPECT_NEAR(copied / plain, 1.0, 0.001);
    }
  }
}

// A cached loop is mixed in place up to its end and then from its start, two pieces of
// one call. The control periods still count from the start of the call to its end, also
// after the envelope came to rest in the first piece: 1500 samples from a period start
// leave 40 of the period that began at 1496.
TEST_F(ResampleCacheTest, CachedLoopCountsControlPeriodsAcrossTheWrap) {
  Sample s = plain(1400);
  set_loop(s, 100, 1300);  // 1200 output samples: not extended
  const int32_t top = 255 << 22;
  const int32_t rates[6] = {top / 2, top, top, 1000, 1000, 1000}, levels[6] = {top, top, top, 0, 0, 0};
  std::copy(rates, rates + 6, s.envelopeRate);
  std::copy(levels, levels + 6, s.envelopeLevel);
  s.modes |= instruments::MODE_ENVELOPE;
  install(false, 0, 0, {s});
  const std::vector<MidiEvent> song = one_note(kMiddleC, 3 * kRate);
  prescan(song);
  synth::reset_engine(false);
  play({song[0]});
  const synth::Voice& v = synth::engine().voices[0];
  ASSERT_NE(v.cacheEntry, nullptr);
  ASSERT_EQ(synth::engine().controlRatio, 44);
  synth::render_samples(1500);
  EXPECT_EQ(v.envelopeIncrement, 0);
  EXPECT_EQ(v.position >> 12, 300);  // 1300 to the loop end, 200 from the loop start at 100
  EXPECT_EQ(v.controlCounter, 40);
}

TEST_F(ResampleCacheTest, PrescanRunsOnlyWhenTheSongCanUseTheCache) {
  struct Case {
    const char* what;
    int32_t size;
    bool realtime;
    bool module;
    bool runs;
  };
  const Case cases[] = {
      {"positive size", 1 << 20, false, false, true},
      {"-S 0", 0, false, false, false},
      {"realtime loading", 1 << 20, true, false, false},
      {"module file", 1 << 20, false, true, false},
  };
  install(false, 0, 0, {plain(1000)});
  const std::vector<MidiEvent> song = one_note(kMiddleC, 500);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui_->clear();
    ui_->verbosity = 4;
    common::settings().resample_cache_size = c.size;
    common::settings().realtime_loading = c.realtime;
    SongInfo* info = find_or_create_song_info(c.module ? "song.mod" : "song.mid");
    info->fileType = c.module ? kFileTypeModuleFirst : kFileTypeUnknown;
    set_current_song_info(info);
    synth::cache_prepare_song(song.data(), static_cast<int32_t>(song.size()));
    EXPECT_EQ(saw_report(), c.runs);
    if (!c.runs) {
      EXPECT_TRUE(ui_->messages.empty()) << ui_->messages.front().text;
    }
  }
  set_current_song_info(nullptr);
}

}  // namespace
}  // namespace melvanor::testing
