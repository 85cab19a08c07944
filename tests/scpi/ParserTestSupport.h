#pragma once
// Printing of parser codes in test failures, and records made the way the
// parser makes them.

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "scpi/Parser.h"

namespace varnex::scpi {

inline const char* StatusName(ParseStatus status) {
  switch (status) {
    case ParseStatus::Ok:
      return "Ok";
    case ParseStatus::TooManySuffixes:
      return "TooManySuffixes";
    case ParseStatus::EndOfLine:
      return "EndOfLine";
    case ParseStatus::InvalidSuffix:
      return "InvalidSuffix";
    case ParseStatus::InvalidList:
      return "InvalidList";
    case ParseStatus::InvalidDimension:
      return "InvalidDimension";
    case ParseStatus::NumberTooLarge:
      return "NumberTooLarge";
    case ParseStatus::InvalidUnits:
      return "InvalidUnits";
    case ParseStatus::InvalidType:
      return "InvalidType";
    case ParseStatus::WrongParamCount:
      return "WrongParamCount";
    case ParseStatus::UnmatchedQuote:
      return "UnmatchedQuote";
    case ParseStatus::UnmatchedBracket:
      return "UnmatchedBracket";
    case ParseStatus::UnknownCommand:
      return "UnknownCommand";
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

// A choice spec over rows of its own, written as a '|'-separated keyword
// list. Row k has the value kChoiceValueBase + k, so that a test tells the
// value a row carries from its position.
inline constexpr uint32_t kChoiceValueBase = 100;
class TestChoice {
 public:
  TestChoice(const char* keywords, uint8_t defaultRow, ParamType altType = ParamType::None,
             const void* altSpec = nullptr)
      : list_(keywords) {
    size_t start = 0;
    for (;;) {
      const size_t bar = list_.find('|', start);
      words_.push_back(list_.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    for (size_t k = 0; k < words_.size(); ++k) {
      rows_.push_back({words_[k].c_str(), kChoiceValueBase + static_cast<uint32_t>(k)});
    }
    spec_ = {rows_.data(), static_cast<uint8_t>(rows_.size()), defaultRow, altType, altSpec};
  }
  TestChoice(const TestChoice&) = delete;
  TestChoice& operator=(const TestChoice&) = delete;

  const ChoiceSpec& spec() const { return spec_; }
  const std::string& keywords() const { return list_; }
  const ChoiceRow* row(uint32_t k) const { return &rows_[k]; }

 private:
  std::string list_;
  std::vector<std::string> words_;
  std::vector<ChoiceRow> rows_;
  ChoiceSpec spec_{};
};

// The three numeric spec records of the command table.
inline constexpr NumericSpec kPlainNumber{Unit::None, nullptr, 0};
inline constexpr NumericSpec kResistanceNumber{Unit::Ohm, nullptr, 0};
inline constexpr NumericSpec kOffsetVoltageNumber{Unit::Volt, nullptr, -3};

}  // namespace varnex::scpi
