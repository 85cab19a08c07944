#pragma once
// Root finding for the inverse conversions: a safeguarded Newton iteration on
// a bracket [low, high] over which the function rises monotonically.

#include <cmath>

#include "Conversions.h"

namespace varnex::conversions::detail {

struct SolveResult {
  double x;
  bool found;
};

// True when `value` lies within kRangeEndTolerance of `end`; `span` is the
// magnitude that stands in for an end value of 0.
inline bool atRangeEnd(double value, double end, double span) noexcept {
  const double scale = end != 0.0 ? std::fabs(end) : std::fabs(span);
  return std::fabs(value - end) <= kRangeEndTolerance * scale;
}

// Finds x in [low, high] with f(x) = target, where `evaluate(x, value,
// slope)` gives f and f' at x and f rises over the bracket. The search starts
// at `guess` when it lies inside the bracket, else at the linear
// interpolation over it. A Newton step that would leave the bracket is
// replaced by a bisection. Stops when the step is below `tolerance`. A target
// just beyond f(low) or f(high) (atRangeEnd) answers that end of the bracket;
// one further outside [f(low), f(high)] answers found = false.
template <typename Evaluate>
SolveResult solveRising(Evaluate&& evaluate, double target, double low, double high, double tolerance,
                        double guess = NAN) noexcept {
  double fLow = 0.0, fHigh = 0.0, slope = 0.0;
  evaluate(low, fLow, slope);
  evaluate(high, fHigh, slope);
  if (!(target > fLow && target < fHigh)) {
    if (target <= fLow && atRangeEnd(target, fLow, fHigh - fLow)) return {low, true};
    if (target >= fHigh && atRangeEnd(target, fHigh, fHigh - fLow)) return {high, true};
    return {0.0, false};
  }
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
