// Thermocouples: the reference functions of their standards (E in millivolt
// with the reference junction at 0 degC) and their inverses, solved from the
// reference functions rather than taken from the published inverse
// polynomials, which hold only to some hundredths of a degree.
//
// Type L has no reference function here: its standard defines it by a table
// that this library does not hold, so it answers Unsupported.

#include <cmath>

#include "Conversions.h"
#include "ReferenceData.h"
#include "Solve.h"

namespace varnex::conversions {
namespace {

// The emf of type B has a minimum near 21 degC and returns to 0 mV near
// 42 degC; above 50 degC it is single-valued.
constexpr double kTypeBInverseLowCelsius = 50.0;

// E and dE/dt at t inside the table's range.
void emfWithSlope(const detail::ThermocoupleTable& table, double t, double& emf, double& slope) noexcept {
  const auto& segments = table.segments;
  size_t i = 0;
  while (i + 1 < segments.size() && t > segments[i].high) ++i;
  const auto& segment = segments[i];
  detail::polynomialWithSlope(segment.c.data(), static_cast<unsigned>(segment.c.size()), t, emf, slope);
  if (table.exponential != nullptr && i + 1 == segments.size()) {
    const auto& x = *table.exponential;
    const double d = t - x.a2;
    const double term = x.a0 * std::exp(x.a1 * d * d);
    emf += term;
    slope += term * 2.0 * x.a1 * d;
  }
}

}  // namespace

Range thermocoupleRange(Thermocouple type) noexcept {
  const auto* table = detail::thermocoupleTable(type);
  if (table == nullptr) return {0.0, 0.0};
  return {table->segments.front().low, table->segments.back().high};
}

Range thermocoupleInverseRange(Thermocouple type) noexcept {
  Range range = thermocoupleRange(type);
  if (type == Thermocouple::B) range.low = kTypeBInverseLowCelsius;
  return range;
}

Result thermocoupleEmf(Thermocouple type, double celsius) noexcept {
  const auto* table = detail::thermocoupleTable(type);
  if (table == nullptr) return {0.0, ConversionError::Unsupported};
  const Range range = thermocoupleRange(type);
  if (!(celsius >= range.low && celsius <= range.high)) return {0.0, ConversionError::OutOfRange};
  double emf = 0.0, slope = 0.0;
  emfWithSlope(*table, celsius, emf, slope);
  return {emf, ConversionError::None};
}

Result thermocoupleTemperature(Thermocouple type, double millivolt) noexcept {
  const auto* table = detail::thermocoupleTable(type);
  if (table == nullptr) return {0.0, ConversionError::Unsupported};
  if (!std::isfinite(millivolt)) return {0.0, ConversionError::OutOfRange};
  const Range range = thermocoupleInverseRange(type);
  const auto solved =
      detail::solveRising([table](double t, double& emf, double& slope) { emfWithSlope(*table, t, emf, slope); },
                          millivolt, range.low, range.high, 1e-9);
  if (!solved.found) return {0.0, ConversionError::OutOfRange};
  return {solved.x, ConversionError::None};
}

}  // namespace varnex::conversions
