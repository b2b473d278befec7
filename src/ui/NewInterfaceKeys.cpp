// The full-screen console interface: keys, the display modes they switch between, and
// the prompts of the one-line editor.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "common/Manufacturer.h"
#include "common/Message.h"
#include "common/OutputMode.h"
#include "common/Settings.h"
#include "common/StringList.h"
#include "io/Archive.h"
#include "midi/SongFile.h"
#include "midi/SongInfo.h"
#include "synth/Engine.h"
#include "synth/TraceQueue.h"
#include "ui/FileCompletion.h"
#include "ui/NewInterface.h"

namespace melvanor::ui {

namespace {

using common::MessageKind;
using common::MessageLevel;

// Turns key presses into player commands and redraws the view they act on. Keys are read until one
// yields a command or none is waiting; a resize is handled first, then the help screen, then an
// open prompt, and the main key table takes the rest. Prompts share one editor, which is reset
// when a prompt opens and whose text goes to the handler for that prompt kind on Enter. The play
// list and the completions share one window, so the "shown" flags decide which may draw, and a
// flag has to change before the redraw that depends on it.
constexpr int ctrl(char c) { return c & 0x1F; }
constexpr int kEscape = 27;
constexpr int kDelete = 127;
constexpr int32_t kMaxRepeat = 256;
constexpr uint32_t kQuitPauseMs = 1000;

// Null until set_extension_mode_parser is called; until then committing the ExtMode prompt just
// beeps.
ExtensionModeParser g_extension_mode_parser = nullptr;

constexpr const char* kHelpTitle = "                 NEW ncurses interface Help";
constexpr const char* kHelpEnd = "                   Type `h' to go to privious screen";
constexpr const char* kHelpLines[] = {
    "V/Up=Louder    b/Left=Skip back      n/Next=Next file      r/Home=Restart file",
    "v/Down=Softer  f/Right=Skip forward  p/Prev=Previous file  q/End=Quit program",
    "h/?=Help mode  1-6=Reverb.           s=Toggle pause        E=ExtMode-Setting",
    "+=Key up       -=Key down            >=Speed up            <=Speed down",
    "O=Voices up    o=Voices down         c/C=Move channel      d=Toggle drum prt.",
    "J=Jump         L=Load & play (TAB: File completion)        t=Toggle trace mode",
    "%=Display velocity (toggle)          D=Drum change         S=Save as",
    "",
    "l/INS=List mode",
    "Up=Cursol up           Down=Cursol down   Space=Select and play",
    "p=Previous file play   n=Next file play   RollUp=Page up   RollDown=Page down",
    "/=Search file",
};

const char* prompt_text(PromptKind kind) {
  switch (kind) {
    case PromptKind::Jump: return "Jump: ";
    case PromptKind::MidiFile: return "MIDI File: ";
    case PromptKind::ExtMode: return "ExtMode> ";
    case PromptKind::Search: return "/";
    case PromptKind::DrumChannel: return "DrumCh> ";
    case PromptKind::SaveAs: return "SaveAs> ";
    case PromptKind::None: break;
  }
  return "";
}

// A decimal number with an optional sign and nothing else; false otherwise.
bool parse_number(std::string_view text, int64_t& value, char& sign) {
  sign = 0;
  size_t at = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) sign = text[at++];
  // Nine digits at most, so the largest value, 999999999, fits an int32_t and callers can narrow
  // it without loss. A lone sign is refused here too.
  if (at >= text.size() || text.size() - at > 9) return false;
  value = 0;
  for (; at < text.size(); ++at) {
    // A bad character leaves the digits read so far in value ("12x" leaves 12), so value counts
    // only when the result is true.
    if (!std::isdigit(static_cast<unsigned char>(text[at]))) return false;
    value = value * 10 + (text[at] - '0');
  }
  return true;
}

}  // namespace

void set_extension_mode_parser(ExtensionModeParser parser) { g_extension_mode_parser = parser; }

// --- Display modes ---

