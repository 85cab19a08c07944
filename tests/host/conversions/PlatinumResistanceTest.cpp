// Platinum resistance thermometers: the IEC 60751 table of a Pt100, the two
// Callendar-Van Dusen forms, and the inverse solved from the forward
// function.
#include <gtest/gtest.h>

#include <cmath>

#include "conversions/Conversions.h"

namespace cv = varnex::conversions;

namespace {

struct TablePoint {
  double celsius;
  double ohm;  // as IEC 60751 tabulates it for a Pt100, to 0.001 ohm
};

// Points of the IEC 60751 Pt100 table.
constexpr TablePoint kPt100Table[] = {
    {-200.0, 18.520}, {-100.0, 60.256}, {-50.0, 80.306},  {0.0, 100.000},   {50.0, 119.397},
    {100.0, 138.506}, {200.0, 175.856}, {300.0, 212.052}, {400.0, 247.092}, {500.0, 280.978},
    {600.0, 313.708}, {700.0, 345.284}, {800.0, 375.704}, {850.0, 390.481},
};

// Half a unit of the table's last digit, plus room for the binary rounding of
// values that lie exactly on the half.
constexpr double kHalfDigit = 0.0005 + 1e-9;

TEST(PlatinumResistance, ForwardMatchesThePt100Table) {
  const cv::CvdCoefficients pt100;
  for (const auto& p : kPt100Table) {
    const auto r = cv::cvdResistance(pt100, p.celsius);
    ASSERT_TRUE(r.ok()) << p.celsius;
    EXPECT_NEAR(r.value, p.ohm, kHalfDigit) << p.celsius;
  }
}

TEST(PlatinumResistance, InverseMatchesThePt100Table) {
  // The table's rounding can put the value at an end of the range just
  // outside it, where the inverse refuses it.
  const cv::CvdCoefficients pt100;
  const double lowest = cv::cvdResistance(pt100, cv::kCvdMinimumCelsius).value;
  const double highest = cv::cvdResistance(pt100, cv::kCvdMaximumCelsius).value;
  for (const auto& p : kPt100Table) {
    const auto t = cv::cvdTemperature(pt100, p.ohm);
    if (p.ohm < lowest || p.ohm > highest) {
      EXPECT_EQ(t.error, cv::ConversionError::OutOfRange) << p.ohm;
      continue;
    }
    ASSERT_TRUE(t.ok()) << p.ohm;
    // Within the table's rounding, as a temperature at that point.
    const double lo = std::fmax(cv::kCvdMinimumCelsius, p.celsius - 0.01);
    const double hi = std::fmin(cv::kCvdMaximumCelsius, p.celsius + 0.01);
    const double slope = (cv::cvdResistance(pt100, hi).value - cv::cvdResistance(pt100, lo).value) / (hi - lo);
    EXPECT_NEAR(t.value, p.celsius, kHalfDigit / slope + 1e-6) << p.ohm;
  }
}

struct FormCase {
  const char* name;
  cv::CvdCoefficients cvd;
};

cv::CvdCoefficients make(double r0, double a, double b, double c, cv::CvdForm form) {
  cv::CvdCoefficients cvd;
  cvd.r0 = r0;
  cvd.a = a;
  cvd.b = b;
  cvd.c = c;
  cvd.form = form;
  return cvd;
}

const FormCase kForms[] = {
    {"Pt100 ABC", make(100.0, 3.9083e-3, -5.775e-7, -4.183e-12, cv::CvdForm::ABC)},
    {"Pt1000 ABC", make(1000.0, 3.9083e-3, -5.775e-7, -4.183e-12, cv::CvdForm::ABC)},
    {"calibrated ABC", make(99.987, 3.9092e-3, -5.86e-7, -4.3e-12, cv::CvdForm::ABC)},
    {"calibrated ABD", make(100.012, 3.9079e-3, -5.77e-7, 4.2e-10, cv::CvdForm::ABD)},
    {"ABD without D", make(25.5, 3.9083e-3, -5.775e-7, 0.0, cv::CvdForm::ABD)},
};

TEST(PlatinumResistance, InverseAgreesWithForwardAcrossTheRange) {
  for (const auto& f : kForms) {
    double worst = 0.0;
    for (double t = cv::kCvdMinimumCelsius; t <= cv::kCvdMaximumCelsius; t += 0.37) {
      const auto r = cv::cvdResistance(f.cvd, t);
      ASSERT_TRUE(r.ok()) << f.name << " " << t;
      const auto back = cv::cvdTemperature(f.cvd, r.value);
      ASSERT_TRUE(back.ok()) << f.name << " " << t;
      worst = std::fmax(worst, std::fabs(back.value - t));
    }
    EXPECT_LT(worst, 1e-6) << f.name;
  }
}

TEST(PlatinumResistance, FormsDifferOnlyBelowZero) {
  // The ABD form evaluates R0 (1 + A t + B t^2 + D t^3) below 0 degC; above
  // it both forms are R0 (1 + A t + B t^2).
  const auto abc = make(100.0, 3.9e-3, -5.8e-7, 1e-10, cv::CvdForm::ABC);
  const auto abd = make(100.0, 3.9e-3, -5.8e-7, 1e-10, cv::CvdForm::ABD);
  EXPECT_DOUBLE_EQ(cv::cvdResistance(abc, 150.0).value, cv::cvdResistance(abd, 150.0).value);
  const double t = -100.0;
  const double quadratic = 1.0 + 3.9e-3 * t - 5.8e-7 * t * t;
  EXPECT_NEAR(cv::cvdResistance(abd, t).value, 100.0 * (quadratic + 1e-10 * t * t * t), 1e-9);
  EXPECT_NEAR(cv::cvdResistance(abc, t).value, 100.0 * (quadratic + 1e-10 * (t - 100.0) * t * t * t), 1e-9);
}

TEST(PlatinumResistance, OutsideTheRangeOrWithoutR0) {
  const cv::CvdCoefficients pt100;
  struct Case {
    cv::Result result;
    cv::ConversionError expected;
  };
  const Case cases[] = {
      {cv::cvdResistance(pt100, -200.001), cv::ConversionError::OutOfRange},
      {cv::cvdResistance(pt100, 850.001), cv::ConversionError::OutOfRange},
      {cv::cvdResistance(pt100, NAN), cv::ConversionError::OutOfRange},
      {cv::cvdTemperature(pt100, 18.0), cv::ConversionError::OutOfRange},
      {cv::cvdTemperature(pt100, 391.0), cv::ConversionError::OutOfRange},
      {cv::cvdTemperature(pt100, INFINITY), cv::ConversionError::OutOfRange},
      {cv::cvdTemperature(make(0.0, 3.9083e-3, -5.775e-7, -4.183e-12, cv::CvdForm::ABC), 100.0),
       cv::ConversionError::CoefficientsMissing},
      {cv::cvdResistance(make(-100.0, 3.9083e-3, -5.775e-7, -4.183e-12, cv::CvdForm::ABC), 0.0),
       cv::ConversionError::CoefficientsMissing},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].result.error, cases[i].expected) << i;
}

TEST(PlatinumResistance, CoefficientsOverTheIecDefaults) {
  cv::Coefficients none;
  const auto pt100 = cv::cvdCoefficients(none, cv::CvdForm::ABC);
  EXPECT_EQ(pt100.r0, 100.0);
  EXPECT_EQ(pt100.a, 3.9083e-3);
  EXPECT_EQ(pt100.b, -5.775e-7);
  EXPECT_EQ(pt100.c, -4.183e-12);
  // An ABD probe has no IEC value for D.
  EXPECT_EQ(cv::cvdCoefficients(none, cv::CvdForm::ABD).c, 0.0);

  cv::Coefficients some;
  ASSERT_TRUE(some.set(1, 1000.0));
  ASSERT_TRUE(some.set(4, 2e-10));
  const auto mixed = cv::cvdCoefficients(some, cv::CvdForm::ABD);
  EXPECT_EQ(mixed.r0, 1000.0);
  EXPECT_EQ(mixed.a, 3.9083e-3);
  EXPECT_EQ(mixed.b, -5.775e-7);
  EXPECT_EQ(mixed.c, 2e-10);
  EXPECT_EQ(mixed.form, cv::CvdForm::ABD);
}

}  // namespace
