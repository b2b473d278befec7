#pragma once
// Reading back what melvanor wrote: the layout of a RIFF WAVE, Sun audio or AIFF file
// from its header, the figures of its samples (length, peak, clipped samples; FLAC
// files are decoded with libFLAC for them), the in-place gain that --peak applies to
// 16-bit samples, and the name a Sun audio header carries.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace melvanor::batch {

enum class SampleCoding { Unsigned8, Signed8, Signed16Le, Signed16Be, MuLaw, ALaw };

struct AudioLayout {
  SampleCoding coding = SampleCoding::Signed16Le;
  int32_t channels = 0;
  int32_t rate = 0;
  uint64_t data_offset = 0;
  uint64_t data_bytes = 0;  // what the file holds, whatever the header's length field says

  int32_t sample_bytes() const {
    return coding == SampleCoding::Signed16Le || coding == SampleCoding::Signed16Be ? 2 : 1;
  }
  bool sixteen_bit() const { return sample_bytes() == 2; }
  uint64_t frames() const { return data_bytes / (static_cast<uint64_t>(sample_bytes()) * channels); }
};

// How many bytes from the file's start the header parser wants at most.
inline constexpr size_t kAudioHeaderBytes = 64 * 1024;

// The layout from the first bytes of a file of `file_size` bytes; nothing when the
// header is not one of the three formats or does not hold together.
std::optional<AudioLayout> parse_audio_header(std::span<const uint8_t> head, uint64_t file_size);

// Peak and clipped samples, accumulated over blocks of sample bytes. Samples are
// compared on the 16-bit scale; a clipped sample is one at the coding's extreme value.
class SampleMeter {
 public:
  explicit SampleMeter(SampleCoding coding) : coding_(coding) {}
  // Whole samples only: a trailing part of a sample is ignored.
  void add(std::span<const uint8_t> bytes);
  int32_t peak() const { return peak_; }  // 0..32768
  uint64_t clipped() const { return clipped_; }

 private:
  SampleCoding coding_;
  int32_t peak_ = 0;
  uint64_t clipped_ = 0;
};

// The peak as dBFS (full scale 32768); -infinity for silence.
double peak_to_dbfs(int32_t peak);

struct AudioFigures {
  AudioLayout layout;  // for FLAC only the channels and the rate
  uint64_t frames = 0;
  double seconds = 0;
  int32_t peak = 0;
  uint64_t clipped = 0;
};

// Reads the whole file (WAVE, Sun audio, AIFF or FLAC); nothing and `error` set when it
// cannot be read or parsed.
std::optional<AudioFigures> measure_audio_file(const std::string& path, std::string& error);

// Multiplies every 16-bit sample by `gain` (rounded, saturated), in place.
bool scale_audio_file(const std::string& path, const AudioLayout& layout, double gain, std::string& error);

// Gives a Sun audio file the name `name` as its header's annotation (melvanor writes
// the -o name there, which was the temporary one). The file may be rewritten under
// the same path.
bool restamp_au_name(const std::string& path, const std::string& name, std::string& error);

}  // namespace melvanor::batch
