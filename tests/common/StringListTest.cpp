/*
 * Collects texts in a list and turns them into one array of strings. The conversion empties the
 * list, and the array, which ends in a null pointer, is then released with free_string_array. An
 * empty list gives a null pointer, not an array with no entries.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/StringList.h"

namespace melvanor::common {
namespace {

TEST(StringList, AnEmptyListGivesNoArray) {
  StringList list;
  string_list_init(list);
  EXPECT_EQ(string_list_to_array(list), nullptr);
}

// An empty text is an entry of its own; only the null pointer marks the end.
TEST(StringList, CopiesExactlyTheGivenBytesAndKeepsTheOrder) {
  StringList list;
  string_list_init(list);
  const char source[] = "piano,organ";
  string_list_add(list, source, 5);  // not terminated at 5 in the source
  // Offset 6 is just behind the comma.
  string_list_add(list, source + 6, 5);
  string_list_add(list, "", 0);
  char** array = string_list_to_array(list);
  ASSERT_NE(array, nullptr);
  EXPECT_STREQ(array[0], "piano");
  EXPECT_STREQ(array[1], "organ");
  EXPECT_STREQ(array[2], "");
  EXPECT_EQ(array[3], nullptr);
  EXPECT_EQ(list.count, 0u);  // the list was freed
  EXPECT_EQ(list.head, nullptr);
  free_string_array(array);
}

TEST(StringList, HoldsMoreThan65535Entries) {
  // A 16-bit count would wrap here and the array would get too few pointers.
  constexpr uint32_t kEntries = 70000;
  StringList list;
  string_list_init(list);
  for (uint32_t i = 0; i < kEntries; ++i) {
    std::string text = std::to_string(i);
    string_list_add(list, text.data(), text.size());
  }
  EXPECT_EQ(list.count, kEntries);
  char** array = string_list_to_array(list);
  ASSERT_NE(array, nullptr);
  EXPECT_STREQ(array[65535], "65535");
  EXPECT_STREQ(array[kEntries - 1], "69999");
  EXPECT_EQ(array[kEntries], nullptr);
  free_string_array(array);
}

}  // namespace
}  // namespace melvanor::common
