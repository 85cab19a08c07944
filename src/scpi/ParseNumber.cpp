// The number reader: decimal numbers with fraction and exponent, and binary,
// octal and hexadecimal numbers written #B, #Q, #H. It keeps at most 32 bits
// of mantissa and never overflows: digits that do not fit are dropped and
// accounted for in the exponent.
#include <cstdint>

#include "scpi/Parser.h"

namespace varnex::scpi {

namespace {

enum class NumberState : uint8_t {
  Start,
  Sign,
  IntDigits,
  Point,
  FracDigits,
  SpaceAfter,
  ExpMark,
  ExpSign,
  ExpDigits,
  Radix,
  Binary,
  Octal,
  Hex,
  Done,
};

// Value of `c` as a digit of `radix` (2, 8 or 16), or -1.
inline int RadixDigit(char c, uint32_t radix) {
  int value = -1;
  if (IsDigit(c)) {
    value = c - '0';
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  }
  return value >= 0 && static_cast<uint32_t>(value) < radix ? value : -1;
}

constexpr int64_t kMaxExponentDigits = 2147483647;

}  // namespace

ParseStatus ParseNumber(const char* text, uint32_t length, ParsedNumber& out) {
  NumberState state = NumberState::Start;
  uint32_t mantissa = 0;
  bool negative = false;
  bool digitSeen = false;
  bool digitDropped = false;   // a mantissa digit was dropped: every later digit is dropped too
  int64_t integerDropped = 0;  // integer digits dropped, each worth one decade
  int64_t fractionKept = 0;    // fraction digits appended
  int64_t exponentDigits = 0;  // value of the written exponent, at most kMaxExponentDigits
  bool exponentNegative = false;
  uint32_t pos = 0;

  auto appendInteger = [&](uint32_t digit) {
    digitSeen = true;
    const uint64_t next = static_cast<uint64_t>(mantissa) * 10u + digit;
    if (!digitDropped && next <= UINT32_MAX) {
      mantissa = static_cast<uint32_t>(next);
    } else {
      digitDropped = true;
      ++integerDropped;
    }
  };
  auto appendFraction = [&](uint32_t digit) {
    digitSeen = true;
    const uint64_t next = static_cast<uint64_t>(mantissa) * 10u + digit;
    if (!digitDropped && next <= UINT32_MAX) {
      mantissa = static_cast<uint32_t>(next);
      ++fractionKept;
    } else {
      digitDropped = true;  // dropped fraction digits leave the exponent alone
    }
  };
  // mantissa = mantissa * radix + digit; false when it leaves 32 bits.
  auto appendRadix = [&](uint32_t digit, uint32_t radix) {
    digitSeen = true;
    const uint64_t next = static_cast<uint64_t>(mantissa) * radix + digit;
    if (next > UINT32_MAX) {
      return false;
    }
    mantissa = static_cast<uint32_t>(next);
    return true;
  };

  while (pos < length && state != NumberState::Done) {
    const char raw = text[pos];
    const char c = FoldCase(raw);
    const bool white = IsWhiteSpace(raw);
    const bool digit = IsDigit(c);
    NumberState next = state;

    switch (state) {
      case NumberState::Start:
        if (digit) {
          digitSeen = true;
          mantissa = static_cast<uint32_t>(c - '0');
          next = NumberState::IntDigits;
        } else if (c == '#') {
          next = NumberState::Radix;
        } else if (c == '+') {
          next = NumberState::Sign;
        } else if (c == '-') {
          negative = true;
          next = NumberState::Sign;
        } else if (c == '.') {
          next = NumberState::Point;
        } else if (!white) {
          return ParseStatus::InvalidType;
        }
        break;
      case NumberState::Sign:
        if (digit) {
          digitSeen = true;
          mantissa = static_cast<uint32_t>(c - '0');
          next = NumberState::IntDigits;
        } else if (c == '.') {
          next = NumberState::Point;
        } else {
          return ParseStatus::InvalidType;
        }
        break;
      case NumberState::IntDigits:
        if (digit) {
          appendInteger(static_cast<uint32_t>(c - '0'));
        } else if (c == '.') {
          next = NumberState::Point;
        } else if (c == 'E') {
          next = NumberState::ExpMark;
        } else if (white) {
          next = NumberState::SpaceAfter;
        } else {
          next = NumberState::Done;
        }
        break;
      case NumberState::Point:
        if (digit) {
          appendFraction(static_cast<uint32_t>(c - '0'));
          next = NumberState::FracDigits;
        } else if (c == 'E') {
          next = NumberState::ExpMark;
        } else {
          next = NumberState::Done;
        }
        break;
      case NumberState::FracDigits:
        if (digit) {
          appendFraction(static_cast<uint32_t>(c - '0'));
        } else if (c == 'E') {
          next = NumberState::ExpMark;
        } else if (white) {
          next = NumberState::SpaceAfter;
        } else {
          next = NumberState::Done;
        }
        break;
      case NumberState::SpaceAfter:
        if (c == 'E') {
          next = NumberState::ExpMark;
        } else if (!white) {
          next = NumberState::Done;
        }
        break;
      case NumberState::ExpMark:
        if (digit) {
          exponentDigits = c - '0';
          next = NumberState::ExpDigits;
        } else if (c == '+') {
          next = NumberState::ExpSign;
        } else if (c == '-') {
          exponentNegative = true;
          next = NumberState::ExpSign;
        } else if (!white) {
          return ParseStatus::InvalidType;
        }
        break;
      case NumberState::ExpSign:
        if (!digit) {
          return ParseStatus::InvalidType;
        }
        exponentDigits = c - '0';
        next = NumberState::ExpDigits;
        break;
      case NumberState::ExpDigits:
        if (digit) {
          exponentDigits = exponentDigits * 10 + (c - '0');
          if (exponentDigits > kMaxExponentDigits) {
            return ParseStatus::NumberTooLarge;
          }
        } else {
          next = NumberState::Done;
        }
        break;
      case NumberState::Radix:
        if (c == 'B') {
          next = NumberState::Binary;
        } else if (c == 'Q') {
          next = NumberState::Octal;
        } else if (c == 'H') {
          next = NumberState::Hex;
        } else {
          return ParseStatus::InvalidType;
        }
        break;
      case NumberState::Binary:
      case NumberState::Octal:
      case NumberState::Hex: {
        const uint32_t radix = state == NumberState::Binary ? 2u : state == NumberState::Octal ? 8u : 16u;
        const int value = RadixDigit(c, radix);
        if (value < 0) {
          next = NumberState::Done;
        } else if (!appendRadix(static_cast<uint32_t>(value), radix)) {
          return ParseStatus::NumberTooLarge;
        }
        break;
      }
      case NumberState::Done:
        break;
    }
    state = next;
    if (state != NumberState::Done) {
      ++pos;  // a byte that leads to Done is not consumed
    }
  }

  while (pos < length && IsWhiteSpace(text[pos])) {
    ++pos;
  }
  if (!digitSeen || state == NumberState::Start || state == NumberState::Sign || state == NumberState::ExpMark ||
      state == NumberState::ExpSign || state == NumberState::Radix) {
    return ParseStatus::InvalidType;
  }

  // All terms are bounded (the written exponent by 2^31 - 1, the digit counts
  // by the text length), so the sum is exact in 64 bits. A sum outside the
  // signed 32-bit range is reported as too large, whatever its sign.
  int64_t exponent = (exponentNegative ? -exponentDigits : exponentDigits) + integerDropped - fractionKept;
  if (exponent > INT32_MAX || exponent < INT32_MIN) {
    return ParseStatus::NumberTooLarge;
  }
  while (mantissa != 0 && mantissa % 10u == 0) {
    mantissa /= 10u;
    ++exponent;
  }
  if (exponent > kExponentLimit) {
    return ParseStatus::NumberTooLarge;
  }
  if (exponent < -kExponentLimit) {
    mantissa = 0;
    exponent = 0;
  }

  out.mantissa = mantissa;
  out.exponent = static_cast<int32_t>(exponent);
  out.negative = negative;
  out.consumed = pos;
  return ParseStatus::Ok;
}

}  // namespace varnex::scpi
