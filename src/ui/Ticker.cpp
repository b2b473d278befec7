/*
 * Builds a one-line marquee that scrolls instrument names and gives way to lyrics. Program changes
 * and note-ons fill the slots; step() shifts the line by one character and, once the pending text
 * is used up, takes a new one from choose_slot() and slot_text(). lyric() drops the pending text
 * and writes into the same line at once, with lyric_line_ telling which source the line holds. The
 * caller learns from take_changed() whether a redraw is due.
 */
#include "ui/Ticker.h"

#include <algorithm>
#include <cstdio>

#include "midi/MidiEvent.h"

namespace melvanor::ui {

namespace {
constexpr char kKaraokeCommand = '@';
}

void Ticker::set_width(int32_t cols) {
  width_ = std::max(cols - 2, 40);
  // Cut on the left, because the newest characters stand at the right end.
  if (static_cast<int32_t>(line_.size()) > width_) line_.erase(0, line_.size() - static_cast<size_t>(width_));
  changed_ = true;
}

void Ticker::reset() {
  line_.clear();
  pending_.clear();
  pending_at_ = 0;
  lyric_seen_ = false;
  lyric_line_ = false;
  changed_ = true;
}

void Ticker::clear_slots() {
  slots_ = {};
  last_shown_ = -1;
  next_to_show_ = -1;
}

void Ticker::program_change(int32_t channel, int32_t program, const char* name, bool drum, uint32_t now) {
  if (channel < 0 || channel >= kSlots) return;
  Slot& slot = slots_[channel];
  // The first change of a slot never queues it. With the last change at 1000, one at 7000 does,
  // since 6000 exceeds 5000; the unsigned difference stays right when the clock wraps.
  if (slot.changed_once && now - slot.last_change > kRecentChangeMs) next_to_show_ = channel;
  slot.program = program;
  slot.name = name != nullptr ? name : "";
  slot.drum = drum;
  slot.last_change = now;
  slot.changed_once = true;
}

void Ticker::note_on(int32_t channel, bool drum) {
  if (channel < 0 || channel >= kSlots) return;
  slots_[channel].played = true;
  slots_[channel].drum = drum;
}

// The next slot that has played, whose program differs from the one shown last, and
// that changed recently or was never shown; slot 0 when none qualifies.
int32_t Ticker::choose_slot(uint32_t now) {
  // A queued channel skips the tests below, so it is shown even if it has not played.
  if (next_to_show_ >= 0) {
    const int32_t slot = next_to_show_;
    next_to_show_ = -1;
    return slot;
  }
  for (int32_t k = 1; k <= kSlots; ++k) {
    // With nothing shown yet, -1 + 1 + 32 gives slot 0; after slot 31 the search wraps to 0 as
    // well.
    const int32_t s = (last_shown_ + k + kSlots) % kSlots;
    const Slot& slot = slots_[s];
    if (!slot.played) continue;
    // Comparing programs also rules out the last shown slot itself, which comes up at k = 32.
    if (last_shown_ >= 0 && slot.program == slots_[last_shown_].program) continue;
    const bool recent = slot.changed_once && now - slot.last_change <= kRecentChangeMs;
    if (recent || slot.times_shown == 0) return s;
  }
  return 0;
}

std::string Ticker::slot_text(int32_t s) const {
  const Slot& slot = slots_[s];
  const char* name = !slot.name.empty() ? slot.name.c_str() : (slot.drum ? "<Drum>" : "<GrandPiano>");
  char text[300];
  // Program 4 with base 1 and no name gives "005:<GrandPiano>" and three blanks, which part it
  // from the next text.
  std::snprintf(text, sizeof text, "%03d:%.256s   ", slot.program + program_base_, name);
  return text;
}

void Ticker::step(uint32_t now) {
  if (pending_at_ >= pending_.size()) {
    if (lyric_seen_ && now - last_lyric_ < kLyricHoldMs) return;
    const int32_t s = choose_slot(now);
    // The text is never empty, so the read of pending_[pending_at_] below is in range.
    pending_ = slot_text(s);
    pending_at_ = 0;
    ++slots_[s].times_shown;
    last_shown_ = s;
    lyric_line_ = false;
  }
  // Padding a short line to full width makes new characters enter at the right edge.
  if (static_cast<int32_t>(line_.size()) < width_) line_.resize(static_cast<size_t>(width_), ' ');
  line_.erase(0, 1);
  line_.push_back(pending_[pending_at_++]);
  changed_ = true;
}

void Ticker::append(std::string_view text, std::string_view separator) {
  const auto width = static_cast<size_t>(width_);
  if (line_.empty()) separator = {};
  if (line_.size() + separator.size() + text.size() <= width) {
    line_.append(separator).append(text);
    return;
  }
  // Wrapped at word boundaries: the line shows the last piece of the text, a word
  // longer than the line cut into pieces of its width.
  std::string piece;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(at, end - at);
    at = end + 1;
    // At width 40, a word of 100 bytes leaves 20 here, and those 20 become the piece.
    while (word.size() > width) {
      piece = std::string(word.substr(0, width));
      word.remove_prefix(width);
    }
    if (piece.empty()) {
      piece = std::string(word);
    } else if (piece.size() + 1 + word.size() <= width) {
      piece.append(" ").append(word);
    } else {
      piece = std::string(word);
    }
  }
  line_ = piece;
}

void Ticker::lyric(int32_t code, std::string_view text, uint32_t now) {
  pending_.clear();
  pending_at_ = 0;
  lyric_seen_ = true;
  last_lyric_ = now;
  // The first lyric wipes the scrolling text; later ones add to the line.
  if (!lyric_line_) line_.clear();
  lyric_line_ = true;
  changed_ = true;
  switch (code) {
    case midi::ME_CHORUS_TEXT:
    case midi::ME_INSERT_TEXT:
      line_.clear();
      append(text, "");
      break;
    case midi::ME_KARAOKE_LYRIC:
      // Karaoke syllables carry their own blanks.
      if (!text.empty() && text[0] == '/') {
        append(text.substr(1), " / ");
      } else if (!text.empty() && text[0] == '\\') {
        line_.clear();
        append(text.substr(1), "");
      } else if (!text.empty() && text[0] == kKaraokeCommand) {
        // Drops the '@' and the character after it; the minimum keeps substr() from throwing on a
        // lone "@".
        append(text.substr(std::min<size_t>(2, text.size())), " ");
      } else {
        append(text, "");
      }
      break;
    default:
      append(text, " ");
      break;
  }
}

bool Ticker::take_changed() {
  const bool was = changed_;
  changed_ = false;
  return was;
}

}  // namespace melvanor::ui
