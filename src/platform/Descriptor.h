#pragma once
// Writing through a file descriptor, for callers that report failures themselves (or
// hand them to another thread): nothing here prints, so any thread may call it.
#include <cstddef>

namespace melvanor::platform {

// Writes all `size` bytes, going on after interrupted and short writes. 0 when all
// were written; otherwise the errno of the failure (EIO when nothing more could be
// written). `written`, when given, receives the bytes written in either case.
int write_all(int fd, const void* data, size_t size, size_t* written = nullptr);

}  // namespace melvanor::platform
