#pragma once
// The classic full-screen console interface ('n'): a header with the file, the playing
// time and the master volume, in trace mode a 16-channel table with velocity digits
// (otherwise a scrolling message window below the header), and keys that map straight
// to commands: no prompts, no play-list view, no repeat count. Its play list is the
// generic one.
#include <cstdint>

#include "common/InterfaceMode.h"
#include "ui/CursesScreen.h"

namespace melvanor::ui {

constexpr char kClassicInterfaceId = 'n';

class ClassicInterface final : public common::InterfaceMode {
 public:
  ClassicInterface();
  ~ClassicInterface() override;

  // Fails with "Error: Screen is too small." when a window of its layout cannot be made.
  int32_t open(int32_t stdin_used, int32_t stdout_used) override;
  int32_t close() override;
  void play_list(int32_t count, char** names) override;
  int32_t read(int32_t& value) override;
  int32_t vmessage(common::MessageKind kind, common::MessageLevel level, const char* format,
                   va_list args) override __attribute__((format(printf, 4, 0)));
  bool has_event() const override { return true; }
  bool owns_screen() const override { return true; }
  void event(const common::InterfaceEvent& event) override;

  using WaitFunction = void (*)(uint32_t ms);
  void set_wait_function(WaitFunction wait) { wait_ = wait; }
  const CursesScreen& screen() const { return screen_; }
  bool help_shown() const { return help_window_ != nullptr; }
  int32_t selected_channel() const { return selected_channel_; }

 private:
  int32_t cols() const { return screen_.cols(); }
  bool draws_channel(int32_t channel) const;
  int32_t channel_row(int32_t channel) const { return channel + 8; }
  void draw_fixed_screen();
  void draw_channel_number(int32_t channel);
  void redraw_channels();
  void draw_program(int32_t channel, int32_t program);
  void draw_percent(int32_t channel, int32_t col, int32_t value);
  void draw_panning(int32_t channel, int32_t pan);
  void draw_note(int32_t state, int32_t channel, int32_t note, int32_t velocity);
  void toggle_help();
  void delete_windows();

  CursesScreen screen_;
  WaitFunction wait_;
  WINDOW* main_window_ = nullptr;     // the whole screen in trace mode, else the header
  WINDOW* message_window_ = nullptr;  // below the header, outside trace mode
  WINDOW* help_window_ = nullptr;
  int32_t selected_channel_ = -1;
};

ClassicInterface& classic_interface();

}  // namespace melvanor::ui
