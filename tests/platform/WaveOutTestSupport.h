#pragma once
// Helpers of the wave-out tests: blocks with recognisable contents, a completion
// callback that records what came back and on which thread, and the device choice.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/WaveOut.h"

namespace melvanor::testing {

// Sets MELVANOR_AUDIO_DEVICE for the scope of a test.
class ScopedAudioDevice {
 public:
  explicit ScopedAudioDevice(const std::string& name) {
    if (const char* old = std::getenv("MELVANOR_AUDIO_DEVICE")) saved_ = old, had_ = true;
    setenv("MELVANOR_AUDIO_DEVICE", name.c_str(), 1);
  }
  ~ScopedAudioDevice() {
    if (had_) {
      setenv("MELVANOR_AUDIO_DEVICE", saved_.c_str(), 1);
    } else {
      unsetenv("MELVANOR_AUDIO_DEVICE");
    }
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// `count` blocks of `frames` 16-bit mono frames; block k holds the values k*frames + i, so
// the played stream is 0, 1, 2, ... when the blocks play in order.
class TestBlocks {
 public:
  TestBlocks(int count, int frames) : data_(count), blocks_(count) {
    for (int k = 0; k < count; ++k) {
      data_[k].resize(static_cast<size_t>(frames) * 2);
      for (int i = 0; i < frames; ++i) {
        const uint16_t v = static_cast<uint16_t>(k * frames + i);
        data_[k][2 * i] = static_cast<uint8_t>(v & 0xFF);
        data_[k][2 * i + 1] = static_cast<uint8_t>(v >> 8);
      }
      blocks_[k].data = data_[k].data();
      blocks_[k].bytes = static_cast<uint32_t>(data_[k].size());
      blocks_[k].user = reinterpret_cast<void*>(static_cast<intptr_t>(k));
    }
  }
  platform::WaveBlock* operator[](int k) { return &blocks_[k]; }
  int size() const { return static_cast<int>(blocks_.size()); }
  // All blocks' bytes in order.
  std::vector<uint8_t> stream(int count) const {
    std::vector<uint8_t> out;
    for (int k = 0; k < count; ++k) out.insert(out.end(), data_[k].begin(), data_[k].end());
    return out;
  }

 private:
  std::vector<std::vector<uint8_t>> data_;
  std::vector<platform::WaveBlock> blocks_;
};

// The completion callback's record: block numbers in the order they came back.
class Completions {
 public:
  static void callback(platform::WaveBlock* block, void* context) {
    auto* self = static_cast<Completions*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->order_.push_back(static_cast<int>(reinterpret_cast<intptr_t>(block->user)));
    if (std::this_thread::get_id() == self->caller_) self->on_caller_thread_ = true;
    self->changed_.notify_all();
  }
  std::vector<int> order() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return order_;
  }
  bool on_caller_thread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return on_caller_thread_;
  }
  // Waits up to `limit` for `count` completions; true when they came.
  bool wait_for(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return order_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> order_;
  std::thread::id caller_ = std::this_thread::get_id();
  bool on_caller_thread_ = false;
};

inline std::vector<int> iota(int count) {
  std::vector<int> v;
  for (int i = 0; i < count; ++i) v.push_back(i);
  return v;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace melvanor::testing
