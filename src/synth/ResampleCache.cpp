/*
 * Walks a song's events once without sound, totals how many output samples each sample, note and
 * frequency combination would play, and resamples the worthwhile ones into one fixed block.
 * Note-ons put records in a pending list per channel and note, and closing events turn the elapsed
 * time into counts on the table entries. The build step then drops entries without a usable count
 * or length, orders the rest by benefit when space is short, and fills the block. The order is
 * fixed: initialise, walk, close what still sounds, build. Lookups give results only for entries
 * that were built. All state lives in the engine's CacheState.
 */
#include "synth/ResampleCache.h"

#include <algorithm>
#include <cstring>

#include "common/Memory.h"
#include "common/MemoryBlockPool.h"
#include "common/Message.h"
#include "common/OutputMode.h"
#include "common/Settings.h"
#include "instruments/ToneBank.h"
#include "midi/SongInfo.h"
#include "midi/SystemExclusive.h"
#include "synth/Engine.h"
#include "synth/EventHandler.h"
#include "synth/Notes.h"
#include "synth/Resampler.h"

namespace melvanor::synth {

using instruments::MODE_LOOP;
using instruments::MODE_PINGPONG;
using instruments::Sample;

namespace {

using Pending = CachePending;

CacheState& cache() { return engine().cache; }

// Upper bound tested on a double before it is cast to an integer, since an out-of-range cast is
// undefined. The tests are written as !(x < kIntLimit) so that NaN is rejected too.
constexpr double kIntLimit = 2147483647.0;

// The frequency is left out of the hash, so entries for the same sample and note at different
// frequencies share a chain and find_entry tells them apart.
size_t bucket_of(const Sample* s, int32_t note) {
  return static_cast<size_t>((reinterpret_cast<uintptr_t>(s) + static_cast<uintptr_t>(note)) % kCacheBuckets);
}

CacheEntry* find_entry(const CacheState& c, const Sample* s, int32_t note, int32_t frequency) {
  for (CacheEntry* e = c.table[bucket_of(s, note)]; e != nullptr; e = e->next) {
    if (e->sample == s && e->note == note && e->frequency == frequency) return e;
  }
  return nullptr;
}

// A new entry goes to the head of its chain with a count of 0. Its address stays valid until
// cache_init frees the pool, which lets pending records point to it throughout the walk.
CacheEntry* find_or_create(const Sample* s, int32_t note, int32_t frequency) {
  CacheState& c = cache();
  if (CacheEntry* e = find_entry(c, s, note, frequency)) return e;
  auto* e = common::pool_new_array<CacheEntry>(c.pool, 1);
  CacheEntry*& head = c.table[bucket_of(s, note)];
  *e = CacheEntry{note, s, frequency, 0, 0.0, nullptr, head};
  head = e;
  return e;
}

// The output samples a non-looping sample can sound at most.
int64_t play_length(const CacheEntry& e) {
  // A looping sample can sound for as long as the note is held, so it gets no limit.
  if (e.sample->modes & MODE_LOOP) return INT64_MAX;
  const CacheLength cl = cache_length(*e.sample, e.frequency);
  return cl.length > 0 ? cl.length : INT64_MAX;
}

// Ends the measurement of all voices pending on this note. The elapsed time is capped by what the
// sample can play: a one-shot with 1000 output samples held for 5000 adds only 1000. A negative
// elapsed time adds nothing, but the record is still moved to the spare list.
void close_note(int32_t channel, int32_t note, int32_t time) {
  Pending*& head = cache().pending[channel][note];
  while (Pending* p = head) {
    head = p->next;
    int64_t d = static_cast<int64_t>(time) - p->time;
    if (d >= 0) {
      d = std::min(d, play_length(*p->entry));
      // The cap keeps the sum from overflowing: the count never exceeds a quarter of the range,
      // and d comes from the difference of two 32-bit times.
      p->entry->count = std::min<int64_t>(p->entry->count + d, INT64_MAX / 4);
    }
    p->next = cache().spare;
    cache().spare = p;
  }
}

void close_channel(int32_t channel, int32_t time) {
  for (int32_t note = 0; note < 128; ++note) {
    if (cache().pending[channel][note] != nullptr) close_note(channel, note, time);
  }
}

void close_all(int32_t time) {
  for (int32_t c = 0; c < kChannels; ++c) close_channel(c, time);
}

// Takes a record from the spare list before asking the pool for one, so pool use follows the
// largest number of simultaneously pending voices and not the number of notes in the song.
void add_pending(int32_t channel, int32_t note, CacheEntry* entry, int32_t time) {
  Pending* p = cache().spare;
  if (p != nullptr) {
    cache().spare = p->next;
  } else {
    p = common::pool_new_array<Pending>(cache().pool, 1);
  }
  Pending*& head = cache().pending[channel][note];
  *p = Pending{entry, time, head};
  head = p;
}

// A note-on of the prescan: the voices it would start, measured from now on.
void prescan_note_on(const midi::MidiEvent& e) {
  Engine& en = engine();
  const int32_t c = e.channel;
  instruments::NoteChoice choices[instruments::kMaxNoteChoices];
  const int32_t n = std::min(instruments::select_note_samples(note_request(e), choices), instruments::kMaxNoteChoices);

  const int32_t note = event_note(e);
  bool closed = false;
  // Voice 0 serves as scratch space: each choice is started in it, inspected and freed again, so
  // the walk needs no real voice allocation.
  Voice& v = en.voices[0];
  for (int32_t i = 0; i < n; ++i) {
    v = Voice{};
    v.state = VoicePlaying;
    v.sample = choices[i].sample;
    v.origFrequency = choices[i].frequency;
    voice_start(e, 0, 0, n - 1 - i);
    // Only a voice that starts at its sample's unmodified frequency and does not glide qualifies,
    // because the cached copy is made for one constant pitch.
    if (v.state != VoiceFree && cache_eligible(*v.sample) && v.portaControlRatio == 0 &&
        v.frequency == v.origFrequency) {
      // Earlier voices on this note are closed once, before the first layer is added. Closing
      // again for later layers would end the layers just added with a length of zero.
      if (!closed) {
        close_note(c, note, e.time);
        closed = true;
      }
      add_pending(c, note, find_or_create(v.sample, note, v.origFrequency), e.time);
    }
    v.state = VoiceFree;
  }
}

int16_t clip16(double v) { return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0)); }

