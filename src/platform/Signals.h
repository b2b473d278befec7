#pragma once
// Interrupts: SIGINT, SIGQUIT, SIGTERM and SIGHUP are received on a dedicated thread
// with sigwait and blocked in every other thread, because the output, the curses
// interface and the file writers are not async-signal-safe. Until the driver arms the
// handling, a signal has its default effect (the process ends by the signal).
//
// Once armed, a signal sets run_state().interrupted; SIGINT and SIGQUIT also mean
// "***BREAK" is printed, SIGTERM and SIGHUP end silently. The main thread checks the
// flag at every poll point and in every wait and then calls finish_interrupted_run().
// When it has not done so within the grace period, the signal thread closes the
// output, the interface and the WRD tracer itself and ends the process with status 255.
#include <cstdint>

namespace melvanor::platform {

constexpr int kInterruptedExitStatus = 255;
constexpr uint32_t kInterruptGraceMs = 250;

// Blocks the four signals in the calling thread (threads started later inherit the
// mask) and starts the signal thread. Call it before any other thread starts; calling
// it again does nothing. SIGPIPE is ignored from here on, so a closed pipe shows as a
// write error instead of ending the run.
void start_signal_thread();
// From now on a signal ends the run through the interrupt path. Starts the signal
// thread when that has not happened yet.
void arm_signal_handling();
bool signal_handling_armed();

// True once a signal has arrived after arming.
bool interrupted();
// Prints "***BREAK" when the signal asks for it, purges and closes the output, closes
// the interface and the WRD tracer, and ends the process with status 255. When the
// signal thread has already begun doing so, waits for it to end the process.
[[noreturn]] void finish_interrupted_run();

// Sleeps up to `ms` milliseconds; returns early, with true, when an interrupt arrives.
bool sleep_unless_interrupted(uint32_t ms);

}  // namespace melvanor::platform
