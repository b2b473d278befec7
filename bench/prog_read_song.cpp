// Reads and converts a generated 1 MB Standard MIDI File once; bench/read_song.sh runs
// it under callgrind to count the instructions per event of read_song.
#include <cstdio>
#include <cstdlib>

#include "DenseSong.h"
#include "common/Memory.h"
#include "io/Url.h"
#include "midi/SongReader.h"

int main(int argc, char** argv) {
  using namespace melvanor;
  const int32_t events = argc > 1 ? std::atoi(argv[1]) : 350000;
  static bench::SilentInterface ui;
  common::set_current_interface(&ui);
  const std::vector<uint8_t> song = bench::dense_song(events, 8);
  io::UrlPtr url = io::open_memory_url(song.data(), static_cast<int64_t>(song.size()), false);
  int32_t count = 0;
  int32_t total = 0;
  midi::MidiEvent* array = midi::read_song(*url, "dense.mid", count, total);
  if (array == nullptr) return 1;
  std::printf("bytes %zu events %d samples %d\n", song.size(), count, total);
  common::guarded_free(array);
  io::close_url(url);
  return 0;
}
