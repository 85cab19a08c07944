#pragma once
// The instrument's SCPI command set as constant data: the 137 header patterns
// in index order, each with its four parameter slots, and the named spec
// records the slots point to. The index of an entry is the command's
// identity: resolution tries the entries in index order and the dispatcher
// selects the action by index.

#include <cstdint>

#include "scpi/Parser.h"

namespace varnex::scpi {

inline constexpr uint32_t kCommandCount = 137;

// One entry: its index (kept in the row so that the table reads like the
// command list), its header pattern and its four slots (unused slots have
// type None).
struct CommandEntry {
  uint8_t index;
  const char* pattern;
  ParamSpec slots[kParamSlots];
};

// kCommandCount entries in index order, then one with an empty pattern that
// ends the table.
extern const CommandEntry CommandTable[kCommandCount + 1];

// Numeric spec records.
extern const NumericSpec PlainNumber;          // numbers without a unit suffix
extern const NumericSpec ResistanceNumber;     // ohms; ohm suffixes accepted
extern const NumericSpec OffsetVoltageNumber;  // bare number in 10^-3 V; volt suffixes accepted

// Boolean spec record: an empty parameter takes the default ON.
extern const BooleanSpec OnOffSpec;

// Choice spec records.
extern const ChoiceSpec UnitsChoice;
extern const ChoiceSpec FunctionChoice;
extern const ChoiceSpec PolarityChoice;
extern const ChoiceSpec CurrentChoice;
extern const ChoiceSpec ClearOrNumberChoice;
extern const ChoiceSpec ProbeTypeChoice;
extern const ChoiceSpec ConversionChoice;
extern const ChoiceSpec ThermocoupleChoice;
extern const ChoiceSpec CvdFormChoice;
extern const ChoiceSpec Its90FormChoice;
extern const ChoiceSpec ProbeOrIndexChoice;
extern const ChoiceSpec RjcChoice;
extern const ChoiceSpec RjcOrNumberChoice;

// The length of entry `commandIndex`'s pattern (0 for the end of the table
// and any index beyond it).
uint32_t PatternLength(uint32_t commandIndex);

// The slot-pointer forms of Parser.h applied to entry `commandIndex`
// (0..kCommandCount-1; any other index gives UnknownCommand).
ParseStatus CheckParamCount(uint32_t commandIndex, uint8_t count);
ParseStatus ParseParams(uint32_t commandIndex, const char* text, uint32_t length, ParamValue* params,
                        uint32_t* suffixes, uint8_t& suffixCount);

// The resolution index: the entries whose pattern can match a header that
// begins with a given byte, in index order. Every entry left out of a byte's
// list is one whose pattern demands a different first character, so matching
// it against such a header gives UnknownCommand whatever follows; resolution
// through the lists therefore picks the same entry and reports the same
// error as a walk over every entry.
struct CandidateList {
  const uint8_t* entries;
  uint32_t count;
};
// `firstByte` is the header's first byte, or '\0' for an empty header.
CandidateList CandidatesFor(char firstByte);

}  // namespace varnex::scpi
