#pragma once
// The trace queue: audio is rendered ahead of the moment it is heard, so calls that
// describe the music (interface events, WRD commands, the ticker) are stamped with the
// output-sample time at which they were produced and made when the output mode reports
// that playback has reached that time. Output modes that cannot report a position get
// every call at once. Each engine has its own queue; its calls are made from its render
// loop.
#include <cstdint>
#include <limits>

#include "common/InterfaceMode.h"
#include "common/MemoryBlockPool.h"
#include "common/OutputMode.h"

namespace melvanor::synth {

using TraceCall0 = void (*)();
using TraceCall1 = void (*)(int32_t a);
using TraceCall2 = void (*)(int32_t a, int32_t b);
using TraceEventCall = void (*)(const common::InterfaceEvent& event);
using TraceHook = void (*)();

enum class TracePositionAnswer { NotAsked, Yes, No };

struct TraceNode {
  int32_t time;
  int32_t kind;
  union {
    TraceCall0 call0;
    TraceCall1 call1;
    TraceCall2 call2;
    TraceEventCall event;
  } callback;
  // Kinds 1..3 keep their arguments in value1 and value2; kind 4 the whole record.
  common::InterfaceEvent args;
  TraceNode* next;
};

// An engine's queue: the calls in time order and its settings.
struct TraceQueue {
  TraceNode* head = nullptr;
  TraceNode* tail = nullptr;
  TraceNode* free_nodes = nullptr;
  common::MemoryBlockPool pool;
  int32_t offset = 0;
  bool immediate = false;
  bool flushing = false;
  TraceHook hook = nullptr;
  int32_t previous_now = std::numeric_limits<int32_t>::min();
  TracePositionAnswer can_report = TracePositionAnswer::NotAsked;
  common::OutputMode* asked_mode = nullptr;
  const int32_t* time_source = nullptr;
};

// Empties the queue and forgets every setting (immediate delivery off, offset 0, no
// hook, the output's ability to report a position not yet asked).
void trace_init();

// The engine's current output-sample time, read whenever a call is queued. The
// playback loop points it at its own counter; without one the time is 0.
void trace_set_time_source(const int32_t* current_time);

// Queue a call; a call without a callback is ignored. Calls are made only while the
// current interface is open.
void trace_call0(TraceCall0 callback);
void trace_call1(TraceCall1 callback, int32_t a);
void trace_call2(TraceCall2 callback, int32_t a, int32_t b);
void trace_event(TraceEventCall callback, const common::InterfaceEvent& event);
// As trace_call1, at the time given instead of the current one.
void trace_call_at(int32_t time, TraceCall1 callback, int32_t a);

// Makes the calls that are due; 1 while calls are still pending, else 0.
int32_t trace_deliver();
// Makes every queued call now (the WRD tracer is told that skipping starts and ends
// around them) and empties the queue.
void trace_flush();
// True while trace_flush runs: interface events then bypass the queue.
bool trace_flushing();
// True when calls wait in the queue.
bool trace_pending();

// Added to the output mode's position, so that the position (which counts from the
// last restart) maps onto the song's time axis.
void trace_set_offset(int32_t position);
// With immediate delivery every call is made at once (the interface does not trace).
void trace_set_immediate(bool immediate);
// Runs at the start of every delivery round; none removes it.
void trace_set_hook(TraceHook hook);
// The audible position (output position plus offset), or -1 when the output mode
// cannot tell.
int32_t trace_position();

}  // namespace melvanor::synth
