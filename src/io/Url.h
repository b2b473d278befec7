#pragma once
// The input stream through which every outside byte is read. A URL is an abstract
// stream with a read counter and an optional read limit; kinds override the operations
// they support. Handles are owning (UrlPtr): closing destroys the handle, so a closed
// stream cannot be reached again.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>

#include "common/MemoryBuffer.h"

namespace melvanor::io {

enum UrlKindCode : int32_t {
  kUrlFile = 1,
  kUrlDirectory = 2,
  kUrlMemory = 8,
  kUrlNotSeekable = 9,  // reserved: treated as not seekable, never created
  kUrlCache = 10,
  kUrlUudecode = 11,
  kUrlBase64 = 12,
  kUrlQuotedPrintable = 13,
  kUrlBinhex = 14,
  kUrlArchiveMember = 98,
  kUrlInflate = 99,
  kUrlBuffer = 100,
  // Streams inside archive members, never handed out on their own.
  kUrlMemberWindow = 101,
  kUrlImplode = 102,
  kUrlLhaDecode = 103,
};

// The program's own error codes, above the system error numbers.
enum UrlErrorCode : int32_t {
  URLERR_NONE = 10000,
  URLERR_NOURL = 10001,
  URLERR_OPERATION = 10002,
  URLERR_CANTOPEN = 10003,
  URLERR_IURLF = 10004,
  URLERR_URLTOOLONG = 10005,
  URLERR_NOMAILADDR = 10006,
  URLERR_MAXNO = 10007,
};
// What the stream operations store for "operation not permitted".
constexpr int32_t kUrlOperationNotPermitted = 37;

constexpr int64_t kNoReadLimit = std::numeric_limits<int64_t>::max();

class URL {
 public:
  explicit URL(int32_t kind) : kind(kind) {}
  URL(const URL&) = delete;
  URL& operator=(const URL&) = delete;
  // The kind's close: releases its resources (and its source when it owns one).
  virtual ~URL() = default;

  const int32_t kind;
  int64_t bytes_read = 0;
  int64_t read_limit = kNoReadLimit;

  // Bytes read, 0 at the end, -1 on error.
  virtual int64_t read(void* buffer, int64_t size) = 0;
  virtual bool has_read_line() const { return false; }
  virtual char* read_line(char* buffer, int64_t size) {
    (void)buffer;
    (void)size;
    return nullptr;
  }
  virtual bool has_read_byte() const { return false; }
  virtual int32_t read_byte() { return -1; }
  // Returns the previous position or -1.
  virtual bool has_seek() const { return false; }
  virtual int64_t seek(int64_t offset, int whence) {
    (void)offset;
    (void)whence;
    return -1;
  }
  virtual bool has_tell() const { return false; }
  virtual int64_t tell() { return -1; }
};

using UrlPtr = std::unique_ptr<URL>;

// Process-wide error state: URLERR_NONE at the start of every generic operation, a
// code (a system error number or one of the program's codes) after a failure.
extern int32_t url_error;
const char* url_error_text(int32_t code);

// The kind registry: the newest registered kind is tested first.
struct UrlKind {
  int32_t kind;
  bool (*accepts)(const char* name);
  void (*initialise)();  // optional, runs before the kind's first open
  UrlPtr (*open)(const char* name);
  bool initialised = false;
  UrlKind* next = nullptr;
};
void register_url_kind(UrlKind& kind);
UrlKind& file_url_kind();
UrlKind& directory_url_kind();

// Generic operations.
UrlPtr open_url(const char* name);
int64_t read_url(URL& url, void* buffer, int64_t n);
int64_t read_url_retrying(URL& url, void* buffer, int64_t n);
int64_t read_url_full(URL& url, void* buffer, int64_t n);
char* read_url_line(URL& url, char* buffer, int64_t size);
int64_t read_url_text_line(URL& url, char* buffer, int64_t size);
int32_t read_url_byte(URL& url);
int64_t seek_url(URL& url, int64_t offset, int whence);
int64_t tell_url(URL& url);
int64_t skip_url(URL& url, int64_t n);
void rewind_url(URL& url);
void limit_url(URL& url, int64_t n);
// Closes and destroys the handle, leaving `url` empty; the system error number is
// preserved. An empty handle prints "URL stream structure is NULL?".
void close_url(UrlPtr& url);
bool url_can_seek(const URL& url);

// Kinds constructed directly. Decoders and the cache take their source either owned
// (closed with them) or borrowed (the caller keeps it open and alive).
// An owned block comes from guarded_alloc (or malloc) and is freed with guarded_free.
UrlPtr open_memory_url(const void* block, int64_t size, bool owns_block);
UrlPtr open_cache_url(UrlPtr source);
UrlPtr open_cache_url(URL& source);
void stop_url_caching(URL& url);
void release_cache_source(URL& url);
UrlPtr open_base64_url(UrlPtr source);
UrlPtr open_base64_url(URL& source);
UrlPtr open_qp_url(UrlPtr source);
UrlPtr open_qp_url(URL& source);
UrlPtr open_binhex_url(UrlPtr source, bool data_fork_only);
UrlPtr open_binhex_url(URL& source, bool data_fork_only);
UrlPtr open_uu_url(UrlPtr source);
UrlPtr open_uu_url(URL& source);
// A stream over a MemoryBuffer from its start; with free_with_stream the buffer is
// freed (and deleted) when the stream closes.
UrlPtr open_buffer_url(common::MemoryBuffer* buffer, bool free_with_stream);

// gzip and raw Deflate (zlib does the decoding).
// Where decompressors write the error lines of broken data: standard error, or
// nowhere when set to nullptr (the fuzz targets).
extern std::FILE* decompressor_messages;
// Length of the gzip header at the stream's position, -1 when it is not one; reading
// stops at the end of the stream.
int64_t gzip_header_length(URL& url);
// Decodes raw Deflate data from the source, reading at most compressed_size bytes of
// it (a negative size: no limit).
UrlPtr open_inflate_url(UrlPtr source, int64_t compressed_size);
UrlPtr open_inflate_url(URL& source, int64_t compressed_size);

}  // namespace melvanor::io
