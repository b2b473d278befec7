// The two kinds opened by name: plain files (with "-" for standard input) and
// directories, whose lines are the names of their files.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "io/Url.h"
#include "io/UrlSource.h"
#include "platform/DirectoryListing.h"

namespace melvanor::io {

namespace {

// Opens names as byte streams over stdio files or directory listings. The accept functions test a
// name's form only, while the open functions strip the prefix, do the system calls and return
// either a stream or null with url_error set. A file stream owns its FILE, except for standard
// input, and all its reads share that one stdio position. A directory stream moves forward through
// its listing, one name per read call.
class FileUrl final : public URL {
 public:
  FileUrl(FILE* file, bool is_stdin, bool seekable)
      : URL(kUrlFile), file_(file), is_stdin_(is_stdin), seekable_(seekable) {}
  ~FileUrl() override {
    // Standard input stays open for whoever reads it next.
    if (is_stdin_) {
      // Rewinding also clears the end-of-file and error flags, which would otherwise carry over to
      // the next reader. On a pipe, bytes already consumed do not come back.
      std::rewind(file_);
    } else {
      std::fclose(file_);
    }
  }

  int64_t read(void* buffer, int64_t size) override {
    size_t got = std::fread(buffer, 1, static_cast<size_t>(size), file_);
    // Bytes that arrived before an error are still returned as a success; the error flag is looked
    // at only when nothing was read.
    if (got > 0) return static_cast<int64_t>(got);
    if (std::ferror(file_)) {
      url_error = errno;
      // The flag is sticky, so without this a later plain end of file would be reported as an
      // error again.
      std::clearerr(file_);
      return -1;
    }
    return 0;
  }

  bool has_read_line() const override { return true; }
  char* read_line(char* buffer, int64_t size) override {
    // fgets takes an int, so larger sizes are capped. Unlike the directory's lines, a line read
    // here keeps its line break.
    int n = static_cast<int>(std::min<int64_t>(size, INT_MAX));
    char* line = std::fgets(buffer, n, file_);
    if (line == nullptr && std::ferror(file_)) {
      url_error = errno;
      std::clearerr(file_);
    }
    return line;
  }

  bool has_read_byte() const override { return true; }
  int32_t read_byte() override {
    // Takes no stdio lock, so two threads must not read the same FILE through this at once.
    int c = getc_unlocked(file_);
    if (c != EOF) return c;
    if (std::ferror(file_)) {
      url_error = errno;
      std::clearerr(file_);
    }
    return -1;
  }

  bool has_seek() const override { return seekable_; }
  int64_t seek(int64_t offset, int whence) override {
    // The result is the position before the move: at 100, seek(20, SEEK_SET) returns 100.
    off_t previous = ftello(file_);
    if (previous == -1 || fseeko(file_, static_cast<off_t>(offset), whence) != 0) {
      url_error = errno;
      return -1;
    }
    return previous;
  }

  bool has_tell() const override { return seekable_; }
  int64_t tell() override {
    off_t position = ftello(file_);
    if (position == -1) url_error = errno;
    return position;
  }

