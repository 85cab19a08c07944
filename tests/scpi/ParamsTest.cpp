// Parameter types other than plain numbers, and the parameter steps:
// counting, the count check, splitting and parsing by slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scpi/Parser.h"
#include "tests/scpi/ParserTestSupport.h"

namespace varnex::scpi {
namespace {

constexpr ParseStatus kOk = ParseStatus::Ok;
constexpr ParseStatus kType = ParseStatus::InvalidType;

// Uses the stored length and not a terminator, because a record can hold just the inner part of a
// parameter: for "(1,2,3)" the expected text is 1,2,3 without the brackets. Meant for records
// whose type carries text.
std::string TextOf(const ParamValue& value) { return std::string(value.text, value.length); }

// ----- Booleans

const BooleanSpec kOnOffSpec{3};       // an empty parameter means ON
// The spec matters only for an empty parameter; a text that is present is read the same way under
// each of them.
const BooleanSpec kDefaultOffSpec{1};  // an empty parameter means OFF
// Without a default an empty parameter is an InvalidType error, while "ON" is still accepted.
const BooleanSpec kNoDefaultSpec{0};

// Numbers are rounded to a whole number first, halves away from zero, and every non-zero result
// means ON. So 0.49 and -0.4 become 0 and give OFF, while 0.5, -0.5 and 2 give ON. A unit makes
// the text invalid, and here that is InvalidType, not the InvalidUnits that a numeric parameter
// reports for "5V".
TEST(BooleanParameter, EveryListedTextGivesItsValue) {
  struct BooleanCase {
    const BooleanSpec* spec;
    const char* text;
    ParseStatus status;
    // Expected value for rows with status Ok; in the other rows it is a filler that is not
    // compared.
    uint8_t value;
  };
  const BooleanCase cases[] = {
      {&kOnOffSpec, "on", kOk, 1},     {&kOnOffSpec, "ON", kOk, 1},    {&kOnOffSpec, "OFF", kOk, 0},
      {&kOnOffSpec, "off", kOk, 0},    {&kOnOffSpec, "1", kOk, 1},     {&kOnOffSpec, "0", kOk, 0},
      {&kOnOffSpec, "0.5", kOk, 1},    {&kOnOffSpec, "0.49", kOk, 0},  {&kOnOffSpec, "-0.4", kOk, 0},
      {&kOnOffSpec, "-0.5", kOk, 1},   {&kOnOffSpec, "2", kOk, 1},     {&kOnOffSpec, "1e43", kOk, 1},
      {&kOnOffSpec, "#B1", kOk, 1},    {&kOnOffSpec, "1V", kType, 0},  {&kOnOffSpec, "yes", kType, 0},
      {&kOnOffSpec, "ONX", kType, 0},  {&kOnOffSpec, "O", kType, 0},   {&kOnOffSpec, "1e44", kType, 0},
      {&kOnOffSpec, "", kOk, 1},       {&kDefaultOffSpec, "", kOk, 0}, {&kNoDefaultSpec, "", kType, 0},
      {&kNoDefaultSpec, "ON", kOk, 1},
  };
  for (const BooleanCase& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\" defaults " + std::to_string(c.spec->defaults));
    ParamValue value;
    EXPECT_EQ(ParseOne(ParamType::Boolean, c.spec, c.text, value), c.status);
    if (c.status == ParseStatus::Ok) {
      EXPECT_EQ(value.type, ParamType::Boolean);
      EXPECT_EQ(value.value, c.value);
    } else {
      // A refused text must leave the record without a type, so that code looking only at the type
      // does not take it for a Boolean.
      EXPECT_EQ(value.type, ParamType::None);
    }
  }
}

// ----- Choices

const TestChoice kUnitsChoice{"K|C|F", 1};
// The alternatives follow the same pattern rules as command headers, with "|" between them.
// "VOLT", "VOLT:DC" and "voltage:dc" therefore all select row 0, and "VOLTA" is neither the short
// nor the long form. With kNoDefault an empty parameter is an error.
const TestChoice kFunctionChoice{"VOLTage[:DC]|CURRent|RESistance|TEMPerature", kNoDefault};
// A text that matches no keyword is parsed again as the fallback type, and the status of that
// second parse is the one reported: "5V" gives InvalidUnits and "X" gives InvalidType. An empty
// parameter takes the default row 0, CLEar, and does not reach the number parser.
const TestChoice kClearOrNumberChoice{"CLEar", 0, ParamType::Numeric, &kPlainNumber};
// Two alternatives differ only after a space that belongs to the keyword. "TYP K" and "TYPE K"
// select row 2, but two spaces match no alternative and are no number either, so that text is
// refused.
const TestChoice kIndexChoice{"NONe|TYPe B|TYPe K", kNoDefault, ParamType::Numeric, &kPlainNumber};
// Brackets of the round kind, digits and hyphens are plain characters in an alternative and have
// to appear in the parameter as written; only square brackets mark an optional group.
const TestChoice kConversionChoice{"IEC60751(2008)|CallendarVanDusen|ITS90|Steinhart-Hart|TYPe K", kNoDefault};
// With Text as the fallback, a parameter that matches no keyword is kept as text and not refused,
// so the caller has to look at the record's type to tell the two apart.
const TestChoice kTextFallbackChoice{"NONe", kNoDefault, ParamType::Text};
// Alternatives with a suffix: which alternative is tried last decides the status.
const TestChoice kSuffixFirstChoice{"CHannel#|NONe", kNoDefault};
// For "CH0" the zero suffix is the last result here, so InvalidSuffix is reported. In the list
// above, the failed try of NONe comes after it and the status ends as InvalidType.
const TestChoice kSuffixLastChoice{"NONe|CHannel#", kNoDefault};

// The last field has two meanings, chosen by the expected type. It is the row for a Choice, such
// as 2 for "F", and the mantissa for a Numeric, such as 125 for "12.5". For a refused or a Text
// row it is not compared.
struct ChoiceCase {
  const TestChoice* choice;
  const char* text;
  ParseStatus status;
  ParamType type;
  uint8_t index;  // Choice: the row taken; Numeric: the mantissa
};

// The type is compared in every row, also after a failure, where it has to be None. This also
// shows whether a text was taken as a keyword or went to the fallback, which the status Ok alone
// would not tell.
TEST(ChoiceParameter, EveryListedTextSelectsItsAlternativeOrFallsBack) {
  const ChoiceCase cases[] = {
      {&kUnitsChoice, "k", kOk, ParamType::Choice, 0},
      {&kUnitsChoice, "C", kOk, ParamType::Choice, 1},
      {&kUnitsChoice, "F", kOk, ParamType::Choice, 2},
      {&kUnitsChoice, "KELVIN", kType, ParamType::None, 0},
      {&kUnitsChoice, "\"K\"", kType, ParamType::None, 0},  // quotes are not stripped
      {&kUnitsChoice, "", kOk, ParamType::Choice, 1},       // the default index
      {&kFunctionChoice, "VOLT", kOk, ParamType::Choice, 0},
      {&kFunctionChoice, "VOLTAGE", kOk, ParamType::Choice, 0},
      {&kFunctionChoice, "VOLT:DC", kOk, ParamType::Choice, 0},
      {&kFunctionChoice, "voltage:dc", kOk, ParamType::Choice, 0},
      {&kFunctionChoice, "TEMP", kOk, ParamType::Choice, 3},
      {&kFunctionChoice, "RES", kOk, ParamType::Choice, 2},
      {&kFunctionChoice, "VOLTA", kType, ParamType::None, 0},
      {&kFunctionChoice, "", kType, ParamType::None, 0},
      {&kClearOrNumberChoice, "CLE", kOk, ParamType::Choice, 0},
      {&kClearOrNumberChoice, "clear", kOk, ParamType::Choice, 0},
      {&kClearOrNumberChoice, "12.5", kOk, ParamType::Numeric, 125},
      {&kClearOrNumberChoice, "5V", ParseStatus::InvalidUnits, ParamType::None, 0},
      {&kClearOrNumberChoice, "X", kType, ParamType::None, 0},
      {&kClearOrNumberChoice, "", kOk, ParamType::Choice, 0},
      {&kIndexChoice, "TYP K", kOk, ParamType::Choice, 2},
      {&kIndexChoice, "TYPE K", kOk, ParamType::Choice, 2},
      {&kIndexChoice, "TYPE  K", kType, ParamType::None, 0},
      {&kIndexChoice, "7", kOk, ParamType::Numeric, 7},
      {&kIndexChoice, "", kType, ParamType::None, 0},
      {&kConversionChoice, "iec60751(2008)", kOk, ParamType::Choice, 0},
      {&kConversionChoice, "CVD", kOk, ParamType::Choice, 1},
      {&kConversionChoice, "CALLENDARVD", kType, ParamType::None, 0},
      {&kConversionChoice, "S-H", kOk, ParamType::Choice, 3},
      {&kConversionChoice, "STEINHART-H", kType, ParamType::None, 0},
      {&kTextFallbackChoice, "anything", kOk, ParamType::Text, 0},
      {&kSuffixFirstChoice, "CH0", kType, ParamType::None, 0},  // "NONe" was tried last
      {&kSuffixLastChoice, "CH0", ParseStatus::InvalidSuffix, ParamType::None, 0},
      {&kSuffixLastChoice, "CH4", kOk, ParamType::Choice, 1},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\" alternatives \"" + c.choice->keywords() + "\"");
    ParamValue value;
    EXPECT_EQ(ParseOne(ParamType::Choice, &c.choice->spec(), c.text, value), c.status);
    EXPECT_EQ(value.type, c.type);
    if (c.type == ParamType::Choice) {
      // The record holds the row number shifted by kChoiceValueBase, so the row cannot be read
      // from it directly: "F" is stored as the base plus 2. The pointer to the row is checked as
      // well because both must name the same alternative.
      EXPECT_EQ(value.choice, kChoiceValueBase + c.index);
      EXPECT_EQ(value.choiceRow, c.choice->row(c.index));
    } else if (c.type == ParamType::Numeric) {
      // Only the digits are compared, not the position of the decimal point: 12.5 is expected as
      // the mantissa 125.
      EXPECT_EQ(value.mantissa, c.index);
    }
  }
}

