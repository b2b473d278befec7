#pragma once
// Pre-resampling: a fixed-note sample without loop (typically a drum) is converted
// once, at load time, to the output rate at its fixed note, so that playing it needs
// no interpolation. The patch loader and the SoundFont builder call it.
#include "instruments/Instrument.h"

namespace melvanor::instruments {

// Converts s in place when s.fixedNote != 0 and it does not loop: the data are
// replaced by data at the output rate, dataLength and the loop points are scaled,
// sampleRate becomes 0. A sample that cannot be converted (fewer than two output
// samples, a result beyond 2^19 - 1 points or more than 256 times longer than the
// data, an invalid rate or root frequency) is left as it is and plays by
// interpolation. Returns whether it was converted.
bool pre_resample(Sample& s);

}  // namespace melvanor::instruments
