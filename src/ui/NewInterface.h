#pragma once
// The full-screen console interface ('N'): a song header, in trace mode a 16-channel
// table with the notes as they are heard and a ticker of instrument names and lyrics
// (otherwise a scrolling message window), a help screen, a browsable play list with
// search and jump, and a one-line editor with history and file-name completion for
// loading songs, saving a copy, toggling drum channels and setting extension modes.
//
// Display modes: the base one follows the trace flag (1 message window, 2 channel
// table); the play list (4), a completion list (5) and help (3) lie over it in that
// order and give it back when they go. Everything runs on the main thread.
#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "common/InterfaceMode.h"
#include "ui/CursesScreen.h"
#include "ui/LineEditor.h"
#include "ui/PlayListPages.h"
#include "ui/PlayList.h"
#include "ui/Ticker.h"

namespace melvanor::ui {

constexpr char kNewInterfaceId = 'N';

// The extension-mode parser of -E (it lives with the option handler, above this layer;
// the driver hands it over): the number of errors in the text.
using ExtensionModeParser = int32_t (*)(const char* text);
void set_extension_mode_parser(ExtensionModeParser parser);

enum class DisplayMode : int32_t { Messages = 1, Channels = 2, Help = 3, List = 4, Completions = 5 };
enum class PromptKind : int32_t { None, Jump, MidiFile, ExtMode, Search, DrumChannel, SaveAs };

class NewInterface final : public common::InterfaceMode {
 public:
  NewInterface();
  ~NewInterface() override;

  // Fails with "Error: Screen is too small." below 8 rows. Called again whenever the
  // trace mode is toggled; curses is initialised only the first time.
  int32_t open(int32_t stdin_used, int32_t stdout_used) override;
  int32_t close() override;
  void play_list(int32_t count, char** names) override;
  int32_t read(int32_t& value) override;
  int32_t vmessage(common::MessageKind kind, common::MessageLevel level, const char* format,
                   va_list args) override __attribute__((format(printf, 4, 0)));
  bool has_event() const override { return true; }
  bool owns_screen() const override { return true; }
  void event(const common::InterfaceEvent& event) override;

  // The play-list loop with another player (tests).
  void play_list_with(int32_t count, char** names, PlaySong play);
  // How the interface waits (the quit key, message pauses, play-list pauses); tests
  // record the waits instead of sleeping.
  using WaitFunction = void (*)(uint32_t ms);
  void set_wait_function(WaitFunction wait) { wait_ = wait; }

  DisplayMode display_mode() const;
  PromptKind prompt() const { return prompt_; }
  const LineEditor& editor() const { return editor_; }
  PlayListPages& pages() { return list_; }
  const CursesScreen& screen() const { return screen_; }
  WINDOW* message_window() const { return message_window_; }
  WINDOW* list_window() const { return list_window_; }
  WINDOW* help_window() const { return help_window_; }
  int32_t selected_channel() const { return selected_channel_; }
  // Runs one ticker step now (the trace queue calls it for each note step).
  void ticker_step();
  // Draws the ticker line when it changed (the trace queue's per-round hook).
  void ticker_redraw();

 private:
  struct ChannelCache {
    int32_t volume = -99;
    int32_t expression = -99;
    int32_t panning = -99;
    int32_t sustain = -99;
    int32_t bend_mark = -99;
    bool modulation = false;
    std::bitset<128> notes;
  };

  // Screen layout.
  int32_t rows() const { return screen_.rows(); }
  int32_t cols() const { return screen_.cols(); }
  int32_t last_row() const { return rows() - 1; }
  bool tracing_layout() const { return base_mode_ == DisplayMode::Channels; }
  bool channel_rows_visible() const;
  int32_t channel_row(int32_t channel) const { return channel + 7; }
  void make_windows();
  void delete_windows();
  void refresh_screen();
  void mark() { needs_refresh_ = true; }
  void wait(uint32_t ms);

