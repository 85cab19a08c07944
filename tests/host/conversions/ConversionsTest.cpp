// The entry points by conversion kind: names, forms, coefficient numbering,
// defaults and the errors a probe's set-up can give.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <utility>

#include "conversions/Conversions.h"

namespace cv = varnex::conversions;
using cv::ConversionError;
using cv::ConversionKind;

namespace {

// Checks how kinds and forms are found by name, how the numbered coefficient set stores its
// values, and how toTemperature and fromTemperature pick a conversion from a kind. The conversion
// tests are tables: a row holds a kind with its coefficients and forms, and one loop runs the
// rows. Expected temperatures are worked by hand or come from the function that computes the
// standard directly, so a coefficient number mapped to the wrong parameter shows up as a different
// result. A failed ASSERT ends the test at that row, while a failed EXPECT lets the later rows
// run.
TEST(ConversionNames, EveryKindByItsListIndex) {
  const char* const names[] = {
      "IEC60751 (2008)", "Callendar-Van Dusen",
      "ITS90",           "Type B",
      "Type E",          "Type J",
      "Type K",          "Type L",
      "Type N",          "Type R",
      "Type S",          "Type T",
      "Type Au-Pt",      "Type Pt-Pd",
      "Steinhart-Hart",  "Polynomial",
      "Linear",          "None",
  };
  // The array position is cast straight to the enum, so the order of the names must match the
  // enumerators' values: "Type K" at index 6 has to be TypeK. Inserting a kind in the middle of
  // either list shifts every later pair.
  for (size_t i = 0; i < std::size(names); ++i) {
    const auto kind = static_cast<ConversionKind>(i);
    EXPECT_EQ(cv::conversionName(kind), names[i]);
    EXPECT_EQ(cv::conversionKindFromName(names[i]), kind) << names[i];
  }
  // Lookup ignores case and drops surrounding blanks, including the carriage return left by a CRLF
  // line end.
  EXPECT_EQ(cv::conversionKindFromName("type k"), ConversionKind::TypeK);
  EXPECT_EQ(cv::conversionKindFromName(" CALLENDAR-VAN DUSEN\r"), ConversionKind::CallendarVanDusen);
  // Only the whole name counts. "K" and "IEC60751" are parts of real names and "Type K2" extends
  // one, yet none may fall back to the nearest kind.
  for (const char* unknown : {"", "Type X", "K", "IEC60751", "Type K2"})
    EXPECT_EQ(cv::conversionKindFromName(unknown), std::nullopt) << unknown;
}

TEST(ConversionNames, Forms) {
  EXPECT_EQ(cv::cvdFormFromName("abc"), cv::CvdForm::ABC);
  EXPECT_EQ(cv::cvdFormFromName("ABD\r"), cv::CvdForm::ABD);
  EXPECT_EQ(cv::cvdFormFromName("abcd"), std::nullopt);
  EXPECT_EQ(cv::cvdFormName(cv::CvdForm::ABD), "abd");
  EXPECT_EQ(cv::its90FormFromName("T<WTP"), cv::Its90Form::BelowWtp);
  EXPECT_EQ(cv::its90FormFromName("HG<T<GA"), cv::Its90Form::HgToGa);
  EXPECT_EQ(cv::its90FormFromName("T>WTP"), std::nullopt);
  EXPECT_EQ(cv::its90FormName(cv::Its90Form::HgToGa), "Hg<T<Ga");
}

// Numbering starts at 1, so 0 and kMaxNumber + 1 are the first refused values on either side. A
// refused set() leaves the slot empty, as has(2) shows after the NAN. highest() is the largest
// number in use, not a count: with kMaxNumber and 3 set, clearing the former brings it down to 3.
TEST(Coefficients, NumbersOneToSixteen) {
  cv::Coefficients c;
  EXPECT_EQ(c.highest(), 0u);
  EXPECT_FALSE(c.set(0, 1.0));
  EXPECT_FALSE(c.set(cv::Coefficients::kMaxNumber + 1, 1.0));
  EXPECT_FALSE(c.set(2, NAN));
  EXPECT_FALSE(c.has(2));
  EXPECT_TRUE(c.set(cv::Coefficients::kMaxNumber, -1.5));
  EXPECT_TRUE(c.set(3, 0.25));
  EXPECT_EQ(c.get(3), 0.25);
  EXPECT_EQ(c.get(4), std::nullopt);
  EXPECT_EQ(c.valueOr(4, 9.0), 9.0);
  EXPECT_EQ(c.highest(), cv::Coefficients::kMaxNumber);
  c.clear(cv::Coefficients::kMaxNumber);
  EXPECT_EQ(c.highest(), 3u);
}

// EXPECT_TRUE reports a refused coefficient here, at its source, instead of letting it surface
// later as a puzzling conversion error.
cv::Coefficients with(std::initializer_list<std::pair<unsigned, double>> values) {
  cv::Coefficients c;
  for (const auto& [number, value] : values) EXPECT_TRUE(c.set(number, value));
  return c;
}

TEST(ConvertByKind, AgreesWithTheFunctionOfEachStandard) {
  const auto abd = with({{1, 99.98}, {2, 3.9085e-3}, {3, -5.78e-7}, {4, 3.1e-10}});
  // Coefficient 4 goes into the member c in both forms; under ABD that member is the factor of the
  // cubic term.
  cv::CvdCoefficients abdDirect{99.98, 3.9085e-3, -5.78e-7, 3.1e-10, cv::CvdForm::ABD};
  const auto its90 = with({{1, 25.5}, {2, -1.0e-4}, {3, 2.0e-6}});
  const auto sh = with({{1, 1.129148e-3}, {2, 2.34125e-4}, {3, 8.76741e-8}});

  struct Case {
    const char* name;
    ConversionKind kind;
    cv::Coefficients coefficients;
    cv::Forms forms;
    double measurand;
    cv::Result expected;
  };
  // Two rows by hand: the polynomial has no coefficient 3, which counts as zero, so 1 + 2 * 2 +
  // 0.5 * 2^3 = 9; the linear row gives -5 + 0.5 * 30 = 10. The "keeps the ABC form" row passes
  // ABD but expects the result of default coefficients, because IEC60751 must ignore the requested
  // form.
  const Case cases[] = {
      {"Pt100 by default", ConversionKind::IEC60751, {}, {}, 138.5055, {100.0}},
      {"Pt1000", ConversionKind::IEC60751, with({{1, 1000.0}}), {}, 1385.055, {100.0}},
      {"IEC keeps the ABC form",
       ConversionKind::IEC60751,
       {},
       {cv::CvdForm::ABD},
       60.2558,
       cv::cvdTemperature({}, 60.2558)},
      {"CVD ABD",
       ConversionKind::CallendarVanDusen,
       abd,
       {cv::CvdForm::ABD},
       70.0,
       cv::cvdTemperature(abdDirect, 70.0)},
      {"ITS90 Hg-Ga",
       ConversionKind::ITS90,
       its90,
       {cv::CvdForm::ABC, cv::Its90Form::HgToGa},
       26.0,
       cv::its90Temperature({25.5, -1.0e-4, 2.0e-6, cv::Its90Form::HgToGa}, 26.0)},
      {"ITS90 below WTP",
       ConversionKind::ITS90,
       its90,
       {},
       20.0,
       cv::its90Temperature({25.5, -1.0e-4, 2.0e-6, cv::Its90Form::BelowWtp}, 20.0)},
      {"type K", ConversionKind::TypeK, {}, {}, 41.276, cv::thermocoupleTemperature(cv::Thermocouple::K, 41.276)},
      {"type Pt-Pd", ConversionKind::TypePtPd, {}, {}, 5.0, cv::thermocoupleTemperature(cv::Thermocouple::PtPd, 5.0)},
      {"Steinhart-Hart",
       ConversionKind::SteinhartHart,
       sh,
       {},
       10000.0,
       cv::steinhartHartTemperature(1.129148e-3, 2.34125e-4, 8.76741e-8, 10000.0)},
      {"polynomial with a gap", ConversionKind::Polynomial, with({{1, 1.0}, {2, 2.0}, {4, 0.5}}), {}, 2.0, {9.0}},
      {"linear", ConversionKind::Linear, with({{1, -5.0}, {2, 0.5}}), {}, 30.0, {10.0}},
  };
  for (const auto& c : cases) {
    // The expected side is itself a computed result in many rows, so it must have succeeded before
    // its value means anything.
    ASSERT_TRUE(c.expected.ok()) << c.name;
    const auto t = cv::toTemperature(c.kind, c.coefficients, c.measurand, c.forms);
    ASSERT_TRUE(t.ok()) << c.name;
    EXPECT_NEAR(t.value, c.expected.value, 1e-6) << c.name;
    // The way back starts from the computed temperature, not the expected one, so the error
    // measured is that of the round trip alone.
    const auto back = cv::fromTemperature(c.kind, c.coefficients, t.value, c.forms);
    ASSERT_TRUE(back.ok()) << c.name;
    // The tolerance is relative for large measurands and has an absolute floor near zero: about
    // 1e-4 ohm at 10000 ohm.
    EXPECT_NEAR(back.value, c.measurand, 1e-8 * (1.0 + std::fabs(c.measurand))) << c.name;
  }
}

// Which coefficients a conversion still needs, by number; the conversion
// itself answers CoefficientsMissing exactly when one is.
TEST(ConvertByKind, MissingCoefficientsAreNamedByNumber) {
  const cv::Forms hgGa{cv::CvdForm::ABC, cv::Its90Form::HgToGa};
  struct Case {
    ConversionKind kind;
    cv::Coefficients coefficients;
    cv::Forms forms;
    uint32_t missing;  // bit n - 1 for coefficient n
  };
  // Bit 0 stands for coefficient 1, so 0b100 is coefficient 3. The Hg-Ga form leaves b optional,
  // hence 0b011 where the default form gives 0b111. A stored 0.0 counts as present, as the
  // second-last Steinhart-Hart case shows by contrast with the one before it. A polynomial needs
  // just one coefficient of any number, and an empty one is reported as lacking number 1.
  const Case cases[] = {
      {ConversionKind::IEC60751, {}, {}, 0},
      {ConversionKind::CallendarVanDusen, with({{2, 3.9e-3}}), {}, 0},
      {ConversionKind::TypeK, {}, {}, 0},
      {ConversionKind::ITS90, {}, {}, 0b111},
      {ConversionKind::ITS90, {}, hgGa, 0b011},
      {ConversionKind::ITS90, with({{1, 25.5}, {2, 1e-4}}), {}, 0b100},
      {ConversionKind::SteinhartHart, with({{1, 1e-3}, {2, 2e-4}}), {}, 0b100},
      {ConversionKind::SteinhartHart, with({{1, 1e-3}, {2, 2e-4}, {3, 0.0}}), {}, 0},
      {ConversionKind::Polynomial, {}, {}, 0b1},
      {ConversionKind::Polynomial, with({{3, 1.0}}), {}, 0},
      {ConversionKind::Linear, with({{1, 5.0}}), {}, 0b10},
      {ConversionKind::Linear, with({{1, 5.0}, {2, 1.0}}), {}, 0},
  };
  for (const auto& c : cases) {
    const std::string name(cv::conversionName(c.kind));
    EXPECT_EQ(cv::missingCoefficients(c.kind, c.coefficients, c.forms), c.missing) << name;
    // Compares with this one error instead of ok(), since a complete set may still fail for
    // another reason: 100 is beyond the largest EMF of type K.
    EXPECT_EQ(cv::toTemperature(c.kind, c.coefficients, 100.0, c.forms).error == ConversionError::CoefficientsMissing,
              c.missing != 0)
        << name;
  }
}

TEST(ConvertByKind, MissingCoefficientsAndUnsupportedKinds) {
  const cv::Forms hgGa{cv::CvdForm::ABC, cv::Its90Form::HgToGa};
  struct Case {
    const char* name;
    ConversionKind kind;
    cv::Coefficients coefficients;
    cv::Forms forms;
    ConversionError expected;
  };
  // An R0 of zero is answered like a missing one, although leaving R0 out altogether selects the
  // default. Type L and None have names but no conversion, and a value outside the enumerators
  // must end in the same error.
  const Case cases[] = {
      {"ITS90 without any", ConversionKind::ITS90, {}, {}, ConversionError::CoefficientsMissing},
      {"ITS90 without a", ConversionKind::ITS90, with({{1, 25.5}}), hgGa, ConversionError::CoefficientsMissing},
      {"ITS90 below WTP without b",
       ConversionKind::ITS90,
       with({{1, 25.5}, {2, 1e-4}}),
       {},
       ConversionError::CoefficientsMissing},
      {"ITS90 without R(WTP)",
       ConversionKind::ITS90,
       with({{2, 1e-4}, {3, 1e-5}}),
       {},
       ConversionError::CoefficientsMissing},
      {"Steinhart-Hart without c",
       ConversionKind::SteinhartHart,
       with({{1, 1e-3}, {2, 2e-4}}),
       {},
       ConversionError::CoefficientsMissing},
      {"polynomial without any", ConversionKind::Polynomial, {}, {}, ConversionError::CoefficientsMissing},
      {"linear without offset", ConversionKind::Linear, with({{2, 1.0}}), {}, ConversionError::CoefficientsMissing},
      {"R0 of zero", ConversionKind::CallendarVanDusen, with({{1, 0.0}}), {}, ConversionError::CoefficientsMissing},
      {"type L", ConversionKind::TypeL, {}, {}, ConversionError::Unsupported},
      {"none", ConversionKind::None, {}, {}, ConversionError::Unsupported},
      {"unknown kind", static_cast<ConversionKind>(99), {}, {}, ConversionError::Unsupported},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cv::toTemperature(c.kind, c.coefficients, 25.0, c.forms).error, c.expected) << c.name;
    // The same error is expected in both directions, so coefficients and kind have to be judged
    // before the input value's range.
    EXPECT_EQ(cv::fromTemperature(c.kind, c.coefficients, 0.0, c.forms).error, c.expected) << c.name;
  }
  // The ITS90 form from mercury to gallium needs no b.
  EXPECT_TRUE(cv::toTemperature(ConversionKind::ITS90, with({{1, 25.5}, {2, 1e-4}}), 25.6, hgGa).ok());
}

}  // namespace
