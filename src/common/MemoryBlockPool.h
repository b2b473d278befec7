#pragma once
// A pool for short-lived records: memory is carved from 8192-byte blocks with 8-byte
// granularity and released in one step. Released standard blocks go to the thread's
// free list for reuse by any pool until release_free_blocks() hands them back.
#include <cstddef>
#include <cstdint>

namespace melvanor::common {

struct MemoryBlock {
  int64_t capacity;  // bytes of data
  int64_t used;
  MemoryBlock* next;
  // Pads the header to 32 bytes, so the data that follows stays 16-byte aligned.
  int64_t reserved;
  unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
};

constexpr int64_t kStandardBlockSize = 8192;

struct MemoryBlockPool {
  MemoryBlock* head = nullptr;
  int64_t total = 0;  // sum of the capacities of the pool's blocks

  MemoryBlockPool() = default;
  MemoryBlockPool(const MemoryBlockPool&) = delete;
  MemoryBlockPool& operator=(const MemoryBlockPool&) = delete;
  ~MemoryBlockPool();
};

void pool_init(MemoryBlockPool& pool);
// Takes a new block when the newest one has no room (and refuses oversized requests).
void* pool_alloc_new_block(MemoryBlockPool& pool, size_t size);

// Memory for `size` bytes (rounded up to 8), not cleared. Sizes beyond the guarded
// allocator's limit are refused there (a Fatal message, exit code 10). The common case,
// carving from the newest block, is inline.
inline void* pool_alloc(MemoryBlockPool& pool, size_t size) {
  MemoryBlock* head = pool.head;
  if (head != nullptr && size <= static_cast<size_t>(kStandardBlockSize)) {
    auto rounded = static_cast<int64_t>((size + 7) & ~static_cast<size_t>(7));
    if (rounded <= head->capacity - head->used) {
      void* p = head->data() + head->used;
      head->used += rounded;
      return p;
    }
  }
  return pool_alloc_new_block(pool, size);
}
char* pool_strdup(MemoryBlockPool& pool, const char* text);
void pool_free(MemoryBlockPool& pool);
// Gives every block on the free list back to the system; returns how many there were.
int32_t release_free_blocks();

// Room for `count` records of T; a count whose byte size cannot be represented is
// refused as too large, like any oversized request.
template <typename T>
T* pool_new_array(MemoryBlockPool& pool, size_t count) {
  if (count > SIZE_MAX / sizeof(T)) return static_cast<T*>(pool_alloc(pool, SIZE_MAX));
  return static_cast<T*>(pool_alloc(pool, sizeof(T) * count));
}

}  // namespace melvanor::common
