// The accessors: conversions of numeric records and type checks that leave
// the output untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scpi/Parser.h"
#include "tests/scpi/ParserTestSupport.h"

namespace varnex::scpi {
namespace {

// Parses short texts into parameter records and reads them back through the accessors, checking
// the converted value, the status and what happens to the output on refusal. Number texts come
// through this helper, which reports a failed parse but still returns the record, since a fatal
// assertion cannot be used in a function that returns a value. Other kinds of record are parsed in
// the tests themselves. Outputs are filled with odd values beforehand, so that an accessor which
// writes although it refuses is noticed.
ParamValue Number(const char* text) {
  ParamValue value;
  EXPECT_EQ(ParseOne(ParamType::Numeric, &kPlainNumber, text, value), ParseStatus::Ok) << text;
  return value;
}

TEST(GetDouble, MultipliesOnceForEveryDecadeOfTheExponent) {
  struct DoubleCase {
    const char* text;
    double expected;
  };
  // The digits form a whole number that is then scaled one decade at a time: 123.456 is 123456
  // times 0.1 three times over, and -2.5e3 is 25 times 10 twice, with the sign put on. Writing the
  // products out gives the same rounding at each step.
  const DoubleCase cases[] = {
      {"0.1", 1.0 * 0.1},
      {"0.3", 3.0 * 0.1},  // 0.30000000000000004, not the literal 0.3
      {"123.456", 123456.0 * 0.1 * 0.1 * 0.1},
      {"-2.5e3", -(25.0 * 10.0 * 10.0)},
      {"1e-43", 0x1.1d7314f534b6cp-143},  // 43 multiplications by 0.1: 1.0000000000000023e-43
      {"4294967295", 4294967295.0},
      {"0", 0.0},
  };
  for (const DoubleCase& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    double value = -1.0;
    ASSERT_EQ(GetDouble(Number(c.text), value), ParseStatus::Ok);
    EXPECT_EQ(value, c.expected);  // exact: the rounding of the repeated product is the result
  }
  EXPECT_NE(3.0 * 0.1, 0.3);  // the cases above tell repeated products from literals
  EXPECT_NE(123456.0 * 0.1 * 0.1 * 0.1, 123.456);
  // If these pairs were equal, the exact comparisons above would also pass for a conversion that
  // scales in one step.
  EXPECT_NE(0x1.1d7314f534b6cp-143, 1e-43);
}

TEST(GetUnsignedAndGetSigned, ConvertTheListedNumbers) {
  struct IntegerCase {
    const char* text;
    ParseStatus unsignedStatus;
    uint32_t unsignedValue;
    ParseStatus signedStatus;
    int32_t signedValue;
  };
  constexpr ParseStatus kOk = ParseStatus::Ok;
  constexpr ParseStatus kLarge = ParseStatus::NumberTooLarge;
  // Fractions are cut off, not rounded, so 2.7 gives 2 and -2.7 gives -2. The signed reading
  // checks the size of the number before its sign: -2147483648 is refused although an int32_t
  // could hold it. 4294967296 loses its last digit in the mantissa, and 429496729 times 10 gives
  // 4294967290, which still fits in 32 bits.
  const IntegerCase cases[] = {
      {"5", kOk, 5, kOk, 5},
      {"-5", kOk, 5, kOk, -5},  // the unsigned reading ignores the sign
      {"2.7", kOk, 2, kOk, 2},
      {"-2.7", kOk, 2, kOk, -2},
      {"1e-43", kOk, 0, kOk, 0},
      {"4294967295", kOk, 4294967295u, kLarge, 0},
      {"4294967296", kOk, 4294967290u, kLarge, 0},  // mantissa 429496729, exponent 1
      {"42949672960", kLarge, 0, kLarge, 0},
      {"4294967300", kLarge, 0, kLarge, 0},  // 429496730 cannot be multiplied by 10
      {"5e9", kLarge, 0, kLarge, 0},
      {"2147483647", kOk, 2147483647u, kOk, 2147483647},
      {"2147483648", kOk, 2147483648u, kLarge, 0},
      {"-2147483647", kOk, 2147483647u, kOk, -2147483647},
      {"-2147483648", kOk, 2147483648u, kLarge, 0},
      {"1e9", kOk, 1000000000u, kOk, 1000000000},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    const ParamValue number = Number(c.text);
    // 777 is not among the expected results, so finding it afterwards proves that a refused
    // conversion wrote nothing.
    uint32_t unsignedValue = 777;
    EXPECT_EQ(GetUnsigned(number, unsignedValue), c.unsignedStatus);
    EXPECT_EQ(unsignedValue, c.unsignedStatus == kOk ? c.unsignedValue : 777u);
    int32_t signedValue = 777;
    EXPECT_EQ(GetSigned(number, signedValue), c.signedStatus);
    EXPECT_EQ(signedValue, c.signedStatus == kOk ? c.signedValue : 777);
  }
}

TEST(Accessors, RefuseRecordsOfTheWrongTypeAndLeaveTheOutputUntouched) {
  const BooleanSpec onOff{3};
  const TestChoice units{"K|C|F", 1};
  ParamValue none;
  ParamValue boolean;
  ParamValue choice;
  ParamValue text;
  ParamValue number = Number("1");
  ASSERT_EQ(ParseOne(ParamType::Boolean, &onOff, "ON", boolean), ParseStatus::Ok);
  ASSERT_EQ(ParseOne(ParamType::Choice, &units.spec(), "C", choice), ParseStatus::Ok);
  ASSERT_EQ(ParseOne(ParamType::Text, nullptr, "abc", text), ParseStatus::Ok);

  // A record that was never parsed is refused like one of another type. The four loops together
  // try each accessor on the kinds it does not read.
  for (const ParamValue* wrong : {&none, &boolean, &choice, &text}) {
    SCOPED_TRACE("record type " + std::to_string(static_cast<uint32_t>(wrong->type)));
    double d = 9.5;
    uint32_t u = 9;
    int32_t s = -9;
    EXPECT_EQ(GetDouble(*wrong, d), ParseStatus::InvalidType);
    EXPECT_EQ(GetUnsigned(*wrong, u), ParseStatus::InvalidType);
    EXPECT_EQ(GetSigned(*wrong, s), ParseStatus::InvalidType);
    EXPECT_EQ(d, 9.5);
    EXPECT_EQ(u, 9u);
    EXPECT_EQ(s, -9);
  }
  for (const ParamValue* wrong : {&none, &boolean, &text, &number}) {
    uint32_t chosen = 99;
    EXPECT_EQ(GetChoice(*wrong, chosen), ParseStatus::InvalidType);
    EXPECT_EQ(chosen, 99u);
  }
  for (const ParamValue* wrong : {&none, &choice, &text, &number}) {
    uint8_t value = 99;
    EXPECT_EQ(GetBoolean(*wrong, value), ParseStatus::InvalidType);
    EXPECT_EQ(value, 99u);
  }
  // All three outputs must survive, not just the text pointer.
  for (const ParamValue* wrong : {&none, &boolean, &choice, &number}) {
    const char* out = "untouched";
    uint8_t length = 99;
    char quote = 'q';
    EXPECT_EQ(GetText(*wrong, out, length, quote), ParseStatus::InvalidType);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(length, 99u);
    EXPECT_EQ(quote, 'q');
  }

  // The same records are accepted by their own accessors, so the refusals above come from the type
  // and not from a bad record.
  uint32_t chosen = 99;
  EXPECT_EQ(GetChoice(choice, chosen), ParseStatus::Ok);
  // C is the second word of K|C|F, so its position is 1, counted from the base value.
  EXPECT_EQ(chosen, kChoiceValueBase + 1);
  uint8_t value = 99;
  EXPECT_EQ(GetBoolean(boolean, value), ParseStatus::Ok);
  EXPECT_EQ(value, 1u);
}

TEST(GetText, DeliversEveryTextLikeRecord) {
  const ListSpec integers{0, 0, 0};
  const ChannelListSpec channels{0, 1, 2, 0, 0};
  struct TextCase {
    ParamType type;
    const void* spec;
    const char* text;
    const char* delivered;
    char quote;
  };
  // Quotes are taken off and reported separately. An expression keeps its brackets, while the
  // lists lose theirs, and a channel list its @ as well. The quote is 0 for a text that had none.
  const TextCase cases[] = {
      {ParamType::QuotedString, nullptr, "'a b'", "a b", '\''}, {ParamType::Text, nullptr, "a b", "a b", 0},
      {ParamType::Expression, nullptr, "(a)", "(a)", 0},        {ParamType::NumericList, &integers, "(1,2)", "1,2", 0},
      {ParamType::ChannelList, &channels, "(@1!2)", "1!2", 0},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    ParamValue record;
    ASSERT_EQ(ParseOne(c.type, c.spec, c.text, record), ParseStatus::Ok);
    const char* text = nullptr;
    uint8_t length = 0;
    char quote = 'x';
    ASSERT_EQ(GetText(record, text, length, quote), ParseStatus::Ok);
    // The string is built from pointer and length, so the test does not count on a NUL after the
    // delivered text.
    EXPECT_EQ(std::string(text, length), c.delivered);
    EXPECT_EQ(quote, c.quote);
  }
}

TEST(GetParamType, GivesTheTypeAndTheSignsOfANumber) {
  // A choice that also takes a number: a text matching the word gives a choice record, a numeric
  // one gives a number. An empty text ends up as a choice.
  const TestChoice clearOrNumber{"CLEar", 0, ParamType::Numeric, &kPlainNumber};
  struct TypeCase {
    const char* text;
    ParamType type;
    uint32_t signs;
  };
  // The signs add up: 1 for a minus, 2 for digits after the decimal point, so -12.5 gives 3 and
  // 125 gives 0.
  const TypeCase cases[] = {
      {"CLE", ParamType::Choice, 0},   {"12.5", ParamType::Numeric, 2}, {"-12.5", ParamType::Numeric, 3},
      {"-125", ParamType::Numeric, 1}, {"125", ParamType::Numeric, 0},  {"", ParamType::Choice, 0},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    ParamValue record;
    ASSERT_EQ(ParseOne(ParamType::Choice, &clearOrNumber.spec(), c.text, record), ParseStatus::Ok);
    ParamType type = ParamType::None;
    uint32_t signs = 99;
    EXPECT_EQ(GetParamType(record, type, signs), ParseStatus::Ok);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(signs, c.signs);
  }
  ParamValue none;
  ParamType type = ParamType::Text;
  uint32_t signs = 99;
  // Unlike the value accessors, this one accepts an empty record and reports the type None with no
  // signs.
  EXPECT_EQ(GetParamType(none, type, signs), ParseStatus::Ok);
  EXPECT_EQ(type, ParamType::None);
  EXPECT_EQ(signs, 0u);
}

}  // namespace
}  // namespace varnex::scpi
