#include "platform/WaveOut.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "common/RunState.h"
#include "platform/WaveOutSink.h"

namespace melvanor::platform {

namespace {

constexpr int kMaxSinkDescriptors = 16;

// An open device: a queue of blocks and the writer thread that feeds them to the sink.
class QueuedDevice final : public WaveOutDevice {
 public:
  QueuedDevice(std::unique_ptr<PcmSink> sink, const WaveFormat& format, WaveDoneCallback done,
               void* context, int wake_fd)
      : sink_(std::move(sink)), frame_bytes_(static_cast<uint32_t>(format.block_align())),
        done_(done), context_(context), wake_fd_(wake_fd), buffer_frames_(sink_->buffer_frames()) {
    thread_ = std::thread([this] { run(); });
  }
  ~QueuedDevice() override { close(); }

  int32_t write(WaveBlock* block) override {
    if (block == nullptr || block->bytes % frame_bytes_ != 0) return EINVAL;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (error_ != 0) return error_;
      if (closing_) return EBADF;
      queue_.push_back(block);
    }
    wake();
    return 0;
  }

  void reset() override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closing_) return;
    reset_requested_ = true;
    wake();
    // The writer thread never blocks for long: it waits in poll(), which the wake-up
    // descriptor ends.
    reset_done_.wait(lock, [this] { return !reset_requested_; });
  }

  void close() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closing_) return;
      closing_ = true;
    }
    wake();
    thread_.join();
    sink_.reset();
    ::close(wake_fd_);
  }

  int32_t error() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }
  std::string error_text() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_ != 0 ? error_text_ : std::string();
  }
  int32_t buffer_frames() const override { return buffer_frames_; }

 private:
  void wake() {
    const uint64_t one = 1;
    ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
    (void)ignored;
  }
  void clear_wake() {
    uint64_t count;
    ssize_t ignored = ::read(wake_fd_, &count, sizeof count);
    (void)ignored;
  }

  // Waits until the wake-up descriptor fires or, with `for_room`, until the sink has
  // room again. True when the sink said it has room.
  bool wait(bool for_room) {
    pollfd fds[1 + kMaxSinkDescriptors];
    fds[0] = {wake_fd_, POLLIN, 0};
    int count = 0;
    int timeout = -1;
    if (for_room) count = sink_->wait_descriptors(fds + 1, kMaxSinkDescriptors, timeout);
    if (count < 0) count = 0;
    if (::poll(fds, static_cast<nfds_t>(1 + count), timeout) > 0 && count > 0) {
      return sink_->ready(fds + 1, count);
    }
    return false;
  }
  void pause_briefly() {
    pollfd fd{wake_fd_, POLLIN, 0};
    ::poll(&fd, 1, 2);
  }

  void complete(std::deque<WaveBlock*>& blocks) {
    for (WaveBlock* block : blocks) done_(block, context_);
    blocks.clear();
  }

  void run() {
    uint32_t offset = 0;  // bytes of the front block already written
    bool said_ready = false;  // the sink claimed room that the last write did not find
    for (;;) {
      clear_wake();
      WaveBlock* block = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool give_up = closing_ && common::run_state().interrupted.load() != 0;
        if (reset_requested_ || give_up) {
          std::deque<WaveBlock*> dropped;
          dropped.swap(queue_);
          lock.unlock();
          offset = 0;
          if (error_ == 0) sink_->drop();
          complete(dropped);
          lock.lock();
          reset_requested_ = false;
          reset_done_.notify_all();
          if (give_up) return;
          continue;
        }
        if (queue_.empty()) {
          if (closing_) break;
          lock.unlock();
          wait(false);
          continue;
        }
        block = queue_.front();
      }

      const long frames = static_cast<long>((block->bytes - offset) / frame_bytes_);
      const long taken = frames > 0 ? sink_->write(block->data + offset, frames) : 0;
      if (taken > 0 || frames == 0) {
        said_ready = false;
        offset += static_cast<uint32_t>(taken) * frame_bytes_;
        if (offset >= block->bytes) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.pop_front();
          }
          offset = 0;
          done_(block, context_);
        }
        continue;
      }
      if (taken == 0) {
        // A sink whose descriptors report room that it then does not have would make
        // this loop spin; it gets a short pause instead.
        if (said_ready) {
          pause_briefly();
          said_ready = false;
        } else {
          said_ready = wait(true);
        }
        continue;
      }
      if (sink_->recover(static_cast<int>(taken)) == 0) continue;
      fail(static_cast<int>(taken));
      offset = 0;
    }
    // Closing with nothing queued: let the card play what it holds. Only this thread
    // sets error_, so it reads it without the lock.
    if (error_ == 0) {
      if (common::run_state().interrupted.load() != 0) {
        sink_->drop();
      } else {
        sink_->drain();
      }
    }
  }

  // The card is gone: every queued block comes back and later writes are refused.
  void fail(int error) {
    std::deque<WaveBlock*> lost;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      error_ = error < 0 ? -error : error;
      if (error_ == 0) error_ = EIO;
      error_text_ = sink_->error_text(error);
      lost.swap(queue_);
    }
    complete(lost);
  }

  std::unique_ptr<PcmSink> sink_;
  const uint32_t frame_bytes_;
  const WaveDoneCallback done_;
  void* const context_;
  const int wake_fd_;
  const int32_t buffer_frames_;

  mutable std::mutex mutex_;
  std::condition_variable reset_done_;
  std::deque<WaveBlock*> queue_;  // the front block is the one being written
  bool reset_requested_ = false;
  bool closing_ = false;
  int32_t error_ = 0;
  std::string error_text_;
  std::thread thread_;
};

bool simulated(const std::string& name) { return name == kSimulatedDeviceName; }

}  // namespace

std::unique_ptr<WaveOutDevice> make_queued_device(std::unique_ptr<PcmSink> sink,
                                                  const WaveFormat& format, WaveDoneCallback done,
                                                  void* context, WaveOutStatus& status) {
  const int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    status = WaveOutStatus::Failed;
    return nullptr;
  }
  try {
    auto device = std::make_unique<QueuedDevice>(std::move(sink), format, done, context, wake_fd);
    status = WaveOutStatus::Ok;
    return device;
  } catch (...) {
    // No thread could be started (the sink was released with the half-built device).
    ::close(wake_fd);
    status = WaveOutStatus::Failed;
    return nullptr;
  }
}

std::string wave_out_device_name() {
  const char* name = std::getenv("MELVANOR_AUDIO_DEVICE");
  return name != nullptr && *name != '\0' ? std::string(name) : std::string("default");
}

int32_t wave_out_device_count() {
  const std::string name = wave_out_device_name();
  return simulated(name) ? simulated_device_count() : alsa_device_count(name);
}

WaveOutStatus wave_out_query(const WaveFormat& format) {
  const std::string name = wave_out_device_name();
  return simulated(name) ? simulated_query(format) : alsa_query(name, format);
}

std::unique_ptr<WaveOutDevice> wave_out_open(const WaveFormat& format, WaveDoneCallback done,
                                             void* context, WaveOutStatus& status) {
  const std::string name = wave_out_device_name();
  std::unique_ptr<PcmSink> sink =
      simulated(name) ? simulated_open(format, status) : alsa_open(name, format, status);
  if (sink == nullptr) return nullptr;
  return make_queued_device(std::move(sink), format, done, context, status);
}

}  // namespace melvanor::platform
