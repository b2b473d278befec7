// Choosing the samples that sound for a note-on.
#include <algorithm>
#include <cstdlib>

#include "common/Message.h"
#include "instruments/ToneBank.h"

namespace melvanor::instruments {

namespace {

using common::message;
using common::MessageKind;
using common::MessageLevel;

int32_t clamp_note(int32_t note) { return std::clamp(note, 0, 127); }

// Every sample whose velocity and key ranges hold the note sounds (layers), in array
// order; when none does, the one whose root frequency lies nearest.
int32_t choose_samples(Sample* samples, int32_t count, int32_t note, int32_t velocity, NoteChoice* choices) {
  if (samples == nullptr || count <= 0) return 0;
  const int32_t f = note_frequency[clamp_note(note)];
  if (count == 1) {
    choices[0] = {&samples[0], f};
    return 1;
  }
  int32_t chosen = 0;
  for (int32_t i = 0; i < count && chosen < kMaxNoteChoices; ++i) {
    const Sample& s = samples[i];
    if (s.lowVelocity <= velocity && velocity <= s.highVelocity && s.lowFreq <= f && f <= s.highFreq) {
      choices[chosen++] = {&samples[i], f};
    }
  }
  if (chosen > 0) return chosen;
  int32_t nearest = 0;
  int64_t best = std::llabs(static_cast<int64_t>(samples[0].rootFreq) - f);
  for (int32_t i = 1; i < count; ++i) {
    const int64_t distance = std::llabs(static_cast<int64_t>(samples[i].rootFreq) - f);
    if (distance < best) {
      best = distance;
      nearest = i;
    }
  }
  choices[0] = {&samples[nearest], f};
  return 1;
}

}  // namespace

int32_t select_note_samples(const NoteRequest& request, NoteChoice* choices) {
  if (request.special_patch != 0) {
    SpecialPatch* patch = special_patch(request.special_patch);
    if (patch == nullptr) {
      message(MessageKind::Warning, MessageLevel::Verbose, "Strange: Special patch %d is not installed",
              request.special_patch);
      return 0;
    }
    return choose_samples(patch->instrument.samples, patch->instrument.sampleCount, request.note, request.velocity,
                          choices);
  }

  if (request.drum) {
    int32_t bank = request.bank;
    int32_t note = request.note;
    map_instrument(request.map_id, bank, note);
    Instrument* instrument = instrument_for_program(true, bank, note);
    if (instrument == nullptr) return 0;
    if (instrument->kind == kInstrumentPatch && instrument->sampleCount != 1) {
      message(MessageKind::Warning, MessageLevel::Verbose, "Strange: percussion instrument with %d samples!",
              instrument->sampleCount);
    }
    if (instrument->sampleCount <= 0) return 0;
    if (instrument->kind == kInstrumentSoundFont) {
      // A SoundFont drum note may carry several samples: the halves of a stereo pair,
      // velocity layers. They are chosen by key and velocity as melodic samples are, and
      // each plays at the pitch of its own fixed key.
      const int32_t chosen =
          choose_samples(instrument->samples, instrument->sampleCount, note, request.velocity, choices);
      for (int32_t i = 0; i < chosen; ++i) {
        const int32_t fixed = choices[i].sample->fixedNote;
        if (fixed != 0) choices[i].frequency = note_frequency[clamp_note(fixed)];
      }
      return chosen;
    }
    Sample& first = instrument->samples[0];
    if (first.fixedNote != 0) note = first.fixedNote;
    choices[0] = {&first, note_frequency[clamp_note(note)]};
    return 1;
  }

  Instrument* instrument = nullptr;
  if (request.program == -1) {
    instrument = default_instrument();
  } else {
    int32_t bank = request.bank;
    int32_t program = request.program;
    map_instrument(request.map_id, bank, program);
    instrument = instrument_for_program(false, bank, program);
  }
  if (instrument == nullptr || instrument->sampleCount <= 0) return 0;
  const int32_t fixed = instrument->samples[0].fixedNote;
  const int32_t note = clamp_note((fixed != 0 ? fixed : request.note) + request.key_shift);
  return choose_samples(instrument->samples, instrument->sampleCount, note, request.velocity, choices);
}

}  // namespace melvanor::instruments
