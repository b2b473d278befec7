/*
 * Checks the queue that holds calls and interface events back until the output has played the time
 * they were stamped with. The tests stamp entries through now_, move out_.position by hand, then
 * call trace_deliver() or trace_flush() and look at what arrived. trace_deliver() returns 1 while
 * entries still wait and 0 once the queue is empty. Plain calls land in g_calls, interface events
 * in the capture and tracer commands in the tracer. The fixture installs its own output, tracer
 * and time source before anything is queued.
 */
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "common/OutputMode.h"
#include "common/WrdTracer.h"
#include "support/CapturingInterface.h"
#include "synth/Engine.h"
#include "synth/InterfaceEvents.h"
#include "synth/TraceQueue.h"

namespace melvanor::synth {
namespace {

// An output mode whose position the test sets; -1 means it cannot tell.
class PositionOutput : public common::OutputMode {
 public:
  PositionOutput() : OutputMode("position output", 'P', 44100, common::ENC_16BIT, 1, nullptr) {}
  int32_t event_handler(const midi::MidiEvent&) override { return 0; }
  int32_t open() override { return 0; }
  void close() override {}
  void output(int32_t*, int32_t) override {}
  int32_t current_position() override { return position; }
  int32_t position = -1;
};

// Keeps each command's code with its first argument, or -1 when it has none.
class RecordingTracer : public common::WrdTracer {
 public:
  RecordingTracer() : WrdTracer("recording tracer", 'R') { opened = 1; }
  int32_t open(const char*) override { return 0; }
  void apply(int32_t code, int32_t argc, const int32_t* argv) override {
    commands.emplace_back(code, argc > 0 ? argv[0] : -1);
  }
  void close() override {}
  std::vector<std::pair<int32_t, int32_t>> commands;
};

// The queued callbacks are plain functions with no object to write to, so their log is global and
// SetUp has to empty it for each test.
std::vector<std::pair<int32_t, int32_t>> g_calls;
void record1(int32_t a) { g_calls.emplace_back(a, 0); }
void record2(int32_t a, int32_t b) { g_calls.emplace_back(a, b); }
// Logs the flushing state at the moment the call runs; the -1 tells the entry apart from
// record1's, which ends in 0.
void record_flushing() { g_calls.emplace_back(trace_flushing() ? 1 : 0, -1); }

class TraceQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_output_ = common::current_output_or_null();
    saved_tracer_ = common::current_wrd_tracer_or_null();
    common::set_current_output(&out_);
    common::set_current_wrd_tracer(&tracer_);
    capture_->open(0, 0);
    // send_event queues timed events only while trace is set; with 0 they go out at once.
    capture_->trace = 1;
    // The queue gets the address, so a later assignment to now_ changes the stamp of the calls
    // that follow.
    trace_set_time_source(&now_);
    g_calls.clear();
  }
  // out_ and tracer_ die with the fixture, so the global pointers must stop referring to them
  // here.
  void TearDown() override {
    common::set_current_output(saved_output_);
    common::set_current_wrd_tracer(saved_tracer_);
  }
  std::vector<int32_t> event_codes() {
    std::vector<int32_t> codes;
    for (const auto& e : capture_->events) codes.push_back(e.code);
    return codes;
  }

  // Every test has a queue of its own, in an engine of its own.
  std::unique_ptr<Engine> engine_ = std::make_unique<Engine>();
  // Declared after engine_, so the scope ends before the engine it refers to is destroyed.
  EngineScope scope_{*engine_};
  testing::ScopedCapture capture_;
  PositionOutput out_;
  RecordingTracer tracer_;
  int32_t now_ = 0;

 private:
  common::OutputMode* saved_output_ = nullptr;
  common::WrdTracer* saved_tracer_ = nullptr;
};

// With no position to wait for, nothing is queued, although now_ is far ahead.
TEST_F(TraceQueueTest, WithoutAPositionEveryCallIsMadeAtOnce) {
  out_.position = -1;  // a file writer
  now_ = 5000;
  trace_call1(record1, 7);
  send_event(common::EventNote, 2, 0, 60, 100);
  EXPECT_EQ(g_calls, (std::vector<std::pair<int32_t, int32_t>>{{7, 0}}));
  EXPECT_EQ(event_codes(), std::vector<int32_t>{common::EventNote});
  EXPECT_EQ(trace_deliver(), 0);
}

TEST_F(TraceQueueTest, CallsWaitUntilTheOutputHasPlayedTheirTime) {
  out_.position = 0;
  now_ = 100;
  trace_call1(record1, 1);
  now_ = 200;
  trace_call2(record2, 2, 3);
  send_event(common::EventVolume, 0, 90);  // timed: queued at 200 as well
  EXPECT_TRUE(trace_pending());
  EXPECT_TRUE(capture_->events.empty());

  out_.position = 50;
  EXPECT_EQ(trace_deliver(), 1);
  EXPECT_TRUE(g_calls.empty());
  out_.position = 150;
  EXPECT_EQ(trace_deliver(), 1);
  EXPECT_EQ(g_calls.size(), 1u);
  EXPECT_TRUE(capture_->events.empty());  // no interface event yet, so no refresh
  out_.position = 250;
  EXPECT_EQ(trace_deliver(), 0);
  EXPECT_EQ(g_calls, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {2, 3}}));
  // The interface event arrives, followed by a screen refresh.
  EXPECT_EQ(event_codes(), (std::vector<int32_t>{common::EventVolume, common::EventRefresh}));
  EXPECT_FALSE(trace_pending());
}

