/*
 * Runs a curses player screen in one of two layouts. With trace on, stdscr holds the header and
 * sixteen channel rows; otherwise a six-row header stands above a scrolling message window. open()
 * must succeed before anything is drawn: while main_window_ is null, event() and read() do nothing
 * and vmessage() writes to stderr. After that, event() draws the changes it is told of, read()
 * turns keys into commands, and vmessage() shows messages in the way the layout allows. Channel
 * state for a full redraw is read straight from the synth engine.
 */
#include "ui/ClassicInterface.h"

#include <cstdarg>

#include "common/Message.h"
#include "common/OutputMode.h"
#include "common/Settings.h"
#include "instruments/ToneBank.h"
#include "midi/SongInfo.h"
#include "platform/Signals.h"
#include "synth/Engine.h"
#include "synth/Voice.h"
#include "ui/ChannelFields.h"
#include "ui/PlayList.h"
#include "ui/TextMessage.h"

namespace melvanor::ui {

namespace {

using common::MessageKind;
using common::MessageLevel;

constexpr int32_t kHeaderRows = 6;
constexpr int32_t kDisplayedChannels = 16;
constexpr size_t kMessageLimit = 8191;
constexpr uint32_t kWarningHoldMs = 1000;
constexpr uint32_t kErrorHoldMs = 2000;
constexpr const char* kHelpLines[] = {
    "V/Up=Louder    b/Left=Skip back      n/Next=Next file      r/Home=Restart file",
    "v/Down=Softer  f/Right=Skip forward  p/Prev=Previous file  q/End=Quit program",
};

// A sleep that was interrupted leads to finish_interrupted_run() instead of straight back to the
// message code.
void wait_unless_interrupted(uint32_t ms) {
  if (platform::sleep_unless_interrupted(ms)) platform::finish_interrupted_run();
}

}  // namespace

// The hold is a replaceable function; vmessage() skips it when it is null.
ClassicInterface::ClassicInterface() : InterfaceMode("ncurses interface", kClassicInterfaceId), wait_(wait_unless_interrupted) {}

ClassicInterface::~ClassicInterface() { delete_windows(); }

// Clears each pointer after deleting its window, so open(), close() and the destructor may all
// call this, in any state. In the trace layout main_window_ is stdscr, which belongs to curses and
// must not be deleted here.
void ClassicInterface::delete_windows() {
  for (WINDOW** w : {&help_window_, &message_window_}) {
    if (*w != nullptr) delwin(*w);
    *w = nullptr;
  }
  if (main_window_ != nullptr && main_window_ != stdscr) delwin(main_window_);
  main_window_ = nullptr;
}

int32_t ClassicInterface::open(int32_t stdin_used, int32_t stdout_used) {
  if (!screen_.start(stdin_used != 0 || stdout_used != 0)) {
    common::message(MessageKind::Fatal, MessageLevel::Normal, "Error: Can't open the terminal.");
    return 1;
  }
  delete_windows();
  const int32_t rows = screen_.rows();
  if (trace) {
    main_window_ = stdscr;
  } else {
    // The header and a message window of at least one line below it.
    if (rows > kHeaderRows) {
      // On a 24-row terminal this gives rows 0..5 to the header and 18 rows to messages. With six
      // rows or fewer neither window is made, and the check below reports the screen as too small.
      main_window_ = newwin(kHeaderRows, cols(), 0, 0);
      message_window_ = newwin(rows - kHeaderRows, cols(), kHeaderRows, 0);
    }
    if (main_window_ == nullptr || message_window_ == nullptr) {
      delete_windows();
      // Curses is ended before the message is issued, so that the error is not lost with the
      // screen.
      screen_.end();
      common::message(MessageKind::Fatal, MessageLevel::Normal, "Error: Screen is too small.");
      return 1;
    }
    // Lets the message window scroll when its last line is full. The main window has this off, as
    // one scroll would shift every fixed field.
    scrollok(message_window_, TRUE);
    werase(message_window_);
  }
  // Without this wgetch() would block; read() relies on getting ERR when no key is waiting.
  // keypad() makes arrow and function keys arrive as single KEY_ codes.
  nodelay(main_window_, TRUE);
  keypad(main_window_, TRUE);
  scrollok(main_window_, FALSE);
  curs_set(0);
  draw_fixed_screen();
  // stdscr goes first, so the windows lying over it are not covered by its blanks. doupdate() then
  // sends everything to the terminal at once.
  wnoutrefresh(stdscr);
  if (main_window_ != stdscr) wnoutrefresh(main_window_);
  if (message_window_ != nullptr) wnoutrefresh(message_window_);
  doupdate();
  opened = 1;
  return 0;
}

int32_t ClassicInterface::close() {
  delete_windows();
  screen_.end();
  opened = 0;
  return 0;
}

void ClassicInterface::play_list(int32_t count, char** names) { generic_play_list(count, names); }

void ClassicInterface::draw_fixed_screen() {
  WINDOW* w = main_window_;
  const int32_t c = cols();
  werase(w);
  put_field(w, 0, 0, A_NORMAL, "Melvanor v%s  -  MIDI synthesizer for the console", common::kVersionText);
  put_text(w, 1, 0, "Press 'h' for help with keys, or 'q' to quit.", c);
  put_text(w, 3, 0, "File:", c);
  if (trace) {
    put_text(w, 4, 0, "Time:", c);
    put_text(w, 4, 13, "/", c);
    if (c >= kVoicesFieldCols) {
      // Until the engine has a voice limit, the polyphony from the settings is shown.
      const int32_t max_voices = synth::engine().maxVoices > 0 ? synth::engine().maxVoices : common::settings().polyphony;
      put_field(w, 4, 40, A_NORMAL, "Voices:    / %d", max_voices);
    }
  } else {
    put_text(w, 4, 0, "Playing time:", c);
  }
  put_text(w, 4, at_least(c - 20, 0), "Master volume:", c);
  fill_row(w, 5, '_');
  if (!trace) return;
  put_text(w, 6, 0, "Ch", c);
  put_text(w, 6, at_least(c - 20, 0), "Prg Vol Exp Pan S B", c);
  fill_row(w, 7, '-');
  for (int32_t ch = 0; ch < kDisplayedChannels; ++ch) draw_channel_number(ch);
}

void ClassicInterface::draw_channel_number(int32_t channel) {
  put_field(main_window_, channel_row(channel), 0, channel == selected_channel_ ? A_BOLD : A_NORMAL, "%02d",
            channel + 1);
}

// The common guard of the channel drawing: only the trace layout has channel rows, and channels
// from 16 on have none.
bool ClassicInterface::draws_channel(int32_t channel) const {
  return trace && main_window_ != nullptr && channel >= 0 && channel < kDisplayedChannels;
}

void ClassicInterface::redraw_channels() {
  if (!trace || main_window_ == nullptr) return;
  const int32_t width = classic_note_area_width(cols());
  for (int32_t c = 0; c < kDisplayedChannels; ++c) {
    const int32_t row = channel_row(c);
    // Blanks the whole note area, so a note still sounding reappears only with its next note
    // event.
    for (int32_t i = 0; i < width; ++i) put_char(main_window_, row, 3 + i, '.');
    const synth::Channel& ch = synth::engine().channels[c];
    draw_program(c, ch.program);
    draw_percent(c, cols() - 16, ch.volume);
    draw_percent(c, cols() - 12, ch.expression);
    draw_panning(c, ch.panning);
    put_char(main_window_, row, at_least(cols() - 4, 0), ch.sustain != 0 ? 'S' : ' ');
    // Bend and modulation share one cell. Here a bend off the centre wins, and '=' shows only when
    // the bend is exactly 8192.
    const chtype bend = ch.pitchBend == 8192 && ch.modulationDepth != 0 ? '=' : classic_bend_mark(ch.pitchBend);
    put_char(main_window_, row, at_least(cols() - 2, 0), bend);
  }
}

void ClassicInterface::draw_program(int32_t channel, int32_t program) {
  if (!draws_channel(channel)) return;
  const synth::Channel& ch = synth::engine().channels[channel];
  const midi::SongInfo* info = midi::current_song_info();
  // Modules show their program numbers from 0, other songs from progbase(): with a base of 1,
  // program 0 reads "001". A special patch replaces the number altogether, without the base.
  const int32_t base = info != nullptr && info->is_module() ? 0 : instruments::progbase();
  const int32_t number = ch.specialPatch != 0 ? ch.specialPatch : program + base;
  put_field(main_window_, channel_row(channel), at_least(cols() - 20, 0),
            synth::is_drum_channel(channel) ? A_BOLD : A_NORMAL, "%03d", number);
}

void ClassicInterface::draw_percent(int32_t channel, int32_t col, int32_t value) {
  if (!draws_channel(channel)) return;
  // Volume 100 shows as 10000 / 127 = 78, and 127 as 100, which just fills the three columns.
  put_field(main_window_, channel_row(channel), at_least(col, 0), A_NORMAL, "%3d", midi_percent(value));
}

void ClassicInterface::draw_panning(int32_t channel, int32_t pan) {
  if (!draws_channel(channel)) return;
  put_text(main_window_, channel_row(channel), at_least(cols() - 8, 0), classic_panning_field(pan), 3);
}

void ClassicInterface::draw_note(int32_t state, int32_t channel, int32_t note, int32_t velocity) {
  if (!draws_channel(channel) || note < 0 || note > 127) return;
  const int32_t row = channel_row(channel);
  // The column wraps with the width: on 80 columns the area has 56 positions, so notes 4 and 60
  // share column 7 and the later event overwrites the earlier.
  const int32_t col = classic_note_column(note, cols());
  // Cast through unsigned char so that no sign extension can reach the attribute bits of chtype.
  const chtype digit = static_cast<unsigned char>(velocity_digit(velocity));
  switch (state) {
    case synth::VoiceFree: put_char(main_window_, row, col, '.'); break;
    case synth::VoicePlaying: put_char(main_window_, row, col, digit | A_BOLD); break;
    case synth::VoiceHeld:
    case synth::VoiceReleased: put_char(main_window_, row, col, digit); break;
    case synth::VoiceDying: put_char(main_window_, row, col, ','); break;
    default: break;
  }
}

void ClassicInterface::event(const common::InterfaceEvent& e) {
  if (main_window_ == nullptr) return;
  // The values arrive in a wider type and their meaning depends on the code. Cases that need the
  // full width, such as the file name pointer and the total time, use e.value1 directly.
  const auto v1 = static_cast<int32_t>(e.value1);
  const auto v2 = static_cast<int32_t>(e.value2);
  WINDOW* w = main_window_;
  switch (e.code) {
    case common::EventPlayFile: {
      const char* name = reinterpret_cast<const char*>(e.value1);
      // Without this the tail of a longer previous name would stay behind a shorter one.
      clear_to_end(w, 3, 6);
      wattron(w, A_BOLD);
      put_outside_text(w, 3, 6, name != nullptr ? name : "", at_least(cols() - 6, 0));
      wattroff(w, A_BOLD);
      break;
    }
    case common::EventTotalTime: {
      const int32_t rate = common::output_rate();
      // The total comes in samples: 5292000 at a rate of 44100 is 120 seconds, shown as "2:00". A
      // rate of 0 gives 0 rather than a division by zero.
      const auto seconds = static_cast<int32_t>(rate > 0 ? e.value1 / rate : 0);
      // Column 15 suits both layouts: it follows the '/' at 13 in trace mode and the end of
      // "Playing time:" otherwise.
      put_field(w, 4, 15, A_BOLD, "%3d:%02d", seconds / 60, seconds % 60);
      break;
    }
    case common::EventMasterVolume:
      put_field(w, 4, at_least(cols() - 5, 0), A_BOLD, "%03d %%", v1);
      break;
    // The other drawing cases only change the window in memory; it reaches the terminal here or at
    // the next wgetch().
    case common::EventRefresh:
      // Outside trace mode too: a song from standard input is played without reading
      // keys, whose reading would otherwise bring the header up to date.
      if (trace) wmove(w, 0, 0);
      wrefresh(w);
      break;
    case common::EventReset:
      redraw_channels();
      break;
    case common::EventTimeVoices:
      // In the other layout column 6 lies inside the label "Playing time:", so the running time is
      // not drawn there.
      if (trace) {
        put_field(w, 4, 6, A_BOLD, "%3d:%02d", v1 / 60, v1 % 60);
        // Fills the gap between "Voices:" and '/', under the same width test by which
        // draw_fixed_screen() drew the label.
        if (cols() >= kVoicesFieldCols) put_field(w, 4, 48, A_NORMAL, "%2d", v2);
      }
      break;
    case common::EventNote:
      draw_note(v1, v2, static_cast<int32_t>(e.value3), static_cast<int32_t>(e.value4));
      break;
    case common::EventProgram:
      draw_program(v1, v2);
      break;
    case common::EventVolume:
      draw_percent(v1, cols() - 16, v2);
      break;
    case common::EventExpression:
      draw_percent(v1, cols() - 12, v2);
      break;
    case common::EventPanning:
      draw_panning(v1, v2);
      break;
    case common::EventSustain:
      if (draws_channel(v1)) put_char(w, channel_row(v1), at_least(cols() - 4, 0), v2 != 0 ? 'S' : ' ');
      break;
    case common::EventPitchBend:
      if (draws_channel(v1)) put_char(w, channel_row(v1), at_least(cols() - 2, 0), classic_bend_mark(v2));
      break;
    case common::EventModulation:
      // Overwrites the bend mark in the shared cell; of the two events the last one shows.
      if (draws_channel(v1)) put_char(w, channel_row(v1), at_least(cols() - 2, 0), v2 != 0 ? '=' : ' ');
      break;
    case common::EventLyric:
      show_text_message(v1);
      break;
    default:
      break;
  }
}

void ClassicInterface::toggle_help() {
  if (help_window_ != nullptr) {
    delwin(help_window_);
    help_window_ = nullptr;
    // Nothing in the windows below has changed, so curses would not repaint the rows the help
    // covered; touching them forces it.
    touchwin(main_window_);
    wnoutrefresh(main_window_);
    if (message_window_ != nullptr) {
      touchwin(message_window_);
      wnoutrefresh(message_window_);
    }
    doupdate();
    return;
  }
  help_window_ = newwin(2, cols(), 0, 0);
  // On failure the help counts as closed, and the next press tries again.
  if (help_window_ == nullptr) return;
  wattron(help_window_, A_REVERSE);
  for (int32_t row = 0; row < 2; ++row) {
    fill_row(help_window_, row, ' ');
    put_text(help_window_, row, 0, kHelpLines[row], cols());
  }
  wattroff(help_window_, A_REVERSE);
  wrefresh(help_window_);
}

// Takes keys until one gives a command or none is waiting, so ignored keys do not hold up those
// queued behind them. value is written only for commands that carry one.
int32_t ClassicInterface::read(int32_t& value) {
  if (main_window_ == nullptr) return common::CmdNone;
  const int32_t rate = common::output_rate();
  for (;;) {
    const int key = wgetch(main_window_);
    // wgetch has brought the main window up to date; the help lies above it.
    if (help_window_ != nullptr) {
      touchwin(help_window_);
      wrefresh(help_window_);
    }
    switch (key) {
      case ERR:
        return common::CmdNone;
      case '+': value = 1; return common::CmdKeyUp;
      case '-': value = -1; return common::CmdKeyDown;
      case '1':
      case '2':
      // Keys '1', '2', '3' give -1, 0, 1; '4' to '6' do the same for the second setting.
      case '3': value = key - '2'; return common::CmdReverbSetting1;
      case '4':
      case '5':
      case '6': value = key - '5'; return common::CmdReverbSetting2;
      case '<': value = 1; return common::CmdSpeedDown;
      case '>': value = 1; return common::CmdSpeedUp;
      case '?':
      case 'h':
      case KEY_F(1):
        toggle_help();
        return common::CmdNone;
      case 'C':
      case 'c': {
        // Adding 16 modulo 17 steps back by one without going negative: from none (-1), 'C' gives
        // 16 % 17 - 1 = 15 and 'c' gives 0, while 'c' on 15 returns to -1.
        const int32_t old = selected_channel_;
        // Over -1 (none) and the 16 channels, wrapping.
        selected_channel_ = (selected_channel_ + 1 + (key == 'C' ? 16 : 1)) % 17 - 1;
        if (trace) {
          if (old >= 0) draw_channel_number(old);
          if (selected_channel_ >= 0) draw_channel_number(selected_channel_);
        }
        continue;
      }
      case 'O': value = 1; return common::CmdVoiceIncrease;
      case 'o': value = 1; return common::CmdVoiceDecrease;
      case 'V':
      case KEY_UP: value = 10; return common::CmdChangeVolume;
      case 'v':
      case KEY_DOWN: value = -10; return common::CmdChangeVolume;
      case 'b':
      // The skip is one second, counted in output samples.
      case KEY_LEFT: value = rate; return common::CmdBackward;
      case 'f':
      case KEY_RIGHT: value = rate; return common::CmdForward;
      case 'd':
        // With no channel selected the key does nothing and the next one is read.
        if (selected_channel_ < 0) continue;
        value = selected_channel_;
        return common::CmdToggleDrumChannel;
      case 'g': return common::CmdIgnored;
      case 'n':
      case KEY_NPAGE: return common::CmdNext;
      case 'p':
      case KEY_PPAGE: return common::CmdPrevious;
      case 'q':
      case KEY_END: return common::CmdQuit;
      case 'r':
      case KEY_HOME: return common::CmdRestart;
      case 's': return common::CmdTogglePause;
      default:
        continue;  // every other key is ignored without a sound
    }
  }
}

int32_t ClassicInterface::vmessage(MessageKind kind, MessageLevel level, const char* format, va_list args) {
  if (!common::message_passes(kind, level, verbosity)) return 0;
  if (main_window_ == nullptr) {
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    return 0;
  }
  const int32_t k = static_cast<int32_t>(kind);
  if (trace) {
    // The trace layout has only row 2 for messages, so kinds outside 1..3 are dropped rather than
    // shown.
    if (k < 1 || k > 3) return 0;
    const std::string text = screen_text(format_text(kMessageLimit, format, args), true);
    clear_to_end(main_window_, 2, 0);
    wattron(main_window_, A_REVERSE);
    put_text(main_window_, 2, 0, text, at_least(cols() - 1, 0));
    wattroff(main_window_, A_REVERSE);
    wrefresh(main_window_);
    // Blocks the caller while the message can be read, since the row is cleared right afterwards.
    if (wait_ != nullptr) wait_(kind == MessageKind::Warning ? kWarningHoldMs : kErrorHoldMs);
    clear_to_end(main_window_, 2, 0);
    wrefresh(main_window_);
    return 0;
  }
  const std::string text = message_window_text(format_text(kMessageLimit, format, args));
  const attr_t attribute = kind == MessageKind::Warning ? A_BOLD : (k == 2 || k == 3 ? A_REVERSE : A_NORMAL);
  if (attribute != A_NORMAL) wattron(message_window_, attribute);
  // The text is already formatted, so it is added as it stands; a '%' in it has no special meaning
  // here.
  waddstr(message_window_, text.c_str());
  if (attribute != A_NORMAL) wattroff(message_window_, attribute);
  waddch(message_window_, '\n');
  wrefresh(message_window_);
  // Other messages stay readable in the scrolling window and need no hold.
  if (kind == MessageKind::Fatal && wait_ != nullptr) wait_(kErrorHoldMs);
  return 0;
}

ClassicInterface& classic_interface() {
  // Built on the first call and destroyed at program exit, when the destructor deletes any windows
  // still open.
  static ClassicInterface mode;
  return mode;
}

}  // namespace melvanor::ui