// The array arrives with one suffix, the 3, as if the command header had stored it. The 12 of the
// matching alternative must be added behind it at index 1, so header and parameters share one list
// in the order in which they appear. ParseParam is called directly because the test needs its own
// array and count.
TEST(ChoiceParameter, PassesTheCommandSuffixesToTheAlternatives) {
  uint32_t suffixes[kMaxSuffixes] = {3};
  uint8_t suffixCount = 1;
  ParamValue value;
  ASSERT_EQ(ParseParam(ParamType::Choice, &kSuffixLastChoice.spec(), "CHANNEL12", 9, value, suffixes, suffixCount),
            kOk);
  EXPECT_EQ(value.choice, kChoiceValueBase + 1);
  EXPECT_EQ(suffixCount, 2u);
  EXPECT_EQ(suffixes[0], 3u);
  EXPECT_EQ(suffixes[1], 12u);
}

// ----- Quoted strings, text, expressions

struct TextCase {
  ParamType type;
  const char* text;
  ParseStatus status;
  const char* stored;  // the stored text on Ok
  // The quote character that enclosed a QuotedString, and 0 for the other types.
  char quote;
};

// The rows separate a text of the wrong form from one that is left open. "\"a\"x" has something
// after the closing quote and is InvalidType, while "\"a\"\"" ends in a doubled quote, which does
// not close the string, and is UnmatchedQuote. Expressions work alike: "(a)(b)" closes its first
// bracket before the end and is InvalidType, "((a)" never gets back to depth zero and is
// UnmatchedBracket. These types need no spec, hence the null pointer in the call.
TEST(TextParameters, EveryListedTextIsStoredOrRefused) {
  const TextCase cases[] = {
      {ParamType::QuotedString, "\"abc\"", kOk, "abc", '"'},
      {ParamType::QuotedString, "'x y'", kOk, "x y", '\''},
      {ParamType::QuotedString, "\"\"", kOk, "", '"'},
      {ParamType::QuotedString, "\"a\"\"b\"", kOk, "a\"\"b", '"'},  // a doubled quote stays doubled
      {ParamType::QuotedString, "\"it's\"", kOk, "it's", '"'},
      {ParamType::QuotedString, "abc", kType, nullptr, 0},
      {ParamType::QuotedString, "", kType, nullptr, 0},
      {ParamType::QuotedString, "\"a\"x", kType, nullptr, 0},
      {ParamType::QuotedString, "\"abc", ParseStatus::UnmatchedQuote, nullptr, 0},
      {ParamType::QuotedString, "\"", ParseStatus::UnmatchedQuote, nullptr, 0},
      {ParamType::QuotedString, "\"a\"\"", ParseStatus::UnmatchedQuote, nullptr, 0},
      {ParamType::Text, "abc", kOk, "abc", 0},
      {ParamType::Text, "\"q\"", kOk, "\"q\"", 0},  // quotes included
      {ParamType::Text, "", kOk, "", 0},
      {ParamType::Expression, "(1+2)", kOk, "(1+2)", 0},
      {ParamType::Expression, "((a)(b))", kOk, "((a)(b))", 0},
      {ParamType::Expression, "(\"a)", kOk, "(\"a)", 0},  // quotes are ordinary inside
      {ParamType::Expression, "(a)(b)", kType, nullptr, 0},
      {ParamType::Expression, "(a))", kType, nullptr, 0},
      {ParamType::Expression, "a", kType, nullptr, 0},
      {ParamType::Expression, "a(b)", kType, nullptr, 0},
      {ParamType::Expression, "", kType, nullptr, 0},
      {ParamType::Expression, ")", ParseStatus::UnmatchedBracket, nullptr, 0},
      {ParamType::Expression, "(a", ParseStatus::UnmatchedBracket, nullptr, 0},
      {ParamType::Expression, "((a)", ParseStatus::UnmatchedBracket, nullptr, 0},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(std::string("type ") + std::to_string(static_cast<uint32_t>(c.type)) + " text \"" + c.text + "\"");
    ParamValue value;
    EXPECT_EQ(ParseOne(c.type, nullptr, c.text, value), c.status);
    if (c.status == ParseStatus::Ok) {
      EXPECT_EQ(value.type, c.type);
      // Compared only on Ok, because refused rows hold a null pointer as their stored text, and
      // comparing a std::string with null is undefined.
      EXPECT_EQ(TextOf(value), c.stored);
      // Since a doubled quote is stored still doubled, a reader needs this character to know which
      // pairs to reduce to one.
      EXPECT_EQ(value.quote, c.quote);
    } else {
      EXPECT_EQ(value.type, ParamType::None);
    }
  }
}

