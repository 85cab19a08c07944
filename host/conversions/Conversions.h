#pragma once
// Temperature conversions of the host application: the measured quantity of a
// probe (resistance in ohm, thermoelectric voltage in millivolt, current in
// milliampere, or any quantity for the polynomial and linear forms) to a
// temperature in degrees Celsius, and back.
//
// Nothing here throws or allocates: every conversion returns a Result that
// carries the value or the reason why there is none. Every conversion has a
// valid range and answers OutOfRange outside it; a non-finite input is out of
// range too, and so is a temperature below absolute zero, asked for or
// answered. An input within 1e-9 (relative) beyond an end of a range counts
// as that end: the answer is the end itself.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace varnex::conversions {

enum class ConversionError {
  None,
  Unsupported,          // no conversion, or one that this library cannot do
  CoefficientsMissing,  // a coefficient that the conversion needs is not set
  OutOfRange,           // the input lies outside the conversion's range
};

struct Result {
  double value = 0.0;
  ConversionError error = ConversionError::None;

  bool ok() const noexcept { return error == ConversionError::None; }
};

// How far a value may lie beyond an end of a range and still count as that
// end, relative to the value at the end (to the span of the range when the
// end is 0). A forward function evaluated in floating point misses an exact
// range end by a few units in the last place, and a reading of exactly the
// end's value must not be refused for that.
inline constexpr double kRangeEndTolerance = 1e-9;

// `value` when it lies in [low, high]; the end itself when it lies beyond one
// by no more than kRangeEndTolerance; nothing otherwise (also for a value that
// is not finite). Either end may be infinite (no limit on that side).
std::optional<double> withinRange(double value, double low, double high) noexcept;

// A short English description of an error ("coefficients missing", ...).
std::string_view describe(ConversionError error) noexcept;

// The conversions a probe can name. The order is that of the conversion
// choice list of the probe database (Conversions.cpp holds one row per kind
// with its name, checked against that list when it compiles).
enum class ConversionKind {
  IEC60751,
  CallendarVanDusen,
  ITS90,
  TypeB,
  TypeE,
  TypeJ,
  TypeK,
  TypeL,
  TypeN,
  TypeR,
  TypeS,
  TypeT,
  TypeAuPt,
  TypePtPd,
  SteinhartHart,
  Polynomial,
  Linear,
  None,
};

// The name the probe database stores for a conversion ("IEC60751 (2008)",
// "Callendar-Van Dusen", "ITS90", "Type B" ... "Type Au-Pt", "Type Pt-Pd",
// "Steinhart-Hart", "Polynomial", "Linear", "None"), and the way back; the
// way back ignores letter case and answers nothing for an unknown name.
std::string_view conversionName(ConversionKind kind) noexcept;
std::optional<ConversionKind> conversionKindFromName(std::string_view name) noexcept;

// Callendar-Van Dusen forms. In both, R(t) = R0 (1 + A t + B t^2) at and above
// 0 degC. Below 0 degC:
//   ABC: R(t) = R0 (1 + A t + B t^2 + C (t - 100) t^3)   (the IEC 60751 form)
//   ABD: R(t) = R0 (1 + A t + B t^2 + D t^3)
// The ABD form keeps the form above 0 degC (and so a probe's A and B) and
// replaces the fourth-order term below 0 degC by a single cubic term, as a
// calibration fitted with a cubic below zero gives it.
enum class CvdForm { ABC, ABD };
// "abc" / "abd" (any letter case).
std::optional<CvdForm> cvdFormFromName(std::string_view name) noexcept;
std::string_view cvdFormName(CvdForm form) noexcept;

// The ITS-90 subranges that a probe can be calibrated over.
//   BelowWtp ("T<WTP"): the triple point of argon (83.8058 K) to the triple
//     point of water (273.16 K); deviation a (W - 1) + b (W - 1) ln W.
//   HgToGa ("Hg<T<Ga"): the triple point of mercury (234.3156 K) to the
//     melting point of gallium (302.9146 K); deviation a (W - 1) + b (W - 1)^2,
//     b optional (0 when not set).
enum class Its90Form { BelowWtp, HgToGa };
// "T<WTP" / "Hg<T<Ga" (any letter case).
std::optional<Its90Form> its90FormFromName(std::string_view name) noexcept;
std::string_view its90FormName(Its90Form form) noexcept;

// The forms that go with a probe's conversion; each is used only by its own
// conversion.
struct Forms {
  CvdForm cvd = CvdForm::ABC;
  Its90Form its90 = Its90Form::BelowWtp;
};

