// A stand-in for the outside Recomposer converter library, for the tests of the
// converter path. It "converts" any Recomposer song into one fixed Standard MIDI
// File: program 10 + mode on channel 1, then middle C for one beat. A title that
// begins with one of these words makes it fail instead:
//   "fail:handle"  no handle;
//   "fail:length"  a converted length of 0;
//   "fail:huge"    a converted length of 8 MiB (the bytes are never asked for);
//   "fail:bytes"   no bytes.
// Built with RCPCV_WITHOUT_GET_SMF it lacks the export rcpcvGetSMF.
#include <cstring>
#include <type_traits>

#include "midi/RecomposerConverter.h"

namespace {

struct Conversion {
  long length;
  const unsigned char* bytes;
  unsigned char smf[64];
};

constexpr unsigned char kSmf[] = {
    'M',  'T',  'h',  'd',  0,    0, 0, 6,  0, 0, 0, 1, 0x01, 0xE0,  // format 0, one track, 480 ticks
    'M',  'T',  'r',  'k',  0,    0, 0, 16,                          //
    0x00, 0xC0, 0x00,                                                // program (patched)
    0x00, 0x90, 0x3C, 0x64,                                          // note on
    0x83, 0x60, 0x80, 0x3C, 0x00,                                    // note off one beat later
    0x00, 0xFF, 0x2F, 0x00,                                          // end of track
};
constexpr size_t kProgramAt = 24;

bool title_is(const unsigned char* data, long length, const char* word) {
  const size_t n = std::strlen(word);
  return length >= static_cast<long>(0x20 + n) && std::memcmp(data + 0x20, word, n) == 0;
}

}  // namespace

extern "C" {

void* rcpcvConvertFileFromBuffer(const unsigned char* data, long length, int mode, int, int, int, int) {
  if (data == nullptr || length < 32) return nullptr;
  if (std::memcmp(data, "RCM-", 4) != 0 && std::memcmp(data, "COME", 4) != 0) return nullptr;
  if (title_is(data, length, "fail:handle")) return nullptr;
  auto* c = new Conversion{};
  std::memcpy(c->smf, kSmf, sizeof kSmf);
  c->smf[kProgramAt] = static_cast<unsigned char>(10 + mode);
  c->length = sizeof kSmf;
  c->bytes = c->smf;
  if (title_is(data, length, "fail:length")) c->length = 0;
  if (title_is(data, length, "fail:huge")) c->length = 8L << 20;
  if (title_is(data, length, "fail:bytes")) c->bytes = nullptr;
  return c;
}

long rcpcvGetSMFLength(void* handle) { return static_cast<Conversion*>(handle)->length; }

#ifndef RCPCV_WITHOUT_GET_SMF
const unsigned char* rcpcvGetSMF(void* handle) { return static_cast<Conversion*>(handle)->bytes; }
#endif

void rcpcvDeleteObject(void* handle) { delete static_cast<Conversion*>(handle); }

}  // extern "C"

// The exports have the types the program calls them through.
static_assert(
    std::is_same_v<decltype(&rcpcvConvertFileFromBuffer), melvanor::midi::RcpcvConvertFileFromBuffer>);
static_assert(std::is_same_v<decltype(&rcpcvGetSMFLength), melvanor::midi::RcpcvGetSmfLength>);
static_assert(std::is_same_v<decltype(&rcpcvDeleteObject), melvanor::midi::RcpcvDeleteObject>);
#ifndef RCPCV_WITHOUT_GET_SMF
static_assert(std::is_same_v<decltype(&rcpcvGetSMF), melvanor::midi::RcpcvGetSmf>);
#endif
