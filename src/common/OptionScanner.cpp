/*
 * Steps through argv word by word and through clustered letters within a word, one letter a call.
 * Its place is kept between calls in the one static scanner, so a fresh scan needs option_index
 * and cluster_position set back.
 */
#include "common/OptionScanner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace melvanor::common {

OptionScanner& option_scanner() {
  static OptionScanner scanner;
  return scanner;
}

int32_t scan_option(int32_t argc, char** argv, const char* options) {
  OptionScanner& s = option_scanner();
  s.option_argument = nullptr;
  if (s.option_index >= argc) return -1;
  const char* word = argv[s.option_index];
  if (s.cluster_position == 0) {
    if (word[0] != '-') return -1;
    // A word that starts with "--", or a lone "-", is stepped over and ends the options.
    if (word[1] == '-' || word[1] == '\0') {
      ++s.option_index;
      return -1;
    }
    s.cluster_position = 1;
  }
  char letter = word[s.cluster_position++];
  // The ':' in options marks a letter that takes an argument, so it is no option itself.
  const char* found = letter != ':' ? std::strchr(options, letter) : nullptr;
  bool at_cluster_end = word[s.cluster_position] == '\0';
  auto fail = [&]() -> int32_t {
    if (at_cluster_end || s.cluster_position == 0) {
      if (s.option_index < argc) ++s.option_index;
      s.cluster_position = 0;
    }
    errno = EINVAL;
    if (s.option_errors) std::perror("get command line option");
    return '?';
  };
  if (found == nullptr) return fail();
  if (found[1] == ':') {
    // With "o:", both "-ofile" and "-o file" give "file".
    if (!at_cluster_end) {
      s.option_argument = word + s.cluster_position;
      ++s.option_index;
    } else if (s.option_index + 1 < argc) {
      s.option_argument = argv[s.option_index + 1];
      s.option_index += 2;
    } else {
      s.cluster_position = 0;
      return fail();
    }
    s.cluster_position = 0;
    return letter;
  }
  if (at_cluster_end) {
    ++s.option_index;
    s.cluster_position = 0;
  }
  return letter;
}

}  // namespace melvanor::common
