#pragma once
// The instrument model shared by every loader (GUS patches, SoundFonts, module
// samples) and read by the engine.
//
// Every Sample obeys one invariant, whoever built it: at most 2^19 - 1 sample points
// (so positions fit 20.12 fixed point), rootFreq >= 1, sampleRate >= 1 unless the data
// are pre-resampled (0), with MODE_LOOP 0 <= loopStart < loopEnd <= dataLength, and one
// extra zero sample after the data, which the interpolation reads.
#include <cstdint>

namespace melvanor::instruments {

enum SampleMode : uint8_t {
  MODE_16BIT = 0x01,
  MODE_UNSIGNED = 0x02,
  MODE_LOOP = 0x04,
  MODE_PINGPONG = 0x08,
  MODE_REVERSE = 0x10,
  MODE_SUSTAIN = 0x20,
  MODE_ENVELOPE = 0x40,
};

constexpr int32_t kFractionBits = 12;                 // 20.12 sample positions
constexpr int32_t kMaxSamplePoints = (1 << 19) - 1;

struct Sample {
  int32_t loopStart = 0;   // 20.12
  int32_t loopEnd = 0;     // 20.12
  int32_t dataLength = 0;  // 20.12 (sample count << 12)
  int32_t sampleRate = 0;  // Hz; 0 = already at the output rate
  int32_t lowFreq = 0;     // 1/1000 Hz
  int32_t highFreq = 0;
  int32_t rootFreq = 0;
  int8_t panning = 64;     // 0 left .. 127 right
  int8_t fixedNote = 0;    // 0 = follow the key
  int32_t envelopeRate[6] = {};
  int32_t envelopeLevel[6] = {};  // 0 .. 255 << 22
  double volume = 1.0;
  int16_t* data = nullptr;  // signed 16-bit PCM, one extra zero sample after the end
  int32_t tremoloSweepStep = 0;
  int32_t tremoloPhaseStep = 0;   // a full cycle is 32768; 0 = no tremolo
  int32_t vibratoSweepStep = 0;
  int32_t vibratoControlRatio = 0;  // output samples per vibrato table step; 0 = none
  uint8_t tremoloDepth = 0;
  uint8_t vibratoDepth = 0;
  uint8_t modes = 0;
  uint8_t ownsData = 0;   // 1: data is this sample's own block
  uint8_t lowVelocity = 0;
  uint8_t highVelocity = 127;
};

enum InstrumentKind : int32_t { kInstrumentPatch = 0, kInstrumentSoundFont = 1, kInstrumentModuleSample = 2 };

// Created with new and its samples with new[]; a Sample's own data comes from
// guarded_alloc. free_instrument releases all three.
struct Instrument {
  int32_t kind = kInstrumentPatch;
  int32_t sampleCount = 0;
  Sample* samples = nullptr;  // owned
};

// Frees the samples' own data blocks, the sample array and the instrument.
void free_instrument(Instrument* instrument);

// A module sample set (kind 2). Created with new, its samples with new[], their data
// with guarded_alloc and the name with guarded_strdup; free_special_patches frees them.
struct SpecialPatch {
  Instrument instrument;
  char* name = nullptr;     // owned
  int32_t startOffset = 0;  // samples; where every note of this patch starts
};

constexpr int32_t kSpecialPatches = 256;
SpecialPatch*& special_patch(int32_t number);

// Key frequency of note n in 1/1000 Hz (note 69 = 440000).
extern const int32_t note_frequency[128];

}  // namespace melvanor::instruments
