#pragma once
// The results file: one record per song and run, appended and flushed line by line so
// that a stopped batch keeps what it finished. Tab-separated with a header line (tab,
// line break, carriage return and backslash escaped as \t \n \r \\), or JSON Lines.
// A rerun reads it back: the last record of a song counts.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace melvanor::batch {

enum class SongStatus { Ok, Failed, Skipped };

const char* status_name(SongStatus status);

struct SongRecord {
  std::string song;
  SongStatus status = SongStatus::Failed;
  std::string message;
  std::optional<double> audio_seconds;
  std::optional<double> cpu_seconds;
  std::optional<double> peak_dbfs;  // -infinity for silence
  std::optional<int64_t> clipped;
  std::optional<int64_t> notes_cut;
  std::optional<int64_t> notes_lost;
  std::optional<double> scale;  // the gain that --peak applied
  std::string output;           // below the output folder

  // Rendered in this run or an earlier one.
  bool done() const { return status == SongStatus::Ok || status == SongStatus::Skipped; }
};

std::string tsv_header();
std::string format_tsv(const SongRecord& record);   // with the line break
std::string format_json(const SongRecord& record);  // with the line break

// The last record of each song; lines that do not parse (a torn last line, a header,
// foreign text) are passed over. The format is told by the first character: '{'
// starts JSON Lines.
std::map<std::string, SongRecord> read_results(std::string_view text);

// Appends records to a results file; each record is one write, so a killed batch
// leaves whole lines (a torn line from an earlier kill is closed first).
class ResultsWriter {
 public:
  ResultsWriter() = default;
  ~ResultsWriter();
  ResultsWriter(const ResultsWriter&) = delete;
  ResultsWriter& operator=(const ResultsWriter&) = delete;

  // Empty on success, else the reason.
  std::string open(const std::string& path, bool json);
  // False when the write failed (errno tells why).
  bool append(const SongRecord& record);

 private:
  bool write_all(std::string_view text);
  int fd_ = -1;
  bool json_ = false;
};

}  // namespace melvanor::batch
