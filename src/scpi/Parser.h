#pragma once
// The SCPI parser's foundations: status codes, header patterns and the
// keyword matcher, parameter slots and their spec records, numbers with unit
// suffixes, and the parsed parameter record with the accessors through which
// every handler reads its parameters. The parser keeps no state between
// calls; it runs with the command lock held.

#include <cstdint>

#include "scpi/Lexical.h"

namespace varnex::scpi {

// Result of every parser step. The numeric order is the error precedence of
// command resolution: a smaller code wins.
enum class ParseStatus : uint32_t {
  Ok = 0,
  TooManySuffixes = 5,
  EndOfLine = 10,
  InvalidSuffix = 14,
  InvalidList = 16,
  InvalidDimension = 17,
  NumberTooLarge = 20,
  InvalidUnits = 30,
  InvalidType = 40,
  WrongParamCount = 50,
  UnmatchedQuote = 60,
  UnmatchedBracket = 65,
  UnknownCommand = 70,
};

inline constexpr uint32_t kMaxSuffixes = 10;
inline constexpr uint32_t kParamSlots = 4;
// Positions inside a command are 8-bit: a command, a header and a parameter
// are at most this long. Longer texts are refused, never read past.
inline constexpr uint32_t kMaxCommandLength = 255;

// Matches `input` against a header pattern (upper case and other characters
// mandatory, lower-case runs the long form, [..] optional groups, # a
// numeric suffix). Suffix values are written from index `suffixCount` on;
// only on Ok is the new count stored. `suffixes` holds kMaxSuffixes values.
// Returns Ok, InvalidSuffix, TooManySuffixes or UnknownCommand; a pattern or
// input longer than kMaxCommandLength gives UnknownCommand.
ParseStatus MatchPattern(const char* pattern, uint32_t patternLength, const char* input, uint32_t inputLength,
                         uint32_t* suffixes, uint8_t& suffixCount);

enum class ParamType : uint32_t {
  None = 0,
  Numeric = 1,
  Boolean = 2,
  Choice = 3,
  QuotedString = 4,
  Text = 5,
  Expression = 6,
  NumericList = 7,
  ChannelList = 8,
};

enum class Unit : uint32_t { None = 0, Volt = 1, Ampere = 2, Ohm = 3, ListEnd = 8 };

struct NumericSpec {
  Unit defaultUnit;
  const Unit* allowedUnits;  // further accepted units ended by Unit::ListEnd, or nullptr
  int8_t defaultExponent;    // decimal exponent applied to a number without suffix
};

struct BooleanSpec {
  uint32_t defaults;  // bit 0: an empty parameter takes a default; bit 1: that default (1 = ON)
};

// One alternative of a choice parameter: a keyword pattern (matched like a
// header) and the value a handler reads when the parameter is that keyword.
struct ChoiceRow {
  const char* keyword;
  uint32_t value;
};

struct ChoiceSpec {
  const ChoiceRow* rows;  // the alternatives, tried in order
  uint8_t rowCount;
  uint8_t defaultRow;   // the row an empty parameter takes; kNoDefault = none
  ParamType altType;    // tried when no alternative matches; None = none
  const void* altSpec;  // spec record for altType
};

struct ListSpec {
  uint32_t flags;  // bit 0 non-integers allowed, bit 1 negatives allowed, bit 2 check the range
  int32_t minimum;
  int32_t maximum;
};

struct ChannelListSpec {
  uint32_t flags;  // as in ListSpec
  uint8_t minDims;
  uint8_t maxDims;
  int32_t minimum;
  int32_t maximum;
};

inline constexpr uint32_t kParamOptional = 1;
inline constexpr uint8_t kNoDefault = 255;

// A choice spec over a constant array of rows.
template <uint8_t N>
constexpr ChoiceSpec Choices(const ChoiceRow (&rows)[N], uint8_t defaultRow, ParamType altType = ParamType::None,
                             const void* altSpec = nullptr) {
  return {rows, N, defaultRow, altType, altSpec};
}

// One parameter slot of a command.
struct ParamSpec {
  uint32_t flags;  // bit 0: optional
  ParamType type;
  const void* spec;  // NumericSpec, BooleanSpec, ChoiceSpec, ListSpec, ChannelListSpec, or nullptr
};

// One row of the unit table.
struct UnitRow {
  const char* suffix;
  Unit unit;
  int8_t exponent;
};
// Searched in order, ended by a row with an empty suffix.
extern const UnitRow UnitTable[];

// One parsed parameter: the type and the fields of that type.
struct ParamValue {
  ParamType type = ParamType::None;
  // Numeric: value = (signs & kSignNegativeValue ? -1 : 1) * mantissa *
  // 10^(signs & kSignNegativeExponent ? -exponent : exponent)
  uint32_t mantissa = 0;
  uint8_t exponent = 0;
  uint32_t signs = 0;
  Unit unit = Unit::None;
  // Boolean
  uint8_t value = 0;
  // Choice: the value of the row taken, and the row
  uint32_t choice = 0;
  const ChoiceRow* choiceRow = nullptr;
  // QuotedString, Text, Expression, NumericList, ChannelList: points into the line
  const char* text = nullptr;
  uint8_t length = 0;
  char quote = 0;
};

// What ParseNumber read.
struct ParsedNumber {
  uint32_t mantissa = 0;
  int32_t exponent = 0;   // signed decimal exponent
  bool negative = false;  // value sign
  uint32_t consumed = 0;  // bytes consumed, white space after the number included
};

// Parameter steps. None of them allocates; text results point into the
// caller's text and stay valid as long as it does.

// Number of parameters in the text after a header: 0 for white space only,
// else 1 + the commas outside quoted strings and parentheses (saturating at 255).
uint8_t CountParams(const char* text, uint32_t length);
// Count check against a command's four slots: Ok when the count lies between
// the position of the last mandatory slot and the number of used slots.
ParseStatus CheckParamCount(const ParamSpec* slots, uint8_t count);
// Resets the four records to None, then splits the parameter text at commas
// outside quoted and bracketed parts, trims each parameter and parses it by
// its slot. Slots after a failure are not parsed. `suffixes` and
// `suffixCount` are the command's, passed on to the choice matcher.
ParseStatus ParseParams(const ParamSpec* slots, const char* text, uint32_t length, ParamValue* params,
                        uint32_t* suffixes, uint8_t& suffixCount);
// Reads one number; `out` is written only on Ok, with an exponent within
// +-kExponentLimit. Returns Ok, InvalidType or NumberTooLarge.
ParseStatus ParseNumber(const char* text, uint32_t length, ParsedNumber& out);
// Matches the text after a number against the UnitTable and checks the unit
// against `spec`. Outputs are written only on Ok; else InvalidUnits.
ParseStatus MatchUnitSuffix(const char* text, uint32_t length, const NumericSpec& spec, Unit& unit, int32_t& exponent);
// Parses one (split and trimmed) parameter as `type` with `spec`. `out` is
// written only on Ok. A parameter longer than kMaxCommandLength, a type
// outside Numeric..ChannelList or a missing spec record gives InvalidType.
ParseStatus ParseParam(ParamType type, const void* spec, const char* text, uint32_t length, ParamValue& out,
                       uint32_t* suffixes, uint8_t& suffixCount);

// Accessors: each returns Ok or the reason; on failure the output is untouched.
// GetParamType always succeeds; `signs` is 0 for every type but Numeric.
ParseStatus GetParamType(const ParamValue& param, ParamType& type, uint32_t& signs);
// The value of the choice row the parameter took.
ParseStatus GetChoice(const ParamValue& param, uint32_t& value);
ParseStatus GetBoolean(const ParamValue& param, uint8_t& value);
// QuotedString, Text, Expression, NumericList and ChannelList records.
ParseStatus GetText(const ParamValue& param, const char*& text, uint8_t& length, char& quote);
// mantissa, multiplied once per decade by 10.0 or 0.1, then negated if negative.
ParseStatus GetDouble(const ParamValue& param, double& value);
// Magnitude only (the sign is ignored), truncated; NumberTooLarge beyond 32 bits.
ParseStatus GetUnsigned(const ParamValue& param, uint32_t& value);
// NumberTooLarge when the magnitude exceeds 2147483647.
ParseStatus GetSigned(const ParamValue& param, int32_t& value);

}  // namespace varnex::scpi
