#include "midi/EventList.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/Memory.h"
#include "common/MemoryBlockPool.h"
#include "common/Message.h"
#include "common/StringList.h"
#include "midi/SongReadState.h"
#include "text/JapaneseText.h"

namespace melvanor::midi {

using common::MessageKind;
using common::MessageLevel;

namespace {

// Events are appended in the order they are added and sorted once, when the list is
// first walked: a stable sort by time gives exactly the order of inserting each event
// behind every earlier one of equal or lower time, at a cost that stays linear in the
// number of tracks (inserting each track's events into the list would walk the whole
// list once per track).
struct EventListState {
  common::MemoryBlockPool pool;
  EventNode* head = nullptr;  // sentinel
  EventNode* tail = nullptr;  // the last node added
  int32_t count = 0;
  int32_t last_time = 0;  // the latest event time, the sentinel's 0 while there is none
  bool sorted = true;
  bool overflow = false;
  BeatSteps beats;
};

EventListState g_list;

common::StringList g_texts;
char** g_text_array = nullptr;
int32_t g_text_array_count = 0;
std::vector<char> g_convert_source;
std::vector<char> g_convert_result;
std::vector<char> g_entry;
size_t g_text_bytes = 0;
// Room for the strings of the final text array, which is one guarded allocation.
constexpr size_t kMaxTextTableBytes = common::kGuardedAllocLimit - 1024;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool earlier(const MidiEvent& a, const MidiEvent& b) { return a.time < b.time; }

// Sorts the events of the nodes after the sentinel by time, stably. The nodes stay
// linked in the order they were added (which is also their order in the pool's
// blocks, so walking the list stays a walk through memory); their events are put in
// time order. A natural merge sort: a format 1 song has one run per track, a song
// whose events arrived in order only one, and the beat steps added last one more.
void sort_event_list() {
  std::vector<MidiEvent> events;
  events.reserve(static_cast<size_t>(g_list.count));
  std::vector<size_t> runs = {0};  // where each run begins, then the end
  for (const EventNode* node = g_list.head->next; node != nullptr; node = node->next) {
    if (!events.empty() && earlier(node->event, events.back())) runs.push_back(events.size());
    events.push_back(node->event);
  }
  runs.push_back(events.size());
  std::vector<MidiEvent> merged(events.size());
  while (runs.size() > 2) {
    std::vector<size_t> joined = {0};
    size_t r = 0;
    for (; r + 2 < runs.size(); r += 2) {
      std::merge(events.begin() + runs[r], events.begin() + runs[r + 1], events.begin() + runs[r + 1],
                 events.begin() + runs[r + 2], merged.begin() + runs[r], earlier);
      joined.push_back(runs[r + 2]);
    }
    if (r + 1 < runs.size()) {
      std::copy(events.begin() + runs[r], events.begin() + runs[r + 1], merged.begin() + runs[r]);
      joined.push_back(runs[r + 1]);
    }
    events.swap(merged);
    runs.swap(joined);
  }
  size_t i = 0;
  for (EventNode* node = g_list.head->next; node != nullptr; node = node->next) node->event = events[i++];
  g_list.sorted = true;
}

EventNode* sorted_head() {
  if (g_list.head != nullptr && !g_list.sorted) sort_event_list();
  return g_list.head;
}

}  // namespace

SongReadState& read_state() {
  static SongReadState state;
  return state;
}

void list_init() {
  release_event_list();
  auto* head = static_cast<EventNode*>(common::pool_alloc(g_list.pool, sizeof(EventNode)));
  head->event = MidiEvent{0, ME_NONE, 0, 0, 0};
  head->next = nullptr;
  g_list.head = g_list.tail = head;
  g_list.count = 1;
  g_list.last_time = 0;
  g_list.sorted = true;
  g_list.overflow = false;
  g_list.beats = BeatSteps{};

  release_text_table();
  SongReadState& state = read_state();
  std::memset(state.portamento_low, 0, sizeof state.portamento_low);
  std::memset(state.portamento_high, 0, sizeof state.portamento_high);
  state.karaoke = kKaraokeNone;
  state.wrd_active = false;
}

int32_t begin_track(int32_t track, bool restart) {
  SongReadState& state = read_state();
  state.track = track;
  state.port = 0;
  state.chorus_text = 0;
  std::memset(state.chorus_data, 0, sizeof state.chorus_data);
  if (state.karaoke == kKaraokeSeen && track == 2) {
    state.karaoke = kKaraokeReading;
  } else if (state.karaoke == kKaraokeReading && track == 3) {
    state.karaoke = kKaraokeDone;
  }
  if (g_list.head == nullptr || restart) return 0;
  return g_list.last_time;
}

namespace {
void report_event_limit() {
  if (g_list.overflow) return;
  g_list.overflow = true;
  common::message(MessageKind::Error, MessageLevel::Normal, "Maxmum number of events is exceeded");
}
}  // namespace

int32_t reserve_event_nodes(int32_t wanted) {
  if (g_list.head == nullptr || wanted <= 0) return 0;
  const int32_t granted = std::min(wanted, kMaxEventNodes - g_list.count);
  g_list.count += granted;
  if (granted < wanted) report_event_limit();
  return granted;
}

void set_beat_steps(const BeatSteps& beats) {
  if (g_list.head != nullptr) g_list.beats = beats;
}

BeatSteps beat_steps() { return g_list.beats; }

void add_event(const MidiEvent& event) {
  if (g_list.head == nullptr) return;
  if (g_list.count >= kMaxEventNodes) {
    report_event_limit();
    return;
  }
  auto* node = static_cast<EventNode*>(common::pool_alloc(g_list.pool, sizeof(EventNode)));
  node->event = event;
  node->next = nullptr;
  if (g_list.tail != g_list.head && event.time < g_list.tail->event.time) g_list.sorted = false;
  if (g_list.count == 1 || event.time > g_list.last_time) g_list.last_time = event.time;
  g_list.tail->next = node;
  g_list.tail = node;
  ++g_list.count;
}

int32_t last_event_time() { return g_list.head != nullptr ? g_list.last_time : 0; }
bool event_limit_reached() { return g_list.overflow; }
int32_t event_node_count() { return g_list.count; }
const EventNode* first_event_node() { return sorted_head(); }
EventNode* first_event_node_mutable() { return sorted_head(); }

void release_event_list() {
  common::pool_free(g_list.pool);
  g_list.head = g_list.tail = nullptr;
  g_list.count = 0;
  g_list.last_time = 0;
  g_list.sorted = true;
  g_list.beats = BeatSteps{};
}

char* register_text(int32_t code, const char* text, bool convert, MidiEvent& out) {
  out = MidiEvent{0, static_cast<uint8_t>(code), 0, 0, 0};
  if (g_texts.count == 0 && g_text_array == nullptr) common::string_list_add(g_texts, "", 0);
  if (g_texts.count >= static_cast<uint32_t>(kMaxTextEntries)) return nullptr;
  if (text == nullptr) text = "";
  size_t length = std::strlen(text);

  const char* stored = text;
  if (convert) {
    // The converter cuts its result to the room it has; ISO-2022-JP and UTF-8 can grow
    // a text well beyond twice its length, so the room is generous.
    size_t room = 5 * length + 16;
    g_convert_source.assign(text, text + length + 1);
    g_convert_result.resize(room);
    text::convert_display_text(g_convert_source.data(), g_convert_result.data(), static_cast<int32_t>(room),
                               nullptr, nullptr);
    g_convert_result[room - 1] = '\0';
    stored = g_convert_result.data();
    length = std::strlen(stored);
  }
  // The entry: the code byte, then the text. All entries end up in one allocation
  // (finish_text_table), so their total is kept below the allocation limit; a text
  // beyond it is dropped like one that finds the table full.
  if (g_text_bytes + length + 2 > kMaxTextTableBytes) return nullptr;
  g_entry.resize(length + 1);
  g_entry[0] = static_cast<char>(code);
  std::memcpy(g_entry.data() + 1, stored, length);
  common::StringNode* node = common::string_list_add(g_texts, g_entry.data(), length + 1);
  g_text_bytes += length + 2;
  uint32_t index = g_texts.count - 1;
  out.a = static_cast<uint8_t>(index & 0xFF);
  out.b = static_cast<uint8_t>(index >> 8);
  return node->text;
}

const char* text_lookup(int32_t index) {
  if (index == 0) return "";
  if (g_text_array == nullptr || index < 0 || index >= g_text_array_count) return nullptr;
  return g_text_array[index];
}

int32_t text_entry_count() {
  return g_text_array != nullptr ? g_text_array_count : static_cast<int32_t>(g_texts.count);
}

void finish_text_table() {
  if (g_texts.count == 0) return;
  g_text_array_count = static_cast<int32_t>(g_texts.count);
  g_text_array = common::string_list_to_array(g_texts);
  if (g_text_array == nullptr) g_text_array_count = 0;
}

void release_text_table() {
  common::free_string_array(g_text_array);
  g_text_array = nullptr;
  g_text_array_count = 0;
  common::string_list_free(g_texts);
  g_text_bytes = 0;
}

void normalise_text(char* text) {
  char* out = text;
  const char* in = text;
  while (*in != '\0' && is_blank(*in)) ++in;
  while (*in != '\0') {
    if (is_blank(*in)) {
      while (*in != '\0' && is_blank(*in)) ++in;
      *out++ = ' ';
    } else {
      *out++ = *in++;
    }
  }
  if (out > text && out[-1] == ' ') --out;
  *out = '\0';
}

void mask_control_bytes(char* text) {
  for (; *text != '\0'; ++text) {
    const auto c = static_cast<unsigned char>(*text);
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) *text = '.';
  }
}

}  // namespace melvanor::midi
