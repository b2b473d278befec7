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

constexpr int32_t kFrames = 4096;
constexpr int32_t kValues = kFrames * 2;

alignas(16) int32_t g_line[kPresenceLine];     // the last d values of the previous block
alignas(16) int32_t g_delayed[kValues];        // this block, d values late
bool g_warned = false;

// The alternating mode's cycle: 0 left delayed (10 s), 2 left back to direct (1 s),
// 3 right to delayed (1 s), 1 right delayed (10 s), 4 left to delayed (1 s), 5 right
// back to direct (1 s), then 0 again.
struct Cycle {
  bool started = false;
  int32_t phase = 0;
  int64_t left = 0;    // frames left in the phase
  int64_t length = 0;  // frames of the phase
  // Per channel: gain of the direct and of the delayed signal, and their step per frame.
  double direct[2] = {0, 1};
  double delayed[2] = {1, 0};
  double direct_step[2] = {0, 0};
  double delayed_step[2] = {0, 0};
};
Cycle g_cycle;

constexpr int32_t kNextPhase[6] = {2, 4, 3, 1, 5, 0};

void set_channel(Cycle& cy, int32_t ch, double direct, double delayed, double direct_step, double delayed_step) {
  cy.direct[ch] = direct;
  cy.delayed[ch] = delayed;
  cy.direct_step[ch] = direct_step;
  cy.delayed_step[ch] = delayed_step;
}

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
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

void run_cycle(int32_t* buffer, int32_t rate) {
  Cycle& cy = g_cycle;
  if (!cy.started) {
    cy.started = true;
    enter_phase(cy, 0, rate);
  }
  int32_t k = 0;
  while (k < kFrames) {
    if (cy.left <= 0) enter_phase(cy, kNextPhase[cy.phase], rate);
    const int32_t span = static_cast<int32_t>(std::min<int64_t>(cy.left, kFrames - k));
    double dl = cy.direct[0], el = cy.delayed[0], dr = cy.direct[1], er = cy.delayed[1];
    const double sdl = cy.direct_step[0], sel = cy.delayed_step[0];
    const double sdr = cy.direct_step[1], ser = cy.delayed_step[1];
    for (int32_t j = k; j < k + span; ++j) {
      buffer[2 * j] = mix_to_int32(dl * buffer[2 * j] + el * g_delayed[2 * j]);
      buffer[2 * j + 1] = mix_to_int32(dr * buffer[2 * j + 1] + er * g_delayed[2 * j + 1]);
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
  if (frames * 2 > kPresenceLine) {
    if (!g_warned) {
      g_warned = true;
      common::message(common::MessageKind::Warning, common::MessageLevel::Normal,
                        "Presence delay of %g ms is longer than its delay line; %g ms are used", ms,
                        std::trunc(kPresenceLine / 2 * 1000.0 / std::max(common::output_rate(), 1)));
    }
    return kPresenceLine;
  }
  return static_cast<int32_t>(frames) * 2;
}

void presence_reset() { std::memset(g_line, 0, sizeof g_line); }

void presence(int32_t* buffer, int32_t frames) {
  const int32_t mode = common::settings().balance_mode;
  if (mode < 0 || mode > 2 || output_is_mono() || frames <= 0) return;
  frames = std::min(frames, kFrames);
  if (frames < kFrames) std::memset(buffer + 2 * frames, 0, sizeof(int32_t) * 2 * (kFrames - frames));

  const int32_t d = presence_delay_values();
  std::memcpy(g_delayed, g_line, sizeof(int32_t) * d);
  std::memcpy(g_delayed + d, buffer, sizeof(int32_t) * (kValues - d));
  std::memcpy(g_line, buffer + kValues - d, sizeof(int32_t) * d);

  if (mode == 2) {
    run_cycle(buffer, std::max(common::output_rate(), 1));
    return;
  }
  for (int32_t j = mode; j < kValues; j += 2) buffer[j] = g_delayed[j];
}

}  // namespace melvanor::synth
