#pragma once
// The event list of the song being read and its text table.
//
// Every reader adds its events with add_event; the list stays ordered by time, and
// events of equal time keep the order in which they were added. Nodes come from the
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
// Starts reading track `track`: resets the per-track reader state, steps the karaoke
// state and places the cursor. Returns the tick time at which the track starts.
int32_t begin_track(int32_t track, bool restart);
void add_event(const MidiEvent& event);
int32_t last_event_time();
// Set once the node limit has been hit; readers stop at their next event.
bool event_limit_reached();
// Nodes in the list, the sentinel included.
int32_t event_node_count();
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
