// The number reader: decimal numbers with fraction and exponent, and binary,
// octal and hexadecimal numbers written #B, #Q, #H. It keeps at most 32 bits
// of mantissa and never overflows: digits that do not fit are dropped and
// accounted for in the exponent.
//
// Each part of a number has its reader: the sign, the integer digits, the
// fraction, the exponent, the based digits. A reader consumes what is its own
// and leaves the cursor on the first byte that is not; a byte that ends the
// number is never consumed, only the white space after it.
#include <cstdint>

#include "scpi/Parser.h"

namespace varnex::scpi {

namespace {

constexpr int64_t kMaxExponentDigits = 2147483647;

// The text being read and the position in it. Letters are seen folded to
// upper case; white space is judged on the byte as written.
struct Cursor {
  const char* text;
  uint32_t length;
  uint32_t pos = 0;

  bool atEnd() const { return pos >= length; }
  // The byte at the position, folded; only when not at the end.
  char peek() const { return FoldCase(text[pos]); }
  bool atDigit() const { return !atEnd() && IsDigit(peek()); }
  bool atWhiteSpace() const { return !atEnd() && IsWhiteSpace(text[pos]); }
  // Consumes `c` (upper case for a letter) when it is next.
  bool take(char c) {
    if (atEnd() || peek() != c) return false;
    ++pos;
    return true;
  }
  void skipWhiteSpace() {
    while (atWhiteSpace()) ++pos;
  }
};

// The digits read so far. Once a digit did not fit in 32 bits, every later
// digit is dropped too: a dropped integer digit is worth one decade, a
// dropped fraction digit nothing.
struct Mantissa {
  uint32_t value = 0;
  bool digitSeen = false;
  bool digitDropped = false;
  int64_t integerDropped = 0;  // integer digits dropped
  int64_t fractionKept = 0;    // fraction digits appended

