#pragma once
// Facts about the running process: where its executable lives, and the priority raise
// of -e.
#include <string>

namespace melvanor::platform {

// The directory of the running executable with a trailing '/', or empty when it
// cannot be told.
std::string executable_directory();

// Raises the calling thread's scheduling priority one step (its nice value by one);
// false when the system refuses.
bool raise_thread_priority();

// Opens /dev/null onto each of the descriptors 0, 1 and 2 that is closed, so that no
// file opened later takes the number of standard input, output or error (and gets
// messages or audio meant for them). Call it first, before anything is opened.
void open_standard_descriptors();

}  // namespace melvanor::platform
