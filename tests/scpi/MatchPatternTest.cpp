// The keyword matcher: short and long forms, optional groups, numeric
// suffixes, the suffix limit and leftover input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "scpi/Parser.h"
#include "tests/scpi/ParserTestSupport.h"

namespace varnex::scpi {
namespace {

// One row of the table below. For a status other than Ok the suffix list stays empty, because such
// a row checks only that the count is still 0, not what the array holds.
struct MatchCase {
  const char* pattern;
  const char* input;
  ParseStatus status;
  std::vector<uint32_t> suffixes;  // the values stored on Ok
};

constexpr ParseStatus kOk = ParseStatus::Ok;
constexpr ParseStatus kUnknown = ParseStatus::UnknownCommand;
constexpr ParseStatus kBadSuffix = ParseStatus::InvalidSuffix;
constexpr ParseStatus kTooMany = ParseStatus::TooManySuffixes;

// Each optional group carries its own colon, so leaving a group out still leaves one colon between
// the neighbouring keywords: without "RESistance:" the pattern reads SENSe:RANGe, which
// "SENS:RANG" matches. A colon outside the brackets would make the short header fail.
const char* const kRange = "SENSe:[RESistance:]RANGe[:UPPer]";
const char* const kFourWireRange = "SENSe:[FRESistance:]RANGe[:UPPer]";
// Ten marks are the most that one match can store. The pattern with eleven exists to go one past
// that limit, so both have to change together with kMaxSuffixes.
const char* const kTenSuffixes = "A#B#C#D#E#F#G#H#I#J#";
const char* const kElevenSuffixes = "A#B#C#D#E#F#G#H#I#J#K#";

// A "#" without digits in the input stores 1, so "MON?" and "MON1?" mean the same, and "MON01?"
// also gives 1 because leading zeros are dropped. Zero itself is refused, and so is a value above
// 4294967295. The rows also fix which error wins: "MON0?X" has both a zero suffix and a character
// left over and reports UnknownCommand, whereas an eleventh suffix is reported even when input is
// left over.
const std::vector<MatchCase> kMatchCases = {
    // Case and the two forms of a keyword.
    {"SENSe:UNITs?", "sens:unit?", kOk, {}},
    {"SENSe:UNITs?", "SENSE:UNITS?", kOk, {}},
    {"SENSe:UNITs?", "Sense:Units?", kOk, {}},
    {"SENSe", "SENS", kOk, {}},
    {"SENSe", "sense", kOk, {}},
    {"SENSe", "SENSES", kUnknown, {}},
    {"SENSe", "SENSEX", kUnknown, {}},
    {"SENSe", "SEN", kUnknown, {}},
    {"SENSe:FUNCtion[:ON]", "SENS:FUNCT", kUnknown, {}},
    {"SENSe:FUNCtion[:ON]", "SENS:FUNC", kOk, {}},
    {"SENSe:FUNCtion[:ON]", "SENSE:FUNCTION:ON", kOk, {}},
    // Several lower-case runs in one keyword.
    {"CallendarVanDusen", "CVD", kOk, {}},
    {"CallendarVanDusen", "CVANDUSEN", kOk, {}},
    {"CallendarVanDusen", "CALLENDARVANDUSEN", kOk, {}},
    {"CallendarVanDusen", "callendarvandusen", kOk, {}},
    {"CallendarVanDusen", "CALLENDARVD", kUnknown, {}},
    {"CallendarVanDusen", "CVAND", kUnknown, {}},
    // Only a colon starts a new keyword; a hyphen or space does not.
    {"Steinhart-Hart", "S-H", kOk, {}},
    {"Steinhart-Hart", "S-HART", kOk, {}},
    {"Steinhart-Hart", "STEINHART-HART", kOk, {}},
    {"Steinhart-Hart", "STEINHART-H", kUnknown, {}},
    {"TYPe K", "TYP K", kOk, {}},
    {"TYPe K", "type k", kOk, {}},
    {"TYPe K", "TYPEK", kUnknown, {}},
    {"TYPe K", "TYP  K", kUnknown, {}},
    {"VOLTage[:DC]", "VOLT", kOk, {}},
    {"VOLTage[:DC]", "VOLTAGE", kOk, {}},
    {"VOLTage[:DC]", "VOLT:DC", kOk, {}},
    {"VOLTage[:DC]", "voltage:dc", kOk, {}},
    {"IEC60751(2008)", "iec60751(2008)", kOk, {}},
    {"HG<T<GA", "hg<t<ga", kOk, {}},
    // Optional groups are matched completely or skipped as a whole.
    {kRange, "SENS:RANG", kOk, {}},
    {kRange, "SENS:RES:RANG:UPP", kOk, {}},
    {kRange, "SENSE:RESISTANCE:RANGE:UPPER", kOk, {}},
    {kRange, "SENS:RANG:UPPER", kOk, {}},
    {kRange, "SENS:FRES:RANG", kUnknown, {}},
    {kRange, "SENS:FRE:RANG", kUnknown, {}},
    {kRange, "SENS:RE:RANG", kUnknown, {}},
    {kRange, "SENS:RESIST:RANG", kUnknown, {}},
    {kRange, "SENS:RANG:UPPE", kUnknown, {}},
    {kFourWireRange, "SENS:FRES:RANG", kOk, {}},
    {kFourWireRange, "SENS:FRE:RANG", kUnknown, {}},
    {kFourWireRange, "SENS:RE:RANG", kUnknown, {}},
    {"[VARNex:]REMote", "REM", kOk, {}},
    {"[VARNex:]REMote", "VARN:REM", kOk, {}},
    {"[VARNex:]REMote", "varnex:remote", kOk, {}},
    {"[VARNex:]REMote", "VARNE:REM", kUnknown, {}},
    // Numeric suffixes.
    {"MONitor#?", "MON3?", kOk, {3}},
    {"MONitor#?", "MONITOR3?", kOk, {3}},
    {"MONitor#?", "MON?", kOk, {1}},
    {"MONitor#?", "MONITOR?", kOk, {1}},
    {"MONitor#?", "MON0?", kBadSuffix, {}},
    {"MONitor#?", "MON000?", kBadSuffix, {}},
    {"MONitor#?", "MON01?", kOk, {1}},
    {"MONitor#?", "MON 3?", kUnknown, {}},
    {"MONitor#?", "MONI3?", kUnknown, {}},
    {"MONitor#?", "MON0?X", kUnknown, {}},
    {"MEASure[:SCALar]:VOLTage[:DC]#?", "MEAS:VOLT2?", kOk, {2}},
    {"MEASure[:SCALar]:VOLTage[:DC]#?", "MEASURE:SCALAR:VOLTAGE:DC7?", kOk, {7}},
    {"MEASure[:SCALar]:VOLTage[:DC]#?", "MEAS:VOLT:DC?", kOk, {1}},
    {"MEASure[:SCALar]:TEMPerature#?", "MEAS:TEMP4294967295?", kOk, {4294967295u}},
    {"MEASure[:SCALar]:TEMPerature#?", "MEAS:TEMP4294967296?", kBadSuffix, {}},
    {"MEASure[:SCALar]:TEMPerature#?", "MEAS:TEMP99999999999999999999?", kBadSuffix, {}},
    {kTenSuffixes, "ABCDEFGHIJ", kOk, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {kTenSuffixes, "A1B2C3D4E5F6G7H8I9J10", kOk, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {kElevenSuffixes, "ABCDEFGHIJK", kTooMany, {}},
    // An eleventh suffix wins over input left over.
    {kElevenSuffixes, "ABCDEFGHIJKXYZ", kTooMany, {}},
    // Queries, common commands and leftover input.
    {"SENSe:UNITs", "SENS:UNIT?", kUnknown, {}},
    {"SENSe:UNITs?", "SENS:UNIT", kUnknown, {}},
    {"*IDN?", "*idn?", kOk, {}},
    {"*IDN?", "*IDN", kUnknown, {}},
    {"*CLS", "CLS", kUnknown, {}},
    {"TEST", "TEST:SCPI", kUnknown, {}},
    {"TEST:SCPI", "TEST:SCPI", kOk, {}},
    {"TEST", "TEST", kOk, {}},
    {"TEST", "", kUnknown, {}},
    {"ABORt", "ABOR\x80", kUnknown, {}},
    {"", "", kOk, {}},
    {"", "X", kUnknown, {}},
};

// Each row gets a zeroed array and a count of 0, so its suffixes are expected from index 0 on. The
// trace names the pattern and the input, since a failure inside the loop would otherwise not tell
// which row caused it.
TEST(MatchPattern, EveryListedCaseGivesItsStatusAndSuffixes) {
  for (const MatchCase& c : kMatchCases) {
    SCOPED_TRACE(std::string("pattern \"") + c.pattern + "\" input \"" + c.input + "\"");
    uint32_t suffixes[kMaxSuffixes] = {};
    uint8_t suffixCount = 0;
    const ParseStatus status = MatchPattern(c.pattern, static_cast<uint32_t>(std::strlen(c.pattern)), c.input,
                                            static_cast<uint32_t>(std::strlen(c.input)), suffixes, suffixCount);
    EXPECT_EQ(status, c.status);
    if (c.status == ParseStatus::Ok) {
      // An ASSERT, because with a different count the loop below would compare values that the
      // match never stored. It leaves the whole test, so the rows after a wrong count are not run.
      ASSERT_EQ(suffixCount, c.suffixes.size());
      for (size_t k = 0; k < c.suffixes.size(); ++k) {
        EXPECT_EQ(suffixes[k], c.suffixes[k]) << "suffix " << k;
      }
    } else {
      EXPECT_EQ(suffixCount, 0u) << "the count is stored only on Ok";
    }
  }
}

TEST(MatchPattern, WritesSuffixesAfterTheIncomingCountAndStoresTheCountOnlyOnSuccess) {
  // Three values are already present, as if earlier parts of a command had stored them. The 12 of
  // "CH12" must therefore go to index 3 and raise the count to 4, with the 9 at index 2 left
  // alone.
  uint32_t suffixes[kMaxSuffixes] = {7, 8, 9, 0, 0, 0, 0, 0, 0, 0};
  uint8_t suffixCount = 3;
  EXPECT_EQ(MatchPattern("CH#", 3, "CH12", 4, suffixes, suffixCount), ParseStatus::Ok);
  EXPECT_EQ(suffixCount, 4u);
  EXPECT_EQ(suffixes[2], 9u);
  EXPECT_EQ(suffixes[3], 12u);

  // A failed match still writes the value but keeps the count.
  EXPECT_EQ(MatchPattern("CH#", 3, "CH5X", 4, suffixes, suffixCount), ParseStatus::UnknownCommand);
  EXPECT_EQ(suffixCount, 4u);
  // With the count at 4 the 5 lands at index 4 before the leftover X makes the match fail. Callers
  // have to go by the count, since array entries at or beyond it may hold values of a failed
  // match.
  EXPECT_EQ(suffixes[4], 5u);
}

TEST(MatchPattern, AFullSuffixArrayGivesTooManySuffixesWithoutWriting) {
  // One element more than the matcher may use. A write at index kMaxSuffixes then hits the canary
  // inside this array, where the last check can see it, and not memory that belongs to something
  // else.
  uint32_t suffixes[kMaxSuffixes + 1] = {};
  suffixes[kMaxSuffixes] = 0xCAFEu;  // canary just past the array
  uint8_t suffixCount = kMaxSuffixes;
  EXPECT_EQ(MatchPattern("CH#", 3, "CH3", 3, suffixes, suffixCount), ParseStatus::TooManySuffixes);
  EXPECT_EQ(suffixCount, kMaxSuffixes);
  EXPECT_EQ(suffixes[kMaxSuffixes], 0xCAFEu);
}

// The digits are gathered one at a time. After "429496729" the value still fits, but adding the
// final 6 would give 4294967296, one more than 32 bits hold, so the value stays at 429496729 and
// the status becomes InvalidSuffix.
TEST(MatchPattern, AnOverlongSuffixKeepsItsLastValueThatFitted) {
  uint32_t suffixes[kMaxSuffixes] = {};
  uint8_t suffixCount = 0;
  EXPECT_EQ(MatchPattern("T#", 2, "T4294967296", 11, suffixes, suffixCount), ParseStatus::InvalidSuffix);
  EXPECT_EQ(suffixes[0], 429496729u);
}

// Pattern and input are the same string of capital letters, so nothing but the length can refuse
// the match. 255 characters are accepted and 256 are not, which puts the limit exactly between the
// two calls.
TEST(MatchPattern, TextsLongerThanACommandAreRefusedWithoutReadingThem) {
  const std::string longHeader(256, 'A');
  uint32_t suffixes[kMaxSuffixes] = {};
  uint8_t suffixCount = 0;
  EXPECT_EQ(MatchPattern(longHeader.c_str(), 256, longHeader.c_str(), 256, suffixes, suffixCount),
            ParseStatus::UnknownCommand);
  const std::string longest(255, 'A');
  EXPECT_EQ(MatchPattern(longest.c_str(), 255, longest.c_str(), 255, suffixes, suffixCount), ParseStatus::Ok);
}

TEST(MatchPattern, ReadsNoByteBeyondTheInputLength) {
  // Exactly sized heap buffers without a terminator: the sanitizer build
  // reports any read past them.
  const char header[] = {'S', 'E', 'N', 'S'};
  std::unique_ptr<char[]> input(new char[sizeof header]);
  std::memcpy(input.get(), header, sizeof header);
  uint32_t suffixes[kMaxSuffixes] = {};
  uint8_t suffixCount = 0;
  // The input ends where the pattern goes on with optional letters and then a colon, so the
  // matcher has to compare its position with the length before it looks at the next character.
  EXPECT_EQ(MatchPattern("SENSe:UNITs", 11, input.get(), sizeof header, suffixes, suffixCount),
            ParseStatus::UnknownCommand);
  EXPECT_EQ(MatchPattern("SENSe", 5, input.get(), sizeof header, suffixes, suffixCount), ParseStatus::Ok);
  // The "#" comes right at the end of the input, where looking for a digit would read the fifth
  // byte of a four-byte buffer. No digit counts as 1, and since the calls before stored no suffix,
  // it goes to index 0.
  EXPECT_EQ(MatchPattern("SENS#", 5, input.get(), sizeof header, suffixes, suffixCount), ParseStatus::Ok);
  EXPECT_EQ(suffixes[0], 1u);
}

}  // namespace
}  // namespace varnex::scpi
