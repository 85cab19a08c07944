// Parameter steps: counting, the count check, splitting and parsing by the
// command's slots, the unit table and the parsers of the eight parameter
// types. Nothing here allocates; text results point into the caller's line.
#include <cmath>
#include <cstdint>

#include "scpi/Parser.h"

namespace varnex::scpi {

// Searched in order; "M" is milli with volts and amperes but mega with ohms.
const UnitRow UnitTable[] = {
    {"NV", Unit::Volt, -9},   {"UV", Unit::Volt, -6}, {"MV", Unit::Volt, -3},   {"V", Unit::Volt, 0},
    {"KV", Unit::Volt, 3},    {"MAV", Unit::Volt, 6}, {"NA", Unit::Ampere, -9}, {"UA", Unit::Ampere, -6},
    {"MA", Unit::Ampere, -3}, {"A", Unit::Ampere, 0}, {"UR", Unit::Ohm, -6},    {"UOHM", Unit::Ohm, -6},
    {"R", Unit::Ohm, 0},      {"OHM", Unit::Ohm, 0},  {"KR", Unit::Ohm, 3},     {"KOHM", Unit::Ohm, 3},
    {"MR", Unit::Ohm, 6},     {"MAR", Unit::Ohm, 6},  {"MOHM", Unit::Ohm, 6},   {"MAOHM", Unit::Ohm, 6},
    {"GR", Unit::Ohm, 9},     {"GOHM", Unit::Ohm, 9}, {"", Unit::None, 0},
};

namespace {

// No default unit and no list of allowed ones: UnitAccepted refuses each named unit of the table,
// so "1V" is not a boolean.
constexpr NumericSpec kBooleanNumber{Unit::None, nullptr, 0};

// True when text[0..length) equals the upper-case word `word` case-insensitively.
bool EqualsWord(const char* text, uint32_t length, const char* word) {
  uint32_t k = 0;
  for (; k < length; ++k) {
    if (word[k] == '\0' || FoldCase(text[k]) != word[k]) {
      return false;
    }
  }
  // The text may end before the word does: "O" passes the loop against "ON" and is refused here.
  return word[k] == '\0';
}

// The default unit is accepted without being listed. A list must end with Unit::ListEnd; a null
// list leaves the default as the only choice.
bool UnitAccepted(const NumericSpec& spec, Unit unit) {
  if (unit == spec.defaultUnit) {
    return true;
  }
  for (const Unit* allowed = spec.allowedUnits; allowed != nullptr && *allowed != Unit::ListEnd; ++allowed) {
    if (*allowed == unit) {
      return true;
    }
  }
  return false;
}

// Reads the number, then its unit, and adds the two decimal exponents into one. `out` is written
// only after the last check, so a failure leaves it as it was.
ParseStatus ParseNumeric(const NumericSpec& spec, const char* text, uint32_t length, ParamValue& out) {
  ParsedNumber number;
  const ParseStatus read = ParseNumber(text, length, number);
  if (read != ParseStatus::Ok) {
    return read;
  }
  // These defaults hold only for a number with nothing after it. A suffix replaces both unit and
  // exponent; the default exponent is not added to the suffix's own.
  Unit unit = spec.defaultUnit;
  int32_t unitExponent = spec.defaultExponent;
  if (number.consumed < length) {
    const ParseStatus units =
        MatchUnitSuffix(text + number.consumed, length - number.consumed, spec, unit, unitExponent);
    if (units != ParseStatus::Ok) {
      return units;
    }
  }
  // Both terms lie within +-43 (unit exponents within +-128), so the sum cannot overflow.
  int32_t total = number.exponent + unitExponent;
  // Mantissa 5 and exponent 0 with the suffix MV give a total of -3, stored below as exponent 3
  // with kSignNegativeExponent set.
  uint32_t mantissa = number.mantissa;
  if (total > kExponentLimit) {
    return ParseStatus::NumberTooLarge;
  }
  // Too small a value becomes zero instead of an error. Clearing the total as well keeps the
  // stored exponent at 0 and its sign bit clear.
  if (total < -kExponentLimit) {
    mantissa = 0;
    total = 0;
  }
  out = ParamValue{};
  out.type = ParamType::Numeric;
  out.mantissa = mantissa;
  out.exponent = static_cast<uint8_t>(total < 0 ? -total : total);
  out.signs = (number.negative ? kSignNegativeValue : 0u) | (total < 0 ? kSignNegativeExponent : 0u);
  out.unit = unit;
  return ParseStatus::Ok;
}

// Tries the default, the words ON and OFF, and last a number without a unit, where anything that
// rounds to a nonzero value is true.
ParseStatus ParseBoolean(const BooleanSpec& spec, const char* text, uint32_t length, ParamValue& out) {
  uint8_t value = 0;
  if (length == 0) {
    // Bit 0 of `defaults` says that an empty parameter is allowed, bit 1 gives its value: 3 means
    // on, 1 means off, and 2 is still refused.
    if ((spec.defaults & 1u) == 0) {
      return ParseStatus::InvalidType;
    }
    value = (spec.defaults & 2u) != 0 ? 1 : 0;
  } else if (EqualsWord(text, length, "ON")) {
    value = 1;
  } else if (EqualsWord(text, length, "OFF")) {
    value = 0;
  } else {
    ParamValue number;
    double reading = 0.0;
    // The number's own error is dropped, so text that is neither a word nor a number reports
    // InvalidType and not, say, InvalidUnits.
    if (ParseNumeric(kBooleanNumber, text, length, number) != ParseStatus::Ok ||
        GetDouble(number, reading) != ParseStatus::Ok) {
      return ParseStatus::InvalidType;
    }
    // Rounded half away from zero; truncated as a double so that no value
    // can overflow an integer conversion.
    const double rounded = std::trunc(reading > 0.0 ? reading + 0.5 : reading - 0.5);
    // 0.4 becomes 0.9 and truncates to 0, so it is off; 0.5 becomes 1.0 and is on, and so is -0.5.
    // A negative zero also compares equal to 0.0 and is off.
    value = rounded != 0.0 ? 1 : 0;
  }
  out = ParamValue{};
  out.type = ParamType::Boolean;
  out.value = value;
  return ParseStatus::Ok;
}

uint32_t KeywordLength(const char* keyword) {
  uint32_t length = 0;
  while (keyword[length] != '\0') {
    ++length;
  }
  return length;
}

// Keeps a pointer to the row itself, so the spec's row table must outlive the parameter value.
void StoreChoice(const ChoiceRow& row, ParamValue& out) {
  out = ParamValue{};
  out.type = ParamType::Choice;
  out.choice = row.value;
  out.choiceRow = &row;
}

// The keyword rows come first, in table order, and then the spec's alternative type. An empty text
// takes the default row if there is a valid one, and otherwise also goes on to the alternative
// type.
ParseStatus ParseChoice(const ChoiceSpec& spec, const char* text, uint32_t length, ParamValue& out, uint32_t* suffixes,
                        uint8_t& suffixCount) {
  // The status of the last alternative tried (UnknownCommand when none was).
  ParseStatus choiceStatus = ParseStatus::UnknownCommand;
  if (length == 0) {
    if (spec.defaultRow != kNoDefault && spec.rows != nullptr && spec.defaultRow < spec.rowCount) {
      StoreChoice(spec.rows[spec.defaultRow], out);
      return ParseStatus::Ok;
    }
  } else if (spec.rows != nullptr) {
    for (uint32_t k = 0; k < spec.rowCount; ++k) {
      const ChoiceRow& row = spec.rows[k];
      // MatchPattern raises suffixCount only on Ok, so a row that fails leaves the count where it
      // was and the next row writes its suffixes to the same places.
      choiceStatus = MatchPattern(row.keyword, KeywordLength(row.keyword), text, length, suffixes, suffixCount);
      if (choiceStatus == ParseStatus::Ok) {
        StoreChoice(row, out);
        return ParseStatus::Ok;
      }
    }
  }

  ParseStatus altStatus = ParseStatus::InvalidType;
  // Choice is not among these cases, so an alternative cannot be another choice and ParseParam is
  // re-entered at most one level deep.
  switch (spec.altType) {
    case ParamType::Numeric:
    case ParamType::Boolean:
    case ParamType::QuotedString:
    case ParamType::Text:
    case ParamType::Expression:
    case ParamType::NumericList:
    case ParamType::ChannelList:
      altStatus = ParseParam(spec.altType, spec.altSpec, text, length, out, suffixes, suffixCount);
      if (altStatus == ParseStatus::Ok) {
        return ParseStatus::Ok;
      }
      break;
    default:
      break;
  }
  // Both ways failed: the smaller status value is reported, the same preference ParseCommand
  // applies between rows.
  return choiceStatus < altStatus ? choiceStatus : altStatus;
}

// Each quote of the opening kind flips `inside`, so a doubled one leaves the text and enters it
// again at once. Any other character met while outside is an error.
ParseStatus ParseQuotedString(const char* text, uint32_t length, ParamValue& out) {
  if (length == 0 || !IsQuote(text[0])) {
    return ParseStatus::InvalidType;
  }
  const char quote = text[0];
  bool inside = true;
  for (uint32_t k = 1; k < length; ++k) {
    if (text[k] == quote) {
      inside = !inside;
    } else if (!inside) {
      return ParseStatus::InvalidType;
    }
  }
  if (inside) {
    return ParseStatus::UnmatchedQuote;
  }
  out = ParamValue{};
  out.type = ParamType::QuotedString;
  out.text = text + 1;
  // A lone quote has already returned UnmatchedQuote, so length is at least 2 here. Doubled quotes
  // stay doubled: "a""b" is stored as the four characters a""b, and `quote` tells a reader which
  // kind was used.
  out.length = static_cast<uint8_t>(length - 2);
  out.quote = quote;
  return ParseStatus::Ok;
}

// The stored text has no NUL at its end, so readers must go by `length`. The narrowing to 8 bits
// relies on ParseParam having refused anything longer than kMaxCommandLength.
void StoreText(ParamType type, const char* text, uint32_t length, ParamValue& out) {
  out = ParamValue{};
  out.type = type;
  out.text = text;
  out.length = static_cast<uint8_t>(length);
  out.quote = 0;
}

// Accepts one outer pair of parentheses around the whole text and stores it with them. "(1)+(2)"
// fails because depth returns to 0 at the third of seven characters. Quotes have no meaning here,
// so a parenthesis between quotes is counted too.
ParseStatus ParseExpression(const char* text, uint32_t length, ParamValue& out) {
  if (length == 0) {
    return ParseStatus::InvalidType;
  }
  uint32_t depth = 0;
  for (uint32_t k = 0; k < length; ++k) {
    const char c = text[k];
    if (depth == 0) {
      if (c == ')') {
        return ParseStatus::UnmatchedBracket;
      }
      if (c != '(') {
        return ParseStatus::InvalidType;
      }
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // Cannot wrap: a closing parenthesis at depth 0 has already returned above.
      --depth;
      if (depth == 0 && k + 1 != length) {
        return ParseStatus::InvalidType;  // the outer parentheses close before the end
      }
    }
  }
  if (depth > 0) {
    return ParseStatus::UnmatchedBracket;
  }
  StoreText(ParamType::Expression, text, length, out);
  return ParseStatus::Ok;
}

// Flags of ListSpec and ChannelListSpec.
constexpr uint32_t kListNonInteger = 1u;
constexpr uint32_t kListNegative = 2u;
// The two flags before this one permit something, so a clear bit refuses it; this one switches on
// the test against minimum and maximum.
constexpr uint32_t kListRange = 4u;

// Tests one list number against the list's flags and range: Ok or InvalidList.
ParseStatus CheckListNumber(const ParsedNumber& number, uint32_t flags, int32_t minimum, int32_t maximum) {
  // Decided by the exponent's sign, not by the value: mantissa 20 with exponent -1 is refused
  // without the flag although it equals 2.
  if (number.exponent < 0 && (flags & kListNonInteger) == 0) {
    return ParseStatus::InvalidList;
  }
  if (number.negative && (flags & kListNegative) == 0) {
    return ParseStatus::InvalidList;
  }
  if ((flags & kListRange) != 0) {
    // Rebuilds the number as a numeric record so that GetSigned can convert it. A failed
    // conversion counts as out of range, and both limits are themselves allowed.
    ParamValue value;
    value.type = ParamType::Numeric;
    value.mantissa = number.mantissa;
    value.exponent = static_cast<uint8_t>(number.exponent < 0 ? -number.exponent : number.exponent);
    value.signs = (number.negative ? kSignNegativeValue : 0u) | (number.exponent < 0 ? kSignNegativeExponent : 0u);
    int32_t reading = 0;
    if (GetSigned(value, reading) != ParseStatus::Ok || reading < minimum || reading > maximum) {
      return ParseStatus::InvalidList;
    }
  }
  return ParseStatus::Ok;
}

// Walks the items of a list between `begin` and `end` (the closing
// parenthesis). Items are numbers, joined into ranges by ':' and, in a
// channel list, into dimensions of one channel by '!'. Syntax errors stop the
// walk with InvalidType; InvalidList and InvalidDimension do not, and the last
// one found is the result.
ParseStatus WalkList(const char* text, uint32_t begin, uint32_t end, bool channels, uint32_t flags, int32_t minimum,
                     int32_t maximum, uint32_t minDims, uint32_t maxDims) {
  ParseStatus status = ParseStatus::Ok;
  uint32_t pos = begin;
  uint32_t firstDims = 0;
  uint32_t secondDims = 0;
  bool range = false;
  for (;;) {
    ParsedNumber number;
    if (ParseNumber(text + pos, end - pos, number) != ParseStatus::Ok) {
      return ParseStatus::InvalidType;
    }
    pos += number.consumed;
    const ParseStatus check = CheckListNumber(number, flags, minimum, maximum);
    if (check != ParseStatus::Ok) {
      status = check;
    }
    // Counts the numbers on each side of the colon: the channel item 1!2:1!4 ends with 2 in both
    // counters.
    ++(range ? secondDims : firstDims);

    // The end of the list reads as a closing parenthesis, so the last item goes through the same
    // checks as one followed by a comma.
    const char separator = pos < end ? text[pos] : ')';
    if (separator == ')' && pos < end) {
      return ParseStatus::InvalidType;  // a closing parenthesis inside the list
    }
    if (separator == '!' && channels) {
      ++pos;
    } else if (separator == ':') {
      if (range) {
        return ParseStatus::InvalidType;  // a second colon in one item
      }
      range = true;
      ++pos;
    } else if (separator == ',' || separator == ')') {
      if (channels) {
        const bool firstFits = firstDims >= minDims && firstDims <= maxDims;
        // Both ends of a channel range need the same number of dimensions: 1!2:3 counts 2 and 1
        // and gives InvalidDimension even where the limits allow both.
        const bool secondFits = !range || (secondDims >= minDims && secondDims <= maxDims && secondDims == firstDims);
        if (!firstFits || !secondFits) {
          status = ParseStatus::InvalidDimension;
        }
      }
      if (separator == ')') {
        return status;
      }
      ++pos;
      firstDims = 0;
      secondDims = 0;
      range = false;
    } else {
      return ParseStatus::InvalidType;
    }
    if (pos >= end) {
      return ParseStatus::InvalidType;  // a separator directly before the closing parenthesis
    }
  }
}

// The shortest list is one character between parentheses. The stored text leaves the parentheses
// out: "(1,3:5)" has 7 characters and keeps the 5 of 1,3:5. The two zeros passed to WalkList are
// dimension limits, which it reads only for channel lists.
ParseStatus ParseNumericList(const ListSpec& spec, const char* text, uint32_t length, ParamValue& out) {
  if (length < 3 || text[0] != '(' || text[length - 1] != ')') {
    return ParseStatus::InvalidType;
  }
  const ParseStatus status = WalkList(text, 1, length - 1, false, spec.flags, spec.minimum, spec.maximum, 0, 0);
  if (status != ParseStatus::Ok) {
    return status;
  }
  StoreText(ParamType::NumericList, text + 1, length - 2, out);
  return ParseStatus::Ok;
}

// Besides the parentheses the leading "(@" is dropped, hence length - 3: "(@101)" has 6 characters
// and stores 101.
ParseStatus ParseChannelList(const ChannelListSpec& spec, const char* text, uint32_t length, ParamValue& out) {
  if (length < 4 || text[0] != '(' || text[1] != '@' || text[length - 1] != ')') {
    return ParseStatus::InvalidType;
  }
  const ParseStatus status =
      WalkList(text, 2, length - 1, true, spec.flags, spec.minimum, spec.maximum, spec.minDims, spec.maxDims);
  if (status != ParseStatus::Ok) {
    return status;
  }
  StoreText(ParamType::ChannelList, text + 2, length - 3, out);
  return ParseStatus::Ok;
}

}  // namespace

// One more than the commas outside quotes and parentheses: 1,"a,b",(2,3) counts 3. Blank text
// counts 0, but a lone comma counts 2, as empty parameters are counted too.
uint8_t CountParams(const char* text, uint32_t length) {
  uint32_t commas = 0;
  bool nonWhite = false;
  char quote = 0;
  uint32_t depth = 0;
  for (uint32_t k = 0; k < length; ++k) {
    const char c = text[k];
    if (!IsWhiteSpace(c)) {
      nonWhite = true;
    }
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      }
    } else if (IsQuote(c)) {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // A stray closing parenthesis is ignored so that depth cannot wrap; ParseParams is where it
      // becomes UnmatchedBracket.
      if (depth > 0) {
        --depth;
      }
    } else if (c == ',' && depth == 0) {
      ++commas;
    }
  }
  if (!nonWhite) {
    return 0;
  }
  // The count is 8-bit; it saturates instead of wrapping (only a text longer
  // than a command can reach it).
  return commas >= 254 ? 255 : static_cast<uint8_t>(commas + 1);
}

