#include "common/MemoryBlockPool.h"

#include <cstring>

#include "common/Memory.h"

namespace melvanor::common {

namespace {
// Released standard blocks, per thread, so that pools on two threads never share the
// list. A thread that used the list hands its blocks back when it ends.
thread_local MemoryBlock* t_free_blocks = nullptr;

int32_t release_list() {
  int32_t count = 0;
  while (t_free_blocks != nullptr) {
    MemoryBlock* next = t_free_blocks->next;
    guarded_free(t_free_blocks);
    t_free_blocks = next;
    ++count;
  }
  return count;
}

struct ReleaseAtThreadEnd {
  ~ReleaseAtThreadEnd() { release_list(); }
};
// Arranges the release at the end of the calling thread.
void release_at_thread_end() {
  thread_local ReleaseAtThreadEnd release;
  (void)release;
}

// `capacity` is at most kGuardedAllocLimit here, so the header never overflows it.
MemoryBlock* new_block(size_t capacity) {
  if (capacity == static_cast<size_t>(kStandardBlockSize) && t_free_blocks != nullptr) {
    MemoryBlock* block = t_free_blocks;
    t_free_blocks = block->next;
    block->used = 0;
    block->next = nullptr;
    return block;
  }
  auto* block = static_cast<MemoryBlock*>(guarded_alloc_unlimited(sizeof(MemoryBlock) + capacity));
  block->capacity = static_cast<int64_t>(capacity);
  block->used = 0;
  block->next = nullptr;
  block->reserved = 0;
  return block;
}
}  // namespace

MemoryBlockPool::~MemoryBlockPool() { pool_free(*this); }

void pool_init(MemoryBlockPool& pool) {
  pool.head = nullptr;
  pool.total = 0;
}

void* pool_alloc_new_block(MemoryBlockPool& pool, size_t size) {
  // Requests beyond the allocation limit take the guarded allocator's refusal (a Fatal
  // message and exit code 10), so rounding up and adding to `used` cannot overflow.
  if (size > kGuardedAllocLimit) guarded_alloc(size);
  size = (size + 7) & ~static_cast<size_t>(7);
  if (MemoryBlock* head = pool.head;
      head != nullptr && static_cast<int64_t>(size) <= head->capacity - head->used) {
    void* p = head->data() + head->used;  // a large request that still fits the newest block
    head->used += static_cast<int64_t>(size);
    return p;
  }
  size_t capacity = size <= static_cast<size_t>(kStandardBlockSize) ? kStandardBlockSize : size;
  MemoryBlock* block = new_block(capacity);
  block->next = pool.head;
  pool.head = block;
  pool.total += block->capacity;
  block->used = static_cast<int64_t>(size);
  return block->data();
}

char* pool_strdup(MemoryBlockPool& pool, const char* text) {
  if (text == nullptr) text = "";
  size_t n = std::strlen(text) + 1;
  char* p = static_cast<char*>(pool_alloc(pool, n));
  std::memcpy(p, text, n);
  return p;
}

void pool_free(MemoryBlockPool& pool) {
  MemoryBlock* block = pool.head;
  if (block != nullptr) release_at_thread_end();
  while (block != nullptr) {
    MemoryBlock* next = block->next;
    if (block->capacity == kStandardBlockSize) {
      block->next = t_free_blocks;
      t_free_blocks = block;
    } else {
      guarded_free(block);
    }
    block = next;
  }
  pool.head = nullptr;
  pool.total = 0;
}

int32_t release_free_blocks() { return release_list(); }

}  // namespace melvanor::common
