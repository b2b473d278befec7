#include "common/Memory.h"

#include <cstdlib>
#include <cstring>

#include "common/InterfaceMode.h"
#include "common/Message.h"
#include "common/OutputMode.h"
#include "common/WrdTracer.h"

namespace melvanor::common {

namespace {
// Each allocator keeps its own failed flag: reporting a failure may allocate, and a
// second failure must end the run without trying to report again.
bool g_alloc_failed = false;
bool g_unlimited_failed = false;
bool g_realloc_failed = false;
bool g_strdup_failed = false;

[[noreturn]] void refuse_size(bool& failed, size_t size) {
  failed = true;
  message(MessageKind::Fatal, MessageLevel::Normal,
          "Strange, I feel like allocating %zu bytes. This must be a bug.", size);
  exit_cleanly(10);
}
}  // namespace

// Only what is open is closed, so the closing may run again (an interrupt arriving
// while the driver is already shutting down) without closing anything twice.
void close_everything() {
  if (OutputMode* out = current_output_or_null(); out != nullptr && out->is_open()) {
    out->purge();
    out->close();
  }
  if (InterfaceMode* ui = current_interface_or_null(); ui != nullptr && ui->opened) ui->close();
  if (WrdTracer* wrd = current_wrd_tracer_or_null(); wrd != nullptr && wrd->opened) wrd->close();
}

void exit_cleanly(int code) {
  close_everything();
  std::exit(code);
}

void* guarded_alloc(size_t size) {
  if (g_alloc_failed) exit_cleanly(10);
  if (size > kGuardedAllocLimit) refuse_size(g_alloc_failed, size);
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    g_alloc_failed = true;
    message(MessageKind::Fatal, MessageLevel::Normal, "Sorry. Couldn't malloc %zu bytes.", size);
    exit_cleanly(10);
  }
  return p;
}

void* guarded_alloc_unlimited(size_t size) {
  if (g_unlimited_failed) exit_cleanly(10);
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    g_unlimited_failed = true;
    message(MessageKind::Fatal, MessageLevel::Normal, "Sorry. Couldn't malloc %zu bytes.", size);
    exit_cleanly(10);
  }
  return p;
}

void* guarded_realloc(void* memory, size_t size) {
  if (g_realloc_failed) exit_cleanly(10);
  if (size > kGuardedAllocLimit) refuse_size(g_realloc_failed, size);
  void* p = std::realloc(memory, size == 0 ? 1 : size);
  if (p == nullptr) {
    g_realloc_failed = true;
    message(MessageKind::Fatal, MessageLevel::Normal, "Sorry. Couldn't realloc %zu bytes.", size);
    exit_cleanly(10);
  }
  return p;
}

char* guarded_strdup(const char* text) {
  if (g_strdup_failed) exit_cleanly(10);
  if (text == nullptr) text = "";
  size_t n = std::strlen(text) + 1;
  char* p = static_cast<char*>(std::malloc(n));
  if (p == nullptr) {
    g_strdup_failed = true;
    message(MessageKind::Fatal, MessageLevel::Normal, "Sorry. Couldn't alloc memory.");
    exit_cleanly(10);
  }
  std::memcpy(p, text, n);
  return p;
}

void guarded_free(void* memory) { std::free(memory); }

}  // namespace melvanor::common
