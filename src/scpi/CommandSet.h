#pragma once
// A command set: a constant table of command rows in index order, with the
// resolution index and pattern lengths built from it at compile time. The
// index of a row is the command's identity: resolution tries the rows in
// index order, and the first one whose header, parameter count and
// parameters all match wins.
//
// The resolution index sorts headers by their key: the first keyword as
// written (its letters, after at most one leading character that is not a
// letter, such as the asterisk of a common command) and, when a colon follows
// it, the letters of the second keyword; letters folded. For each bucket of
// keys it lists, in index order, the rows that can match a header of such a
// key. A row's keys are found by walking its pattern with every choice the
// matcher can make before the key ends: an optional group taken or skipped,
// a run of lower-case letters written or left out, a suffix written or not.
// Every header the matcher accepts from a pattern (with any status but
// UnknownCommand) spells one of those walks, up to letter case and the number
// of suffix digits, neither of which changes the key; so a row left out of a
// header's bucket gives UnknownCommand for it, and resolution through the
// buckets picks the same row and reports the same error as a walk over every
// row. A row whose key the walk cannot bound (a suffix before the first
// keyword, more keys than a row keeps, more than kMaxSuffixes suffixes) is
// listed in every bucket.
//
// A table file builds its set in three constant steps:
//
//   constexpr CommandRow kRows[] = {...};
//   constexpr auto kKeys = CollectHeaderKeys(kRows);
//   constexpr auto kIndex = BuildCommandIndex<IndexSize(kKeys)>(kRows, kKeys);
//   constexpr CommandSet kSet = kIndex.set(kRows);

#include <cstddef>
#include <cstdint>

#include "scpi/Command.h"
#include "scpi/Lexical.h"

namespace varnex::scpi {

// --- Header keys -------------------------------------------------------------------

inline constexpr uint32_t kHeaderKeyBuckets = 1024;

constexpr bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Builds the key of a header one byte at a time ('\0' ends the header);
// done() once the rest of the header cannot change it.
class HeaderKey {
 public:
  constexpr void feed(char c) {
    switch (phase_) {
      case Phase::Start:
        if (c == '\0') {
          phase_ = Phase::Done;
          return;
        }
        phase_ = Phase::First;
        mix(0x01);
        if (!IsAsciiLetter(c)) {
          mix(c);
          return;
        }
        mix(FoldCase(c));
        return;
      case Phase::First:
        if (IsAsciiLetter(c)) {
          mix(FoldCase(c));
        } else if (c == ':') {
          mix(':');
          phase_ = Phase::Second;
        } else {
          phase_ = Phase::Done;
        }
        return;
      case Phase::Second:
        if (IsAsciiLetter(c)) {
          mix(FoldCase(c));
        } else {
          phase_ = Phase::Done;
        }
        return;
      case Phase::Done:
        return;
    }
  }
  constexpr bool done() const { return phase_ == Phase::Done; }
  // True before the first byte: a suffix here would put a digit string of
  // any length in the first position.
  constexpr bool atStart() const { return phase_ == Phase::Start; }
  constexpr uint32_t bucket() const { return (hash_ ^ (hash_ >> 15)) & (kHeaderKeyBuckets - 1); }

  // The bucket of a header of `length` bytes (it ends earlier at NUL or
  // white space).
  static constexpr uint32_t bucketOf(const char* header, uint32_t length) {
    HeaderKey key;
    for (uint32_t i = 0; !key.done(); ++i) {
      key.feed(i < length && !IsWhiteSpace(header[i]) ? header[i] : '\0');
    }
    return key.bucket();
  }

 private:
  enum class Phase : uint8_t { Start, First, Second, Done };
  constexpr void mix(char c) { hash_ = (hash_ ^ static_cast<uint8_t>(c)) * 16777619u; }

  uint32_t hash_ = 2166136261u;
  Phase phase_ = Phase::Start;
};

// The rows of one bucket.
struct CandidateList {
  const uint8_t* entries;
  uint32_t count;
};

struct CommandSet {
  const CommandRow* rows;
  uint32_t count;
  const uint32_t* patternLengths;  // one per row
  const uint32_t* indexStart;      // kHeaderKeyBuckets + 1: bucket b lists [indexStart[b], indexStart[b + 1])
  const uint8_t* indexEntries;

  // The rows that can match `header` (`length` bytes, its leading colon
  // already dropped; it ends earlier at NUL or white space).
  CandidateList candidatesFor(const char* header, uint32_t length) const {
    return bucketRows(HeaderKey::bucketOf(header, length));
  }
  CandidateList bucketRows(uint32_t bucket) const {
    return {indexEntries + indexStart[bucket], indexStart[bucket + 1] - indexStart[bucket]};
  }
  // 0 for an index beyond the table.
  uint32_t patternLength(uint32_t commandIndex) const {
    return commandIndex < count ? patternLengths[commandIndex] : 0;
  }
};

// --- Compile-time construction -------------------------------------------------

// The buckets of one row's keys.
struct RowKeys {
  static constexpr uint32_t kMax = 48;
  uint16_t bucket[kMax] = {};
  uint32_t count = 0;
  bool anyHeader = false;

