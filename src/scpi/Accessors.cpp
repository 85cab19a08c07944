// The accessors through which handlers read their parsed parameters. Each
// checks the record's type and leaves its output untouched on any failure.
#include "scpi/Parser.h"

namespace varnex::scpi {

// Never fails. Types other than Numeric report no signs, so a caller can test the sign bits
// without checking the type first.
ParseStatus GetParamType(const ParamValue& param, ParamType& type, uint32_t& signs) {
  type = param.type;
  signs = param.type == ParamType::Numeric ? param.signs : 0u;
  return ParseStatus::Ok;
}

ParseStatus GetChoice(const ParamValue& param, uint32_t& value) {
  if (param.type != ParamType::Choice) {
    return ParseStatus::InvalidType;
  }
  value = param.choice;
  return ParseStatus::Ok;
}

ParseStatus GetBoolean(const ParamValue& param, uint8_t& value) {
  if (param.type != ParamType::Boolean) {
    return ParseStatus::InvalidType;
  }
  // Any nonzero value becomes exactly 1.
  value = param.value != 0 ? 1 : 0;
  return ParseStatus::Ok;
}

// Hands out the record's text with its length and copies no characters; callers should go by
// `length`. The quote is passed on for unquoted types too.
ParseStatus GetText(const ParamValue& param, const char*& text, uint8_t& length, char& quote) {
  switch (param.type) {
    case ParamType::QuotedString:
    case ParamType::Text:
    case ParamType::Expression:
    case ParamType::NumericList:
    case ParamType::ChannelList:
      text = param.text;
      length = param.length;
      quote = param.quote;
      return ParseStatus::Ok;
    default:
      return ParseStatus::InvalidType;
  }
}

// Mantissa 125 with exponent 2 and a negative exponent sign is 125 * 0.1 * 0.1, about 1.25.
ParseStatus GetDouble(const ParamValue& param, double& value) {
  if (param.type != ParamType::Numeric) {
    return ParseStatus::InvalidType;
  }
  // One multiplication per decade, in this order: the rounding of the
  // repeated product is part of the result (0.1 reads as 1.0 * 0.1).
  double result = static_cast<double>(param.mantissa);
  // Dividing by 10.0 instead of multiplying by 0.1 could change the last bits of the result.
  const double step = (param.signs & kSignNegativeExponent) != 0 ? 0.1 : 10.0;
  for (uint32_t k = 0; k < param.exponent; ++k) {
    result *= step;
  }
  if ((param.signs & kSignNegativeValue) != 0) {
    result = -result;
  }
  value = result;
  return ParseStatus::Ok;
}

// Works in integers, so a negative exponent drops digits without rounding: 1999 with exponent -3
// goes 199, 19, 1.
ParseStatus GetUnsigned(const ParamValue& param, uint32_t& value) {
  if (param.type != ParamType::Numeric) {
    return ParseStatus::InvalidType;
  }
  uint32_t result = param.mantissa;
  const bool negativeExponent = (param.signs & kSignNegativeExponent) != 0;
  for (uint32_t k = 0; k < param.exponent; ++k) {
    if (negativeExponent) {
      result /= 10u;
    } else {
      // 429496729 * 10 is 4294967290 and still fits 32 bits; one more would wrap around.
      if (result > 429496729u) {
        return ParseStatus::NumberTooLarge;
      }
      result *= 10u;
    }
  }
  value = result;  // the sign is not looked at
  return ParseStatus::Ok;
}

ParseStatus GetSigned(const ParamValue& param, int32_t& value) {
  uint32_t magnitude = 0;
  // Read into a local, so `value` keeps its old content if either range check fails.
  const ParseStatus status = GetUnsigned(param, magnitude);
  if (status != ParseStatus::Ok) {
    return status;
  }
  // The limit applies to both signs, so -2147483648 is refused as well, and the negation below
  // cannot overflow.
  if (magnitude > 2147483647u) {
    return ParseStatus::NumberTooLarge;
  }
  const int32_t result = static_cast<int32_t>(magnitude);
  value = (param.signs & kSignNegativeValue) != 0 ? -result : result;
  return ParseStatus::Ok;
}

}  // namespace varnex::scpi