  // Appends a decimal digit; false when it was dropped.
  bool append(uint32_t digit) {
    digitSeen = true;
    const uint64_t next = static_cast<uint64_t>(value) * 10u + digit;
    if (digitDropped || next > UINT32_MAX) {
      digitDropped = true;
      return false;
    }
    value = static_cast<uint32_t>(next);
    return true;
  }
};

uint32_t digitAt(const Cursor& in) { return static_cast<uint32_t>(in.peek() - '0'); }

// '+' or '-', if one is next; true for '-'.
bool readSign(Cursor& in) {
  if (in.take('-')) return true;
  in.take('+');
  return false;
}

void readIntegerDigits(Cursor& in, Mantissa& m) {
  for (; in.atDigit(); ++in.pos) {
    if (!m.append(digitAt(in))) ++m.integerDropped;
  }
}

void readFractionDigits(Cursor& in, Mantissa& m) {
  for (; in.atDigit(); ++in.pos) {
    if (m.append(digitAt(in))) ++m.fractionKept;
  }
}

// The exponent after its mark: white space, an optional sign, then at least
// one digit. InvalidType without a digit, NumberTooLarge for a written value
// above kMaxExponentDigits.
ParseStatus readExponent(Cursor& in, int64_t& exponent) {
  in.skipWhiteSpace();
  const bool negative = readSign(in);
  if (!in.atDigit()) return ParseStatus::InvalidType;
  int64_t written = 0;
  for (; in.atDigit(); ++in.pos) {
    written = written * 10 + digitAt(in);
    if (written > kMaxExponentDigits) return ParseStatus::NumberTooLarge;
  }
  exponent = negative ? -written : written;
  return ParseStatus::Ok;
}

// A decimal number from its first digit or point: integer digits, a point
// and fraction digits, and an exponent. White space may stand between the
// digits and the exponent mark, but not between a bare point and it.
ParseStatus readDecimal(Cursor& in, Mantissa& m, int64_t& exponent) {
  bool endsInDigit = in.atDigit();
  readIntegerDigits(in, m);
  if (in.take('.')) {
    endsInDigit = in.atDigit();
    readFractionDigits(in, m);
  }
  if (endsInDigit) in.skipWhiteSpace();
  if (!in.take('E')) return ParseStatus::Ok;
  return readExponent(in, exponent);
}

// Value of `c` as a digit of `radix` (2, 8 or 16), or -1.
int radixDigit(char c, uint32_t radix) {
  int value = -1;
  if (IsDigit(c)) {
    value = c - '0';
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  }
  return value >= 0 && static_cast<uint32_t>(value) < radix ? value : -1;
}

// The radix letter after '#' (B, Q or H), or 0.
uint32_t readRadix(Cursor& in) {
  if (in.take('B')) return 2;
  if (in.take('Q')) return 8;
  if (in.take('H')) return 16;
  return 0;
}

// A based number after '#': its radix letter and digits. Its digits must fit
// in 32 bits (NumberTooLarge otherwise).
ParseStatus readBased(Cursor& in, Mantissa& m) {
  const uint32_t radix = readRadix(in);
  if (radix == 0) return ParseStatus::InvalidType;
  for (; !in.atEnd(); ++in.pos) {
    const int digit = radixDigit(in.peek(), radix);
    if (digit < 0) break;
    m.digitSeen = true;
    const uint64_t next = static_cast<uint64_t>(m.value) * radix + static_cast<uint32_t>(digit);
    if (next > UINT32_MAX) return ParseStatus::NumberTooLarge;
    m.value = static_cast<uint32_t>(next);
  }
  return ParseStatus::Ok;
}

// The number's parts up to the white space after it: a based number, or a
// decimal one with its sign.
ParseStatus readParts(Cursor& in, Mantissa& m, bool& negative, int64_t& exponent) {
  in.skipWhiteSpace();
  if (in.take('#')) return readBased(in, m);
  negative = readSign(in);
  if (!in.atDigit() && (in.atEnd() || in.peek() != '.')) return ParseStatus::InvalidType;
  return readDecimal(in, m, exponent);
}

// The value in canonical form: no trailing zero in the mantissa, the
// exponent within +-kExponentLimit (a smaller value is 0).
ParseStatus normalise(const Mantissa& m, int64_t writtenExponent, bool negative, ParsedNumber& out) {
  // All terms are bounded (the written exponent by 2^31 - 1, the digit counts
  // by the text length), so the sum is exact in 64 bits. A sum outside the
  // signed 32-bit range is reported as too large, whatever its sign.
  int64_t exponent = writtenExponent + m.integerDropped - m.fractionKept;
  if (exponent > INT32_MAX || exponent < INT32_MIN) return ParseStatus::NumberTooLarge;
  uint32_t mantissa = m.value;
  while (mantissa != 0 && mantissa % 10u == 0) {
    mantissa /= 10u;
    ++exponent;
  }
  if (exponent > kExponentLimit) return ParseStatus::NumberTooLarge;
  if (exponent < -kExponentLimit) {
    mantissa = 0;
    exponent = 0;
  }
  out.mantissa = mantissa;
  out.exponent = static_cast<int32_t>(exponent);
  out.negative = negative;
  return ParseStatus::Ok;
}

}  // namespace

ParseStatus ParseNumber(const char* text, uint32_t length, ParsedNumber& out) {
  Cursor in{text, length};
  Mantissa mantissa;
  bool negative = false;
  int64_t exponent = 0;
  const ParseStatus status = readParts(in, mantissa, negative, exponent);
  if (status != ParseStatus::Ok) return status;
  in.skipWhiteSpace();
  if (!mantissa.digitSeen) return ParseStatus::InvalidType;
  const ParseStatus normalised = normalise(mantissa, exponent, negative, out);
  if (normalised == ParseStatus::Ok) out.consumed = in.pos;
  return normalised;
}

}  // namespace varnex::scpi
