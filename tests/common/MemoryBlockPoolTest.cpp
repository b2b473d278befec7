#include <gtest/gtest.h>

#include <cstdint>

#include "common/MemoryBlockPool.h"

namespace melvanor::common {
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

TEST(MemoryBlockPool, ARequestThatDoesNotFitTheNewestBlockStartsAnotherOne) {
  MemoryBlockPool pool;
  auto* first = static_cast<unsigned char*>(pool_alloc(pool, 8000));  // 192 bytes stay free
  pool_alloc(pool, 8192);                                             // fills a second block
  auto* third = static_cast<unsigned char*>(pool_alloc(pool, 8));
  // The first block had room, but only the newest block is ever carved from.
  EXPECT_FALSE(third >= first && third < first + kStandardBlockSize);
  EXPECT_EQ(pool.total, 3 * kStandardBlockSize);
  pool_free(pool);
}

TEST(MemoryBlockPool, StandardBlocksAreRecycledAndLargeOnesGoBackToTheSystem) {
  release_free_blocks();
  MemoryBlockPool pool;
  void* standard = pool_alloc(pool, 100);
  pool_alloc(pool, 8193);  // a block of its own, 8200 bytes
  EXPECT_EQ(pool.total, kStandardBlockSize + 8200);
  pool_free(pool);

  // Only the standard block went to the free list; the next pool reuses it.
  MemoryBlockPool other;
  EXPECT_EQ(pool_alloc(other, 8), standard);
  pool_free(other);
  EXPECT_EQ(release_free_blocks(), 1);
  EXPECT_EQ(release_free_blocks(), 0);
}

TEST(MemoryBlockPool, CopiesTexts) {
  MemoryBlockPool pool;
  EXPECT_STREQ(pool_strdup(pool, "piano"), "piano");
  EXPECT_STREQ(pool_strdup(pool, nullptr), "");
}

TEST(MemoryBlockPoolDeathTest, RequestsThatCannotBeRepresentedAreRefusedAsTooLarge) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MemoryBlockPool pool;
  // Rounding SIZE_MAX up to 8 or adding it to a block's use would wrap around.
  EXPECT_EXIT(pool_alloc(pool, SIZE_MAX), ::testing::ExitedWithCode(10), "Strange, I feel like allocating");
  EXPECT_EXIT(pool_alloc(pool, SIZE_MAX - 3), ::testing::ExitedWithCode(10),
              "Strange, I feel like allocating");
  // count * sizeof(T) would wrap to a small size.
  EXPECT_EXIT(pool_new_array<uint64_t>(pool, SIZE_MAX / 4), ::testing::ExitedWithCode(10),
              "Strange, I feel like allocating");
}

}  // namespace
}  // namespace melvanor::common
