// The keyword matcher: one header (or one character-data parameter) against
// one pattern. It walks both texts once and stops at the first byte that
// cannot match, so a table scan costs little more than the first few
// characters of every pattern.
#include "scpi/Parser.h"

namespace varnex::scpi {

namespace {

// What a pattern character means to the walk.
enum PatternClass : uint8_t {
  kMandatory,  // matched case-insensitively, never skipped
  kColon,      // mandatory, and it starts a new keyword
  kLowerCase,  // part of a keyword's long form
  kOpenGroup,
  kCloseGroup,
  kSuffix,
};

struct CharTables {
  uint8_t patternClass[256];
  uint8_t fold[256];  // ASCII lower case to upper case, everything else unchanged
};

constexpr CharTables MakeCharTables() {
  CharTables tables{};
  for (uint32_t c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const bool lower = IsLowerCase(ch);
    tables.fold[c] = static_cast<uint8_t>(FoldCase(ch));
    uint8_t cls = kMandatory;
    if (lower) {
      cls = kLowerCase;
    } else if (c == ':') {
      cls = kColon;
    } else if (c == '[') {
      cls = kOpenGroup;
    } else if (c == ']') {
      cls = kCloseGroup;
    } else if (c == '#') {
      cls = kSuffix;
    }
    tables.patternClass[c] = cls;
  }
  return tables;
}

constexpr CharTables kTables = MakeCharTables();

inline uint8_t Byte(char c) { return static_cast<uint8_t>(c); }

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
    const uint8_t first = Byte(pattern[0]);
    const uint8_t cls = kTables.patternClass[first];
    if ((cls == kMandatory || cls == kColon) && first != kTables.fold[inputLength != 0 ? Byte(input[0]) : 0]) {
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
  uint8_t current = 0;
  // Skips the rest of the optional group that failed to match and returns
  // the input to where the group began; the group's closing bracket clears
  // the in-group flag on the next pass.
  const auto abandonGroup = [&] {
    while (p < patternLength && pattern[p] != ']') ++p;
    i = groupStart;
  };

  for (;;) {
    current = i < inputLength ? Byte(input[i]) : 0;
    if (p >= patternLength) {
      break;
    }
    const uint8_t pc = Byte(pattern[p]);
    switch (kTables.patternClass[pc]) {
      case kOpenGroup:
        inGroup = true;
        groupStart = i;
        ++p;
        continue;
      case kCloseGroup:
        inGroup = false;
        ++p;
        continue;
      case kSuffix:
        if (suffixIndex >= kMaxSuffixes) {
          status = ParseStatus::TooManySuffixes;
          break;
        }
        if (IsDigit(static_cast<char>(current))) {
          if (!digitsSeen) {
            suffixes[suffixIndex] = 0;
            digitsSeen = true;
          }
          const uint64_t next = static_cast<uint64_t>(suffixes[suffixIndex]) * 10u + (current - '0');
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
      case kLowerCase:
        if (kTables.fold[pc] == kTables.fold[current]) {
          longForm = true;
          ++p;
          ++i;
          continue;
        }
        if (!longForm) {
          // The input uses the short form: skip the whole lower-case run.
          do {
            ++p;
          } while (p < patternLength && kTables.patternClass[Byte(pattern[p])] == kLowerCase);
          continue;
        }
        // A begun long form is incomplete.
        if (!inGroup) {
          status = ParseStatus::UnknownCommand;
          break;
        }
        abandonGroup();
        continue;
      case kColon:
        longForm = false;
        [[fallthrough]];
      default:  // kMandatory
        if (pc == kTables.fold[current]) {
          ++p;
          ++i;
          continue;
        }
        if (!inGroup) {
          status = ParseStatus::UnknownCommand;
          break;
        }
        abandonGroup();
        continue;
    }
    break;  // a status that ends the walk
  }

  if (status != ParseStatus::TooManySuffixes && current != 0) {
    status = ParseStatus::UnknownCommand;  // input left over
  }
  if (status == ParseStatus::Ok) {
    suffixCount = static_cast<uint8_t>(suffixIndex);
  }
  return status;
}

}  // namespace varnex::scpi
