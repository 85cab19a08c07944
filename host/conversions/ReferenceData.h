#pragma once
// The published coefficients that the conversions evaluate. Each set is a
// copy of a file in data/, which names its source; the suite checks every
// number here against those files.

#include <span>

#include "Conversions.h"

namespace varnex::conversions::detail {

// One piece of a reference function: E = sum c_i t^i for low <= t <= high.
struct PolynomialSegment {
  double low;
  double high;
  std::span<const double> c;
};

// The extra term of type K above 0 degC: a0 exp(a1 (t - a2)^2).
struct ExponentialTerm {
  double a0;
  double a1;
  double a2;
};

struct ThermocoupleTable {
  std::span<const PolynomialSegment> segments;
  const ExponentialTerm* exponential;  // on the last segment; null when none
};

// Null for a type whose data this library does not hold (type L).
const ThermocoupleTable* thermocoupleTable(Thermocouple type) noexcept;

// ITS-90 reference functions: A (low range), B (its inverse), C (high range),
// D (its inverse).
std::span<const double> its90A() noexcept;
std::span<const double> its90B() noexcept;
std::span<const double> its90C() noexcept;
std::span<const double> its90D() noexcept;

// IEC 60751 constants.
struct Iec60751Constants {
  double r0;
  double a;
  double b;
  double c;
  double lowCelsius;
  double highCelsius;
};
inline constexpr Iec60751Constants kIec60751{100.0, 3.9083e-3, -5.775e-7, -4.183e-12, -200.0, 850.0};

}  // namespace varnex::conversions::detail
