#pragma once
// Shared by the io tests: a scratch directory removed afterwards, and reading a
// stream to its end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "io/Url.h"

namespace melvanor::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "melvanor-io-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::string p = file(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

 private:
  std::filesystem::path path_;
};

// Everything the stream delivers, read in chunks of `chunk` bytes.
inline std::string read_all(io::URL& url, int64_t chunk = 4096) {
  std::string out;
  std::string buffer(static_cast<size_t>(chunk), '\0');
  int64_t got;
  while ((got = io::read_url(url, buffer.data(), chunk)) > 0)
    out.append(buffer.data(), static_cast<size_t>(got));
  return out;
}

// Everything the stream delivers, byte by byte.
inline std::string read_all_bytes(io::URL& url) {
  std::string out;
  for (int32_t c; (c = io::read_url_byte(url)) != -1;) out += static_cast<char>(c);
  return out;
}

}  // namespace melvanor::testing