// ----- Numeric and channel lists

const ListSpec kIntegers{0, 0, 0};
// Accepts signs and fractions, which kIntegers refuses. The two zeros do not act as a range here:
// -1.5 and 2 are both taken.
const ListSpec kAnyNumbers{3, 0, 0};
// The limits are inclusive: 1 and 10 are accepted, 0 and 11 give InvalidList.
const ListSpec kOneToTen{4, 1, 10};
// Takes channels with one or two dimensions, such as 1 or 1!2. 1!2!3 has one too many and gives
// InvalidDimension.
const ChannelListSpec kOneOrTwoDims{0, 1, 2, 0, 0};
// Takes channels of exactly two dimensions with values from 1 to 8: 1!8 is accepted, 1!9 gives
// InvalidList, and a lone 1 gives InvalidDimension.
const ChannelListSpec kTwoDims{4, 2, 2, 1, 8};

struct ListCase {
  ParamType type;
  // Untyped because the two list types use different specs. The compiler cannot check the pairing,
  // so each row must name a ListSpec for NumericList and a ChannelListSpec for ChannelList.
  const void* spec;
  const char* text;
  ParseStatus status;
  const char* stored;
};

// Wrong syntax gives InvalidType and outranks the errors about values, wherever it stands: "(0,x)"
// is InvalidType although the 0 was already out of range. Among value errors the later one
// replaces the earlier. Both ends of a channel range need the same number of dimensions, so
// "(@1!1:4)" is InvalidDimension. A number too large to parse, such as 1e50, counts as wrong
// syntax, while 1e10 parses and then fails the range.
TEST(ListParameters, EveryListedListIsStoredOrRefused) {
  const ListCase cases[] = {
      {ParamType::NumericList, &kIntegers, "(1,2,3)", kOk, "1,2,3"},
      {ParamType::NumericList, &kIntegers, "( 1 , 2 )", kOk, " 1 , 2 "},
      {ParamType::NumericList, &kIntegers, "(1:5,7)", kOk, "1:5,7"},
      {ParamType::NumericList, &kIntegers, "(#H10)", kOk, "#H10"},
      {ParamType::NumericList, &kIntegers, "(1:2:3)", kType, nullptr},
      {ParamType::NumericList, &kIntegers, "(1,)", kType, nullptr},
      {ParamType::NumericList, &kIntegers, "(1:)", kType, nullptr},
      {ParamType::NumericList, &kIntegers, "(,1)", kType, nullptr},
      {ParamType::NumericList, &kIntegers, "()", kType, nullptr},
      {ParamType::NumericList, &kIntegers, "( )", kType, nullptr},
      {ParamType::NumericList, &kIntegers, "1,2", kType, nullptr},
      {ParamType::NumericList, &kIntegers, "(1V)", kType, nullptr},
      {ParamType::NumericList, &kIntegers, "(1;2)", kType, nullptr},
      {ParamType::NumericList, &kIntegers, "(1!2)", kType, nullptr},
      {ParamType::NumericList, &kIntegers, "(1e50)", kType, nullptr},
      {ParamType::NumericList, &kIntegers, "(1.5)", ParseStatus::InvalidList, nullptr},
      {ParamType::NumericList, &kIntegers, "(-1)", ParseStatus::InvalidList, nullptr},
      {ParamType::NumericList, &kAnyNumbers, "(-1.5,2)", kOk, "-1.5,2"},
      {ParamType::NumericList, &kOneToTen, "(1,10)", kOk, "1,10"},
      {ParamType::NumericList, &kOneToTen, "(0)", ParseStatus::InvalidList, nullptr},
      {ParamType::NumericList, &kOneToTen, "(11)", ParseStatus::InvalidList, nullptr},
      {ParamType::NumericList, &kOneToTen, "(1e10)", ParseStatus::InvalidList, nullptr},
      // InvalidList does not stop the walk; a later syntax error still counts.
      {ParamType::NumericList, &kOneToTen, "(0,5)", ParseStatus::InvalidList, nullptr},
      {ParamType::NumericList, &kOneToTen, "(0,x)", kType, nullptr},
      {ParamType::ChannelList, &kOneOrTwoDims, "(@1,2)", kOk, "1,2"},
      {ParamType::ChannelList, &kOneOrTwoDims, "(@1!2,3!4)", kOk, "1!2,3!4"},
      {ParamType::ChannelList, &kOneOrTwoDims, "(@1:3)", kOk, "1:3"},
      {ParamType::ChannelList, &kOneOrTwoDims, "(@1!1:1!4)", kOk, "1!1:1!4"},
      {ParamType::ChannelList, &kOneOrTwoDims, "(@1!2!3)", ParseStatus::InvalidDimension, nullptr},
      {ParamType::ChannelList, &kOneOrTwoDims, "(@1!1:4)", ParseStatus::InvalidDimension, nullptr},
      {ParamType::ChannelList, &kOneOrTwoDims, "(@1!)", kType, nullptr},
      {ParamType::ChannelList, &kOneOrTwoDims, "(@)", kType, nullptr},
      {ParamType::ChannelList, &kOneOrTwoDims, "(1)", kType, nullptr},
      {ParamType::ChannelList, &kOneOrTwoDims, "(@1;2)", kType, nullptr},
      {ParamType::ChannelList, &kOneOrTwoDims, "(@1:2:3)", kType, nullptr},
      {ParamType::ChannelList, &kOneOrTwoDims, "(@1!2!3,x)", kType, nullptr},
      {ParamType::ChannelList, &kOneOrTwoDims, "(@1.5)", ParseStatus::InvalidList, nullptr},
      // The last error found is reported.
      {ParamType::ChannelList, &kOneOrTwoDims, "(@1!2!3,1.5)", ParseStatus::InvalidList, nullptr},
      {ParamType::ChannelList, &kOneOrTwoDims, "(@1.5!2!3)", ParseStatus::InvalidDimension, nullptr},
      {ParamType::ChannelList, &kTwoDims, "(@1!8,2!3:2!4)", kOk, "1!8,2!3:2!4"},
      {ParamType::ChannelList, &kTwoDims, "(@1)", ParseStatus::InvalidDimension, nullptr},
      {ParamType::ChannelList, &kTwoDims, "(@1!9)", ParseStatus::InvalidList, nullptr},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(std::string("type ") + std::to_string(static_cast<uint32_t>(c.type)) + " text \"" + c.text + "\"");
    ParamValue value;
    EXPECT_EQ(ParseOne(c.type, c.spec, c.text, value), c.status);
    if (c.status == ParseStatus::Ok) {
      EXPECT_EQ(value.type, c.type);
      // The outer brackets, and the "@" of a channel list, are left out of the stored text, but
      // blanks inside stay: "( 1 , 2 )" is kept as " 1 , 2 ". Code that walks the stored list must
      // skip them itself.
      EXPECT_EQ(TextOf(value), c.stored);
      EXPECT_EQ(value.quote, 0);
    } else {
      EXPECT_EQ(value.type, ParamType::None);
    }
  }
}

