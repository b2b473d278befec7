#pragma once
// What the file writers share: opening the named file (or standard output for "-"),
// writing whole buffers, counting the data bytes actually written and patching header
// fields at close.
//
// A write error is reported once ("%s: %s", file name and system text); from then on
// nothing more is written, the run is marked as failed (non-zero exit code) and the
// event handler asks the playback loop to quit, so a full disk or a reader that closed
// the pipe ends the run cleanly. Standard output is never patched or closed.
#include <cstddef>
#include <cstdint>

#include "common/OutputMode.h"

namespace melvanor::output {

class FileOutputMode : public common::OutputMode {
 public:
  FileOutputMode(const char* description, char id, int32_t rate, int32_t encoding,
                 const char* default_name)
      : OutputMode(description, id, rate, encoding, common::kModeRendersAudio, default_name) {}

  int32_t event_handler(const midi::MidiEvent& event) override;
  void close() override;
  void output(int32_t* buffer, int32_t frames) override;

  // Sample-data bytes written since open (64-bit: one file collects every song of a run).
  uint64_t data_bytes() const { return data_bytes_; }
  bool write_failed() const { return write_failed_; }

 protected:
  // Opens file_name ("-": standard output); the "%s: %s" message and false on failure.
  bool open_file();
  // Writes all of it, completing short writes; stops at an error (the first one of
  // the run is reported) and returns the bytes written.
  size_t write_bytes(const void* data, size_t size);
  // Converts `samples` mix samples in place; returns the bytes to write. By default as
  // the encoding flags name (convert_samples).
  virtual size_t convert(int32_t* buffer, int32_t samples);
  // Writes the final length fields (only called for a seekable file, not standard output).
  virtual void patch_header() {}
  // Writes a 32-bit field at `offset` when the seek there succeeds.
  void patch_field(int64_t offset, uint32_t value, bool big_endian);
  bool writing_to_stdout() const { return fd == 1 && file_name == "-"; }
  // Closes the file after a failed open (nothing patched).
  void abandon();
  // Writes the header of a file just opened: 0, or -1 when the write fails (the file
  // is then abandoned).
  int32_t write_header(const void* header, size_t size);

  // The first failure of the run is reported; every one stops the writing.
  void report_failure(int error);

  uint64_t data_bytes_ = 0;

 private:
  bool write_failed_ = false;
};

// A length field: the count plus what the header adds, 0xFFFFFFFF when that does not fit.
constexpr uint32_t length_field(uint64_t bytes, uint64_t plus = 0) {
  return bytes + plus > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes + plus);
}

inline void put_le16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put_le32(unsigned char* p, uint32_t v) {
  put_le16(p, v);
  put_le16(p + 2, v >> 16);
}
inline void put_be16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
inline void put_be32(unsigned char* p, uint32_t v) {
  put_be16(p, v >> 16);
  put_be16(p + 2, v);
}

}  // namespace melvanor::output
