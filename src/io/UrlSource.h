#pragma once
// What the kinds of stream built over another stream share: their source, either owned
// (closed with it) or borrowed (the caller keeps it open and alive for the stream's
// lifetime), and the byte and position operations of a stream that decodes.
#include <cerrno>
#include <cstdint>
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

// A stream whose bytes all come out of read(): read_byte() reads one byte through it,
// and tell() is the count of bytes delivered, which the kind's read() keeps.
class DecodedUrl : public URL {
 public:
  using URL::URL;

  bool has_read_byte() const override { return true; }
  int32_t read_byte() override {
    uint8_t byte;
    return read(&byte, 1) == 1 ? byte : -1;
  }

  bool has_tell() const override { return true; }
  int64_t tell() override { return delivered_; }

 protected:
  int64_t delivered_ = 0;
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