void NewInterface::redraw_display_mode() {
  if (!screen_.started()) return;
  switch (display_mode()) {
    case DisplayMode::Messages:
      if (message_window_ != nullptr) touchwin(message_window_);
      break;
    case DisplayMode::Channels:
      redraw_channels();
      break;
    case DisplayMode::Help:
      draw_help();
      break;
    case DisplayMode::List:
      draw_list_page();
      break;
    case DisplayMode::Completions:
      if (list_window_ != nullptr) touchwin(list_window_);
      break;
  }
  mark();
}

void NewInterface::show_help() {
  // The window is created on first use and deleted by leave_help, so each opening takes the
  // current screen size. It starts at row 6: a 24-row screen gives 17 rows.
  if (help_window_ == nullptr) help_window_ = newwin(at_least(rows() - 7, 1), at_least(cols(), 1), 6, 0);
  help_shown_ = true;
  clear_to_end(stdscr, last_row(), 0);
  draw_help();
}

// The title takes row 0 and the twelve help lines rows 1 to 12; the extra step leaves row 13 blank
// and puts the closing line on row 14. A help text of another length moves the closing line with
// it.
void NewInterface::draw_help() {
  if (help_window_ == nullptr) return;
  werase(help_window_);
  const int32_t width = cols();
  wattron(help_window_, A_BOLD);
  put_text(help_window_, 0, 0, kHelpTitle, width);
  wattroff(help_window_, A_BOLD);
  int32_t row = 1;
  for (const char* line : kHelpLines) put_text(help_window_, row++, 0, line, width);
  ++row;
  wattron(help_window_, A_BOLD);
  put_text(help_window_, row, 0, kHelpEnd, width);
  wattroff(help_window_, A_BOLD);
  touchwin(help_window_);
  mark();
}

void NewInterface::leave_help() {
  if (help_window_ != nullptr) delwin(help_window_);
  help_window_ = nullptr;
  // Has to be cleared before redraw_display_mode below, because draw_list_page refuses to draw
  // while help is shown.
  help_shown_ = false;
  touchwin(stdscr);
  draw_mode_mark(true);
  draw_help_line();
  redraw_display_mode();
}

void NewInterface::show_list() {
  list_shown_ = true;
  draw_list_page();
}

// Touching stdscr makes the next refresh send again what the list window covered; the mode now in
// force is then drawn on top of it.
void NewInterface::leave_list() {
  list_shown_ = false;
  touchwin(stdscr);
  redraw_display_mode();
}

void NewInterface::draw_list_page() {
  // This is also called when the playing song changes, so it must not assume the list is visible.
  // Completions use the same window, and drawing here would wipe them out.
  if (list_window_ == nullptr || !list_shown_ || completions_shown_ || help_shown_) return;
  werase(list_window_);
  const int32_t page = list_.current_page();
  const int32_t selected = list_.selected();
  const int32_t width = at_least(cols() - 6, 0);
  // An empty list gives 0 for the first and -1 for the last index, so the loop body is skipped and
  // the window stays blank.
  for (int32_t i = list_.page_first(page); i <= list_.page_last(page); ++i) {
    const PlayListEntry& entry = list_.entries()[static_cast<size_t>(i)];
    char number[16];
    // Entry 7, while playing, with title "Waltz" and file "/m/waltz.mid" becomes "007*Waltz
    // (waltz.mid)". A known manufacturer adds "/" and its name. The buffer has room for any
    // int32_t plus the mark.
    std::snprintf(number, sizeof number, "%03d%c", i, i == list_.playing ? '*' : ' ');
    std::string line = number;
    if (!entry.title.empty()) line += entry.title + " ";
    line += "(" + std::string(base_name(entry.file_name)) + ")";
    if (entry.info != nullptr) {
      if (const char* maker = common::manufacturer_name(entry.info->moduleId)) line += std::string("/") + maker;
    }
    // The selected and the playing entry are both shown in reverse; the star in the number tells
    // them apart.
    const bool highlighted = i == selected || i == list_.playing;
    if (highlighted) wattron(list_window_, A_REVERSE);
    put_outside_text(list_window_, i - list_.page_first(page), 0, line, width);
    if (highlighted) wattroff(list_window_, A_REVERSE);
  }
  touchwin(list_window_);
  mark();
}

