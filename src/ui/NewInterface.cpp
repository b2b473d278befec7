// The full-screen console interface: opening, messages, the fixed screen and the
// fields the interface events update. Keys and prompts are in NewInterfaceKeys.cpp,
// the play list in NewInterfacePlayList.cpp.
#include "ui/NewInterface.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "common/Message.h"
#include "common/OutputMode.h"
#include "common/Settings.h"
#include "instruments/Instrument.h"
#include "instruments/SoundFontBank.h"
#include "instruments/ToneBank.h"
#include "midi/EventList.h"
#include "midi/SongFile.h"
#include "midi/SongInfo.h"
#include "midi/SystemExclusive.h"
#include "platform/Clock.h"
#include "platform/Signals.h"
#include "synth/Engine.h"
#include "synth/TraceQueue.h"
#include "synth/Voice.h"
#include "ui/ChannelFields.h"

namespace melvanor::ui {

namespace {

using common::MessageKind;
using common::MessageLevel;

constexpr const char* kHelpLine = "Press 'h' for help with keys, or 'q' to quit.";
// Each heading starts at the offset from the right edge where its field is drawn: with the row
// placed at cols - 20, Prg begins at -20, Vol at -16, Exp at -12, Pan at -8, S at -4 and B at -2.
// Changing the spacing here means changing the columns in the draw functions of the channel table
// too.
constexpr const char* kFieldHeader = "Prg Vol Exp Pan S B";
// A message text is formatted into at most this many characters.
constexpr size_t kMessageLimit = 8191;
constexpr uint32_t kErrorPauseMs = 2000;
// Must agree with the size of channels_ and with the masks by 15 below. The synthesizer may have
// more channels; their notes still reach the ticker but have no row.
constexpr int32_t kDisplayedChannels = 16;

// The interface whose screen the trace queue's calls draw on.
NewInterface* g_active = nullptr;

// The trace queue takes a plain function, so the object is found through g_active. The null test
// makes a call that arrives after close() do nothing.
void ticker_step_call() {
  if (g_active != nullptr) g_active->ticker_step();
}

void trace_round_hook() {
  if (g_active != nullptr) g_active->ticker_redraw();
}

void wait_unless_interrupted(uint32_t ms) {
  if (platform::sleep_unless_interrupted(ms)) platform::finish_interrupted_run();
}

// Added to a program number for display. A module song counts from 0 whatever base is set for
// other songs.
int32_t progbase_for_song() {
  const midi::SongInfo* info = midi::current_song_info();
  return info != nullptr && info->is_module() ? 0 : instruments::progbase();
}

}  // namespace

NewInterface::NewInterface() : InterfaceMode("NEW ncurses interface", kNewInterfaceId), wait_(wait_unless_interrupted) {}

// Both trace callbacks test g_active, so clearing it keeps them from reaching a destroyed object.
NewInterface::~NewInterface() {
  if (g_active == this) g_active = nullptr;
  delete_windows();
}

// The flags are independent and the order of the tests is the stacking order. With the list and
// the help both up this gives Help; clearing help_shown_ alone brings List back, with no earlier
// mode to remember.
DisplayMode NewInterface::display_mode() const {
  if (help_shown_) return DisplayMode::Help;
  if (completions_shown_) return DisplayMode::Completions;
  if (list_shown_) return DisplayMode::List;
  return base_mode_;
}

void NewInterface::wait(uint32_t ms) {
  if (wait_ != nullptr) wait_(ms);
}

// Returns 0 on success and 1 when the terminal can't be opened or is too small. A second call with
// curses running skips the start and rebuilds the windows and the layout for the current trace
// flag.
int32_t NewInterface::open(int32_t stdin_used, int32_t stdout_used) {
  if (!screen_.started()) {
    stdin_used_ = stdin_used;
    stdout_used_ = stdout_used;
    if (!screen_.start(stdin_used != 0 || stdout_used != 0)) {
      common::message(MessageKind::Fatal, MessageLevel::Normal, "Error: Can't open the terminal.");
      return 1;
    }
  }
  // Curses is ended before the message is sent, so the text is not drawn on a screen that is about
  // to vanish.
  if (screen_.rows() < kMinimumRows) {
    delete_windows();
    screen_.end();
    opened = 0;
    common::message(MessageKind::Fatal, MessageLevel::Normal, "Error: Screen is too small.");
    return 1;
  }
  // The order matters: the hook works through g_active, while make_windows() and the drawing calls
  // below read base_mode_ to choose the layout.
  g_active = this;
  base_mode_ = trace ? DisplayMode::Channels : DisplayMode::Messages;
  ticker_.set_width(cols());
  ticker_.reset();
  make_windows();
  // The hook redraws the ticker, which exists in the channel layout alone, so the message layout
  // removes it.
  if (base_mode_ == DisplayMode::Messages) {
    synth::trace_set_hook(nullptr);
  } else {
    synth::trace_set_hook(trace_round_hook);
  }
  draw_fixed_screen();
  redraw_display_mode();
  opened = 1;
  refresh_screen();
  return 0;
}

// The hook is removed only by the instance that is active, so closing another one leaves the
// active screen's updates running. Windows go before curses itself is ended.
int32_t NewInterface::close() {
  if (g_active == this) {
    synth::trace_set_hook(nullptr);
    g_active = nullptr;
  }
  delete_windows();
  screen_.end();
  opened = 0;
  return 0;
}

// Rows 0 to 5 hold the header and the last row is kept free, hence the 7: on 24 rows the windows
// take 17 lines, rows 6 to 22. Existing windows are replaced because their size may be stale,
// which also drops the text of an old message window. The help window is rebuilt only if it
// already exists.
void NewInterface::make_windows() {
  const int32_t lines = at_least(rows() - 7, 1);
  const int32_t width = at_least(cols(), 1);
  if (list_window_ != nullptr) delwin(list_window_);
  list_window_ = newwin(lines, width, 6, 0);
  list_.set_page_size(lines);
  if (help_window_ != nullptr) {
    delwin(help_window_);
    help_window_ = newwin(lines, width, 6, 0);
  }
  if (base_mode_ == DisplayMode::Messages) {
    if (message_window_ != nullptr) delwin(message_window_);
    message_window_ = newwin(lines, width, 6, 0);
    if (message_window_ != nullptr) {
      // Without this, curses would not scroll when a newline is written on the bottom line, and
      // later messages would be lost.
      scrollok(message_window_, TRUE);
      werase(message_window_);
    }
  } else if (message_window_ != nullptr) {
    delwin(message_window_);
    message_window_ = nullptr;
  }
}

// The loop runs over the addresses of the members so that each can be set to null after delwin. A
// failed open, close() and the destructor may therefore all come here without freeing a window
// twice.
void NewInterface::delete_windows() {
  for (WINDOW** w : {&message_window_, &list_window_, &help_window_}) {
    if (*w != nullptr) delwin(*w);
    *w = nullptr;
  }
}

bool NewInterface::channel_rows_visible() const {
  return display_mode() == DisplayMode::Channels && screen_.started();
}

// The selected channel is refused because its row holds an instrument description in place of the
// fields, which a field update would overwrite. The last row is excluded too: on 20 rows, channels
// 0 to 11 fit in rows 7 to 18 and the others are skipped.
bool NewInterface::draws_channel(int32_t channel) const {
  return channel >= 0 && channel < kDisplayedChannels && channel != selected_channel_ && channel_rows_visible() &&
         channel_row(channel) < last_row();
}

// Windows are copied to the virtual screen from the bottom up, so a later one covers an earlier
// one, and doupdate() then sends the terminal a single combined change.
void NewInterface::refresh_screen() {
  if (!screen_.started()) return;
  wnoutrefresh(stdscr);
  if (base_mode_ == DisplayMode::Messages && message_window_ != nullptr) wnoutrefresh(message_window_);
  if ((list_shown_ || completions_shown_) && list_window_ != nullptr) wnoutrefresh(list_window_);
  if (help_shown_ && help_window_ != nullptr) wnoutrefresh(help_window_);
  // Copying the other windows may have moved the virtual cursor. While a prompt is open it is put
  // back where the last write to stdscr left it, so it shows at the text being typed.
  if (prompt_ != PromptKind::None) {
    curs_set(1);
    int y = 0, x = 0;
    getyx(stdscr, y, x);
    setsyx(y, x);
  } else {
    curs_set(0);
  }
  doupdate();
  needs_refresh_ = false;
}

// --- The fixed screen ---

void NewInterface::draw_fixed_screen() {
  werase(stdscr);
  const int32_t c = cols();
  put_field(stdscr, 0, 0, A_NORMAL, "Melvanor v%s  -  MIDI synthesizer for the console", common::kVersionText);
  put_text(stdscr, 2, 0, "File:", c);
  put_text(stdscr, 3, 0, "Title:", c);
  put_text(stdscr, 4, 0, "Time:", c);
  put_text(stdscr, 4, 12, "/", c);
  // The label fixes the columns used by draw_current_time(): starting at 40, the four blanks begin
  // at 47 for the voices in use, the slash is at 51 and the maximum at 52. Until the engine has a
  // maximum, the polyphony setting is shown.
  if (c >= kVoicesFieldCols) {
    const int32_t max_voices = synth::engine().maxVoices > 0 ? synth::engine().maxVoices : common::settings().polyphony;
    put_field(stdscr, 4, 40, A_NORMAL, "Voices:    /%3d", max_voices);
    shown_max_voices_ = max_voices;
  }
  put_text(stdscr, 4, at_least(c - 20, 0), "Master volume:", c);
  fill_row(stdscr, 5, '-');
  if (tracing_layout()) {
    // A group is one octave of 12 columns, one for each semitone, with blanks for the sharps.
    // Groups begin at column 3, after the two-digit channel number and its blank.
    put_text(stdscr, 6, 0, "Ch ", c);
    for (int32_t g = 0; g < note_groups(c); ++g) put_text(stdscr, 6, 3 + 12 * g, "c d ef g a b", c);
    put_text(stdscr, 6, at_least(c - 20, 0), kFieldHeader, c);
  }
  draw_help_line();
  draw_header_fields();
  mark();
}

// In the channel layout row 1 belongs to the ticker, so the help line moves to the last row and is
// left undrawn while a prompt is open. In the message layout it stays on row 1.
void NewInterface::draw_help_line() {
  if (!screen_.started()) return;
  if (tracing_layout()) {
    if (prompt_ != PromptKind::None) return;
    clear_to_end(stdscr, last_row(), 0);
    put_text(stdscr, last_row(), 0, kHelpLine, cols());
  } else {
    clear_to_end(stdscr, 1, 0);
    put_text(stdscr, 1, 0, kHelpLine, cols());
  }
  mark();
}

// Called after the screen has been erased, so the time and the mode mark are forced: their
// remembered values would otherwise match and leave the fields blank. A negative last_seconds_
// means there is no time to repeat yet.
void NewInterface::draw_header_fields() {
  draw_file_name();
  draw_total_time();
  if (last_seconds_ >= 0) draw_current_time(last_seconds_, last_voices_, true);
  draw_master_volume();
  draw_mode_mark(true);
}

void NewInterface::draw_file_name() {
  if (!screen_.started()) return;
  clear_to_end(stdscr, 2, 6);
  wattron(stdscr, A_BOLD);
  put_outside_text(stdscr, 2, 6, file_name_, at_least(cols() - 8, 0));
  wattroff(stdscr, A_BOLD);
  clear_to_end(stdscr, 3, 7);
  put_outside_text(stdscr, 3, 7, title_, at_least(cols() - 9, 0));
  mark();
}

// Starts right after the slash at column 12. A total of 125 seconds appears as "2:05"; a negative
// total means none is known and nothing is drawn.
void NewInterface::draw_total_time() {
  if (!screen_.started() || total_seconds_ < 0) return;
  put_field(stdscr, 4, 13, A_BOLD, "%3d:%02d  ", total_seconds_ / 60, total_seconds_ % 60);
  mark();
}

void NewInterface::draw_current_time(int32_t seconds, int32_t voices, bool force) {
  // Stored before the test for a running screen, so that draw_header_fields() can repeat the
  // latest values after a reopen.
  last_seconds_ = seconds;
  last_voices_ = voices;
  if (!screen_.started()) return;
  if (force || seconds != shown_seconds_) {
    put_field(stdscr, 4, 5, A_BOLD, "%3d:%02d", seconds / 60, seconds % 60);
    shown_seconds_ = seconds;
  }
  if (cols() < kVoicesFieldCols) {
    mark();
    return;
  }
  if (force || voices != shown_voices_) {
    put_field(stdscr, 4, 47, A_BOLD, "%3d", voices);
    shown_voices_ = voices;
  }
  const int32_t max_voices = synth::engine().maxVoices;
  // The maximum is left as it stands during a trace flush, and is otherwise written only when it
  // differs from the number on the screen.
  if (!synth::trace_flushing() && max_voices > 0 && (force || max_voices != shown_max_voices_)) {
    put_field(stdscr, 4, 52, A_NORMAL, "%3d", max_voices);
    shown_max_voices_ = max_voices;
  }
  mark();
}

void NewInterface::draw_master_volume() {
  if (!screen_.started() || master_volume_ < 0) return;
  put_field(stdscr, 4, at_least(cols() - 5, 0), A_BOLD, "%03d %%", master_volume_);
  mark();
}

void NewInterface::draw_mode_mark(bool force) {
  if (!screen_.started()) return;
  const int32_t mode = midi::system_mode();
  if (!force && mode == shown_mode_) return;
  shown_mode_ = mode;
  // Any other mode gives four blanks, the width of a mark, so that the previous mark is erased.
  const char* text = mode == 1 ? "[GM]" : mode == 2 ? "[GS]" : mode == 3 ? "[XG]" : "    ";
  put_text(stdscr, 4, 23, text, cols());
  mark();
}

void NewInterface::draw_ticker() {
  if (!screen_.started() || !tracing_layout()) return;
  clear_to_end(stdscr, 1, 0);
  put_outside_text(stdscr, 1, 0, ticker_.line(), at_least(std::min(cols() - 1, ticker_.width()), 0));
  mark();
}

void NewInterface::ticker_step() {
  if (!screen_.started() || !tracing_layout()) return;
  ticker_.step(platform::tick_count_ms());
  ticker_redraw();
}

// Runs after each ticker step and from the trace queue's hook; a line that has not changed costs
// no drawing.
void NewInterface::ticker_redraw() {
  if (ticker_.take_changed()) draw_ticker();
}

// --- The channel table ---

void NewInterface::redraw_channels() {
  for (int32_t c = 0; c < kDisplayedChannels; ++c) redraw_channel(c);
}

void NewInterface::redraw_channel(int32_t channel) {
  if (!channel_rows_visible() || channel_row(channel) >= last_row()) return;
  if (channel == selected_channel_) {
    draw_selected_channel(channel);
    return;
  }
  const int32_t row = channel_row(channel);
  clear_to_end(stdscr, row, 0);
  put_field(stdscr, row, 0, A_NORMAL, "%02d ", channel + 1);
  const int32_t width = note_area_width(cols());
  for (int32_t i = 0; i < width; ++i) put_char(stdscr, row, 3 + i, '.');
  ChannelCache& cache = channels_[channel];
  // The cache is reset so that the draw calls below find a difference and write their fields on
  // the cleared row. The notes are carried over because they record what is sounding, not what was
  // drawn, and draw_program() needs them to restore the '*'.
  const std::bitset<128> notes = cache.notes;
  cache = ChannelCache{};
  cache.notes = notes;
  const synth::Channel& ch = synth::engine().channels[channel];
  draw_program(channel, ch.program);
  draw_volume(channel, ch.volume);
  draw_expression(channel, ch.expression);
  draw_panning(channel, ch.panning);
  draw_sustain(channel, ch.sustain);
  draw_pitch_bend(channel, ch.pitchBend);
  // A bend at the centre on a channel whose modulation is on shows the wheel's mark.
  if (ch.modulationDepth != 0) draw_modulation(channel, ch.modulationDepth);
}

// Fills the selected row with a description in place of notes and fields. A drum channel shows its
// drum set; a melodic one shows bank and program, followed by a sample, a SoundFont preset or a
// tone-bank name.
void NewInterface::draw_selected_channel(int32_t channel) {
  const int32_t row = channel_row(channel);
  if (row >= last_row()) return;
  clear_to_end(stdscr, row, 0);
  put_field(stdscr, row, 0, A_BOLD, "%02d ", channel + 1);
  const synth::Channel& ch = synth::engine().channels[channel];
  char text[512];
  if (synth::is_drum_channel(channel)) {
    // A drum set with no bank of its own is shown with its replacement: set 5 gives "Drumset
    // 5(=>0)".
    if (instruments::tone_bank(true, ch.bank) != nullptr) {
      std::snprintf(text, sizeof text, "Drumset %d", ch.bank);
    } else {
      std::snprintf(text, sizeof text, "Drumset %d(=>%d)", ch.bank, 0);
    }
    put_outside_text(stdscr, row, 3, text, at_least(cols() - 3, 0));
    mark();
    return;
  }
  const int32_t program = ch.program;
  const midi::SongInfo* info = midi::current_song_info();
  const bool module = info != nullptr && info->is_module();
  std::string words;
  int32_t bank = ch.bank;
  const instruments::ToneBank* tones = instruments::tone_bank(false, bank);
  // The program indexes slots, so a negative one must be ruled out first. A slot counts as present
  // when it has a name or a loaded instrument.
  const bool in_bank = program >= 0 && tones != nullptr &&
                       (tones->slots[program].name != nullptr || tones->slots[program].instrument != nullptr);
  // Bank 0 is the fallback itself and is not marked. If bank 8 lacks the program, the row reads
  // "Bank 8(=>0)" and the name is taken from the same slot of bank 0.
  const bool fallback = bank != 0 && !in_bank;
  const instruments::ProgramSlot* slot = nullptr;
  if (program >= 0) {
    const instruments::ToneBank* serving = fallback ? instruments::tone_bank(false, 0) : tones;
    if (serving != nullptr) slot = &serving->slots[program];
  }
  const char* sf_file = nullptr;
  const char* preset = nullptr;
  if (!module && program >= 0) {
    // The channel's own bank is tried first, then bank 0. sf_file is filled in along with the
    // preset and names its file.
    preset = instruments::soundfont_preset_title(bank, program, -1, &sf_file);
    if (preset == nullptr) preset = instruments::soundfont_preset_title(0, program, -1, &sf_file);
    // LOAD_PENDING marks a slot and is not an instrument, so the condition below compares against
    // it before reading kind.
    const instruments::Instrument* loaded = slot != nullptr ? slot->instrument : nullptr;
    // A patch file that serves the slot wins over a SoundFont of order 1.
    if (loaded != nullptr && loaded != instruments::LOAD_PENDING && loaded->kind != instruments::kInstrumentSoundFont)
      preset = nullptr;
  }
  if (module) {
    words = "MOD ";
  } else if (preset != nullptr) {
    words = "SF ";
  }
  std::snprintf(text, sizeof text, "Bank %d%s Prog %d", bank, fallback ? "(=>0)" : "", program + progbase_for_song());
  words += text;
  if (module) {
    const int32_t number = ch.specialPatch;
    const instruments::SpecialPatch* patch = number != 0 ? instruments::special_patch(number) : nullptr;
    if (number == 0) {
      words += " (Not installed)";
    } else if (patch == nullptr) {
      std::snprintf(text, sizeof text, " SampleID %d (Not installed)", number);
      words += text;
    } else if (patch->name != nullptr) {
      // The precision leaves room in the 512-byte buffer for the sample number and the closing
      // parenthesis, so an overlong name is cut without losing them.
      std::snprintf(text, sizeof text, " SampleID %d (%.400s)", number, patch->name);
      words += text;
    } else {
      std::snprintf(text, sizeof text, " SampleID %d", number);
      words += text;
    }
  } else if (preset != nullptr) {
    // Only the part after the last slash is shown: "sounds/piano.sf2" becomes "piano.sf2". A path
    // without a slash is used whole.
    const char* base = sf_file != nullptr ? std::strrchr(sf_file, '/') : nullptr;
    std::snprintf(text, sizeof text, " (%.200s:%.200s)", preset, base != nullptr ? base + 1 : (sf_file ? sf_file : ""));
    words += text;
  } else if (slot != nullptr && slot->name != nullptr) {
    words += " ";
    words += slot->name;
    if (slot->comment != nullptr) {
      words += "(";
      words += slot->comment;
      words += ")";
    }
  }
  put_outside_text(stdscr, row, 3, words, at_least(cols() - 3, 0));
  mark();
}

// A nonzero specialPatch is shown in place of the program. Otherwise the display base is added, so
// program 5 with base 1 prints as 006. No cached value is compared here, so each call redraws the
// field.
void NewInterface::draw_program(int32_t channel, int32_t program) {
  if (!draws_channel(channel)) return;
  const synth::Channel& ch = synth::engine().channels[channel];
  const int32_t number = ch.specialPatch != 0 ? ch.specialPatch : program + progbase_for_song();
  const int32_t col = at_least(cols() - 21, 0);
  put_field(stdscr, channel_row(channel), col, synth::is_drum_channel(channel) ? A_BOLD : A_NORMAL, " %03d", number);
  // The program's leading blank shares its column with the sounding mark.
  if (channels_[channel].notes.any()) put_char(stdscr, channel_row(channel), col, '*' | A_BOLD);
  mark();
}

void NewInterface::draw_volume(int32_t channel, int32_t volume) {
  // The mask keeps the index inside the array even for channel 20, which would give entry 4;
  // draws_channel() then rejects the channel before the entry is changed. A value that isn't drawn
  // isn't cached either: redraw_channel() reads it from the engine when the row returns. The next
  // three functions work the same way.
  ChannelCache& cache = channels_[channel & 15];
  if (!draws_channel(channel) || cache.volume == volume) return;
  cache.volume = volume;
  put_field(stdscr, channel_row(channel), at_least(cols() - 16, 0), A_NORMAL, "%3d", volume);
  mark();
}

void NewInterface::draw_expression(int32_t channel, int32_t expression) {
  ChannelCache& cache = channels_[channel & 15];
  if (!draws_channel(channel) || cache.expression == expression) return;
  cache.expression = expression;
  put_field(stdscr, channel_row(channel), at_least(cols() - 12, 0), A_NORMAL, "%3d", expression);
  mark();
}

void NewInterface::draw_panning(int32_t channel, int32_t pan) {
  ChannelCache& cache = channels_[channel & 15];
  if (!draws_channel(channel) || cache.panning == pan) return;
  cache.panning = pan;
  put_text(stdscr, channel_row(channel), at_least(cols() - 8, 0), panning_field(pan), 3);
  mark();
}

void NewInterface::draw_sustain(int32_t channel, int32_t sustain) {
  ChannelCache& cache = channels_[channel & 15];
  // Reduced to 0 or 1 before the comparison, so going from 64 to 127 draws nothing new.
  const int32_t on = sustain != 0 ? 1 : 0;
  if (!draws_channel(channel) || cache.sustain == on) return;
  cache.sustain = on;
  put_char(stdscr, channel_row(channel), at_least(cols() - 4, 0), on ? 'S' : ' ');
  mark();
}

// Shares its column with the modulation mark, which has priority. While modulation is on, the new
// bend mark is only cached, and draw_modulation() shows it once the depth returns to 0.
void NewInterface::draw_pitch_bend(int32_t channel, int32_t bend) {
  if (!draws_channel(channel)) return;
  ChannelCache& cache = channels_[channel];
  const int32_t mark_char = bend_mark(bend);
  if (cache.bend_mark == mark_char) return;
  cache.bend_mark = mark_char;
  if (!cache.modulation) put_char(stdscr, channel_row(channel), at_least(cols() - 2, 0), static_cast<chtype>(mark_char));
  mark();
}

void NewInterface::draw_modulation(int32_t channel, int32_t depth) {
  if (!draws_channel(channel)) return;
  ChannelCache& cache = channels_[channel];
  cache.modulation = depth != 0;
  // A negative bend_mark means no bend has been drawn since the cache was reset, so a blank is
  // shown.
  const chtype shown = cache.modulation ? '=' : static_cast<chtype>(cache.bend_mark >= 0 ? cache.bend_mark : ' ');
  put_char(stdscr, channel_row(channel), at_least(cols() - 2, 0), shown);
  mark();
}

void NewInterface::draw_note(int32_t state, int32_t channel, int32_t note, int32_t velocity) {
  if (channel < 0 || channel >= synth::kChannels || note < 0 || note > 127) return;
  // Comes before the limit of displayed channels, so that notes on channels without a row still
  // reach the ticker.
  if (state == synth::VoicePlaying) ticker_.note_on(channel, synth::is_drum_channel(channel));
  if (channel >= kDisplayedChannels) return;
  ChannelCache& cache = channels_[channel];
  const bool was_sounding = cache.notes.any();
  // Updated even when the row is hidden, so the '*' is right when it comes back. Only the playing
  // state sets the bit; held, released, dying and free notes clear it.
  cache.notes.set(static_cast<size_t>(note), state == synth::VoicePlaying);
  const bool sounding = cache.notes.any();
  if (!draws_channel(channel)) return;
  const int32_t row = channel_row(channel);
  const int32_t col = note_column(note, cols());
  // The cast keeps a character with its high bit set from being sign-extended into the attribute
  // bits of the chtype.
  const chtype shown = static_cast<unsigned char>(velocity_display_ ? velocity_digit(velocity) : note_letter(note));
  switch (state) {
    case synth::VoiceFree: put_char(stdscr, row, col, '.'); break;
    case synth::VoicePlaying: put_char(stdscr, row, col, shown | A_REVERSE); break;
    case synth::VoiceHeld: put_char(stdscr, row, col, shown | A_BOLD); break;
    case synth::VoiceReleased: put_char(stdscr, row, col, shown); break;
    case synth::VoiceDying: put_char(stdscr, row, col, ','); break;
    default: break;
  }
  // Touched only when the channel goes between silent and sounding. With notes 60 and 64 playing,
  // the release of 60 leaves the '*' in place and the release of 64 blanks it.
  if (sounding != was_sounding) put_char(stdscr, row, at_least(cols() - 21, 0), sounding ? ('*' | A_BOLD) : ' ');
  mark();
}

// The first byte of an entry is its kind and the text follows it, hence entry + 1. The ticker
// receives both; the message window gets the text alone.
void NewInterface::draw_lyric(int32_t index) {
  const char* entry = midi::text_lookup(index);
  if (entry == nullptr || entry[0] == '\0') return;
  if (!tracing_layout()) {
    common::message(MessageKind::Info, MessageLevel::Normal, "%s", entry + 1);
    return;
  }
  ticker_.lyric(static_cast<uint8_t>(entry[0]), entry + 1, platform::tick_count_ms());
  ticker_redraw();
}

// --- Events ---

void NewInterface::event(const common::InterfaceEvent& e) {
  if (!screen_.started()) return;
  // For numeric values only. Events that carry a pointer must read it from e itself, since
  // narrowing to 32 bits would cut the address.
  const auto v1 = static_cast<int32_t>(e.value1);
  const auto v2 = static_cast<int32_t>(e.value2);
  switch (e.code) {
    case common::EventPlayFile: {
      const char* name = reinterpret_cast<const char*>(e.value1);
      file_name_ = name != nullptr ? name : "";
      title_.clear();
      bool found = false;
      // A title already in the play list saves scanning the file. The name "-" is not scanned, as
      // by convention it means standard input.
      for (const PlayListEntry& entry : list_.entries()) {
        if (entry.file_name == file_name_) {
          title_ = entry.title;
          found = true;
          break;
        }
      }
      if (!found && name != nullptr && std::strcmp(name, "-") != 0) {
        if (const char* title = midi::scan_song_title(name)) title_ = title;
      }
      ticker_.clear_slots();
      ticker_.reset();
      draw_file_name();
      break;
    }
    case common::EventTotalTime: {
      const int32_t rate = common::output_rate();
      // The event gives a length in samples, divided before it is narrowed: 5292000 at a rate of
      // 44100 is 120 seconds. A rate of 0 gives 0. Setting shown_seconds_ to -1 makes the next
      // time event draw its field even if the second is unchanged.
      total_seconds_ = rate > 0 ? static_cast<int32_t>(e.value1 / rate) : 0;
      shown_seconds_ = -1;
      draw_total_time();
      break;
    }
    case common::EventMasterVolume:
      master_volume_ = v1;
      draw_master_volume();
      break;
    // The field functions only mark the screen as changed; this event writes the gathered changes
    // out in one go.
    case common::EventRefresh:
      draw_mode_mark(false);
      if (needs_refresh_) refresh_screen();
      break;
    case common::EventReset:
      // Flushed before the note sets are cleared, so that queued note calls don't set bits again
      // afterwards.
      synth::trace_flush();
      for (ChannelCache& cache : channels_) cache.notes.reset();
      draw_mode_mark(true);
      ticker_.set_program_base(progbase_for_song());
      if (tracing_layout()) {
        ticker_.reset();
        draw_ticker();
      }
      redraw_display_mode();
      refresh_screen();
      break;
    case common::EventNoteStep:
      // Queued rather than run at once, so the ticker moves in step with the notes as they are
      // heard. No steps are added while the queue is being flushed.
      if (tracing_layout() && !synth::trace_flushing()) synth::trace_call0(ticker_step_call);
      break;
    case common::EventTimeVoices:
      draw_current_time(v1, v2, false);
      break;
    case common::EventNote:
      draw_note(v1, v2, static_cast<int32_t>(e.value3), static_cast<int32_t>(e.value4));
      break;
    case common::EventProgram:
      if (v1 >= 0 && v1 < synth::kChannels) {
        ticker_.set_program_base(progbase_for_song());
        ticker_.program_change(v1, v2, reinterpret_cast<const char*>(e.value3), synth::is_drum_channel(v1),
                               platform::tick_count_ms());
      }
      // draw_program() refuses the selected channel, so its whole description is rebuilt instead.
      if (v1 == selected_channel_ && channel_rows_visible()) {
        draw_selected_channel(v1);
      } else {
        draw_program(v1, v2);
      }
      break;
    case common::EventVolume:
      draw_volume(v1, v2);
      break;
    case common::EventExpression:
      draw_expression(v1, v2);
      break;
    case common::EventPanning:
      draw_panning(v1, v2);
      break;
    case common::EventSustain:
      draw_sustain(v1, v2);
      break;
    case common::EventPitchBend:
      draw_pitch_bend(v1, v2);
      break;
    case common::EventModulation:
      draw_modulation(v1, v2);
      break;
    case common::EventLyric:
      draw_lyric(v1);
      break;
    default:
      break;
  }
}

// --- Messages ---

int32_t NewInterface::vmessage(MessageKind kind, MessageLevel level, const char* format, va_list args) {
  if (!common::message_passes(kind, level, verbosity)) return 0;
  if (!screen_.started()) {
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    return 0;
  }
  const int32_t k = static_cast<int32_t>(kind);
  const bool problem = k >= 1 && k <= 3;
  // Messages share row 1 with the ticker, whose next change overwrites them, so errors and fatal
  // messages pause to stay readable. In the message window the text remains, and only a fatal
  // message pauses.
  if (tracing_layout()) {
    const std::string text = screen_text(format_text(kMessageLimit, format, args), true);
    clear_to_end(stdscr, 1, 0);
    if (problem) wattron(stdscr, A_REVERSE);
    put_text(stdscr, 1, 0, text, at_least(cols() - 1, 0));
    if (problem) wattroff(stdscr, A_REVERSE);
    refresh_screen();
    if (kind == MessageKind::Error || kind == MessageKind::Fatal) wait(kErrorPauseMs);
    return 0;
  }
  if (message_window_ == nullptr) return 0;
  const std::string text = message_window_text(format_text(kMessageLimit, format, args));
  const attr_t attribute = kind == MessageKind::Warning ? A_BOLD : (problem ? A_REVERSE : A_NORMAL);
  if (attribute != A_NORMAL) wattron(message_window_, attribute);
  waddstr(message_window_, text.c_str());
  if (attribute != A_NORMAL) wattroff(message_window_, attribute);
  waddch(message_window_, '\n');
  // Under an overlay the text is still added to the window, but the terminal is not updated for
  // it; it appears once the overlay has gone.
  if (display_mode() == DisplayMode::Messages) refresh_screen();
  if (kind == MessageKind::Fatal) wait(kErrorPauseMs);
  return 0;
}

// Created on the first call; later calls return the same object.
NewInterface& new_interface() {
  static NewInterface mode;
  return mode;
}

}  // namespace melvanor::ui
