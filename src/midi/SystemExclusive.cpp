/*
 * Turns system-exclusive messages into events and applies the GS, XG and GM rules for modes, maps
 * and banks. interpret_sysex matches a message by its leading bytes and hands GS data sets to
 * gs_data_set. A reset message only yields an ME_RESET event carrying the mode; the mode itself
 * changes in system_mode_from_reset, and default_map and program_change_bank then read it. The
 * song's moduleId and the chorus bytes in the reader state can change even when a message makes no
 * event.
 */
#include "midi/SystemExclusive.h"

#include <string>

#include "common/Message.h"
#include "instruments/ToneBank.h"
#include "midi/DrumChannels.h"
#include "midi/EventList.h"
#include "midi/SongInfo.h"
#include "midi/SongReadState.h"

namespace melvanor::midi {

using common::MessageKind;
using common::MessageLevel;

namespace {

// Each thread that reads or plays a song has its own mode, so that two engines can
// play at once.
thread_local int32_t g_system_mode = kSystemNone;

constexpr uint8_t kRoland = 0x41;
constexpr uint8_t kYamaha = 0x43;
constexpr uint8_t kUniversal = 0x7E;


// Report "Chorus text start" once all nine marker bytes of the chorus-text data are set.
void detect_chorus_text() {
  SongReadState& state = read_state();
  if (state.chorus_text != 0) return;
  if (state.chorus_data[17] == 0) return;
  // Slot 0 fills bytes 18 to 20 and slot 7 bytes 39 to 41; the third byte of each is the marker
  // tested. Bytes 0 to 17 and the slots may arrive in either order, since both paths in
  // gs_data_set run this check.
  for (int32_t slot = 0; slot < 8; ++slot) {
    if (state.chorus_data[18 + 3 * slot + 2] == 0) return;
  }
  common::message(MessageKind::Info, MessageLevel::Debug, "Chorus text start");
  state.chorus_text = 1;
}

MidiEvent channel_event(uint8_t type, int32_t channel, int32_t a) {
  return MidiEvent{0, type, static_cast<uint8_t>(channel), static_cast<uint8_t>(a), 0};
}

// The address is in d[4] to d[6] and the data starts at d[7]. The caller has checked n >= 10, so
// reads up to d[9] stay inside the message.
int32_t gs_data_set(const uint8_t* d, int32_t n, MidiEvent& out) {
  SongReadState& state = read_state();
  const int32_t address = d[4] << 16 | d[5] << 8 | d[6];
  const int32_t value = d[7];
  const int32_t block = (address >> 8) & 0x0F;
  // Block 0 is part 9, blocks 1 to 9 are parts 0 to 8, and 10 to 15 keep their number. On port 1,
  // address 0x401115 has block 1, hence part 0 and channel 16.
  const int32_t part = block == 0 ? 9 : (block <= 9 ? block - 1 : block);
  const int32_t channel = state.port * 16 + part;
  // With the block digit cleared, one comparison serves all sixteen parts: 0x401115 and 0x401F15
  // both become 0x401015.
  const int32_t part_address = address & ~0x0F00;

  if (part_address == 0x401015) {
    out = channel_event(ME_DRUMPART, channel, value);
    return 1;
  }
  if (part_address == 0x401016) {
    out = channel_event(ME_KEYSHIFT, channel, value);
    return 1;
  }
  if (address == 0x400004) {
    // Spreads 0 to 127 over 16 bits, stored low byte first: 64 gives 33025 (0x8101), so the event
    // carries 0x01 and 0x81.
    int32_t volume = value >= 127 ? 65535 : value * 65535 / 127;
    out = MidiEvent{0, ME_MASTER_VOLUME, 0, static_cast<uint8_t>(volume & 0xFF), static_cast<uint8_t>(volume >> 8)};
    return 1;
  }
  if (part_address == 0x401019 || part_address == 0x401002) return 0;
  if (part_address == 0x40101C) {
    out = channel_event(ME_RANDOM_PAN, channel, 0);
    return 1;
  }
  if ((address >= 0x402000 && address <= 0x402F5A) || part_address == 0x401040) return 0;
  if (address >= 0x400130 && address <= 0x40013F) {
    if (address >= 0x400138) {
      // Address 0x40013A is slot 2 and fills bytes 24 to 26.
      uint8_t* slot = state.chorus_data + 18 + 3 * ((address & 0x0F) - 8);
      slot[0] = d[7];
      slot[1] = d[8];
      slot[2] = d[9];
    }
    detect_chorus_text();
    return 0;
  }
  if (part_address == 0x401003) return 0;
  if (address == 0x400110) {
    // The loop reads as far as d[24], so a shorter message copies nothing.
    if (n >= 25) {
      for (int32_t i = 0; i < 18; ++i) state.chorus_data[i] = d[7 + i];
    }
    detect_chorus_text();
    return 0;
  }
  if (address == 0x40007F || address == 0x00007F) {
    out = MidiEvent{0, ME_RESET, 0, kSystemGs, 0};
    return 1;
  }
  return 0;
}

bool starts_with(const uint8_t* d, int32_t n, std::initializer_list<uint8_t> bytes) {
  if (n < static_cast<int32_t>(bytes.size())) return false;
  int32_t i = 0;
  for (uint8_t b : bytes) {
    if (d[i++] != b) return false;
  }
  return true;
}

}  // namespace

int32_t system_mode() { return g_system_mode; }

// Values outside 1 to 3 fall back on the song's moduleId: with 0x41 recorded, value 0 gives
// kSystemGs. Without a current song the result is kSystemNone.
int32_t system_mode_for_reset(int32_t value) {
  if (value >= kSystemGm && value <= kSystemXg) return value;
  const SongInfo* info = current_song_info();
  switch (info ? info->moduleId : 0) {
    case kRoland: return kSystemGs;
    case kYamaha: return kSystemXg;
    case kUniversal: return kSystemGm;
    default: return kSystemNone;
  }
}

void system_mode_from_reset(int32_t value) { g_system_mode = system_mode_for_reset(value); }

int32_t default_map_for(bool drum) {
  if (g_system_mode != kSystemXg) return instruments::kMapNone;
  return drum ? instruments::kMapXgDrum : instruments::kMapXg;
}

int32_t default_map(int32_t channel) { return default_map_for(is_drum_channel(channel)); }

int32_t interpret_sysex(const uint8_t* d, int32_t n, MidiEvent& out) {
  if (n < 1) return 0;
  SongReadState& state = read_state();
  // An ID from 0x01 to 0x7D sticks once recorded, while 0 or a higher one gives way to the next
  // message: 0x7E followed by 0x41 leaves 0x41.
  if (SongInfo* info = current_song_info(); info != nullptr && (info->moduleId == 0 || info->moduleId >= 0x7E)) {
    info->moduleId = d[0];
  }

  if (n >= 10 && starts_with(d, n, {0x41, 0x10, 0x42, 0x12})) return gs_data_set(d, n, out);

  if (n >= 10 && starts_with(d, n, {0x41, 0x10, 0x45, 0x12, 0x10, 0x00, 0x00})) {
    // Display text: the bytes between the address and the checksum.
    std::string text(reinterpret_cast<const char*>(d + 7), static_cast<size_t>(n - 9));
    return register_text(ME_INSERT_TEXT, text.c_str(), true, out) != nullptr ? 1 : 0;
  }

  if (n >= 8 && starts_with(d, n, {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E})) {
    out = MidiEvent{0, ME_RESET, 0, kSystemXg, 0};
    return 1;
  }

  if (n >= 5 && d[0] >= 0x7E) {
    if (d[2] == 4 && d[3] == 1) {
      if (n < 7) return 0;  // the message needs both volume bytes and the end byte
      // Scales the 14-bit volume to 16 bits: 16383 gives 65535 and 0 gives 3.
      int32_t v = (((d[5] & 0x7F) << 7) | (d[4] & 0x7F)) * 4 + 3;
      if (d[1] == 0x7F) {
        out = MidiEvent{0, ME_MASTER_VOLUME, 0, static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
      } else {
        out = channel_event(ME_MAINVOLUME, (state.port * 16) | d[1], v >> 8);
      }
      return 1;
    }
    if (d[2] == 9) {
      if (d[3] == 2) {
        common::message(MessageKind::Info, MessageLevel::Debug, "SysEx: GM System Disable");
        out = MidiEvent{0, ME_RESET, 0, kSystemNone, 0};
      } else {
        common::message(MessageKind::Info, MessageLevel::Debug, "SysEx: GM System Enable");
        out = MidiEvent{0, ME_RESET, 0, kSystemGm, 0};
      }
      return 1;
    }
  }
  return 0;
}

// GS takes the map from the LSB and the bank from the MSB; XG takes the map and drum state from
// the MSB and the bank from the LSB. In XG mode, MSB 127 with LSB 5 gives kMapXgDrum, drum true
// and bank 5. A value of -1 leaves whatever it would select unchanged.
int32_t program_change_bank(int32_t channel, int32_t bank_msb, int32_t bank_lsb, bool& drum, int32_t& map_id,
                            int32_t bank) {
  if (g_system_mode == kSystemGs) {
    switch (bank_lsb) {
      case 0: break;
      case 1:
        common::message(MessageKind::Info, MessageLevel::Debug, "(GS ch=%d SC-55 MAP)", channel);
        map_id = drum ? instruments::kMapSc55Drum : instruments::kMapSc55;
        break;
      case 2:
        common::message(MessageKind::Info, MessageLevel::Debug, "(GS ch=%d SC-88 MAP)", channel);
        map_id = drum ? instruments::kMapSc88Drum : instruments::kMapSc88;
        break;
      case 3:
        common::message(MessageKind::Info, MessageLevel::Debug, "(GS ch=%d SC-88Pro MAP)", channel);
        map_id = drum ? instruments::kMapSc88ProDrum : instruments::kMapSc88Pro;
        break;
      default: common::message(MessageKind::Info, MessageLevel::Debug, "(GS: ch=%d Strange bank LSB %d)", channel, bank_lsb); break;
    }
    if (bank_msb >= 0) bank = bank_msb;
  } else if (g_system_mode == kSystemXg) {
    switch (bank_msb) {
      case 0:
        common::message(MessageKind::Info, MessageLevel::Debug, "(XG ch=%d Normal voice)", channel);
        drum = false;
        map_id = instruments::kMapXg;
        break;
      case 64:
        common::message(MessageKind::Info, MessageLevel::Debug, "(XG ch=%d SFX voice)", channel);
        drum = false;
        map_id = instruments::kMapXgSfx64;
        break;
      case 126:
        common::message(MessageKind::Info, MessageLevel::Debug, "(XG ch=%d SFX kit)", channel);
        drum = true;
        map_id = instruments::kMapXgSfx126;
        break;
      case 127:
        common::message(MessageKind::Info, MessageLevel::Debug, "(XG ch=%d Drum kit)", channel);
        drum = true;
        map_id = instruments::kMapXgDrum;
        break;
      default: common::message(MessageKind::Info, MessageLevel::Debug, "(XG: ch=%d Strange bank MSB %d)", channel, bank_msb); break;
    }
    if (bank_lsb >= 0) bank = bank_lsb;
  } else if (bank_msb >= 0) {
    bank = bank_msb;
  }
  return bank;
}

}  // namespace melvanor::midi
