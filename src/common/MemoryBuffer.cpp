/*
 * Stores appended bytes in a chain of chunks taken from the buffer's own pool and reads them back
 * through a moving position. Appending touches the tail alone, while reading moves current and the
 * chunk's read_offset, so the two can be mixed freely.
 */
#include "common/MemoryBuffer.h"

#include <algorithm>
#include <cstring>

namespace melvanor::common {

namespace {
MemoryBufferChunk* new_chunk(MemoryBuffer& buffer) {
  auto* chunk = static_cast<MemoryBufferChunk*>(pool_alloc(buffer.pool, sizeof(MemoryBufferChunk)));
  chunk->next = nullptr;
  chunk->length = 0;
  chunk->read_offset = 0;
  return chunk;
}
}  // namespace

void buffer_init(MemoryBuffer& buffer) {
  // Frees all chunks at once, so the pointers into them must be cleared along with it.
  pool_free(buffer.pool);
  buffer.head = buffer.tail = buffer.current = nullptr;
  buffer.total = 0;
}

void buffer_free(MemoryBuffer& buffer) { buffer_init(buffer); }

void buffer_append(MemoryBuffer& buffer, const void* bytes, size_t length) {
  const auto* src = static_cast<const unsigned char*>(bytes);
  if (length == 0) return;
  if (buffer.head == nullptr) {
    buffer.head = buffer.tail = buffer.current = new_chunk(buffer);
  }
  while (length > 0) {
    MemoryBufferChunk* tail = buffer.tail;
    // An empty chunk has 8176 bytes of room: 10000 bytes put 8176 in the first and 1824 in a
    // second.
    size_t room = sizeof(tail->data) - static_cast<size_t>(tail->length);
    if (room == 0) {
      MemoryBufferChunk* chunk = new_chunk(buffer);
      tail->next = chunk;
      buffer.tail = chunk;
      continue;
    }
    size_t n = std::min(room, length);
    std::memcpy(tail->data + tail->length, src, n);
    tail->length += static_cast<int32_t>(n);
    buffer.total += static_cast<int64_t>(n);
    src += n;
    length -= n;
  }
}

void buffer_rewind(MemoryBuffer& buffer) {
  // Reading never resets an offset when it enters a chunk, so all must go back to 0 here.
  for (MemoryBufferChunk* c = buffer.head; c != nullptr; c = c->next) c->read_offset = 0;
  buffer.current = buffer.head;
}

size_t buffer_read(MemoryBuffer& buffer, void* destination, size_t n) {
  auto* dst = static_cast<unsigned char*>(destination);
  size_t done = 0;
  while (done < n && buffer.current != nullptr) {
    MemoryBufferChunk* c = buffer.current;
    size_t avail = static_cast<size_t>(c->length - c->read_offset);
    if (avail == 0) {
      // Staying on the last chunk lets a later read find bytes appended meanwhile.
      if (c->next == nullptr) break;
      buffer.current = c->next;
      continue;
    }
    size_t k = std::min(avail, n - done);
    // A null destination only advances the position, which buffer_skip relies on.
    if (dst != nullptr) std::memcpy(dst + done, c->data + c->read_offset, k);
    c->read_offset += static_cast<int32_t>(k);
    done += k;
  }
  return done;
}

size_t buffer_skip(MemoryBuffer& buffer, size_t n) { return buffer_read(buffer, nullptr, n); }

}  // namespace melvanor::common
