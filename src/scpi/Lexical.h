#pragma once
// The parser's lexical rules, each defined once: white space, quotes, digits,
// case folding, the decimal exponent limit of a number and the sign bits of a
// numeric record. Every function is constexpr, so compile-time tables (the
// matcher's character classes, the resolution index) use the same rules as
// the parser at run time.

#include <cstdint>

namespace varnex::scpi {

// White space of the parser: any byte that is not NUL and whose value read
// as a signed 8-bit number is below 33 (0x01..0x20 and 0x80..0xFF).
constexpr bool IsWhiteSpace(char c) { return c != '\0' && static_cast<signed char>(c) < 33; }

// A quoted text opens and closes with the same one of these.
constexpr bool IsQuote(char c) { return c == '"' || c == '\''; }

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool IsLowerCase(char c) { return c >= 'a' && c <= 'z'; }

// Case folding: ASCII lower case to upper case, every other byte unchanged.
// Keywords, unit suffixes and number letters are compared folded.
constexpr char FoldCase(char c) { return IsLowerCase(c) ? static_cast<char>(c - ('a' - 'A')) : c; }

// A number's decimal exponent lies within +-kExponentLimit: beyond the upper
// limit it is too large, below the lower one it reads as zero.
inline constexpr int32_t kExponentLimit = 43;

// Bits of ParamValue::signs for a numeric record.
inline constexpr uint32_t kSignNegativeValue = 1u;     // the value is negative
inline constexpr uint32_t kSignNegativeExponent = 2u;  // the decimal exponent is negative

}  // namespace varnex::scpi
