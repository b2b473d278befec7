/*
 * Turns a file name into a readable stream and wraps the stream operations for callers that hold
 * the handle. A search first tries the name as given, then joins it to the directories of the
 * search path; both attempts go through one helper that also sets up gzip decoding. The name being
 * tried is kept in current_file_name, which messages print. Failures travel in errno, with
 * url_error as the second source, so errno is saved around calls that might change it.
 */
#include "io/OpenFile.h"

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/Message.h"
#include "io/Archive.h"

namespace melvanor::io {

using common::message;
using common::MessageKind;
using common::MessageLevel;

char current_file_name[1024] = "";

namespace {

// Oldest directory first, so that adding one is a push at the back: the search walks
// it from the back, newest first. Initially the current directory alone.
std::vector<std::string>& search_path() {
  // Built on the first call, so a directory can be added even while other globals are still being
  // initialised.
  static std::vector<std::string> path{"."};
  return path;
}

void set_current_file_name(const std::string& name) {
  // Keeps one byte for the terminator: a name of 2000 bytes is stored as its first 1023. The cut
  // affects only this copy; the first attempt still opens the full name.
  size_t n = std::min(name.size(), sizeof current_file_name - 1);
  std::memcpy(current_file_name, name.data(), n);
  current_file_name[n] = '\0';
}

const char* system_error_text(int code) {
  // Zero means the failing step left errno unset, so the text comes from url_error instead.
  return code != 0 ? std::strerror(code) : url_error_text(url_error);
}

bool ends_with_gz(const char* name) {
  size_t length = std::strlen(name);
  // The length test keeps the pointer from moving before the start of a short name: "gz" stops
  // here, ".gz" passes.
  return length > 2 && std::strcmp(name + length - 3, ".gz") == 0;
}

// Opens one name: an archive member, else a stream by name; names ending in ".gz"
// whose content has a gzip header are decoded on the fly.
OpenFilePtr open_plain(const char* name, int32_t decompress) {
  errno = 0;
  // Archive members first; a failed archive gives its stored error; then open_url.
  UrlPtr stream = open_archive_or_url(name);
  if (!stream) return nullptr;
  auto file = std::make_unique<OpenFile>();
  file->stream = std::move(stream);
  if (decompress == 0 || !ends_with_gz(name)) return file;

  // The header probe below consumes bytes that a plain file needs again, so a stream that can't
  // seek is wrapped in a cache first.
  if (!url_can_seek(*file->stream)) {
    file->stream = open_cache_url(std::move(file->stream));
    if (!file->stream) return nullptr;
  }
  if (gzip_header_length(*file->stream) == 4) {
    stop_url_caching(*file->stream);
    file->stream = open_inflate_url(std::move(file->stream), -1);
    if (!file->stream) return nullptr;
  } else {
    // Not taken as gzip despite its name: go back to the first byte while the cache can still
    // supply it, and only then stop caching.
    rewind_url(*file->stream);
    stop_url_caching(*file->stream);
  }
  return file;
}

}  // namespace

void add_search_dir(const char* directory) { search_path().emplace_back(directory != nullptr ? directory : ""); }

void clear_search_path() { search_path().assign(1, "."); }

OpenFilePtr search_and_open(const char* name, int32_t decompress, int32_t noise) {
  if (name == nullptr || name[0] == '\0') {
    if (noise != 0) message(MessageKind::Error, MessageLevel::Normal, "Attempted to open nameless file.");
    return nullptr;
  }
  set_current_file_name(name);
  if (noise != 0) message(MessageKind::Info, MessageLevel::Debug, "Trying to open %s", current_file_name);
  if (OpenFilePtr file = open_plain(name, decompress)) return file;
  // Taken before any further message, which could change errno.
  int failure = errno;

  // With noise on, an error other than "not found" ends the search here; with noise 0 the search
  // goes on after any error.
  if (noise != 0 && failure != ENOENT) {
    message(MessageKind::Error, MessageLevel::Normal, "%s: %s", current_file_name,
            system_error_text(failure));
    return nullptr;
  }
  // Names that start at the root or with one of these prefixes, in any letter case, are not joined
  // to directories.
  bool absolute = name[0] == '/' || strncasecmp(name, "file:", 5) == 0 || strncasecmp(name, "mime:", 5) == 0;
  if (!absolute) {
    const std::vector<std::string>& path = search_path();
    for (auto at = path.rbegin(); at != path.rend(); ++at) {
      const std::string& directory = *at;
      std::string joined = directory;
      // "lib" and "a.mid" give "lib/a.mid", but "x.tar#" and "a.mid" give "x.tar#a.mid": no slash
      // may come between an archive and its member. An empty directory leaves the name as it is.
      if (!directory.empty() && directory.back() != '/' && directory.back() != '#' && name[0] != '#') {
        joined += '/';
      }
      joined += name;
      // A path that does not fit the name buffer is not found, never cut short.
      if (joined.size() >= sizeof current_file_name) {
        failure = ENOENT;
        continue;
      }
      set_current_file_name(joined);
      if (noise != 0) message(MessageKind::Info, MessageLevel::Debug, "Trying to open %s", current_file_name);
      if (OpenFilePtr file = open_plain(current_file_name, decompress)) return file;
      // Each miss replaces the one before, so the caller ends up with the errno of the last
      // directory tried.
      failure = errno;
      if (noise != 0 && failure != ENOENT) {
        message(MessageKind::Error, MessageLevel::Normal, "%s: %s", current_file_name,
                system_error_text(failure));
        errno = failure;
        return nullptr;
      }
    }
  }
  current_file_name[0] = '\0';
  if (noise > 1) {
    message(MessageKind::Error, MessageLevel::Normal, "%s: %s", name,
            failure != 0 ? std::strerror(failure) : "Can't open file");
  }
  // Set last, because the message above may have changed errno.
  errno = failure;
  return nullptr;
}

OpenFilePtr open_text(const char* text, int64_t length, int32_t noise) {
  UrlPtr stream = open_memory_url(text, length, false);
  if (!stream) {
    if (noise > 1) message(MessageKind::Error, MessageLevel::Normal, "Can't open.");
    return nullptr;
  }
  auto file = std::make_unique<OpenFile>();
  file->stream = std::move(stream);
  return file;
}

// Counts whole items: 10 bytes read with an item size of 4 give 2. A byte count that overflows 64
// bits gives -1 before anything is read.
int64_t file_read(void* destination, int64_t item_size, int64_t item_count, OpenFile& file) {
  if (item_size <= 0 || item_count <= 0) return 0;
  int64_t bytes;
  if (__builtin_mul_overflow(item_size, item_count, &bytes)) return -1;
  int64_t got = read_url_full(*file.stream, destination, bytes);
  if (got < 0) return -1;
  return got / item_size;
}

int64_t file_skip(OpenFile& file, int64_t n) { return skip_url(*file.stream, n); }

char* file_read_line(char* buffer, int64_t size, OpenFile& file) {
  return read_url_line(*file.stream, buffer, size);
}

int64_t file_seek(OpenFile& file, int64_t offset, int whence) {
  int64_t previous = seek_url(*file.stream, offset, whence);
  if (previous == -1) {
    int saved = errno;
    message(MessageKind::Warning, MessageLevel::Normal, "Warning: Can't seek file position");
    errno = saved;
  }
  return previous;
}

int64_t file_tell(OpenFile& file) {
  int64_t position = tell_url(*file.stream);
  if (position == -1) {
    message(MessageKind::Warning, MessageLevel::Normal, "Warning: Can't get current file position");
    // The caller still gets a usable number, the count of bytes read, instead of -1.
    return file.stream->bytes_read;
  }
  return position;
}

// Leaves the caller's pointer null. errno survives the call, so an error path can close first and
// still report the original cause.
void file_close(OpenFilePtr& file) {
  int saved = errno;
  if (!file) {
    UrlPtr none;
    close_url(none);  // reports the missing handle
  } else {
    close_url(file->stream);
    file.reset();
  }
  errno = saved;
}

}  // namespace melvanor::io