// `required` is the position of the last slot that is not optional, so an optional slot before it
// must still be present, if only as an empty parameter. Slots optional, required, optional accept
// a count of 2 or 3.
ParseStatus CheckParamCount(const ParamSpec* slots, uint8_t count) {
  uint32_t total = 0;
  uint32_t required = 0;
  while (total < kParamSlots && slots[total].type != ParamType::None) {
    ++total;
    if ((slots[total - 1].flags & kParamOptional) == 0) {
      required = total;
    }
  }
  return (count >= required && count <= total) ? ParseStatus::Ok : ParseStatus::WrongParamCount;
}

// Compares the text with each table row, ignoring case and skipping white space even between
// letters. `unit` and `exponent` change only on Ok.
ParseStatus MatchUnitSuffix(const char* text, uint32_t length, const NumericSpec& spec, Unit& unit, int32_t& exponent) {
  // The row with the empty suffix ends the search and is never compared, so blank text gives
  // InvalidUnits.
  for (const UnitRow* row = UnitTable; row->suffix[0] != '\0'; ++row) {
    const char* suffix = row->suffix;
    uint32_t k = 0;
    bool agrees = true;
    for (; k < length; ++k) {
      const char c = FoldCase(text[k]);
      if (*suffix != '\0' && c == *suffix) {
        ++suffix;
      } else if (!IsWhiteSpace(text[k])) {
        agrees = false;
        break;
      }
    }
    // The row's suffix must be used up as well: "MA" runs through the row MAV with the V left
    // over, and the search goes on to the row MA, exponent -3.
    if (agrees && *suffix == '\0') {
      // The table's suffixes all differ, so no later row could match with an accepted unit and the
      // search can stop.
      if (!UnitAccepted(spec, row->unit)) {
        return ParseStatus::InvalidUnits;
      }
      unit = row->unit;
      exponent = row->exponent;
      return ParseStatus::Ok;
    }
  }
  return ParseStatus::InvalidUnits;
}