// Resamples the entry's Sample into the memory; false when it does not fit.
bool build_entry(CacheEntry& e) {
  const Sample& s = *e.sample;
  const CacheLength cl = cache_length(s, e.frequency);
  const int64_t length = cl.length;
  // One sample beyond the length is reserved for the closing sample written below, which
  // interpolation may read as a right neighbour.
  if (length <= 0 || cache().fill + length + 1 > cache().capacity) return false;

  int16_t* out = cache().memory + cache().fill;
  const int16_t* d = s.data;
  const int64_t last = s.dataLength >> instruments::kFractionBits;  // the extra zero sample
  const bool loops = (s.modes & MODE_LOOP) != 0;
  const int64_t loop_start = s.loopStart, loop_end = s.loopEnd, loop_length = loop_end - loop_start;
  // The playing voice's interpolation, in spans that end where the position reaches
  // the loop end and wraps back (neighbours past the data read as 0).
  const int64_t inc = cl.increment;
  int64_t pos = 0;
  for (int64_t j = 0; j < length;) {
    // Takes off as many whole loop passes as needed in one go, since a large increment can
    // overshoot by more than one. With a loop from 4096 to 12288, position 13000 becomes 4808.
    if (loops && pos >= loop_end) pos -= ((pos - loop_end) / loop_length + 1) * loop_length;
    int64_t n = length - j;
    // Rounds up to the number of positions still before the loop end. With 10000 left and an
    // increment of 4096 the span is 3: offsets 0, 4096 and 8192 are inside, and the next one
    // wraps.
    if (loops) n = std::min(n, (loop_end - pos + inc - 1) / inc);
    pos = interpolate_span(d, last, pos, static_cast<int32_t>(inc), out + j, static_cast<int32_t>(n));
    j += n;
  }
  out[length] = 0;

  auto* r = common::pool_new_array<Sample>(cache().pool, 1);
  *r = s;
  r->data = out;
  // The data lie in the cache's shared block, so this record must not be treated as their owner.
  r->ownsData = 0;
  r->dataLength = static_cast<int32_t>(length << 12);
  r->loopStart = static_cast<int32_t>(cl.loopStart);
  r->loopEnd = static_cast<int32_t>(cl.loopEnd);
  if (loops) {
    // The end of the new loop fades into what precedes its start, so the jump back
    // is smooth; the loop-start sample also follows the loop end for interpolation.
    const int64_t ls = cl.loopStart >> 12, le = cl.loopEnd >> 12;
    // The fade is limited by the samples available before the loop start and by the loop itself,
    // so it never reads before the copy or overwrites what it still has to read. With ls = 100 and
    // le = 1200, n is 100: out[1100] stays as it is, and out[1199] is 99% out[99], which leads
    // into out[100]. A loop starting at 0 gets no fade.
    const int64_t n = std::min<int64_t>({256, ls, le - ls});
    for (int64_t j = 0; j < n; ++j) {
      const double w = static_cast<double>(j) / static_cast<double>(n);
      const int16_t old = out[le - n + j];
      const int16_t pre = out[ls - n + j];
      out[le - n + j] = clip16(old * (1.0 - w) + pre * w);
    }
    out[le] = out[ls];
  }
  // With the root frequency set to the key frequency and the rate set to the output rate, the
  // pitch ratio is 1 and the increment comes out as 4096, which voice_resample requires before it
  // copies.
  r->rootFreq = e.frequency;
  r->sampleRate = common::output_rate();
  e.resampled = r;
  // The fill level moves only after a successful build, so an entry that does not fit uses no
  // space.
  cache().fill += static_cast<int32_t>(length + 1);
  return true;
}

