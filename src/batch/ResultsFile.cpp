/*
 * Turns song records into lines of text and back, in a tab-separated and a JSON form, and appends
 * them to a file. ResultsWriter::open() picks the form and prepares the end of the file, after
 * which append() formats one record and hands it over in a single write_all() call. read_results()
 * goes the other way: it splits the text into lines, parses each into a record and keeps them in a
 * map by song. The formatters and parsers share the same fields and status names, so a change to
 * one side needs the same change on the other.
 */
#include "batch/ResultsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "batch/JsonRecord.h"
#include "platform/Descriptor.h"

namespace melvanor::batch {

namespace {

// The order here is the column order: format_tsv() fills its array in this order and
// parse_tsv_line() reads the columns by index, so the three must change together.
constexpr const char* kFields[] = {"song",    "status",     "message",    "audio_seconds",
                                   "cpu_seconds", "peak_dbfs", "clipped", "notes_cut",
                                   "notes_lost",  "scale",     "output"};
constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];

// The inverse of status_name(). Other text gives nothing, which is also how the header line gets
// dropped on reading: its second column says "status".
std::optional<SongStatus> status_of(std::string_view name) {
  if (name == "ok") return SongStatus::Ok;
  if (name == "failed") return SongStatus::Failed;
  if (name == "skipped") return SongStatus::Skipped;
  return std::nullopt;
}

// Rounded to `decimals` places, so both formats carry the same figures.
double rounded(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  const double factor = std::pow(10.0, decimals);
  return std::round(value * factor) / factor;
}

// The backslash is doubled as well, so that a literal backslash followed by "n" in a name is not
// read back as a line break.
std::string escape_tsv(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescape_tsv(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to pair with and is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[++i]) {
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      // Turns a doubled backslash into one; an unknown escape keeps its character and loses the
      // backslash.
      default: out += text[i];
    }
  }
  return out;
}

std::string tsv_number(const std::optional<double>& value, const char* format) {
  // An absent value becomes an empty column, which parse_double() reads back as absent; zero stays
  // distinct from it as "0.000".
  if (!value) return {};
  // Infinity gets a fixed spelling that strtod() accepts, so the peak of silence survives a round
  // trip.
  if (std::isinf(*value)) return *value < 0 ? "-inf" : "inf";
  char text[512];  // room for the largest double in %f
  std::snprintf(text, sizeof text, format, *value);
  return text;
}

std::string tsv_integer(const std::optional<int64_t>& value) { return value ? std::to_string(*value) : std::string(); }

std::optional<double> parse_double(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The number must fill the whole field, so "1.5x" is refused and not read as 1.5.
  if (end == text.c_str() || *end != '\0' || std::isnan(value)) return std::nullopt;
  return value;
}

std::optional<int64_t> parse_integer(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtoll() sets errno on overflow but does not reset it on success, so an old error would
  // otherwise look like one here.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno != 0) return std::nullopt;
  return static_cast<int64_t>(value);
}

std::optional<SongRecord> parse_tsv_line(std::string_view line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    // Splitting comes before unescaping: a tab inside a value is still written as backslash and
    // "t" at this point and cannot be taken for a column border. Without a further tab the length
    // is npos, which takes the rest of the line.
    fields.push_back(unescape_tsv(line.substr(start, tab == std::string_view::npos ? tab : tab - start)));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  // A line with too few or too many columns is dropped whole, since its values could not be
  // matched to fields.
  if (fields.size() != kFieldCount || fields[0].empty()) return std::nullopt;
  const std::optional<SongStatus> status = status_of(fields[1]);
  if (!status) return std::nullopt;
  SongRecord r;
  r.song = fields[0];
  r.status = *status;
  r.message = fields[2];
  // An unreadable number leaves just its own field empty; the record still counts, as song and
  // status are what it cannot do without.
  r.audio_seconds = parse_double(fields[3]);
  r.cpu_seconds = parse_double(fields[4]);
  r.peak_dbfs = parse_double(fields[5]);
  r.clipped = parse_integer(fields[6]);
  r.notes_cut = parse_integer(fields[7]);
  r.notes_lost = parse_integer(fields[8]);
  r.scale = parse_double(fields[9]);
  r.output = fields[10];
  return r;
}

