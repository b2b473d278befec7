#include "output/AudioDeviceMode.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

#include "common/InterfaceMode.h"
#include "common/Message.h"
#include "common/RunState.h"
#include "output/SampleConversion.h"
#include "platform/Clock.h"
#include "platform/Signals.h"
#include "platform/WaveOut.h"
#include "synth/EventHandler.h"
#include "synth/TraceQueue.h"

namespace melvanor::output {

namespace {

using common::MessageKind;
using common::MessageLevel;

// The main thread's waits look at the device (and the interrupted flag) this often.
constexpr auto kWaitStep = std::chrono::milliseconds(5);
constexpr uint32_t kWaitStepMs = 5;

AudioDeviceClock g_clock = platform::elapsed_seconds;

bool interrupted() { return common::run_state().interrupted.load() != 0; }

// A queued block: its wave-out header, followed in the same allocation by its bytes.
// The completion callback frees it.
platform::WaveBlock* allocate_block(uint32_t bytes) {
  void* memory = std::malloc(sizeof(platform::WaveBlock) + bytes);
  if (memory == nullptr) return nullptr;
  auto* block = new (memory) platform::WaveBlock;
  block->data = reinterpret_cast<uint8_t*>(block + 1);
  block->bytes = bytes;
  return block;
}

void free_block(platform::WaveBlock* block) { std::free(block); }

// Output mode 'd': the sound card, through the wave-out layer.
//
// The card does not say how far it has played, so the heard position is estimated
// from the clock: frames handed over since the last synchronisation (pending) count as
// played at the output rate from the moment they started (start).
class AudioDeviceMode final : public common::OutputMode {
 public:
  AudioDeviceMode()
      : OutputMode("ALSA audio driver", kAudioDeviceModeId, 22050, common::ENC_16BIT | common::ENC_SIGNED,
                   common::kModeRendersAudio, nullptr) {
    extra[0] = 16;  // buffer fragments
    // The completion callback takes the process lock; made first, it outlives this mode
    // at exit.
    common::process_lock();
  }

  int32_t event_handler(const midi::MidiEvent& event) override { return synth::handle_event(event); }

  int32_t open() override {
    device_.reset();
    pending_ = played_ = 0;
    if (platform::wave_out_device_count() == 0) {
      common::message(MessageKind::Error, MessageLevel::Normal, "No audio devices present!");
      return -1;
    }
    constexpr int32_t kNonLinear = common::ENC_BYTESWAP | common::ENC_ULAW | common::ENC_ALAW;
    if (encoding & common::ENC_16BIT) {
      encoding = (encoding & ~kNonLinear) | common::ENC_SIGNED;
    } else {
      encoding &= ~(kNonLinear | common::ENC_SIGNED);  // 8-bit output is unsigned linear
    }
    const platform::WaveFormat format{channels(), rate, (encoding & common::ENC_16BIT) ? 16 : 8};

    platform::WaveOutStatus status = platform::wave_out_query(format);
    if (status == platform::WaveOutStatus::Ok) {
      device_ = platform::wave_out_open(format, block_done, this, status);
    }
    if (device_ == nullptr) {
      common::message(MessageKind::Error, MessageLevel::Normal,
                        status == platform::WaveOutStatus::BadFormat ? "Format not supported!"
                                                                     : "Can't open audio device");
      return -1;
    }
    {
      std::lock_guard<std::mutex> lock(common::process_lock());
      queued_ = 0;
    }
    failure_reported_ = false;
    fd = 0;
    return 0;
  }

  void close() override {
    if (fd == -1) return;
    wait_for_device();  // every queued block plays
    report_failure();
    // The closed device stays until the next open, so that a call racing with a close
    // from the signal thread meets a closed device rather than a freed one.
    if (device_ != nullptr) device_->close();
    pending_ = played_ = 0;
    fd = -1;
  }

  void output(int32_t* buffer, int32_t frames) override {
    if (fd == -1 || device_ == nullptr || frames <= 0) return;
    const bool wide = (encoding & common::ENC_16BIT) != 0;
    const int32_t samples = frames * channels();
    const uint32_t bytes = static_cast<uint32_t>(samples) * (wide ? 2u : 1u);
    platform::WaveBlock* block = allocate_block(bytes);
    if (block == nullptr) {
      common::message(MessageKind::Info, MessageLevel::Normal, "GlobalAlloc failed!");
      return;
    }
    if (wide) {
      to_s16(buffer, samples);
    } else {
      to_u8(buffer, samples, channels());
    }
    std::memcpy(reinterpret_cast<uint8_t*>(block + 1), buffer, bytes);
    current_position();
    pending_ += frames;
    if (!queue_block(block)) free_block(block);
  }

