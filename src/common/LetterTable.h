#pragma once
// The table of a family chosen by a letter (output modes, interfaces, WRD tracers):
// one entry per member in list order, each with its letter and the accessor of its one
// instance. Each member's letter is a constant in its own header, used both by its
// constructor and by the table, and the table is checked at compile time for letters
// given twice.
#include <array>
#include <cstddef>

namespace melvanor::common {

template <typename Member>
struct LetterEntry {
  char id;
  Member& (*instance)();
};

template <typename Member, size_t N>
constexpr bool letters_unique(const std::array<LetterEntry<Member>, N>& table) {
  for (size_t i = 0; i < N; ++i)
    for (size_t j = i + 1; j < N; ++j)
      if (table[i].id == table[j].id) return false;
  return true;
}

// An entry for a member whose accessor returns its own type.
template <typename Member, auto Accessor>
constexpr LetterEntry<Member> letter_entry(char id) {
  return {id, []() -> Member& { return Accessor(); }};
}

// The members of a table in list order.
template <typename Member, size_t N>
std::array<Member*, N> letter_table_members(const std::array<LetterEntry<Member>, N>& table) {
  std::array<Member*, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = &table[i].instance();
  return out;
}

}  // namespace melvanor::common
