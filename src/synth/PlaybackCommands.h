#pragma once
// The playback loop's song state and the user's commands: restarting and seeking
// within the song, pausing, speed, key, volume and polyphony changes, song changes.
// The interface is polled between output buffers (run_commands) and while instruments
// load or the output drains (poll_commands). The state is the current engine's.
#include <cstdint>

#include "midi/MidiEvent.h"

namespace melvanor::synth {

struct SongState {
  const midi::MidiEvent* events = nullptr;  // the song's array, ending with ME_EOT
  int32_t count = 0;
  int32_t totalSamples = 0;  // unscaled (event-time) length of the song
  bool paused = false;
  int32_t pausePosition = 0;  // the audible position when the pause began
  int32_t jumpPosition = 0;   // where the next play_events starts (a reload)
  bool inPlay = false;        // events are being played (not ringing out)
  bool fromStdin = false;     // the song comes from standard input: no polling
  int32_t songCounter = 0;    // songs played, for the memory report
  int32_t previousResult = 0;  // what play_song returned last (CmdNone at first)
  bool cachePrepared = false;  // the resample cache was set up for the run
};

SongState& song_state();

// The position heard now: the trace queue's position, else the current output-sample
// time; while paused, where the pause began.
int32_t audible_position();

// Starts the song again at `position` (output samples on the current time axis): the
// trace queue is flushed, the engine reset (all voices Free), the mix buffer emptied,
// and the events before the position applied silently.
void restart_at(int32_t position);
// Applies, without sound, the events whose scaled time lies below `position`, starting
// at the current event; leaves the current event one before the first event at or
// after it (the play loop advances it) and the current time at the position.
void seek_to(int32_t position);
// Purges the output and restarts at the audible position. With only_with_position set
// and no position known to the trace queue, nothing is done: -1; else 0.
int32_t jump_to_audible(bool only_with_position);

// Reads the interface and carries out its commands until none is left (and while
// paused). 0, CmdJump when the position or the engine state changed, or a code that
// ends the song's playing: an ending command, CmdRestart (play the song again) or
// CmdReload (read the song again and continue where it was heard).
int32_t run_commands();
// One read without seeking (loading, draining): pause and volume are applied here, the
// other codes are returned; none while playing from standard input.
int32_t poll_commands();

// Lowers the polyphony by `count` voices (never below 1) without a restart: sounding
// voices above the new limit move into Free slots, or replace the quietest Held or
// Released voice below it ("cut"), or are dropped ("lost").
void remove_voices_gracefully(int32_t count);

// The early end: when the current event is followed within 32 events by ME_EOT with no
// note-on, WRD command or ME_LAST between, the number of events skipped up to the
// ME_EOT (0 when the current event is ME_EOT itself); -1 otherwise.
int32_t events_before_silent_end();

}  // namespace melvanor::synth
