#pragma once
// A command set: a constant table of command rows in index order, with the
// resolution index and pattern lengths built from it at compile time. The
// index of a row is the command's identity: resolution tries the rows in
// index order, and the first one whose header, parameter count and
// parameters all match wins.
//
// The resolution index lists, for each possible first byte of a header, the
// rows whose pattern can match a header that begins with it, in index order.
// A pattern's first position is either a mandatory character, which the
// header's first byte must equal (letters compared folded), or an optional
// group, which the header either begins with or skips; so the first byte of
// a matching header is one of at most a few characters of the pattern. A
// pattern whose start is anything else (a suffix sign, a lower-case letter,
// a group that does not begin with a mandatory character) is listed under
// every byte. Every row left out of a byte's list therefore gives
// UnknownCommand for such a header whatever follows, and resolution through
// the lists picks the same row and reports the same error as a walk over
// every row.
//
// A table file builds its set in three constant steps:
//
//   constexpr CommandRow kRows[] = {...};
//   constexpr auto kFirst = CollectFirstCharacters(kRows);
//   constexpr auto kIndex = BuildCommandIndex<IndexSize(kFirst)>(kRows, kFirst);
//   constexpr CommandSet kSet = kIndex.set(kRows);

#include <cstddef>
#include <cstdint>

#include "scpi/Command.h"
#include "scpi/Lexical.h"

namespace varnex::scpi {

// The rows of one byte's list.
struct CandidateList {
  const uint8_t* entries;
  uint32_t count;
};

struct CommandSet {
  const CommandRow* rows;
  uint32_t count;
  const uint32_t* patternLengths;  // one per row
  const uint32_t* indexStart;      // 257: the list of byte b is [indexStart[b], indexStart[b + 1])
  const uint8_t* indexEntries;

  // `firstByte` is the header's first byte, or '\0' for an empty header.
  CandidateList candidatesFor(char firstByte) const {
    const auto byte = static_cast<unsigned char>(firstByte);
    return {indexEntries + indexStart[byte], indexStart[byte + 1] - indexStart[byte]};
  }
  // 0 for an index beyond the table.
  uint32_t patternLength(uint32_t commandIndex) const {
    return commandIndex < count ? patternLengths[commandIndex] : 0;
  }
};

// --- Compile-time construction -------------------------------------------------

struct FirstCharacters {
  static constexpr uint32_t kMax = 8;
  char folded[kMax] = {};
  uint32_t count = 0;
  bool anyByte = false;
};

constexpr bool IsMandatoryPatternCharacter(char c) {
  return c != '\0' && !IsLowerCase(c) && c != '[' && c != ']' && c != '#';
}

constexpr FirstCharacters FirstCharactersOf(const char* pattern) {
  FirstCharacters first;
  uint32_t i = 0;
  while (pattern[i] == '[') {
    if (!IsMandatoryPatternCharacter(pattern[i + 1]) || first.count == FirstCharacters::kMax - 1) {
      first.anyByte = true;
      return first;
    }
    first.folded[first.count++] = FoldCase(pattern[i + 1]);
    while (pattern[i] != '\0' && pattern[i] != ']') ++i;
    if (pattern[i] == '\0') {
      first.anyByte = true;
      return first;
    }
    ++i;
  }
  if (!IsMandatoryPatternCharacter(pattern[i])) {
    first.anyByte = true;
    return first;
  }
  first.folded[first.count++] = FoldCase(pattern[i]);
  return first;
}

template <size_t N>
struct FirstCharacterTable {
  FirstCharacters row[N];
  uint32_t patternLength[N] = {};

  constexpr bool canStartWith(uint32_t entry, unsigned char byte) const {
    const FirstCharacters& first = row[entry];
    if (first.anyByte) return true;
    const char folded = FoldCase(static_cast<char>(byte));
    for (uint32_t k = 0; k < first.count; ++k) {
      if (first.folded[k] == folded) return true;
    }
    return false;
  }
};

template <size_t N>
constexpr FirstCharacterTable<N> CollectFirstCharacters(const CommandRow (&rows)[N]) {
  static_assert(N > 0 && N < 256, "row indices are 8-bit");
  FirstCharacterTable<N> table;
  for (uint32_t i = 0; i < N; ++i) {
    table.row[i] = FirstCharactersOf(rows[i].pattern);
    while (rows[i].pattern[table.patternLength[i]] != '\0') ++table.patternLength[i];
  }
  return table;
}

// The number of list entries over all 256 bytes.
template <size_t N>
constexpr uint32_t IndexSize(const FirstCharacterTable<N>& first) {
  uint32_t size = 0;
  for (uint32_t byte = 0; byte < 256; ++byte) {
    for (uint32_t entry = 0; entry < N; ++entry) {
      if (first.canStartWith(entry, static_cast<unsigned char>(byte))) ++size;
    }
  }
  return size;
}

template <size_t N, uint32_t Size>
struct CommandIndex {
  uint32_t start[257] = {};
  uint8_t entries[Size > 0 ? Size : 1] = {};
  uint32_t patternLength[N] = {};

  constexpr CommandSet set(const CommandRow (&rows)[N]) const {
    return {rows, static_cast<uint32_t>(N), patternLength, start, entries};
  }
};

template <uint32_t Size, size_t N>
constexpr CommandIndex<N, Size> BuildCommandIndex(const CommandRow (&)[N], const FirstCharacterTable<N>& first) {
  CommandIndex<N, Size> index;
  uint32_t size = 0;
  for (uint32_t byte = 0; byte < 256; ++byte) {
    index.start[byte] = size;
    for (uint32_t entry = 0; entry < N; ++entry) {
      if (first.canStartWith(entry, static_cast<unsigned char>(byte))) {
        index.entries[size++] = static_cast<uint8_t>(entry);
      }
    }
  }
  index.start[256] = size;
  for (uint32_t i = 0; i < N; ++i) index.patternLength[i] = first.patternLength[i];
  return index;
}

// True when row i holds index i, for every row.
template <size_t N>
constexpr bool RowsAreInIndexOrder(const CommandRow (&rows)[N]) {
  for (uint32_t i = 0; i < N; ++i) {
    if (rows[i].index != i || rows[i].pattern == nullptr || rows[i].pattern[0] == '\0') return false;
  }
  return true;
}

}  // namespace varnex::scpi
