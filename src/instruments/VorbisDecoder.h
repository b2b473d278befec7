#pragma once
// Decoding of the Ogg Vorbis streams that compressed SoundFonts (SF3) hold in place of
// sample points.
#include <cstdint>
#include <span>
#include <vector>

namespace melvanor::instruments {

// Decodes the stream into 16-bit points of its first channel, at most max_frames of
// them. False when the bytes are not a Vorbis stream or break off in a damaged page;
// `out` then holds nothing.
bool decode_vorbis(std::span<const uint8_t> bytes, int64_t max_frames, std::vector<int16_t>& out);

}  // namespace melvanor::instruments
