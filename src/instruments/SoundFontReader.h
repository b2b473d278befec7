#pragma once
// The SoundFont file reader: the RIFF "sfbk" structure of a SoundFont 2 file (and of
// the older version-1 layout) read into preset, instrument and sample-header tables,
// with the generator lists of every zone ("layer"). Sample data are never read here;
// only where they lie in the file is kept. Modulators are skipped.
//
// The GeneratorTable tells, for each of the 59 generators, how values of the preset
// and instrument levels merge, its default, and how a version-1 value converts to
// version-2 units.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "io/OpenFile.h"

namespace melvanor::instruments {

// Generator numbers (the names of the SoundFont 2 standard).
enum SfGenerator : int32_t {
  kGenStartAddrsOffset = 0,
  kGenEndAddrsOffset = 1,
  kGenStartloopAddrsOffset = 2,
  kGenEndloopAddrsOffset = 3,
  kGenStartAddrsCoarseOffset = 4,
  kGenModLfoToPitch = 5,
  kGenVibLfoToPitch = 6,
  kGenModEnvToPitch = 7,
  kGenInitialFilterFc = 8,
  kGenInitialFilterQ = 9,
  kGenModLfoToFilterFc = 10,
  kGenModEnvToFilterFc = 11,
  kGenEndAddrsCoarseOffset = 12,
  kGenModLfoToVolume = 13,
  kGenChorusEffectsSend = 15,
  kGenReverbEffectsSend = 16,
  kGenPan = 17,
  kGenDelayModLfo = 21,
  kGenFreqModLfo = 22,
  kGenDelayVibLfo = 23,
  kGenFreqVibLfo = 24,
  kGenDelayModEnv = 25,
  kGenAttackModEnv = 26,
  kGenHoldModEnv = 27,
  kGenDecayModEnv = 28,
  kGenSustainModEnv = 29,
  kGenReleaseModEnv = 30,
  kGenKeynumToModEnvHold = 31,
  kGenKeynumToModEnvDecay = 32,
  kGenDelayVolEnv = 33,
  kGenAttackVolEnv = 34,
  kGenHoldVolEnv = 35,
  kGenDecayVolEnv = 36,
  kGenSustainVolEnv = 37,
  kGenReleaseVolEnv = 38,
  kGenKeynumToVolEnvHold = 39,
  kGenKeynumToVolEnvDecay = 40,
  kGenInstrument = 41,
  kGenKeyRange = 43,
  kGenVelRange = 44,
  kGenStartloopAddrsCoarseOffset = 45,
  kGenKeynum = 46,
  kGenVelocity = 47,
  kGenInitialAttenuation = 48,
  kGenEndloopAddrsCoarseOffset = 50,
  kGenCoarseTune = 51,
  kGenFineTune = 52,
  kGenSampleId = 53,
  kGenSampleModes = 54,
  kGenV1RootPitch = 55,
  kGenScaleTuning = 56,
  kGenExclusiveClass = 57,
  kGenOverridingRootKey = 58,
};
constexpr int32_t kGenerators = 59;

enum class MergeRule : uint8_t { Add, Replace, Range, InstrumentIndex, SampleIndex };

struct GeneratorInfo {
  MergeRule merge;
  uint8_t v1_conversion;  // 0 = none, else the conversion number of convert_v1_generator
  int16_t default_value;  // the version-dependent ones: see generator_default()
};

extern const std::array<GeneratorInfo, kGenerators> generator_table;

// The default of a generator for a file of this version (four defaults differ in
// version-1 files).
int16_t generator_default(int32_t generator, uint16_t version);
// A version-1 generator value (the raw 16 bits) in version-2 units.
int16_t convert_v1_generator(int32_t generator, int16_t value);

struct GeneratorRecord {
  uint16_t oper = 0;
  int16_t amount = 0;  // for ranges: low byte = low end, high byte = high end
};

struct SFLayer {
  std::vector<GeneratorRecord> generators;
};

struct PresetHeader {
  char name[20] = {};
  uint16_t bagIndex = 0;
  std::vector<SFLayer> layers;
  uint16_t preset = 0;
  uint16_t bank = 0;  // 128 = drum kits
};

struct InstrumentHeader {
  char name[20] = {};
  uint16_t bagIndex = 0;
  std::vector<SFLayer> layers;
};

struct SampleHeader {
  char name[20] = {};
  // Sample points from the start of the sample data, as read (version-1 loop points
  // adjusted); 64 bits so that no adjustment or offset can wrap.
  int64_t start = 0;
  int64_t end = 0;
  int64_t loopStart = 0;
  int64_t loopEnd = 0;
  uint32_t sampleRate = 0;
  uint8_t originalKey = 0;     // the key at which the data sound at their own pitch
  int8_t pitchCorrection = 0;  // cents
  uint16_t sampleLink = 0;
  uint16_t sampleType = 0;     // bit 15: the data are in ROM, not in the file
};
constexpr uint16_t kSampleTypeRom = 0x8000;
// SF3: the sample's data are an Ogg Vorbis stream; start and end are byte offsets in
// "smpl", the loop points frames of the decoded sample.
constexpr uint16_t kSampleTypeVorbis = 0x10;

struct SoundFontInfo {
  std::string name;  // the "INAM" text
  bool hasName = false;
  uint16_t version = 2;  // a file without "ifil" is read by the version-2 rules
  uint16_t minor = 0;
  int64_t samplePosition = 0;  // file position of the first byte of the "smpl" data
  int64_t sampleSize = 0;      // bytes
  std::vector<PresetHeader> presets;
  std::vector<SampleHeader> samples;
  std::vector<InstrumentHeader> instruments;
};

// Reads the structure of the SoundFont at the start of `file`. 0 on success (also when
// the walk stopped early at a read failure), -1 when it is not a RIFF file or not a
// SoundFont. `file_name` is the name shown in messages.
int32_t read_sf_info(SoundFontInfo& info, io::OpenFile& file, const char* file_name);
void free_sf_info(SoundFontInfo& info);

// Record counts of every table are capped at this many records.
constexpr int64_t kMaxSfRecords = 65536;

}  // namespace melvanor::instruments
