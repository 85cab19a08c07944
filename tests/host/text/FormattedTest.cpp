// The host's number texts, each form against the texts the host wrote before
// the forming was shared: zero of either sign, values that round to zero,
// tiny and huge ones (a "%f" text of a huge one is cut at 47 characters), the
// subnormal minimum, NaN and the infinities.

#include "text/Formatted.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>

namespace varnex::host::text {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct NumberTexts {
  double value;
  const char* stored;       // "%.9E": a calibration constant as the history stores it
  const char* field;        // "%.9g": a probe field's answer
  const char* temperature;  // "%.6f": a temperature answer (before "-0.000000" is made "0.000000")
  const char* volts;        // "%.9f": a voltage answer
  const char* message;      // "%.10g": a number in a refusal
  const char* criterion;    // "%.4g": a stability criterion's number
};

// clang-format off
const NumberTexts kTexts[] = {
    {0.0, "0.000000000E+00", "0", "0.000000", "0.000000000", "0", "0"},
    {-0.0, "-0.000000000E+00", "-0", "-0.000000", "-0.000000000", "-0", "-0"},
    {1.0, "1.000000000E+00", "1", "1.000000", "1.000000000", "1", "1"},
    {-1.0, "-1.000000000E+00", "-1", "-1.000000", "-1.000000000", "-1", "-1"},
    {0.1, "1.000000000E-01", "0.1", "0.100000", "0.100000000", "0.1", "0.1"},
    {1.0 / 3.0, "3.333333333E-01", "0.333333333", "0.333333", "0.333333333", "0.3333333333", "0.3333"},
    {-273.15, "-2.731500000E+02", "-273.15", "-273.150000", "-273.150000000", "-273.15", "-273.1"},
    {22.0000000004, "2.200000000E+01", "22", "22.000000", "22.000000000", "22", "22"},
    {-0.0000004, "-4.000000000E-07", "-4e-07", "-0.000000", "-0.000000400", "-4e-07", "-4e-07"},
    {0.0000005, "5.000000000E-07", "5e-07", "0.000000", "0.000000500", "5e-07", "5e-07"},
    {-0.0000005, "-5.000000000E-07", "-5e-07", "-0.000000", "-0.000000500", "-5e-07", "-5e-07"},
    {123456789.123456789, "1.234567891E+08", "123456789", "123456789.123457", "123456789.123456791", "123456789.1", "1.235e+08"},
    {-9.87654321e-7, "-9.876543210E-07", "-9.87654321e-07", "-0.000001", "-0.000000988", "-9.87654321e-07", "-9.877e-07"},
    {1e-300, "1.000000000E-300", "1e-300", "0.000000", "0.000000000", "1e-300", "1e-300"},
    {5e-324, "4.940656458E-324", "4.94065646e-324", "0.000000", "0.000000000", "4.940656458e-324", "4.941e-324"},
    {1e20, "1.000000000E+20", "1e+20", "100000000000000000000.000000", "100000000000000000000.000000000", "1e+20", "1e+20"},
    {1e40, "1.000000000E+40", "1e+40", "10000000000000000303786028427003666890752.00000", "10000000000000000303786028427003666890752.00000", "1e+40", "1e+40"},
    {-1e300, "-1.000000000E+300", "-1e+300", "-1000000000000000052504760255204420248704468581", "-1000000000000000052504760255204420248704468581", "-1e+300", "-1e+300"},
    {DBL_MAX, "1.797693135E+308", "1.79769313e+308", "17976931348623157081452742373170435679807056752", "17976931348623157081452742373170435679807056752", "1.797693135e+308", "1.798e+308"},
    {kNaN, "NAN", "nan", "nan", "nan", "nan", "nan"},
    {-kNaN, "-NAN", "-nan", "-nan", "-nan", "-nan", "-nan"},
    {kInf, "INF", "inf", "inf", "inf", "inf", "inf"},
    {-kInf, "-INF", "-inf", "-inf", "-inf", "-inf", "-inf"},
};
// clang-format on

TEST(Formatted, EveryNumberFormReadsAsTheHostHasAlwaysWrittenIt) {
  for (const NumberTexts& t : kTexts) {
    SCOPED_TRACE(t.field);
    EXPECT_EQ(formatted("%.9E", t.value), t.stored);
    EXPECT_EQ(formatted("%.9g", t.value), t.field);
    EXPECT_EQ(formatted("%.6f", t.value), t.temperature);
    EXPECT_EQ(formatted("%.9f", t.value), t.volts);
    EXPECT_EQ(formatted("%.10g", t.value), t.message);
    EXPECT_EQ(formatted("%.4g", t.value), t.criterion);
  }
}

TEST(Formatted, DigestsAndDatesKeepTheirForms) {
  EXPECT_EQ(formatted("%x", 0u), "0");
  EXPECT_EQ(formatted("%x", 0xdeadbeefu), "deadbeef");
  EXPECT_EQ(formatted("%x", 0xffffffffu), "ffffffff");
  EXPECT_EQ(formatted("%02d/%02d/%04d", 1, 2, 2024), "01/02/2024");
  EXPECT_EQ(formatted("%02d/%02d/%04d", 31, 12, 99999), "31/12/99999");
}

}  // namespace
}  // namespace varnex::host::text