void NewInterface::show_completions(const std::vector<std::string>& lines) {
  if (list_window_ == nullptr) return;
  // Borrows the list window even when the list is not shown. While this flag is set,
  // draw_list_page leaves the window alone, so a song change cannot overwrite the completions.
  completions_shown_ = true;
  werase(list_window_);
  int32_t row = 0;
  for (const std::string& line : lines) put_outside_text(list_window_, row++, 0, line, cols());
  touchwin(list_window_);
  mark();
}

void NewInterface::leave_completions() {
  if (!completions_shown_) return;
  // Cleared before the redraw, since draw_list_page would otherwise return without restoring the
  // list.
  completions_shown_ = false;
  touchwin(stdscr);
  redraw_display_mode();
}

void NewInterface::redraw_all() {
  // clearok on curscr makes the next refresh clear the terminal and paint it in full, which also
  // removes text that other programs wrote over the screen.
  clearok(curscr, TRUE);
  touchwin(stdscr);
  redraw_display_mode();
  refresh_screen();
}

// --- Keys ---

int32_t NewInterface::read(int32_t& value) {
  if (!screen_.started()) return common::CmdNone;
  for (;;) {
    const int key = wgetch(stdscr);
    if (key == ERR) {
      refresh_screen();
      return common::CmdNone;
    }
    int32_t result = common::CmdNone;
    if (handle_key(key, result, value)) {
      refresh_screen();
      return result;
    }
  }
}

// Flushes the pending trace events and pauses before the quit command is handed on, so quitting by
// key takes at least the length of that wait.
int32_t NewInterface::quit_key() {
  synth::trace_flush();
  wait(kQuitPauseMs);
  return common::CmdQuit;
}

