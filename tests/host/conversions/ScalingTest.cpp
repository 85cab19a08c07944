// Thermistors, polynomial and linear conversions, 4-20 mA scaling and the
// temperature units.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "conversions/Conversions.h"

namespace cv = varnex::conversions;
using cv::ConversionError;

namespace {

// Coefficients of 1/T = a + b ln R + c (ln R)^3, with T in kelvin and R in ohm.
struct SteinhartHart {
  double a, b, c;
};

// The example 10 kohm NTC set in data/thermistor-steinhart-hart.json.
SteinhartHart example10k() {
  std::ifstream file(VARNEX_CONVERSIONS_DATA "/thermistor-steinhart-hart.json");
  const auto json = nlohmann::json::parse(file);
  const auto& set = json.at("example_10k");
  return {set.at("a").get<double>(), set.at("b").get<double>(), set.at("c").get<double>()};
}

// The two tolerances are of similar size: a 10 kohm NTC changes by roughly 4 % per kelvin near 25
// degC, so 0.01 degC is about 4 ohm.
TEST(SteinhartHart, TenKilohmThermistorAt25Celsius) {
  const auto sh = example10k();
  const auto t = cv::steinhartHartTemperature(sh.a, sh.b, sh.c, 10000.0);
  ASSERT_TRUE(t.ok());
  EXPECT_NEAR(t.value, 25.0, 0.01);
  const auto r = cv::steinhartHartResistance(sh.a, sh.b, sh.c, 25.0);
  ASSERT_TRUE(r.ok());
  EXPECT_NEAR(r.value, 10000.0, 5.0);
}

TEST(SteinhartHart, FollowsTheEquationAndRoundTrips) {
  const auto sh = example10k();
  // The second set drops the cubic term. The equation is then linear in ln R, and a solution for R
  // that divides by c would fail on it.
  const SteinhartHart sets[] = {sh, {sh.a, sh.b, 0.0}, {1.4e-3, 2.37e-4, 9.9e-8}};
  for (const auto& s : sets) {
    for (double ohm : {150.0, 1000.0, 4700.0, 10000.0, 68000.0, 470000.0}) {
      const auto t = cv::steinhartHartTemperature(s.a, s.b, s.c, ohm);
      ASSERT_TRUE(t.ok()) << ohm;
      const double lnR = std::log(ohm);
      // The check is made on 1/T, the quantity the equation yields directly. Near 298 K a
      // difference of 1e-15 in 1/T is about 1e-10 K.
      EXPECT_NEAR(1.0 / cv::kelvinFromCelsius(t.value), s.a + s.b * lnR + s.c * lnR * lnR * lnR, 1e-15) << ohm;
      const auto back = cv::steinhartHartResistance(s.a, s.b, s.c, t.value);
      ASSERT_TRUE(back.ok()) << ohm;
      // The tolerance is relative because the resistances span more than three decades: it is
      // 1.5e-9 ohm at 150 ohm and 4.7e-6 ohm at 470 kohm.
      EXPECT_NEAR(back.value, ohm, ohm * 1e-11) << ohm;
    }
  }
}

TEST(SteinhartHart, OutsideItsRange) {
  const auto sh = example10k();
  // Zero and negative resistances have no logarithm, so they must be refused rather than come back
  // as an infinite or NaN temperature.
  EXPECT_EQ(cv::steinhartHartTemperature(sh.a, sh.b, sh.c, 0.0).error, ConversionError::OutOfRange);
  EXPECT_EQ(cv::steinhartHartTemperature(sh.a, sh.b, sh.c, -5.0).error, ConversionError::OutOfRange);
  // A resistance so small that 1/T would be negative.
  EXPECT_EQ(cv::steinhartHartTemperature(sh.a, sh.b, sh.c, 1e-5).error, ConversionError::OutOfRange);
  // -273.15 degC is 0 K, where 1/T has no finite value. In the next check all coefficients are
  // zero, so the equation does not depend on R and no resistance can be solved from it.
  EXPECT_EQ(cv::steinhartHartResistance(sh.a, sh.b, sh.c, -273.15).error, ConversionError::OutOfRange);
  EXPECT_EQ(cv::steinhartHartResistance(0.0, 0.0, 0.0, 25.0).error, ConversionError::OutOfRange);
}

TEST(Polynomial, EvaluatesAndSolves) {
  struct Case {
    std::vector<double> c;
    double x, t;
  };
  // Coefficients run from the constant term upwards. {1, 2, 3} at x = 2 gives 1 + 4 + 12 = 17, and
  // the last case gives -245 + 282 + 14.4 = 51.4.
  const Case cases[] = {
      {{1.0, 2.0, 3.0}, 2.0, 17.0},
      {{-10.0, 0.5}, 30.0, 5.0},
      {{0.0, 1.0, 0.0, 0.001}, -10.0, -11.0},
      {{-245.0, 2.35, 1.0e-3}, 120.0, 51.4},
  };
  for (const auto& c : cases) {
    const auto n = static_cast<unsigned>(c.c.size());
    const auto t = cv::polynomialTemperature(c.c.data(), n, c.x);
    ASSERT_TRUE(t.ok());
    EXPECT_NEAR(t.value, c.t, 1e-12 * (1 + std::fabs(c.t)));
    // Some cases have a second root, and the solver has to return the one listed. 1 + 2x + 3x^2 =
    // 17 holds at x = 2 and also near -2.67; the last case has its other root near -2470.
    const auto x = cv::polynomialMeasurand(c.c.data(), n, c.t);
    ASSERT_TRUE(x.ok()) << c.t;
    EXPECT_NEAR(x.value, c.x, 1e-9 * (1 + std::fabs(c.x)));
  }
}

TEST(Polynomial, NoSolution) {
  const double constant[] = {5.0};
  const double square[] = {1.0, 0.0, 1.0};  // t = 1 + x^2 never reaches 0
  // A constant polynomial gives 5 for every x, so 6 cannot be reached.
  EXPECT_EQ(cv::polynomialMeasurand(constant, 1, 6.0).error, ConversionError::OutOfRange);
  EXPECT_EQ(cv::polynomialMeasurand(square, 3, 0.0).error, ConversionError::OutOfRange);
  // The count decides whether coefficients are missing: the pointer is valid here, but the count
  // is 0.
  EXPECT_EQ(cv::polynomialTemperature(square, 0, 1.0).error, ConversionError::CoefficientsMissing);
  EXPECT_EQ(cv::polynomialTemperature(square, 3, NAN).error, ConversionError::OutOfRange);
}

// The arguments are offset, slope and then the value to convert: 10 + 2 * 5 = 20, and back (20 -
// 10) / 2 = 5. These numbers are exact in binary, so no tolerance is needed. A slope of 0 cannot
// be inverted, and an infinite input is refused.
TEST(Linear, BothDirections) {
  EXPECT_EQ(cv::linearTemperature(10.0, 2.0, 5.0).value, 20.0);
  EXPECT_EQ(cv::linearMeasurand(10.0, 2.0, 20.0).value, 5.0);
  EXPECT_EQ(cv::linearTemperature(-3.0, -0.5, 4.0).value, -5.0);
  EXPECT_EQ(cv::linearMeasurand(-3.0, -0.5, -5.0).value, 4.0);
  EXPECT_EQ(cv::linearMeasurand(10.0, 0.0, 20.0).error, ConversionError::OutOfRange);
  EXPECT_EQ(cv::linearTemperature(10.0, 2.0, INFINITY).error, ConversionError::OutOfRange);
}

TEST(CurrentLoop, ScalesBetweenMinimumAndMaximum) {
  struct Case {
    double milliampere, celsius;
  };
  // The rule is minimum + (mA - 4) / 16 * (maximum - minimum). At 12 mA that is -50 + 0.5 * 200 =
  // 50. The last two cases sit on the ends of the accepted band, 3.8 and 20.5 mA, and extrapolate
  // beyond the limits: -0.2 / 16 * 200 = -2.5 below the minimum gives -52.5.
  const Case cases[] = {{4.0, -50.0}, {12.0, 50.0}, {20.0, 150.0}, {3.8, -52.5}, {20.5, 156.25}};
  for (const auto& c : cases) {
    const auto t = cv::currentLoopTemperature(c.milliampere, -50.0, 150.0);
    ASSERT_TRUE(t.ok()) << c.milliampere;
    EXPECT_NEAR(t.value, c.celsius, 1e-12) << c.milliampere;
    const auto i = cv::currentLoopCurrent(c.celsius, -50.0, 150.0);
    ASSERT_TRUE(i.ok()) << c.celsius;
    EXPECT_NEAR(i.value, c.milliampere, 1e-12) << c.celsius;
  }
  // A reverse-acting transmitter: 4 mA at the high end.
  EXPECT_NEAR(cv::currentLoopTemperature(8.0, 100.0, 0.0).value, 75.0, 1e-12);
}

TEST(CurrentLoop, RefusesOutsideTheBandOrWithoutLimits) {
  // The conversions run while the array is built, and the loop compares their errors. In the
  // direction from temperature to current the band applies to the computed current: -5 on 0 to 100
  // would need 3.2 mA, and 104 would need 20.64 mA. Equal limits leave no span to scale over and
  // count as missing coefficients, just like an absent limit.
  struct Case {
    cv::Result result;
    ConversionError expected;
  };
  const Case cases[] = {
      {cv::currentLoopTemperature(3.7, 0.0, 100.0), ConversionError::OutOfRange},
      {cv::currentLoopTemperature(20.6, 0.0, 100.0), ConversionError::OutOfRange},
      {cv::currentLoopTemperature(NAN, 0.0, 100.0), ConversionError::OutOfRange},
      {cv::currentLoopCurrent(-5.0, 0.0, 100.0), ConversionError::OutOfRange},
      {cv::currentLoopCurrent(104.0, 0.0, 100.0), ConversionError::OutOfRange},
      {cv::currentLoopTemperature(12.0, std::nullopt, 100.0), ConversionError::CoefficientsMissing},
      {cv::currentLoopTemperature(12.0, 0.0, std::nullopt), ConversionError::CoefficientsMissing},
      {cv::currentLoopTemperature(12.0, 20.0, 20.0), ConversionError::CoefficientsMissing},
      {cv::currentLoopCurrent(20.0, std::nullopt, std::nullopt), ConversionError::CoefficientsMissing},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].result.error, cases[i].expected) << i;
}

