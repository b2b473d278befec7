#pragma once
// The resample cache: before a song plays, a silent prescan of its events measures how
// many output samples each (note, sample) pair will sound; the pairs that promise the
// most saving per byte are resampled into a fixed-size memory (-S bytes), and at
// note-on a voice whose pair is cached plays the cached data at an increment of
// exactly 4096, a plain copy.
//
// Entries and the cached Sample records come from the cache's own pool and are
// rebuilt by every prescan; the memory itself lives as long as the engine.
#include <cstdint>

#include "common/MemoryBlockPool.h"
#include "instruments/Instrument.h"
#include "midi/MidiEvent.h"
#include "synth/Channel.h"

namespace melvanor::synth {

constexpr int32_t kCacheBuckets = 251;

struct CacheEntry {
  int32_t note = 0;
  const instruments::Sample* sample = nullptr;  // the source Sample
  // The key frequency (1/1000 Hz) the pair sounds at, normally frequency[note]; a
  // fixed-note sample sounds at its fixed note's frequency whatever the key.
  int32_t frequency = 0;
  int64_t count = 0;   // output samples this pair is expected to play
  double ratio = 0.0;  // cached samples needed / count (smaller is better)
  instruments::Sample* resampled = nullptr;  // the cached Sample, or none
  CacheEntry* next = nullptr;
};

// What a cache build did, for the report message and for tests.
struct CacheStats {
  int32_t kept = 0;   // entries with a count and a usable cache length
  int32_t built = 0;
  int64_t total = 0;  // sum of all counts
  int64_t cached = 0; // sum of the counts of built entries
  int32_t fill = 0;   // int16 samples of the memory in use
  int32_t capacity = 0;
};

// A note whose length is still being measured: the entry it counts for and the time
// of its note-on. A note-on may start several voices (layers), each with its own entry.
struct CachePending {
  CacheEntry* entry;
  int32_t time;
  CachePending* next;
};

// An engine's cache: its memory, the table of entries and the notes being measured.
struct CacheState {
  CacheState() = default;
  CacheState(const CacheState&) = delete;
  CacheState& operator=(const CacheState&) = delete;
  ~CacheState();

  int16_t* memory = nullptr;
  int32_t capacity = 0;  // int16 samples
  int32_t fill = 0;
  CacheEntry* table[kCacheBuckets] = {};
  CachePending* pending[kChannels][128] = {};
  CachePending* spare = nullptr;  // closed records for reuse
  common::MemoryBlockPool pool;
  CacheStats stats;
};

// Whether the cache is in use for this run: a positive size and realtime loading off.
bool cache_enabled();

// Creates the memory on first use (-S bytes), empties the table and the pending
// notes and frees the entries.
void cache_init();

// The silent walk over a song's events (up to ME_EOT or `count` events) that fills
// the cache. Leaves the engine reset-worthy: the caller resets it before playing.
void cache_prescan(const midi::MidiEvent* events, int32_t count);

// Runs the prescan when this song may use the cache (enabled, not a module, the
// output renders audio); otherwise empties the table so that no entry of an earlier
// song (whose Samples may be gone) can be found.
void cache_prepare_song(const midi::MidiEvent* events, int32_t count);

// The entry of (s, note) when the pair is eligible and cached at this key frequency,
// else none.
CacheEntry* cache_lookup(const instruments::Sample* s, int32_t note, int32_t frequency);

// The pair may be cached: no vibrato, no ping-pong loop, not pre-resampled.
bool cache_eligible(const instruments::Sample& s);

// Cache length of (s, at key frequency) in output samples and its loop points (20.12),
// 0 when the pair cannot be cached. Exposed for tests.
struct CacheLength {
  int64_t length = 0;
  int64_t loopStart = 0;
  int64_t loopEnd = 0;
  int32_t increment = 0;
};
CacheLength cache_length(const instruments::Sample& s, int32_t frequency);

const CacheStats& cache_stats();

}  // namespace melvanor::synth