// Casts `spec` by `type` alone, so the two must belong together in the command's slot. Quoted
// strings, text and expressions ignore the spec; the other types refuse a null one. Text accepts
// anything, also an empty parameter.
ParseStatus ParseParam(ParamType type, const void* spec, const char* text, uint32_t length, ParamValue& out,
                       uint32_t* suffixes, uint8_t& suffixCount) {
  if (length > kMaxCommandLength) {
    return ParseStatus::InvalidType;  // cannot be a parameter of one command
  }
  switch (type) {
    case ParamType::Numeric:
      if (spec == nullptr) {
        return ParseStatus::InvalidType;
      }
      return ParseNumeric(*static_cast<const NumericSpec*>(spec), text, length, out);
    case ParamType::Boolean:
      if (spec == nullptr) {
        return ParseStatus::InvalidType;
      }
      return ParseBoolean(*static_cast<const BooleanSpec*>(spec), text, length, out);
    case ParamType::Choice:
      if (spec == nullptr) {
        return ParseStatus::InvalidType;
      }
      return ParseChoice(*static_cast<const ChoiceSpec*>(spec), text, length, out, suffixes, suffixCount);
    case ParamType::QuotedString:
      return ParseQuotedString(text, length, out);
    case ParamType::Text:
      StoreText(ParamType::Text, text, length, out);
      return ParseStatus::Ok;
    case ParamType::Expression:
      return ParseExpression(text, length, out);
    case ParamType::NumericList:
      if (spec == nullptr) {
        return ParseStatus::InvalidType;
      }
      return ParseNumericList(*static_cast<const ListSpec*>(spec), text, length, out);
    case ParamType::ChannelList:
      if (spec == nullptr) {
        return ParseStatus::InvalidType;
      }
      return ParseChannelList(*static_cast<const ChannelListSpec*>(spec), text, length, out);
    case ParamType::None:
    default:
      return ParseStatus::InvalidType;
  }
}

