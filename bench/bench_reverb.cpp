// The effects' inner loops on one 4096-frame block: a reverb send, the reverb network
// in its three variants, and the presence effect. Times are per block; the counters
// give nanoseconds per frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "common/OutputMode.h"
#include "common/Settings.h"
#include "synth/Engine.h"
#include "synth/Kernels.h"
#include "synth/Presence.h"
#include "synth/Reverb.h"

namespace {

using namespace melvanor;

constexpr int32_t kFrames = 4096;

class RateOutput : public common::OutputMode {
 public:
  RateOutput() : OutputMode("rate", 'z', 44100, common::ENC_SIGNED | common::ENC_16BIT, 1, nullptr) {}
  int32_t event_handler(const midi::MidiEvent&) override { return 0; }
  int32_t open() override { return 0; }
  void close() override {}
  void output(int32_t*, int32_t) override {}
};

std::vector<int32_t> block() {
  std::vector<int32_t> x(2 * kFrames);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int32_t>((i * 2654435761u) >> 8) - (1 << 23);
  return x;
}

void per_frame(benchmark::State& state, int32_t frames = kFrames) {
  state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * frames,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ReverbSend(benchmark::State& state) {
  synth::reverb_reset(44100);
  const std::vector<int32_t> x = block();
  std::vector<int32_t> out(2 * kFrames);
  for (auto _ : state) {
    synth::reverb_send(std::span(x.data(), 2 * kFrames), 40);
    benchmark::ClobberMemory();
  }
  synth::reverb_process(std::span(out.data(), 2 * kFrames));
  per_frame(state);
}
BENCHMARK(BM_ReverbSend);

void BM_ReverbProcess(benchmark::State& state) {
  synth::reverb_reset(44100);
  const std::vector<int32_t> x = block();
  std::vector<int32_t> out(2 * kFrames);
  for (auto _ : state) {
    synth::reverb_send(std::span(x.data(), 2 * kFrames), 54);
    synth::reverb_process(std::span(out.data(), 2 * kFrames));
    benchmark::DoNotOptimize(out.data());
  }
  per_frame(state);
}
BENCHMARK(BM_ReverbProcess);

// The whole per-block flow of reverb control with sixteen channels at sixteen levels
// (the dense benchmark song's set-up) or all at one level: buffers set up, mixed into,
// sent, and the network. Arguments: frames per block, distinct levels.
void BM_ReverbControlBlock(benchmark::State& state) {
  const int32_t frames = static_cast<int32_t>(state.range(0));
  const int32_t groups = static_cast<int32_t>(state.range(1));
  static RateOutput out;
  common::set_current_output(&out);
  common::settings().reverb_control = true;
  synth::reverb_reset(44100);
  for (int32_t c = 0; c < 16; ++c) {
    synth::reverb_set_level(c, 30 + 6 * (c % groups));
    synth::reverb_group(c).start = 1;
  }
  const std::vector<int32_t> x = block();
  std::vector<int32_t> common(2 * kFrames);
  int32_t* buffers[synth::kChannels];
  for (auto _ : state) {
    std::fill(common.begin(), common.end(), 0);
    synth::reverb_begin_block(common.data(), frames, buffers);
    for (int32_t c = 0; c < 16; ++c) buffers[c][c] += x[c];
    synth::reverb_end_block(common.data(), frames, 0xFFFF, 100, false);
    benchmark::DoNotOptimize(common.data());
  }
  synth::reverb_detach_all();
  per_frame(state, frames);
}
BENCHMARK(BM_ReverbControlBlock)->Args({4096, 16})->Args({256, 16})->Args({4096, 1})->Args({256, 1});

void BM_ReverbModeStereo(benchmark::State& state) {
  synth::reverb_reset(44100);
  const std::vector<int32_t> x = block();
  std::vector<int32_t> buf(2 * kFrames);
  for (auto _ : state) {
    buf = x;
    synth::reverb_mode_stereo(std::span(buf.data(), 2 * kFrames));
    benchmark::DoNotOptimize(buf.data());
  }
  per_frame(state);
}
BENCHMARK(BM_ReverbModeStereo);

void BM_Presence(benchmark::State& state) {
  static RateOutput out;
  common::set_current_output(&out);
  common::settings().balance_mode = static_cast<int32_t>(state.range(0));
  const std::vector<int32_t> x = block();
  std::vector<int32_t> buf(2 * kFrames);
  for (auto _ : state) {
    buf = x;
    synth::presence(buf.data(), kFrames);
    benchmark::DoNotOptimize(buf.data());
  }
  per_frame(state);
}
BENCHMARK(BM_Presence)->Arg(0)->Arg(2);

}  // namespace

// The kernels the program chooses at start-up (the processor's own), before any run.
int main(int argc, char** argv) {
  melvanor::synth::init_kernels();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