  constexpr void add(uint32_t b) {
    for (uint32_t k = 0; k < count; ++k) {
      if (bucket[k] == b) return;
    }
    if (count == kMax) {
      anyHeader = true;
      return;
    }
    bucket[count++] = static_cast<uint16_t>(b);
  }
};

// Walks `pattern` from `p` with `key` so far, branching at every choice of
// the matcher, and adds the bucket of each walk's key.
constexpr void CollectKeysFrom(const char* pattern, uint32_t p, HeaderKey key, RowKeys& keys) {
  while (!key.done() && !keys.anyHeader) {
    const char c = pattern[p];
    if (c == '\0') {
      key.feed('\0');
    } else if (c == ']') {
      ++p;
    } else if (c == '[') {
      uint32_t close = p;
      while (pattern[close] != '\0' && pattern[close] != ']') ++close;
      CollectKeysFrom(pattern, pattern[close] == ']' ? close + 1 : close, key, keys);  // skipped
      ++p;                                                                             // taken
    } else if (c == '#') {
      if (key.atStart()) {
        keys.anyHeader = true;
        return;
      }
      HeaderKey withDigits = key;
      withDigits.feed('1');
      CollectKeysFrom(pattern, p + 1, withDigits, keys);  // digits written
      ++p;                                                // the default suffix
    } else if (IsLowerCase(c)) {
      uint32_t end = p;
      while (IsLowerCase(pattern[end])) ++end;
      CollectKeysFrom(pattern, end, key, keys);  // short form
      for (; p < end; ++p) key.feed(pattern[p]);
    } else {
      key.feed(c);
      ++p;
    }
  }
  if (key.done()) keys.add(key.bucket());
}

constexpr RowKeys KeysOf(const char* pattern) {
  RowKeys keys;
  uint32_t suffixSigns = 0;
  for (uint32_t i = 0; pattern[i] != '\0'; ++i) suffixSigns += pattern[i] == '#' ? 1 : 0;
  if (suffixSigns > kMaxSuffixes) {
    keys.anyHeader = true;
    return keys;
  }
  CollectKeysFrom(pattern, 0, HeaderKey(), keys);
  return keys;
}

template <size_t N>
struct HeaderKeyTable {
  RowKeys row[N];
  uint32_t patternLength[N] = {};
};

template <size_t N>
constexpr HeaderKeyTable<N> CollectHeaderKeys(const CommandRow (&rows)[N]) {
  static_assert(N > 0 && N < 256, "row indices are 8-bit");
  HeaderKeyTable<N> table;
  for (uint32_t i = 0; i < N; ++i) {
    table.row[i] = KeysOf(rows[i].pattern);
    while (rows[i].pattern[table.patternLength[i]] != '\0') ++table.patternLength[i];
  }
  return table;
}

// The number of list entries over all buckets.
template <size_t N>
constexpr uint32_t IndexSize(const HeaderKeyTable<N>& keys) {
  uint32_t size = 0;
  for (uint32_t i = 0; i < N; ++i) size += keys.row[i].anyHeader ? kHeaderKeyBuckets : keys.row[i].count;
  return size;
}

template <size_t N, uint32_t Size>
struct CommandIndex {
  uint32_t start[kHeaderKeyBuckets + 1] = {};
  uint8_t entries[Size > 0 ? Size : 1] = {};
  uint32_t patternLength[N] = {};

  constexpr CommandSet set(const CommandRow (&rows)[N]) const {
    return {rows, static_cast<uint32_t>(N), patternLength, start, entries};
  }
};

template <uint32_t Size, size_t N>
constexpr CommandIndex<N, Size> BuildCommandIndex(const CommandRow (&)[N], const HeaderKeyTable<N>& keys) {
  CommandIndex<N, Size> index;
  // Count each bucket's rows, place the buckets one after the other, then
  // fill them row by row, so that each list is in index order.
  uint32_t count[kHeaderKeyBuckets] = {};
  for (uint32_t i = 0; i < N; ++i) {
    if (keys.row[i].anyHeader) {
      for (uint32_t b = 0; b < kHeaderKeyBuckets; ++b) ++count[b];
    } else {
      for (uint32_t k = 0; k < keys.row[i].count; ++k) ++count[keys.row[i].bucket[k]];
    }
  }
  uint32_t fill[kHeaderKeyBuckets] = {};
  for (uint32_t b = 0; b < kHeaderKeyBuckets; ++b) {
    index.start[b + 1] = index.start[b] + count[b];
    fill[b] = index.start[b];
  }
  for (uint32_t i = 0; i < N; ++i) {
    if (keys.row[i].anyHeader) {
      for (uint32_t b = 0; b < kHeaderKeyBuckets; ++b) index.entries[fill[b]++] = static_cast<uint8_t>(i);
    } else {
      for (uint32_t k = 0; k < keys.row[i].count; ++k) {
        index.entries[fill[keys.row[i].bucket[k]]++] = static_cast<uint8_t>(i);
      }
    }
  }
  for (uint32_t i = 0; i < N; ++i) index.patternLength[i] = keys.patternLength[i];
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
