/*
 * Computes the columns, marks and short texts that show a channel's notes and controllers, from
 * the arguments alone.
 */
#include "ui/ChannelFields.h"

#include <cstdio>
#include <cstdlib>

#include "ui/CursesScreen.h"

namespace melvanor::ui {

namespace {

constexpr char kNoteLetters[] = "cCdDefFgGaAb";
// Columns left of the note area ("%02d ") and right of it (the controller fields).
constexpr int32_t kNoteAreaStart = 3;
constexpr int32_t kFieldColumns = 24;

std::string side_field(int32_t pan, int32_t distance) {
  char text[8];
  // The remainder keeps the field at three characters. Since fixed_pan() takes both ends, the
  // largest distance arriving here is 92, from pan 5 or 123 in the classic form.
  std::snprintf(text, sizeof text, "%c%02d", pan < 64 ? '-' : '+', distance % 100);
  return text;
}

std::string fixed_pan(int32_t pan) {
  if (pan == -1) return "   ";
  if (pan < 5) return " L ";
  if (pan > 123) return " R ";
  if (pan >= 61 && pan <= 67) return " C ";
  return {};
}

}  // namespace

int32_t note_groups(int32_t cols) { return at_least((cols - kFieldColumns) / 12, 0); }

int32_t note_area_width(int32_t cols) { return at_least(note_groups(cols) * 12, 1); }

// With 80 columns there are (80 - 24) / 12 = 4 groups, 48 positions, so note 60 falls on column 3
// + 12 = 15.
int32_t note_column(int32_t note, int32_t cols) {
  return kNoteAreaStart + (note & 0x7F) % note_area_width(cols);
}

int32_t classic_note_area_width(int32_t cols) { return at_least(cols - kFieldColumns, 1); }

int32_t classic_note_column(int32_t note, int32_t cols) {
  return kNoteAreaStart + (note & 0x7F) % classic_note_area_width(cols);
}

char note_letter(int32_t note) { return kNoteLetters[(note & 0x7F) % 12]; }

char velocity_digit(int32_t velocity) {
  const int32_t v = velocity < 0 ? 0 : (velocity > 127 ? 127 : velocity);
  // The clamp keeps the result a digit: 127 gives 1270 / 128 = 9, and 64 gives 5.
  return static_cast<char>('0' + v * 10 / 128);
}

std::string panning_field(int32_t pan) {
  std::string fixed = fixed_pan(pan);
  return fixed.empty() ? side_field(pan, std::abs(pan - 64)) : fixed;
}

std::string classic_panning_field(int32_t pan) {
  std::string fixed = fixed_pan(pan);
  // Pan 32 gives 3200 / 64 = 50, shown as "-50", where panning_field() shows "-32".
  return fixed.empty() ? side_field(pan, std::abs(pan * 100 - 6400) / 64) : fixed;
}

char bend_mark(int32_t bend) { return bend > 8192 ? '>' : (bend < 8192 ? '<' : ' '); }

char classic_bend_mark(int32_t bend) { return bend > 8192 ? '+' : (bend < 8192 ? '-' : ' '); }

int32_t midi_percent(int32_t value) { return value * 100 / 127; }

}  // namespace melvanor::ui