TEST(Units, KelvinCelsiusFahrenheit) {
  struct Case {
    double celsius, kelvin, fahrenheit;
  };
  // -40 is the point where Celsius and Fahrenheit agree, and -273.15 is 0 K, or -273.15 * 1.8 + 32
  // = -459.67 degF.
  const Case cases[] = {
      {0.0, 273.15, 32.0},     {100.0, 373.15, 212.0}, {-40.0, 233.15, -40.0},
      {-273.15, 0.0, -459.67}, {37.0, 310.15, 98.6},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(cv::fromCelsius(cv::TemperatureUnit::Kelvin, c.celsius), c.kelvin, 1e-12);
    EXPECT_NEAR(cv::fromCelsius(cv::TemperatureUnit::Fahrenheit, c.celsius), c.fahrenheit, 1e-12);
    // Celsius to Celsius must return its argument bit for bit, so this is compared exactly while
    // the other units get a tolerance for rounding.
    EXPECT_EQ(cv::fromCelsius(cv::TemperatureUnit::Celsius, c.celsius), c.celsius);
    EXPECT_NEAR(cv::toCelsius(cv::TemperatureUnit::Kelvin, c.kelvin), c.celsius, 1e-12);
    EXPECT_NEAR(cv::toCelsius(cv::TemperatureUnit::Fahrenheit, c.fahrenheit), c.celsius, 1e-12);
    EXPECT_EQ(cv::toCelsius(cv::TemperatureUnit::Celsius, c.celsius), c.celsius);
  }
}

}  // namespace