TEST(ParseParam, RefusesTypesOutsideOneToEightAndOverlongParameters) {
  ParamValue value;
  EXPECT_EQ(ParseOne(ParamType::None, nullptr, "1", value), kType);
  // 9 lies just past the last valid type. A usable spec is passed along so that the type alone is
  // the reason for the refusal.
  EXPECT_EQ(ParseOne(static_cast<ParamType>(9), &kPlainNumber, "1", value), kType);
  EXPECT_EQ(value.type, ParamType::None);

  const std::string longest(255, 'x');
  EXPECT_EQ(ParseOne(ParamType::Text, nullptr, longest.c_str(), value), kOk);
  EXPECT_EQ(value.length, 255u);
  // A fresh record, because the other one now holds the type and text of the 255-character
  // parameter that was accepted just before.
  ParamValue untouched;
  const std::string tooLong(256, 'x');
  EXPECT_EQ(ParseOne(ParamType::Text, nullptr, tooLong.c_str(), untouched), kType);
  EXPECT_EQ(untouched.type, ParamType::None);
}

// ----- Counting and the count check

TEST(CountParams, CountsCommasOutsideQuotesAndParentheses) {
  struct CountCase {
    const char* text;
    uint8_t count;
  };
  // The count is the number of separating commas plus one, or 0 if there is nothing but white
  // space, which includes bytes from 0x80 up. So "," gives 2 and "\x80\xff" gives 0. A stray
  // closing bracket does not hide the comma after it, and an open quote hides all that follow. A
  // quote counts inside brackets too: "(\"),x" is one parameter here, although ParseParams splits
  // the same text into two.
  const CountCase cases[] = {
      {"", 0},        {"   ", 0},        {"\r", 0},           {"\x80\xff", 0}, {"1", 1},
      {" 1 ", 1},     {"1,2", 2},        {"1,K,,NORM", 4},    {",", 2},        {" , ", 2},
      {"\"a,b\"", 1}, {"'a,\"b',c", 2},  {"\"a'\",'b\"'", 2}, {"(a,b)", 1},    {"(a,(b,c)),d", 2},
      {"a),b", 2},    {"(\"),x", 1},     {"\"(\",x", 2},      {"\"abc", 1},    {"\"a,b", 1},
      {"\"x\",y", 2}, {"a\x80,\x80", 2},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    EXPECT_EQ(CountParams(c.text, static_cast<uint32_t>(std::strlen(c.text))), c.count);
  }
}

