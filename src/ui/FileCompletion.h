#pragma once
// File-name completion for the prompts that take a file name: the text up to its last
// '/' names a directory, the rest is a prefix of names in it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace melvanor::ui {

struct Completion {
  // The text extended by the longest continuation common to every match; a single
  // directory match also gets '/'. The text itself when nothing matches.
  std::string text;
  // The matching names in sorted order, directories with a '/' after them.
  std::vector<std::string> candidates;
};

// Names beginning with '.' take part only when the prefix begins with '.'.
Completion complete_file_name(std::string_view text);

}  // namespace melvanor::ui
