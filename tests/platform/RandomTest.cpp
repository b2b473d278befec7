/*
 * A negative argument seeds the generator and is returned unchanged; a positive one is the
 * exclusive upper bound of a draw, so reseeding with -5 must repeat the first draw.
 */
#include <gtest/gtest.h>

#include "platform/Random.h"

namespace melvanor::platform {
namespace {

TEST(RandomNumber, StaysInRangeAndRepeatsForASeed) {
  EXPECT_EQ(random_number(-5), -5);
  int32_t first = random_number(128);
  bool seen_high = false;
  for (int i = 0; i < 2000; ++i) {
    int32_t r = random_number(128);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 128);
    seen_high = seen_high || r >= 120;
  }
  EXPECT_TRUE(seen_high);
  random_number(-5);
  EXPECT_EQ(random_number(128), first);
  EXPECT_EQ(random_number(0), 0);
}

}  // namespace
}  // namespace melvanor::platform
