#pragma once
// A fixed-size set of bits; bit i is bit 31 - (i mod 32) of word i / 32.
#include <cstdint>
#include <vector>

namespace melvanor::common {

struct BitSet {
  int32_t size = 0;
  std::vector<uint32_t> words;
};

void bitset_create(BitSet& set, int32_t size);
// Clears bits first..first+count-1 within the set; nothing when count is 0, first is
// negative or first >= size.
void bitset_clear_range(BitSet& set, int32_t first, int32_t count);
void bitset_set_range(BitSet& set, int32_t first, int32_t count);
bool bitset_get(const BitSet& set, int32_t bit);

}  // namespace melvanor::common