 private:
  FILE* file_;
  bool is_stdin_;
  bool seekable_;  // false for pipes and terminals, which only read forward
};

bool file_accepts(const char* name) {
  if (name[0] == '/') return true;
  if (strncasecmp(name, "file:", 5) == 0) return true;
  if (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return true;
  // Anything but scheme://...
  const char* slash = std::strchr(name, '/');
  return slash == nullptr || slash == name || slash[-1] != ':';
}

UrlPtr open_file(const char* name) {
  if (std::strcmp(name, "-") == 0) return std::make_unique<FileUrl>(stdin, true, false);
  if (strncasecmp(name, "file:", 5) == 0) name += 5;
  // Tested after the prefix is removed, so a bare "file:" fails too.
  if (name[0] == '\0') {
    set_url_failure(ENOENT, ENOENT);
    return nullptr;
  }
  FILE* file = std::fopen(name, "rb");
  if (file == nullptr) {
    url_error = errno;
    return nullptr;
  }
  // A directory opens as a file on Linux but cannot be read as one.
  struct stat st {};
  if (fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(file);
    set_url_failure(EISDIR, EISDIR);
    return nullptr;
  }
  // Moving by 0 changes nothing but fails on a pipe, which makes it a probe for seeking.
  bool seekable = lseek(fileno(file), 0, SEEK_CUR) != -1;
  // A failed probe leaves its error in errno although the open succeeded.
  errno = 0;
  return std::make_unique<FileUrl>(file, false, seekable);
}

class DirectoryUrl final : public URL {
 public:
  DirectoryUrl(std::unique_ptr<platform::DirectoryListing> listing, std::string path)
      : URL(kUrlDirectory), listing_(std::move(listing)), path_(std::move(path)) {}
  ~DirectoryUrl() override { platform::close_listing(listing_); }

  // The bytes of the next file name, without a line break.
  int64_t read(void* buffer, int64_t size) override {
    const platform::DirectoryEntry* entry = next_entry();
    if (entry == nullptr) return 0;
    // A name longer than size is cut and its rest is lost, since the next call takes the next
    // entry.
    int64_t n = std::min<int64_t>(entry->length, size);
    std::memcpy(buffer, entry->name, static_cast<size_t>(n));
    delivered_ += n;
    return n;
  }

  bool has_read_line() const override { return true; }
  char* read_line(char* buffer, int64_t size) override {
    if (size <= 0) return nullptr;
    const platform::DirectoryEntry* entry = next_entry();
    if (entry == nullptr) return nullptr;
    // One byte is kept for the terminator: size 8 holds at most 7 characters of the name.
    int64_t n = std::min<int64_t>(entry->length, size - 1);
    std::memcpy(buffer, entry->name, static_cast<size_t>(n));
    buffer[n] = '\0';
    delivered_ += n;
    return buffer;
  }

  bool has_tell() const override { return true; }
  int64_t tell() override { return delivered_; }

 private:
  const platform::DirectoryEntry* next_entry() {
    while (const platform::DirectoryEntry* entry = platform::next_listing_entry(*listing_)) {
      // An empty name would make read() return 0, which means the end.
      if (entry->length > 0) return entry;
    }
    return nullptr;
  }

  std::unique_ptr<platform::DirectoryListing> listing_;
  std::string path_;
  int64_t delivered_ = 0;
};

bool directory_accepts(const char* name) {
  size_t length = std::strlen(name);
  // A name such as "music/" also passes file_accepts, so the order in which the two kinds are
  // asked decides which one opens it.
  return strncasecmp(name, "dir:", 4) == 0 || (length > 0 && name[length - 1] == '/');
}

UrlPtr open_directory(const char* name) {
  if (strncasecmp(name, "dir:", 4) == 0) name += 4;
  // A bare "dir:" lists the current directory.
  std::string path = name[0] != '\0' ? name : ".";
  // Cleared so that a value left from earlier is not taken for the cause; a failure that sets none
  // becomes ENOENT.
  errno = 0;
  auto listing = platform::open_listing(path.c_str());
  if (!listing) {
    if (errno == 0) errno = ENOENT;
    url_error = errno;
    return nullptr;
  }
  return std::make_unique<DirectoryUrl>(std::move(listing), std::move(path));
}

}  // namespace

UrlKind& file_url_kind() {
  // Built on the first call and shared by all callers, so the reference stays valid and a change
  // through it is seen everywhere.
  static UrlKind kind{kUrlFile, file_accepts, nullptr, open_file};
  return kind;
}

UrlKind& directory_url_kind() {
  static UrlKind kind{kUrlDirectory, directory_accepts, nullptr, open_directory};
  return kind;
}

}  // namespace melvanor::io
