/*
 * Finds and opens the script that goes with a song, passes its stream to read_wrd_script, and
 * during playback puts single-value events back together into whole commands for the current
 * tracer. The settings and user directories sit in one shared state object, filled from the option
 * strings at the first call of wrd_reader_settings; the values of a half-delivered command sit in
 * a buffer of their own. install_wrd_reader hooks up both halves: read_wrd for the song loader,
 * apply_wrd for the synth engine.
 */
#include "wrd/WrdReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/WrdTracer.h"
#include "io/OpenFile.h"
#include "midi/SongReader.h"
#include "synth/EventHandler.h"
#include "wrd/WrdCommands.h"
#include "wrd/WrdTracerList.h"

namespace melvanor::wrd {

namespace {

struct ReaderState {
  WrdReaderOptions options;
  bool options_read = false;
  std::vector<std::string> user_paths;
};

ReaderState& state() {
  static ReaderState s;
  return s;
}

// The values collected for the command being delivered.
struct CollectedValues {
  int32_t values[kMaxWrdValues];
  int32_t count = 0;
};
CollectedValues g_collected;

void read_options_once() {
  ReaderState& s = state();
  if (s.options_read) return;
  s.options_read = true;
  // Later strings override the d, f and F values of earlier ones, while directories given with p
  // add up.
  for (const std::string& text : wrd_reader_options()) parse_wrd_options(text, s.options);
}

void add_unique(std::vector<std::string>& list, const std::string& directory) {
  if (std::find(list.begin(), list.end(), directory) == list.end()) list.push_back(directory);
}

bool ends_with(const std::string& text, char c) { return !text.empty() && text.back() == c; }

// Tries each directory of the path, then the bare name. An absolute name is only tried
// as it is.
io::OpenFilePtr open_script(const std::string& name, const std::vector<std::string>& path) {
  if (name.empty()) return nullptr;
  if (name[0] != '/') {
    for (const std::string& directory : path) {
      std::string joined = directory;
      // An archive prefix already ends in its separator: "a.lzh#" gives "a.lzh#x.wrd", while
      // "lyrics" gives "lyrics/x.wrd".
      if (!ends_with(joined, '#') && !ends_with(joined, '/')) joined += '/';
      joined += name;
      if (io::OpenFilePtr file = io::search_and_open(joined.c_str(), 0, 0)) return file;
    }
  }
  return io::search_and_open(name.c_str(), 0, 0);
}

}  // namespace

void parse_wrd_options(std::string_view text, WrdReaderOptions& options) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(",;", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = text.substr(start, end - start);
    // After the last item start becomes size + 1, which ends the loop. Doubled separators give
    // empty items, which are skipped.
    start = end + 1;
    if (item.empty()) continue;
    const size_t equals = item.find('=');
    const std::string_view key = item.substr(0, equals);
    const std::string value = equals == std::string_view::npos ? std::string() : std::string(item.substr(equals + 1));
    if (key == "d") {
      // strtol yields 0 without digits, so a bare "d" means level 0; "d=300" is held at 255.
      options.mimpi_level = static_cast<int32_t>(std::clamp(std::strtol(value.c_str(), nullptr, 10), 0L, 255L));
    } else if (key == "f") {
      options.fallback_script = value;
    } else if (key == "F") {
      options.forced_script = value;
    } else if (key == "p") {
      // Directories go into the shared reader state, not into `options`, so parsing into any
      // options object extends the search path.
      add_wrd_path(value.c_str());
    }
  }
}

WrdReaderOptions& wrd_reader_settings() {
  read_options_once();
  return state().options;
}

void reset_wrd_reader() {
  state() = ReaderState{};
  g_collected.count = 0;
}

void add_wrd_path(const char* directory) {
  if (directory != nullptr) state().user_paths.emplace_back(directory);
}

std::vector<std::string> wrd_search_path(const char* song_name) {
  const std::string song = song_name != nullptr ? song_name : "";
  std::vector<std::string> path;
  std::string archive;  // "archive#" while the song is an archive member
  if (const size_t hash = song.find('#'); hash != std::string::npos) archive = song.substr(0, hash + 1);
  auto add = [&](const std::string& directory) {
    add_unique(path, directory);
    // Inside an archive the directories are looked up among its members too.
    if (!archive.empty() && !ends_with(directory, '#') && directory.compare(0, archive.size(), archive) != 0) {
      add_unique(path, archive + directory);
    }
  };
  // For the song "a.lzh#sub/x.mid" and the user directory "wrd" the path becomes "wrd",
  // "a.lzh#wrd", "a.lzh#", "a.lzh#sub/".
  for (const std::string& directory : state().user_paths) add(directory);
  // search_and_open finds names of the form "archive#member" among the archive's members.
  if (!archive.empty()) add(archive);
  if (const size_t slash = song.rfind('/'); slash != std::string::npos) add(song.substr(0, slash + 1));
  return path;
}

std::string wrd_script_name(const char* song_name) {
  const std::string song = song_name != nullptr ? song_name : "";
  // Only a '.' in the last part of the name starts an extension.
  const size_t last_part = song.find_last_of("/#");
  const size_t dot = song.rfind('.');
  if (dot == std::string::npos || (last_part != std::string::npos && dot < last_part)) return {};
  // A name ending in '.' has no first letter and gets "wrd", so "song." becomes "song.wrd".
  const char first = dot + 1 < song.size() ? song[dot + 1] : '\0';
  return song.substr(0, dot + 1) + (first >= 'A' && first <= 'Z' ? "WRD" : "wrd");
}

int32_t read_wrd(const char* song_name) {
  WrdReaderOptions& options = wrd_reader_settings();
  const std::vector<std::string> path = wrd_search_path(song_name);
  io::OpenFilePtr file;
  if (!options.forced_script.empty()) {
    // A forced script is opened by its name alone: neither the search path nor the fallback is
    // tried.
    file = io::search_and_open(options.forced_script.c_str(), 0, 0);
  } else {
    file = open_script(wrd_script_name(song_name), path);
    if (!file) file = open_script(options.fallback_script, path);
  }
  if (!file) {
    // After a miss both settings are emptied, so later songs look only for a script of their own.
    options.fallback_script.clear();
    options.forced_script.clear();
    return 0;
  }
  read_wrd_script(*file->stream, options.mimpi_level);
  io::file_close(file);
  return 1;
}

void apply_wrd(int32_t code, int32_t argument) {
  common::WrdTracer* tracer = common::current_wrd_tracer_or_null();
  if (tracer == nullptr || !tracer->opened) return;
  if (code == -1) {
    g_collected.count = 0;
    return;
  }
  // @LOCATE(5,10) arrives as code 55 with 5, then code 19 with 10; the tracer gets code 19 with
  // the values 5 and 10.
  if (g_collected.count < kMaxWrdValues) g_collected.values[g_collected.count++] = argument;
  if (code == kWrdArgument) return;
  const int32_t count = g_collected.count;
  g_collected.count = 0;
  tracer->apply(code, count, g_collected.values);
}

void install_wrd_reader() {
  midi::set_wrd_script_reader(read_wrd);
  synth::set_wrd_command_handler(apply_wrd);
}

}  // namespace melvanor::wrd