// False when the key gave no command and the next one is to be read.
bool NewInterface::handle_key(int key, int32_t& result, int32_t& value) {
  // Comes before the help and prompt checks because a resize can arrive in any state. The windows
  // are made again before anything is drawn into them, and an open prompt keeps its text and is
  // laid out for the new width.
  if (key == KEY_RESIZE) {
    make_windows();
    ticker_.set_width(cols());
    draw_fixed_screen();
    if (prompt_ != PromptKind::None) draw_prompt();
    redraw_display_mode();
    return false;
  }
  // While help is up, the keys that do not close it are swallowed without a beep.
  if (help_shown_) {
    if (key == 'h' || key == '?' || key == KEY_F(1)) leave_help();
    return false;
  }
  if (prompt_ != PromptKind::None) return prompt_key(key, result, value);
  if (key == ctrl('U')) {
    // Each Ctrl-U doubles the count for the next key: three of them and then 'f' skip forward by 8
    // * rate. The cap of 256 keeps the products below small.
    repeat_ = std::min(repeat_ * 2, kMaxRepeat);
    return false;
  }
  const int32_t count = repeat_;
  // The count is spent by the next key whether or not that key uses it, so it never carries over
  // to a later one.
  repeat_ = 1;
  const bool in_list = list_shown_;
  const int32_t rate = common::output_rate();
  // Returns true so that a case can store its command and leave handle_key in one statement. In
  // the switch, "return false" means the key was dealt with silently, while "break" leads to the
  // beep at the end.
  auto give = [&](int32_t code, int32_t v) {
    result = code;
    value = v;
    return true;
  };
  switch (key) {
    case ctrl('B'):
    case 'b':
    case KEY_LEFT:
      return give(common::CmdBackward, count * rate);
    case ctrl('C'):
    case 'q':
    case KEY_END:
      return give(quit_key(), 0);
    case ctrl('F'):
    case 'f':
    case KEY_RIGHT:
      return give(common::CmdForward, count * rate);
    case '\n':
    case '\r':
    case KEY_ENTER:
    case ' ':
      if (in_list) return give(common::CmdPlaySelected, 0);
      break;
    case ctrl('L'):
      redraw_all();
      return false;
    case ctrl('N'):
    case 'N':
    case KEY_DOWN:
      // Outside the list these keys change the volume by 10 per count; inside it they move one
      // entry and ignore the count.
      if (!in_list) return give(common::CmdChangeVolume, -10 * count);
      list_.move_down();
      draw_list_page();
      return false;
    case ctrl('P'):
    case 'P':
    case KEY_UP:
      if (!in_list) return give(common::CmdChangeVolume, 10 * count);
      list_.move_up();
      draw_list_page();
      return false;
    case ctrl('V'):
    case KEY_NPAGE:
      if (!in_list) return give(common::CmdNext, 0);
      list_.next_page();
      draw_list_page();
      return false;
    case KEY_PPAGE:
      if (!in_list) return give(common::CmdPrevious, 0);
      list_.previous_page();
      draw_list_page();
      return false;
    case '%':
      // Flips the flag without drawing anything itself.
      velocity_display_ = !velocity_display_;
      return false;
    case '+':
      return give(common::CmdKeyUp, count);
    case '-':
      // The key commands carry their direction in the sign of the value as well, while the speed
      // and voice commands below pass a positive count both ways and leave the direction to the
      // command.
      return give(common::CmdKeyDown, -count);
    case '/':
      if (!in_list) break;
      start_prompt(PromptKind::Search);
      return false;
    case '1':
    case '2':
    case '3':
      // Keys 1, 2, 3 give -1, 0, 1 for the first reverb setting, and 4, 5, 6 give the same three
      // values for the second.
      return give(common::CmdReverbSetting1, key - '2');
    case '4':
    case '5':
    case '6':
      return give(common::CmdReverbSetting2, key - '5');
    case '<':
      return give(common::CmdSpeedDown, count);
    case '>':
      return give(common::CmdSpeedUp, count);
    case 'C':
    case 'c':
      if (in_list) break;
      // Channels are selected only in trace mode; without it the key is ignored quietly, whereas
      // in the list it beeps.
      if (trace) move_selected_channel(key == 'C' ? -count : count);
      return false;
    case 'D':
      start_prompt(PromptKind::DrumChannel);
      return false;
    case 'E':
      start_prompt(PromptKind::ExtMode);
      return false;
    case 'J':
      start_prompt(PromptKind::Jump);
      return false;
    case 'L':
      start_prompt(PromptKind::MidiFile);
      return false;
    case 'S':
      start_prompt(PromptKind::SaveAs);
      return false;
    case 'O':
      return give(common::CmdVoiceIncrease, count);
    case 'o':
      return give(common::CmdVoiceDecrease, count);
    case 'V':
      return give(common::CmdChangeVolume, 10 * count);
    case 'v':
      return give(common::CmdChangeVolume, -10 * count);
    case 'd':
      if (in_list) break;
      // selected_channel_ is -1 when no channel is selected, and that must not go out as a channel
      // number.
      if (trace && selected_channel_ >= 0) return give(common::CmdToggleDrumChannel, selected_channel_);
      return false;
    case 'g':
      return give(common::CmdIgnored, 0);
    case 'h':
    case '?':
    case KEY_F(1):
      show_help();
      return false;
    case 'l':
    case KEY_IC:
      if (in_list) {
        leave_list();
      } else {
        show_list();
      }
      return false;
    case 'n':
      return give(common::CmdNext, 0);
    case 'p':
      return give(common::CmdPrevious, 0);
    case 'r':
    case KEY_HOME:
      return give(common::CmdRestart, 0);
    case 's':
      return give(common::CmdTogglePause, 0);
    case 't':
      return toggle_trace(result, value);
    default:
      break;
  }
  screen_.beep();
  return false;
}

