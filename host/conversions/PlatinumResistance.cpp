// Platinum resistance thermometers in the Callendar-Van Dusen form, with the
// IEC 60751 (2008) values as defaults. The constants are those of IEC 60751
// (data/prt-iec60751.json).

#include <cmath>

#include "Conversions.h"
#include "Solve.h"

namespace varnex::conversions {
namespace {

// R/R0 and its derivative in t.
void ratioWithSlope(const CvdCoefficients& cvd, double t, double& ratio, double& slope) noexcept {
  ratio = 1.0 + cvd.a * t + cvd.b * t * t;
  slope = cvd.a + 2.0 * cvd.b * t;
  if (t < 0.0) {
    const double t2 = t * t;
    if (cvd.form == CvdForm::ABC) {
      ratio += cvd.c * (t - 100.0) * t2 * t;
      slope += cvd.c * (4.0 * t - 300.0) * t2;
    } else {
      ratio += cvd.c * t2 * t;
      slope += 3.0 * cvd.c * t2;
    }
  }
}

}  // namespace

CvdCoefficients cvdCoefficients(const Coefficients& coefficients, CvdForm form) noexcept {
  CvdCoefficients cvd;
  cvd.form = form;
  cvd.r0 = coefficients.valueOr(1, cvd.r0);
  cvd.a = coefficients.valueOr(2, cvd.a);
  cvd.b = coefficients.valueOr(3, cvd.b);
  // The IEC 60751 C belongs to the ABC form; an ABD probe without its own D
  // has none.
  cvd.c = coefficients.valueOr(4, form == CvdForm::ABC ? cvd.c : 0.0);
  return cvd;
}

Result cvdResistance(const CvdCoefficients& cvd, double celsius) noexcept {
  if (!(cvd.r0 > 0.0) || !std::isfinite(cvd.a) || !std::isfinite(cvd.b) || !std::isfinite(cvd.c))
    return {0.0, ConversionError::CoefficientsMissing};
  if (!(celsius >= kCvdMinimumCelsius && celsius <= kCvdMaximumCelsius)) return {0.0, ConversionError::OutOfRange};
  double ratio = 0.0, slope = 0.0;
  ratioWithSlope(cvd, celsius, ratio, slope);
  return {cvd.r0 * ratio, ConversionError::None};
}

Result cvdTemperature(const CvdCoefficients& cvd, double ohm) noexcept {
  if (!(cvd.r0 > 0.0) || !std::isfinite(cvd.a) || !std::isfinite(cvd.b) || !std::isfinite(cvd.c))
    return {0.0, ConversionError::CoefficientsMissing};
  if (!std::isfinite(ohm)) return {0.0, ConversionError::OutOfRange};
  const double target = ohm / cvd.r0;
  const auto solved =
      detail::solveRising([&cvd](double t, double& value, double& slope) { ratioWithSlope(cvd, t, value, slope); },
                          target, kCvdMinimumCelsius, kCvdMaximumCelsius, 1e-10);
  if (!solved.found) return {0.0, ConversionError::OutOfRange};
  return {solved.x, ConversionError::None};
}

}  // namespace varnex::conversions
