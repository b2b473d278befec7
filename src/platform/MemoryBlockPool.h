#pragma once
// A pool for short-lived records: memory is carved from 8192-byte blocks with 8-byte
// granularity and released in one step. Released standard blocks go to a process-wide
// free list for reuse by any pool until release_free_blocks() hands them back.
#include <cstddef>
#include <cstdint>

namespace melvanor::platform {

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
// Memory for `size` bytes (rounded up to 8), not cleared. Sizes that cannot be
// represented are refused through the guarded allocator's size check.
void* pool_alloc(MemoryBlockPool& pool, size_t size);
char* pool_strdup(MemoryBlockPool& pool, const char* text);
void pool_free(MemoryBlockPool& pool);
// Gives every block on the free list back to the system; returns how many there were.
int32_t release_free_blocks();

template <typename T>
T* pool_new_array(MemoryBlockPool& pool, size_t count) {
  return static_cast<T*>(pool_alloc(pool, sizeof(T) * count));
}

}  // namespace melvanor::platform