// Cuts the text at its top-level commas and hands each piece to ParseParam with its slot, stopping
// at the first error. Text beyond the last slot is not looked at; finding surplus parameters is
// left to CheckParamCount.
ParseStatus ParseParams(const ParamSpec* slots, const char* text, uint32_t length, ParamValue* params,
                        uint32_t* suffixes, uint8_t& suffixCount) {
  // All slots are cleared first, so those after the last used one or after an error hold no values
  // from an earlier parse.
  for (uint32_t k = 0; k < kParamSlots; ++k) {
    params[k] = ParamValue{};
  }
  ParseStatus status = ParseStatus::Ok;
  uint32_t pos = 0;
  for (uint32_t slot = 0; slot < kParamSlots && slots[slot].type != ParamType::None && status == ParseStatus::Ok;
       ++slot) {
    // Take the next parameter: up to a comma outside quoted and bracketed
    // parts. Inside brackets quotes are ordinary; inside quotes everything is.
    while (pos < length && IsWhiteSpace(text[pos])) {
      ++pos;
    }
    // Once the text is used up, the remaining slots get an empty piece here, which lets ParseParam
    // fill in a default.
    const uint32_t start = pos;
    char quote = 0;
    uint32_t depth = 0;
    for (; pos < length; ++pos) {
      const char c = text[pos];
      if (quote != 0) {
        if (c == quote) {
          quote = 0;
        }
      } else if (depth > 0) {
        if (c == '(') {
          ++depth;
        } else if (c == ')') {
          --depth;
        }
      } else if (c == ',') {
        break;
      } else if (IsQuote(c)) {
        quote = c;
      } else if (c == '(') {
        depth = 1;
      } else if (c == ')') {
        return ParseStatus::UnmatchedBracket;
      }
    }
    if (quote != 0) {
      return ParseStatus::UnmatchedQuote;
    }
    if (depth > 0) {
      return ParseStatus::UnmatchedBracket;
    }
    uint32_t end = pos;
    if (pos < length) {
      ++pos;  // the comma
    }
    // Trims the white space before the comma, so in 1 , 2 the first piece is just the 1. The test
    // against `start` stops an empty piece from running backwards.
    while (end > start && IsWhiteSpace(text[end - 1])) {
      --end;
    }

    const ParamSpec& spec = slots[slot];
    status = ParseParam(spec.type, spec.spec, text + start, end - start, params[slot], suffixes, suffixCount);
    // An omitted optional parameter is no error even if its type has no default. The parsers write
    // their result only on Ok, so the slot stays cleared. A piece that is present but wrong still
    // fails.
    if (status != ParseStatus::Ok && end == start && (spec.flags & kParamOptional) != 0) {
      status = ParseStatus::Ok;
    }
  }
  return status;
}

}  // namespace varnex::scpi
