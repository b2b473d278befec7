#pragma once
// The process-wide settings that the command-line options and the configuration set,
// with their defaults. Every subsystem reads them through settings(); only the option
// handler and the configuration reader write them (and the full-screen interface's
// extension-mode prompt, which goes through the option handler).
#include <array>
#include <cstdint>
#include <string>

namespace melvanor::common {

constexpr const char* kVersionText = "0.2i";
constexpr int32_t kChannels = 32;

// The built-in drum channels (1-based, ended by -1): each sets bit n - 1, and every
// set bit k of 0..15 also sets bit k + 16, so channels 10 and 26 play drums.
constexpr int32_t kDefaultDrumChannels[] = {10, -1};
constexpr uint32_t default_drum_mask() {
  uint32_t mask = 0;
  for (int32_t c : kDefaultDrumChannels) {
    if (c < 1) break;
    mask |= 1u << (c - 1);
  }
  return mask | ((mask & 0xFFFFu) << 16);
}
static_assert(default_drum_mask() == ((1u << 9) | (1u << 25)));

struct RunSettings {
  int32_t amplification = 70;     // percent, 0..800
  int32_t buffer_fragments = -1;  // -1: not given
  int32_t balance_mode = -1;      // presence balance: 0 right, 1 left, 2 both, -1 centre
  double presence_amount = 25.0;
  int32_t control_ratio = 0;                     // 0: computed from the output rate
  uint32_t drum_channels = default_drum_mask();  // bit c = channel c + 1 plays drums
  uint32_t locked_channels = 0;                  // drum setting fixed by -D
  uint32_t quiet_channels = 0;                   // events of these channels are ignored
  bool antialiasing = false;
  bool fast_decay = false;
  bool fast_panning = false;
  bool realtime_loading = false;
  bool reverb_mode = false;
  bool unload_instruments = false;
  bool raise_priority = false;
  std::array<int32_t, kChannels> default_program{};  // -1: play the default instrument
  std::string default_patch_name;                    // at most 255 characters
  std::string default_instrument_name;               // display name set by a configuration "default" line
  bool output_file_given = false;
  std::string output_file_name;
  int32_t polyphony = 32;                 // 1..256
  int32_t release_modification = 0;       // 0 none, 1..4 = -R 0..3
  int32_t resample_cache_size = 2097152;  // bytes, 0 = no cache
  int32_t sampling_rate = 0;              // Hz, 0 = the output mode's own
  std::string output_text_code = "AUTO";  // follows the locale

  // Extension modes (-E), default "wpvRCSTo".
  bool modulation_wheel = true;
  bool portamento = true;
  bool nrpn_vibrato = true;
  bool reverb_control = false;
  int32_t chorus_control = 0;  // 0 off, 1 on
  int32_t chorus_level = -1;   // the level of "-E c<n>", -1 when none was given
  bool channel_pressure = false;
  bool trace_text_meta = false;
  bool overlapped_voices = true;
  int32_t default_manufacturer_id = 0;  // 0 = none
  int32_t default_tone_bank = 0;
  int32_t always_tone_bank = -1;  // -1 = off

  bool use_converter_library = false;
  bool search_path_given = false;
};

RunSettings& settings();

}  // namespace melvanor::common
