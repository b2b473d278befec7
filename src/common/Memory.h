#pragma once
// Allocation that never returns failure: running out of memory (or a request beyond
// the 4 MiB limit, which only a bug can make) reports a Fatal message and ends the run
// with exit code 10 after closing the output, the interface and the WRD tracer.
#include <cstddef>
#include <cstdint>

namespace melvanor::common {

constexpr size_t kGuardedAllocLimit = 4194304;

void* guarded_alloc(size_t size);
void* guarded_alloc_unlimited(size_t size);
void* guarded_realloc(void* memory, size_t size);
char* guarded_strdup(const char* text);
void guarded_free(void* memory);

// Purges and closes the open output mode, closes the interface and the WRD tracer,
// and ends the process with `code`.
[[noreturn]] void exit_cleanly(int code);

// Closes what exit_cleanly closes, without exiting (the signal path uses it too).
void close_everything();

}  // namespace melvanor::common
