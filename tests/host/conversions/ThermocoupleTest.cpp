// Thermocouples: the reference functions against the published tables (mV,
// reference junction at 0 degC), the inverses solved from them, and the
// ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "conversions/Conversions.h"

namespace cv = varnex::conversions;
using cv::Thermocouple;

namespace {

struct TablePoint {
  double celsius;
  double millivolt;  // as the reference table gives it, to 0.001 mV
};

struct TypeTable {
  const char* name;
  Thermocouple type;
  std::vector<TablePoint> points;
};

// Points of the NIST ITS-90 thermocouple tables.
const TypeTable kTables[] = {
    {"B",
     Thermocouple::B,
     {{100, 0.033}, {250, 0.291}, {500, 1.242}, {700, 2.431}, {1000, 4.834}, {1500, 10.099}, {1820, 13.820}}},
    {"E",
     Thermocouple::E,
     {{-270, -9.835},
      {-200, -8.825},
      {-100, -5.237},
      {0, 0.0},
      {100, 6.319},
      {200, 13.421},
      {500, 37.005},
      {1000, 76.373}}},
    {"J",
     Thermocouple::J,
     {{-210, -8.095},
      {-200, -7.890},
      {100, 5.269},
      {200, 10.779},
      {300, 16.327},
      {400, 21.848},
      {500, 27.393},
      {760, 42.919},
      {1000, 57.953},
      {1200, 69.553}}},
    {"K",
     Thermocouple::K,
     {{-270, -6.458},
      {-200, -5.891},
      {-100, -3.554},
      {0, 0.0},
      {100, 4.096},
      {200, 8.138},
      {300, 12.209},
      {400, 16.397},
      {500, 20.644},
      {600, 24.905},
      {800, 33.275},
      {1000, 41.276},
      {1372, 54.886}}},
    {"N",
     Thermocouple::N,
     {{-270, -4.345},
      {-200, -3.990},
      {-100, -2.407},
      {100, 2.774},
      {500, 16.748},
      {600, 20.613},
      {1000, 36.256},
      {1300, 47.513}}},
    {"R",
     Thermocouple::R,
     {{-50, -0.226},
      {100, 0.647},
      {250, 1.923},
      {500, 4.471},
      {1000, 10.506},
      {1064, 11.361},
      {1200, 13.228},
      {1600, 18.849},
      {1664.5, 19.739},
      {1768.1, 21.103}}},
    {"S", Thermocouple::S, {{100, 0.646}, {250, 1.874}, {500, 4.233}, {1000, 9.587}, {1064, 10.332}, {1664.5, 17.536}}},
    {"T",
     Thermocouple::T,
     {{-270, -6.258}, {-200, -5.603}, {-100, -3.379}, {100, 4.279}, {200, 9.288}, {300, 14.862}, {400, 20.872}}},
};

// Half of the last digit printed in the tables, in mV. A true emf between 4.0955 and 4.0965 is
// printed as 4.096.
constexpr double kHalfDigit = 0.0005;

// Slope of the emf in mV per degC at t, as a difference quotient over 0.01 degC to each side. At
// an end of the range the outer point is moved back to the limit, because the forward function
// refuses temperatures beyond it; dividing by hi - lo, not by a fixed 0.02, keeps the slope right
// for the shortened step.
double seebeck(Thermocouple type, double t) {
  const cv::Range range = cv::thermocoupleRange(type);
  const double lo = std::fmax(range.low, t - 0.01), hi = std::fmin(range.high, t + 0.01);
  return (cv::thermocoupleEmf(type, hi).value - cv::thermocoupleEmf(type, lo).value) / (hi - lo);
}

TEST(Thermocouple, ForwardMatchesThePublishedTables) {
  for (const auto& table : kTables) {
    for (const auto& p : table.points) {
      const auto e = cv::thermocoupleEmf(table.type, p.celsius);
      ASSERT_TRUE(e.ok()) << table.name << " " << p.celsius;
      EXPECT_NEAR(e.value, p.millivolt, kHalfDigit) << table.name << " " << p.celsius;
    }
  }
}

TEST(Thermocouple, InverseMatchesThePublishedTables) {
  // Within the table's rounding of the emf, as a temperature at that point.
  // The rounding can put the value at an end of the range just outside it,
  // where the inverse refuses it.
  for (const auto& table : kTables) {
    // The range of the inverse is used here because it can start higher than that of the forward
    // function: type B starts at 50 degC instead of 0.
    const cv::Range range = cv::thermocoupleInverseRange(table.type);
    const double lowest = cv::thermocoupleEmf(table.type, range.low).value;
    const double highest = cv::thermocoupleEmf(table.type, range.high).value;
    for (const auto& p : table.points) {
      const auto t = cv::thermocoupleTemperature(table.type, p.millivolt);
      // This branch has to come before the check for success. A printed emf below the computed one
      // at the lower limit, or above the one at the upper limit, must be refused, and there is
      // then no temperature to compare.
      if (p.millivolt < lowest || p.millivolt > highest) {
        EXPECT_EQ(t.error, cv::ConversionError::OutOfRange) << table.name << " " << p.millivolt;
        continue;
      }
      ASSERT_TRUE(t.ok()) << table.name << " " << p.millivolt;
      // Rounding of the emf is turned into degrees by dividing by the local slope. For type K near
      // 100 degC, at about 0.041 mV per degC, 0.0005 mV becomes about 0.012 degC. Where the curve
      // is flatter the tolerance grows. The added 1e-6 leaves room for the error of the solver.
      const double tolerance = kHalfDigit / std::fabs(seebeck(table.type, p.celsius)) + 1e-6;
      EXPECT_NEAR(t.value, p.celsius, tolerance) << table.name << " " << p.millivolt;
    }
  }
}

struct SweptType {
  const char* name;
  Thermocouple type;
};

// The types that have an inverse. Au-Pt and Pt-Pd have no points in kTables, so the sweep below is
// what tests their inverse; type L is left out because both of its directions answer Unsupported.
constexpr SweptType kSolvable[] = {
    {"B", Thermocouple::B},        {"E", Thermocouple::E},        {"J", Thermocouple::J}, {"K", Thermocouple::K},
    {"N", Thermocouple::N},        {"R", Thermocouple::R},        {"S", Thermocouple::S}, {"T", Thermocouple::T},
    {"Au-Pt", Thermocouple::AuPt}, {"Pt-Pd", Thermocouple::PtPd},
};

TEST(Thermocouple, InverseAgreesWithForwardAcrossTheRange) {
  for (const auto& s : kSolvable) {
    const cv::Range range = cv::thermocoupleInverseRange(s.type);
    // With an empty or reversed range the sweep would not run as meant, and the test could pass
    // without having covered the type.
    ASSERT_LT(range.low, range.high) << s.name;
    double worst = 0.0;
    // 0.1 has no exact binary form, so the sum drifts and the last step can fall short of
    // range.high. The ends are therefore converted separately afterwards.
    for (double t = range.low; t <= range.high; t += 0.1) {
      const auto e = cv::thermocoupleEmf(s.type, t);
      ASSERT_TRUE(e.ok()) << s.name << " " << t;
      const auto back = cv::thermocoupleTemperature(s.type, e.value);
      ASSERT_TRUE(back.ok()) << s.name << " " << t;
      worst = std::fmax(worst, std::fabs(back.value - t));
    }
    // Both ends as well, where the pieces of the function start and stop.
    for (double t : {range.low, range.high}) {
      const auto back = cv::thermocoupleTemperature(s.type, cv::thermocoupleEmf(s.type, t).value);
      ASSERT_TRUE(back.ok()) << s.name << " " << t;
      worst = std::fmax(worst, std::fabs(back.value - t));
    }
    // The largest error is kept and checked once for each type, so a poor inverse gives one
    // message instead of one for each of thousands of steps.
    EXPECT_LT(worst, 1e-6) << s.name;
  }
}

TEST(Thermocouple, KIncludesItsExponentialTerm) {
  // Above 0 degC type K adds a0 exp(a1 (t - a2)^2): at 126.9686 degC (a2)
  // that is a0 = 0.1185976 mV over the polynomial alone. The table point
  // 4.096 mV at 100 degC holds only with it.
  const double withTerm = cv::thermocoupleEmf(Thermocouple::K, 100.0).value;
  // The squared distance from a2 is about 727.3, so the exponential is about 0.9175 and the term
  // about 0.1088 mV. Taking it away leaves about 3.987 mV, more than 0.1 mV from the table value.
  const double term = 0.1185976 * std::exp(-0.0001183432 * (100.0 - 126.9686) * (100.0 - 126.9686));
  EXPECT_NEAR(withTerm, 4.096, kHalfDigit);
  EXPECT_GT(std::fabs(withTerm - term - 4.096), 0.1);
}

TEST(Thermocouple, Ranges) {
  struct Case {
    const char* name;
    Thermocouple type;
    double low, high;
  };
  const Case cases[] = {
      {"B", Thermocouple::B, 0, 1820},        {"E", Thermocouple::E, -270, 1000},
      {"J", Thermocouple::J, -210, 1200},     {"K", Thermocouple::K, -270, 1372},
      {"N", Thermocouple::N, -270, 1300},     {"R", Thermocouple::R, -50, 1768.1},
      {"S", Thermocouple::S, -50, 1768.1},    {"T", Thermocouple::T, -270, 400},
      {"Au-Pt", Thermocouple::AuPt, 0, 1000}, {"Pt-Pd", Thermocouple::PtPd, 0, 1500},
  };
  // The limits themselves are accepted, and a value 0.01 degC beyond either one is refused. The
  // limits are compared exactly because they are constants, not computed values.
  for (const auto& c : cases) {
    const cv::Range range = cv::thermocoupleRange(c.type);
    EXPECT_EQ(range.low, c.low) << c.name;
    EXPECT_EQ(range.high, c.high) << c.name;
    EXPECT_TRUE(cv::thermocoupleEmf(c.type, c.low).ok()) << c.name;
    EXPECT_TRUE(cv::thermocoupleEmf(c.type, c.high).ok()) << c.name;
    EXPECT_EQ(cv::thermocoupleEmf(c.type, c.low - 0.01).error, cv::ConversionError::OutOfRange) << c.name;
    EXPECT_EQ(cv::thermocoupleEmf(c.type, c.high + 0.01).error, cv::ConversionError::OutOfRange) << c.name;
    const cv::Range inverse = cv::thermocoupleInverseRange(c.type);
    // The inverse range is given in degC but the inverse takes mV, so each limit is converted to
    // its emf first and then moved outwards by 0.001 mV.
    const double below = cv::thermocoupleEmf(c.type, inverse.low).value - 0.001;
    const double above = cv::thermocoupleEmf(c.type, inverse.high).value + 0.001;
    EXPECT_EQ(cv::thermocoupleTemperature(c.type, below).error, cv::ConversionError::OutOfRange) << c.name;
    EXPECT_EQ(cv::thermocoupleTemperature(c.type, above).error, cv::ConversionError::OutOfRange) << c.name;
    // NaN compares false with both limits, so a range check that merely asks whether the value is
    // below or above them would let it through.
    EXPECT_EQ(cv::thermocoupleTemperature(c.type, NAN).error, cv::ConversionError::OutOfRange) << c.name;
  }
}

TEST(Thermocouple, BIsNotInvertedWhereItsEmfRepeats) {
  // The emf of type B at 10 degC recurs near 32 degC: no single answer.
  EXPECT_EQ(cv::thermocoupleInverseRange(Thermocouple::B).low, 50.0);
  // The forward function still accepts 10 degC; it is the inverse that refuses the resulting emf,
  // since its range starts at 50 degC.
  const auto e = cv::thermocoupleEmf(Thermocouple::B, 10.0);
  ASSERT_TRUE(e.ok());
  EXPECT_LT(e.value, 0.0);
  EXPECT_EQ(cv::thermocoupleTemperature(Thermocouple::B, e.value).error, cv::ConversionError::OutOfRange);
}

// 100 degC and 5 mV are ordinary values, so the error has to come from the type and must not be
// reported as a range error.
TEST(Thermocouple, TypeLIsUnsupported) {
  EXPECT_EQ(cv::thermocoupleEmf(Thermocouple::L, 100.0).error, cv::ConversionError::Unsupported);
  EXPECT_EQ(cv::thermocoupleTemperature(Thermocouple::L, 5.0).error, cv::ConversionError::Unsupported);
}

}  // namespace
