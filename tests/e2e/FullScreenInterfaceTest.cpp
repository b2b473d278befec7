// The full-screen interfaces of the real program, on a terminal (tmux) and the
// simulated sound card, playing songs built here with a pure-tone patch: what they
// show, the keys a user presses, and the screens of both layouts (kept as text in
// tests/e2e/expected/; MELVANOR_UPDATE_SCREENS=1 writes them anew).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "e2e/TmuxSession.h"
#include "fixtures/PatchWriter.h"
#include "fixtures/SmfBuilder.h"

namespace melvanor::testing {
namespace {

namespace fs = std::filesystem;
using Screen = TmuxSession::Screen;

// 120 beats a minute at 480 ticks a beat: 960 ticks a second.
constexpr uint32_t kSecond = 960;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 61 seconds. Channel 1: note 64 at velocity 127 for half a second every two seconds,
// panned to 32; channel 2 the same at velocity 12, panned to 100; channel 3 holds note
// 60 all along; channel 4 plays note 67 at velocity 64 under the sustain pedal, which
// is let go a second after the key.
std::vector<uint8_t> walk_song(const std::string& title = "Morning Walk", int seconds = 61) {
  SmfBuilder song(0, 480);
  song.track().text(0, 3, title).tempo(0, 500000);
  for (int c = 0; c < 4; ++c) song.program(0, c, 0);
  song.control(0, 0, 7, 100).control(0, 0, 10, 32).control(0, 1, 10, 100).note_on(0, 2, 60, 100);
  uint32_t now = 0;
  for (uint32_t at = 0; at + 2 * kSecond <= static_cast<uint32_t>(seconds - 1) * kSecond; at += 2 * kSecond) {
    song.control(at - now, 3, 64, 127).note_on(0, 0, 64, 127).note_on(0, 1, 64, 12).note_on(0, 3, 67, 64);
    song.note_off(kSecond / 2, 0, 64).note_off(0, 1, 64).note_off(0, 3, 67);
    song.control(kSecond, 3, 64, 0);
    now = at + kSecond * 3 / 2;
  }
  song.control(static_cast<uint32_t>(seconds) * kSecond - now, 3, 7, 90);
  return song.bytes();
}

// Held notes and fixed controllers: a screen that stays as it is while the song plays.
std::vector<uint8_t> still_song() {
  SmfBuilder song(0, 480);
  song.track().text(0, 3, "Still Life").tempo(0, 500000);
  song.program(0, 0, 0).control(0, 0, 7, 100).control(0, 0, 10, 32).note_on(0, 0, 60, 127);
  song.program(0, 1, 0).control(0, 1, 10, 100).control(0, 1, 11, 64).note_on(0, 1, 67, 64);
  song.program(0, 2, 0).control(0, 2, 64, 127).pitch_bend(0, 2, 10000);
  song.note_off(40 * kSecond, 0, 60).note_off(0, 1, 67);
  return song.bytes();
}

class FullScreenInterfaceTest : public ::testing::Test {
 protected:
  // A copy of the program with an empty configuration beside it, and a configuration
  // that plays a looped pure tone for program 0.
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "melvanor-e2e-screen-XXXXXX").string();
    root_ = new fs::path(mkdtemp(pattern.data()));
    fs::create_directories(*root_ / "bin");
    fs::copy_file(MELVANOR_BINARY, *root_ / "bin" / "melvanor");
    fs::permissions(*root_ / "bin" / "melvanor", fs::perms::owner_all);
    std::ofstream(*root_ / "bin" / "melvanor.cfg") << "";
    PatchSample tone;
    tone.modes = 0x01 | 0x04;  // 16-bit, looping
    for (int32_t i = 0; i < 1000; ++i) {
      tone.points.push_back(static_cast<int32_t>(std::lround(8000 * std::sin(2 * std::numbers::pi * i / 100))));
    }
    tone.loop_start = 0;
    tone.loop_end = 2000;
    tone.root_freq = 441000;
    ASSERT_TRUE(write_file((*root_ / "tone.pat").string(), build_patch(PatchSpec{{tone}})));
    std::ofstream(*root_ / "tones.cfg") << "dir " << root_->string() << "\nbank 0\n0 tone\n";
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
  }

  void SetUp() override {
    dir_ = *root_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
  }

  void write_song(const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(write_file((dir_ / name).string(), bytes));
  }

