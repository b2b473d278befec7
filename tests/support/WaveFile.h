#pragma once
// Reads what the program wrote as a 16-bit PCM RIFF WAVE file, with its channels
// averaged, and measures it: loudness and pitch over a stretch of seconds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace melvanor::testing {

struct WaveFile {
  int32_t rate = 0;
  int32_t channels = 0;
  std::vector<double> mono;  // -1..1

  static WaveFile read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto le32 = [&b](size_t at) {
      return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
    };
    WaveFile w;
    for (size_t at = 12; at + 8 <= b.size();) {
      const uint32_t size = le32(at + 4);
      if (std::memcmp(&b[at], "fmt ", 4) == 0 && at + 16 <= b.size()) {
        w.channels = b[at + 10] | (b[at + 11] << 8);
        w.rate = static_cast<int32_t>(le32(at + 12));
      } else if (std::memcmp(&b[at], "data", 4) == 0 && w.channels > 0) {
        const size_t end = std::min<size_t>(b.size(), at + 8 + static_cast<size_t>(size));
        const size_t frame = 2 * static_cast<size_t>(w.channels);
        for (size_t p = at + 8; p + frame <= end; p += frame) {
          double sum = 0;
          for (int32_t c = 0; c < w.channels; ++c) {
            sum += static_cast<int16_t>(b[p + 2 * c] | (b[p + 2 * c + 1] << 8)) / 32768.0;
          }
          w.mono.push_back(sum / w.channels);
        }
        break;
      }
      at += 8 + static_cast<size_t>(size);
    }
    return w;
  }

  double seconds() const { return rate > 0 ? static_cast<double>(mono.size()) / rate : 0; }

  // Root mean square over [from, to) seconds.
  double rms(double from, double to) const {
    const size_t a = index(from), z = index(to);
    double sum = 0;
    for (size_t i = a; i < z; ++i) sum += mono[i] * mono[i];
    return z > a ? std::sqrt(sum / static_cast<double>(z - a)) : 0.0;
  }

  // Frequency in Hz over [from, to) seconds from the rising zero crossings: the pitch
  // of a pure tone, and of most others a multiple of it.
  double frequency(double from, double to) const {
    const size_t a = std::max<size_t>(index(from), 1), z = index(to);
    double first = -1, last = -1;
    int32_t crossings = 0;
    for (size_t i = a; i < z; ++i) {
      if (mono[i - 1] < 0 && mono[i] >= 0) {
        const double t = static_cast<double>(i - 1) + -mono[i - 1] / (mono[i] - mono[i - 1]);
        if (first < 0) first = t;
        last = t;
        ++crossings;
      }
    }
    return crossings < 2 ? 0 : (crossings - 1) / (last - first) * rate;
  }

 private:
  size_t index(double seconds) const {
    return std::min(mono.size(), static_cast<size_t>(std::max(0.0, seconds) * rate));
  }
};

}  // namespace melvanor::testing
