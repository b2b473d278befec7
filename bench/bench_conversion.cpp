// Sample conversion of one engine block (4096 stereo frames) in place. The conversions
// do the same work whatever the values, so each iteration reuses the buffer the last
// one left behind. Run: build/bench_conversion (items/s = samples per second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "output/SampleConversion.h"

namespace {

using melvanor::output::NoiseShaping;

constexpr int32_t kSamples = 4096 * 2;

std::vector<int32_t> mix_block() {
  std::mt19937 random(1);
  std::vector<int32_t> block(kSamples);
  for (int32_t& x : block) x = static_cast<int32_t>(random()) >> 2;
  return block;
}

template <void (*Convert)(int32_t*, int32_t)>
void BM_Convert(benchmark::State& state) {
  std::vector<int32_t> block = mix_block();
  for (auto _ : state) {
    Convert(block.data(), kSamples);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}

void BM_ShapedU8(benchmark::State& state) {
  melvanor::output::set_noise_shaping_degree(static_cast<int32_t>(state.range(0)));
  std::vector<int32_t> block = mix_block();
  for (auto _ : state) {
    melvanor::output::to_u8(block.data(), kSamples, 2);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
  melvanor::output::noise_shaping() = NoiseShaping{};
}

BENCHMARK(BM_Convert<melvanor::output::to_s16>)->Name("to_s16");
BENCHMARK(BM_Convert<melvanor::output::to_s16_swapped>)->Name("to_s16_swapped");
BENCHMARK(BM_Convert<melvanor::output::to_ulaw>)->Name("to_ulaw");
BENCHMARK(BM_ShapedU8)->Name("to_u8_shaped")->Arg(0)->Arg(4);

}  // namespace
