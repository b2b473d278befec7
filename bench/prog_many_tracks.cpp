// Reads a generated format 1 song of many short tracks once and prints how long
// read_song took; with a file name it also writes the song there. bench/many_tracks.sh
// runs it for 65535 tracks of 8 notes.
// Usage: prog_many_tracks [tracks, default 65535] [notes, default 8] [file]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ManyTracksSong.h"
#include "common/Memory.h"
#include "io/Url.h"
#include "midi/SongReader.h"

int main(int argc, char** argv) {
  using namespace melvanor;
  const int32_t tracks = argc > 1 ? std::atoi(argv[1]) : 65535;
  const int32_t notes = argc > 2 ? std::atoi(argv[2]) : 8;
  if (tracks < 1 || tracks > 65535 || notes < 1) return 2;
  static bench::SilentInterface ui;
  common::set_current_interface(&ui);
  const std::vector<uint8_t> song = bench::many_tracks_song(tracks, notes);
  if (argc > 3 && !bench::write_file(argv[3], song)) return 1;
  io::UrlPtr url = io::open_memory_url(song.data(), static_cast<int64_t>(song.size()), false);
  int32_t count = 0;
  int32_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  midi::MidiEvent* array = midi::read_song(*url, "many-tracks.mid", count, total);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (array == nullptr) return 1;
  std::printf("tracks %d notes %d events %d read in %.3f s\n", tracks, notes, count, took.count());
  common::guarded_free(array);
  io::close_url(url);
  return 0;
}
