/*
 * Repeats write() from the first unwritten byte until everything is out or a call fails.
 */
#include "platform/Descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace melvanor::platform {

int write_all(int fd, const void* data, size_t size, size_t* written) {
  const auto* p = static_cast<const unsigned char*>(data);
  size_t done = 0;
  int error = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so EIO stands in and the loop cannot spin.
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (written != nullptr) *written = done;
  return error;
}

}  // namespace melvanor::platform
