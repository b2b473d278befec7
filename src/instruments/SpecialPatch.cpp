/*
 * Builds a one-sample instrument from a music module's 8-bit data and installs it in the special
 * patch table. The number is checked before the old patch is freed, so a bad number changes
 * nothing, and the new patch enters the table only once it is complete.
 */
#include "instruments/SpecialPatch.h"

#include <algorithm>
#include <limits>

#include "common/Memory.h"
#include "common/Message.h"
#include "instruments/ToneBank.h"

namespace melvanor::instruments {

using common::message;
using common::MessageKind;
using common::MessageLevel;

SpecialPatch* install_module_sample(int32_t number, const ModuleSample& in, const char* file_name) {
  if (number <= 0 || number >= kSpecialPatches) return nullptr;
  free_special_patches(number);
  const int32_t index = number - 1;

  Sample s;
  // Data beyond kMaxSamplePoints are dropped without a message. The extra point, set to zero after
  // the copy, also means that an empty sample still gets a buffer.
  const int64_t points = std::min<int64_t>(static_cast<int64_t>(in.data.size()), kMaxSamplePoints);
  s.data = static_cast<int16_t*>(common::guarded_alloc(static_cast<size_t>(points + 1) * sizeof(int16_t)));
  s.ownsData = 1;
  for (int64_t i = 0; i < points; ++i) s.data[i] = static_cast<int16_t>(in.data[i] * 256);
  s.data[points] = 0;
  s.dataLength = static_cast<int32_t>(points << kFractionBits);

  // The loop as the file gives it, kept inside the data.
  int64_t start = std::clamp<int64_t>(in.loop_start, 0, points);
  // Added in 64 bits because two large 32-bit values could overflow. With 1000 points, a loop at
  // 900 of length 300 ends at 1200 and is cut to 1000; one starting at 1200 becomes 1000..1000 and
  // is dropped as empty.
  int64_t end = static_cast<int64_t>(std::max(in.loop_start, 0)) + std::max(in.loop_length, 0);
  bool loop = in.loop_length > 2;
  if (end > points) {
    if (loop) {
      message(MessageKind::Warning, MessageLevel::Verbose, "%s: the loop of MOD sample %d reaches past its data; clamped",
              file_name, index);
    }
    end = points;
  }
  if (loop && start >= end) {
    message(MessageKind::Warning, MessageLevel::Verbose, "%s: MOD sample %d has an empty loop; it plays once",
            file_name, index);
    loop = false;
  }
  s.loopStart = static_cast<int32_t>(start << kFractionBits);
  s.loopEnd = static_cast<int32_t>(std::max(start, end) << kFractionBits);
  s.modes = static_cast<uint8_t>(MODE_16BIT | (loop ? MODE_LOOP : 0));
  s.sampleRate = kModuleSampleRate;
  // The full frequency and velocity ranges let this single sample serve every note.
  s.lowFreq = 0;
  s.highFreq = std::numeric_limits<int32_t>::max();
  s.rootFreq = note_frequency[kModuleRootNote];
  s.panning = 64;
  s.volume = 1.0;
  s.lowVelocity = 0;
  s.highVelocity = 127;

  auto* patch = new SpecialPatch;
  patch->instrument.kind = kInstrumentModuleSample;
  patch->instrument.sampleCount = 1;
  patch->instrument.samples = new Sample[1]{s};
  patch->name = in.name != nullptr && in.name[0] != '\0' ? common::guarded_strdup(in.name) : nullptr;
  patch->startOffset = 0;
  special_patch(number) = patch;
  return patch;
}

}  // namespace melvanor::instruments
