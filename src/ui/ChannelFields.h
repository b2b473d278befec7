#pragma once
// How the full-screen interfaces show a channel: the geometry of the note area and the
// texts of the controller fields. Everything here is plain formatting, so that both
// interfaces and the tests share one definition.
#include <cstdint>
#include <string>

namespace melvanor::ui {

// The full-screen console interface ('N'): groups of 12 note positions, as many as fit
// between column 3 and the controller fields (none on a narrow screen).
int32_t note_groups(int32_t cols);
// Positions of the note area: the groups' positions, at least 1.
int32_t note_area_width(int32_t cols);
// The column of a note: 3 + note mod the area width.
int32_t note_column(int32_t note, int32_t cols);
// The classic interface ('n'): the note area spans cols - 24 positions, at least 1.
int32_t classic_note_area_width(int32_t cols);
int32_t classic_note_column(int32_t note, int32_t cols);

// "cCdDefFgGaAb"[note mod 12]: upper case for the sharps.
char note_letter(int32_t note);
// The velocity as one digit, '0' + velocity * 10 / 128.
char velocity_digit(int32_t velocity);

// Panning (-1 = the samples' own): "   ", " L " below 5, " R " above 123, " C " for
// 61..67, else '-' or '+' and the distance from 64 in two digits.
std::string panning_field(int32_t pan);
// The classic interface's panning: as above, but the distance in percent of 64.
std::string classic_panning_field(int32_t pan);

// '>' above the centre 8192, '<' below it, blank at it.
char bend_mark(int32_t bend);
// The classic interface's marks: '+', '-', blank.
char classic_bend_mark(int32_t bend);

// A controller value 0..127 in percent (0..100).
int32_t midi_percent(int32_t value);

}  // namespace melvanor::ui
