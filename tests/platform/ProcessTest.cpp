/*
 * Checks that the executable's directory ends in a slash, so a file name can be appended directly,
 * and holds the test binary.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/Process.h"

namespace melvanor::platform {
namespace {

TEST(Process, TheExecutableDirectoryHoldsThisTest) {
  std::string directory = executable_directory();
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.back(), '/');
  EXPECT_EQ(access((directory + "test_platform").c_str(), X_OK), 0) << directory;
}

}  // namespace
}  // namespace melvanor::platform
