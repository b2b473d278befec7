// A results file read back by a rerun of melvanor-batch: any text, tab-separated or
// JSON Lines, torn or foreign.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "batch/ResultsFile.h"

using namespace melvanor::batch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& [song, record] : read_results(text)) {
    // A record read back writes again as one line that reads back as the same song.
    const std::string line = format_tsv(record);
    if (line.find('\n') != line.size() - 1 || record.song != song) __builtin_trap();
    const auto again = read_results(tsv_header() + line);
    if (again.size() != 1 || again.begin()->first != song) __builtin_trap();
    (void)format_json(record);
  }
  return 0;
}
