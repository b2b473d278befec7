// The header of an audio file that melvanor-batch reads back (WAVE, Sun audio, AIFF)
// and the samples after it, measured as the batch does.
#include <cstddef>
#include <cstdint>
#include <span>

#include "batch/AudioFile.h"

using namespace melvanor::batch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  // The file may claim to be longer than what was read of it.
  for (uint64_t file_size : {static_cast<uint64_t>(size), static_cast<uint64_t>(size) * 3 + 7}) {
    const auto layout = parse_audio_header(bytes.first(std::min(size, kAudioHeaderBytes)), file_size);
    if (!layout) continue;
    if (layout->data_offset > file_size || layout->data_bytes > file_size - layout->data_offset ||
        layout->channels < 1 || layout->rate < 1)
      __builtin_trap();
    if (layout->data_offset >= size) continue;
    const size_t end = static_cast<size_t>(std::min<uint64_t>(size, layout->data_offset + layout->data_bytes));
    SampleMeter meter(layout->coding);
    meter.add(bytes.subspan(static_cast<size_t>(layout->data_offset), end - static_cast<size_t>(layout->data_offset)));
    if (meter.peak() < 0 || meter.peak() > 32768) __builtin_trap();
  }
  return 0;
}