  // The program in a pane of the size given: the simulated card, standard error into
  // err.txt, the exit status into status.txt. `redirect` follows the arguments.
  std::unique_ptr<TmuxSession> start(int cols, int rows, const std::string& args, const std::string& redirect = "") {
    std::string environment = "HOME='" + dir_.string() + "' MELVANOR_AUDIO_DEVICE=simulated LANG=C.UTF-8";
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) environment += std::string(" ") + name + "='" + value + "'";
    }
    const std::string command = "env " + environment + " '" + (*root_ / "bin" / "melvanor").string() + "' -c '" +
                                (*root_ / "tones.cfg").string() + "' -s 44100 " + args + " " + redirect +
                                " 2>err.txt; echo $? > status.txt";
    return std::make_unique<TmuxSession>(dir_, cols, rows, command);
  }

  std::string err() const { return read_file(dir_ / "err.txt"); }

  static std::string row(const Screen& s, size_t r) { return r < s.size() ? s[r] : std::string(); }
  static std::string field(const Screen& s, size_t r, size_t col, size_t n) {
    const std::string line = row(s, r);
    return col < line.size() ? line.substr(col, n) : std::string();
  }
  // The "%3d:%02d" time at (row, col) in seconds; -1 when there is none.
  static int seconds_at(const Screen& s, size_t r, size_t col) {
    const std::string text = field(s, r, col, 6);
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return -1;
    return std::atoi(text.substr(0, colon).c_str()) * 60 + std::atoi(text.substr(colon + 1).c_str());
  }

  // The screen, with the fields that change while a song plays blanked out, once two
  // captures a moment apart agree.
  static std::string settled_screen(TmuxSession& t, const std::vector<std::array<int, 3>>& masks) {
    auto normalised = [&] {
      Screen s = t.screen();
      for (const auto& [r, from, to] : masks) {
        if (r >= static_cast<int>(s.size())) continue;
        std::string& line = s[r];
        for (int c = from; c < to && c < static_cast<int>(line.size()); ++c) line[c] = '#';
      }
      return TmuxSession::joined(s);
    };
    std::string previous = normalised();
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      std::string now = normalised();
      if (now == previous) return now;
      previous = now;
    }
    return previous;
  }

  static void expect_screen(const std::string& name, const std::string& screen) {
    const fs::path expected = fs::path(MELVANOR_SOURCE_DIR) / "tests" / "e2e" / "expected" / (name + ".txt");
    if (std::getenv("MELVANOR_UPDATE_SCREENS") != nullptr) {
      std::ofstream(expected, std::ios::binary) << screen;
      return;
    }
    EXPECT_EQ(screen, read_file(expected)) << name;
  }

  static fs::path* root_;
  fs::path dir_;
};

fs::path* FullScreenInterfaceTest::root_ = nullptr;

