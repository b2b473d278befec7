#pragma once
// The contract of an output mode (audio device, file writers, event listing): format
// settings plus operations. The list of modes lives in output/; the engine and the
// readers reach the current one through current_output().
#include <array>
#include <cstdint>
#include <string>

namespace melvanor::midi {
struct MidiEvent;
}

namespace melvanor::common {

enum EncodingFlag : int32_t {
  ENC_MONO = 0x01,
  ENC_SIGNED = 0x02,
  ENC_16BIT = 0x04,
  ENC_ULAW = 0x08,
  ENC_ALAW = 0x10,
  ENC_BYTESWAP = 0x20,
};

// `flags` bit 0: the mode renders audio (the engine loads instruments before playing).
constexpr int32_t kModeRendersAudio = 0x01;

class OutputMode {
 public:
  OutputMode(const char* description, char id, int32_t rate, int32_t encoding, int32_t flags,
             const char* file_name)
      : rate(rate), encoding(encoding), flags(flags), description(description), id(id),
        file_name(file_name ? file_name : ""), has_file_name(file_name != nullptr) {}
  virtual ~OutputMode() = default;

  int32_t rate;
  int32_t encoding;
  int32_t flags;
  int32_t fd = -1;  // -1 while closed
  std::array<int32_t, 5> extra{};
  const char* description;
  char id;
  std::string file_name;  // "-" means standard output
  bool has_file_name;

  // Receives the song's events one by one; 0 or a command code.
  virtual int32_t event_handler(const midi::MidiEvent& event) = 0;
  // 0 on success, -1 after the mode reported its own failure.
  virtual int32_t open() = 0;
  // Must accept a mode that is not open.
  virtual void close() = 0;
  // Converts `frames` sample frames of the mix buffer in place and sends them out.
  virtual void output(int32_t* buffer, int32_t frames) = 0;
  virtual int32_t flush() { return 0; }
  virtual void purge() {}
  // Sample frames played so far; -1 when the mode cannot tell.
  virtual int32_t current_position() { return -1; }
  // Called after each output block; non-zero while audio is still pending.
  virtual int32_t poll() { return 0; }

  bool is_open() const { return fd != -1; }
  bool renders_audio() const { return (flags & kModeRendersAudio) != 0; }
  int32_t channels() const { return (encoding & ENC_MONO) ? 1 : 2; }
};

OutputMode* current_output_or_null();
OutputMode& current_output();
void set_current_output(OutputMode* mode);

// The output rate in Hz that the whole engine works at (the current mode's rate;
// 22050 before a mode is installed).
int32_t output_rate();

}  // namespace melvanor::common
