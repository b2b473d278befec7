/*
 * Stores bits in 32-bit words, highest bit first. Both range calls share change_range, which cuts
 * the range at the set's size, and reading outside the set gives false.
 */
#include "common/BitSet.h"

#include <algorithm>

namespace melvanor::common {

namespace {
// Bit 33 gives 0x40000000, to be used on word 1.
constexpr uint32_t mask_of(int32_t bit) { return 0x80000000u >> (bit & 31); }

void change_range(BitSet& set, int32_t first, int32_t count, bool value) {
  if (count <= 0 || first < 0 || first >= set.size) return;
  // Added in 64 bits so that a huge count cannot overflow; with size 40, first 30 and count 20 end
  // at 40.
  int64_t last = std::min<int64_t>(static_cast<int64_t>(first) + count, set.size);
  for (int64_t i = first; i < last; ++i) {
    uint32_t& word = set.words[static_cast<size_t>(i >> 5)];
    if (value) {
      word |= mask_of(static_cast<int32_t>(i));
    } else {
      word &= ~mask_of(static_cast<int32_t>(i));
    }
  }
}
}  // namespace

void bitset_create(BitSet& set, int32_t size) {
  set.size = std::max(size, 0);
  // Rounds up to whole words: 33 bits take 2, 0 bits take none.
  set.words.assign(static_cast<size_t>((static_cast<int64_t>(set.size) + 31) / 32), 0u);
}

void bitset_clear_range(BitSet& set, int32_t first, int32_t count) { change_range(set, first, count, false); }

void bitset_set_range(BitSet& set, int32_t first, int32_t count) { change_range(set, first, count, true); }

bool bitset_get(const BitSet& set, int32_t bit) {
  if (bit < 0 || bit >= set.size) return false;
  return (set.words[static_cast<size_t>(bit >> 5)] & mask_of(bit)) != 0;
}

}  // namespace melvanor::common
