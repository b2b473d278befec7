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

}  // namespace melvanor::platform
