#pragma once
// The source of a stream built over another stream: either owned (closed with it) or
// borrowed (the caller keeps it open and alive for the stream's lifetime).
#include <cerrno>
#include <utility>

#include "io/Url.h"

namespace melvanor::io {

class UrlSource {
 public:
  explicit UrlSource(UrlPtr owned) : owned_(std::move(owned)), url_(owned_.get()) {}
  explicit UrlSource(URL& borrowed) : url_(&borrowed) {}
  UrlSource(const UrlSource&) = delete;
  UrlSource& operator=(const UrlSource&) = delete;

  URL* get() const { return url_; }
  URL& operator*() const { return *url_; }
  bool owned() const { return owned_ != nullptr; }
  // Closes an owned source and forgets either kind; the stream then has none.
  void release() {
    if (owned_) close_url(owned_);
    url_ = nullptr;
  }

 private:
  UrlPtr owned_;
  URL* url_;
};

// Records a failure of a stream operation: the system error number and url_error.
inline void set_url_failure(int32_t url_code, int system_errno) {
  url_error = url_code;
  errno = system_errno;
}

// What a constructor of a stream over another stream returns when given none.
inline UrlPtr missing_source() {
  set_url_failure(URLERR_NOURL, ENOENT);
  return nullptr;
}

}  // namespace melvanor::io
