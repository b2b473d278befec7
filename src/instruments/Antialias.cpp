#include "instruments/Antialias.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "common/Message.h"

namespace melvanor::instruments {

namespace {

using common::MessageKind;
using common::MessageLevel;

constexpr int32_t kTaps = 20;
constexpr int32_t kHalf = kTaps / 2;

// Modified Bessel function of order 0, as a power series.
double bessel_i0(double x) {
  double term = 1.0;
  double sum = 1.0;
  for (int32_t k = 1; k <= 26; ++k) {
    term *= 0.5 * x / k;
    const double square = term * term;
    sum += square;
    if (square < 1e-8 * sum) break;
  }
  return sum;
}

// h[9 - i] = h[10 + i] = g[i]: the ideal low-pass at fc (fraction of the sample
// rate's Nyquist band that the output keeps) under a Kaiser window.
void design_filter(double fc, double h[kTaps]) {
  const double beta = std::pow(11.1225968, 0.4) + 1.5014944;
  const double n2 = static_cast<double>((2 * kHalf - 1) * (2 * kHalf - 1));
  const double i0_beta = bessel_i0(beta);
  for (int32_t i = 0; i < kHalf; ++i) {
    const double x = (i + 0.5) * std::numbers::pi;
    const double ideal = std::sin(fc * x) / x;
    const double w = bessel_i0(beta * std::sqrt(1.0 - 4.0 * (i + 0.5) * (i + 0.5) / n2)) / i0_beta;
    h[kHalf - 1 - i] = h[kHalf + i] = ideal * w;
  }
}

}  // namespace

void antialias(int16_t* data, int32_t n, int32_t sample_rate, int32_t output_rate) {
  common::message(MessageKind::Info, MessageLevel::Detail, "Antialiasing: Fsample=%iKHz", sample_rate);
  if (output_rate >= sample_rate || data == nullptr || n <= 0) return;

  const double fc = static_cast<double>(output_rate) / sample_rate;
  common::message(MessageKind::Info, MessageLevel::Detail, "Antialiasing: cutoff=%f%%", fc * 100.0);
  double h[kTaps];
  design_filter(fc, h);

  // A copy of the input with kHalf zeros on either side, so the taps never test bounds:
  // y[i] = sum h[k] x[i - 10 + k] = sum h[k] padded[i + k].
  std::vector<double> padded(static_cast<size_t>(n) + kTaps, 0.0);
  for (int32_t i = 0; i < n; ++i) padded[i + kHalf] = data[i];

  int32_t clipped = 0;
  const double* in = padded.data();
  for (int32_t i = 0; i < n; ++i) {
    double y = 0.0;
    for (int32_t k = 0; k < kTaps; ++k) y += h[k] * in[i + k];
    if (y > 32767.0) {
      y = 32767.0;
      ++clipped;
    } else if (y < -32768.0) {
      y = -32768.0;
      ++clipped;
    }
    data[i] = static_cast<int16_t>(y);  // truncates toward zero
  }
  if (clipped > 0) {
    common::message(MessageKind::Info, MessageLevel::Detail, "Saturation %2.3f %%.",
                      clipped * 100.0 / n);
  }
}

}  // namespace melvanor::instruments