using JsonObject = std::map<std::string, JsonValue>;

std::optional<double> json_real(const JsonObject& object, const char* key) {
  const auto at = object.find(key);
  // A missing key and a value of another kind are treated alike. The null written for an infinite
  // peak therefore comes back as no value, while the tab-separated form keeps "-inf".
  if (at == object.end() || at->second.kind != JsonValue::Kind::Number) return std::nullopt;
  return at->second.number;
}

// Only whole numbers that fit: a fraction or a huge value in a foreign file is no count.
std::optional<int64_t> json_integer(const JsonObject& object, const char* key) {
  const auto at = object.find(key);
  if (at == object.end() || at->second.kind != JsonValue::Kind::Number || !at->second.whole) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  // Parsed from the text and not from the double, which holds whole numbers exactly only up to
  // 2^53. A form such as 1e3 stops at the "e" and is refused.
  const long long value = std::strtoll(at->second.text.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0') return std::nullopt;
  return static_cast<int64_t>(value);
}

// Gives an empty string for a missing key or another kind, so callers cannot tell these from an
// empty value.
std::string json_string(const JsonObject& object, const char* key) {
  const auto at = object.find(key);
  return at != object.end() && at->second.kind == JsonValue::Kind::String ? at->second.text : std::string();
}

std::optional<SongRecord> parse_json_line(std::string_view line) {
  const std::optional<JsonObject> parsed = parse_json_object(line);
  if (!parsed) return std::nullopt;
  const JsonObject& object = *parsed;
  SongRecord r;
  r.song = json_string(object, "song");
  const std::optional<SongStatus> status = status_of(json_string(object, "status"));
  if (r.song.empty() || !status) return std::nullopt;
  r.status = *status;
  r.message = json_string(object, "message");
  r.audio_seconds = json_real(object, "audio_seconds");
  r.cpu_seconds = json_real(object, "cpu_seconds");
  r.peak_dbfs = json_real(object, "peak_dbfs");
  r.clipped = json_integer(object, "clipped");
  r.notes_cut = json_integer(object, "notes_cut");
  r.notes_lost = json_integer(object, "notes_lost");
  r.scale = json_real(object, "scale");
  r.output = json_string(object, "output");
  return r;
}

}  // namespace

const char* status_name(SongStatus status) {
  switch (status) {
    case SongStatus::Ok: return "ok";
    case SongStatus::Failed: return "failed";
    case SongStatus::Skipped: return "skipped";
  }
  // Reached only by a value outside the enumeration.
  return "failed";
}

// One line of the results file: the fields (names or values) separated by tabs.
template <typename Field>
std::string tsv_line(const Field (&fields)[kFieldCount]) {
  std::string line;
  for (size_t i = 0; i < kFieldCount; ++i) {
    if (i > 0) line += '\t';
    line += fields[i];
  }
  return line + '\n';
}

std::string tsv_header() { return tsv_line(kFields); }

// The decimals here must match those in format_json(): 3 for seconds, 2 for the peak, 6 for the
// scale.
std::string format_tsv(const SongRecord& r) {
  const std::string fields[kFieldCount] = {
      escape_tsv(r.song),
      status_name(r.status),
      escape_tsv(r.message),
      tsv_number(r.audio_seconds, "%.3f"),
      tsv_number(r.cpu_seconds, "%.3f"),
      tsv_number(r.peak_dbfs, "%.2f"),
      tsv_integer(r.clipped),
      tsv_integer(r.notes_cut),
      tsv_integer(r.notes_lost),
      tsv_number(r.scale, "%.6f"),
      escape_tsv(r.output),
  };
  return tsv_line(fields);
}

