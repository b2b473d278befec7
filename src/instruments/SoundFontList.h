#pragma once
// The configured SoundFonts as records: each file's settings, its exclusion and order
// rules, and the index of zones that indexing files under bank, preset and key. The
// SoundFont bank (SoundFontBank.cpp) builds and reads the index; this list owns the
// records and the rules.
#include <cstdint>

#include "common/MemoryBlockPool.h"
#include "instruments/Instrument.h"
#include "io/OpenFile.h"

namespace melvanor::instruments {

constexpr int32_t kSfBuckets = 127;
constexpr int32_t kSfDrumBank = 128;

// Where a compressed zone's points lie once its Ogg Vorbis stream is decoded (loading
// decodes it; indexing reads no sample data), in frames of the decoded sample.
struct SFCompressedZone {
  int64_t start = 0;       // the first frame the zone plays
  int64_t endOffset = 0;   // added to the decoded length for the zone's end
  int64_t loopStart = 0;   // from `start`
  int64_t loopEnd = 0;
  int32_t sampleModes = 0;  // the zone's sampleModes generator
  char sampleName[21] = {};
};

// One zone turned into a ready Sample (without data) and where its data lie.
struct SFLayerSample {
  Sample sample;
  SFLayerSample* next = nullptr;
  int64_t filePosition = 0;  // byte offset of the first data byte (of the stream when compressed)
  int32_t byteSize = 0;      // bytes of 16-bit points, or of the compressed stream
  bool compressed = false;   // an Ogg Vorbis stream (SF3) in place of the points
  SFCompressedZone packed;
  int32_t cutoff = 0;        // Hz, 0 = no filter
  double resonance = 0.0;
  int16_t scaleTuning = 0;   // cents per key
  int16_t rootKey = 0;
  int16_t tune = 0;          // cents; positive = the data sound lower than the root key
  int8_t lowKey = 0;
  int8_t highKey = 0;
};

struct SFPresetEntry {
  int32_t preset = 0;
  int32_t bank = 0;
  int32_t keyNote = -1;  // drum kits: the low end of the layer's key range
  int32_t presetIndex = 0;
  int32_t layerCount = 0;
  int32_t order = 0;
  SFLayerSample* layers = nullptr;  // ascending by file position once indexing is done
  SFLayerSample* tail = nullptr;
  SFPresetEntry* next = nullptr;
};

struct SFExcludeRule {
  int32_t preset;
  int32_t bank;
  int32_t key;
  SFExcludeRule* next;
};

struct SFOrderRule {
  int32_t preset;
  int32_t bank;
  int32_t key;
  int32_t order;
  SFOrderRule* next;
};

struct SoundFontFile {
  io::OpenFilePtr stream;      // none while closed
  char* fileName = nullptr;    // none marks a removed entry
  uint8_t order = 0;
  uint8_t cutoffSwitch = 0;
  uint8_t resonanceSwitch = 0;
  uint16_t version = 0;
  uint16_t minor = 0;
  int64_t samplePosition = 0;
  int64_t sampleSize = 0;
  SFPresetEntry* index[kSfBuckets] = {};
  int32_t presetCount = 0;
  char** presetNames = nullptr;
  SFExcludeRule* excludes = nullptr;
  SFOrderRule* orders = nullptr;
  SoundFontFile* next = nullptr;
  double amplification = 1.0;
  common::MemoryBlockPool pool;
  bool indexed = false;
};

// The registered files, newest first (removed entries stay in the list).
SoundFontFile* first_soundfont();

inline uint32_t preset_bucket(int32_t bank, int32_t preset, int32_t key) {
  return (static_cast<uint32_t>(bank) ^ static_cast<uint32_t>(preset) ^ static_cast<uint32_t>(key)) % kSfBuckets;
}

inline bool removed(const SoundFontFile& sf) { return sf.fileName == nullptr; }

// Closes the stream and drops the name, index, names and rules; the entry stays in
// the list as removed.
void remove_soundfont(SoundFontFile& sf);

// The rules of a file for a bank, preset and key (-1 for tone banks); later lines of
// the configuration are consulted first.
bool excluded(const SoundFontFile& sf, int32_t bank, int32_t preset, int32_t key);
int32_t order_of(const SoundFontFile& sf, int32_t bank, int32_t preset, int32_t key);

}  // namespace melvanor::instruments
