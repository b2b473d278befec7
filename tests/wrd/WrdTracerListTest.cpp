/*
 * Checks the tracer list through its public calls: the default tracer becomes the current one and
 * is found by its id character, and reader options are appended to one shared list.
 */
#include <gtest/gtest.h>

#include "wrd/WrdTracerList.h"

namespace melvanor::wrd {
namespace {

TEST(WrdTracerList, TheNullTracerIsTheDefaultAndNeverOpens) {
  install_default_wrd_tracer();
  common::WrdTracer& tracer = common::current_wrd_tracer();
  EXPECT_EQ(tracer.id, '-');
  EXPECT_STREQ(tracer.description, "No WRD trace");
  EXPECT_EQ(find_wrd_tracer('-'), &tracer);
  EXPECT_EQ(find_wrd_tracer('q'), nullptr);
  // Opening succeeds but leaves it closed, so songs get no WRD script.
  EXPECT_EQ(tracer.open("anything"), 0);
  EXPECT_EQ(tracer.opened, 0);
}

TEST(WrdTracerList, ReaderOptionsKeepTheirOrder) {
  add_wrd_reader_option("d=0");
  add_wrd_reader_option("p=/songs");
  const auto& options = wrd_reader_options();
  // Entries from elsewhere may already be in the list, so only the last two are compared. The
  // ASSERT stops the test before size() - 2 could wrap around.
  ASSERT_GE(options.size(), 2u);
  EXPECT_EQ(options[options.size() - 2], "d=0");
  EXPECT_EQ(options.back(), "p=/songs");
}

}  // namespace
}  // namespace melvanor::wrd
