#pragma once
// Root finding for the inverse conversions: a safeguarded Newton iteration on
// a bracket [low, high] over which the function rises monotonically.

#include <cmath>

namespace varnex::conversions::detail {

struct SolveResult {
  double x;
  bool found;
};

// Finds x in [low, high] with f(x) = target, where `evaluate(x, value,
// slope)` gives f and f' at x and f rises over the bracket. The search starts
// at `guess` when it lies inside the bracket, else at the linear
// interpolation over it. A Newton step that would leave the bracket is
// replaced by a bisection. Stops when the step is below `tolerance`; answers
// found = false when the target lies outside [f(low), f(high)].
template <typename Evaluate>
SolveResult solveRising(Evaluate&& evaluate, double target, double low, double high, double tolerance,
                        double guess = NAN) noexcept {
  double fLow = 0.0, fHigh = 0.0, slope = 0.0;
  evaluate(low, fLow, slope);
  evaluate(high, fHigh, slope);
  if (!(target >= fLow && target <= fHigh)) return {0.0, false};
  if (target == fLow) return {low, true};
  if (target == fHigh) return {high, true};
  double x = (guess > low && guess < high) ? guess : low + (target - fLow) * (high - low) / (fHigh - fLow);
  for (int i = 0; i < 200; ++i) {
    double value = 0.0;
    evaluate(x, value, slope);
    const double residual = value - target;
    if (residual == 0.0) return {x, true};
    if (residual < 0.0) {
      low = x;
    } else {
      high = x;
    }
    double next = (slope > 0.0) ? x - residual / slope : low - 1.0;
    if (!(next > low && next < high)) next = 0.5 * (low + high);
    const double step = std::fabs(next - x);
    x = next;
    if (step <= tolerance || high - low <= tolerance) return {x, true};
  }
  return {x, true};
}

// c[0] + c[1] x + ... + c[n-1] x^(n-1) and its derivative, by Horner's rule.
inline void polynomialWithSlope(const double* c, unsigned n, double x, double& value, double& slope) noexcept {
  value = 0.0;
  slope = 0.0;
  for (unsigned i = n; i-- > 0;) {
    slope = slope * x + value;
    value = value * x + c[i];
  }
}

inline double polynomial(const double* c, unsigned n, double x) noexcept {
  double value = 0.0;
  for (unsigned i = n; i-- > 0;) value = value * x + c[i];
  return value;
}

}  // namespace varnex::conversions::detail
