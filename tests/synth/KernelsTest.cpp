// Every kernel of the baseline and native sets against its scalar version, bit for
// bit, on tables of random inputs: lengths around the vector widths (the tails), data
// at odd offsets (unaligned loads), full-scale values. The reverb network is compared
// through the reverb in ReverbTest, where its runs are cut at the delay lines' wraps.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "synth/Kernels.h"

namespace melvanor::testing {
namespace {

using synth::Kernels;
using synth::KernelSet;

// Gives the same random input to a kernel set under test and to the scalar set, then demands equal
// output buffers. The fixture supplies both sets and the random tables, and each parameterised
// test runs once per set named at the instantiation. Whatever a kernel writes to exists in two
// copies, one for each side. The last test stands apart and checks how the environment variable
// decides the set. Length 0 is among the lengths, so empty runs are covered as well.
constexpr int32_t kLengths[] = {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 33, 100, 257};

class KernelsTest : public ::testing::TestWithParam<KernelSet> {
 protected:
  const Kernels& fast() const { return synth::kernel_set(GetParam()); }
  const Kernels& scalar() const { return synth::kernel_set(KernelSet::Scalar); }

  std::vector<int16_t> samples(size_t n) {
    std::uniform_int_distribution<int32_t> any(INT16_MIN, INT16_MAX);
    std::vector<int16_t> s(n);
    // Every fifth table at the extremes only.
    const bool extremes = ++tables_ % 5 == 0;
    // The extreme tables take just the sign of each draw, so they use one draw per value like the
    // others.
    for (int16_t& v : s)
      v = static_cast<int16_t>(extremes ? (any(random_) < 0 ? INT16_MIN : INT16_MAX) : any(random_));
    return s;
  }
  std::vector<int32_t> values(size_t n, int32_t limit) {
    // With a limit of INT32_MAX the negation does not overflow, and INT32_MIN itself is not drawn.
    std::uniform_int_distribution<int32_t> any(-limit, limit);
    std::vector<int32_t> v(n);
    for (int32_t& x : v) x = any(random_);
    return v;
  }
  int32_t pick(int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random_);
  }

  // The framework builds a new fixture for each test, so Baseline and Native see the same inputs
  // in the same order.
  std::mt19937 random_{20240611};
  // With one table for each of the 14 lengths in a round, the count moves on by 14, which shares
  // no factor with 5. The extremes therefore reach every length within five rounds.
  int32_t tables_ = 0;
};

TEST_P(KernelsTest, MixingAddsAsTheScalarLoop) {
  for (int32_t round = 0; round < 20; ++round) {
    for (const int32_t n : kLengths) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", " << n << " samples");
      const int32_t offset = pick(0, 3);
      const std::vector<int16_t> s = samples(static_cast<size_t>(n + offset));
      // Gains below 2^15 and a buffer that leaves room for the products.
      const int32_t left = pick(0, 8191);
      // A random pick would give a zero gain once in 8192 draws, so every fourth round forces one.
      const int32_t right = round % 4 == 0 ? 0 : pick(0, 8191);
      // The largest product is 8191 * 32768, just under 2^28, and added to 2^30 it stays well
      // inside int32.
      const std::vector<int32_t> start = values(static_cast<size_t>(2 * n + offset), 1 << 30);
      std::vector<int32_t> want = start, got = start;
      scalar().add_stereo(want.data() + offset, s.data() + offset, n, left, right);
      fast().add_stereo(got.data() + offset, s.data() + offset, n, left, right);
      ASSERT_EQ(got, want) << "stereo, gains " << left << ", " << right;
      // Mono touches n values of a buffer sized for stereo, so the comparison also covers the n
      // values behind them.
      want = got = start;
      scalar().add_mono(want.data() + offset, s.data() + offset, n, left);
      fast().add_mono(got.data() + offset, s.data() + offset, n, left);
      ASSERT_EQ(got, want) << "mono, gain " << left;
    }
  }
}

