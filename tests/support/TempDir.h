#pragma once
// A scratch directory for a test: made fresh below the system's temporary directory as
// melvanor-<purpose>-XXXXXX, and removed with everything in it when the object goes.
// When it cannot be made the test fails and path() is empty. Beside it, reading back
// what a test or the program wrote.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace melvanor::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& purpose = "test") {
    std::string pattern = (std::filesystem::temp_directory_path() / ("melvanor-" + purpose + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
    else
      ADD_FAILURE() << "mkdtemp failed for " << pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // The full name of `name` inside, as text.
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // Writes `bytes` as `name` (making the directories on its way) and returns its full name.
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

 private:
  std::filesystem::path path_;
};

// The whole of a file, as bytes and as text; empty when it cannot be read.
inline std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace melvanor::testing
