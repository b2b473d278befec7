#include <gtest/gtest.h>

#include "common/BitSet.h"

namespace melvanor::common {
namespace {

TEST(BitSet, TheFirstBitOfAWordIsItsHighestBit) {
  BitSet set;
  bitset_create(set, 40);
  ASSERT_EQ(set.words.size(), 2u);
  bitset_set_range(set, 0, 1);
  bitset_set_range(set, 33, 1);
  EXPECT_EQ(set.words[0], 0x80000000u);
  EXPECT_EQ(set.words[1], 0x40000000u);
}

TEST(BitSet, ClearRangeIsLimitedToTheSet) {
  struct Case {
    int32_t first, count;
    int32_t cleared_from, cleared_to;  // bits expected clear afterwards, [from, to)
  };
  const Case cases[] = {
      {30, 10, 30, 40},   // across a word boundary
      {60, 100, 60, 70},  // beyond the end: limited to the set
      {0, 0, 0, 0},       // count 0: nothing
      {-1, 5, 0, 0},      // negative first: nothing
      {70, 1, 0, 0},      // first at the size: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "clear " << c.first << " + " << c.count);
    BitSet set;
    bitset_create(set, 70);
    bitset_set_range(set, 0, 70);
    bitset_clear_range(set, c.first, c.count);
    for (int32_t bit = 0; bit < 70; ++bit) {
      EXPECT_EQ(bitset_get(set, bit), !(bit >= c.cleared_from && bit < c.cleared_to)) << "bit " << bit;
    }
  }
}

TEST(BitSet, StartsCleared) {
  BitSet set;
  bitset_create(set, 33);
  for (int32_t bit = -1; bit <= 33; ++bit) EXPECT_FALSE(bitset_get(set, bit));
}

}  // namespace
}  // namespace melvanor::common