// A probe's coefficients by number, 1 to kMaxNumber, as the probe database
// numbers them:
//   IEC60751, CallendarVanDusen: 1 = R0 (ohm), 2 = A, 3 = B, 4 = C (D in the
//     ABD form); any that is not set takes the IEC 60751 value (R0 = 100 ohm,
//     A = 3.9083e-3, B = -5.775e-7, C = -4.183e-12; D = 0).
//   ITS90: 1 = R at the triple point of water (ohm), 2 = a, 3 = b.
//   SteinhartHart: 1 = a, 2 = b, 3 = c.
//   Polynomial: 1..n = c0..c(n-1).
//   Linear: 1 = offset, 2 = slope.
class Coefficients {
 public:
  static constexpr unsigned kMaxNumber = 16;

  // Sets coefficient `number`; false (and nothing set) for a number outside
  // 1..kMaxNumber or a value that is not finite.
  bool set(unsigned number, double value) noexcept;
  void clear(unsigned number) noexcept;
  bool has(unsigned number) const noexcept;
  std::optional<double> get(unsigned number) const noexcept;
  double valueOr(unsigned number, double fallback) const noexcept;
  // The highest number that is set, 0 when none is.
  unsigned highest() const noexcept;

 private:
  std::array<double, kMaxNumber> values_{};
  std::uint32_t setMask_ = 0;
};

// The coefficients that `kind` needs and that are not set, one bit per number
// (bit n - 1 for coefficient n); 0 when every one it needs is set. IEC60751
// and CallendarVanDusen need none (each one not set takes its IEC 60751
// value), the thermocouples none; ITS90 needs 1 and 2, and 3 in the T<WTP
// form; SteinhartHart 1 to 3; Polynomial at least 1; Linear 1 and 2.
std::uint32_t missingCoefficients(ConversionKind kind, const Coefficients& coefficients, Forms forms = {}) noexcept;

// ---- Generic entry points ---------------------------------------------------

// Measured quantity -> degrees Celsius. The measurand is in ohm for IEC60751,
// CallendarVanDusen, ITS90 and SteinhartHart, in millivolt for the
// thermocouple types (reference junction at 0 degC), and in the probe's own
// unit for Polynomial and Linear. IEC60751 is the Callendar-Van Dusen
// conversion in the ABC form whatever forms.cvd says. None and TypeL answer
// Unsupported.
Result toTemperature(ConversionKind kind, const Coefficients& coefficients, double measurand,
                     Forms forms = {}) noexcept;
// Degrees Celsius -> the measured quantity, in the units above.
Result fromTemperature(ConversionKind kind, const Coefficients& coefficients, double celsius,
                       Forms forms = {}) noexcept;

// ---- IEC 60751 and Callendar-Van Dusen -----------------------------------

struct CvdCoefficients {
  double r0 = 100.0;
  double a = 3.9083e-3;
  double b = -5.775e-7;
  double c = -4.183e-12;  // C in the ABC form, D in the ABD form
  CvdForm form = CvdForm::ABC;
};

// The probe's coefficients 1..4 over the IEC 60751 values.
CvdCoefficients cvdCoefficients(const Coefficients& coefficients, CvdForm form) noexcept;

// Valid from -200 degC to 850 degC (the range of IEC 60751). The inverse is
// solved from the forward function to better than 1e-6 degC.
inline constexpr double kCvdMinimumCelsius = -200.0;
inline constexpr double kCvdMaximumCelsius = 850.0;
Result cvdResistance(const CvdCoefficients& cvd, double celsius) noexcept;
Result cvdTemperature(const CvdCoefficients& cvd, double ohm) noexcept;

// ---- ITS-90 ---------------------------------------------------------------

// Reference function Wr(T90) of platinum resistance thermometers, T90 in
// kelvin: the low-range function from 13.8033 K to 273.16 K, the high-range
// function from 273.15 K (0 degC) to 1234.93 K (961.78 degC).
Result its90ReferenceRatio(double kelvin) noexcept;
// Its inverse: T90 in kelvin from Wr, from the published inverse functions
// refined against the reference function so that the two agree to 1e-7 K.
Result its90ReferenceTemperature(double wr) noexcept;
// The published inverse functions alone (they hold to about 0.1 mK).
Result its90ReferenceTemperatureApproximation(double wr) noexcept;

inline constexpr double kWaterTriplePointKelvin = 273.16;

struct Its90Coefficients {
  double rWtp = 0.0;  // resistance at the triple point of water, ohm
  double a = 0.0;
  double b = 0.0;
  Its90Form form = Its90Form::BelowWtp;
};

// The deviation function W - Wr of a subrange at a given W.
double its90Deviation(const Its90Coefficients& its90, double w) noexcept;
// W = R / R(WTP) -> T90 in kelvin, and back; valid over the form's subrange.
Result its90TemperatureFromRatio(const Its90Coefficients& its90, double w) noexcept;
Result its90RatioFromTemperature(const Its90Coefficients& its90, double kelvin) noexcept;
// Resistance in ohm <-> degrees Celsius.
Result its90Temperature(const Its90Coefficients& its90, double ohm) noexcept;
Result its90Resistance(const Its90Coefficients& its90, double celsius) noexcept;

