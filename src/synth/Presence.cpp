/*
 * Delays stereo sound in place by carrying the tail of each block over to the next. A late copy of
 * the block is built from that tail and the block's own beginning; it then replaces one channel,
 * or run_cycle fades both channels between direct and late sound. The delay line and the cycle
 * live in the engine, so blocks must come in playing order.
 */
#include "synth/Presence.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/Message.h"
#include "common/OutputMode.h"
#include "common/Settings.h"
#include "synth/Engine.h"

namespace melvanor::synth {

namespace {

constexpr int32_t kFrames = kPresenceFrames;
constexpr int32_t kValues = kFrames * 2;

using Cycle = PresenceCycle;

// The phases do not follow their numbers: from 0 the cycle goes through 2, 3, 1, 4 and 5 back to
// 0.
constexpr int32_t kNextPhase[6] = {2, 4, 3, 1, 5, 0};

void set_channel(Cycle& cy, int32_t ch, double direct, double delayed, double direct_step, double delayed_step) {
  cy.direct[ch] = direct;
  cy.delayed[ch] = delayed;
  cy.direct_step[ch] = direct_step;
  cy.delayed_step[ch] = delayed_step;
}

// Each phase starts from exact gains, so rounding from a ramp's per-frame additions does not carry
// into the next one.
void enter_phase(Cycle& cy, int32_t phase, int32_t rate) {
  cy.phase = phase;
  cy.length = (phase <= 1 ? 10 : 1) * static_cast<int64_t>(rate);
  cy.left = cy.length;
  const double step = 1.0 / static_cast<double>(cy.length);
  constexpr int32_t L = 0, R = 1;
  switch (phase) {
    case 0:  // left delayed
      set_channel(cy, L, 0, 1, 0, 0);
      set_channel(cy, R, 1, 0, 0, 0);
      break;
    case 2:  // left from delayed to direct
      set_channel(cy, L, 0, 1, step, -step);
      set_channel(cy, R, 1, 0, 0, 0);
      break;
    case 3:  // right from direct to delayed
      set_channel(cy, L, 1, 0, 0, 0);
      set_channel(cy, R, 1, 0, -step, step);
      break;
    case 1:  // right delayed
      set_channel(cy, L, 1, 0, 0, 0);
      set_channel(cy, R, 0, 1, 0, 0);
      break;
    case 4:  // left from direct to delayed, right stays delayed
      set_channel(cy, L, 1, 0, -step, step);
      set_channel(cy, R, 0, 1, 0, 0);
      break;
    default:  // 5: right from delayed to direct, left stays delayed
      set_channel(cy, L, 0, 1, 0, 0);
      set_channel(cy, R, 0, 1, step, -step);
      break;
  }
}

inline int32_t mix_to_int32(double v) {
  // NaN differs from itself and becomes 0. The clamp must precede the cast, since converting an
  // out-of-range double is undefined.
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

void run_cycle(PresenceState& ps, int32_t* buffer, int32_t rate) {
  Cycle& cy = ps.cycle;
  if (!cy.started) {
    cy.started = true;
    enter_phase(cy, 0, rate);
  }
  int32_t k = 0;
  while (k < kFrames) {
    if (cy.left <= 0) enter_phase(cy, kNextPhase[cy.phase], rate);
    // A phase can end inside a block. At 44100 Hz phase 0 has 2728 frames left after 107 blocks,
    // so the next block takes those and then 1368 frames of phase 2.
    const int32_t span = static_cast<int32_t>(std::min<int64_t>(cy.left, kFrames - k));
    double dl = cy.direct[0], el = cy.delayed[0], dr = cy.direct[1], er = cy.delayed[1];
    const double sdl = cy.direct_step[0], sel = cy.delayed_step[0];
    const double sdr = cy.direct_step[1], ser = cy.delayed_step[1];
    for (int32_t j = k; j < k + span; ++j) {
      buffer[2 * j] = mix_to_int32(dl * buffer[2 * j] + el * ps.delayed[2 * j]);
      buffer[2 * j + 1] = mix_to_int32(dr * buffer[2 * j + 1] + er * ps.delayed[2 * j + 1]);
      dl += sdl, el += sel, dr += sdr, er += ser;
    }
    cy.direct[0] = dl, cy.delayed[0] = el, cy.direct[1] = dr, cy.delayed[1] = er;
    cy.left -= span;
    k += span;
  }
}

}  // namespace

int32_t presence_delay_values() {
  const common::RunSettings& opt = common::settings();
  const double ms = std::isfinite(opt.presence_amount) ? std::max(opt.presence_amount, 0.0) : 0.0;
  const double frames = std::trunc(common::output_rate() * 0.001 * ms);
  // Compared as a double, so a huge delay never reaches the cast. 25 ms at 44100 Hz is 1102.5
  // frames, cut to 1102, giving 2204 values; the even count keeps left and right in place.
  if (frames * 2 > kPresenceLine) {
    bool& warned = engine().presence.warned;
    if (!warned) {
      warned = true;
      common::message(common::MessageKind::Warning, common::MessageLevel::Normal,
                        "Presence delay of %g ms is longer than its delay line; %g ms are used", ms,
                        std::trunc(kPresenceLine / 2 * 1000.0 / std::max(common::output_rate(), 1)));
    }
    return kPresenceLine;
  }
  return static_cast<int32_t>(frames) * 2;
}

void presence_reset() {
  PresenceState& ps = engine().presence;
  std::memset(ps.line, 0, sizeof ps.line);
}

void presence(int32_t* buffer, int32_t frames) {
  const int32_t mode = common::settings().balance_mode;
  if (mode < 0 || mode > 2 || output_is_mono() || frames <= 0) return;
  frames = std::min(frames, kFrames);
  if (frames < kFrames) std::memset(buffer + 2 * frames, 0, sizeof(int32_t) * 2 * (kFrames - frames));

  PresenceState& ps = engine().presence;
  const int32_t d = presence_delay_values();
  // The line is read here before it is refilled below, and all three copies precede any change to
  // the buffer. With d = 2204, the late block is 2204 old values and then the buffer's first 5988.
  std::memcpy(ps.delayed, ps.line, sizeof(int32_t) * d);
  std::memcpy(ps.delayed + d, buffer, sizeof(int32_t) * (kValues - d));
  std::memcpy(ps.line, buffer + kValues - d, sizeof(int32_t) * d);

  if (mode == 2) {
    run_cycle(ps, buffer, std::max(common::output_rate(), 1));
    return;
  }
  // The mode serves as the channel index: 0 replaces the left values, 1 the right ones.
  for (int32_t j = mode; j < kValues; j += 2) buffer[j] = ps.delayed[j];
}

}  // namespace melvanor::synth
