// pool_alloc of small records against new/delete: a song's events, a SoundFont's
// records and the trace queue's nodes are carved from pools so that allocating and
// releasing them costs next to nothing. Figures are per record (items/s).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "common/MemoryBlockPool.h"

namespace {

using melvanor::common::MemoryBlockPool;

struct Record {  // the size of an event-list node
  int32_t time;
  uint8_t type, channel, a, b;
  Record* next;
};

constexpr int kRecords = 4096;

void BM_PoolAlloc(benchmark::State& state) {
  MemoryBlockPool pool;
  for (auto _ : state) {
    Record* previous = nullptr;
    for (int i = 0; i < kRecords; ++i) {
      auto* r = melvanor::common::pool_new_array<Record>(pool, 1);
      r->time = i;
      r->next = previous;
      previous = r;
    }
    benchmark::DoNotOptimize(previous);
    melvanor::common::pool_free(pool);  // released blocks are recycled by the next round
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_PoolAlloc);

void BM_NewDelete(benchmark::State& state) {
  std::vector<Record*> records(kRecords);
  for (auto _ : state) {
    Record* previous = nullptr;
    for (int i = 0; i < kRecords; ++i) {
      auto* r = new Record;
      r->time = i;
      r->next = previous;
      previous = r;
      records[static_cast<size_t>(i)] = r;
    }
    benchmark::DoNotOptimize(previous);
    for (Record* r : records) delete r;
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_NewDelete);

}  // namespace
