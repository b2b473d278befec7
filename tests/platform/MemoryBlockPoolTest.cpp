/*
 * Two one-byte requests land 8 bytes apart within one standard block; the total counts that whole
 * block and returns to zero on freeing.
 */
#include "platform/MemoryBlockPool.h"

#include <gtest/gtest.h>

namespace melvanor::platform {
namespace {

TEST(MemoryBlockPool, RoundsToEightAndCarvesFromTheNewestBlock) {
  MemoryBlockPool pool;
  auto* a = static_cast<unsigned char*>(pool_alloc(pool, 1));
  auto* b = static_cast<unsigned char*>(pool_alloc(pool, 1));
  EXPECT_EQ(b - a, 8);
  EXPECT_EQ(pool.total, kStandardBlockSize);
  pool_free(pool);
  EXPECT_EQ(pool.total, 0);
}

}  // namespace
}  // namespace melvanor::platform
