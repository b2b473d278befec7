#pragma once
// The melvanor options given after "--", checked once before the batch starts: they
// must all be options (a song there would be rendered into every file), must not
// choose the interface or the output file (the batch does), and may choose a file
// output mode, whose extension names the outputs.
#include <string>
#include <vector>

namespace melvanor::batch {

struct MelvanorOptions {
  std::vector<std::string> words;  // as given
  bool mode_given = false;         // an -O among them
  char mode = 'w';
  std::string extension = "wav";
  bool sixteen_bit_linear = true;  // the samples are 16-bit linear PCM
  bool measurable = true;          // the batch can read the samples back
  bool scalable = true;            // ... and scale them in place (for --peak)
  int amplification = 70;          // the last -A, else melvanor's default
  std::string error;               // non-empty: refused, with the reason
};

MelvanorOptions analyse_melvanor_options(const std::vector<std::string>& words);

}  // namespace melvanor::batch