// Toggling the trace mode opens the interface again in the other layout. Turning it
// on continues at the audible position, so that the channel table fills at once.
bool NewInterface::toggle_trace(int32_t& result, int32_t& value) {
  // Flushed while trace is still on, before the flag flips and open rebuilds the screen.
  if (trace) synth::trace_flush();
  trace = !trace;
  if (open(stdin_used_, stdout_used_) != 0) {
    // Without a screen the interface cannot go on, so a failed reopening ends the program through
    // the normal quit command.
    result = common::CmdQuit;
    value = 0;
    return true;
  }
  synth::trace_set_immediate(!trace);
  draw_help_line();
  if (!trace) return false;
  result = common::CmdRestartHere;
  value = 0;
  return true;
}

// The selection runs over "none" (-1) and the 16 channels, wrapping.
void NewInterface::move_selected_channel(int32_t by) {
  const int32_t old = selected_channel_;
  const int32_t span = kMaxRepeat * 17;  // keeps the sum positive for any count
  // Adding 1 maps -1..15 to 0..16 for the modulo, and the final -1 maps back. From "none" with by
  // = -1 the sum is 4351, 4351 % 17 is 16, and the result is channel 15.
  selected_channel_ = (selected_channel_ + 1 + by % 17 + span) % 17 - 1;
  if (old >= 0) {
    const int32_t keep = selected_channel_;
    // The old row is redrawn with no selection in force, so it loses its highlight; the new
    // selection is then put back and its own row drawn.
    selected_channel_ = -1;
    redraw_channel(old);
    selected_channel_ = keep;
  }
  if (selected_channel_ >= 0) redraw_channel(selected_channel_);
}

// --- Prompts ---

