#pragma once
// Output mode 'w': RIFF WAVE files (little-endian; linear PCM, A-law or mu-law).
#include "output/FileOutputMode.h"

namespace melvanor::output {

constexpr char kWavWriterId = 'w';

class WavWriter final : public FileOutputMode {
 public:
  static constexpr size_t kHeaderSize = 44;
  WavWriter()
      : FileOutputMode("RIFF WAVE file", kWavWriterId, 22050, common::ENC_16BIT | common::ENC_SIGNED,
                       "output.wav") {}
  int32_t open() override;

 protected:
  void patch_header() override;
};

WavWriter& wav_writer();

}  // namespace melvanor::output