TEST_F(TraceQueueTest, TheOffsetMapsTheRestartedPositionOntoTheSong) {
  // After a jump to 30 s the device counts from 0 again.
  constexpr int32_t kJump = 30 * 44100;
  out_.position = 0;
  trace_set_offset(kJump);
  now_ = kJump + 1000;
  trace_call1(record1, 1);
  // The song position is 1323000 + 999 = 1323999, one short of the stamp 1324000. At 1000 the two
  // are equal, which already counts as due.
  out_.position = 999;
  EXPECT_EQ(trace_position(), kJump + 999);
  EXPECT_EQ(trace_deliver(), 1);
  out_.position = 1000;
  EXPECT_EQ(trace_deliver(), 0);
  EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(TraceQueueTest, AStalledPositionDrainsOneStepPerRound) {
  out_.position = 0;
  now_ = 105;
  trace_call1(record1, 1);
  out_.position = 100;  // stops advancing
  // The head is 105 - 100 = 5 steps ahead, so 1 + 5 = 6 rounds return 1 and the seventh call
  // delivers. The limit of 100 ends the loop if the queue never drains.
  int32_t rounds = 0;
  while (trace_deliver() == 1 && rounds < 100) ++rounds;
  // The first round only notes the position; each further one lowers the head by one.
  EXPECT_EQ(rounds, 6);
  EXPECT_EQ(g_calls.size(), 1u);
}

// A stamp of 0 is not due at position 0, although the two are equal; the position has to move to 1
// first.
TEST_F(TraceQueueTest, NothingIsDeliveredAtPositionZero) {
  out_.position = 0;
  now_ = 0;
  trace_call1(record1, 1);
  EXPECT_EQ(trace_deliver(), 1);
  EXPECT_TRUE(g_calls.empty());
  out_.position = 1;
  EXPECT_EQ(trace_deliver(), 0);
  EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(TraceQueueTest, CallAtUsesTheGivenTime) {
  out_.position = 0;
  now_ = 10;
  // The explicit 500 replaces now_: with a stamp of 10 the call would already be made at position
  // 100.
  trace_call_at(500, record1, 4);
  out_.position = 100;
  EXPECT_EQ(trace_deliver(), 1);
  out_.position = 500;
  EXPECT_EQ(trace_deliver(), 0);
  EXPECT_EQ(g_calls, (std::vector<std::pair<int32_t, int32_t>>{{4, 0}}));
}

// Nothing here is due, as the position stays 0 and the stamps are 1000; the flush does not wait
// for it.
TEST_F(TraceQueueTest, FlushMakesEveryCallInOrderBetweenSkipCommands) {
  out_.position = 0;
  now_ = 1000;
  trace_call1(record1, 1);
  trace_call0(record_flushing);
  trace_call2(record2, 2, 3);
  trace_flush();
  EXPECT_EQ(g_calls, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {1, -1}, {2, 3}}));
  EXPECT_EQ(tracer_.commands, (std::vector<std::pair<int32_t, int32_t>>{{0x3D, 0x7FFF}, {0x3E, 0x7FFF}}));
  // The flush refreshes the screen even with no interface event queued, whereas trace_deliver()
  // does so only after delivering one.
  EXPECT_EQ(event_codes(), std::vector<int32_t>{common::EventRefresh});
  EXPECT_FALSE(trace_flushing());
  EXPECT_FALSE(trace_pending());
  // The queue works again after the flush.
  trace_call1(record1, 9);
  // now_ is still 1000, so the new call is due exactly here.
  out_.position = 1000;
  EXPECT_EQ(trace_deliver(), 0);
  EXPECT_EQ(g_calls.back(), std::make_pair(9, 0));
}

TEST_F(TraceQueueTest, ImmediateDeliveryAndAClosedInterface) {
  out_.position = 0;
  now_ = 1000;
  trace_set_immediate(true);
  trace_call1(record1, 1);
  EXPECT_EQ(g_calls.size(), 1u);
  trace_set_immediate(false);

  trace_call1(record1, 2);
  capture_->close();  // calls are made only while the interface is open
  // The entry stamped 1000 is due now, but it leaves the queue without its call being made: the
  // result is 0 and g_calls keeps its single entry.
  out_.position = 2000;
  EXPECT_EQ(trace_deliver(), 0);
  trace_call1(nullptr, 3);  // ignored
  EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(TraceQueueTest, SendEventQueuesOnlyTimedEventsOfATracingInterface) {
  out_.position = 0;
  now_ = 1000;
  send_event(common::EventPlayFile, 0);  // not timed
  send_event(common::EventPanning, 1, 64);
  EXPECT_EQ(event_codes(), std::vector<int32_t>{common::EventPlayFile});

  capture_->trace = 0;
  // Overtakes the panning event, which was queued while trace was still 1 and arrives only with
  // the flush.
  send_event(common::EventSustain, 1, 127);  // not tracing: at once
  EXPECT_EQ(event_codes(), (std::vector<int32_t>{common::EventPlayFile, common::EventSustain}));
  trace_flush();
  EXPECT_EQ(event_codes(), (std::vector<int32_t>{common::EventPlayFile, common::EventSustain,
                                                 common::EventPanning, common::EventRefresh}));
  // The note event keeps all four values through the queue.
  capture_->trace = 1;
  // Drops the earlier events so that the note is events[0].
  capture_->clear();
  send_event(common::EventNote, 2, 9, 36, 100);
  trace_flush();
  ASSERT_FALSE(capture_->events.empty());
  const common::InterfaceEvent& e = capture_->events[0];
  EXPECT_EQ((std::vector<intptr_t>{e.code, e.value1, e.value2, e.value3, e.value4}),
            (std::vector<intptr_t>{common::EventNote, 2, 9, 36, 100}));
}

}  // namespace
}  // namespace melvanor::synth
