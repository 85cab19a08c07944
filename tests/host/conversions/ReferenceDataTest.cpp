// The coefficients the library evaluates are exact copies of the published
// data files beside it.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "ReferenceData.h"

namespace cv = varnex::conversions;
namespace detail = varnex::conversions::detail;
using nlohmann::json;

namespace {

// A file that cannot be opened is named by the first check, which does not stop the test;
// json::parse then throws on the empty stream, and that ends the test. VARNEX_CONVERSIONS_DATA
// must expand to a string literal, because it is joined to "/" at compile time.
json load(const char* name) {
  std::ifstream file(std::string(VARNEX_CONVERSIONS_DATA "/") + name);
  EXPECT_TRUE(file.good()) << name;
  return json::parse(file);
}

// The comparison is exact, with no tolerance: the same decimal digits read by two parsers give the
// same double, so a coefficient with a mistyped digit shows up even when its effect on a
// temperature would be tiny. The size is asserted first because the loop indexes the JSON array by
// the length of the copy.
void expectSame(std::span<const double> copy, const json& published, const std::string& what) {
  ASSERT_EQ(copy.size(), published.size()) << what;
  for (size_t i = 0; i < copy.size(); ++i) EXPECT_EQ(copy[i], published[i].get<double>()) << what << "[" << i << "]";
}

// A failed ASSERT leaves this helper but not the test that called it, so the next thermocouple
// type is still compared.
void expectSameTable(cv::Thermocouple type, const json& published, const std::string& what) {
  const auto* table = detail::thermocoupleTable(type);
  ASSERT_NE(table, nullptr) << what;
  const auto& forward = published.at("forward");
  ASSERT_EQ(table->segments.size(), forward.size()) << what;
  for (size_t i = 0; i < forward.size(); ++i) {
    const auto& segment = table->segments[i];
    EXPECT_EQ(segment.low, forward[i].at("t_min_c").get<double>()) << what << i;
    EXPECT_EQ(segment.high, forward[i].at("t_max_c").get<double>()) << what << i;
    expectSame(segment.c, forward[i].at("coeffs"), what + " segment " + std::to_string(i));
  }
  // The exponential term is looked for in the last forward segment of the file, while the library
  // keeps it once for the whole table. Its presence has to agree on both sides before the three
  // constants are compared.
  const auto& last = forward.back();
  ASSERT_EQ(table->exponential != nullptr, last.contains("exponential")) << what;
  if (table->exponential != nullptr) {
    EXPECT_EQ(table->exponential->a0, last["exponential"]["a0"].get<double>());
    EXPECT_EQ(table->exponential->a1, last["exponential"]["a1"].get<double>());
    EXPECT_EQ(table->exponential->a2, last["exponential"]["a2"].get<double>());
  }
}

TEST(ReferenceData, ThermocouplesMatchTheirFiles) {
  const auto nist = load("thermocouples-nist-its90.json");
  // The coefficients give the emf in the file's unit, so equal numbers mean the same function only
  // while that unit is mV.
  EXPECT_EQ(nist.at("units").at("emf"), "mV");
  const std::pair<const char*, cv::Thermocouple> nistTypes[] = {
      {"B", cv::Thermocouple::B}, {"E", cv::Thermocouple::E}, {"J", cv::Thermocouple::J}, {"K", cv::Thermocouple::K},
      {"N", cv::Thermocouple::N}, {"R", cv::Thermocouple::R}, {"S", cv::Thermocouple::S}, {"T", cv::Thermocouple::T},
  };
  for (const auto& [name, type] : nistTypes) expectSameTable(type, nist.at("types").at(name), name);

  const auto astm = load("thermocouples-astm-e1751.json");
  EXPECT_EQ(astm.at("units").at("emf"), "mV");
  expectSameTable(cv::Thermocouple::AuPt, astm.at("types").at("Au-Pt"), "Au-Pt");
  expectSameTable(cv::Thermocouple::PtPd, astm.at("types").at("Pt-Pd"), "Pt-Pd");

  EXPECT_EQ(detail::thermocoupleTable(cv::Thermocouple::L), nullptr);
}

TEST(ReferenceData, Its90MatchesItsFile) {
  const auto its90 = load("its90-reference-functions.json");
  expectSame(detail::its90A(), its90.at("A"), "A");
  expectSame(detail::its90B(), its90.at("B"), "B");
  expectSame(detail::its90C(), its90.at("C"), "C");
  expectSame(detail::its90D(), its90.at("D"), "D");
}

TEST(ReferenceData, Iec60751MatchesItsFile) {
  const auto iec = load("prt-iec60751.json");
  const auto& constants = iec.at("constants");
  EXPECT_EQ(detail::kIec60751.r0, constants.at("R0_Pt100").get<double>());
  EXPECT_EQ(detail::kIec60751.a, constants.at("A").get<double>());
  EXPECT_EQ(detail::kIec60751.b, constants.at("B").get<double>());
  EXPECT_EQ(detail::kIec60751.c, constants.at("C").get<double>());
  EXPECT_EQ(detail::kIec60751.lowCelsius, iec.at("range_c")[0].get<double>());
  EXPECT_EQ(detail::kIec60751.highCelsius, iec.at("range_c")[1].get<double>());
  // The defaults of a resistance probe are these constants.
  const cv::CvdCoefficients defaults;
  // The constants have just been compared with the file, so equality here ties the defaults and
  // the public limits to the file as well.
  EXPECT_EQ(defaults.r0, detail::kIec60751.r0);
  EXPECT_EQ(defaults.a, detail::kIec60751.a);
  EXPECT_EQ(defaults.b, detail::kIec60751.b);
  EXPECT_EQ(defaults.c, detail::kIec60751.c);
  EXPECT_EQ(cv::kCvdMinimumCelsius, detail::kIec60751.lowCelsius);
  EXPECT_EQ(cv::kCvdMaximumCelsius, detail::kIec60751.highCelsius);
}

}  // namespace
