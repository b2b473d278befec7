/*
 * Carries a render's samples to one descriptor, a named file or standard output, for the writers
 * that derive from it. Each buffer goes through output, where convert rewrites it in place and
 * write_bytes sends it on. The first failure sets write_failed_, which stops output and lets the
 * event handler end playback. close patches the header while the descriptor is still open; close
 * and abandon both leave fd at -1, which the writing methods take as nothing to write to.
 */
#include "output/FileOutputMode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/InterfaceMode.h"
#include "common/Message.h"
#include "common/RunState.h"
#include "output/SampleConversion.h"
#include "platform/Descriptor.h"
#include "synth/EventHandler.h"

namespace melvanor::output {

using common::MessageKind;
using common::MessageLevel;

int32_t FileOutputMode::event_handler(const midi::MidiEvent& event) {
  const int32_t result = synth::handle_event(event);
  // A nonzero result from the synth goes first; only a plain 0 is replaced by the quit command.
  if (result == 0 && write_failed_) return common::CmdQuit;
  return result;
}

bool FileOutputMode::open_file() {
  data_bytes_ = 0;
  write_failed_ = false;
  if (file_name == "-") {
    fd = 1;
    return true;
  }
  const int descriptor = ::open(file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    common::message(MessageKind::Error, MessageLevel::Normal, "%s: %s", file_name.c_str(),
                      std::strerror(errno));
    return false;
  }
  fd = descriptor;
  return true;
}

size_t FileOutputMode::write_bytes(const void* data, size_t size) {
  if (fd == -1) return 0;
  size_t written = 0;
  if (const int error = platform::write_all(fd, data, size, &written); error != 0) report_failure(error);
  return written;
}

void FileOutputMode::report_failure(int error) {
  if (!write_failed_) {
    common::message(MessageKind::Error, MessageLevel::Normal, "%s: %s", file_name.c_str(),
                      std::strerror(error));
  }
  write_failed_ = true;
  common::run_state().output_write_failed = 1;
}

void FileOutputMode::output(int32_t* buffer, int32_t frames) {
  if (fd == -1 || write_failed_ || frames <= 0) return;
  const size_t bytes = convert(buffer, frames * channels());
  // Adds what arrived, not what was asked: if 1000 of 4096 bytes fit, the count grows by 1000.
  data_bytes_ += write_bytes(buffer, bytes);
}

size_t FileOutputMode::convert(int32_t* buffer, int32_t samples) {
  return convert_samples(buffer, samples, encoding, channels());
}

void FileOutputMode::patch_field(int64_t offset, uint32_t value, bool big_endian) {
  unsigned char bytes[4];
  if (big_endian)
    put_be32(bytes, value);
  else
    put_le32(bytes, value);
  // After a failed seek the bytes would land at the current position, so they are dropped.
  if (::lseek(fd, offset, SEEK_SET) == offset) write_bytes(bytes, sizeof bytes);
}

void FileOutputMode::close() {
  if (fd == -1) return;
  if (!writing_to_stdout()) {
    // Patched even after a failed data write: the fields overwrite bytes that exist,
    // so a full disk still leaves a file that tells its true length.
    patch_header();
    // Some file systems report a delayed write error only here.
    if (::close(fd) != 0) report_failure(errno);
  }
  fd = -1;
}

void FileOutputMode::abandon() {
  if (fd != -1 && !writing_to_stdout()) ::close(fd);
  fd = -1;
}

int32_t FileOutputMode::write_header(const void* header, size_t size) {
  if (write_bytes(header, size) == size) return 0;
  abandon();
  return -1;
}

}  // namespace melvanor::output
