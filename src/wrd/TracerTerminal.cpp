/*
 * Picks the stream the tracers write to and remembers whether it has to be closed again.
 */
#include "wrd/TracerTerminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "common/RunState.h"

namespace melvanor::wrd {

bool TracerTerminal::open() {
  // Opening again first releases the earlier stream.
  close();
  if (given_ != nullptr) {
    stream_ = given_;
  } else if (common::run_state().audio_on_stdout) {
    stream_ = std::fopen("/dev/tty", "w");
    if (stream_ == nullptr) return false;
    // A stream opened here is closed in close(); a given one or stdout is just flushed.
    owned_ = true;
  } else {
    stream_ = stdout;
  }
  return true;
}

void TracerTerminal::close() {
  if (stream_ == nullptr) return;
  if (owned_) {
    std::fclose(stream_);
  } else {
    std::fflush(stream_);
  }
  stream_ = nullptr;
  owned_ = false;
}

void TracerTerminal::size(int32_t& columns, int32_t& rows) const {
  columns = 80;
  rows = 25;
  if (stream_ == nullptr) return;
  const int fd = fileno(stream_);
  winsize ws{};
  // A reported size of zero counts as unknown and leaves 80 x 25.
  if (fd >= 0 && ::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    columns = ws.ws_col;
    rows = ws.ws_row;
  }
}

}  // namespace melvanor::wrd