// 300 commas separate 301 parameters. Held in eight bits without a stop, that would wrap to 45,
// and 257 parameters would wrap to 1 and pass the check for a command that takes one. Staying at
// 255 keeps an overlong list above any slot count.
TEST(CountParams, SaturatesAtTheLargestEightBitCount) {
  const std::string commas(300, ',');
  EXPECT_EQ(CountParams(commas.c_str(), static_cast<uint32_t>(commas.size())), 255u);
}

// Short name that keeps the slot tables below readable. A slot with 0 in its place is mandatory.
constexpr uint32_t kOpt = kParamOptional;

// The maximum is the number of slots before the first None, and the minimum is the position of the
// last mandatory slot among them. For an optional slot followed by a mandatory one both are 2:
// parameters are assigned by position, so the second can be given only if the first is present,
// even if empty.
TEST(CheckParamCount, AcceptsFromTheRequiredToTheTotalNumberOfSlots) {
  struct CheckCase {
    const char* name;
    ParamSpec slots[kParamSlots];
    uint8_t minimum;
    uint8_t maximum;
  };
  // Slots that an initializer leaves out have the type None and so end the list; "no slots" is an
  // entirely empty array and accepts just the count 0.
  const CheckCase cases[] = {
      {"no slots", {}, 0, 0},
      {"one numeric", {{0, ParamType::Numeric, &kPlainNumber}}, 1, 1},
      {"two optional choices",
       {{kOpt, ParamType::Choice, &kUnitsChoice.spec()}, {kOpt, ParamType::Choice, &kUnitsChoice.spec()}},
       0,
       2},
      {"three mandatory",
       {{0, ParamType::Numeric, &kResistanceNumber},
        {0, ParamType::Choice, &kUnitsChoice.spec()},
        {0, ParamType::Numeric, &kPlainNumber}},
       3,
       3},
      {"numeric and two optional texts",
       {{0, ParamType::Numeric, &kPlainNumber}, {kOpt, ParamType::Text, nullptr}, {kOpt, ParamType::Text, nullptr}},
       1,
       3},
      // An optional slot before a mandatory one cannot be left out.
      {"optional before mandatory", {{kOpt, ParamType::Text, nullptr}, {0, ParamType::Text, nullptr}}, 2, 2},
      {"four slots",
       {{0, ParamType::Text, nullptr},
        {0, ParamType::Text, nullptr},
        {0, ParamType::Text, nullptr},
        {kOpt, ParamType::Text, nullptr}},
       3,
       4},
      // Slots after the first None are not walked.
      {"gap", {{0, ParamType::Text, nullptr}, {0, ParamType::None, nullptr}, {0, ParamType::Text, nullptr}}, 1, 1},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs past 4, the largest maximum in the table, so that each row is also tried with too many
    // parameters.
    for (uint32_t count = 0; count <= 6; ++count) {
      const ParseStatus expected = (count >= c.minimum && count <= c.maximum) ? kOk : ParseStatus::WrongParamCount;
      EXPECT_EQ(CheckParamCount(c.slots, static_cast<uint8_t>(count)), expected) << "count " << count;
    }
  }
}

