// Thermistors (Steinhart-Hart), polynomial and linear conversions, and the
// scaling of a 4-20 mA transmitter signal.

#include <cmath>
#include <initializer_list>

#include "Conversions.h"
#include "Solve.h"

namespace varnex::conversions {
namespace {

constexpr Result outOfRange() noexcept { return {0.0, ConversionError::OutOfRange}; }
constexpr Result missing() noexcept { return {0.0, ConversionError::CoefficientsMissing}; }

Result finiteOrOutOfRange(double value) noexcept {
  if (!std::isfinite(value)) return outOfRange();
  return {value, ConversionError::None};
}

bool allFinite(std::initializer_list<double> values) noexcept {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

Result steinhartHartTemperature(double a, double b, double c, double ohm) noexcept {
  if (!allFinite({a, b, c})) return missing();
  if (!(ohm > 0.0) || !std::isfinite(ohm)) return outOfRange();
  const double y = std::log(ohm);
  const double inverseKelvin = a + b * y + c * y * y * y;
  if (!(inverseKelvin > 0.0)) return outOfRange();
  return finiteOrOutOfRange(celsiusFromKelvin(1.0 / inverseKelvin));
}

Result steinhartHartResistance(double a, double b, double c, double celsius) noexcept {
  if (!allFinite({a, b, c})) return missing();
  const double kelvin = kelvinFromCelsius(celsius);
  if (!(kelvin > 0.0) || !std::isfinite(kelvin)) return outOfRange();
  // Solve c y^3 + b y + (a - 1/T) = 0 for y = ln R.
  const double x = a - 1.0 / kelvin;
  double y = 0.0;
  if (c == 0.0) {
    if (b == 0.0) return outOfRange();
    y = -x / b;
  } else {
    const double p = b / c, q = x / c;
    const double discriminant = q * q / 4.0 + p * p * p / 27.0;
    // Below zero the equation has three real roots: the resistance is not
    // single-valued at this temperature.
    if (discriminant < 0.0) return outOfRange();
    const double s = std::sqrt(discriminant);
    y = std::cbrt(-q / 2.0 + s) + std::cbrt(-q / 2.0 - s);
    // The closed form loses digits to cancellation; two Newton steps on the
    // equation itself restore them.
    for (int i = 0; i < 2; ++i) {
      const double slope = b + 3.0 * c * y * y;
      if (slope == 0.0) break;
      y -= (x + b * y + c * y * y * y) / slope;
    }
  }
  const double ohm = std::exp(y);
  if (!(ohm > 0.0)) return outOfRange();
  return finiteOrOutOfRange(ohm);
}

Result polynomialTemperature(const double* c, unsigned count, double x) noexcept {
  if (c == nullptr || count == 0) return missing();
  if (!std::isfinite(x)) return outOfRange();
  return finiteOrOutOfRange(detail::polynomial(c, count, x));
}

Result polynomialMeasurand(const double* c, unsigned count, double celsius) noexcept {
  if (c == nullptr || count == 0) return missing();
  if (!std::isfinite(celsius)) return outOfRange();
  // Newton's method from the linear part of the polynomial.
  double x = (count > 1 && c[1] != 0.0) ? (celsius - c[0]) / c[1] : 0.0;
  for (int i = 0; i < 100; ++i) {
    double value = 0.0, slope = 0.0;
    detail::polynomialWithSlope(c, count, x, value, slope);
    const double residual = value - celsius;
    if (std::fabs(residual) <= 1e-12 * (1.0 + std::fabs(celsius))) return finiteOrOutOfRange(x);
    if (slope == 0.0 || !std::isfinite(slope)) return outOfRange();
    const double step = residual / slope;
    x -= step;
    if (!std::isfinite(x)) return outOfRange();
    if (std::fabs(step) <= 1e-14 * (1.0 + std::fabs(x))) {
      // The step has stopped moving x: accept when t is met to the digits
      // that the polynomial's own rounding leaves.
      detail::polynomialWithSlope(c, count, x, value, slope);
      if (std::fabs(value - celsius) <= 1e-9 * (1.0 + std::fabs(celsius))) return {x, ConversionError::None};
      return outOfRange();
    }
  }
  return outOfRange();
}

Result linearTemperature(double offset, double slope, double x) noexcept {
  if (!allFinite({offset, slope})) return missing();
  if (!std::isfinite(x)) return outOfRange();
  return finiteOrOutOfRange(offset + slope * x);
}

Result linearMeasurand(double offset, double slope, double celsius) noexcept {
  if (!allFinite({offset, slope})) return missing();
  if (!std::isfinite(celsius) || slope == 0.0) return outOfRange();
  return finiteOrOutOfRange((celsius - offset) / slope);
}

Result currentLoopTemperature(double milliampere, std::optional<double> minimum,
                              std::optional<double> maximum) noexcept {
  if (!minimum || !maximum || !allFinite({*minimum, *maximum}) || *minimum == *maximum) return missing();
  if (!(milliampere >= kLoopMinimumMilliampere && milliampere <= kLoopMaximumMilliampere)) return outOfRange();
  return finiteOrOutOfRange(*minimum + (milliampere - 4.0) / 16.0 * (*maximum - *minimum));
}

Result currentLoopCurrent(double celsius, std::optional<double> minimum, std::optional<double> maximum) noexcept {
  if (!minimum || !maximum || !allFinite({*minimum, *maximum}) || *minimum == *maximum) return missing();
  if (!std::isfinite(celsius)) return outOfRange();
  const double milliampere = 4.0 + 16.0 * (celsius - *minimum) / (*maximum - *minimum);
  if (!(milliampere >= kLoopMinimumMilliampere && milliampere <= kLoopMaximumMilliampere)) return outOfRange();
  return {milliampere, ConversionError::None};
}

}  // namespace varnex::conversions
