#pragma once
// Output mode 'u': Sun audio files (big-endian; mu-law, A-law or signed linear), with the
// output file name as the annotation.
#include "output/FileOutputMode.h"

namespace melvanor::output {

constexpr char kAuWriterId = 'u';

class AuWriter final : public FileOutputMode {
 public:
  static constexpr size_t kFixedHeaderSize = 24;
  AuWriter()
      : FileOutputMode("Sun audio file", kAuWriterId, 8000,
                       common::ENC_MONO | common::ENC_SIGNED | common::ENC_ULAW, "output.au") {}
  int32_t open() override;

 protected:
  size_t convert(int32_t* buffer, int32_t samples) override;
  void patch_header() override;
};

AuWriter& au_writer();

}  // namespace melvanor::output