TEST_F(FullScreenInterfaceTest, TraceLayoutShowsTheSongAndTakesKeys) {
  write_song("walk.mid", walk_song());
  auto t = start(80, 24, "-iNt walk.mid");
  ASSERT_TRUE(t->wait_for("File: walk.mid")) << TmuxSession::joined(t->screen()) << err();
  EXPECT_TRUE(t->wait_for("Title: Morning Walk"));
  EXPECT_TRUE(t->wait_for("Master volume: 070 %"));
  EXPECT_TRUE(t->wait_until([](const Screen& s) { return field(s, 4, 12, 7) == "/  1:01"; }));
  // Channel 1's note 64 (column 3 + 64 mod 48) appears in reverse and clears again;
  // channel 3 holds its 'c'.
  EXPECT_TRUE(t->wait_for_cell(7, 19, [](const auto& c) { return c.c == 'e' && c.reverse; }));
  EXPECT_TRUE(t->wait_for_cell(7, 19, [](const auto& c) { return c.c == '.'; }));
  EXPECT_TRUE(t->wait_for_cell(9, 15, [](const auto& c) { return c.c == 'c'; }));
  Screen s = t->screen();
  EXPECT_EQ(field(s, 7, 60, 15), "000 100 127 -32") << TmuxSession::joined(s);
  EXPECT_EQ(field(s, 8, 72, 3), "+36");

  // Velocities: 127 shows '9', 12 shows '0'.
  t->keys({"%"});
  EXPECT_TRUE(t->wait_for_cell(7, 19, [](const auto& c) { return c.c == '9'; }));
  EXPECT_TRUE(t->wait_for_cell(8, 19, [](const auto& c) { return c.c == '0'; }));
  t->keys({"%"});

  // Louder; a key up moves the notes one column on.
  t->keys({"V"});
  EXPECT_TRUE(t->wait_for("Master volume: 080 %"));
  t->keys({"+"});
  EXPECT_TRUE(t->wait_for_cell(7, 20, [](const auto& c) { return c.c == 'f'; }));

  t->keys({"h"});
  EXPECT_TRUE(t->wait_for("NEW ncurses interface Help"));
  EXPECT_TRUE(t->wait_for("Type `h' to go to privious screen"));
  t->keys({"h"});
  EXPECT_TRUE(t->wait_until([](const Screen& s) {
    return row(s, 7).rfind("01 ", 0) == 0 && !TmuxSession::contains(s, "Help");
  }));

  // Ctrl-U three times, then 'f': eight seconds on.
  const int before = seconds_at(t->screen(), 4, 5);
  const auto sent = std::chrono::steady_clock::now();
  t->keys({"C-u", "C-u", "C-u", "f"});
  int after = -1;
  EXPECT_TRUE(t->wait_until([&](const Screen& s) {
    after = seconds_at(s, 4, 5);
    return after >= before + 8;
  }));
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  EXPECT_LE(after, before + 8 + static_cast<int>(waited) + 2) << before << " -> " << after;

  // Trace off: the message layout; on again: the channel table.
  t->keys({"t"});
  EXPECT_TRUE(t->wait_until([](const Screen& s) {
    return row(s, 1).rfind("Press 'h' for help", 0) == 0 && !TmuxSession::contains(s, "Prg Vol Exp");
  }));
  t->keys({"t"});
  EXPECT_TRUE(t->wait_for("Prg Vol Exp Pan S B"));
  EXPECT_TRUE(t->wait_for_cell(7, 20, [](const auto& c) { return c.c == 'f' && c.reverse; }));

  t->keys({"q"});
  EXPECT_EQ(t->exit_status(), 0) << err();
  EXPECT_EQ(t->bells(), 0);
}

TEST_F(FullScreenInterfaceTest, PlayListSelectionWrapsAndJumpStaysInTheList) {
  for (int i = 0; i < 5; ++i) write_song("a" + std::to_string(i) + ".mid", walk_song("Song " + std::to_string(i), 30));
  auto t = start(80, 10, "-iN a0.mid a1.mid a2.mid a3.mid a4.mid");  // pages of 3 entries
  ASSERT_TRUE(t->wait_for("File: a0.mid")) << TmuxSession::joined(t->screen()) << err();
  t->keys({"l"});
  EXPECT_TRUE(t->wait_for("000*Song 0 (a0.mid)"));
  t->keys({"Down", "Space"});
  EXPECT_TRUE(t->wait_for("File: a1.mid"));
  t->keys({"Down", "Down"});
  EXPECT_TRUE(t->wait_for("003 Song 3 (a3.mid)"));
  // Down from the last entry of the last page: entry 0 of page 1.
  t->keys({"Down", "Down"});
  EXPECT_TRUE(t->wait_for("002 Song 2 (a2.mid)"));
  t->keys({"Space"});
  EXPECT_TRUE(t->wait_for("File: a0.mid"));

  // Beyond the list: a beep, and nothing else plays.
  const int bells = t->bells();
  t->keys({"J"});
  EXPECT_TRUE(t->wait_for("Jump:"));
  t->type("5");
  t->keys({"Enter"});
  EXPECT_TRUE(t->wait_until([](const Screen& s) { return !TmuxSession::contains(s, "Jump:"); }));
  EXPECT_TRUE(t->wait_for_bells(bells));
  EXPECT_TRUE(TmuxSession::contains(t->screen(), "File: a0.mid"));
  t->keys({"J"});
  t->type("4");
  t->keys({"Enter"});
  EXPECT_TRUE(t->wait_for("File: a4.mid"));

  t->keys({"q"});
  EXPECT_EQ(t->exit_status(), 0) << err();
}

