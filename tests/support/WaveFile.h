#pragma once
// Reads what the program wrote as a PCM RIFF WAVE file and measures it: loudness,
// pitch and where notes begin, over a stretch of seconds or of frames. The measures
// also serve any series of samples (a channel, a slice, an envelope).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

namespace melvanor::testing {

// Frequency in Hz over the points [from, to) of x, sampled `rate` times a second, from
// its rising zero crossings (interpolated): the pitch of a pure tone, and of most
// others a multiple of it. 0 with fewer than two crossings.
inline double zero_crossing_frequency(std::span<const double> x, int32_t rate, size_t from = 0,
                                      size_t to = SIZE_MAX) {
  to = std::min(to, x.size());
  double first = -1, last = -1;
  int32_t crossings = 0;
  for (size_t i = std::max<size_t>(from, 1); i < to; ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = static_cast<double>(i - 1) + -x[i - 1] / (x[i] - x[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings < 2 ? 0 : (crossings - 1) / (last - first) * rate;
}

// The length in points of every cycle between two rising zero crossings.
inline std::vector<double> cycle_lengths(std::span<const double> x) {
  std::vector<double> out;
  double previous = -1;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (previous >= 0) out.push_back(at - previous);
      previous = at;
    }
  }
  return out;
}

// Root mean square of the points [from, to) of x; 0 for none.
inline double rms_of(std::span<const double> x, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, x.size());
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += x[i] * x[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// The points where the sound begins: louder than `level` (by default a tenth of the
// peak) after at least `gap` quieter points.
inline std::vector<size_t> onsets(std::span<const double> x, size_t gap = 2000, double level = -1) {
  if (level < 0) {
    double peak = 0;
    for (double v : x) peak = std::max(peak, std::abs(v));
    level = 0.1 * peak;
  }
  std::vector<size_t> found;
  size_t quiet = gap;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::abs(x[i]) > level) {
      if (quiet >= gap) found.push_back(i);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return found;
}

struct WaveFile {
  int32_t rate = 0;
  int32_t channels = 0;
  int32_t bits = 0;
  // The data chunk; to the end of the file when its length was left open (as written
  // to standard output) or runs past it.
  std::vector<uint8_t> data;
  std::vector<double> mono;  // of a 16-bit file: the channels averaged, -1..1

  static WaveFile read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return parse({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
  }

  static WaveFile parse(const std::vector<uint8_t>& b) {
    auto le32 = [&b](size_t at) {
      return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
    };
    WaveFile w;
    for (size_t at = 12; at + 8 <= b.size();) {
      const uint32_t size = le32(at + 4);
      if (std::memcmp(&b[at], "fmt ", 4) == 0 && at + 24 <= b.size()) {
        w.channels = b[at + 10] | (b[at + 11] << 8);
        w.rate = static_cast<int32_t>(le32(at + 12));
        w.bits = b[at + 22] | (b[at + 23] << 8);
      } else if (std::memcmp(&b[at], "data", 4) == 0 && w.channels > 0) {
        const bool open = size == 0 || size == 0xFFFFFFFFu;
        const size_t end = open ? b.size() : std::min<size_t>(b.size(), at + 8 + static_cast<size_t>(size));
        w.data.assign(b.begin() + static_cast<std::ptrdiff_t>(at + 8),
                      b.begin() + static_cast<std::ptrdiff_t>(end));
        if (w.bits == 16) {
          const size_t frame = 2 * static_cast<size_t>(w.channels);
          for (size_t p = 0; p + frame <= w.data.size(); p += frame) {
            double sum = 0;
            for (int32_t c = 0; c < w.channels; ++c) sum += w.sample16(p + 2 * c) / 32768.0;
            w.mono.push_back(sum / w.channels);
          }
        }
        break;
      }
      at += 8 + static_cast<size_t>(size) + (size & 1);
    }
    return w;
  }

  // The samples, interleaved, as signed values (8-bit WAVE is unsigned).
  std::vector<int32_t> samples() const {
    std::vector<int32_t> out;
    if (bits == 16) {
      for (size_t p = 0; p + 1 < data.size(); p += 2) out.push_back(sample16(p));
    } else if (bits == 8) {
      for (uint8_t v : data) out.push_back(v - 128);
    }
    return out;
  }
  // One channel of a 16-bit file, -1..1.
  std::vector<double> channel(int32_t c) const {
    std::vector<double> out;
    const size_t frame = 2 * static_cast<size_t>(channels);
    for (size_t p = 2 * static_cast<size_t>(c); bits == 16 && c < channels && p + 1 < data.size();
         p += frame) {
      out.push_back(sample16(p) / 32768.0);
    }
    return out;
  }

  size_t frames() const { return mono.size(); }
  double seconds() const { return rate > 0 ? static_cast<double>(mono.size()) / rate : 0; }
  // The frame at `seconds`, within the file.
  size_t frame_at(double seconds) const {
    return std::min(mono.size(), static_cast<size_t>(std::max(0.0, seconds) * rate));
  }

  // Root mean square over [from, to) seconds.
  double rms(double from, double to) const { return rms_of(mono, frame_at(from), frame_at(to)); }
  // Frequency over [from, to) seconds, and over the frames [from, to).
  double frequency(double from, double to) const { return frame_frequency(frame_at(from), frame_at(to)); }
  double frame_frequency(size_t from, size_t to) const {
    return zero_crossing_frequency(mono, rate, from, to);
  }
  // The frames where notes begin after `gap` quieter frames.
  std::vector<size_t> onsets(size_t gap = 2000, double level = -1) const {
    return testing::onsets(mono, gap, level);
  }

 private:
  int16_t sample16(size_t at) const { return static_cast<int16_t>(data[at] | (data[at + 1] << 8)); }
};

}  // namespace melvanor::testing
