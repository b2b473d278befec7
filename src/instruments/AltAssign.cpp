// Alternate-assignment groups of drum sets: a note-on of a note in a group silences
// the group's other notes on that channel.
#include <algorithm>
#include <cstring>

#include "instruments/ToneBank.h"

namespace melvanor::instruments {

namespace {

// Decimal digits at p (none gives 0), saturating well above the note range.
int32_t parse_number(const char*& p) {
  int32_t value = 0;
  while (*p >= '0' && *p <= '9') {
    value = std::min(value * 10 + (*p - '0'), 100000);
    ++p;
  }
  return value;
}

// "n", "a-b", "a-" (a..127) or "-b" (0..b); reversed ranges are swapped.
void add_item(AltAssign& group, const char* item) {
  const char* p = item;
  int32_t low = 0;
  int32_t high = 0;
  if (*p == '-') {
    ++p;
    high = parse_number(p);
  } else {
    low = parse_number(p);
    high = low;
    if (*p == '-') {
      ++p;
      high = *p == '\0' ? 127 : parse_number(p);
    }
  }
  if (low > high) std::swap(low, high);
  low = std::clamp(low, 0, 127);
  high = std::clamp(high, 0, 127);
  for (int32_t note = low; note <= high; ++note) group.bits[note >> 5] |= uint32_t{1} << (note & 31);
}

void free_list(AltAssign* list) {
  while (list != nullptr) {
    AltAssign* next = list->next;
    delete list;
    list = next;
  }
}

}  // namespace

AltAssign* parse_altassign(AltAssign* list, char** items, int32_t count) {
  if (items == nullptr || count <= 0) return list;
  int32_t first = 0;
  if (std::strcmp(items[0], "clear") == 0) {
    free_list(list);
    list = nullptr;
    if (count == 1) return nullptr;
    first = 1;
  }
  auto* group = new AltAssign;
  for (int32_t i = first; i < count; ++i) add_item(*group, items[i]);
  group->next = list;
  return group;
}

AltAssign* find_altassign(AltAssign* list, int32_t note) {
  if (note < 0 || note > 127) return nullptr;
  for (AltAssign* group = list; group != nullptr; group = group->next) {
    if (group->bits[note >> 5] & (uint32_t{1} << (note & 31))) return group;
  }
  return nullptr;
}

}  // namespace melvanor::instruments
