#pragma once
// The event list of the song being read and its text table.
//
// Every reader adds its events with add_event; walked from first_event_node, the list
// is ordered by time, and events of equal time keep the order in which they were added
// (the list is sorted once, when it is first walked). Nodes come from the
// list's own pool, released as a whole by release_event_list (convert_events does it
// when the final array has been built). Text events carry an index into the text
// table; the table lives until the next song is read.
#include <cstddef>
#include <cstdint>

#include "midi/MidiEvent.h"

namespace melvanor::midi {

constexpr int32_t kMaxEventNodes = 0x7FFFF;  // the head sentinel counts
constexpr int32_t kMaxTextEntries = 0x7FFE;  // the reserved entry 0 counts

struct EventNode {
  MidiEvent event;
  EventNode* next;
};

// Creates the list with its sentinel and empties the text table and the per-song
// reader state (portamento memory, karaoke state, WRD flag).
void list_init();
// Starts reading track `track`: resets the per-track reader state and steps the
// karaoke state. Returns the tick time at which the track starts: 0 with `restart`,
// else the latest event time so far.
int32_t begin_track(int32_t track, bool restart);
void add_event(const MidiEvent& event);
int32_t last_event_time();
// Set once the node limit has been hit; readers stop at their next event.
bool event_limit_reached();
// Nodes in the list, the sentinel and the reserved ones included.
int32_t event_node_count();
// Counts `wanted` more events against the node limit without storing them; returns
// how many fit, and when not all do, sets the limit flag and reports it as add_event does.
int32_t reserve_event_nodes(int32_t wanted);

// The beat steps of the list: ME_NOTE_STEP at the ticks 0, d, 2d, ... (count of them,
// beat n carrying n in a, low byte, and b), each after every other event of its tick.
// They are not stored as nodes (a long song has hundreds of thousands); the conversion
// pass merges them in. list_init and release_event_list clear them.
struct BeatSteps {
  int32_t divisions = 0;
  int32_t count = 0;
};
void set_beat_steps(const BeatSteps& beats);
BeatSteps beat_steps();

// The sentinel; none when no list exists.
const EventNode* first_event_node();
EventNode* first_event_node_mutable();
void release_event_list();

// Adds a text entry (first byte `code`, then the text) and fills `out` with time 0,
// type `code`, channel 0 and the new index in a/b. With `convert` the text is first
// converted for display. Returns the stored entry (writable, for normalising), or none
// with a = b = 0 when the table is full.
char* register_text(int32_t code, const char* text, bool convert, MidiEvent& out);
// Index 0 gives "", a stored index its entry (code byte first), anything else none.
const char* text_lookup(int32_t index);
// Entries registered so far (the reserved one included).
int32_t text_entry_count();
// Turns the entries into the array that text_lookup serves until the next song.
void finish_text_table();
void release_text_table();

// Removes leading blanks, tabs, CR and LF, turns every inner run of them into one
// blank and drops a trailing blank; in place.
void normalise_text(char* text);
// Turns C0 control characters other than TAB, CR and LF, and DEL, into '.'; in place.
// For song bytes that are shown without conversion.
void mask_control_bytes(char* text);

}  // namespace melvanor::midi