std::string format_json(const SongRecord& r) {
  // The shortest form of the rounded value; JSON has no infinity, so the peak of
  // silence is null.
  auto number = [](const std::optional<double>& value, int decimals) -> std::string {
    if (!value || !std::isfinite(*value)) return "null";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, rounded(*value, decimals));
    std::string out = text;
    // Zeros are stripped only behind a decimal point, or 120 would shrink to 12. So 12.500 becomes
    // 12.5, and 3.000 becomes 3 once its point is dropped too.
    if (out.find('.') != std::string::npos) {
      while (out.back() == '0') out.pop_back();
      if (out.back() == '.') out.pop_back();
    }
    // A small negative value can round to minus zero: -0.001 at two decimals prints as "-0.00" and
    // is stripped to "-0".
    return out == "-0" ? "0" : out;
  };
  auto integer = [](const std::optional<int64_t>& value) -> std::string {
    return value ? std::to_string(*value) : std::string("null");
  };
  // Keys in the order of the tab-separated columns.
  std::string line = "{";
  auto add = [&line](const char* key, const std::string& json_value) {
    // The line starts as "{" alone, so a longer one already holds a member and needs a comma.
    if (line.size() > 1) line += ',';
    line += json_string_literal(key);
    line += ':';
    line += json_value;
  };
  auto text = [](const std::string& value) { return json_string_literal(value); };
  add("song", text(r.song));
  add("status", text(status_name(r.status)));
  add("message", text(r.message));
  add("audio_seconds", number(r.audio_seconds, 3));
  add("cpu_seconds", number(r.cpu_seconds, 3));
  add("peak_dbfs", number(r.peak_dbfs, 2));
  add("clipped", integer(r.clipped));
  add("notes_cut", integer(r.notes_cut));
  add("notes_lost", integer(r.notes_lost));
  add("scale", number(r.scale, 6));
  add("output", text(r.output));
  return line + "}\n";
}

std::map<std::string, SongRecord> read_results(std::string_view text) {
  std::map<std::string, SongRecord> records;
  size_t first = text.find_first_not_of(" \t\r\n");
  // Decided once for the whole text, so lines in the other format are then passed over.
  const bool json_lines = first != std::string_view::npos && text[first] == '{';
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // A line without its line break was torn by a kill: it does not count.
    if (end == std::string_view::npos) break;
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::optional<SongRecord> record = json_lines ? parse_json_line(line) : parse_tsv_line(line);
    // The key is looked up before the move assignment empties the record. A later line replaces an
    // earlier one of the same song.
    if (record) records[record->song] = std::move(*record);
  }
  return records;
}

ResultsWriter::~ResultsWriter() {
  if (fd_ >= 0) ::close(fd_);
}

std::string ResultsWriter::open(const std::string& path, bool json) {
  json_ = json;
  // O_APPEND puts each write at the current end of the file, and without O_TRUNC the records of
  // earlier runs stay.
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) return path + ": " + std::strerror(errno);
  // The end offset serves as the size. Where seeking is impossible, as on a pipe, it is -1 and
  // neither branch below runs.
  const off_t size = ::lseek(fd_, 0, SEEK_END);
  bool ok = true;
  if (size == 0) {
    if (!json_) ok = write_all(tsv_header());
  } else if (size > 0) {
    // Close a line torn by an earlier kill, so the next record starts a line.
    char last = '\n';
    // fd_ is open for writing only, so reading the last byte takes a second descriptor. If that
    // fails, `last` stays a line break and nothing is added.
    const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader >= 0) {
      if (::pread(reader, &last, 1, size - 1) != 1) last = '\n';
      ::close(reader);
    }
    if (last != '\n') ok = write_all("\n");
  }
  if (!ok) return path + ": " + std::strerror(errno);
  return {};
}

bool ResultsWriter::append(const SongRecord& record) {
  return write_all(json_ ? format_json(record) : format_tsv(record));
}

bool ResultsWriter::write_all(std::string_view text) {
  return platform::write_all(fd_, text.data(), text.size()) == 0;
}

}  // namespace melvanor::batch
