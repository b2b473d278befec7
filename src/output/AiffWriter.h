#pragma once
// Output mode 'a': AIFF files (big-endian signed linear, 8 or 16 bits).
#include <array>

#include "output/FileOutputMode.h"

namespace melvanor::output {

constexpr char kAiffWriterId = 'a';

class AiffWriter final : public FileOutputMode {
 public:
  static constexpr size_t kHeaderSize = 54;
  AiffWriter()
      : FileOutputMode("AIFF file", kAiffWriterId, 44100, common::ENC_16BIT | common::ENC_SIGNED,
                       "output.aiff") {}
  int32_t open() override;

 protected:
  size_t convert(int32_t* buffer, int32_t samples) override;
  void patch_header() override;
};

// A sample rate as the big-endian IEEE 754 80-bit extended number of the COMM chunk
// (exact for every integer rate).
std::array<unsigned char, 10> extended_rate(uint32_t rate);

AiffWriter& aiff_writer();

}  // namespace melvanor::output