struct Kept {
  CacheEntry* entry;
  int64_t length;
};

void build_cache() {
  CacheStats& st = cache().stats;
  st = CacheStats{};
  st.capacity = cache().capacity;
  cache().fill = 0;

  int32_t entries = 0;
  for (CacheEntry* head : cache().table) {
    // A first pass counts the entries, giving an upper bound for the array that the second pass
    // fills.
    for (CacheEntry* e = head; e != nullptr; e = e->next) ++entries;
  }
  Kept* kept = common::pool_new_array<Kept>(cache().pool, static_cast<size_t>(std::max(entries, 1)));
  int64_t needed = 0;
  for (CacheEntry*& head : cache().table) {
    // The link points at whichever pointer leads to the current entry, so removing the head of a
    // chain needs no special case. It advances only when the entry stays.
    CacheEntry** link = &head;
    while (CacheEntry* e = *link) {
      st.total += e->count;
      // Entries with a zero count are dropped here, which also keeps the ratio below from dividing
      // by zero.
      const int64_t length = e->count > 0 ? cache_length(*e->sample, e->frequency).length : 0;
      if (length > 0) {
        e->ratio = static_cast<double>(length) / static_cast<double>(e->count);
        kept[st.kept++] = Kept{e, length};
        needed += length + 1;
        link = &e->next;
      } else {
        *link = e->next;
      }
    }
  }

  if (st.kept == 0) {
    common::message(common::MessageKind::Info, common::MessageLevel::Verbose, "No pre-resampling cache hit");
    return;
  }
  // Best saving per byte first when not everything fits.
  if (needed > cache().capacity) {
    // A copy of 1000 samples played for 10000 has ratio 0.1 and goes before one of the same size
    // played for 2000, with ratio 0.5.
    std::sort(kept, kept + st.kept, [](const Kept& x, const Kept& y) { return x.entry->ratio < y.entry->ratio; });
  }
  for (int32_t i = 0; i < st.kept; ++i) {
    // A failure does not end the loop, because a shorter entry further on may still fit in the
    // remaining space.
    if (!build_entry(*kept[i].entry)) continue;
    ++st.built;
    st.cached += kept[i].entry->count;
  }
  st.fill = cache().fill;

  auto size = [](int64_t v, char& unit) {
    if (v >= 1048576) {
      unit = 'M';
      return static_cast<double>(v) / 1048576.0;
    }
    unit = 'K';
    return static_cast<double>(v) / 1024.0;
  };
  char cached_unit, total_unit;
  const double cached = size(st.cached, cached_unit);
  const double total = size(st.total, total_unit);
  common::message(common::MessageKind::Info, common::MessageLevel::Detail,
                    "Resample cache: Key %d/%d(%.1f%%) Sample %.1f%c/%.1f%c(%.1f%%)", st.built, st.kept,
                    st.built * 100.0 / st.kept, cached, cached_unit, total, total_unit,
                    st.total > 0 ? static_cast<double>(st.cached) * 100.0 / static_cast<double>(st.total) : 0.0);

  // Entries that were not built leave the table.
  for (CacheEntry*& head : cache().table) {
    CacheEntry** link = &head;
    while (CacheEntry* e = *link) {
      if (e->resampled == nullptr) {
        *link = e->next;
      } else {
        link = &e->next;
      }
    }
  }
}

}  // namespace

