#pragma once
// The Standard MIDI File reader: header, tracks, running status, meta events, texts.
// Events go into the event list (EventList.h) with tick times; read_song then
// converts the list (EventConverter.h).
#include <cstdint>

#include "io/Url.h"

namespace melvanor::midi {

// A read-ahead buffer over a song stream: the reader takes the song byte by byte, and
// a call through the stream for each byte would cost more than the rest of the work.
class SmfInput {
 public:
  explicit SmfInput(io::URL& url) : url_(url) {}
  SmfInput(const SmfInput&) = delete;
  SmfInput& operator=(const SmfInput&) = delete;

  // The next byte, or -1 at the end of the stream or on a read error.
  int32_t read_byte() { return pos_ < end_ ? buffer_[pos_++] : refill_and_read(); }
  // Exactly n bytes, or false.
  bool read(void* destination, int64_t n);
  // Skips n bytes; returns how many were skipped (fewer only at the end or on error).
  int64_t skip(int64_t n);
  // Position in the stream, or -1 when the stream cannot tell it.
  int64_t position();
  // True once a read of the stream failed (not at a plain end of the stream).
  bool failed() const { return failed_; }
  // The text of the read error (only meaningful when failed()).
  const char* error_text() const;
  io::URL& url() { return url_; }

 private:
  int32_t refill_and_read();
  bool refill();

  io::URL& url_;
  uint8_t buffer_[8192];
  int32_t pos_ = 0;
  int32_t end_ = 0;
  bool failed_ = false;
  int32_t error_code_ = 0;
};

// The longest text event read whole; the rest of a longer one is skipped.
constexpr int32_t kMaxTextBytes = 8191;
// A system-exclusive message longer than this is skipped without being interpreted.
constexpr int32_t kMaxSysexBytes = 65536;

// After "MThd": 0 success, 1 failure (reported).
int32_t read_smf(io::URL& url);
// 0 at End of Track, -1 on read errors or when the event limit has been hit, -2 for
// a bad track header.
int32_t read_track(SmfInput& in, int32_t track, bool restart);
// A value >= 0, -1 at the end of the stream or on a read error, -2 for a quantity
// longer than four bytes (both reported).
int32_t read_vlq(SmfInput& in);
// The controller conversion shared with the other song readers: controller n with
// value v (0..127) on the composed channel becomes its event at `time` (or an info
// line for controllers that make none).
void add_controller_event(int32_t time, int32_t channel, int32_t controller, int32_t value);

}  // namespace melvanor::midi
