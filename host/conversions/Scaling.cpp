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

// A temperature in degrees Celsius as a result: out of range below absolute
// zero (one just below it, by the range-end rule, is absolute zero) or when
// it is not finite.
Result celsiusOrOutOfRange(double celsius) noexcept {
  const auto bounded = withinRange(celsius, kAbsoluteZeroCelsius, HUGE_VAL);
  if (!bounded) return outOfRange();
  return {*bounded, ConversionError::None};
}

// A temperature asked for: finite and not below absolute zero.
bool physical(double celsius) noexcept { return std::isfinite(celsius) && celsius >= kAbsoluteZeroCelsius; }

bool allFinite(std::initializer_list<double> values) noexcept {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

std::optional<double> withinRange(double value, double low, double high) noexcept {
  if (!std::isfinite(value)) return std::nullopt;
  if (value >= low && value <= high) return value;
  const double span = std::isfinite(high - low) ? high - low : 1.0;
  if (value < low && detail::atRangeEnd(value, low, span)) return low;
  if (value > high && detail::atRangeEnd(value, high, span)) return high;
  return std::nullopt;
}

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
  // Solve g(y) = b y + c y^3 = 1/T - a for y = ln R. g' = b + 3 c y^2.
  const double target = 1.0 / kelvin - a;
  double y = 0.0;
  if (c == 0.0) {
    if (b == 0.0) return outOfRange();
    y = target / b;
  } else if (b * c >= 0.0) {
    // g is monotonic over every y: one real root, by Cardano's formula for
    // y^3 + p y + q = 0.
    const double p = b / c, q = -target / c;
    const double s = std::sqrt(q * q / 4.0 + p * p * p / 27.0);
    y = std::cbrt(-q / 2.0 + s) + std::cbrt(-q / 2.0 - s);
    // The closed form loses digits to cancellation; two Newton steps on the
    // equation itself restore them.
    for (int i = 0; i < 2; ++i) {
      const double slope = b + 3.0 * c * y * y;
      if (slope == 0.0) break;
      y -= (b * y + c * y * y * y - target) / slope;
    }
  } else {
    // b and c of opposite signs: g is monotonic between its stationary points
    // -y* and y*, y* = sqrt(-b / 3c), where the b term that a thermistor's
    // fit is made of dominates; beyond them the cubic term turns g back.
    // The resistance is the root on that middle piece (ln R up to y*: for
    // usual sets far outside any resistance a thermistor has); a temperature
    // that the piece does not reach is outside the range.
    const double edge = std::sqrt(-b / (3.0 * c));
    const double sign = b > 0.0 ? 1.0 : -1.0;  // g rising or falling there
    const auto solved = detail::solveRising(
        [b, c, sign](double v, double& value, double& slope) {
          value = sign * (b * v + c * v * v * v);
          slope = sign * (b + 3.0 * c * v * v);
        },
        sign * target, -edge, edge, 1e-14 * (1.0 + edge));
    if (!solved.found) return outOfRange();
    y = solved.x;
  }
  const double ohm = std::exp(y);
  if (!(ohm > 0.0)) return outOfRange();
  return finiteOrOutOfRange(ohm);
}

Result polynomialTemperature(const double* c, unsigned count, double x) noexcept {
  if (c == nullptr || count == 0) return missing();
  if (!std::isfinite(x)) return outOfRange();
  return celsiusOrOutOfRange(detail::polynomial(c, count, x));
}

Result polynomialMeasurand(const double* c, unsigned count, double celsius) noexcept {
  if (c == nullptr || count == 0) return missing();
  if (!physical(celsius)) return outOfRange();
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
  return celsiusOrOutOfRange(offset + slope * x);
}

Result linearMeasurand(double offset, double slope, double celsius) noexcept {
  if (!allFinite({offset, slope})) return missing();
  if (!physical(celsius) || slope == 0.0) return outOfRange();
  return finiteOrOutOfRange((celsius - offset) / slope);
}

Result currentLoopTemperature(double milliampere, std::optional<double> minimum,
                              std::optional<double> maximum) noexcept {
  if (!minimum || !maximum || !allFinite({*minimum, *maximum}) || *minimum == *maximum) return missing();
  const auto band = withinRange(milliampere, kLoopMinimumMilliampere, kLoopMaximumMilliampere);
  if (!band) return outOfRange();
  return celsiusOrOutOfRange(*minimum + (*band - 4.0) / 16.0 * (*maximum - *minimum));
}

Result currentLoopCurrent(double celsius, std::optional<double> minimum, std::optional<double> maximum) noexcept {
  if (!minimum || !maximum || !allFinite({*minimum, *maximum}) || *minimum == *maximum) return missing();
  if (!physical(celsius)) return outOfRange();
  const double milliampere = 4.0 + 16.0 * (celsius - *minimum) / (*maximum - *minimum);
  const auto band = withinRange(milliampere, kLoopMinimumMilliampere, kLoopMaximumMilliampere);
  if (!band) return outOfRange();
  return {*band, ConversionError::None};
}

}  // namespace varnex::conversions
