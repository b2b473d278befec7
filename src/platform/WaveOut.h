#pragma once
// The wave-out layer: the sound card as the audio-device output mode sees it. Device 0
// is the ALSA PCM device "default", or the one MELVANOR_AUDIO_DEVICE names; the name
// "simulated" selects a simulated card that plays at real-time pace
// (platform/WaveOutSimulated.h).
//
// An open device owns one writer thread, which alone touches the sound card. write()
// only queues a block; blocks play in the order written, and every block that write()
// accepted is handed back to the completion callback exactly once, on the writer
// thread: when it has gone to the card, when reset() dropped it, or when the device
// failed (an unplugged card). After a failure write() refuses every block and error()
// tells why.
#include <cstdint>
#include <memory>
#include <string>

namespace melvanor::platform {

// Linear PCM: 16-bit signed little-endian or 8-bit unsigned samples, interleaved.
struct WaveFormat {
  int32_t channels = 2;
  int32_t rate = 22050;
  int32_t bits = 16;

  int32_t block_align() const { return channels * (bits / 8); }
  int32_t bytes_per_second() const { return rate * block_align(); }
};

// One block of audio handed to write(). The memory stays the caller's, and must stay
// valid until the block comes back through the completion callback.
struct WaveBlock {
  const uint8_t* data = nullptr;
  uint32_t bytes = 0;  // a whole number of frames
  void* user = nullptr;
};

// Called on the writer thread for every accepted block, once.
using WaveDoneCallback = void (*)(WaveBlock* block, void* context);

enum class WaveOutStatus : int32_t {
  Ok = 0,
  NoDevice,   // the device does not exist
  BadFormat,  // the device refuses the sample format, the channel count or the rate
  Failed,     // any other failure (a busy device, a broken configuration)
};

class WaveOutDevice {
 public:
  virtual ~WaveOutDevice() = default;
  // Queues the block: 0, or an error number when the block was not taken (a failed or
  // closed device, a block that is not a whole number of frames).
  virtual int32_t write(WaveBlock* block) = 0;
  // Stops at once: queued and buffered audio is dropped and every queued block comes
  // back through the callback before reset() returns.
  virtual void reset() = 0;
  // Plays out every queued block, then closes (after an interrupt: drops them instead).
  // Every block has come back when close() returns; closing again does nothing.
  virtual void close() = 0;
  // 0 while the device works; the error number once it failed.
  virtual int32_t error() const = 0;
  virtual std::string error_text() const = 0;
  // The buffer the card granted, in frames.
  virtual int32_t buffer_frames() const = 0;
};

// 1 when device 0 can be opened (also when it is busy), else 0.
int32_t wave_out_device_count();
// Asks device 0 whether it plays the format, without opening it for playing.
WaveOutStatus wave_out_query(const WaveFormat& format);
// Opens device 0 for playing; none, with the reason in `status`, on failure.
std::unique_ptr<WaveOutDevice> wave_out_open(const WaveFormat& format, WaveDoneCallback done,
                                             void* context, WaveOutStatus& status);

// The name of device 0: MELVANOR_AUDIO_DEVICE when set and not empty, else "default".
std::string wave_out_device_name();
constexpr const char* kSimulatedDeviceName = "simulated";

}  // namespace melvanor::platform
