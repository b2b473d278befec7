#pragma once
// Inside the wave-out layer: what a sound card backend (ALSA, the simulated card) offers
// the writer thread. A sink is used by one thread at a time; it never blocks except in
// drain().
#include <poll.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/WaveOut.h"

namespace melvanor::platform {

class PcmSink {
 public:
  virtual ~PcmSink() = default;
  // Takes up to `frames` frames without waiting: the frames taken (0 when there is no
  // room now), or a negative error number.
  virtual long write(const uint8_t* data, long frames) = 0;
  // How to wait for room: fills up to `max` descriptors and returns their count, and
  // sets `timeout_ms` (-1: until a descriptor is ready).
  virtual int wait_descriptors(pollfd* fds, int max, int& timeout_ms) = 0;
  // After poll(): true when writing may go on (room, or an error to learn by writing).
  virtual bool ready(pollfd* fds, int count) = 0;
  // Tries to continue after a write error (an underrun, a suspend): 0 when it can.
  virtual int recover(int error) = 0;
  // Discards the buffered audio; the sink takes frames again afterwards.
  virtual void drop() = 0;
  // Waits until the buffered audio has played.
  virtual void drain() = 0;
  virtual std::string error_text(int error) const = 0;
  virtual int32_t buffer_frames() const = 0;
};

// Runs the writer thread over the sink.
std::unique_ptr<WaveOutDevice> make_queued_device(std::unique_ptr<PcmSink> sink,
                                                  const WaveFormat& format, WaveDoneCallback done,
                                                  void* context, WaveOutStatus& status);

// The ALSA backend on the named PCM device.
int32_t alsa_device_count(const std::string& name);
WaveOutStatus alsa_query(const std::string& name, const WaveFormat& format);
std::unique_ptr<PcmSink> alsa_open(const std::string& name, const WaveFormat& format,
                                   WaveOutStatus& status);

// The simulated card.
int32_t simulated_device_count();
WaveOutStatus simulated_query(const WaveFormat& format);
std::unique_ptr<PcmSink> simulated_open(const WaveFormat& format, WaveOutStatus& status);

}  // namespace melvanor::platform