// ----- Splitting and parsing by slots

const TestChoice kRjcChoice{"NONe|INTernal", 0};
// Differs from kRjcChoice in having no default and a numeric fallback, which changes what an empty
// parameter leaves behind: no choice is filled in.
const TestChoice kRjcOrNumberChoice{"NONe|INTernal", kNoDefault, ParamType::Numeric, &kPlainNumber};
const TestChoice kCurrentChoice{"NORMal|ROOT2|THERmistor", kNoDefault};

// Two mandatory slots and two optional ones, so two to four parameters pass the count check. In
// "1,K,,NORM" the third is present but empty; its choice has no default, and because the slot is
// optional the record stays None and the parse goes on to the fourth.
const ParamSpec kTemperatureSlots[kParamSlots] = {{0, ParamType::Choice, &kIndexChoice.spec()},
                                                  {0, ParamType::Choice, &kUnitsChoice.spec()},
                                                  {kOpt, ParamType::Choice, &kRjcOrNumberChoice.spec()},
                                                  {kOpt, ParamType::Choice, &kCurrentChoice.spec()}};
// The same kind of optional slot, but with a default row. An omitted parameter therefore gives a
// Choice record for NONe and not None, so the caller cannot tell it from a NONe that was sent.
const ParamSpec kVoltageSlots[kParamSlots] = {{kOpt, ParamType::Choice, &kRjcChoice.spec()},
                                              {kOpt, ParamType::Choice, &kRjcChoice.spec()}};