TEST_F(FullScreenInterfaceTest, LoadsWithCompletionAndSavesACopy) {
  write_song("walk.mid", walk_song());
  write_song("band1.mid", walk_song("Band One", 20));
  write_song("band2.mid", walk_song("Band Two", 20));
  fs::create_directories(dir_ / "bands");
  write_song("bands/inner.mid", walk_song("Inner", 20));
  auto t = start(80, 24, "-iN walk.mid");
  ASSERT_TRUE(t->wait_for("File: walk.mid")) << TmuxSession::joined(t->screen()) << err();
  t->keys({"L"});
  EXPECT_TRUE(t->wait_for("MIDI File:"));
  t->type("ba");
  t->keys({"Tab"});
  EXPECT_TRUE(t->wait_until([](const Screen& s) { return row(s, 23).rfind("MIDI File: band", 0) == 0; }));
  EXPECT_FALSE(TmuxSession::contains(t->screen(), "Possible completions are:"));
  t->keys({"Tab"});
  EXPECT_TRUE(t->wait_for("Possible completions are:"));
  Screen s = t->screen();
  EXPECT_EQ(row(s, 7), "band1.mid") << TmuxSession::joined(s);
  EXPECT_EQ(row(s, 8), "band2.mid");
  EXPECT_EQ(row(s, 9), "bands/");
  t->type("1.mid");
  t->keys({"Enter"});
  EXPECT_TRUE(t->wait_for("File: band1.mid"));
  EXPECT_TRUE(t->wait_for("Title: Band One"));

  t->keys({"S"});
  EXPECT_TRUE(t->wait_for("SaveAs>"));
  t->type("copy.mid");
  t->keys({"Enter"});
  EXPECT_TRUE(t->wait_for("Save as copy.mid...Done"));
  const std::string copy = read_file(dir_ / "copy.mid"), original = read_file(dir_ / "band1.mid");
  EXPECT_TRUE(copy == original) << copy.size() << " bytes against " << original.size();

  t->keys({"q"});
  EXPECT_EQ(t->exit_status(), 0) << err();
}

TEST_F(FullScreenInterfaceTest, NothingToPlayAndTooSmallAScreen) {
  std::ofstream(dir_ / "notes.txt") << "not a song\n";
  auto t = start(80, 24, "-iN notes.txt");
  EXPECT_EQ(t->exit_status(), 0) << err();
  EXPECT_TRUE(t->wait_for("notes.txt: Not a midi file (Ignored)")) << TmuxSession::joined(t->screen());
  EXPECT_TRUE(t->wait_for("No MIDI file to play!"));

  write_song("walk.mid", walk_song());
  fs::remove(dir_ / "status.txt");
  auto small = start(80, 7, "-iN walk.mid");
  EXPECT_EQ(small->exit_status(), 3);
  EXPECT_EQ(err(), "Error: Screen is too small.\nCouldn't open NEW ncurses interface (`N')\n");
}

// Ctrl-C ends the run with 255; the break line comes after curses has given the
// screen back (terminals with an alternate screen would lose a line written before).
TEST_F(FullScreenInterfaceTest, InterruptShowsTheBreakLineAfterTheScreen) {
  write_song("walk.mid", walk_song());
  for (const char* letter : {"N", "n"}) {
    SCOPED_TRACE(letter);
    fs::remove(dir_ / "status.txt");
    fs::remove(dir_ / "raw.txt");
    auto t = start(80, 24, std::string("-i") + letter + " walk.mid");
    ASSERT_TRUE(t->wait_for("Master volume")) << TmuxSession::joined(t->screen()) << err();
    t->record_output(dir_ / "raw.txt");
    t->keys({"C-c"});
    EXPECT_EQ(t->exit_status(), 255) << err();
    const std::string raw = read_file(dir_ / "raw.txt");
    const size_t screen_back = raw.rfind("\x1b[?1049l");  // the terminal's rmcup
    ASSERT_NE(screen_back, std::string::npos) << raw;
    EXPECT_NE(raw.find("***BREAK", screen_back), std::string::npos) << raw;
  }
}

