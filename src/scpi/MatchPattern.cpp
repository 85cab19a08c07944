// The keyword matcher: one header (or one character-data parameter) against
// one pattern. It walks both texts once and stops at the first byte that
// cannot match, so a table scan costs little more than the first few
// characters of every pattern.
#include "scpi/Parser.h"

namespace varnex::scpi {

namespace {

inline bool IsLowerLetter(char c) { return c >= 'a' && c <= 'z'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline char FoldCase(char c) { return IsLowerLetter(c) ? static_cast<char>(c - ('a' - 'A')) : c; }

}  // namespace

ParseStatus MatchPattern(const char* pattern, uint32_t patternLength, const char* input, uint32_t inputLength,
                         uint32_t* suffixes, uint8_t& suffixCount) {
  // Positions inside a command are 8-bit: a longer header or pattern can
  // never be a command header, and is refused before any byte is read.
  if (patternLength > kMaxCommandLength || inputLength > kMaxCommandLength) {
    return ParseStatus::UnknownCommand;
  }

  // Most table entries differ from the header in their first character:
  // a mandatory first character that does not match ends the walk at once,
  // exactly as the walk itself would.
  if (patternLength != 0) {
    const char first = pattern[0];
    if (first != '[' && first != ']' && first != '#' && !IsLowerLetter(first) &&
        FoldCase(first) != FoldCase(inputLength != 0 ? input[0] : '\0')) {
      return ParseStatus::UnknownCommand;
    }
  }

  uint32_t p = 0;
  uint32_t i = 0;
  uint32_t suffixIndex = suffixCount;
  uint32_t groupStart = 0;
  bool inGroup = false;
  bool longForm = false;
  bool digitsSeen = false;
  ParseStatus status = ParseStatus::Ok;
  char current = '\0';

  for (;;) {
    current = i < inputLength ? input[i] : '\0';
    if (p >= patternLength) {
      break;
    }
    const char pc = pattern[p];

    if (pc == '[') {
      inGroup = true;
      groupStart = i;
      ++p;
      continue;
    }
    if (pc == ']') {
      inGroup = false;
      ++p;
      continue;
    }
    if (pc == '#') {
      if (suffixIndex >= kMaxSuffixes) {
        status = ParseStatus::TooManySuffixes;
        break;
      }
      if (IsDigit(current)) {
        if (!digitsSeen) {
          suffixes[suffixIndex] = 0;
          digitsSeen = true;
        }
        const uint64_t next = static_cast<uint64_t>(suffixes[suffixIndex]) * 10u +
                              static_cast<uint64_t>(current - '0');
        if (next > UINT32_MAX) {
          status = ParseStatus::InvalidSuffix;  // the value keeps its previous contents
        } else {
          suffixes[suffixIndex] = static_cast<uint32_t>(next);
        }
        ++i;
        continue;
      }
      if (digitsSeen) {
        if (suffixes[suffixIndex] == 0) {
          status = ParseStatus::InvalidSuffix;
        }
      } else {
        suffixes[suffixIndex] = 1;  // the default suffix
      }
      ++suffixIndex;
      ++p;
      digitsSeen = false;
      continue;
    }

    if (pc == ':') {
      longForm = false;
    }
    bool abandon = false;
    if (FoldCase(pc) == FoldCase(current)) {
      if (IsLowerLetter(pc)) {
        longForm = true;
      }
      ++p;
      ++i;
      continue;
    }
    if (!IsLowerLetter(pc) || longForm) {
      // A mandatory character differs, or a begun long form is incomplete.
      if (!inGroup) {
        status = ParseStatus::UnknownCommand;
        break;
      }
      abandon = true;
    }
    if (abandon) {
      // Skip the rest of the optional group; its closing bracket clears the
      // in-group flag on the next pass.
      while (p < patternLength && pattern[p] != ']') {
        ++p;
      }
      i = groupStart;
      continue;
    }
    // The input uses the short form: skip the whole lower-case run.
    while (p < patternLength && IsLowerLetter(pattern[p])) {
      ++p;
    }
  }

  if (status != ParseStatus::TooManySuffixes && current != '\0') {
    status = ParseStatus::UnknownCommand;  // input left over
  }
  if (status == ParseStatus::Ok) {
    suffixCount = static_cast<uint8_t>(suffixIndex);
  }
  return status;
}

}  // namespace varnex::scpi
