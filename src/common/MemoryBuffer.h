#pragma once
// Bytes appended at the end and read from a moving read position, kept in a chain of
// 8192-byte chunks from the buffer's own pool. io/ offers a stream over it.
#include <cstddef>
#include <cstdint>

#include "common/MemoryBlockPool.h"

namespace melvanor::common {

struct MemoryBufferChunk {
  MemoryBufferChunk* next;
  int32_t length;       // bytes stored
  int32_t read_offset;  // bytes of this chunk already read
  unsigned char data[kStandardBlockSize - 16];
};
static_assert(sizeof(MemoryBufferChunk) == kStandardBlockSize);

struct MemoryBuffer {
  MemoryBufferChunk* head = nullptr;
  MemoryBufferChunk* tail = nullptr;
  MemoryBufferChunk* current = nullptr;  // chunk of the read position
  int64_t total = 0;                     // bytes appended so far
  MemoryBlockPool pool;
};

void buffer_init(MemoryBuffer& buffer);
void buffer_free(MemoryBuffer& buffer);
void buffer_append(MemoryBuffer& buffer, const void* bytes, size_t length);
void buffer_rewind(MemoryBuffer& buffer);
// Bytes copied (0 at the end).
size_t buffer_read(MemoryBuffer& buffer, void* destination, size_t n);
size_t buffer_skip(MemoryBuffer& buffer, size_t n);

}  // namespace melvanor::common