  int32_t flush() override {
    if (pending_ == 0 && played_ == 0) return 0;
    // Timed events wait for the sound; the interface can still end the song. Once all
    // audio counts as heard (trace_deliver synchronised the position), calls still
    // queued lie beyond it and drain a step per round without waiting.
    while (synth::trace_deliver() == 1) {
      if (const int32_t code = ending_command(); code != 0) return code;
      if (pending_ > 0) platform::sleep_unless_interrupted(kWaitStepMs);
    }
    for (;;) {
      if (const int32_t code = ending_command(); code != 0) return code;
      current_position();
      if (pending_ <= 0) break;
      platform::sleep_unless_interrupted(kWaitStepMs);
    }
    report_failure();
    wait_for_device();
    pending_ = played_ = 0;
    return 0;
  }

  void purge() override {
    if (pending_ == 0 && played_ == 0) return;
    // The layer hands every queued block back before reset() returns.
    if (device_ != nullptr) device_->reset();
    wait_for_device();
    pending_ = played_ = 0;
  }

  int32_t current_position() override {
    const double now = g_clock();
    if (pending_ == 0) {
      start_ = now;
      return saturate(played_);
    }
    const double d = rate * (now - start_);
    if (d < static_cast<double>(pending_)) {
      if (d < 0) return 0;
      return saturate(static_cast<int64_t>(d + 0.5) + played_);
    }
    start_ = now;
    played_ += pending_;
    pending_ = 0;
    return saturate(played_);
  }

  int32_t poll() override { return 0; }

 private:
  static int32_t saturate(int64_t frames) {
    return static_cast<int32_t>(std::min<int64_t>(frames, std::numeric_limits<int32_t>::max()));
  }

  // Runs on the device's writer thread, once for every block it accepted.
  static void block_done(platform::WaveBlock* block, void* context) {
    auto* self = static_cast<AudioDeviceMode*>(context);
    free_block(block);
    {
      std::lock_guard<std::mutex> lock(common::process_lock());
      --self->queued_;
    }
    self->returned_.notify_all();
  }

  // Queues the block once fewer than extra[0] blocks are at the device; false when it
  // was not taken (the caller frees it).
  bool queue_block(platform::WaveBlock* block) {
    // A limit below 1 (-B 0) would wait forever.
    const int32_t limit = std::max(1, extra[0]);
    {
      std::unique_lock<std::mutex> lock(common::process_lock());
      while (queued_ >= limit) {
        if (interrupted()) return false;  // the audio is about to be purged
        returned_.wait_for(lock, kWaitStep);
      }
      ++queued_;  // before write(): the block may come back at once
    }
    const int32_t result = device_->write(block);
    if (result == 0) return true;
    {
      std::lock_guard<std::mutex> lock(common::process_lock());
      --queued_;
    }
    // A lost card is reported once; its blocks are dropped silently from then on.
    if (device_->error() != 0) {
      report_failure();
    } else {
      common::message(MessageKind::Info, MessageLevel::Normal, "waveOutWrite: %d", result);
    }
    return false;
  }

  // Until every queued block has come back (or an interrupt ends the run).
  void wait_for_device() {
    std::unique_lock<std::mutex> lock(common::process_lock());
    while (queued_ > 0 && !interrupted()) returned_.wait_for(lock, kWaitStep);
  }

  // The interface's next command when it ends the song, after purging; an interrupt
  // ends it as a quit does.
  int32_t ending_command() {
    int32_t code = 0;
    if (interrupted()) {
      code = common::CmdQuit;
    } else if (common::InterfaceMode* ui = common::current_interface_or_null()) {
      int32_t value = 0;
      code = ui->read(value);
    }
    if (!common::is_ending_command(code)) return 0;
    purge();
    return code;
  }

  void report_failure() {
    if (failure_reported_ || device_ == nullptr || device_->error() == 0) return;
    failure_reported_ = true;
    common::message(MessageKind::Error, MessageLevel::Normal, "Audio device error: %s",
                      device_->error_text().c_str());
  }

  int32_t queued_ = 0;                // blocks at the device; guarded by the process lock
  std::condition_variable returned_;  // a block came back
  int64_t pending_ = 0;               // frames handed over since the last synchronisation
  int64_t played_ = 0;                // frames counted as heard
  double start_ = 0.0;                // when the pending frames began to play
  bool failure_reported_ = false;
  // Last, so that it goes first: its writer thread still calls back into the members
  // above while it closes.
  std::unique_ptr<platform::WaveOutDevice> device_;
};

}  // namespace

common::OutputMode& audio_device_mode() {
  static AudioDeviceMode mode;
  return mode;
}

void set_audio_device_clock(AudioDeviceClock clock) {
  g_clock = clock != nullptr ? clock : platform::elapsed_seconds;
}

}  // namespace melvanor::output