std::string NewInterface::prefill_directory() const {
  std::string path = last_entered_;
  if (path.empty()) path = list_.count() > 0 ? list_.entries()[static_cast<size_t>(list_.playing)].file_name : file_name_;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void NewInterface::start_prompt(PromptKind kind) {
  prompt_ = kind;
  editor_.clear();
  if (kind == PromptKind::MidiFile || kind == PromptKind::SaveAs) {
    if (!editor_.set_text(prefill_directory())) screen_.beep();
  }
  // History position and completion state belong to one prompt. Left over from an earlier one,
  // they could make the first Tab page through old candidates.
  history_at_ = -1;
  history_edit_.clear();
  candidates_.clear();
  last_completed_.clear();
  tab_count_ = 0;
  draw_prompt();
}

void NewInterface::end_prompt() {
  // The prompt's row is cleared before the help line is drawn. leave_completions does nothing
  // unless completions are on screen, so this is fine for prompts without them.
  prompt_ = PromptKind::None;
  clear_to_end(stdscr, last_row(), 0);
  leave_completions();
  draw_help_line();
  mark();
}

void NewInterface::draw_prompt() {
  if (!screen_.started() || prompt_ == PromptKind::None) return;
  const int32_t row = last_row();
  const std::string prompt = prompt_text(prompt_);
  clear_to_end(stdscr, row, 0);
  put_text(stdscr, row, 0, prompt, cols());
  // On an 80-column screen "MIDI File: " takes 11 columns, which leaves 69 for the text. The
  // limits keep every column inside the screen when it is narrower than the prompt.
  const int32_t start = std::min(static_cast<int32_t>(prompt.size()), at_least(cols() - 1, 0));
  const LineEditor::View view = editor_.view(at_least(cols() - start, 1));
  const std::string_view text = editor_.text().substr(view.first, view.shown);
  put_outside_text(stdscr, row, start, text, at_least(cols() - start, 0));
  // A '$' in the last column marks text that continues to the right; it is written after the text
  // because it covers that column.
  if (view.more) put_char(stdscr, row, at_least(cols() - 1, 0), '$');
  // Has to follow the writes to this row, since they move the cursor too.
  wmove(stdscr, row, std::min(start + static_cast<int32_t>(view.cursor_column), at_least(cols() - 1, 0)));
  mark();
}

bool NewInterface::prompt_key(int key, int32_t& result, int32_t& value) {
  // Bytes 128 to 255 are inserted as they come, one per call. Curses key codes lie above 255 and
  // go to the switch, as do the control characters and DEL.
  if (key >= 32 && key <= 255 && key != kDelete) {
    if (!editor_.insert(static_cast<char>(key))) screen_.beep();
    draw_prompt();
    return false;
  }
  switch (key) {
    case ctrl('A'):
      editor_.cursor_to_start();
      break;
    case ctrl('B'):
    case KEY_LEFT:
      if (!editor_.cursor_left()) screen_.beep();
      break;
    case ctrl('C'):
    case KEY_END:
      // The prompt is closed before quit_key, which waits, so that the screen is already back in
      // order.
      end_prompt();
      result = quit_key();
      value = 0;
      return true;
    case ctrl('D'):
      editor_.delete_at_cursor();
      break;
    case ctrl('E'):
      editor_.cursor_to_end();
      break;
    case ctrl('F'):
    case KEY_RIGHT:
      editor_.cursor_right();
      break;
    case ctrl('G'):
    case kEscape:
      screen_.beep();
      end_prompt();
      return false;
    case ctrl('H'):
    case kDelete:
    case KEY_BACKSPACE:
    case KEY_DC:
      editor_.delete_before_cursor();
      break;
    case '\t':
      if (prompt_ == PromptKind::MidiFile || prompt_ == PromptKind::SaveAs) {
        complete_file_name_key();
      } else {
        screen_.beep();
      }
      break;
    case '\n':
    case '\r':
    case KEY_ENTER:
      // commit_prompt leaves no prompt open, so there is nothing to draw again here. A prompt that
      // gave no command returns false and key reading goes on.
      result = commit_prompt(value);
      return result != common::CmdNone;
    case ctrl('K'):
      editor_.kill_to_end();
      break;
    case ctrl('L'):
      redraw_all();
      break;
    case ctrl('U'):
      editor_.kill_to_start();
      break;
    case ctrl('N'):
    case KEY_DOWN:
      if (prompt_ == PromptKind::Jump) {
        jump_number_step(-1);
      } else if (prompt_ == PromptKind::MidiFile) {
        history_step(-1);
      } else {
        screen_.beep();
      }
      break;
    case ctrl('P'):
    case KEY_UP:
      if (prompt_ == PromptKind::Jump) {
        jump_number_step(1);
      } else if (prompt_ == PromptKind::MidiFile) {
        history_step(1);
      } else {
        screen_.beep();
      }
      break;
    default:
      screen_.beep();
      break;
  }
  if (prompt_ != PromptKind::None) draw_prompt();
  return false;
}

void NewInterface::jump_number_step(int32_t by) {
  int64_t n = 0;
  char sign = 0;
  // A failed parse may leave part of a number in n, so it is reset. Empty text thus counts as 0:
  // Up gives 1 in a list of two or more entries, and Down stays at 0.
  if (!parse_number(editor_.text(), n, sign) || sign != 0) n = 0;
  // The inner max keeps the upper bound from falling below the lower one for an empty list, which
  // std::clamp does not allow.
  n = std::clamp<int64_t>(n + by, 0, std::max(list_.count() - 1, 0));
  editor_.set_text(std::to_string(n));
}

// Up goes to older entries, Down back towards the text that was being edited.
void NewInterface::history_step(int32_t direction) {
  const auto size = static_cast<int32_t>(history_.size());
  // Position -1 is the text being edited and 0 the newest entry, since commit_midi_file inserts at
  // the front. With two entries the valid positions are -1, 0 and 1; a step beyond them beeps and
  // changes nothing.
  const int32_t to = history_at_ + direction;
  if (to < -1 || to >= size) {
    screen_.beep();
    return;
  }
  // The typed text is saved when leaving position -1, so Down can bring it back. Edits made to a
  // recalled entry are lost on the next step.
  if (history_at_ == -1) history_edit_ = std::string(editor_.text());
  const std::string& text = to == -1 ? history_edit_ : history_[static_cast<size_t>(to)];
  if (!editor_.set_text(text)) {
    screen_.beep();
    return;
  }
  history_at_ = to;
}

// The first Tab completes the text and stores the candidates; further Tabs on unchanged text list
// them page by page. Any edit makes the text differ from last_completed_, so the next Tab
// completes afresh.
void NewInterface::complete_file_name_key() {
  const std::string text(editor_.text());
  const int32_t page_size = at_least(rows() - 8, 1);
  if (tab_count_ > 0 && text == last_completed_ && candidates_.size() > 1) {
    // Rounded up: 24 rows give 16 candidates a page, so 40 candidates need (40 + 15) / 16 = 3
    // pages. tab_count_ 1, 2, 3 show pages 0, 1, 2, and 4 starts again at page 0.
    const auto pages = static_cast<int32_t>((candidates_.size() + page_size - 1) / page_size);
    const int32_t page = (tab_count_ - 1) % pages;
    std::vector<std::string> lines = {"Possible completions are:"};
    for (size_t i = static_cast<size_t>(page) * page_size;
         i < candidates_.size() && i < static_cast<size_t>(page + 1) * page_size; ++i) {
      lines.push_back(candidates_[i]);
    }
    show_completions(lines);
    ++tab_count_;
    return;
  }
  Completion completion = complete_file_name(text);
  if (completion.candidates.empty()) {
    screen_.beep();
    show_completions({"No match"});
    tab_count_ = 0;
    return;
  }
  if (completion.text != text && !editor_.set_text(completion.text)) screen_.beep();
  candidates_ = std::move(completion.candidates);
  // Taken from the editor rather than from the completion, so the comparison on the next Tab still
  // holds when the editor refused the longer text.
  last_completed_ = std::string(editor_.text());
  // A single match leaves no list to page through, so the count stays 0 and another Tab completes
  // again, which can continue into a directory just completed.
  tab_count_ = candidates_.size() > 1 ? 1 : 0;
}

int32_t NewInterface::commit_prompt(int32_t& value) {
  const PromptKind kind = prompt_;
  int32_t result = common::CmdNone;
  switch (kind) {
    case PromptKind::Jump:
      result = commit_jump();
      break;
    case PromptKind::MidiFile:
      result = commit_midi_file();
      break;
    case PromptKind::DrumChannel:
      result = commit_drum_channel(value);
      break;
    case PromptKind::ExtMode:
      result = commit_extension_modes(value);
      break;
    case PromptKind::SaveAs:
      commit_save_as();
      break;
    case PromptKind::Search:
      commit_search();
      return common::CmdNone;
    case PromptKind::None:
      break;
  }
  // Some handlers close the prompt themselves before they draw or do their work; this closes it
  // for the others, including after bad input, so a rejected entry has to be typed again.
  if (prompt_ != PromptKind::None) end_prompt();
  return result;
}

int32_t NewInterface::commit_jump() {
  int64_t n = 0;
  char sign = 0;
  // n is compared with the count before it is narrowed, and select runs last because it changes
  // the selection. The play loop answers CmdPlaySelected by taking the selected entry.
  if (!parse_number(editor_.text(), n, sign) || sign != 0 || n >= list_.count() || !list_.select(static_cast<int32_t>(n))) {
    screen_.beep();
    return common::CmdNone;
  }
  end_prompt();
  draw_list_page();
  return common::CmdPlaySelected;
}

int32_t NewInterface::commit_midi_file() {
  const std::string text(editor_.text());
  end_prompt();
  if (text.empty()) {
    screen_.beep();
    return common::CmdNone;
  }
  // Recorded before the name is looked up, so a mistyped name can be recalled and corrected.
  history_.insert(history_.begin(), text);
  last_entered_ = text;
  // An archive or directory stands for its members; one that cannot be opened for
  // nothing.
  io::ArchiveList& archives = io::archive_list();
  io::add_archive(archives, text.c_str());
  int32_t member = -1;
  const io::ArchiveListEntry* archive =
      io::archive_kind(text.c_str()) != io::kArchiveNone ? io::find_archive_member(archives, text.c_str(), member) : nullptr;
  std::vector<PlayListEntry> added;
  if (archive == nullptr || archive->handle) {
    // The expansion takes an array of writable C strings, hence the copy, which has to outlive the
    // call. count comes back as the number of names in the returned array, which is freed here.
    std::string name = text;
    char* one[] = {name.data()};
    int32_t count = 1;
    char** names = io::expand_archive_names(archives, one, count);
    for (int32_t i = 0; i < count; ++i) add_entry(names[i], added);
    common::free_string_array(names);
  }
  if (added.empty()) {
    screen_.beep();
    return common::CmdNone;
  }
  auto& entries = list_.entries();
  // Placing the new entries right after the playing one keeps list_.playing valid and lets CmdNext
  // reach the first of them: with entry 3 playing, they start at index 4. An empty list has no
  // playing entry to follow.
  const auto at = entries.empty() ? entries.begin() : entries.begin() + list_.playing + 1;
  entries.insert(at, std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  // The pages hold index ranges, so they are stale until rebuilt and must not be drawn before
  // that.
  list_.rebuild();
  draw_list_page();
  return common::CmdNext;
}

// "n" toggles channel n (1..32); "+n" makes it a drum channel and "-n" a melodic one,
// so they toggle only when the channel is not yet what they ask for.
int32_t NewInterface::commit_drum_channel(int32_t& value) {
  int64_t n = 0;
  char sign = 0;
  if (!parse_number(editor_.text(), n, sign) || n < 1 || n > synth::kChannels) {
    screen_.beep();
    return common::CmdNone;
  }
  // Users count channels from 1 and the engine from 0: "10" stands for channel 9.
  const auto channel = static_cast<int32_t>(n - 1);
  const bool drum = synth::is_drum_channel(channel);
  if ((sign == '+' && drum) || (sign == '-' && !drum)) return common::CmdNone;
  value = channel;
  return common::CmdToggleDrumChannel;
}

int32_t NewInterface::commit_extension_modes(int32_t& value) {
  if (g_extension_mode_parser == nullptr) {
    screen_.beep();
    return common::CmdNone;
  }
  const std::string text(editor_.text());
  // Read before the parser runs, because the comparison at the end shows whether the parser
  // changed it. A change asks for a reload; other settings need just a restart at the current
  // position.
  const int32_t always_before = common::settings().always_tone_bank;
  end_prompt();
  if (g_extension_mode_parser(text.c_str()) != 0) {
    screen_.beep();
    return common::CmdNone;
  }
  value = 1;
  return common::settings().always_tone_bank != always_before ? common::CmdReload : common::CmdRestartHere;
}

// Gives the play loop no command; an empty name or a failed save is reported by a beep alone.
void NewInterface::commit_save_as() {
  const std::string text(editor_.text());
  end_prompt();
  if (text.empty() || midi::save_song_as(nullptr, text.c_str()) != 0) screen_.beep();
}

void NewInterface::commit_search() {
  std::string pattern(editor_.text());
  end_prompt();
  // An empty pattern repeats the last search. As the search starts after the selected entry,
  // pressing '/' and Enter repeatedly steps through the matches.
  if (pattern.empty()) pattern = last_search_;
  if (pattern.empty()) return;
  last_search_ = pattern;
  const int32_t found = list_.search(pattern);
  if (found < 0) {
    // Written after end_prompt, which clears this same row and would erase the message.
    wattron(stdscr, A_REVERSE);
    put_text(stdscr, last_row(), 0, "Pattern not found", cols());
    wattroff(stdscr, A_REVERSE);
    mark();
    return;
  }
  list_.select(found);
  draw_list_page();
}

}  // namespace melvanor::ui
