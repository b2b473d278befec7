/*
 * Turns option text into the current output mode and its sample format. The first character picks
 * a mode from a fixed table, and each later one edits that mode's encoding flags in place, from
 * left to right. The edits outlast the call because the mode object itself holds them, and a
 * writer's open() may still adjust them, as WavWriter's does.
 */
#include "output/OutputModeList.h"

#include <array>

#include "common/LetterTable.h"
#include "common/Message.h"
#include "output/AiffWriter.h"
#include "output/AuWriter.h"
#include "output/AudioDeviceMode.h"
#include "output/FlacWriter.h"
#include "output/ListMode.h"
#include "output/RawWriter.h"
#include "output/SampleConversion.h"
#include "output/WavWriter.h"

namespace melvanor::output {

namespace {

using common::MessageKind;
using common::MessageLevel;
using common::OutputMode;

// In list order (also the order of the help text).
constexpr std::array<common::LetterEntry<OutputMode>, 7> kOutputModes = {{
    common::letter_entry<OutputMode, audio_device_mode>(kAudioDeviceModeId),
    common::letter_entry<OutputMode, wav_writer>(kWavWriterId),
    common::letter_entry<OutputMode, raw_writer>(kRawWriterId),
    common::letter_entry<OutputMode, au_writer>(kAuWriterId),
    common::letter_entry<OutputMode, aiff_writer>(kAiffWriterId),
    common::letter_entry<OutputMode, flac_writer>(kFlacWriterId),
    common::letter_entry<OutputMode, list_mode>(kListModeId),
}};
// find_output_mode returns the first match, so a repeated letter would make the later mode
// unreachable.
static_assert(common::letters_unique(kOutputModes), "every output mode needs a letter of its own");

}  // namespace

std::span<OutputMode* const> output_modes() {
  static const auto modes = common::letter_table_members(kOutputModes);
  return modes;
}

OutputMode* find_output_mode(char id) {
  for (OutputMode* mode : output_modes()) {
    if (mode->id == id) return mode;
  }
  return nullptr;
}

void install_default_output_mode() { common::set_current_output(&audio_device_mode()); }

int32_t select_output_mode(const char* text) {
  const char letter = text != nullptr ? text[0] : '\0';
  OutputMode* mode = letter != '\0' ? find_output_mode(letter) : nullptr;
  if (mode == nullptr) {
    common::message(MessageKind::Error, MessageLevel::Normal, "Playmode `%c' is not compiled in.",
                      letter != '\0' ? letter : ' ');
    return 1;
  }
  // The mode becomes current before its modifiers are read, so an unknown modifier returns 1 with
  // this mode installed and the earlier modifiers applied.
  common::set_current_output(mode);
  using namespace common;
  // text + 1 is in bounds, since a null or empty text found no mode above. For example, "w8M"
  // clears ENC_16BIT, then sets ENC_MONO.
  for (const char* p = text + 1; *p != '\0'; ++p) {
    switch (*p) {
      // Leaves the law flags alone, so "U8" is still mu-law.
      case '8': mode->encoding &= ~ENC_16BIT; break;
      case '1':
        mode->encoding |= ENC_16BIT;
        mode->encoding &= ~(ENC_ULAW | ENC_ALAW);
        break;
      case 'U':
        mode->encoding |= ENC_ULAW;
        mode->encoding &= ~(ENC_16BIT | ENC_ALAW);
        break;
      case 'A':
        mode->encoding |= ENC_ALAW;
        mode->encoding &= ~(ENC_16BIT | ENC_ULAW);
        break;
      // Does not bring ENC_16BIT back: "Ul" ends as 8-bit linear.
      case 'l': mode->encoding &= ~(ENC_ULAW | ENC_ALAW); break;
      case 'M': mode->encoding |= ENC_MONO; break;
      case 'S': mode->encoding &= ~ENC_MONO; break;
      case 's': mode->encoding |= ENC_SIGNED; break;
      case 'u': mode->encoding &= ~ENC_SIGNED; break;
      // Toggles, so a second 'x' cancels the first.
      case 'x': mode->encoding ^= ENC_BYTESWAP; break;
      default:
        message(MessageKind::Error, MessageLevel::Normal, "Unknown format modifier `%c'", *p);
        return 1;
    }
  }
  return 0;
}

int32_t set_noise_shaping(char degree) {
  // Also refuses an empty argument, whose '\0' lies below '0'.
  if (degree < '0' || degree > '4') {
    common::message(MessageKind::Error, MessageLevel::Normal, "-n argument range is 0 to 4");
    return -1;
  }
  set_noise_shaping_degree(degree - '0');
  return 0;
}

}  // namespace melvanor::output
