// The number reader, numeric parameters with their spec records, and the
// unit table.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "scpi/Parser.h"
#include "tests/scpi/ParserTestSupport.h"

namespace varnex::scpi {
namespace {

// Drives the number reader, the unit-suffix matcher and whole numeric parameters from tables of
// texts and expected results, one loop per table. A number comes back as a decimal mantissa, a
// power of ten, a sign and the count of characters used, and the suffix matcher turns a text such
// as "mV" into a unit and a further power of ten. The numeric parameter table checks the two
// combined: "0.1 kohm" is 1 with exponent -1, kilo adds 3, and the result is 1 with exponent 2 in
// ohms. Each row starts from fresh output objects, so no row depends on the one before.
struct NumberCase {
  const char* text;
  // For a status other than Ok the loop stops before the value fields, so the zeros in such rows
  // are only filler.
  ParseStatus status;
  // Trailing zeros move from the mantissa into the exponent: "100e-2" is 1 with exponent 2 - 2 =
  // 0, and #HA0, which is 160, is 16 with exponent 1.
  uint32_t mantissa;
  // Sums the written exponent, the decimal places, the trailing zeros taken off and the digits
  // dropped. "-2.5e3" has 25 with one decimal place, so 3 - 1 = 2.
  int32_t exponent;
  // Kept apart from the mantissa, so "-0" and the underflowing "-1e-44" still come back negative.
  bool negative;
  // Counts blanks before the number and after it: "  7" uses 3 characters, and "5 V" uses 2, which
  // leaves the suffix starting at the V.
  uint32_t consumed;
};

constexpr ParseStatus kOk = ParseStatus::Ok;
constexpr ParseStatus kType = ParseStatus::InvalidType;
constexpr ParseStatus kLarge = ParseStatus::NumberTooLarge;

// The exponent limits apply after normalising: "10e42" becomes 1 with exponent 43 and passes,
// while "100e42" reaches 44 and is too large. Below -43 the result is Ok with mantissa and
// exponent both 0. The sum itself must also fit 32 bits: "1.5e-2147483647" reaches -2147483648 and
// underflows to zero, but "1.55e-2147483647" has two decimal places, would need -2147483649 and is
// reported as too large.
const std::vector<NumberCase> kNumberCases = {
    {"0", kOk, 0, 0, false, 1},
    {"7", kOk, 7, 0, false, 1},
    {"  7", kOk, 7, 0, false, 3},
    {"1 e2", kOk, 1, 2, false, 4},
    {"1 e 2", kOk, 1, 2, false, 5},
    {"1E2", kOk, 1, 2, false, 3},
    {"1e+5", kOk, 1, 5, false, 4},
    {"1e-5", kOk, 1, -5, false, 4},
    {"1.", kOk, 1, 0, false, 2},
    {"5.", kOk, 5, 0, false, 2},
    {".5", kOk, 5, -1, false, 2},
    {"-.5", kOk, 5, -1, true, 3},
    {"+3", kOk, 3, 0, false, 2},
    {"-0", kOk, 0, 0, true, 2},
    {"0.000", kOk, 0, -3, false, 5},  // a zero mantissa keeps its exponent
    {"-2.5e3", kOk, 25, 2, true, 6},
    {"100e-2", kOk, 1, 0, false, 6},
    {"12.50", kOk, 125, -1, false, 5},
    {"1.5e1", kOk, 15, 0, false, 5},
    // Radix numbers.
    {"#h1F", kOk, 31, 0, false, 4},
    {"#h1f", kOk, 31, 0, false, 4},
    {"#B101", kOk, 5, 0, false, 5},
    {"#Q17", kOk, 15, 0, false, 4},
    {"#HFFFFFFFF", kOk, 4294967295u, 0, false, 10},
    {"#HA0", kOk, 16, 1, false, 4},
    {"#B11111111111111111111111111111111", kOk, 4294967295u, 0, false, 34},
    {"#B111111111111111111111111111111111", kLarge, 0, 0, false, 0},
    {"#H100000000", kLarge, 0, 0, false, 0},
    {"#Q40000000000", kLarge, 0, 0, false, 0},
    {"#B102", kOk, 2, 0, false, 4},  // the 2 is left for a unit suffix
    {"#Q18", kOk, 1, 0, false, 3},
    {"#H1G", kOk, 1, 0, false, 3},
    // Mantissa digits that do not fit are dropped.
    {"4294967295", kOk, 4294967295u, 0, false, 10},
    {"4294967296", kOk, 429496729u, 1, false, 10},
    {"42949672961", kOk, 429496729u, 2, false, 11},
    {"42949672961.5", kOk, 429496729u, 2, false, 13},
    {"1.4294967295", kOk, 1429496729u, -9, false, 12},
    {"0.42949672961", kOk, 429496729u, -9, false, 13},
    {"0.000000000000000000000000000000000000000000000000001", kOk, 0, 0, false, 53},
    // Exponent limits.
    {"1e43", kOk, 1, 43, false, 4},
    {"10e42", kOk, 1, 43, false, 5},
    {"1e44", kLarge, 0, 0, false, 0},
    {"100e42", kLarge, 0, 0, false, 0},
    {"0e50", kLarge, 0, 0, false, 0},
    {"1e-43", kOk, 1, -43, false, 5},
    {"1e-44", kOk, 0, 0, false, 5},
    {"-1e-44", kOk, 0, 0, true, 6},
    {"1e2147483647", kLarge, 0, 0, false, 0},
    {"1e-2147483647", kOk, 0, 0, false, 13},
    {"1e2147483648", kLarge, 0, 0, false, 0},
    {"1e-2147483648", kLarge, 0, 0, false, 0},
    {"1.5e-2147483647", kOk, 0, 0, false, 15},
    // Exponent sums outside the signed 32-bit range are too large.
    {"1.55e-2147483647", kLarge, 0, 0, false, 0},
    {"42949672961e2147483647", kLarge, 0, 0, false, 0},
    // Where the number ends.
    {"5V", kOk, 5, 0, false, 1},
    {"5 V", kOk, 5, 0, false, 2},
    {"1 2", kOk, 1, 0, false, 2},
    {"0.1 kohm", kOk, 1, -1, false, 4},
    {"1e2V", kOk, 1, 2, false, 3},
    {"5.V", kOk, 5, 0, false, 2},
    {"1.5 e2", kOk, 15, 1, false, 6},  // blanks before the exponent mark follow a digit
    {"1. e2", kOk, 1, 0, false, 3},    // not a bare point: the mark is left
    // Invalid forms.
    {"", kType, 0, 0, false, 0},
    {" ", kType, 0, 0, false, 0},
    {".", kType, 0, 0, false, 0},
    {"-", kType, 0, 0, false, 0},
    {"+ 3", kType, 0, 0, false, 0},
    {"1e", kType, 0, 0, false, 0},
    {"1e+", kType, 0, 0, false, 0},
    {"1ex", kType, 0, 0, false, 0},
    {"1 e", kType, 0, 0, false, 0},
    {".e5", kType, 0, 0, false, 0},
    {"e5", kType, 0, 0, false, 0},
    {"#X1", kType, 0, 0, false, 0},
    {"#H", kType, 0, 0, false, 0},
    {"#", kType, 0, 0, false, 0},
    {"+#H1", kType, 0, 0, false, 0},
    {"-#H1", kType, 0, 0, false, 0},
    {"K", kType, 0, 0, false, 0},
    {"--1", kType, 0, 0, false, 0},
};

TEST(ParseNumber, EveryListedTextGivesItsMantissaExponentSignAndLength) {
  for (const NumberCase& c : kNumberCases) {
    // Names the text in a failure message, since the checks in the loop share their source lines
    // across rows.
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    ParsedNumber number;
    // A marker that no row expects as its length, so a failed parse that wrote the field would
    // show up.
    number.consumed = 999;
    const ParseStatus status = ParseNumber(c.text, static_cast<uint32_t>(std::strlen(c.text)), number);
    EXPECT_EQ(status, c.status);
    if (c.status != ParseStatus::Ok) {
      EXPECT_EQ(number.consumed, 999u) << "output untouched on failure";
      continue;
    }
    EXPECT_EQ(number.mantissa, c.mantissa);
    EXPECT_EQ(number.exponent, c.exponent);
    EXPECT_EQ(number.negative, c.negative);
    EXPECT_EQ(number.consumed, c.consumed);
  }
}

TEST(ParseNumber, ReadsNoByteBeyondTheTextLength) {
  // No terminating zero, unlike the string literals in the table, so the length argument alone
  // marks the end.
  const char digits[] = {'1', '2', 'e', '3'};
  // A heap block of exactly four bytes lets a memory checker such as AddressSanitizer notice a
  // read of a fifth one. Without such a tool only the parsed values are checked.
  std::unique_ptr<char[]> text(new char[sizeof digits]);
  std::memcpy(text.get(), digits, sizeof digits);
  ParsedNumber number;
  ASSERT_EQ(ParseNumber(text.get(), sizeof digits, number), ParseStatus::Ok);
  EXPECT_EQ(number.mantissa, 12u);
  EXPECT_EQ(number.exponent, 3);
  // The '3' still lies in memory just behind the given length. A reader that looked past the end
  // would return Ok with exponent 3 instead of finding an exponent mark without digits.
  EXPECT_EQ(ParseNumber(text.get(), 3, number), ParseStatus::InvalidType);  // "12e"
}

// Further units end with ListEnd because the spec holds a bare pointer and no count. The main
// unit, here volt, is not repeated in the list.
const Unit kAmpereOnly[] = {Unit::Ampere, Unit::ListEnd};
// The first unit is also the one a bare number gets: "5" reads as 5 V, and the final 0 leaves its
// exponent as it is. In kOffsetVoltageNumber that field is -3, so there a bare "5" means 5 mV.
const NumericSpec kVoltOrAmpere{Unit::Volt, kAmpereOnly, 0};

struct NumericCase {
  // Reaches the parser as an untyped pointer through ParseOne, so it has to point to a NumericSpec
  // to go with ParamType::Numeric.
  const NumericSpec* spec;
  const char* text;
  ParseStatus status;
  uint32_t mantissa;
  int32_t exponent;  // signed total exponent
  bool negative;
  Unit unit;
};

// The meaning of M depends on the unit: mega before ohms, milli before volts and amperes, with MA
// for mega in both "5MAV" and "5MAOHM". "5MA" is therefore 5 mA where amperes are allowed and an
// invalid unit elsewhere. The exponent limits hold for the sum with the prefix: "1e-40MV" gives
// -43 and stays, "1e-41MV" gives -44 and becomes zero, and "1e41KV" gives 44 and is too large.
const std::vector<NumericCase> kNumericCases = {
    // Resistances: every spelling of 100 ohm.
    {&kResistanceNumber, "100", kOk, 1, 2, false, Unit::Ohm},
    {&kResistanceNumber, "100R", kOk, 1, 2, false, Unit::Ohm},
    {&kResistanceNumber, "0.1 kohm", kOk, 1, 2, false, Unit::Ohm},
    {&kResistanceNumber, "1E2", kOk, 1, 2, false, Unit::Ohm},
    {&kResistanceNumber, "100 ohm", kOk, 1, 2, false, Unit::Ohm},
    {&kResistanceNumber, "5V", ParseStatus::InvalidUnits, 0, 0, false, Unit::None},
    {&kResistanceNumber, "5MOHM", kOk, 5, 6, false, Unit::Ohm},
    {&kResistanceNumber, "5MR", kOk, 5, 6, false, Unit::Ohm},
    {&kResistanceNumber, "5MAR", kOk, 5, 6, false, Unit::Ohm},
    {&kResistanceNumber, "5MAOHM", kOk, 5, 6, false, Unit::Ohm},
    {&kResistanceNumber, "5uohm", kOk, 5, -6, false, Unit::Ohm},
    {&kResistanceNumber, "5GR", kOk, 5, 9, false, Unit::Ohm},
    {&kResistanceNumber, "5GOHM", kOk, 5, 9, false, Unit::Ohm},
    {&kResistanceNumber, "5UR", kOk, 5, -6, false, Unit::Ohm},
    {&kResistanceNumber, "5KR", kOk, 5, 3, false, Unit::Ohm},
    {&kResistanceNumber, "5MA", ParseStatus::InvalidUnits, 0, 0, false, Unit::None},
    // Plain numbers accept no suffix at all.
    {&kPlainNumber, "5", kOk, 5, 0, false, Unit::None},
    {&kPlainNumber, "-2.7", kOk, 27, -1, true, Unit::None},
    {&kPlainNumber, "1V", ParseStatus::InvalidUnits, 0, 0, false, Unit::None},
    {&kPlainNumber, "1 2", ParseStatus::InvalidUnits, 0, 0, false, Unit::None},
    {&kPlainNumber, "1X", ParseStatus::InvalidUnits, 0, 0, false, Unit::None},
    {&kPlainNumber, "X", ParseStatus::InvalidType, 0, 0, false, Unit::None},
    {&kPlainNumber, "", ParseStatus::InvalidType, 0, 0, false, Unit::None},
    {&kPlainNumber, "1e44", ParseStatus::NumberTooLarge, 0, 0, false, Unit::None},
    {&kPlainNumber, "1e-44", kOk, 0, 0, false, Unit::None},
    // Offset voltages: a bare number is in millivolts.
    {&kOffsetVoltageNumber, "5", kOk, 5, -3, false, Unit::Volt},
    {&kOffsetVoltageNumber, "5V", kOk, 5, 0, false, Unit::Volt},
    {&kOffsetVoltageNumber, "5UV", kOk, 5, -6, false, Unit::Volt},
    {&kOffsetVoltageNumber, "5MAV", kOk, 5, 6, false, Unit::Volt},
    {&kOffsetVoltageNumber, "5MV", kOk, 5, -3, false, Unit::Volt},
    {&kOffsetVoltageNumber, "5mV", kOk, 5, -3, false, Unit::Volt},
    {&kOffsetVoltageNumber, "5 m V", kOk, 5, -3, false, Unit::Volt},
    {&kOffsetVoltageNumber, "5nv", kOk, 5, -9, false, Unit::Volt},
    {&kOffsetVoltageNumber, "5KV", kOk, 5, 3, false, Unit::Volt},
    {&kOffsetVoltageNumber, "-5", kOk, 5, -3, true, Unit::Volt},
    {&kOffsetVoltageNumber, "1e-40MV", kOk, 1, -43, false, Unit::Volt},
    {&kOffsetVoltageNumber, "1e-41MV", kOk, 0, 0, false, Unit::Volt},
    {&kOffsetVoltageNumber, "1e-41", kOk, 0, 0, false, Unit::Volt},
    {&kOffsetVoltageNumber, "1e41KV", ParseStatus::NumberTooLarge, 0, 0, false, Unit::None},
    {&kOffsetVoltageNumber, "1e43", kOk, 1, 40, false, Unit::Volt},
    {&kOffsetVoltageNumber, "5 VOLT", ParseStatus::InvalidUnits, 0, 0, false, Unit::None},
    {&kOffsetVoltageNumber, "5MA", ParseStatus::InvalidUnits, 0, 0, false, Unit::None},
    {&kOffsetVoltageNumber, "5R", ParseStatus::InvalidUnits, 0, 0, false, Unit::None},
    // A further unit through the allowed list.
    {&kVoltOrAmpere, "5MA", kOk, 5, -3, false, Unit::Ampere},
    {&kVoltOrAmpere, "5UA", kOk, 5, -6, false, Unit::Ampere},
    {&kVoltOrAmpere, "5NA", kOk, 5, -9, false, Unit::Ampere},
    {&kVoltOrAmpere, "5A", kOk, 5, 0, false, Unit::Ampere},
    {&kVoltOrAmpere, "5MV", kOk, 5, -3, false, Unit::Volt},
    {&kVoltOrAmpere, "5", kOk, 5, 0, false, Unit::Volt},
    {&kVoltOrAmpere, "5KOHM", ParseStatus::InvalidUnits, 0, 0, false, Unit::None},
};

TEST(NumericParameter, EveryListedTextGivesItsValueAndUnit) {
  for (const NumericCase& c : kNumericCases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    ParamValue value;
    // The whole text has to be used up, so "1 2" as a plain number fails with InvalidUnits: the
    // number ends before the 2, which is then taken as a suffix.
    EXPECT_EQ(ParseOne(ParamType::Numeric, c.spec, c.text, value), c.status);
    if (c.status != ParseStatus::Ok) {
      EXPECT_EQ(value.type, ParamType::None);
      continue;
    }
    EXPECT_EQ(value.type, ParamType::Numeric);
    EXPECT_EQ(value.mantissa, c.mantissa);
    // The parameter stores the exponent's magnitude in one byte and its sign in signs. With totals
    // limited to 43 either way, the cast loses nothing.
    EXPECT_EQ(value.exponent, static_cast<uint8_t>(c.exponent < 0 ? -c.exponent : c.exponent));
    // Bit 0 is the sign of the mantissa and bit 1 that of the exponent. "-2.7" is 27 with exponent
    // -1, so exponent holds 1 and signs holds 3.
    EXPECT_EQ(value.signs, (c.negative ? 1u : 0u) | (c.exponent < 0 ? 2u : 0u));
    EXPECT_EQ(value.unit, c.unit);
  }
}

TEST(MatchUnitSuffix, SkipsWhiteSpaceThatDoesNotAgreeAndNeedsBothTextsUsedUp) {
  const Unit everyUnit[] = {Unit::Ampere, Unit::Ohm, Unit::ListEnd};
  // Volt as the main unit and the other two in the list let a single spec reach all three units.
  // The list is a local array, so it must live as long as the spec that points to it.
  const NumericSpec anyUnit{Unit::Volt, everyUnit, 0};
  struct SuffixCase {
    const char* text;
    ParseStatus status;
    Unit unit;
    int32_t exponent;
  };
  // Both texts must end together: "MVV" has a letter left over, and "M" stops before its unit.
  // Blanks and the byte 0x80 are passed over, so "m a o h m" still matches mega-ohm. An empty
  // suffix is an error here, so the unit of a bare number has to be settled apart from this
  // function.
  const SuffixCase cases[] = {
      {"mV", ParseStatus::Ok, Unit::Volt, -3},
      {"m V", ParseStatus::Ok, Unit::Volt, -3},
      {"MV", ParseStatus::Ok, Unit::Volt, -3},
      {"M\x80V", ParseStatus::Ok, Unit::Volt, -3},
      {"ma", ParseStatus::Ok, Unit::Ampere, -3},
      {"mav", ParseStatus::Ok, Unit::Volt, 6},
      {"m a o h m", ParseStatus::Ok, Unit::Ohm, 6},
      {"a", ParseStatus::Ok, Unit::Ampere, 0},
      {"VOLT", ParseStatus::InvalidUnits, Unit::None, 0},
      {"MVV", ParseStatus::InvalidUnits, Unit::None, 0},
      {"M", ParseStatus::InvalidUnits, Unit::None, 0},
      {"", ParseStatus::InvalidUnits, Unit::None, 0},
      {" ", ParseStatus::InvalidUnits, Unit::None, 0},
      {"2", ParseStatus::InvalidUnits, Unit::None, 0},
  };
  for (const SuffixCase& c : cases) {
    SCOPED_TRACE(std::string("suffix \"") + c.text + "\"");
    Unit unit = Unit::None;
    // No row expects 99, so a write to the exponent on a failed match would be seen.
    int32_t exponent = 99;
    EXPECT_EQ(MatchUnitSuffix(c.text, static_cast<uint32_t>(std::strlen(c.text)), anyUnit, unit, exponent), c.status);
    if (c.status == ParseStatus::Ok) {
      EXPECT_EQ(unit, c.unit);
      EXPECT_EQ(exponent, c.exponent);
    } else {
      EXPECT_EQ(exponent, 99) << "output untouched on failure";
    }
  }
}

}  // namespace
}  // namespace varnex::scpi