bool cache_enabled() {
  const common::RunSettings& opt = common::settings();
  return opt.resample_cache_size > 0 && !opt.realtime_loading;
}

// Vibrato changes the increment during the note, so no single copy could stand for it. A sample
// rate of 0 marks data that voice_resample already plays without interpolation.
bool cache_eligible(const Sample& s) {
  return s.vibratoControlRatio == 0 && !(s.modes & MODE_PINGPONG) && s.sampleRate != 0;
}

// Derives the increment first and measures everything else with it. A 22050 Hz sample at its root
// frequency and 44100 Hz output has a ratio of 0.5 and an increment of 2048, so 1000 source
// samples become 2000. Any unusable value returns an empty result, whose length of 0 callers take
// as "cannot be cached".
CacheLength cache_length(const Sample& s, int32_t frequency) {
  const int32_t rate = common::output_rate();
  if (!cache_eligible(s) || s.sampleRate < 1 || s.rootFreq < 1 || frequency < 1 || rate < 1) return {};
  const double a = static_cast<double>(s.sampleRate) * frequency / (static_cast<double>(s.rootFreq) * rate);
  // Rounded as the voice rounds its increment, so that a cached note plays the very
  // positions interpolation would.
  const double inc_value = a * 4096.0 + 0.5;
  if (!(inc_value < kIntLimit)) return {};
  const int32_t inc = static_cast<int32_t>(inc_value);
  if (inc <= 0) return {};
  const double f = inc / 4096.0;

  const double length_value = s.dataLength / f / 4096.0 + 0.5;
  if (!(length_value < kIntLimit)) return {};
  CacheLength r;
  r.increment = inc;
  r.length = static_cast<int64_t>(length_value);
  if (s.modes & MODE_LOOP) {
    const double loop_length = (static_cast<double>(s.loopEnd) - s.loopStart) / f;
    const double ls_value = s.loopStart / f + 0.5;
    const double le_value = s.loopEnd / f + 0.5;
    if (!(loop_length > 0.0) || s.loopStart < 0 || !(le_value < kIntLimit)) return {};
    r.loopStart = static_cast<int64_t>(ls_value);
    r.loopEnd = static_cast<int64_t>(le_value);
    if (loop_length / 4096.0 < 1024.0) {
      // A short loop is repeated until it lasts at least 1024 output samples, so that
      // the copy path does not wrap every few samples.
      const double k_value = 1024.0 / (loop_length / 4096.0) + 0.0001;
      if (!(k_value < kIntLimit)) return {};
      // For a loop of 100 output samples k_value is 10.2401, so k is 11. Those passes are added
      // after the original one, giving a loop of 1200 samples.
      const double k = static_cast<double>(static_cast<int64_t>(k_value) + 1);
      const double extended = k * loop_length + s.loopEnd / f + 0.5;
      if (!(extended < kIntLimit)) return {};
      const int64_t new_end = static_cast<int64_t>(extended);
      // The copy grows by the same number of whole samples as the loop end moves.
      r.length += (new_end - r.loopEnd) >> 12;
      r.loopEnd = new_end;
      if (!(static_cast<double>(r.length) < kIntLimit)) return {};
    }
    // Both loop points lose their fraction because copy_whole steps through the cached loop in
    // whole samples.
    r.loopStart &= ~int64_t{0xFFF};
    r.loopEnd &= ~int64_t{0xFFF};
    // The sample after the loop end is written too: it must lie inside the copy.
    r.length = std::max(r.length, r.loopEnd >> 12);
    if (r.loopStart >= r.loopEnd) return {};
  }
  if (r.length < 1 || r.length > instruments::kMaxSamplePoints) return {};
  return r;
}

CacheState::~CacheState() { common::guarded_free(memory); }

