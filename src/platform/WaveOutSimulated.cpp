/*
 * Imitates a sound card with arithmetic on the steady clock instead of hardware. Opening checks
 * the shared settings and creates a sink that copies what it needs from them, so later changes
 * reach only sinks opened afterwards. Each write works out how much earlier audio is still
 * unplayed and takes what fits into the rest of the buffer. Settings and record live in one
 * process-wide object behind a mutex, because the writer thread updates the record while other
 * threads may read it.
 */
#include "platform/WaveOutSimulated.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/RunState.h"
#include "platform/WaveOutSink.h"

namespace melvanor::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct SimulatedCard {
  std::mutex mutex;
  SimulatedCardSettings settings;
  SimulatedCardRecord record;
};

SimulatedCard& card() {
  static SimulatedCard c;
  return c;
}

// Returns a copy, so callers work without the lock. Don't call it with the lock held: the mutex is
// not recursive.
SimulatedCardSettings current_settings() {
  std::lock_guard<std::mutex> lock(card().mutex);
  return card().settings;
}

bool plays(const WaveFormat& format) {
  return (format.bits == 8 || format.bits == 16) && format.channels >= 1 && format.channels <= 2 &&
         format.rate >= 4000 && format.rate <= 192000;
}

// The card plays `rate` frames a second from a buffer of a tenth of a second. The
// moment the buffer runs empty is anchor + written / rate; a write after that moment
// (an underrun) starts a new anchor.
class SimulatedSink final : public PcmSink {
 public:
  SimulatedSink(const WaveFormat& format, const SimulatedCardSettings& settings)
      : rate_(format.rate), frame_bytes_(format.block_align()),
        capacity_(std::max<long>(1, format.rate / 10)), period_(std::max<long>(1, capacity_ / 4)),
        fail_after_(settings.fail_after_frames), record_(settings.record) {
    anchor_ = Clock::now();
  }

  long write(const uint8_t* data, long frames) override {
    const Clock::time_point now = Clock::now();
    // The buffer has run dry, or nothing was written yet, so playing time counts from this write.
    // Without the new anchor, the idle time would count as time in which the new frames had
    // already played.
    if (empty_at() <= now) {
      anchor_ = now;
      written_ = 0;
    }
    const long room = capacity_ - buffered(now);
    if (room <= 0) return 0;
    long take = std::min(room, frames);
    // Takes the frames up to the limit first and fails on the next write: with a limit of 1000 and
    // 900 already taken, an offer of 300 returns 100, then -ENODEV.
    if (fail_after_ >= 0 && total_ + take > fail_after_) {
      take = static_cast<long>(fail_after_ - total_);
      if (take <= 0) return -ENODEV;
    }
    written_ += take;
    total_ += take;
    std::lock_guard<std::mutex> lock(card().mutex);
    SimulatedCardRecord& record = card().record;
    record.frames += take;
    if (record_) record.bytes.insert(record.bytes.end(), data, data + take * frame_bytes_);
    return take;
  }

  int wait_descriptors(pollfd*, int, int& timeout_ms) override {
    // Until a period of the buffer has played.
    const long excess = buffered(Clock::now()) - (capacity_ - period_);
    // At 22050 frames a second the buffer holds 2205 and a period is 551. A full buffer exceeds
    // 2205 - 551 = 1654 by 551 frames, which gives a wait of 25 ms.
    timeout_ms = excess <= 0 ? 0 : std::max(1, static_cast<int>(std::ceil(excess * 1000.0 / rate_)));
    return 0;
  }

  bool ready(pollfd*, int) override { return true; }
  // Nothing can be repaired here, so the error goes back unchanged and the writer thread fails the
  // device.
  int recover(int error) override { return error; }

  void drop() override {
    anchor_ = Clock::now();
    written_ = 0;
    std::lock_guard<std::mutex> lock(card().mutex);
    ++card().record.resets;
  }

  void drain() override {
    // At most the buffer's 100 ms; an interrupt ends it at once.
    while (Clock::now() < empty_at() && common::run_state().interrupted.load() == 0) {
      // Sleeps in steps of at most 5 ms so that the loop condition sees an interrupt soon.
      std::this_thread::sleep_for(std::min<Clock::duration>(empty_at() - Clock::now(),
                                                            std::chrono::milliseconds(5)));
    }
    std::lock_guard<std::mutex> lock(card().mutex);
    ++card().record.drains;
  }

  std::string error_text(int error) const override {
    // Errors arrive as negative numbers, while strerror() expects the positive one.
    return error == -ENODEV ? "the simulated card was unplugged" : std::strerror(-error);
  }
  int32_t buffer_frames() const override { return static_cast<int32_t>(capacity_); }

 private:
  Clock::time_point empty_at() const {
    return anchor_ + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(static_cast<double>(written_) / rate_));
  }
  // Frames still in the buffer (rounded up: a frame being played still occupies room).
  long buffered(Clock::time_point now) const {
    const double left = std::chrono::duration<double>(empty_at() - now).count();
    // With 10 ms left at 22050 frames a second, 220.5 becomes 221, so write() never counts the
    // partly played frame as room.
    return left <= 0 ? 0 : static_cast<long>(std::ceil(left * rate_));
  }

  const int32_t rate_;
  const int32_t frame_bytes_;
  const long capacity_;
  const long period_;
  const int64_t fail_after_;
  const bool record_;
  Clock::time_point anchor_;
  int64_t written_ = 0;  // frames since the anchor
  // Unlike written_, this survives underruns and drops, so the failure limit applies to the whole
  // life of the sink.
  int64_t total_ = 0;    // frames since the open
};

}  // namespace

void configure_simulated_card(const SimulatedCardSettings& settings) {
  std::lock_guard<std::mutex> lock(card().mutex);
  card().settings = settings;
  card().record = SimulatedCardRecord{};
}

SimulatedCardRecord simulated_card_record() {
  std::lock_guard<std::mutex> lock(card().mutex);
  return card().record;
}

int32_t simulated_device_count() { return current_settings().present ? 1 : 0; }

WaveOutStatus simulated_query(const WaveFormat& format) {
  const SimulatedCardSettings settings = current_settings();
  if (!settings.present) return WaveOutStatus::NoDevice;
  return settings.refuse_format || !plays(format) ? WaveOutStatus::BadFormat : WaveOutStatus::Ok;
}

std::unique_ptr<PcmSink> simulated_open(const WaveFormat& format, WaveOutStatus& status) {
  const SimulatedCardSettings settings = current_settings();
  status = simulated_query(format);
  // The query doesn't look at refuse_open, so a format can pass there and the open still fail, as
  // with a busy card.
  if (status == WaveOutStatus::Ok && settings.refuse_open) status = WaveOutStatus::Failed;
  if (status != WaveOutStatus::Ok) return nullptr;
  {
    // Reached only by successful opens, so refused ones leave the record as it was.
    std::lock_guard<std::mutex> lock(card().mutex);
    card().record.format = format;
    ++card().record.opens;
  }
  return std::make_unique<SimulatedSink>(format, settings);
}

}  // namespace melvanor::platform