// ---- Thermocouples ----------------------------------------------------------

enum class Thermocouple { B, E, J, K, L, N, R, S, T, AuPt, PtPd };

struct Range {
  double low;
  double high;
};

// The temperature range of a type's reference function, degC. The inverse
// covers the same range except for type B, whose emf is not single-valued
// below about 42 degC: its inverse starts at 50 degC.
Range thermocoupleRange(Thermocouple type) noexcept;
Range thermocoupleInverseRange(Thermocouple type) noexcept;

// Reference function: thermoelectric voltage in millivolt with the reference
// junction at 0 degC. Type L answers Unsupported.
Result thermocoupleEmf(Thermocouple type, double celsius) noexcept;
// Inverse, solved from the reference function to better than 1e-6 degC.
Result thermocoupleTemperature(Thermocouple type, double millivolt) noexcept;

// The thermocouple of a conversion kind (TypeB ... TypePtPd), if it is one.
std::optional<Thermocouple> thermocoupleOf(ConversionKind kind) noexcept;

// ---- Thermistors, polynomial, linear ------------------------------------

// Steinhart-Hart: 1/T = a + b ln R + c (ln R)^3, T in kelvin, R in ohm. The
// range is R > 0 with a temperature above 0 K, and a temperature above 0 K
// with a resistance that the equation reaches. When b and c have opposite
// signs, 1/T is monotonic in ln R only between its two stationary points;
// the resistance of a temperature is then the one between them (the piece
// through ln R = 0, where the b term dominates).
Result steinhartHartTemperature(double a, double b, double c, double ohm) noexcept;
Result steinhartHartResistance(double a, double b, double c, double celsius) noexcept;

// t = c0 + c1 x + c2 x^2 + ...; the inverse is solved by Newton's method from
// the linear part and answers OutOfRange when no x near it gives t. Here and
// for the linear and 4-20 mA forms a t below absolute zero is out of range.
Result polynomialTemperature(const double* c, unsigned count, double x) noexcept;
Result polynomialMeasurand(const double* c, unsigned count, double celsius) noexcept;

// t = offset + slope x; the inverse needs a slope other than 0.
Result linearTemperature(double offset, double slope, double x) noexcept;
Result linearMeasurand(double offset, double slope, double celsius) noexcept;

// ---- 4-20 mA --------------------------------------------------------------

// 4 mA is the probe's minimum and 20 mA its maximum, linear in between. The
// range is 3.8 mA to 20.5 mA (the usual band of a live transmitter signal,
// under- and over-range included); a missing minimum or maximum, or equal
// ones, answers CoefficientsMissing.
inline constexpr double kLoopMinimumMilliampere = 3.8;
inline constexpr double kLoopMaximumMilliampere = 20.5;
Result currentLoopTemperature(double milliampere, std::optional<double> minimum,
                              std::optional<double> maximum) noexcept;
Result currentLoopCurrent(double celsius, std::optional<double> minimum, std::optional<double> maximum) noexcept;

// ---- Units ----------------------------------------------------------------

inline constexpr double kAbsoluteZeroCelsius = -273.15;

// In the order of the instrument's unit numbers: 0 K, 1 C, 2 F.
enum class TemperatureUnit { Kelvin, Celsius, Fahrenheit };

constexpr double kelvinFromCelsius(double celsius) noexcept { return celsius + 273.15; }
constexpr double celsiusFromKelvin(double kelvin) noexcept { return kelvin - 273.15; }
constexpr double fahrenheitFromCelsius(double celsius) noexcept { return celsius * 1.8 + 32.0; }
constexpr double celsiusFromFahrenheit(double fahrenheit) noexcept { return (fahrenheit - 32.0) / 1.8; }

constexpr double fromCelsius(TemperatureUnit unit, double celsius) noexcept {
  switch (unit) {
    case TemperatureUnit::Kelvin:
      return kelvinFromCelsius(celsius);
    case TemperatureUnit::Fahrenheit:
      return fahrenheitFromCelsius(celsius);
    case TemperatureUnit::Celsius:
      break;
  }
  return celsius;
}
constexpr double toCelsius(TemperatureUnit unit, double value) noexcept {
  switch (unit) {
    case TemperatureUnit::Kelvin:
      return celsiusFromKelvin(value);
    case TemperatureUnit::Fahrenheit:
      return celsiusFromFahrenheit(value);
    case TemperatureUnit::Celsius:
      break;
  }
  return value;
}

}  // namespace varnex::conversions
