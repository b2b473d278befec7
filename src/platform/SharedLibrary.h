#pragma once
// Run-time loading of an optional shared library and lookup of its exports. The
// library stays loaded while the object lives.
namespace melvanor::platform {

class SharedLibrary {
 public:
  // A bare name is looked up along the system's library paths only (the library
  // search of the dynamic loader: LD_LIBRARY_PATH, the loader cache, the system
  // directories), never in the current directory. Not loaded when it is not found.
  explicit SharedLibrary(const char* name);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  // The address of an export, or none.
  void* symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
};

}  // namespace melvanor::platform