  // Fixed screen and fields.
  void draw_fixed_screen();
  void draw_help_line();
  void draw_header_fields();
  void draw_file_name();
  void draw_total_time();
  void draw_current_time(int32_t seconds, int32_t voices, bool force);
  void draw_master_volume();
  void draw_mode_mark(bool force);
  void draw_ticker();
  void redraw_channels();
  void redraw_channel(int32_t channel);
  void draw_selected_channel(int32_t channel);
  void draw_program(int32_t channel, int32_t program);
  void draw_volume(int32_t channel, int32_t volume);
  void draw_expression(int32_t channel, int32_t expression);
  void draw_panning(int32_t channel, int32_t pan);
  void draw_sustain(int32_t channel, int32_t sustain);
  void draw_pitch_bend(int32_t channel, int32_t bend);
  void draw_modulation(int32_t channel, int32_t depth);
  void draw_note(int32_t state, int32_t channel, int32_t note, int32_t velocity);
  void draw_lyric(int32_t index);
  bool draws_channel(int32_t channel) const;

  // Display modes.
  void redraw_display_mode();
  void show_help();
  void leave_help();
  void draw_help();
  void show_list();
  void leave_list();
  void draw_list_page();
  void show_completions(const std::vector<std::string>& lines);
  void leave_completions();
  void redraw_all();

  // Keys and prompts.
  bool handle_key(int key, int32_t& result, int32_t& value);
  bool prompt_key(int key, int32_t& result, int32_t& value);
  int32_t quit_key();
  bool toggle_trace(int32_t& result, int32_t& value);
  void move_selected_channel(int32_t by);
  void start_prompt(PromptKind kind);
  void end_prompt();
  void draw_prompt();
  int32_t commit_prompt(int32_t& value);
  int32_t commit_jump();
  int32_t commit_midi_file();
  int32_t commit_drum_channel(int32_t& value);
  int32_t commit_extension_modes(int32_t& value);
  void commit_save_as();
  void commit_search();
  void complete_file_name_key();
  void history_step(int32_t direction);
  void jump_number_step(int32_t by);
  std::string prefill_directory() const;

  // Play list.
  bool add_entry(const char* name, std::vector<PlayListEntry>& into);

  CursesScreen screen_;
  int32_t stdin_used_ = 0;
  int32_t stdout_used_ = 0;
  WaitFunction wait_;

  DisplayMode base_mode_ = DisplayMode::Messages;
  bool list_shown_ = false;
  bool completions_shown_ = false;
  bool help_shown_ = false;
  WINDOW* message_window_ = nullptr;
  WINDOW* list_window_ = nullptr;  // the play list and the completion lists
  WINDOW* help_window_ = nullptr;
  bool needs_refresh_ = false;

  PromptKind prompt_ = PromptKind::None;
  LineEditor editor_;
  std::vector<std::string> candidates_;
  std::string last_completed_;
  int32_t tab_count_ = 0;
  std::vector<std::string> history_;  // newest first
  int32_t history_at_ = -1;           // -1: the text being edited
  std::string history_edit_;          // that text while the history is browsed
  std::string last_entered_;          // the last MIDI File path
  std::string last_search_;

  int32_t repeat_ = 1;
  bool velocity_display_ = false;
  int32_t selected_channel_ = -1;
  std::array<ChannelCache, 16> channels_{};
  Ticker ticker_;

  std::string file_name_;
  std::string title_;
  int32_t total_seconds_ = -1;
  int32_t shown_seconds_ = -1;
  int32_t shown_voices_ = -1;
  int32_t shown_max_voices_ = -1;
  int32_t last_seconds_ = -1;  // none shown yet
  int32_t last_voices_ = 0;
  int32_t master_volume_ = -1;
  int32_t shown_mode_ = -1;

  PlayListPages list_;
  bool stdin_in_list_ = false;
};

NewInterface& new_interface();

}  // namespace melvanor::ui
