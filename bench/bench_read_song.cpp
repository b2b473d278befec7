// Reading and converting songs of growing size: the time per event must stay flat.
#include <benchmark/benchmark.h>

#include "DenseSong.h"
#include "common/Memory.h"
#include "io/Url.h"
#include "midi/SongReader.h"

namespace {

void BM_ReadSong(benchmark::State& state) {
  using namespace melvanor;
  // Static because its address stays registered as the current interface after this function
  // returns.
  static bench::SilentInterface ui;
  common::set_current_interface(&ui);
  const std::vector<uint8_t> song = bench::dense_song(static_cast<int32_t>(state.range(0)), 2);
  int32_t count = 0;
  for (auto _ : state) {
    // Opened afresh in each iteration, so that every read starts at the song's first byte.
    io::UrlPtr url = io::open_memory_url(song.data(), static_cast<int64_t>(song.size()), false);
    int32_t total = 0;
    midi::MidiEvent* array = midi::read_song(*url, "growing.mid", count, total);
    benchmark::DoNotOptimize(array);
    common::guarded_free(array);
    io::close_url(url);
  }
  // Every iteration reads the same bytes, so the last count stands for all of them.
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["events"] = count;
}
// Each size doubles the last: with linear reading the milliseconds double too and items/s holds
// steady.
BENCHMARK(BM_ReadSong)->Arg(25000)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