const ParamSpec kOneText[kParamSlots] = {{0, ParamType::Text, nullptr}};
const ParamSpec kTwoTexts[kParamSlots] = {{0, ParamType::Text, nullptr}, {0, ParamType::Text, nullptr}};
// An omitted optional text is stored as a Text record of length 0, unlike an omitted optional
// number, whose record stays None.
const ParamSpec kOptionalText[kParamSlots] = {{kOpt, ParamType::Text, nullptr}};
// The first slot can fail while the second would accept anything, which shows that parsing stops
// at the first error: "X,abc" leaves both records at None.
const ParamSpec kNumberThenText[kParamSlots] = {{0, ParamType::Numeric, &kPlainNumber}, {0, ParamType::Text, nullptr}};
const ParamSpec kOptionalNumber[kParamSlots] = {{kOpt, ParamType::Numeric, &kPlainNumber}};
// Compared with kOptionalNumber, this shows what the flag does when the text is empty: here the
// result is InvalidType, there it is Ok without a value.
const ParamSpec kMandatoryNumber[kParamSlots] = {{0, ParamType::Numeric, &kPlainNumber}};
const ParamSpec kOnOff[kParamSlots] = {{0, ParamType::Boolean, &kOnOffSpec}};
const ParamSpec kQuoted[kParamSlots] = {{0, ParamType::QuotedString, nullptr}};
// 12 is no parameter type, so the slot is refused whatever its text is.
const ParamSpec kBadType[kParamSlots] = {{0, static_cast<ParamType>(12), nullptr}};

// Expected outcome of one whole parameter text. The types are compared for every slot and also
// after a failure, so a row must list None for each slot that should stay without a value.
struct SlotsCase {
  const char* name;
  const ParamSpec* slots;
  const char* text;
  ParseStatus status;
  ParamType types[kParamSlots];
  // Entries that are left out become null and are not compared. An empty string is different: it
  // demands a stored text of length 0, as for the missing second text.
  const char* texts[kParamSlots];  // stored text of text-like records, else nullptr
};

constexpr ParamType N = ParamType::None;
constexpr ParamType Num = ParamType::Numeric;
constexpr ParamType Cho = ParamType::Choice;
constexpr ParamType Txt = ParamType::Text;

