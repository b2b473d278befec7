/*
 * Callbacks with their arguments are held back until playback reaches the time stamped on them.
 * The trace_call functions build a node on the stack; enqueue either makes the call at once or
 * copies the node to the tail of a singly linked list. trace_deliver, called round after round,
 * takes due nodes off the head and recycles them, while trace_flush makes all remaining calls
 * regardless of time. All state lives in the engine's TraceQueue, and its nodes belong to that
 * queue's pool, so head, tail and free list must be cleared whenever the pool is freed.
 */
#include "synth/TraceQueue.h"

#include <limits>

#include "common/MemoryBlockPool.h"
#include "common/OutputMode.h"
#include "common/WrdTracer.h"
#include "synth/Engine.h"
#include "synth/InterfaceEvents.h"

namespace melvanor::synth {

namespace {
enum CallKind : int32_t { kCall0 = 0, kCall1 = 1, kCall2 = 2, kCallAt = 3, kCallEvent = 4 };

// WRD commands that bracket calls made out of time.
constexpr int32_t kWrdSkipStart = 0x3D;
constexpr int32_t kWrdSkipEnd = 0x3E;
constexpr int32_t kWrdSkipArgument = 0x7FFF;

using PositionAnswer = TracePositionAnswer;

TraceQueue& queue() { return engine().trace; }

// Asked once per output mode: an answer of -1 means the mode cannot tell its position.
bool output_reports_position() {
  TraceQueue& q = queue();
  common::OutputMode* out = engine_output_or_null();
  if (out == nullptr) return false;
  // The answer is kept until trace_init or until the output mode object changes, so the position
  // is not queried for this on every queued call.
  if (q.can_report == PositionAnswer::NotAsked || q.asked_mode != out) {
    q.asked_mode = out;
    q.can_report = out->current_position() < 0 ? PositionAnswer::No : PositionAnswer::Yes;
  }
  return q.can_report == PositionAnswer::Yes;
}

void make_call(const TraceNode& node) {
  common::InterfaceMode* ui = common::current_interface_or_null();
  // Checked when the call is made, not when it is queued: a call that comes due while the
  // interface is closed is dropped, not postponed.
  if (ui == nullptr || !ui->opened) return;
  auto a = static_cast<int32_t>(node.args.value1);
  auto b = static_cast<int32_t>(node.args.value2);
  switch (node.kind) {
    case kCall0:
      node.callback.call0();
      break;
    case kCall1:
    case kCallAt:
      node.callback.call1(a);
      break;
    case kCall2:
      node.callback.call2(a, b);
      break;
    case kCallEvent:
      node.callback.event(node.args);
      break;
    default:
      break;
  }
}

void enqueue(const TraceNode& call) {
  TraceQueue& q = queue();
  // A negative time marks an output without a position. Calls made here overtake those still
  // waiting in the list.
  if (q.immediate || call.time < 0) {
    make_call(call);
    return;
  }
  TraceNode* node = q.free_nodes;
  if (node != nullptr) {
    q.free_nodes = node->next;
  } else {
    node = common::pool_new_array<TraceNode>(q.pool, 1);
  }
  *node = call;
  node->next = nullptr;
  if (q.tail == nullptr) {
    q.head = node;
  } else {
    q.tail->next = node;
  }
  q.tail = node;
}

int32_t current_time() {
  const int32_t* source = queue().time_source;
  return source != nullptr ? *source : 0;
}

TraceNode new_call(int32_t kind, int32_t a, int32_t b) {
  TraceNode node{};
  node.time = output_reports_position() ? current_time() : -1;
  node.kind = kind;
  node.args.value1 = a;
  node.args.value2 = b;
  return node;
}

void tell_wrd_tracer(int32_t code) {
  common::WrdTracer* wrd = common::current_wrd_tracer_or_null();
  if (wrd == nullptr || !wrd->opened) return;
  const int32_t argument = kWrdSkipArgument;
  wrd->apply(code, 1, &argument);
}
}  // namespace

void trace_init() {
  TraceQueue& q = queue();
  common::pool_free(q.pool);
  q.head = q.tail = q.free_nodes = nullptr;
  q.offset = 0;
  q.immediate = false;
  q.flushing = false;
  q.hook = nullptr;
  q.previous_now = std::numeric_limits<int32_t>::min();
  q.can_report = PositionAnswer::NotAsked;
  q.asked_mode = nullptr;
}

void trace_set_time_source(const int32_t* current) { queue().time_source = current; }

void trace_call0(TraceCall0 callback) {
  if (callback == nullptr) return;
  TraceNode node = new_call(kCall0, 0, 0);
  node.callback.call0 = callback;
  enqueue(node);
}

void trace_call1(TraceCall1 callback, int32_t a) {
  if (callback == nullptr) return;
  TraceNode node = new_call(kCall1, a, 0);
  node.callback.call1 = callback;
  enqueue(node);
}

void trace_call2(TraceCall2 callback, int32_t a, int32_t b) {
  if (callback == nullptr) return;
  TraceNode node = new_call(kCall2, a, b);
  node.callback.call2 = callback;
  enqueue(node);
}

void trace_event(TraceEventCall callback, const common::InterfaceEvent& event) {
  if (callback == nullptr) return;
  TraceNode node = new_call(kCallEvent, 0, 0);
  // Replaces the zero arguments set by new_call with a copy of the whole record.
  node.args = event;
  node.callback.event = callback;
  enqueue(node);
}

void trace_call_at(int32_t time, TraceCall1 callback, int32_t a) {
  if (callback == nullptr) return;
  TraceNode node = new_call(kCallAt, a, 0);
  // A time of -1 from new_call must survive, since it makes enqueue call at once.
  if (node.time >= 0) node.time = time;
  node.callback.call1 = callback;
  enqueue(node);
}

int32_t trace_position() {
  common::OutputMode* out = engine_output_or_null();
  if (out == nullptr) return -1;
  int32_t position = out->current_position();
  if (position < 0) return -1;
  // Unsigned addition wraps on overflow, where signed addition would be undefined.
  return static_cast<int32_t>(static_cast<uint32_t>(position) + static_cast<uint32_t>(queue().offset));
}

int32_t trace_deliver() {
  TraceQueue& q = queue();
  // Runs before the empty check, so the hook is called even when nothing is queued.
  if (q.hook != nullptr) q.hook();
  if (q.head == nullptr) return 0;
  int32_t now = trace_position();
  if (now == -1) now = std::numeric_limits<int32_t>::max();
  bool delivered_event = false;
  // Only the head is compared and the list is never sorted, so a late head holds back earlier
  // times behind it.
  while (q.head != nullptr && q.head->time <= now && now > 0) {
    TraceNode* node = q.head;
    q.head = node->next;
    if (q.head == nullptr) q.tail = nullptr;
    make_call(*node);
    if (node->kind == kCallEvent) delivered_event = true;
    // Recycled only after the call, because a callback that queues another call could otherwise
    // overwrite this node while it is in use.
    node->next = q.free_nodes;
    q.free_nodes = node;
  }
  if (delivered_event) send_event(common::EventRefresh);
  if (q.head == nullptr) {
    q.tail = nullptr;
    return 0;
  }
  // A position that has stopped advancing still lets the queue drain, one sample-time
  // step per round.
  if (!delivered_event && now == q.previous_now) --q.head->time;
  // With now stuck at 4800 and the head at 4803, round one records 4800, the next three lower the
  // head to 4800, and the fifth makes the call.
  q.previous_now = now;
  return 1;
}

void trace_flush() {
  TraceQueue& q = queue();
  q.flushing = true;
  tell_wrd_tracer(kWrdSkipStart);
  // Calls made here may queue further calls; those are made too before the pool goes.
  while (q.head != nullptr) {
    TraceNode* node = q.head;
    q.head = node->next;
    if (q.head == nullptr) q.tail = nullptr;
    make_call(*node);
  }
  tell_wrd_tracer(kWrdSkipEnd);
  common::pool_free(q.pool);
  q.head = q.tail = q.free_nodes = nullptr;
  // Sent while flushing is still true, so the refresh counts as part of the flush.
  send_event(common::EventRefresh);
  q.flushing = false;
}

bool trace_flushing() { return queue().flushing; }

bool trace_pending() { return queue().head != nullptr; }

void trace_set_offset(int32_t position) { queue().offset = position; }

// Calls already queued stay there until a delivery or flush.
void trace_set_immediate(bool immediate) { queue().immediate = immediate; }

void trace_set_hook(TraceHook hook) { queue().hook = hook; }

}  // namespace melvanor::synth
