// The instrument's command table: its rows, header matching and parameter
// counts through it, error precedence, and the resolution index held against
// the walk over every row.
#include "commands/CommandTable.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "measurement/MeasurementSetup.h"
#include "scpi/Dispatcher.h"
#include "scpi/ParserTestSupport.h"

namespace varnex::commands {
namespace {

using namespace scpi;

// The helpers and tests below go through this one accessor, so they check the same table that
// InstrumentCommands() gives its other callers.
const CommandSet& Commands() { return InstrumentCommands(); }
const CommandRow& Row(uint32_t index) { return Commands().rows[index]; }

// The keywords of a choice joined by '|'.
std::string Keywords(const ChoiceSpec& spec) {
  std::string out;
  // The separator goes before each keyword but the first, so three rows K, C and F give "K|C|F".
  // The std::string on the right makes the + a concatenation, as two plain character pointers
  // cannot be added.
  for (uint32_t k = 0; k < spec.rowCount; ++k) out += (k > 0 ? "|" : "") + std::string(spec.rows[k].keyword);
  return out;
}

// --- Forms of a pattern ------------------------------------------------------

// The long form: every optional group taken, every letter in capitals, each
// suffix sign replaced by `suffix`.
std::string LongForm(std::string_view pattern, const std::string& suffix = "") {
  std::string out;
  // Only the brackets are dropped and what they enclose stays, so "VOLTage[:DC]" becomes
  // "VOLTAGE:DC". Digits and punctuation pass unchanged.
  for (char c : pattern) {
    if (c == '[' || c == ']') continue;
    if (c == '#') {
      out += suffix;
    } else {
      out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
  }
  return out;
}

// The short form: optional groups and lower-case letters left out.
std::string ShortForm(std::string_view pattern, const std::string& suffix = "") {
  std::string out;
  // A flag, not a depth count: the first ']' ends the skipping, so this works only for groups that
  // do not nest. The '[' itself is dropped by the inGroup test further down and the ']' by its
  // continue. "VOLTage[:DC]" becomes "VOLT", and a '#' inside a group goes with the group, leaving
  // no suffix.
  bool inGroup = false;
  for (char c : pattern) {
    if (c == '[') inGroup = true;
    if (c == ']') {
      inGroup = false;
      continue;
    }
    if (inGroup || (c >= 'a' && c <= 'z')) continue;
    out += c == '#' ? suffix : std::string(1, c);
  }
  return out;
}

// A parameter text that the slot accepts.
std::string ValidParameter(const ParamSpec& slot) {
  // The slot's type says what spec points to, so the cast to ChoiceSpec holds only under
  // ParamType::Choice. Resistance slots are told from other numbers by the address of their spec
  // record, not by its contents. A choice gives the short form of its first keyword, such as
  // "NORM" for CurrentChoice.
  switch (slot.type) {
    case ParamType::Numeric:
      return slot.spec == &ResistanceNumber ? "100" : "1";
    case ParamType::Boolean:
      return "ON";
    case ParamType::Choice:
      return ShortForm(static_cast<const ChoiceSpec*>(slot.spec)->rows[0].keyword);
    default:
      return "x";
  }
}

// Fills every slot up to the first None, optional ones included. The first parameter gets a space
// before it, which parts it from the header, and later ones get a comma: a number and a switch
// give " 1,ON". A row without parameters gives an empty text, so its header stands alone.
std::string ValidParameters(const CommandRow& entry) {
  std::string out;
  for (const ParamSpec& slot : entry.slots) {
    if (slot.type == ParamType::None) break;
    out += out.empty() ? " " : ",";
    out += ValidParameter(slot);
  }
  return out;
}

// The outcome of resolving one command. The initial values describe a command that no row took,
// and a failed resolution keeps index -1 and an empty suffix list.
struct Resolution {
  ParseStatus status = ParseStatus::UnknownCommand;
  int index = -1;
  std::vector<uint32_t> suffixes;
  ParamValue params[kParamSlots];
};

// Runs either resolver with the same set of output arguments, so that their results can be
// compared field by field. The index and suffixes are copied only on Ok; after any other status
// whatever the resolver left in them is dropped. The parameters are written straight into the
// result and mean something only on Ok. The row number travels in a uint8_t, so it can be 255 at
// most.
template <typename Resolver>
Resolution ResolveWith(Resolver resolve, const std::string& command) {
  Resolution r;
  uint8_t index = 0;
  uint8_t suffixCount = 0;
  uint32_t suffixes[kMaxSuffixes] = {};
  r.status = resolve(command.data(), static_cast<uint32_t>(command.size()), index, r.params, suffixCount, suffixes);
  if (r.status == ParseStatus::Ok) {
    r.index = index;
    r.suffixes.assign(suffixes, suffixes + suffixCount);
  }
  return r;
}

// The pack is passed on without std::forward on purpose of the call: each argument arrives as an
// lvalue, so the resolver's outputs land in the variables of ResolveWith and not in copies.
Resolution ResolveIndexed(const std::string& command) {
  return ResolveWith([](auto&&... args) { return ParseCommand(Commands(), args...); }, command);
}
// Tries the rows without the index, which makes it the reference that the indexed result is held
// against.
Resolution ResolveLinear(const std::string& command) {
  return ResolveWith([](auto&&... args) { return ParseCommandLinear(Commands(), args...); }, command);
}
Resolution Resolve(const std::string& command) { return ResolveIndexed(command); }

// --- Rows ----------------------------------------------------------------------

TEST(CommandTable, HoldsOneRowPerIndexInOrder) {
  // An ASSERT, because the loop below reads kCommandCount rows and would run past the end of a
  // shorter table.
  ASSERT_EQ(Commands().count, kCommandCount);
  for (uint32_t i = 0; i < kCommandCount; ++i) {
    // A row's position and its own index must agree: the other tests name rows by number, and
    // Row() looks them up by position.
    EXPECT_EQ(Row(i).index, i);
    EXPECT_GT(std::strlen(Row(i).pattern), 0u) << i;
    EXPECT_EQ(Commands().patternLength(i), std::strlen(Row(i).pattern)) << i;
  }
  // One past the last row is a legal question and answers length 0.
  EXPECT_EQ(Commands().patternLength(kCommandCount), 0u);
}

TEST(CommandTable, SpecRecordsHoldTheirUnitsDefaultsAndAlternatives) {
  EXPECT_EQ(PlainNumber.defaultUnit, Unit::None);
  EXPECT_EQ(PlainNumber.defaultExponent, 0);
  EXPECT_EQ(ResistanceNumber.defaultUnit, Unit::Ohm);
  EXPECT_EQ(ResistanceNumber.defaultExponent, 0);
  EXPECT_EQ(OffsetVoltageNumber.defaultUnit, Unit::Volt);
  // An offset typed without a unit is in millivolts: 5 means 5 x 10^-3 V, that is 0.005 V.
  EXPECT_EQ(OffsetVoltageNumber.defaultExponent, -3);
  for (const NumericSpec* spec : {&PlainNumber, &ResistanceNumber, &OffsetVoltageNumber}) {
    EXPECT_EQ(spec->allowedUnits, nullptr);
  }
  EXPECT_EQ(OnOffSpec.defaults, 3u);

  // The joined text pins the order of the rows as well as their spelling, which matters because
  // defaultRow is a position in it: for UnitsChoice, row 1 of "K|C|F" is C. kNoDefault marks a
  // choice that has no default row.
  const struct {
    const ChoiceSpec* spec;
    const char* alternatives;
    uint8_t defaultRow;
    ParamType altType;
  } choices[] = {
      {&UnitsChoice, "K|C|F", 1, ParamType::None},
      {&FunctionChoice, "VOLTage[:DC]|CURRent|RESistance|TEMPerature", kNoDefault, ParamType::None},
      {&PolarityChoice, "POSitive|NEGative", 0, ParamType::None},
      {&CurrentChoice, "NORMal|ROOT2|THERmistor", kNoDefault, ParamType::None},
      {&ClearOrNumberChoice, "CLEar", 0, ParamType::Numeric},
      {&ProbeTypeChoice, "PRT|THERMOcouple|THERMIstor|4-20MA", kNoDefault, ParamType::None},
      {&ConversionChoice,
       "IEC60751(2008)|CallendarVanDusen|ITS90|TYPe B|TYPe E|TYPe J|TYPe K|TYPe L|TYPe N|TYPe R|TYPe S|TYPe T|"
       "TYPe AU-PT|TYPe PT-PD|Steinhart-Hart|POLYnomial|LINear|NONe",
       kNoDefault, ParamType::None},
      {&ThermocoupleChoice, "NONe|TYPe B|TYPe E|TYPe J|TYPe K|TYPe L|TYPe N|TYPe R|TYPe S|TYPe T|TYPe AU-PT|TYPe PT-PD",
       0, ParamType::None},
      {&CvdFormChoice, "ABC|ABD", kNoDefault, ParamType::None},
      {&Its90FormChoice, "T<WTP|HG<T<GA", kNoDefault, ParamType::None},
      {&ProbeOrIndexChoice,
       "NONe|IEC60751(3-WIRE)|IEC60751(4-WIRE)|TYPe B|TYPe E|TYPe J|TYPe K|TYPe L|TYPe N|TYPe R|TYPe S|TYPe T|"
       "TYPe AU-PT|TYPe PT-PD",
       kNoDefault, ParamType::Numeric},
      {&RjcChoice, "NONe|INTernal", 0, ParamType::None},
      {&RjcOrNumberChoice, "NONe|INTernal", kNoDefault, ParamType::Numeric},
  };
  for (const auto& c : choices) {
    EXPECT_EQ(Keywords(*c.spec), c.alternatives);
    EXPECT_EQ(c.spec->defaultRow, c.defaultRow) << c.alternatives;
    EXPECT_EQ(c.spec->altType, c.altType) << c.alternatives;
    // A choice that also takes a number must point at the PlainNumber record itself; one that
    // takes keywords only must hold a null pointer.
    EXPECT_EQ(c.spec->altSpec, c.altType == ParamType::Numeric ? &PlainNumber : nullptr) << c.alternatives;
  }
}

// The choices that handlers read carry the values of the setup's codes.
TEST(CommandTable, ChoicesCarryTheValuesTheirHandlersRead) {
  const struct {
    const ChoiceSpec* spec;
    std::vector<uint32_t> values;
  } choices[] = {
      {&UnitsChoice, {codeOf(Units::Kelvin), codeOf(Units::Celsius), codeOf(Units::Fahrenheit)}},
      {&FunctionChoice,
       {codeOf(Function::Voltage), codeOf(Function::Current), codeOf(Function::Resistance),
        codeOf(Function::Temperature)}},
      {&CurrentChoice, {codeOf(Excitation::Normal), codeOf(Excitation::Root2), codeOf(Excitation::Thermistor)}},
      {&RjcChoice, {codeOf(Rjc::None), codeOf(Rjc::Internal)}},
      {&RjcOrNumberChoice, {codeOf(Rjc::None), codeOf(Rjc::Internal)}},
      {&ProbeTypeChoice,
       {codeOf(ProbeKind::Iec60751), codeOf(ProbeKind::Thermocouple), codeOf(ProbeKind::Thermistor),
        codeOf(ProbeKind::Transmitter)}},
  };
  for (const auto& c : choices) {
    std::vector<uint32_t> values;
    // Values are gathered in row order and compared as a whole list, so two keywords with their
    // codes swapped fail here, as does a row added or removed without its code.
    for (uint32_t k = 0; k < c.spec->rowCount; ++k) values.push_back(c.spec->rows[k].value);
    EXPECT_EQ(values, c.values) << Keywords(*c.spec);
  }
}

// Every entry answers to its own long form with valid parameters, and to its
// short form; four short forms are shared, and the lower index wins.
TEST(CommandTable, EveryEntryResolvesFromItsLongAndShortForms) {
  // Pairs of a row and the lower row that takes its short form. With the optional groups left out,
  // row 33 spells the same header as row 32, so "SENS:RANG 100" resolves to 32, while
  // "SENS:RES:RANG:UPP 100" still reaches 33.
  const std::vector<std::pair<int, int>> sharedShortForms = {{33, 32}, {35, 34}, {37, 36}, {39, 38}};
  for (uint32_t i = 0; i < kCommandCount; ++i) {
    const CommandRow& entry = Row(i);
    const std::string params = ValidParameters(entry);
    const bool hasSuffix = std::strchr(entry.pattern, '#') != nullptr;

    // The long form writes suffix 7 and must give back exactly that one value; the short form
    // below writes no digits and must give the default, 1. For a pattern without a suffix sign the
    // "7" is not used.
    const Resolution longForm = Resolve(LongForm(entry.pattern, "7") + params);
    EXPECT_EQ(longForm.status, ParseStatus::Ok) << entry.pattern;
    EXPECT_EQ(longForm.index, static_cast<int>(i)) << entry.pattern;
    if (hasSuffix) {
      EXPECT_EQ(longForm.suffixes, std::vector<uint32_t>{7}) << entry.pattern;
    }

    int expected = static_cast<int>(i);
    // No winner is itself listed as a sharing row, so expected changes once at most and the order
    // of the pairs does not matter.
    for (const auto& [own, winner] : sharedShortForms) {
      if (own == expected) expected = winner;
    }
    const Resolution shortForm = Resolve(ShortForm(entry.pattern) + params);
    EXPECT_EQ(shortForm.status, ParseStatus::Ok) << entry.pattern;
    EXPECT_EQ(shortForm.index, expected) << entry.pattern;
    if (hasSuffix) {
      EXPECT_EQ(shortForm.suffixes, std::vector<uint32_t>{1}) << entry.pattern;
    }
  }
}

// A keyword is accepted in its short or its long spelling and nothing between or beyond: SENS and
// SENSE match, SEN and SENSES do not. Case is ignored, and one leading colon is allowed but not
// two. "SENS:UNIT" without its question mark still matches a header, so it fails on the parameter
// count and not as an unknown command.
TEST(CommandTable, HeadersMatchThroughTheTable) {
  // Suffixes start at 1: digits left out mean 1, leading zeros are ignored (MON01 is 1) and 0 is
  // refused. The largest is 4294967295, the top of a uint32_t; 4294967296 must be refused and not
  // wrap round to 0.
  const struct {
    const char* command;
    ParseStatus status;
    int index;
    std::vector<uint32_t> suffixes;
  } cases[] = {
      {"sens:unit?", ParseStatus::Ok, 29, {}},
      {"SENSE:UNITS?", ParseStatus::Ok, 29, {}},
      {"SENSES:UNIT?", ParseStatus::UnknownCommand, -1, {}},
      {"SEN:UNIT?", ParseStatus::UnknownCommand, -1, {}},
      {"SENS:FUNCT?", ParseStatus::UnknownCommand, -1, {}},
      {"SENS:UNIT", ParseStatus::WrongParamCount, -1, {}},
      {"SENS:RANG 100", ParseStatus::Ok, 32, {}},
      {"SENS:FRES:RANG 100", ParseStatus::Ok, 32, {}},
      {"SENS:RES:RANG:UPP 100", ParseStatus::Ok, 33, {}},
      {"SENSE:RESISTANCE:RANGE:UPPER 100", ParseStatus::Ok, 33, {}},
      {"SENS:FRE:RANG 100", ParseStatus::UnknownCommand, -1, {}},
      {"SENS:RE:RANG 100", ParseStatus::UnknownCommand, -1, {}},
      {"SENSE:FRESISTANCE:RANGE:UPPER?", ParseStatus::Ok, 34, {}},
      {"MON3? 1", ParseStatus::Ok, 54, {3}},
      {"MONITOR3? 1", ParseStatus::Ok, 54, {3}},
      {"MON? 1", ParseStatus::Ok, 54, {1}},
      {"MON01? 1", ParseStatus::Ok, 54, {1}},
      {"MON0? 1", ParseStatus::InvalidSuffix, -1, {}},
      {"MON 3?", ParseStatus::UnknownCommand, -1, {}},
      {"MEAS:VOLT2?", ParseStatus::Ok, 49, {2}},
      {"MEASURE:SCALAR:VOLTAGE:DC3?", ParseStatus::Ok, 49, {3}},
      {"MEAS:TEMP4294967295? 1,K", ParseStatus::Ok, 53, {4294967295u}},
      {"MEAS:TEMP4294967296? 1,K", ParseStatus::InvalidSuffix, -1, {}},
      {"*idn?", ParseStatus::Ok, 4, {}},
      {"*IDN?\r", ParseStatus::Ok, 4, {}},
      {":*IDN?", ParseStatus::Ok, 4, {}},
      {"::*IDN?", ParseStatus::UnknownCommand, -1, {}},
      {"TEST", ParseStatus::Ok, 101, {}},
      {"TEST:SCPI 1,2,3,x", ParseStatus::Ok, 136, {}},
      {"ORVA:SER2?", ParseStatus::Ok, 93, {2}},
      {"ORVALINK:VERSION4?", ParseStatus::Ok, 94, {4}},
      {"CAL:VOLT:OFFS2 5", ParseStatus::Ok, 71, {2}},
      {"PROB:COEF3? 2", ParseStatus::Ok, 126, {3}},
      {"VARN:REM", ParseStatus::Ok, 134, {}},
      {"REM", ParseStatus::Ok, 134, {}},
      {"VARNEX:LOC", ParseStatus::Ok, 135, {}},
      {"VARN:", ParseStatus::UnknownCommand, -1, {}},
      {"", ParseStatus::UnknownCommand, -1, {}},
      {":", ParseStatus::UnknownCommand, -1, {}},
      {"SENS:CHAN,1", ParseStatus::UnknownCommand, -1, {}},
  };
  for (const auto& c : cases) {
    const Resolution r = Resolve(c.command);
    EXPECT_EQ(r.status, c.status) << c.command;
    EXPECT_EQ(r.index, c.index) << c.command;
    if (c.status == ParseStatus::Ok) {
      EXPECT_EQ(r.suffixes, c.suffixes) << c.command;
    }
  }
}

// The accepted counts show which slots may be left out: row 53 takes 2, 3 or 4 parameters, so its
// last two are optional, while row 50 takes exactly 3. The counts on either side of the range are
// refused, and 255 is the largest a uint8_t can hold.
TEST(CommandTable, ParameterCountsFollowTheSlots) {
  const struct {
    uint32_t index;
    std::vector<uint8_t> accepted;
    std::vector<uint8_t> refused;
  } cases[] = {
      {0, {0}, {1, 2}},        {1, {1}, {0, 2}},           {48, {0, 1}, {2}}, {49, {0, 1, 2}, {3}},
      {50, {3}, {2, 4}},       {53, {2, 3, 4}, {0, 1, 5}}, {55, {2}, {1, 3}}, {67, {3, 4}, {2, 5}},
      {73, {1, 2, 3}, {0, 4}}, {77, {1, 2, 3, 4}, {0, 5}}, {88, {4}, {3, 5}}, {136, {4}, {3, 255}},
  };
  for (const auto& c : cases) {
    const ParamSpec* slots = Row(c.index).slots;
    // The count is printed through int because a uint8_t would be streamed as a character.
    for (uint8_t n : c.accepted) EXPECT_EQ(CheckParamCount(slots, n), ParseStatus::Ok) << c.index << ":" << int(n);
    for (uint8_t n : c.refused) {
      EXPECT_EQ(CheckParamCount(slots, n), ParseStatus::WrongParamCount) << c.index << ":" << int(n);
    }
  }
}

// Rows fail a command for different reasons, and the one reported is the smallest in the order of
// ParseStatus. For "SENS:UNIT? K" most rows say UnknownCommand, but the row whose header matches
// says WrongParamCount, which wins. An empty parameter counts too: "1,K,,NORM,X" is five, one more
// than row 53 takes.
TEST(CommandTable, TheSmallestStatusOfAnyEntryIsReported) {
  const struct {
    const char* command;
    ParseStatus status;
  } cases[] = {
      {"SENS:UNIT X", ParseStatus::InvalidType},
      {"SENS:UNIT? K", ParseStatus::WrongParamCount},
      {"MON0?", ParseStatus::InvalidSuffix},
      {"SENS:RANG 5V", ParseStatus::InvalidUnits},
      {"SENS:CHAN 1e44", ParseStatus::NumberTooLarge},
      {"CAL:NAME \"abc", ParseStatus::UnmatchedQuote},
      {"CAL:NAME a)b", ParseStatus::UnmatchedBracket},
      {"MEAS:TEMP? 1,K,,NORM,X", ParseStatus::WrongParamCount},
      {"MEAS:TEMP? X,K", ParseStatus::InvalidType},
      {"TEST:FORC 5V", ParseStatus::InvalidUnits},
      {"FOO", ParseStatus::UnknownCommand},
  };
  for (const auto& c : cases) EXPECT_EQ(Resolve(c.command).status, c.status) << c.command;
}

TEST(CommandTable, ParseParamsParsesTheRowSlots) {
  ParamValue params[kParamSlots];
  uint32_t suffixes[kMaxSuffixes] = {};
  uint8_t suffixCount = 0;
  // The text as it stands after a header, with its leading space. The K multiplies by 1000, so
  // 0.46 KOHM reads as 460 ohm, and the space before the unit is allowed. The slot after the last
  // parameter stays None.
  const char* text = " 0.46 KOHM";
  ASSERT_EQ(ParseParams(Row(32).slots, text, static_cast<uint32_t>(std::strlen(text)), params, suffixes, suffixCount),
            ParseStatus::Ok);
  double ohms = 0;
  ASSERT_EQ(GetDouble(params[0], ohms), ParseStatus::Ok);
  EXPECT_DOUBLE_EQ(ohms, 460.0);
  EXPECT_EQ(params[1].type, ParamType::None);
}

// --- The resolution index -----------------------------------------------------

// Every header a pattern's own walk can spell: each optional group taken or
// skipped, each run of lower-case letters written or left out, each suffix
// sign left out or written as one of `suffixes`.
void Spellings(std::string_view pattern, size_t p, std::string header, const std::vector<std::string>& suffixes,
               std::vector<std::string>& out) {
  // At each point of choice one alternative is handled by a recursive call and the other by going
  // on in this loop; header is passed by value, so the branches do not disturb each other.
  // "VOLTage[:DC]" gives VOLT, VOLT:DC, VOLTAGE and VOLTAGE:DC, in that order.
  while (p < pattern.size()) {
    const char c = pattern[p];
    if (c == '[') {
      // The recursive call jumps past the group, and the loop then walks into it. A group without
      // a closing bracket is taken to run to the end of the pattern.
      const size_t close = pattern.find(']', p);
      Spellings(pattern, close == std::string_view::npos ? pattern.size() : close + 1, header, suffixes, out);
      ++p;
    } else if (c == ']') {
      ++p;
    } else if (c == '#') {
      // The loop itself goes on without a suffix, so an empty entry in suffixes yields the same
      // headers a second time, which only repeats a check.
      for (const std::string& suffix : suffixes) Spellings(pattern, p + 1, header + suffix, suffixes, out);
      ++p;
    } else if (IsLowerCase(c)) {
      size_t end = p;
      while (end < pattern.size() && IsLowerCase(pattern[end])) ++end;
      // A run of lower-case letters is left out or written as a whole, never in part, because only
      // those two spellings match.
      Spellings(pattern, end, header, suffixes, out);
      for (; p < end; ++p) header += FoldCase(pattern[p]);
    } else {
      header += c;
      ++p;
    }
  }
  out.push_back(header);
}

// The claim the index rests on: a row left out of a header's bucket gives
// UnknownCommand for that header. Checked for every spelling of every row's
// pattern (in capitals and in lower case, with suffixes of every kind), for
// the short and long forms with their first byte replaced by every byte, and
// for random byte strings.
TEST(ResolutionIndex, SkippedEntriesSurelyGiveUnknownCommand) {
  std::vector<std::string> headers;
  // One suffix of each kind: left out, ordinary, the refused 0, two digits, and 4294967296, the
  // first value too large for a uint32_t.
  const std::vector<std::string> suffixes = {"", "1", "0", "17", "4294967296"};
  for (uint32_t i = 0; i < kCommandCount; ++i) {
    std::vector<std::string> spelt;
    Spellings(Row(i).pattern, 0, "", suffixes, spelt);
    for (const std::string& header : spelt) {
      headers.push_back(header);
      std::string lower = header;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      headers.push_back(lower);
    }
    for (const std::string& form : {LongForm(Row(i).pattern, "2"), ShortForm(Row(i).pattern)}) {
      // Starts at 1, so no header made here begins with a zero byte.
      for (uint32_t byte = 1; byte < 256; ++byte) {
        std::string header = form;
        header[0] = static_cast<char>(byte);
        headers.push_back(header);
      }
    }
  }
  headers.emplace_back();
  // The fixed seed gives the same headers on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int n = 0; n < 5000; ++n) {
    // Lengths run from 0 to 15 and bytes from 33 to 255, which leaves out the space and everything
    // below it.
    std::string header(random() % 16, '\0');
    for (char& c : header) c = static_cast<char>(33 + random() % 223);
    headers.push_back(header);
  }

  size_t candidates = 0;
  for (const std::string& header : headers) {
    const CandidateList list = Commands().candidatesFor(header.data(), static_cast<uint32_t>(header.size()));
    std::vector<bool> listed(kCommandCount, false);
    for (uint32_t k = 0; k < list.count; ++k) {
      // Checked before the entry is used to index listed. The comparison with the previous entry
      // is strict, so it rules out duplicates as well as disorder; ascending order keeps the lower
      // row first where two rows share a header.
      ASSERT_LT(list.entries[k], kCommandCount);
      if (k > 0) {
        ASSERT_LT(list.entries[k - 1], list.entries[k]) << header << " lists out of order";
      }
      listed[list.entries[k]] = true;
    }
    candidates += list.count;
    for (uint32_t skipped = 0; skipped < kCommandCount; ++skipped) {
      if (listed[skipped]) continue;
      uint32_t values[kMaxSuffixes] = {};
      uint8_t suffixCount = 0;
      // The row is matched directly, past the index. Any status but UnknownCommand matters here,
      // not just Ok: if the bucket for "MON0?" lacked row 54, the reported InvalidSuffix would
      // turn into UnknownCommand.
      const ParseStatus status = MatchPattern(Row(skipped).pattern, Commands().patternLength(skipped), header.data(),
                                              static_cast<uint32_t>(header.size()), values, suffixCount);
      ASSERT_EQ(status, ParseStatus::UnknownCommand)
          << "row " << skipped << " left out for " << header << " gives " << StatusName(status);
    }
  }
  // Keeps the test from passing on a handful of headers should the generators above stop producing
  // them.
  EXPECT_GT(headers.size(), 50000u);
  // The point of the index: few rows to try per header.
  EXPECT_LT(static_cast<double>(candidates) / static_cast<double>(headers.size()), 4.0);
}

// Compares field by field, so that a failure shows which part of the parameter differs and for
// which command.
void ExpectSameParams(const ParamValue& a, const ParamValue& b, const std::string& command) {
  EXPECT_EQ(a.type, b.type) << command;
  EXPECT_EQ(a.mantissa, b.mantissa) << command;
  EXPECT_EQ(a.exponent, b.exponent) << command;
  EXPECT_EQ(a.signs, b.signs) << command;
  EXPECT_EQ(a.unit, b.unit) << command;
  EXPECT_EQ(a.value, b.value) << command;
  EXPECT_EQ(a.choice, b.choice) << command;
  EXPECT_EQ(a.choiceRow, b.choiceRow) << command;
  EXPECT_EQ(a.text, b.text) << command;
  EXPECT_EQ(a.length, b.length) << command;
  EXPECT_EQ(a.quote, b.quote) << command;
}

// Compares indexed and linear resolution of one command text; returns false
// on the first difference.
bool ResolveAlike(const std::string& command) {
  const Resolution indexed = Resolve(command);
  const Resolution linear = ResolveLinear(command);
  EXPECT_EQ(indexed.status, linear.status) << command;
  EXPECT_EQ(indexed.index, linear.index) << command;
  EXPECT_EQ(indexed.suffixes, linear.suffixes) << command;
  // After a failure the parameters are not compared: the two resolvers try different numbers of
  // rows and may leave different remains in them.
  if (indexed.status == ParseStatus::Ok) {
    for (uint32_t s = 0; s < kParamSlots; ++s) ExpectSameParams(indexed.params[s], linear.params[s], command);
  }
  // HasFailure covers the whole running test, so the result stays false after the first
  // difference. Callers wrap it in ASSERT_TRUE to stop there and not report thousands of follow-on
  // failures.
  return !::testing::Test::HasFailure();
}

// The commands of a line, cut the way the dispatcher cuts them.
std::vector<std::string> CommandsOf(const std::string& line) {
  std::vector<std::string> commands;
  // The cursor points into line and no length is passed on, so the parser finds the end by the
  // terminating zero of c_str().
  const char* cursor = line.c_str();
  ParamValue params[kParamSlots];
  uint32_t suffixes[kMaxSuffixes] = {};
  for (;;) {
    const char* before = cursor;
    uint8_t index = 0;
    uint8_t suffixCount = 0;
    // Only EndOfLine ends the loop. A command that fails to parse is still cut out and returned,
    // since both resolvers must agree on errors too.
    if (ParseNextCommand(Commands(), cursor, index, params, suffixCount, suffixes) == ParseStatus::EndOfLine) break;
    while (*before == ';' || IsWhiteSpace(*before)) ++before;
    // By now before has moved past the separators ahead of the command, so the copy starts at its
    // header and ends where the parser stopped.
    commands.emplace_back(before, cursor);
  }
  return commands;
}

std::vector<std::string> CorpusLines() {
  std::vector<std::string> lines;
  const std::filesystem::path folder = VARNEX_DISPATCHER_CORPUS;
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    // Binary mode keeps carriage returns and other bytes as they are in the file. Each file's
    // whole content becomes one entry, line breaks included.
    std::ifstream in(file.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    lines.push_back(content.str());
  }
  return lines;
}

TEST(ResolutionIndex, ResolvesCorpusLinesLikeTheLinearWalk) {
  const std::vector<std::string> lines = CorpusLines();
  // An empty or nearly empty folder must fail here and not pass for lack of lines to compare.
  ASSERT_GE(lines.size(), 20u);
  size_t commands = 0;
  for (const std::string& line : lines) {
    for (const std::string& command : CommandsOf(line)) {
      ++commands;
      ASSERT_TRUE(ResolveAlike(command));
    }
  }
  EXPECT_GE(commands, lines.size());
}

TEST(ResolutionIndex, ResolvesGeneratedCommandsLikeTheLinearWalk) {
  std::mt19937 random(20240611);
  const std::vector<std::string> parameters = {
      "",       " 1",      " K",    " 5V",        " \"x\"", " 1,2",     " (a,b)", " 1e44",    " ON",
      " CLE",   " TYPE K", " 100R", " 1,K,,NORM", " X",     " 'a;b'",   " #H1F",  " 1,2,3,x", " IEC60751(3-WIRE)",
      " \"abc", " a)b",    " -2.7", " 0.46 KOHM", ",1",     " \x80\xFF"};
  // n must not be 0, as it is a divisor. The callers pass the size of the parameter list,
  // constants, or the length of a header that is never empty.
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  size_t generated = 0;

  for (uint32_t i = 0; i < kCommandCount; ++i) {
    const std::string pattern = Row(i).pattern;
    // A valid suffix, none at all, the two refused values 0 and 4294967296, and a leading colon.
    // Patterns without a suffix sign simply repeat some forms.
    const std::vector<std::string> forms = {LongForm(pattern, "3"), ShortForm(pattern), LongForm(pattern, "0"),
                                            ShortForm(pattern, "4294967296"), ":" + ShortForm(pattern)};
    for (const std::string& form : forms) {
      for (const std::string& tail : parameters) {
        ASSERT_TRUE(ResolveAlike(form + tail));
        ++generated;
      }
      // Every first byte, and mutations anywhere in the header.
      for (uint32_t byte = 1; byte < 256; ++byte) {
        std::string header = form;
        header[0] = static_cast<char>(byte);
        ASSERT_TRUE(ResolveAlike(header + parameters[pick(parameters.size())]));
        ++generated;
      }
      for (int m = 0; m < 40; ++m) {
        std::string header = form;
        const size_t at = pick(header.size());
        switch (pick(4)) {
          case 0:
            header[at] = static_cast<char>(1 + pick(255));
            break;
          case 1:
            // Flipping this bit switches the case of a letter, which must not change the match,
            // and turns other characters into different ones: ':' (0x3A) becomes the control byte
            // 0x1A.
            header[at] = static_cast<char>(header[at] ^ 0x20);
            break;
          case 2:
            header.erase(at, 1);
            break;
          default:
            // Inserts before the chosen position, so a byte is never added after the last one.
            // Like the other bytes made here it is 1 to 255, never zero.
            header.insert(at, 1, static_cast<char>(1 + pick(255)));
            break;
        }
        ASSERT_TRUE(ResolveAlike(header + parameters[pick(parameters.size())]));
        ++generated;
      }
    }
  }
  // Random byte strings.
  for (int n = 0; n < 20000; ++n) {
    // Up to 23 bytes of any value but zero. Unlike the random headers of the skipped-row test,
    // these may hold spaces and semicolons.
    std::string command(pick(24), '\0');
    for (char& c : command) c = static_cast<char>(1 + pick(255));
    ASSERT_TRUE(ResolveAlike(command));
    ++generated;
  }
  // Each form yields 24 tails, 255 first bytes and 40 mutations, 319 commands, so a row's five
  // forms yield 1595. The table reaches at least row 136, so 137 rows give 218515, and the random
  // strings add 20000.
  EXPECT_GT(generated, 200000u);
}

}  // namespace
}  // namespace varnex::commands
