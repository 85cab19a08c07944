// ITS-90 reference functions of standard platinum resistance thermometers
// and the deviation functions of the subranges a probe can be calibrated
// over, as the International Temperature Scale of 1990 defines them.

#include <cmath>

#include "Conversions.h"
#include "ReferenceData.h"
#include "Solve.h"

namespace varnex::conversions {
namespace {

// The four functions (coefficients in ReferenceData.cpp):
//   ln Wr = A0 + sum A_i ((ln(T/273.16 K) + 1.5) / 1.5)^i   13.8033 K to 273.16 K
//   T/273.16 K = B0 + sum B_i ((Wr^(1/6) - 0.65) / 0.35)^i  its inverse
//   Wr = C0 + sum C_i ((T/K - 754.15) / 481)^i             0 degC to 961.78 degC
//   T/K - 273.15 = D0 + sum D_i ((Wr - 2.64) / 1.64)^i      its inverse

double evaluate(std::span<const double> c, double x) noexcept {
  return detail::polynomial(c.data(), static_cast<unsigned>(c.size()), x);
}
void evaluateWithSlope(std::span<const double> c, double x, double& value, double& slope) noexcept {
  detail::polynomialWithSlope(c.data(), static_cast<unsigned>(c.size()), x, value, slope);
}

constexpr double kLowestKelvin = 13.8033;    // triple point of equilibrium hydrogen
constexpr double kHighestKelvin = 1234.93;   // freezing point of silver
constexpr double kArgonKelvin = 83.8058;     // triple point of argon
constexpr double kMercuryKelvin = 234.3156;  // triple point of mercury
constexpr double kGalliumKelvin = 302.9146;  // melting point of gallium
// How far a temperature may lie outside a subrange and still count as in it:
// room for the rounding of degC to kelvin, and for the 1e-8 by which the two
// reference functions miss W = 1 at the triple point of water (a few uK).
constexpr double kSubrangeSlackKelvin = 1e-5;

// Wr and dWr/dT at T (kelvin, inside the reference range).
void referenceWithSlope(double kelvin, double& wr, double& slope) noexcept {
  if (kelvin < kWaterTriplePointKelvin) {
    const double x = (std::log(kelvin / kWaterTriplePointKelvin) + 1.5) / 1.5;
    double lnW = 0.0, dLnW = 0.0;
    evaluateWithSlope(detail::its90A(), x, lnW, dLnW);
    wr = std::exp(lnW);
    slope = wr * dLnW / (1.5 * kelvin);
  } else {
    const double x = (kelvin - 754.15) / 481.0;
    double dW = 0.0;
    evaluateWithSlope(detail::its90C(), x, wr, dW);
    slope = dW / 481.0;
  }
}

bool insideReference(double kelvin) noexcept { return kelvin >= kLowestKelvin && kelvin <= kHighestKelvin; }

double referenceAt(double kelvin) noexcept {
  double wr = 0.0, slope = 0.0;
  referenceWithSlope(kelvin, wr, slope);
  return wr;
}

Range subrangeKelvin(Its90Form form) noexcept {
  if (form == Its90Form::HgToGa) return {kMercuryKelvin, kGalliumKelvin};
  return {kArgonKelvin, kWaterTriplePointKelvin};
}

bool insideSubrange(Its90Form form, double kelvin) noexcept {
  const Range range = subrangeKelvin(form);
  return kelvin >= range.low - kSubrangeSlackKelvin && kelvin <= range.high + kSubrangeSlackKelvin;
}

// W - (W - Wr) = Wr as a function of W, with its derivative.
void referenceOfRatio(const Its90Coefficients& its90, double w, double& wr, double& slope) noexcept {
  const double d = w - 1.0;
  if (its90.form == Its90Form::HgToGa) {
    wr = w - (its90.a * d + its90.b * d * d);
    slope = 1.0 - its90.a - 2.0 * its90.b * d;
  } else {
    const double lnW = std::log(w);
    wr = w - (its90.a * d + its90.b * d * lnW);
    slope = 1.0 - its90.a - its90.b * (lnW + d / w);
  }
}

bool usable(const Its90Coefficients& its90) noexcept {
  return its90.rWtp > 0.0 && std::isfinite(its90.rWtp) && std::isfinite(its90.a) && std::isfinite(its90.b);
}

}  // namespace

Result its90ReferenceRatio(double kelvin) noexcept {
  if (!insideReference(kelvin)) return {0.0, ConversionError::OutOfRange};
  return {referenceAt(kelvin), ConversionError::None};
}

Result its90ReferenceTemperatureApproximation(double wr) noexcept {
  if (!(wr >= referenceAt(kLowestKelvin) && wr <= referenceAt(kHighestKelvin)))
    return {0.0, ConversionError::OutOfRange};
  if (wr < 1.0) {
    const double x = (std::pow(wr, 1.0 / 6.0) - 0.65) / 0.35;
    return {kWaterTriplePointKelvin * evaluate(detail::its90B(), x), ConversionError::None};
  }
  const double x = (wr - 2.64) / 1.64;
  return {273.15 + evaluate(detail::its90D(), x), ConversionError::None};
}

Result its90ReferenceTemperature(double wr) noexcept {
  const Result guess = its90ReferenceTemperatureApproximation(wr);
  if (!guess.ok()) return guess;
  // Each branch of the reference function is solved on its own range, so
  // that the two functions' slight disagreement at 273.16 K cannot trap the
  // search.
  const bool low = wr < 1.0;
  const double lowest = low ? kLowestKelvin : kWaterTriplePointKelvin;
  const double highest = low ? kWaterTriplePointKelvin : kHighestKelvin;
  const auto solved = detail::solveRising(
      [low](double kelvin, double& value, double& slope) {
        // Evaluate the branch that was chosen, also at its end point.
        if (low && kelvin >= kWaterTriplePointKelvin) kelvin = std::nextafter(kWaterTriplePointKelvin, 0.0);
        referenceWithSlope(kelvin, value, slope);
      },
      wr, lowest, highest, 1e-10, guess.value);
  // The two branches meet within 1e-8 of W = 1; a ratio in that gap belongs
  // to the triple point itself.
  if (!solved.found) return {kWaterTriplePointKelvin, ConversionError::None};
  return {solved.x, ConversionError::None};
}

double its90Deviation(const Its90Coefficients& its90, double w) noexcept {
  double wr = 0.0, slope = 0.0;
  referenceOfRatio(its90, w, wr, slope);
  return w - wr;
}

Result its90TemperatureFromRatio(const Its90Coefficients& its90, double w) noexcept {
  if (!usable(its90)) return {0.0, ConversionError::CoefficientsMissing};
  if (!(w > 0.0) || !std::isfinite(w)) return {0.0, ConversionError::OutOfRange};
  double wr = 0.0, slope = 0.0;
  referenceOfRatio(its90, w, wr, slope);
  const Result t = its90ReferenceTemperature(wr);
  if (!t.ok()) return t;
  if (!insideSubrange(its90.form, t.value)) return {0.0, ConversionError::OutOfRange};
  return t;
}

Result its90RatioFromTemperature(const Its90Coefficients& its90, double kelvin) noexcept {
  if (!usable(its90)) return {0.0, ConversionError::CoefficientsMissing};
  if (!insideSubrange(its90.form, kelvin)) return {0.0, ConversionError::OutOfRange};
  const double wr = referenceAt(std::fmin(std::fmax(kelvin, kLowestKelvin), kHighestKelvin));
  // The deviation is a small correction: W lies close to Wr.
  const auto solved = detail::solveRising(
      [&its90](double w, double& value, double& slope) { referenceOfRatio(its90, w, value, slope); }, wr, 0.5 * wr,
      1.5 * wr, 1e-13, wr);
  if (!solved.found) return {0.0, ConversionError::OutOfRange};
  return {solved.x, ConversionError::None};
}

Result its90Temperature(const Its90Coefficients& its90, double ohm) noexcept {
  if (!usable(its90)) return {0.0, ConversionError::CoefficientsMissing};
  const Result t = its90TemperatureFromRatio(its90, ohm / its90.rWtp);
  if (!t.ok()) return t;
  return {celsiusFromKelvin(t.value), ConversionError::None};
}

Result its90Resistance(const Its90Coefficients& its90, double celsius) noexcept {
  const Result w = its90RatioFromTemperature(its90, kelvinFromCelsius(celsius));
  if (!w.ok()) return w;
  return {w.value * its90.rWtp, ConversionError::None};
}

}  // namespace varnex::conversions