// ParseParams does not check the number of parameters; that is left to CheckParamCount. Slots
// beyond the end of the text are parsed as empty, so "abc" is accepted for two mandatory texts and
// the second becomes "". Trimming comes before the slot's own parser, which is why " 'a,b' " is
// recognised as a quoted string. An unbalanced quote or bracket is reported even for a Text slot,
// which would otherwise take any characters.
TEST(ParseParams, SplitsTrimsAndParsesEachSlot) {
  const SlotsCase cases[] = {
      {"empty third parameter of four", kTemperatureSlots, "1,K,,NORM", kOk, {Num, Cho, N, Cho}, {}},
      {"omitted optional choices take their defaults", kVoltageSlots, "", kOk, {Cho, Cho, N, N}, {}},
      {"comma inside brackets", kOneText, "(a,b)", kOk, {Txt, N, N, N}, {"(a,b)"}},
      {"quote inside brackets is ordinary", kOneText, "(a\"b)", kOk, {Txt, N, N, N}, {"(a\"b)"}},
      {"comma inside quotes", kOneText, "\"a,b\"", kOk, {Txt, N, N, N}, {"\"a,b\""}},
      {"closing bracket without opening", kOneText, "a)b", ParseStatus::UnmatchedBracket, {N, N, N, N}, {}},
      {"bracket left open", kOneText, "(a,b", ParseStatus::UnmatchedBracket, {N, N, N, N}, {}},
      {"quote left open", kOneText, "\"abc", ParseStatus::UnmatchedQuote, {N, N, N, N}, {}},
      {"trimmed on both sides", kTwoTexts, "  abc \t ,  d e\x80\xff ", kOk, {Txt, Txt, N, N}, {"abc", "d e"}},
      {"bracket part ends at its closing bracket", kTwoTexts, "(\"),x", kOk, {Txt, Txt, N, N}, {"(\")", "x"}},
      {"missing second text is empty", kTwoTexts, "abc", kOk, {Txt, Txt, N, N}, {"abc", ""}},
      {"white space above 0x7F only is empty", kOneText, "\x80\x90\xfe", kOk, {Txt, N, N, N}, {""}},
      {"omitted optional text", kOptionalText, "", kOk, {Txt, N, N, N}, {""}},
      {"slot after a failure is not parsed", kNumberThenText, "X,abc", kType, {N, N, N, N}, {}},
      {"omitted optional number stays None", kOptionalNumber, "", kOk, {N, N, N, N}, {}},
      {"white space only optional number stays None", kOptionalNumber, "  ", kOk, {N, N, N, N}, {}},
      {"omitted mandatory number", kMandatoryNumber, "", kType, {N, N, N, N}, {}},
      {"mandatory number with a unit", kMandatoryNumber, "5V", ParseStatus::InvalidUnits, {N, N, N, N}, {}},
      {"empty boolean takes the default", kOnOff, "", kOk, {ParamType::Boolean, N, N, N}, {}},
      {"quoted string keeps its inner text", kQuoted, " 'a,b' ", kOk, {ParamType::QuotedString, N, N, N}, {"a,b"}},
      {"slot type outside the range", kBadType, "1", kType, {N, N, N, N}, {}},
  };
  for (const SlotsCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": \"" + c.text + "\"");
    ParamValue params[kParamSlots];
    for (ParamValue& stale : params) {  // records of an earlier command
      // Filled with a plausible old text so that a record ParseParams fails to reset shows up as
      // Text. The rows expect None for unused slots, for slots after an error and for the slot
      // that failed.
      stale.type = ParamType::Text;
      stale.text = "stale";
      stale.length = 5;
    }
    uint32_t suffixes[kMaxSuffixes] = {};
    uint8_t suffixCount = 0;
    EXPECT_EQ(ParseParams(c.slots, c.text, static_cast<uint32_t>(std::strlen(c.text)), params, suffixes, suffixCount),
              c.status);
    // Runs over all slots whatever the status was, since the reset of the records is part of what
    // is checked.
    for (uint32_t slot = 0; slot < kParamSlots; ++slot) {
      EXPECT_EQ(params[slot].type, c.types[slot]) << "slot " << slot;
      if (c.texts[slot] != nullptr) {
        EXPECT_EQ(TextOf(params[slot]), c.texts[slot]) << "slot " << slot;
      }
    }
  }
}

// Goes through the steps in the order a command needs them: count the parameters, compare the
// count with the slots, then split and parse. Each step is an ASSERT because the next one has no
// meaning if it fails.
TEST(ParseParams, FillsTheRecordsOfAMeasureTemperatureCommand) {
  const ParamSpec* slots = kTemperatureSlots;
  // Blanks and the final carriage return are removed around each parameter, but the space inside
  // "TYPE K" has to survive, as it is part of the keyword.
  const char text[] = "TYPE K , F,INT, root2\r";
  ParamValue params[kParamSlots];
  uint32_t suffixes[kMaxSuffixes] = {};
  uint8_t suffixCount = 0;
  // The subtraction leaves out the terminator, which sizeof includes and which is not part of the
  // command.
  ASSERT_EQ(CountParams(text, sizeof text - 1), 4u);
  ASSERT_EQ(CheckParamCount(slots, 4), kOk);
  ASSERT_EQ(ParseParams(slots, text, sizeof text - 1, params, suffixes, suffixCount), kOk);
  // The rows expected in each slot's own list, counted from 0: TYPe K is 2, F is 2, INTernal is 1
  // and ROOT2 is 1.
  const uint8_t indices[] = {2, 2, 1, 1};
  for (uint32_t slot = 0; slot < kParamSlots; ++slot) {
    EXPECT_EQ(params[slot].type, ParamType::Choice) << "slot " << slot;
    EXPECT_EQ(params[slot].choice, kChoiceValueBase + indices[slot]) << "slot " << slot;
  }
  // None of the alternatives in these slots contains a "#", so the digit of "root2" is part of the
  // keyword and is not stored as a suffix.
  EXPECT_EQ(suffixCount, 0u);
}

}  // namespace
}  // namespace varnex::scpi