TEST_P(KernelsTest, InterpolationGivesTheScalarSamples) {
  for (int32_t round = 0; round < 40; ++round) {
    for (const int32_t n : kLengths) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", " << n << " samples");
      // Increments from far below one sample to several samples a step, some whole.
      const int32_t inc = round % 8 == 0 ? 4096 * pick(1, 4) : pick(1, 5 * 4096);
      const int64_t pos = pick(0, 3 * 4096);
      // For position 0, increment 4096 and 4 outputs this is 6. The table then has indices 0 to 6,
      // while the last output lies at index 3, which leaves room for its right neighbour.
      const int64_t last = (pos + static_cast<int64_t>(n) * inc) / 4096 + 2;
      const std::vector<int16_t> data = samples(static_cast<size_t>(last + 1));
      // The extra element and the fill value 7 reveal a write past the n outputs.
      std::vector<int16_t> want(static_cast<size_t>(n) + 1, 7), got(static_cast<size_t>(n) + 1, 7);
      scalar().interpolate(data.data(), pos, inc, want.data(), n);
      fast().interpolate(data.data(), pos, inc, got.data(), n);
      ASSERT_EQ(got, want) << "position " << pos << ", increment " << inc;
    }
  }
}

TEST_P(KernelsTest, SendsAccumulateAndClearAsTheScalarLoop) {
  for (int32_t round = 0; round < 10; ++round) {
    for (const int32_t n : kLengths) {
      for (const int32_t count : {1, 2, 5, 33}) {
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << ", " << n << " values, " << count << " sources");
        // Near full scale now and then, so that the sums saturate.
        const int32_t limit = round % 3 == 0 ? INT32_MAX : 1 << 24;
        // Clearing changes the sources, so each side owns a copy.
        std::vector<std::vector<int32_t>> data[2];
        std::vector<synth::ReverbSource> sources[2];
        for (int32_t i = 0; i < count; ++i) {
          const std::vector<int32_t> x = values(static_cast<size_t>(n), limit);
          const double gain = pick(0, 100) / 100.0;
          for (int32_t k = 0; k < 2; ++k) data[k].push_back(x);
          for (int32_t k = 0; k < 2; ++k) {
            // This pointer outlives later push_back calls: when the outer vector grows, the inner
            // vectors are moved and keep their buffers.
            int32_t* own = data[k].back().data();
            sources[k].push_back({own, gain, i % 2 == 0 ? own : nullptr});
          }
        }
        // With the smaller limit nothing can saturate: 33 sources and the starting value, each at
        // most 2^24, reach 34 * 2^24 = 570425344.
        const std::vector<int32_t> dry = values(static_cast<size_t>(n), limit);
        const std::vector<int32_t> wet = values(static_cast<size_t>(n), limit);
        std::vector<int32_t> dry_want = dry, wet_want = wet, dry_got = dry, wet_got = wet;
        scalar().reverb_send(dry_want.data(), wet_want.data(), sources[0].data(), count, n);
        fast().reverb_send(dry_got.data(), wet_got.data(), sources[1].data(), count, n);
        ASSERT_EQ(dry_got, dry_want);
        ASSERT_EQ(wet_got, wet_want);
        // Even-numbered sources name a buffer to clear and odd ones pass null, so this checks both
        // what is cleared and what is left.
        ASSERT_EQ(data[1], data[0]) << "the cleared sources";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, KernelsTest, ::testing::Values(KernelSet::Baseline, KernelSet::Native),
                         [](const ::testing::TestParamInfo<KernelSet>& info) {
                           return info.param == KernelSet::Baseline ? "Baseline" : "Native";
                         });

// MELVANOR_SCALAR_KERNELS=1 (and only 1) gives the whole run the scalar set.
TEST(KernelChoice, TheEnvironmentCanForceTheScalarSet) {
  const char* saved = std::getenv("MELVANOR_SCALAR_KERNELS");
  // A copy is needed because setenv and unsetenv may invalidate the string that getenv returned;
  // afterwards the old pointer is just tested for null.
  const std::string kept = saved != nullptr ? saved : "";
  const struct {
    const char* value;  // none: unset
    KernelSet set;
  } cases[] = {{nullptr, KernelSet::Native},
               {"1", KernelSet::Scalar},
               {"0", KernelSet::Native},
               {"", KernelSet::Native}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
    if (c.value != nullptr) {
      setenv("MELVANOR_SCALAR_KERNELS", c.value, 1);
    } else {
      unsetenv("MELVANOR_SCALAR_KERNELS");
    }
    EXPECT_EQ(synth::kernel_set_for_run(), c.set);
  }
  // The variable belongs to the whole process, so its earlier state, set or unset, is put back.
  if (saved != nullptr) {
    setenv("MELVANOR_SCALAR_KERNELS", kept.c_str(), 1);
  } else {
    unsetenv("MELVANOR_SCALAR_KERNELS");
  }
}

}  // namespace
}  // namespace melvanor::testing
