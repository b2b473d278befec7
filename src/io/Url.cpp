/*
 * Keeps the chain of registered stream kinds, picks one to open a name, and supplies the generic
 * operations on an open stream. Those operations use a stream's own methods where it has them and
 * otherwise build the result from simpler reads. They share bytes_read, which is measured against
 * read_limit, so each delivered byte must be counted exactly once. Most start by clearing
 * url_error and errno, so a caller must look at the errors before making the next call.
 */
#include "io/Url.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/UrlSource.h"

namespace melvanor::io {

int32_t url_error = URLERR_NONE;

const char* url_error_text(int32_t code) {
  // The stream operations store 37 for "operation not permitted" whatever the
  // platform's own number for it is.
  if (code == kUrlOperationNotPermitted) return "Operation not permitted";
  // Codes below the library's own range are plain errno values, which is why 37 has to be caught
  // before this line.
  if (code < URLERR_NONE) return std::strerror(code);
  switch (code) {
    case URLERR_NONE:
      return "";
    case URLERR_NOURL:
      return "Unknown URL";
    case URLERR_OPERATION:
      return "Operation not permitted";
    case URLERR_CANTOPEN:
      return "Can't open a URL";
    case URLERR_IURLF:
      return "Invalid URL form";
    case URLERR_URLTOOLONG:
      return "URL too long";
    case URLERR_NOMAILADDR:
      return "No mail address";
    default:
      return "Internal error";
  }
}

namespace {

// Head of a chain linked through the kinds themselves, so a registered kind must stay alive as
// long as names are opened.
UrlKind* g_kinds = nullptr;

// Every generic operation starts from a clean error state.
void clear_errors() {
  url_error = URLERR_NONE;
  errno = 0;
}

// Sets both error variables, so callers that look at just one of them still see the failure.
void fail_not_permitted() { set_url_failure(kUrlOperationNotPermitted, EPERM); }

int64_t remaining(const URL& url) { return url.read_limit - url.bytes_read; }

int64_t position_of(URL& url) { return url.has_tell() ? url.tell() : url.bytes_read; }

}  // namespace

void register_url_kind(UrlKind& kind) {
  for (UrlKind* k = g_kinds; k != nullptr; k = k->next) {
    if (k == &kind) return;  // already in the chain: registering again would loop it
  }
  // New kinds go to the front, so the one registered last is asked first. Registering a kind again
  // leaves it in its old place.
  kind.next = g_kinds;
  g_kinds = &kind;
}

UrlPtr open_url(const char* name) {
  clear_errors();
  // A program (or test) that registered nothing gets the two kinds the driver
  // registers at start-up, in the same order.
  if (g_kinds == nullptr) {
    // Because registration puts kinds in front, the directory kind is asked before the file kind.
    register_url_kind(file_url_kind());
    register_url_kind(directory_url_kind());
  }
  if (name != nullptr) {
    for (UrlKind* k = g_kinds; k != nullptr; k = k->next) {
      // The first kind that accepts the name decides the result: if its open fails, no later kind
      // is tried.
      if (!k->accepts(name)) continue;
      // Set-up waits until a kind is first chosen and then runs once.
      if (!k->initialised) {
        if (k->initialise != nullptr) k->initialise();
        k->initialised = true;
      }
      return k->open(name);
    }
  }
  set_url_failure(URLERR_NOURL, ENOENT);
  return nullptr;
}

// Never reads past the limit: with 30 bytes left, a request for 100 is cut to 30. A result of 0
// also covers a used-up limit and n of zero or less.
int64_t read_url(URL& url, void* buffer, int64_t n) {
  clear_errors();
  if (n <= 0) return 0;
  int64_t left = remaining(url);
  if (left <= 0) return 0;
  int64_t got = url.read(buffer, std::min(n, left));
  if (got > 0) url.bytes_read += got;
  return got;
}

int64_t read_url_retrying(URL& url, void* buffer, int64_t n) {
  int64_t got;
  do {
    // read_url clears errno first, so an EINTR seen here belongs to this attempt.
    got = read_url(url, buffer, n);
  } while (got == -1 && errno == EINTR);
  return got;
}

int64_t read_url_full(URL& url, void* buffer, int64_t n) {
  auto* out = static_cast<char*>(buffer);
  int64_t total = 0;
  int64_t got = 0;
  while (total < n) {
    got = read_url_retrying(url, out + total, n - total);
    if (got <= 0) break;
    total += got;
  }
  // An error after some data is reported as a short count: 60 bytes and then a failure give 60. A
  // negative result means that nothing was delivered.
  return total > 0 ? total : got;
}

char* read_url_line(URL& url, char* buffer, int64_t size) {
  clear_errors();
  int64_t left = remaining(url);
  if (left <= 0 || size <= 0) return nullptr;
  if (url.has_read_line()) {
    // The extra one is for the terminator: with 10 bytes left and a buffer of 100, the cap is 11,
    // so at most 10 characters are read.
    int64_t capped = left < size ? left + 1 : size;
    char* line = url.read_line(buffer, capped);
    if (line != nullptr) url.bytes_read += static_cast<int64_t>(std::strlen(line));
    return line;
  }
  int64_t n = 0;
  // read_url_byte does the counting on this path, so bytes_read is not touched here.
  while (n < size - 1) {
    int32_t c = read_url_byte(url);
    if (c == -1) break;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (n == 0) return nullptr;
  buffer[n] = '\0';
  return buffer;
}

// Takes CR, LF or CR LF as line ends. "ab" CR LF "cd" gives "ab" first; the next call reads the
// lone LF, skips it and returns "cd". Since blank lines vanish, 0 means that no more text came or
// the buffer has no room for any. A line longer than size - 1 arrives in pieces.
int64_t read_url_text_line(URL& url, char* buffer, int64_t size) {
  if (size <= 0) return 0;
  int64_t n = 0;
  for (;;) {
    n = 0;
    int32_t c = -1;
    while (n < size - 1) {
      c = read_url_byte(url);
      if (c == -1) break;
      buffer[n++] = static_cast<char>(c);
      if (c == '\r' || c == '\n') break;
    }
    // A line holding nothing but its line break (the LF of a CR LF pair, or an empty
    // line) is skipped.
    if (n == 1 && (buffer[0] == '\r' || buffer[0] == '\n')) continue;
    break;
  }
  if (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n')) --n;
  buffer[n] = '\0';
  return n;
}

int32_t read_url_byte(URL& url) {
  clear_errors();
  if (remaining(url) <= 0) return -1;
  if (url.has_read_byte()) {
    int32_t c = url.read_byte();
    if (c != -1) ++url.bytes_read;
    return c;
  }
  unsigned char byte;
  // read_url already counts this byte, unlike the direct call above.
  return read_url(url, &byte, 1) == 1 ? byte : -1;
}

int64_t seek_url(URL& url, int64_t offset, int whence) {
  clear_errors();
  if (url.has_seek()) {
    // The limit is measured afresh from the new position.
    url.bytes_read = 0;
    return url.seek(offset, whence);
  }
  // Without a seek of its own, a stream can only move forward, by skipping. From position 100,
  // SEEK_SET to 150 skips 50 bytes and returns 100, while a target of 80 fails.
  if (whence == SEEK_CUR && offset >= 0) {
    int64_t old = position_of(url);
    skip_url(url, offset);
    return old;
  }
  if (whence == SEEK_SET) {
    int64_t old = position_of(url);
    if (old >= 0 && offset >= old) {
      skip_url(url, offset - old);
      return old;
    }
  }
  fail_not_permitted();
  return -1;
}

int64_t tell_url(URL& url) {
  clear_errors();
  return position_of(url);
}

int64_t skip_url(URL& url, int64_t n) {
  clear_errors();
  int64_t left = remaining(url);
  if (n <= 0 || left <= 0) return 0;
  n = std::min(n, left);
  // Calls the stream's seek directly, because seek_url would reset bytes_read and with it the
  // limit. If the seek fails, the bytes are read and discarded instead: 1200 go as 512, 512 and
  // 176.
  if (url_can_seek(url) && url.seek(n, SEEK_CUR) != -1) {
    url.bytes_read += n;
    return url.bytes_read;
  }
  char discard[512];
  int64_t got = 0;
  while (n > 0) {
    got = read_url(url, discard, std::min<int64_t>(n, sizeof discard));
    if (got <= 0) break;
    n -= got;
  }
  return got;
}

void rewind_url(URL& url) {
  clear_errors();
  // A stream that can't seek stays where it is; only its count restarts.
  if (url_can_seek(url)) url.seek(0, SEEK_SET);
  url.bytes_read = 0;
}

// The limit counts from the current position. Zero allows no reads, and a negative value lifts the
// limit.
void limit_url(URL& url, int64_t n) {
  url.read_limit = n < 0 ? kNoReadLimit : n;
  url.bytes_read = 0;
}

void close_url(UrlPtr& url) {
  if (!url) {
    std::fputs("URL stream structure is NULL?\n", stderr);
    return;
  }
  // Destroying the stream may change errno, so the caller's value is put back.
  int saved = errno;
  url.reset();
  errno = saved;
}

// The kind can rule out seeking even when the stream has a seek method, so both are tested.
bool url_can_seek(const URL& url) { return url.has_seek() && url.kind != kUrlNotSeekable; }

}  // namespace melvanor::io