void cache_init() {
  CacheState& c = cache();
  // The size is fixed for a run; a different one (only tests change it) takes a new block.
  const int32_t size = std::max(common::settings().resample_cache_size, 0) & ~1;
  // The capacity counts int16 samples, half the byte size. When no block is held it is 0, so
  // build_entry refuses every entry.
  if (c.memory == nullptr || size / 2 != c.capacity) {
    common::guarded_free(c.memory);
    c.memory = size > 0 ? static_cast<int16_t*>(common::guarded_alloc_unlimited(static_cast<size_t>(size))) : nullptr;
    c.capacity = c.memory != nullptr ? size / 2 : 0;
  }
  c.fill = 0;
  std::memset(c.table, 0, sizeof c.table);
  std::memset(c.pending, 0, sizeof c.pending);
  c.spare = nullptr;
  // The table, the pending lists and the spare list hold pointers into this pool, so they have to
  // be cleared whenever it is freed.
  common::pool_free(c.pool);
  c.stats = CacheStats{};
}

void cache_prescan(const midi::MidiEvent* events, int32_t count) {
  Engine& en = engine();
  en.silent = true;
  midi::system_mode_from_reset(0);
  reset_engine(false);
  cache_init();

  int32_t time = 0;
  for (int32_t i = 0; i < count; ++i) {
    const midi::MidiEvent& e = events[i];
    // Remembers the latest event time, so notes without a note-off can be closed at the point
    // where the walk stopped.
    time = e.time;
    const int32_t c = e.channel;
    const bool channel_event = e.type >= midi::ME_NOTEOFF && e.type <= midi::ME_KEYSHIFT;
    if (channel_event && c >= kChannels) continue;
    Channel* ch = channel_event ? &en.channels[c] : nullptr;
    switch (e.type) {
      case midi::ME_NOTEOFF: close_note(c, event_note(e), e.time); break;
      case midi::ME_NOTEON:
        // A note that would glide is not measured, as its pitch moves while it plays.
        if (ch->portaTime == 0 || ch->portamento == 0) prescan_note_on(e);
        break;
      case midi::ME_PROGRAM: select_program(c, e.a); break;
      case midi::ME_TONE_BANK_MSB: ch->bankMsb = static_cast<int8_t>(e.a); break;
      case midi::ME_TONE_BANK_LSB: ch->bankLsb = static_cast<int8_t>(e.a); break;
      case midi::ME_PORTAMENTO_TIME: ch->portaTime = e.b * 128 + e.a; break;
      case midi::ME_PORTAMENTO: ch->portamento = e.a; break;
      case midi::ME_KEYSHIFT:
        close_channel(c, e.time);
        ch->keyShift = static_cast<int8_t>(e.a - 64);
        break;
      case midi::ME_DRUMPART:
        if (set_drum_channel(c, e.a != 0)) select_program(c, ch->program);
        break;
      case midi::ME_RESET_CONTROLLERS:
        reset_channel_controls(c);
        close_channel(c, e.time);
        break;
      // A pitch change takes the voice off the cached increment, so only the time up to here
      // counts as a saving. The other events in this group end the measurement in the same way.
      case midi::ME_PITCHWHEEL:
      case midi::ME_ALL_SOUNDS_OFF:
      case midi::ME_ALL_NOTES_OFF:
      case midi::ME_MONO:
      case midi::ME_POLY: close_channel(c, e.time); break;
      case midi::ME_RESET:
        midi::system_mode_from_reset(e.a);
        reset_engine(false);
        break;
      default: break;
    }
    // Tested after the switch, where a break leaves the event loop; the end event's own time has
    // already been stored.
    if (e.type == midi::ME_EOT) break;
  }
  // Notes still pending must be closed before the build, which selects and ranks entries by their
  // counts.
  close_all(time);
  build_cache();
  en.silent = false;
}

void cache_prepare_song(const midi::MidiEvent* events, int32_t count) {
  const midi::SongInfo* info = midi::current_song_info();
  const common::OutputMode* out = engine_output_or_null();
  if (cache_enabled() && out != nullptr && out->renders_audio() && (info == nullptr || !info->is_module())) {
    cache_prescan(events, count);
  } else if (cache().memory != nullptr) {
    // Without a memory block no entry can have been built, so cache_lookup finds nothing and
    // clearing can be skipped.
    cache_init();
  }
}

// The frequency has to match exactly, because the copy was made for that pitch alone. An entry
// that was measured but has no resampled data counts as a miss.
CacheEntry* cache_lookup(const Sample* s, int32_t note, int32_t frequency) {
  if (s == nullptr || !cache_enabled() || !cache_eligible(*s)) return nullptr;
  CacheEntry* e = find_entry(cache(), s, note, frequency);
  return e != nullptr && e->resampled != nullptr ? e : nullptr;
}

const CacheStats& cache_stats() { return cache().stats; }

}  // namespace melvanor::synth
