#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/OutputMode.h"
#include "midi/EventList.h"
#include "support/CapturingInterface.h"
#include "ui/InterfaceList.h"
#include "ui/PlayList.h"
#include "ui/TextMessage.h"

namespace melvanor::ui {
namespace {

class FlushCountingOutput : public common::OutputMode {
 public:
  FlushCountingOutput() : OutputMode("flush counting output", 'F', 44100, common::ENC_16BIT, 1, nullptr) {}
  int32_t event_handler(const midi::MidiEvent&) override { return 0; }
  int32_t open() override { return 0; }
  void close() override {}
  void output(int32_t*, int32_t) override {}
  int32_t flush() override {
    ++flushes;
    return 0;
  }
  int32_t flushes = 0;
};

// play_song stand-in: answers from a script and records what it was asked to play.
std::vector<int32_t> g_results;
std::vector<std::string> g_played;
// The answer's index is the number of names noted so far less one, so `g_played` has to be empty
// when a run starts.
int32_t scripted_play(const char* name) {
  g_played.emplace_back(name);
  if (g_played.size() > g_results.size()) return common::CmdQuit;  // guards a runaway loop
  return g_results[g_played.size() - 1];
}

TEST(GenericPlayList, FollowsTheResultOfEverySong) {
  using namespace common;
  struct Case {
    const char* name;
    std::vector<int32_t> results;
    std::vector<std::string> played;
    bool flushed;
  };
  // In the third row a ends, b answers previous, a answers next, and next on b runs off the end of
  // the list, where one flush is expected. A quit stops at once and expects none.
  const Case cases[] = {
      {"both end by themselves", {CmdSongEnded, CmdSongEnded}, {"a", "b"}, true},
      {"previous on the first plays it again",
       {CmdPrevious, CmdSongEnded, CmdSongEnded},
       {"a", "a", "b"},
       true},
      {"previous on the second plays the first",
       {CmdSongEnded, CmdPrevious, CmdNext, CmdNext},
       {"a", "b", "a", "b"},
       true},
      {"quit ends without flushing", {CmdQuit}, {"a"}, false},
      {"quit on the last song", {CmdNext, CmdQuit}, {"a", "b"}, false},
      {"restart plays the same song again", {CmdRestart, CmdSongEnded, CmdSongEnded}, {"a", "a", "b"}, true},
      {"a song that cannot be read is passed over", {-1, CmdSongEnded}, {"a", "b"}, true},
  };
  FlushCountingOutput out;
  OutputMode* saved = current_output_or_null();
  set_current_output(&out);
  for (const Case& c : cases) {
    g_results = c.results;
    g_played.clear();
    out.flushes = 0;
    std::string a = "a", b = "b";
    // The names are passed as `char*`, so they need writable storage that lasts through the call.
    char* names[] = {a.data(), b.data()};
    play_list_with(2, names, scripted_play);
    EXPECT_EQ(g_played, c.played) << c.name;
    EXPECT_EQ(out.flushes, c.flushed ? 1 : 0) << c.name;
  }
  // `out` dies with this scope; left current, it would be a dangling pointer for later tests.
  set_current_output(saved);
}

TEST(ShowTextMessage, SendsTheEntryWithoutItsCodeByte) {
  midi::list_init();
  midi::MidiEvent event{};
  midi::register_text(midi::ME_TEXT, "a text event", false, event);
  midi::finish_text_table();
  testing::ScopedCapture capture;
  show_text_message(midi::event_value16(event));
  // Neither 0 nor 500 leads to a message, so the single one expected below comes from the first
  // call.
  show_text_message(0);
  show_text_message(500);
  ASSERT_EQ(capture->messages.size(), 1u);
  EXPECT_EQ(capture->messages[0].kind, common::MessageKind::Text);
  EXPECT_EQ(capture->messages[0].level, common::MessageLevel::Verbose);
  EXPECT_EQ(capture->messages[0].text, "a text event");
  midi::release_text_table();
}

TEST(InterfaceList, TheDumbInterfaceIsTheDefault) {
  common::InterfaceMode* saved = common::current_interface_or_null();
  install_default_interface();
  ASSERT_NE(common::current_interface_or_null(), nullptr);
  EXPECT_EQ(common::current_interface().id, 'd');
  EXPECT_STREQ(common::current_interface().description, "dumb interface");
  EXPECT_EQ(find_interface('d'), common::current_interface_or_null());
  EXPECT_EQ(find_interface('z'), nullptr);
  EXPECT_EQ(common::current_interface().verbosity, 1);
  common::set_current_interface(saved);
}

}  // namespace
}  // namespace melvanor::ui
