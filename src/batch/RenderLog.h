#pragma once
// What a melvanor run said on its line interface (at the default verbosity): the
// statistics at the end of the song, and the lines that report a problem, that is
// every line that is not one of melvanor's progress and song-text lines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace melvanor::batch {

class RenderLog {
 public:
  // Takes output as it arrives; lines may be split across calls.
  void add(std::string_view bytes);
  // Ends a last line that has no line break.
  void finish();

  std::optional<int64_t> notes_cut() const { return notes_cut_; }
  std::optional<int64_t> notes_lost() const { return notes_lost_; }
  const std::vector<std::string>& problems() const { return problems_; }
  // The first problem, with the count of further ones; empty without problems.
  std::string summary() const;

 private:
  void line(std::string_view text);

  std::string partial_;
  std::optional<int64_t> notes_cut_;
  std::optional<int64_t> notes_lost_;
  std::vector<std::string> problems_;
  size_t further_problems_ = 0;
};

}  // namespace melvanor::batch
