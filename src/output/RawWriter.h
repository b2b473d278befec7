#pragma once
// Output mode 'r': headerless samples in any encoding the flags name.
#include "output/FileOutputMode.h"

namespace melvanor::output {

constexpr char kRawWriterId = 'r';

class RawWriter final : public FileOutputMode {
 public:
  RawWriter()
      : FileOutputMode("raw waveform data", kRawWriterId, 22050, common::ENC_16BIT | common::ENC_SIGNED,
                       "output.raw") {}
  int32_t open() override;
};

RawWriter& raw_writer();

}  // namespace melvanor::output
