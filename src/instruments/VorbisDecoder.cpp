/*
 * Decodes an Ogg Vorbis stream held in memory into 16-bit points of its first channel.
 * libvorbisfile pulls the bytes through the read, seek and tell callbacks, which share one
 * MemoryStream on the stack of decode_vorbis. The decoder then takes float blocks until the limit,
 * the end or an error, and converts each point as it arrives.
 */
#include "instruments/VorbisDecoder.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace melvanor::instruments {

namespace {

// libvorbisfile reads the stream through these callbacks over the bytes in memory.
struct MemoryStream {
  std::span<const uint8_t> bytes;
  size_t position = 0;
};

size_t read_memory(void* out, size_t size, size_t count, void* source) {
  auto& m = *static_cast<MemoryStream*>(source);
  // Guards the division below.
  if (size == 0) return 0;
  // Counts whole items only: with 10 bytes left and a size of 4, 2 items are copied and the
  // position moves by 8.
  const size_t items = std::min(count, (m.bytes.size() - m.position) / size);
  std::memcpy(out, m.bytes.data() + m.position, items * size);
  m.position += items * size;
  return items;
}

int seek_memory(void* source, ogg_int64_t offset, int whence) {
  auto& m = *static_cast<MemoryStream*>(source);
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(m.position)
                                                                    : static_cast<int64_t>(m.bytes.size());
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  // Compared without adding base and offset, which could overflow. In 100 bytes at position 40,
  // offsets -40 to 60 pass; landing exactly on the end is allowed.
  if (offset < -base || offset > static_cast<int64_t>(m.bytes.size()) - base) return -1;
  m.position = static_cast<size_t>(base + offset);
  return 0;
}

long tell_memory(void* source) { return static_cast<long>(static_cast<MemoryStream*>(source)->position); }

}  // namespace

bool decode_vorbis(std::span<const uint8_t> bytes, int64_t max_frames, std::vector<int16_t>& out) {
  out.clear();
  MemoryStream stream{bytes};
  // The null entry is the close callback: the bytes belong to the caller, so there is nothing to
  // close.
  const ov_callbacks callbacks{read_memory, seek_memory, nullptr, tell_memory};
  OggVorbis_File file;
  if (ov_open_callbacks(&stream, &file, nullptr, 0, callbacks) != 0) return false;
  const vorbis_info* info = ov_info(&file, -1);
  const int channels = info != nullptr ? info->channels : 0;
  bool ok = channels > 0;
  int section = 0;
  // With max_frames of 0 or less the loop is skipped, and a valid stream gives true with no
  // points.
  while (ok && static_cast<int64_t>(out.size()) < max_frames) {
    float** pcm = nullptr;
    const long frames = ov_read_float(&file, &pcm, 4096, &section);
    if (frames == 0) break;  // the end of the stream
    if (frames < 0) {
      ok = false;  // a hole or a damaged page
      break;
    }
    // A chained stream may change its channel count; only the first channel is kept.
    const long keep = std::min<long>(frames, static_cast<long>(max_frames - static_cast<int64_t>(out.size())));
    for (long i = 0; i < keep; ++i) {
      float v = pcm[0][i] * 32768.0f;
      // NaN would pass through the clamp, and converting it to an integer is undefined.
      if (std::isnan(v)) v = 0.0f;
      // Adding or subtracting 0.5 before the truncating cast rounds to nearest: 10.6 becomes 11.1,
      // then 11. Full scale 1.0 gives 32768 and is clamped to 32767.
      out.push_back(static_cast<int16_t>(std::clamp(v >= 0 ? v + 0.5f : v - 0.5f, -32768.0f, 32767.0f)));
    }
  }
  ov_clear(&file);
  if (!ok) out.clear();
  return ok;
}

}  // namespace melvanor::instruments
