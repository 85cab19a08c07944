#pragma once
// Printing of parser codes in test failures, and records made the way the
// parser makes them.

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "scpi/Parser.h"

namespace varnex::scpi {

inline const char* StatusName(ParseStatus status) {
  switch (status) {
    case ParseStatus::Ok: return "Ok";
    case ParseStatus::TooManySuffixes: return "TooManySuffixes";
    case ParseStatus::EndOfLine: return "EndOfLine";
    case ParseStatus::InvalidSuffix: return "InvalidSuffix";
    case ParseStatus::InvalidList: return "InvalidList";
    case ParseStatus::InvalidDimension: return "InvalidDimension";
    case ParseStatus::NumberTooLarge: return "NumberTooLarge";
    case ParseStatus::InvalidUnits: return "InvalidUnits";
    case ParseStatus::InvalidType: return "InvalidType";
    case ParseStatus::WrongParamCount: return "WrongParamCount";
    case ParseStatus::UnmatchedQuote: return "UnmatchedQuote";
    case ParseStatus::UnmatchedBracket: return "UnmatchedBracket";
    case ParseStatus::UnknownCommand: return "UnknownCommand";
  }
  return "?";
}

inline void PrintTo(ParseStatus status, std::ostream* os) {
  *os << StatusName(status) << " (" << static_cast<uint32_t>(status) << ")";
}

inline void PrintTo(ParamType type, std::ostream* os) { *os << "ParamType " << static_cast<uint32_t>(type); }

inline void PrintTo(Unit unit, std::ostream* os) { *os << "Unit " << static_cast<uint32_t>(unit); }

// Parses `text` as one parameter of `type`, with a suffix array of its own.
inline ParseStatus ParseOne(ParamType type, const void* spec, const char* text, ParamValue& out) {
  uint32_t suffixes[kMaxSuffixes] = {};
  uint8_t suffixCount = 0;
  return ParseParam(type, spec, text, static_cast<uint32_t>(std::strlen(text)), out, suffixes, suffixCount);
}

// The three numeric spec records of the command table.
inline constexpr NumericSpec kPlainNumber{Unit::None, nullptr, 0};
inline constexpr NumericSpec kResistanceNumber{Unit::Ohm, nullptr, 0};
inline constexpr NumericSpec kOffsetVoltageNumber{Unit::Volt, nullptr, -3};

}  // namespace varnex::scpi