// With the audio on standard output the screen is drawn on the terminal itself.
TEST_F(FullScreenInterfaceTest, AudioOnStandardOutputLeavesTheScreenAlone) {
  write_song("walk.mid", walk_song("Short", 5));
  auto t = start(80, 24, "-iN -Ow -o - walk.mid", "> out.wav");
  ASSERT_TRUE(t->wait_for("File: walk.mid")) << TmuxSession::joined(t->screen()) << err();
  EXPECT_TRUE(t->wait_for("Master volume: 070 %"));
  EXPECT_TRUE(t->wait_for("Title: Short"));
  t->keys({"q"});
  EXPECT_EQ(t->exit_status(), 0) << err();
  const std::string audio = read_file(dir_ / "out.wav");
  ASSERT_GT(audio.size(), 44u);
  EXPECT_EQ(audio.substr(0, 4), "RIFF");
  EXPECT_EQ(audio.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(audio.find("Master volume"), std::string::npos);
}

TEST_F(FullScreenInterfaceTest, ClassicInterfaceShowsVelocitiesAndIgnoresOtherKeys) {
  write_song("walk.mid", walk_song());
  auto t = start(80, 24, "-int walk.mid");
  ASSERT_TRUE(t->wait_for("File: walk.mid")) << TmuxSession::joined(t->screen()) << err();
  EXPECT_TRUE(t->wait_for("Master volume: 070 %"));
  EXPECT_TRUE(t->wait_until([](const Screen& s) { return seconds_at(s, 4, 6) >= 1 && field(s, 4, 13, 8) == "/   1:01"; }));
  // Channel 4's note 67 at velocity 64 (column 3 + 67 mod 56): a bold '5' while the
  // key is down, a plain '5' while the pedal holds it.
  EXPECT_TRUE(t->wait_for_cell(11, 14, [](const auto& c) { return c.c == '5' && c.bold; }));
  EXPECT_TRUE(t->wait_for_cell(11, 14, [](const auto& c) { return c.c == '5' && !c.bold; }));
  Screen s = t->screen();
  EXPECT_EQ(field(s, 8, 60, 15), "000  78 100 -50") << TmuxSession::joined(s);
  EXPECT_EQ(field(s, 9, 72, 3), "+56");

  t->keys({"h"});
  EXPECT_TRUE(t->wait_until([](const Screen& s) { return row(s, 0).rfind("V/Up=Louder", 0) == 0; }));
  EXPECT_EQ(row(t->screen(), 1).substr(0, 13), "v/Down=Softer");
  t->keys({"h"});
  EXPECT_TRUE(t->wait_until([](const Screen& s) { return row(s, 0).rfind("Melvanor v", 0) == 0; }));

  // 't' and 'x' do nothing, silently.
  t->keys({"t", "x"});
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(t->bells(), 0);
  EXPECT_TRUE(TmuxSession::contains(t->screen(), "Prg Vol Exp Pan S B"));
  t->keys({"q"});
  EXPECT_EQ(t->exit_status(), 0) << err();
}

TEST_F(FullScreenInterfaceTest, ScreensOfBothLayouts) {
  write_song("still.mid", still_song());
  struct Layout {
    const char* name;
    const char* args;
    const char* ready;  // text that shows the song is playing
    std::array<int, 2> held_note;  // where the held note of channel 1 shows, if it does
    std::vector<std::array<int, 3>> masks;  // row, from column, to column
  };
  const Layout layouts[] = {
      {"new_interface_trace", "-iNt still.mid", "Title: Still Life", {7, 15}, {{1, 0, 80}, {4, 5, 11}}},
      {"new_interface_messages", "-iN still.mid", "Title: Still Life", {-1, -1}, {{4, 5, 11}}},
      {"classic_interface_trace", "-int still.mid", "File: still.mid", {8, 7}, {{4, 6, 12}}},
      {"classic_interface_messages", "-in still.mid", "File: still.mid", {-1, -1}, {}},
  };
  for (const Layout& layout : layouts) {
    fs::remove(dir_ / "status.txt");
    auto t = start(80, 24, layout.args);
    ASSERT_TRUE(t->wait_for(layout.ready)) << layout.name << "\n" << TmuxSession::joined(t->screen()) << err();
    EXPECT_TRUE(t->wait_for("Master volume: 070 %"));
    if (layout.held_note[0] >= 0) {
      EXPECT_TRUE(t->wait_for_cell(layout.held_note[0], layout.held_note[1], [](const auto& c) { return c.c != '.'; }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    expect_screen(layout.name, settled_screen(*t, layout.masks));
    t->keys({"q"});
    EXPECT_EQ(t->exit_status(), 0) << layout.name << err();
  }
}

}  // namespace
}  // namespace melvanor::testing
