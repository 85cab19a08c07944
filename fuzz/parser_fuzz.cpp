// Feeds arbitrary bytes to the keyword matcher, the number reader and the
// parameter steps, and reads every record back through the accessors. Text
// results must lie inside the input; the sanitizers check every access.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "scpi/Parser.h"

namespace {

using namespace varnex::scpi;

// The third pattern carries eleven # marks, so a single match can ask for many numeric suffixes
// and press on the limit of kMaxSuffixes.
const char* const kPatterns[] = {
    "SENSe:[FRESistance:]RANGe[:UPPer]?",
    "MEASure[:SCALar]:TEMPerature#?",
    "A#B#C#D#E#F#G#H#I#J#K#",
    "CallendarVanDusen",
    "[VARNex:]REMote",
    "*IDN?",
};

const NumericSpec kPlain{Unit::None, nullptr, 0};
const NumericSpec kOffsetVolts{Unit::Volt, nullptr, -3};
const Unit kAmpere[] = {Unit::Ampere, Unit::ListEnd};
const NumericSpec kVoltsOrAmperes{Unit::Volt, kAmpere, 0};
const BooleanSpec kOnOff{3};
const ChoiceRow kProbeOrIndexRows[] = {
    {"NONe", 0}, {"IEC60751(3-WIRE)", 1}, {"TYPe K", 2}, {"Steinhart-Hart", 3}, {"CHannel#", 4}};
const ChoiceSpec kProbeOrIndex = Choices(kProbeOrIndexRows, kNoDefault, ParamType::Numeric, &kPlain);
const ChoiceRow kUnitsRows[] = {{"K", 0}, {"C", 1}, {"F", 2}};
// The 1 stands where the other choice passes kNoDefault; counted as a row or as a value it is C
// either way.
const ChoiceSpec kUnits = Choices(kUnitsRows, 1);
const ListSpec kRangeList{7, -100, 100};
const ChannelListSpec kChannels{4, 1, 3, 1, 32};

// The last set also holds a type made by a cast from 9, so the steps run on a raw type value too.
const ParamSpec kSlotSets[][kParamSlots] = {
    {{0, ParamType::Choice, &kProbeOrIndex},
     {0, ParamType::Choice, &kUnits},
     {kParamOptional, ParamType::Numeric, &kOffsetVolts},
     {kParamOptional, ParamType::Text, nullptr}},
    {{0, ParamType::Boolean, &kOnOff},
     {0, ParamType::QuotedString, nullptr},
     {kParamOptional, ParamType::Expression, nullptr},
     {kParamOptional, ParamType::NumericList, &kRangeList}},
    {{0, ParamType::ChannelList, &kChannels},
     {0, ParamType::Numeric, &kVoltsOrAmperes},
     {0, static_cast<ParamType>(9), nullptr},
     {0, ParamType::None, nullptr}},
};

// Aborts in every build, whereas assert would vanish with NDEBUG.
void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Calls every accessor whatever the record's type, so mismatched reads are exercised as well; only
// results reported as Ok are examined. The type itself must be readable even from a record that a
// failed parse left behind.
void ReadBack(const ParamValue& param, const char* data, size_t size) {
  ParamType type = ParamType::None;
  uint32_t signs = 0;
  Check(GetParamType(param, type, signs) == ParseStatus::Ok);
  double d = 0;
  uint32_t u = 0;
  int32_t s = 0;
  uint8_t b = 0;
  uint32_t choice = 0;
  (void)GetDouble(param, d);
  (void)GetUnsigned(param, u);
  (void)GetSigned(param, s);
  if (GetChoice(param, choice) == ParseStatus::Ok) {
    Check(param.choiceRow != nullptr && param.choiceRow->value == choice);
  }
  (void)GetBoolean(param, b);
  const char* text = nullptr;
  uint8_t length = 0;
  char quote = 0;
  if (GetText(param, text, length, quote) == ParseStatus::Ok && length > 0) {
    // The bound is the whole input, also when the parser was given only its first 65535 bytes.
    // Empty texts are exempt, so their pointer may be anything.
    Check(text >= data && text + length <= data + size);
    // Volatile keeps the reads from being optimised away, so the sanitizers see each byte being
    // touched.
    volatile char sink = 0;
    for (uint8_t k = 0; k < length; ++k) {
      sink = static_cast<char>(sink ^ text[k]);
    }
  }
  if (type == ParamType::Numeric) {
    Check(param.exponent <= 43);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const char* data = reinterpret_cast<const char*>(bytes);
  // An input of 70000 bytes is parsed as its first 65535.
  const uint32_t length = size > 0xFFFFu ? 0xFFFFu : static_cast<uint32_t>(size);

  for (const char* pattern : kPatterns) {
    uint32_t suffixes[kMaxSuffixes] = {};
    // The first byte picks a starting count from 0 to kMaxSuffixes + 1, so a count already past
    // the array is tried too.
    uint8_t suffixCount = size > 0 ? static_cast<uint8_t>(bytes[0] % (kMaxSuffixes + 2)) : 0;
    const uint8_t before = suffixCount;
    const ParseStatus status =
        MatchPattern(pattern, static_cast<uint32_t>(std::strlen(pattern)), data, length, suffixes, suffixCount);
    // A count above the limit is accepted only if it came in that way.
    Check(suffixCount <= kMaxSuffixes || suffixCount == before);
    // A failed match must leave the caller's count as it was.
    Check(status == ParseStatus::Ok || suffixCount == before);
  }

  ParsedNumber number;
  if (ParseNumber(data, length, number) == ParseStatus::Ok) {
    Check(number.consumed <= length);
    Check(number.exponent >= -43 && number.exponent <= 43);
  }

  (void)CountParams(data, length);
  // Both statuses are dropped on purpose of coverage: the records must read back after a failed
  // parse as after a good one.
  for (const auto& slots : kSlotSets) {
    ParamValue params[kParamSlots];
    uint32_t suffixes[kMaxSuffixes] = {};
    uint8_t suffixCount = 0;
    (void)CheckParamCount(slots, CountParams(data, length));
    (void)ParseParams(slots, data, length, params, suffixes, suffixCount);
    Check(suffixCount <= kMaxSuffixes);
    for (const ParamValue& param : params) {
      ReadBack(param, data, size);
    }
  }
  return 0;
}
