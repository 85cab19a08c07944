// The ends of every conversion's range: a value at an end, computed in
// floating point a few units in the last place beyond it, is that end; one
// clearly beyond it is outside. Absolute zero bounds the forms that have no
// range of their own, and Steinhart-Hart sets whose c is negative invert.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

#include "conversions/Conversions.h"

namespace cv = varnex::conversions;
using cv::ConversionError;
using cv::ConversionKind;

namespace {

cv::Coefficients with(std::initializer_list<std::pair<unsigned, double>> values) {
  cv::Coefficients c;
  for (const auto& [number, value] : values) c.set(number, value);
  return c;
}

struct RangeCase {
  std::string name;
  ConversionKind kind;
  cv::Coefficients coefficients;
  cv::Forms forms;
  double low, high;  // degrees Celsius
};

std::vector<RangeCase> everyRange() {
  const cv::Coefficients iec = with({{1, 100.0}, {2, 3.9083e-3}, {3, -5.775e-7}, {4, -4.183e-12}});
  const cv::Coefficients its90 = with({{1, 25.5}, {2, -1.2e-4}, {3, 2.5e-5}});
  const cv::Forms abd{cv::CvdForm::ABD, cv::Its90Form::BelowWtp};
  const cv::Forms hgGa{cv::CvdForm::ABC, cv::Its90Form::HgToGa};
  std::vector<RangeCase> cases = {
      {"IEC60751", ConversionKind::IEC60751, iec, {}, -200.0, 850.0},
      {"Callendar-Van Dusen ABC", ConversionKind::CallendarVanDusen, iec, {}, -200.0, 850.0},
      {"Callendar-Van Dusen ABD", ConversionKind::CallendarVanDusen,
       with({{1, 25.0}, {2, 3.9e-3}, {3, -6e-7}, {4, 2e-10}}), abd, -200.0, 850.0},
      {"ITS90 T<WTP", ConversionKind::ITS90, its90, {}, 83.8058 - 273.15, 273.16 - 273.15},
      {"ITS90 Hg<T<Ga", ConversionKind::ITS90, its90, hgGa, 234.3156 - 273.15, 302.9146 - 273.15},
  };
  const std::pair<ConversionKind, cv::Thermocouple> thermocouples[] = {
      {ConversionKind::TypeB, cv::Thermocouple::B},       {ConversionKind::TypeE, cv::Thermocouple::E},
      {ConversionKind::TypeJ, cv::Thermocouple::J},       {ConversionKind::TypeK, cv::Thermocouple::K},
      {ConversionKind::TypeN, cv::Thermocouple::N},       {ConversionKind::TypeR, cv::Thermocouple::R},
      {ConversionKind::TypeS, cv::Thermocouple::S},       {ConversionKind::TypeT, cv::Thermocouple::T},
      {ConversionKind::TypeAuPt, cv::Thermocouple::AuPt}, {ConversionKind::TypePtPd, cv::Thermocouple::PtPd},
  };
  for (const auto& [kind, type] : thermocouples) {
    const cv::Range range = cv::thermocoupleInverseRange(type);
    cases.push_back({std::string(cv::conversionName(kind)), kind, {}, {}, range.low, range.high});
  }
  return cases;
}

// The scale that a range end's tolerance is relative to.
double scaleAt(double value, double span) { return value != 0.0 ? std::fabs(value) : std::fabs(span); }

TEST(RangeEnds, EveryConversionTakesItsBothEndsAndRefusesBeyondThem) {
  for (const RangeCase& c : everyRange()) {
    const cv::Result low = cv::fromTemperature(c.kind, c.coefficients, c.low, c.forms);
    const cv::Result high = cv::fromTemperature(c.kind, c.coefficients, c.high, c.forms);
    ASSERT_TRUE(low.ok() && high.ok()) << c.name;
    const double span = high.value - low.value;
    const double rising = span > 0 ? 1.0 : -1.0;
    struct End {
      const char* which;
      double celsius, measurand, outward;
    };
    for (const End& end : {End{"low", c.low, low.value, -rising}, End{"high", c.high, high.value, rising}}) {
      const std::string label = c.name + ", " + end.which + " end";
      const double scale = scaleAt(end.measurand, span);
      // At the end, and a hair beyond it: as computed in floating point and
      // as an exact value rounds.
      for (double beyond : {0.0, 4e-16, 5e-10}) {
        const double measurand = end.measurand + end.outward * beyond * scale;
        const cv::Result t = cv::toTemperature(c.kind, c.coefficients, measurand, c.forms);
        ASSERT_TRUE(t.ok()) << label << ", " << beyond << " beyond";
        EXPECT_NEAR(t.value, end.celsius, 1e-6) << label << ", " << beyond << " beyond";
      }
      const double far = end.measurand + end.outward * 1e-6 * scale;
      EXPECT_EQ(cv::toTemperature(c.kind, c.coefficients, far, c.forms).error, ConversionError::OutOfRange) << label;
    }
  }
}

TEST(RangeEnds, ExactEndValuesGiveTheEndItself) {
  const cv::Coefficients none;
  struct Case {
    const char* name;
    ConversionKind kind;
    double measurand, celsius;
  };
  const Case cases[] = {
      {"IEC 60751 at 850 C", ConversionKind::IEC60751, 390.481125, 850.0},
      {"IEC 60751 at -200 C", ConversionKind::IEC60751, 18.52008, -200.0},
      // E(1372 C) of type K in exact arithmetic, and one unit in the last
      // place above the double that the reference function gives.
      {"type K at 1372 C", ConversionKind::TypeK,
       std::nextafter(cv::thermocoupleEmf(cv::Thermocouple::K, 1372.0).value, 100.0), 1372.0},
      {"type T at 400 C", ConversionKind::TypeT,
       std::nextafter(cv::thermocoupleEmf(cv::Thermocouple::T, 400.0).value, 100.0), 400.0},
      {"type E at -270 C", ConversionKind::TypeE,
       std::nextafter(cv::thermocoupleEmf(cv::Thermocouple::E, -270.0).value, -100.0), -270.0},
  };
  for (const Case& c : cases) {
    const cv::Result t = cv::toTemperature(c.kind, none, c.measurand);
    ASSERT_TRUE(t.ok()) << c.name;
    EXPECT_NEAR(t.value, c.celsius, 1e-9) << c.name;
  }
  EXPECT_EQ(cv::toTemperature(ConversionKind::IEC60751, none, 390.4812).error, ConversionError::OutOfRange);
}

TEST(RangeEnds, FourToTwentyMilliampereBandEndsAndTheirCurrents) {
  for (double end : {cv::kLoopMinimumMilliampere, cv::kLoopMaximumMilliampere}) {
    const double outward = end < 12.0 ? -1.0 : 1.0;
    const cv::Result t = cv::currentLoopTemperature(end * (1.0 + outward * 5e-10), 0.0, 100.0);
    ASSERT_TRUE(t.ok()) << end;
    EXPECT_EQ(t.value, (end - 4.0) / 16.0 * 100.0) << end;
    EXPECT_EQ(cv::currentLoopTemperature(end * (1.0 + outward * 1e-6), 0.0, 100.0).error, ConversionError::OutOfRange)
        << end;
  }
  // -52.5 C on a -50..150 C scale is 3.8 mA, computed a hair below it.
  const cv::Result i = cv::currentLoopCurrent(-52.5 * (1.0 + 1e-12), -50.0, 150.0);
  ASSERT_TRUE(i.ok());
  EXPECT_EQ(i.value, cv::kLoopMinimumMilliampere);
}

TEST(AbsoluteZero, NoTemperatureBelowItIsAnsweredOrSolvedFor) {
  const double polynomial[] = {-300.0, 1.0};
  struct Case {
    const char* name;
    cv::Result result;
  };
  const Case refused[] = {
      {"linear, offset -300", cv::linearTemperature(-300.0, 1.0, 0.1)},
      {"linear by kind", cv::toTemperature(ConversionKind::Linear, with({{1, -300.0}, {2, 1.0}}), 0.1)},
      {"polynomial", cv::polynomialTemperature(polynomial, 2, 0.1)},
      {"polynomial by kind", cv::toTemperature(ConversionKind::Polynomial, with({{1, -300.0}, {2, 1.0}}), 0.1)},
      {"4-20 mA scaled from -300 C", cv::currentLoopTemperature(4.0, -300.0, 0.0)},
      {"linear, from -300 C", cv::linearMeasurand(0.0, 1.0, -300.0)},
      {"polynomial, from -300 C", cv::polynomialMeasurand(polynomial, 2, -300.0)},
      {"4-20 mA, from -280 C", cv::currentLoopCurrent(-280.0, -300.0, 0.0)},
      {"linear, 1e-6 below", cv::linearTemperature(0.0, 1.0, -273.15 * (1.0 + 1e-6))},
  };
  for (const Case& c : refused) EXPECT_EQ(c.result.error, ConversionError::OutOfRange) << c.name;

  // Absolute zero itself, and a hair below it as floating point gives it.
  const cv::Result zero = cv::linearTemperature(-300.0, 1.0, 26.85);
  ASSERT_TRUE(zero.ok());
  EXPECT_NEAR(zero.value, -273.15, 1e-12);
  const cv::Result hair = cv::linearTemperature(0.0, 1.0, -273.15 * (1.0 + 5e-10));
  ASSERT_TRUE(hair.ok());
  EXPECT_EQ(hair.value, -273.15);
  EXPECT_TRUE(cv::currentLoopTemperature(6.0, -300.0, 100.0).ok());  // -250 C
}

TEST(SteinhartHart, ANegativeCInvertsOnTheMiddlePiece) {
  struct Set {
    double a, b, c;
  };
  const Set negativeC{1.4e-3, 2.37e-4, -1e-8};
  const cv::Result r = cv::steinhartHartResistance(negativeC.a, negativeC.b, negativeC.c, 25.0);
  ASSERT_TRUE(r.ok());
  EXPECT_NEAR(r.value, 3899.676022, 1e-5);

  // Round trips over a thermistor's resistances, for every sign pattern whose
  // forward function is monotonic there.
  const Set sets[] = {negativeC, {1.1e-3, 2.4e-4, -4e-9}, {5e-3, -2.37e-4, -1e-8}, {5e-3, -2.37e-4, 0.0}};
  for (const Set& s : sets) {
    for (double ohm : {150.0, 1000.0, 4700.0, 10000.0, 68000.0, 470000.0}) {
      const cv::Result t = cv::steinhartHartTemperature(s.a, s.b, s.c, ohm);
      ASSERT_TRUE(t.ok()) << s.c << " " << ohm;
      const cv::Result back = cv::steinhartHartResistance(s.a, s.b, s.c, t.value);
      ASSERT_TRUE(back.ok()) << s.c << " " << ohm;
      EXPECT_NEAR(back.value, ohm, ohm * 1e-10) << s.c << " " << ohm;
    }
  }
  // The middle piece of the negative-c set ends where ln R = sqrt(b / 3|c|)
  // (about 65.6 K); a colder temperature has no resistance on it.
  EXPECT_EQ(cv::steinhartHartResistance(negativeC.a, negativeC.b, negativeC.c, -223.15).error,
            ConversionError::OutOfRange);
  EXPECT_TRUE(cv::steinhartHartResistance(negativeC.a, negativeC.b, negativeC.c, -200.0).ok());
}

}  // namespace
