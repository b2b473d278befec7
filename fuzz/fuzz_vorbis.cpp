// Arbitrary bytes as the Ogg Vorbis stream of a compressed SoundFont sample: decoding
// ends without a crash, returns at most the frames asked for, and gives nothing when it
// fails.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "instruments/VorbisDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small caps first, so a long stream is also cut in the middle of a packet.
  for (const int64_t most : {int64_t{100}, int64_t{1} << 19}) {
    std::vector<int16_t> points;
    const bool ok = melvanor::instruments::decode_vorbis(std::span<const uint8_t>(data, size), most, points);
    if (static_cast<int64_t>(points.size()) > most || (!ok && !points.empty())) std::abort();
  }
  return 0;
}
