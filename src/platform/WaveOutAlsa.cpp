// The ALSA backend of the wave-out layer.
#include <alsa/asoundlib.h>

#include <cerrno>
#include <mutex>

#include "platform/WaveOutSink.h"

namespace melvanor::platform {

namespace {

// About 100 ms of audio in the card's buffer, in four periods.
constexpr unsigned kBufferMicroseconds = 100000;
constexpr unsigned kPeriodMicroseconds = 25000;

void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

// libasound prints its own diagnostics to standard error (several lines for a missing
// card) unless a handler takes them; the layer reports failures itself.
void quiet_alsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(ignore_alsa_error); });
}

// Anything but 8 bits maps to 16-bit samples, so restrict_to() has to turn other widths away
// before it gets here.
snd_pcm_format_t pcm_format(const WaveFormat& format) {
  return format.bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
}

// Restricts the configuration space to the format; false when the device refuses it.
bool restrict_to(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, const WaveFormat& format) {
  if (format.bits != 8 && format.bits != 16) return false;
  if (format.channels < 1 || format.rate < 1) return false;
  // Starts from everything the device can do and narrows it step by step; the chain ends at the
  // first refusal. The final 0 asks for exactly this rate, not a nearby one.
  return snd_pcm_hw_params_any(pcm, hw) >= 0 &&
         snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
         snd_pcm_hw_params_set_format(pcm, hw, pcm_format(format)) >= 0 &&
         snd_pcm_hw_params_set_channels(pcm, hw, static_cast<unsigned>(format.channels)) >= 0 &&
         snd_pcm_hw_params_set_rate(pcm, hw, static_cast<unsigned>(format.rate), 0) >= 0;
}

// A busy device (-EBUSY) counts as Failed, not NoDevice, because it does exist.
WaveOutStatus open_failure(int error) {
  return error == -ENOENT || error == -ENODEV || error == -ENXIO ? WaveOutStatus::NoDevice
                                                                 : WaveOutStatus::Failed;
}

class AlsaSink final : public PcmSink {
 public:
  // Takes over the open handle; the destructor closes it, also when configure() fails.
  explicit AlsaSink(snd_pcm_t* pcm) : pcm_(pcm) {}
  ~AlsaSink() override { snd_pcm_close(pcm_); }

  // Sets the hardware and software parameters; reads back what the device granted.
  WaveOutStatus configure(const WaveFormat& format) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if (!restrict_to(pcm_, hw, format)) return WaveOutStatus::BadFormat;
    unsigned buffer_time = kBufferMicroseconds;
    unsigned period_time = kPeriodMicroseconds;
    // The two times are wishes: the device picks the nearest values it supports, and the results
    // are ignored because any granted size will do. The size that counts is read back once the
    // parameters are installed.
    snd_pcm_hw_params_set_buffer_time_near(pcm_, hw, &buffer_time, nullptr);
    snd_pcm_hw_params_set_period_time_near(pcm_, hw, &period_time, nullptr);
    if (snd_pcm_hw_params(pcm_, hw) < 0) return WaveOutStatus::Failed;
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_uframes_t period = 0;
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);
    snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
    buffer_frames_ = static_cast<int32_t>(buffer);

    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm_, sw) == 0) {
      // Lets poll() report room only when a whole period is free. With the 25 ms period granted,
      // the writer thread wakes about 40 times a second instead of for every few frames.
      snd_pcm_sw_params_set_avail_min(pcm_, sw, period > 0 ? period : 1);
      snd_pcm_sw_params(pcm_, sw);
    }
    return snd_pcm_prepare(pcm_) == 0 ? WaveOutStatus::Ok : WaveOutStatus::Failed;
  }

  long write(const uint8_t* data, long frames) override {
    const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, data, static_cast<snd_pcm_uframes_t>(frames));
    // A full buffer is not an error: 0 sends the writer thread into its wait, while other negative
    // values go to recover(). A positive result may be smaller than `frames`, and the writer then
    // continues from the new offset.
    if (n == -EAGAIN) return 0;
    return static_cast<long>(n);
  }

  int wait_descriptors(pollfd* fds, int max, int& timeout_ms) override {
    // A generous timeout, so that a device that never signals still gets retried.
    timeout_ms = 200;
    const int count = snd_pcm_poll_descriptors_count(pcm_);
    // With no descriptors to offer, the writer thread polls just its own wake-up descriptor and
    // tries again after the timeout.
    if (count <= 0 || count > max) return 0;
    return snd_pcm_poll_descriptors(pcm_, fds, static_cast<unsigned>(count));
  }

  bool ready(pollfd* fds, int count) override {
    unsigned short revents = 0;
    // The raw poll results can't be read directly, since a PCM plugin may give its descriptors
    // another meaning; ALSA translates them into playback events.
    if (snd_pcm_poll_descriptors_revents(pcm_, fds, static_cast<unsigned>(count), &revents) < 0) {
      return true;  // the next write tells what is wrong
    }
    // Errors and hang-ups count as ready too, so that the next write runs and returns the actual
    // error code.
    return (revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
  }

  int recover(int error) override {
    // An interrupted call, an underrun and a suspended device can be repaired, and 0 then makes
    // the writer retry the same block. Any other code is returned unchanged, which makes the
    // writer fail the device. The last argument keeps ALSA from printing a message.
    if (error == -EINTR || error == -EPIPE || error == -ESTRPIPE) return snd_pcm_recover(pcm_, error, 1);
    return error;
  }

  void drop() override {
    snd_pcm_drop(pcm_);
    // Dropping leaves the stream stopped; it must be prepared again before it accepts the writes
    // that follow a reset.
    snd_pcm_prepare(pcm_);
  }

  void drain() override {
    // The device was opened non-blocking, and in that mode the drain would return at once instead
    // of waiting for the buffered audio to play.
    snd_pcm_nonblock(pcm_, 0);
    snd_pcm_drain(pcm_);
  }

  std::string error_text(int error) const override { return snd_strerror(error); }
  int32_t buffer_frames() const override { return buffer_frames_; }

 private:
  snd_pcm_t* pcm_;
  int32_t buffer_frames_ = 0;
};

}  // namespace

int32_t alsa_device_count(const std::string& name) {
  quiet_alsa();
  snd_pcm_t* pcm = nullptr;
  // Non-blocking, so that a device in use answers -EBUSY at once instead of holding up the caller
  // until it is free.
  const int error = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (error == 0) {
    snd_pcm_close(pcm);
    return 1;
  }
  return error == -EBUSY ? 1 : 0;
}

WaveOutStatus alsa_query(const std::string& name, const WaveFormat& format) {
  quiet_alsa();
  snd_pcm_t* pcm = nullptr;
  const int error = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (error < 0) return open_failure(error);
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  // Narrows a local parameter set that is never installed, so the device's own configuration stays
  // untouched.
  const bool supported = restrict_to(pcm, hw, format);
  snd_pcm_close(pcm);
  return supported ? WaveOutStatus::Ok : WaveOutStatus::BadFormat;
}

std::unique_ptr<PcmSink> alsa_open(const std::string& name, const WaveFormat& format,
                                   WaveOutStatus& status) {
  quiet_alsa();
  snd_pcm_t* pcm = nullptr;
  const int error = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (error < 0) {
    status = open_failure(error);
    return nullptr;
  }
  auto sink = std::make_unique<AlsaSink>(pcm);
  status = sink->configure(format);
  // Returning here destroys the sink, which closes the handle.
  if (status != WaveOutStatus::Ok) return nullptr;
  return sink;
}

}  // namespace melvanor::platform
