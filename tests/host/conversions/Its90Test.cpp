// ITS-90: the reference function at the defining fixed points, its published
// inverse against the refined one, and the deviation functions of the two
// subranges a probe can be calibrated over.
#include <gtest/gtest.h>

#include <cmath>

#include "conversions/Conversions.h"

namespace cv = varnex::conversions;

namespace {

// Tests ITS-90 in two layers: the reference function between kelvin and the ratio Wr, then a
// calibrated probe whose measured ratio W = R / R(WTP) differs from Wr by a deviation. The fixed
// points pin the reference function to tabulated numbers, and dense sweeps then compare each
// inverse with its forward function. The deviation tests share kSubranges, which pairs each form
// with the Celsius limits it is valid between. The last test covers inputs just past those limits.
struct FixedPoint {
  const char* name;
  double kelvin;
  double wr;  // the scale's tabulated Wr, 8 decimals
};

constexpr FixedPoint kFixedPoints[] = {
    {"e-H2", 13.8033, 0.00119007}, {"Ne", 24.5561, 0.00844974},  {"O2", 54.3584, 0.09171804},
    {"Ar", 83.8058, 0.21585975},   {"Hg", 234.3156, 0.84414211}, {"WTP", 273.16, 1.00000000},
    {"Ga", 302.9146, 1.11813889},  {"In", 429.7485, 1.60980185}, {"Sn", 505.078, 1.89279768},
    {"Zn", 692.677, 2.56891730},   {"Al", 933.473, 3.37600860},  {"Ag", 1234.93, 4.28642053},
};

TEST(Its90Reference, MatchesTheFixedPointTable) {
  for (const auto& p : kFixedPoints) {
    const auto wr = cv::its90ReferenceRatio(p.kelvin);
    ASSERT_TRUE(wr.ok()) << p.name;
    EXPECT_NEAR(wr.value, p.wr, 1e-8) << p.name;
    // The inverse gets the rounded table value, not the ratio computed above, so an error shared
    // by both directions cannot cancel out.
    const auto t = cv::its90ReferenceTemperature(p.wr);
    // The table's rounding puts silver's Wr just above the function's end.
    if (p.wr > cv::its90ReferenceRatio(1234.93).value) {
      EXPECT_EQ(t.error, cv::ConversionError::OutOfRange) << p.name;
      // A refused input has no temperature to compare.
      continue;
    }
    ASSERT_TRUE(t.ok()) << p.name;
    // 1e-8 of Wr is at most 0.2 mK at the lowest point.
    EXPECT_NEAR(t.value, p.kelvin, 2e-4) << p.name;
  }
}

TEST(Its90Reference, InverseAgreesWithTheFunctionAndThePublishedInverse) {
  // The scale gives its inverse functions as equivalent to the reference
  // functions within 0.1 mK below 273.16 K and 0.13 mK above it.
  struct Band {
    double low, high, step, publishedTolerance;
  };
  // The upper band allows 0.135 mK, slightly more than the stated 0.13 mK.
  const Band bands[] = {{13.8033, 273.16, 0.05, 0.10e-3}, {273.16, 1234.93, 0.1, 0.135e-3}};
  for (const auto& band : bands) {
    double worstRefined = 0.0, worstPublished = 0.0;
    // The steps do not land on the upper limit: the first band stops at about 273.153 K and the
    // second at about 1234.86 K. The fixed-point test covers the ends themselves.
    for (double t = band.low; t <= band.high; t += band.step) {
      const double wr = cv::its90ReferenceRatio(t).value;
      const auto refined = cv::its90ReferenceTemperature(wr);
      const auto published = cv::its90ReferenceTemperatureApproximation(wr);
      ASSERT_TRUE(refined.ok() && published.ok()) << t;
      worstRefined = std::fmax(worstRefined, std::fabs(refined.value - t));
      worstPublished = std::fmax(worstPublished, std::fabs(published.value - t));
    }
    // The refined inverse has to undo the forward function to 1e-7 K, about a thousand times
    // closer than the published one is required to.
    EXPECT_LT(worstRefined, 1e-7) << band.low;
    EXPECT_LT(worstPublished, band.publishedTolerance) << band.low;
  }
}

// Each input sits just past a limit: 13.8 against 13.8033 K, 4.3 against a Wr of 4.28642053. NAN
// compares false with everything, so a check that only looks for "too low" or "too high" would let
// it through.
TEST(Its90Reference, OutsideItsRange) {
  EXPECT_EQ(cv::its90ReferenceRatio(13.8).error, cv::ConversionError::OutOfRange);
  EXPECT_EQ(cv::its90ReferenceRatio(1235.0).error, cv::ConversionError::OutOfRange);
  EXPECT_EQ(cv::its90ReferenceTemperature(0.001).error, cv::ConversionError::OutOfRange);
  EXPECT_EQ(cv::its90ReferenceTemperature(4.3).error, cv::ConversionError::OutOfRange);
  EXPECT_EQ(cv::its90ReferenceTemperature(NAN).error, cv::ConversionError::OutOfRange);
}

// Every probe has 25.5 ohm at the water triple point; the tests vary only the form, a and b.
cv::Its90Coefficients probe(cv::Its90Form form, double a, double b) { return cv::Its90Coefficients{25.5, a, b, form}; }

struct SubrangeCase {
  const char* name;
  cv::Its90Coefficients its90;
  double lowCelsius, highCelsius;
};

const SubrangeCase kSubranges[] = {
    {"T<WTP", probe(cv::Its90Form::BelowWtp, -1.2e-4, 3.5e-5), -189.3442, 0.01},
    {"T<WTP reference", probe(cv::Its90Form::BelowWtp, 0.0, 0.0), -189.3442, 0.01},
    {"Hg<T<Ga", probe(cv::Its90Form::HgToGa, -1.0e-4, 2.0e-6), -38.8344, 29.7646},
    {"Hg<T<Ga a only", probe(cv::Its90Form::HgToGa, 8.0e-5, 0.0), -38.8344, 29.7646},
};

TEST(Its90Deviation, RatioMeetsTheDefiningEquation) {
  // W - (W - Wr) = Wr(T), with the deviation of each form written out.
  for (const auto& s : kSubranges) {
    for (double t = s.lowCelsius; t <= s.highCelsius; t += 3.7) {
      const double kelvin = cv::kelvinFromCelsius(t);
      const auto w = cv::its90RatioFromTemperature(s.its90, kelvin);
      ASSERT_TRUE(w.ok()) << s.name << " " << t;
      // Both forms are built on W - 1, so the deviation is zero at the water triple point. For a =
      // -1e-4 and b = 2e-6, W = 1.1 gives -1e-5 + 2e-8 = -9.98e-6.
      const double d = w.value - 1.0;
      const double deviation = s.its90.form == cv::Its90Form::HgToGa
                                   ? s.its90.a * d + s.its90.b * d * d
                                   : s.its90.a * d + s.its90.b * d * std::log(w.value);
      EXPECT_NEAR(cv::its90Deviation(s.its90, w.value), deviation, 1e-15) << s.name;
      // The equation gives Wr directly from W, but W from Wr only implicitly, because the
      // deviation depends on W. This checks that the W returned really satisfies it.
      EXPECT_NEAR(w.value - deviation, cv::its90ReferenceRatio(kelvin).value, 1e-12) << s.name << " " << t;
    }
  }
}

// No row's a or b matters here, since W = 1 cancels the deviation. For the T<WTP rows this point
// is also the upper limit, so both directions have to accept it.
TEST(Its90Deviation, WaterTriplePointGivesRWtp) {
  for (const auto& s : kSubranges) {
    // W = 1 there, to the 1e-8 (about 1.2 uK) by which the published
    // reference functions miss Wr(273.16 K) = 1.
    const auto r = cv::its90Resistance(s.its90, 0.01);
    ASSERT_TRUE(r.ok()) << s.name;
    EXPECT_NEAR(r.value, s.its90.rWtp, 1.2e-8 * s.its90.rWtp) << s.name;
    const auto t = cv::its90Temperature(s.its90, s.its90.rWtp);
    ASSERT_TRUE(t.ok()) << s.name;
    EXPECT_NEAR(t.value, 0.01, 2e-6) << s.name;
  }
}

TEST(Its90Deviation, RoundTripsAcrossTheSubrange) {
  for (const auto& s : kSubranges) {
    double worst = 0.0;
    // Starts exactly on the lower limit, which must therefore be accepted, and takes about 2000
    // samples for T<WTP and 740 for Hg<T<Ga.
    for (double t = s.lowCelsius; t <= s.highCelsius; t += 0.093) {
      const auto r = cv::its90Resistance(s.its90, t);
      ASSERT_TRUE(r.ok()) << s.name << " " << t;
      const auto back = cv::its90Temperature(s.its90, r.value);
      ASSERT_TRUE(back.ok()) << s.name << " " << t;
      worst = std::fmax(worst, std::fabs(back.value - t));
    }
    EXPECT_LT(worst, 1e-6) << s.name;
  }
}

TEST(Its90Deviation, OutsideTheSubrangeOrWithoutRWtp) {
  const auto below = probe(cv::Its90Form::BelowWtp, -1.2e-4, 3.5e-5);
  const auto hgGa = probe(cv::Its90Form::HgToGa, -1.0e-4, 2.0e-6);
  struct Case {
    const char* name;
    cv::Result result;
    cv::ConversionError expected;
  };
  // The calls run while the table is built, and the loop only compares errors. 25.6 ohm gives W =
  // 1.0039, above the 1 that ends T<WTP, and W = 1.12 is above gallium's 1.1181. Zero ohm would
  // need ln 0 in the deviation. A zero R(WTP) cannot serve as the divisor of W, so it counts as a
  // missing coefficient and not as a range error.
  const Case cases[] = {
      {"below argon", cv::its90Resistance(below, -189.5), cv::ConversionError::OutOfRange},
      {"above WTP", cv::its90Resistance(below, 0.02), cv::ConversionError::OutOfRange},
      {"below mercury", cv::its90Resistance(hgGa, -39.0), cv::ConversionError::OutOfRange},
      {"above gallium", cv::its90Resistance(hgGa, 29.8), cv::ConversionError::OutOfRange},
      {"R above WTP", cv::its90Temperature(below, 25.6), cv::ConversionError::OutOfRange},
      {"R above gallium", cv::its90Temperature(hgGa, 25.5 * 1.12), cv::ConversionError::OutOfRange},
      {"R zero", cv::its90Temperature(below, 0.0), cv::ConversionError::OutOfRange},
      {"no R(WTP)", cv::its90Temperature(cv::Its90Coefficients{0.0, 0.0, 0.0, cv::Its90Form::HgToGa}, 25.0),
       cv::ConversionError::CoefficientsMissing},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result.error, c.expected) << c.name;
}

}  // namespace
