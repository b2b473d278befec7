#pragma once
// A scratch directory for a test: made fresh below the system's temporary directory as
// melvanor-<purpose>-XXXXXX, and removed with everything in it when the object goes.
// When it cannot be made the test fails and path() is empty.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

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

}  // namespace melvanor::testing
