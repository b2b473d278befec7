#pragma once
// Opening files by name: the search path, search_and_open (archive members, plain
// files, gzip-compressed files) and the opened-file handle with its read, skip, seek
// and tell wrappers.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/Url.h"

namespace melvanor::io {

struct OpenFile {
  UrlPtr stream;
};
using OpenFilePtr = std::unique_ptr<OpenFile>;

// The name last tried by search_and_open (at most 1023 characters), emptied when a
// search fails. Messages about the file being read print it.
extern char current_file_name[1024];

// Puts a copy of the directory at the front of the search path (initially ".").
void add_search_dir(const char* directory);
void clear_search_path();  // back to the single entry "."

// noise 0: silent; 1: progress and errors other than "not found"; 2: also a name that
// was found nowhere.
OpenFilePtr search_and_open(const char* name, int32_t decompress, int32_t noise);
OpenFilePtr open_text(const char* text, int64_t length, int32_t noise);

int64_t file_read(void* destination, int64_t item_size, int64_t item_count, OpenFile& file);
int64_t file_skip(OpenFile& file, int64_t n);
char* file_read_line(char* buffer, int64_t size, OpenFile& file);
int64_t file_seek(OpenFile& file, int64_t offset, int whence);
int64_t file_tell(OpenFile& file);
void file_close(OpenFilePtr& file);

}  // namespace melvanor::io
