#pragma once
// What a melvanor run said on its line interface (at the default verbosity): the
// statistics at the end of the song, and the lines that may report a problem, that is
// every line that is not one of melvanor's progress and song-text lines.
//
// While a song plays, the line interface also writes its lyrics and markers, without
// line breaks of their own, in front of the next message; so only the reason a run
// failed is taken from these lines: reading errors end the run before anything plays,
// and errors about the output file name that file.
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
  // The first few problem lines, and the count of all.
  const std::vector<std::string>& problems() const { return problems_; }
  size_t problem_count() const { return problem_count_; }
  // Why the run failed: the last problem line that names `file` (from where the name
  // begins, with `file` shown as `shown`), else the last problem line; empty without.
  std::string failure_reason(const std::string& file, const std::string& shown) const;

 private:
  void line(std::string_view text);

  std::string partial_;
  std::optional<int64_t> notes_cut_;
  std::optional<int64_t> notes_lost_;
  std::vector<std::string> problems_;
  size_t problem_count_ = 0;
  std::string last_problem_;
  std::string last_about_file_;  // the last problem line that holds the file name
  std::string file_;
};

}  // namespace melvanor::batch
