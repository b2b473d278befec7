/*
 * Wraps dlopen, binding all symbols at load; after a failed load the handle stays null, so lookups
 * give null and nothing is closed.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace melvanor::platform {

SharedLibrary::SharedLibrary(const char* name) {
  if (name != nullptr && *name != '\0') handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const {
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

}  // namespace melvanor::platform
