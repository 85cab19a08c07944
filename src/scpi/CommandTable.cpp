/*
 * Holds the command list as constant data and narrows a header to the few rows worth matching.
 * Spec records come first because the table's slots keep their addresses; the table follows, then
 * a compile-time check of its order. From the patterns the compiler then works out which first
 * characters each row accepts, and turns that into one list of row indices per byte value. At run
 * time CandidatesFor reads such a list, while PatternLength, CheckParamCount and ParseParams take
 * the row index that comes out of it. Nothing here changes after compilation.
 */
#include "scpi/CommandTable.h"

namespace varnex::scpi {

// The extern declarations in the header give these constexpr objects external linkage; without
// them each would be private to this translation unit.
constexpr NumericSpec PlainNumber = {Unit::None, nullptr, 0};
constexpr NumericSpec ResistanceNumber = {Unit::Ohm, nullptr, 0};
// The exponent applies to a number written without a suffix: a bare 2.5 means 2.5 x 10^-3 V, or
// 0.0025 V. Row 71 is the one that uses it.
constexpr NumericSpec OffsetVoltageNumber = {Unit::Volt, nullptr, -3};

constexpr BooleanSpec OnOffSpec = {3};

// {alternatives, default index (kNoDefault = none), alternative type, its spec}
constexpr ChoiceSpec UnitsChoice = {"K|C|F", 1, ParamType::None, nullptr};
// The bracketed part is an optional group, as in a header pattern. With kNoDefault there is no
// alternative to fall back on.
constexpr ChoiceSpec FunctionChoice = {"VOLTage[:DC]|CURRent|RESistance|TEMPerature", kNoDefault, ParamType::None,
                                       nullptr};
// Default indices count from 0, so this one is POSitive, and index 1 in UnitsChoice is C.
// Reordering the alternatives moves the default unless the index is changed with them.
constexpr ChoiceSpec PolarityChoice = {"POSitive|NEGative", 0, ParamType::None, nullptr};
constexpr ChoiceSpec CurrentChoice = {"NORMal|ROOT2|THERmistor", kNoDefault, ParamType::None, nullptr};
// Takes either the keyword or a plain number: the third and fourth fields describe the value
// accepted besides the listed words. A type of None there, as in the records above, means that
// only the words count.
constexpr ChoiceSpec ClearOrNumberChoice = {"CLEar", 0, ParamType::Numeric, &PlainNumber};
// The capitals run to THERMO and THERMI because the two words share THERM, which as a short form
// could not tell them apart. CurrentChoice has only one such word and can shorten it to THERM.
constexpr ChoiceSpec ProbeTypeChoice = {"PRT|THERMOcouple|THERMIstor|4-20MA", kNoDefault, ParamType::None, nullptr};
// Adjacent literals are joined into one string, so the bar at the end of the first piece is
// needed: without it TYPe T and TYPe AU-PT would become a single alternative.
constexpr ChoiceSpec ConversionChoice = {
    "IEC60751(2008)|CallendarVanDusen|ITS90|TYPe B|TYPe E|TYPe J|TYPe K|TYPe L|TYPe N|TYPe R|TYPe S|TYPe T|"
    "TYPe AU-PT|TYPe PT-PD|Steinhart-Hart|POLYnomial|LINear|NONe",
    kNoDefault, ParamType::None, nullptr};
// Index 0 makes NONe the default, so NONe has to stay first when types are added.
constexpr ChoiceSpec ThermocoupleChoice = {
    "NONe|TYPe B|TYPe E|TYPe J|TYPe K|TYPe L|TYPe N|TYPe R|TYPe S|TYPe T|TYPe AU-PT|TYPe PT-PD",
    0, ParamType::None, nullptr};
constexpr ChoiceSpec CvdFormChoice = {"ABC|ABD", kNoDefault, ParamType::None, nullptr};
constexpr ChoiceSpec Its90FormChoice = {"T<WTP|HG<T<GA", kNoDefault, ParamType::None, nullptr};
constexpr ChoiceSpec ProbeOrIndexChoice = {
    "NONe|IEC60751(3-WIRE)|IEC60751(4-WIRE)|TYPe B|TYPe E|TYPe J|TYPe K|TYPe L|TYPe N|TYPe R|TYPe S|TYPe T|"
    "TYPe AU-PT|TYPe PT-PD",
    kNoDefault, ParamType::Numeric, &PlainNumber};
constexpr ChoiceSpec RjcChoice = {"NONe|INTernal", 0, ParamType::None, nullptr};
// Same words as RjcChoice, but a plain number is accepted too and there is no default. The MEASure
// temperature row uses this one, the MEASure voltage row the other.
constexpr ChoiceSpec RjcOrNumberChoice = {"NONe|INTernal", kNoDefault, ParamType::Numeric, &PlainNumber};

namespace {

// These helpers store the address of the spec, not a copy, so the argument must be an object with
// static storage such as the records above; a temporary could not be used in the constant table.
constexpr ParamSpec Number(const NumericSpec& spec) { return {0, ParamType::Numeric, &spec}; }
// Differs from Number only in the kParamOptional flag; OptChoice and OptText relate to Choice and
// Text in the same way.
constexpr ParamSpec OptNumber(const NumericSpec& spec) { return {kParamOptional, ParamType::Numeric, &spec}; }
constexpr ParamSpec Choice(const ChoiceSpec& spec) { return {0, ParamType::Choice, &spec}; }
constexpr ParamSpec OptChoice(const ChoiceSpec& spec) { return {kParamOptional, ParamType::Choice, &spec}; }
constexpr ParamSpec Boolean(const BooleanSpec& spec) { return {0, ParamType::Boolean, &spec}; }
// Text needs no spec record, so it is a constant rather than a function and its spec pointer is
// null.
constexpr ParamSpec Text = {0, ParamType::Text, nullptr};
constexpr ParamSpec OptText = {kParamOptional, ParamType::Text, nullptr};

}  // namespace

// clang-format off
constexpr CommandEntry CommandTable[kCommandCount + 1] = {
    {  0, "*CLS",                                {}},
    {  1, "*ESE",                                {Number(PlainNumber)}},
    {  2, "*ESE?",                               {}},
    {  3, "*ESR?",                               {}},
    {  4, "*IDN?",                               {}},
    {  5, "*OPC",                                {}},
    {  6, "*OPC?",                               {}},
    {  7, "*RST",                                {}},
    {  8, "*SRE",                                {Number(PlainNumber)}},
    {  9, "*SRE?",                               {}},
    { 10, "*STB?",                               {}},
    { 11, "*TST?",                               {}},
    { 12, "*WAI",                                {}},
    { 13, "SYSTem:ERRor[:NEXT]?",                {}},
    { 14, "SYSTem:VERSion?",                     {}},
    { 15, "STATus:OPERation[:EVENt]?",           {}},
    { 16, "STATus:OPERation:CONDition?",         {}},
    { 17, "STATus:OPERation:ENABle",             {Number(PlainNumber)}},
    { 18, "STATus:OPERation:ENABle?",            {}},
    { 19, "STATus:QUEStionable[:EVENt]?",        {}},
    { 20, "STATus:QUEStionable:CONDition?",      {}},
    { 21, "STATus:QUEStionable:ENABle",          {Number(PlainNumber)}},
    { 22, "STATus:QUEStionable:ENABle?",         {}},
    { 23, "STATus:PRESet",                       {}},
    { 24, "*TRG",                                {}},
    { 25, "ABORt",                               {}},
    { 26, "SENSe:FUNCtion[:ON]",                 {Choice(FunctionChoice)}},
    { 27, "SENSe:FUNCtion[:ON]?",                {}},
    { 28, "SENSe:UNITs",                         {Choice(UnitsChoice)}},
    { 29, "SENSe:UNITs?",                        {}},
    { 30, "SENSe:CHANnel",                       {Number(PlainNumber)}},
    { 31, "SENSe:CHANnel?",                      {}},
    { 32, "SENSe:[FRESistance:]RANGe[:UPPer]",   {Number(ResistanceNumber)}},
    { 33, "SENSe:[RESistance:]RANGe[:UPPer]",    {Number(ResistanceNumber)}},
    { 34, "SENSe:[FRESistance:]RANGe[:UPPer]?",  {}},
    { 35, "SENSe:[RESistance:]RANGe[:UPPer]?",   {}},
    { 36, "SENSe:[FRESistance:]WIRes",           {Number(PlainNumber)}},
    { 37, "SENSe:[RESistance:]WIRes",            {Number(PlainNumber)}},
    { 38, "SENSe:[FRESistance:]WIRes?",          {}},
    { 39, "SENSe:[RESistance:]WIRes?",           {}},
    { 40, "SENSe:CURRent",                       {Choice(CurrentChoice)}},
    { 41, "SENSe:CURRent?",                      {}},
    { 42, "SENSe:PROBe",                         {Choice(ProbeOrIndexChoice)}},
    { 43, "SENSe:PROBe?",                        {}},
    { 44, "SENSe:RJC",                           {Choice(RjcChoice)}},
    { 45, "SENSe:RJC?",                          {}},
    { 46, "INITiate[:IMMediate][:ALL]",          {}},
    { 47, "FETCh[:SCALar]?",                     {}},
    { 48, "READ[:SCALar]?",                      {OptNumber(PlainNumber)}},
    { 49, "MEASure[:SCALar]:VOLTage[:DC]#?",     {OptChoice(RjcChoice), OptChoice(ThermocoupleChoice)}},
    { 50, "MEASure[:SCALar]:RESistance#?",       {Number(ResistanceNumber), Choice(CurrentChoice), Number(PlainNumber)}},
    { 51, "MEASure[:SCALar]:CURRent?",           {}},
    { 52, "MEASure[:SCALar]:RJC?",               {Number(PlainNumber)}},
    { 53, "MEASure[:SCALar]:TEMPerature#?",      {Choice(ProbeOrIndexChoice), Choice(UnitsChoice),
                                                  OptChoice(RjcOrNumberChoice), OptChoice(CurrentChoice)}},
    { 54, "MONitor#?",                           {Number(PlainNumber)}},
    { 55, "REPort#",                             {Text, Text}},
    { 56, "SYSTem:CAPability?",                  {}},
    { 57, "TEST:CURRent",                        {Choice(PolarityChoice)}},
    { 58, "TEST:FORCe",                          {Choice(ClearOrNumberChoice)}},
    { 59, "TEST:FORCe:RJC",                      {Choice(ClearOrNumberChoice)}},
    { 60, "TEST:RJC:FILTered",                   {Boolean(OnOffSpec)}},
    { 61, "CALibrate:MODel",                     {Text}},
    { 62, "CALibrate:SERialnumber",              {Text}},
    { 63, "CALibrate:PASSword",                  {Text, Text, Text}},
    { 64, "CALibrate:UNLock",                    {Text}},
    { 65, "CALibrate:LOCK",                      {}},
    { 66, "CALibrate:INITialise",                {Text}},
    { 67, "CALibrate:RESistance:GAIN",           {Number(ResistanceNumber), Choice(CurrentChoice), Number(PlainNumber), OptText}},
    { 68, "CALibrate:FRESistance:GAIN",          {Number(ResistanceNumber), Choice(CurrentChoice), Number(PlainNumber), OptText}},
    { 69, "CALibrate:RESistance:GAIN?",          {Number(ResistanceNumber), Choice(CurrentChoice)}},
    { 70, "CALibrate:FRESistance:GAIN?",         {Number(ResistanceNumber), Choice(CurrentChoice)}},
    { 71, "CALibrate:VOLTage:OFFSet#",           {Number(OffsetVoltageNumber)}},
    { 72, "CALibrate:VOLTage:OFFSet#?",          {}},
    { 73, "CALibrate:VOLTage:GAIN",              {Number(PlainNumber), OptText, OptText}},
    { 74, "CALibrate:VOLTage:GAIN?",             {}},
    { 75, "CALibrate:CURRent:GAIN",              {Number(PlainNumber), OptText}},
    { 76, "CALibrate:CURRent:GAIN?",             {}},
    { 77, "CALibrate:RJC:OFFSet",                {Number(PlainNumber), OptText, OptText, OptText}},
    { 78, "CALibrate:RJC:OFFSet?",               {}},
    { 79, "CALibrate:VALid?",                    {}},
    { 80, "CALibrate:NAMe",                      {Text}},
    { 81, "CALibrate:NAMe?",                     {}},
    { 82, "CALibrate:COMPany",                   {Text}},
    { 83, "CALibrate:COMPany?",                  {}},
    { 84, "CALibrate:LOCation",                  {Text}},
    { 85, "CALibrate:LOCation?",                 {}},
    { 86, "CALibrate:TEMPerature",               {Text}},
    { 87, "CALibrate:TEMPerature?",              {}},
    { 88, "CALibrate:IDENtification",            {Text, Text, Text, Text}},
    { 89, "CALibrate:IDENtification?",           {}},
    { 90, "CALibrate:IDENtification:LAST?",      {}},
    { 91, "ORVAlink:FIND",                       {}},
    { 92, "ORVAlink:COUNt?",                     {}},
    { 93, "ORVAlink:SERialnumber#?",             {}},
    { 94, "ORVAlink:VERSion#?",                  {}},
    { 95, "ORVAlink:PORT?",                      {}},
    { 96, "ORVAlink:LIST?",                      {}},
    { 97, "ORVAlink:RJC:TEMPerature#?",          {}},
    { 98, "ORVAlink:RJC:OFFSet#",                {Number(PlainNumber)}},
    { 99, "ORVAlink:RJC:OFFSet#?",               {}},
    {100, "TEST:FORCe:SCANner",                  {Number(PlainNumber)}},
    {101, "TEST",                                {}},
    {102, "PROBe:UNLock",                        {Text}},
    {103, "PROBe:LOCK",                          {}},
    {104, "PROBe:COUNt?",                        {}},
    {105, "PROBe:NAMe#",                         {Text}},
    {106, "PROBe:NAMe#?",                        {}},
    {107, "PROBe:TYPe#",                         {Choice(ProbeTypeChoice)}},
    {108, "PROBe:TYPe#?",                        {}},
    {109, "PROBe:MANufacturer#",                 {Text}},
    {110, "PROBe:MANufacturer#?",                {}},
    {111, "PROBe:MODel#",                        {Text}},
    {112, "PROBe:MODel#?",                       {}},
    {113, "PROBe:SERial#",                       {Text}},
    {114, "PROBe:SERial#?",                      {}},
    {115, "PROBe:DATe#",                         {Text}},
    {116, "PROBe:DATe#?",                        {}},
    {117, "PROBe:MINimum#",                      {Number(PlainNumber)}},
    {118, "PROBe:MINimum#?",                     {}},
    {119, "PROBe:MAXimum#",                      {Number(PlainNumber)}},
    {120, "PROBe:MAXimum#?",                     {}},
    {121, "PROBe:WIRes#",                        {Number(PlainNumber)}},
    {122, "PROBe:WIRes#?",                       {}},
    {123, "PROBe:CONVersion#",                   {Choice(ConversionChoice)}},
    {124, "PROBe:CONVersion#?",                  {}},
    {125, "PROBe:COEFficient#",                  {Number(PlainNumber), Number(PlainNumber)}},
    {126, "PROBe:COEFficient#?",                 {Number(PlainNumber)}},
    {127, "PROBe:CVD:FORM",                      {Choice(CvdFormChoice)}},
    {128, "PROBe:CVD:FORM?",                     {}},
    {129, "PROBe:ITS90:FORM#",                   {Choice(Its90FormChoice)}},
    {130, "PROBe:ITS90:FORM#?",                  {}},
    {131, "PROBe:CREate",                        {Text}},
    {132, "PROBe:DELete#",                       {}},
    {133, "PROBe:FIND?",                         {Text}},
    {134, "[VARNex:]REMote",                     {}},
    {135, "[VARNex:]LOCal",                      {}},
    {136, "TEST:SCPI",                           {Number(PlainNumber), Number(PlainNumber), Number(PlainNumber), Text}},
    {137, "",                                    {}},
};
// clang-format on

namespace {

// Visits the end row as well, hence the <= in the loop. Run by the static_assert below, so a
// misplaced row stops the build.
constexpr bool TableIsInIndexOrder() {
  for (uint32_t i = 0; i <= kCommandCount; ++i) {
    // Tested before the pattern is read: if a row is missing, the last array element is
    // zero-filled, and its index 0 differs from 137 before its null pattern is touched.
    if (CommandTable[i].index != i) return false;
    const bool empty = CommandTable[i].pattern[0] == '\0';
    // Works both ways: an empty pattern before the end fails, and so does a last row that is not
    // empty.
    if (empty != (i == kCommandCount)) return false;
  }
  return true;
}
// Lookups below use the position in the array as the command's identity, so a row whose written
// index differed from its position would run under another command's number.
static_assert(TableIsInIndexOrder(), "one row per index, in order, ended by the empty pattern");

// --- Resolution index ---------------------------------------------------
// A header pattern's first position is either a mandatory character, which
// the header's first byte must equal (letters compared case-insensitively),
// or an optional group, which the header either begins with or skips; so the
// first byte of a matching header is one of at most a few characters of the
// pattern. A pattern whose start is anything else (a suffix sign, a
// lower-case letter, a group that does not begin with a mandatory character)
// is listed under every byte.

constexpr bool IsMandatory(char c) { return c != '\0' && !IsLowerCase(c) && c != '[' && c != ']' && c != '#'; }

// The folded first characters one pattern accepts. When anyByte is set, the characters gathered so
// far may be incomplete and must not be consulted.
struct FirstCharacters {
  static constexpr uint32_t kMax = 8;
  char folded[kMax] = {};
  uint32_t count = 0;
  bool anyByte = false;
};

// Collects the first character of each leading optional group, then the mandatory character after
// them. For "[VARNex:]REMote" that gives V and R, count 2; for "*CLS" just the asterisk.
constexpr FirstCharacters FirstCharactersOf(const char* pattern) {
  FirstCharacters first;
  uint32_t i = 0;
  while (pattern[i] == '[') {
    // Stops at kMax - 1 groups, that is 7, so that the eighth place stays free for the mandatory
    // character stored after the loop. Giving up means being listed under every byte, which costs
    // time but loses no match.
    if (!IsMandatory(pattern[i + 1]) || first.count == FirstCharacters::kMax - 1) {
      first.anyByte = true;
      return first;
    }
    // Recorded for the case where the header writes the group; the loop then goes on behind the
    // group for the case where it is skipped.
    first.folded[first.count++] = FoldCase(pattern[i + 1]);
    while (pattern[i] != '\0' && pattern[i] != ']') ++i;
    // A group without its closing bracket leaves no position from which to go on, so the row is
    // listed everywhere.
    if (pattern[i] == '\0') {
      first.anyByte = true;
      return first;
    }
    ++i;
  }
  // Also catches a pattern made of optional groups alone, since the character reached is then the
  // terminator.
  if (!IsMandatory(pattern[i])) {
    first.anyByte = true;
    return first;
  }
  first.folded[first.count++] = FoldCase(pattern[i]);
  return first;
}

// Has no place for the end row: its empty pattern would set anyByte and put index 137 into every
// list.
struct AllFirstCharacters {
  FirstCharacters entry[kCommandCount];
};
constexpr AllFirstCharacters CollectFirstCharacters() {
  AllFirstCharacters all;
  for (uint32_t i = 0; i < kCommandCount; ++i) all.entry[i] = FirstCharactersOf(CommandTable[i].pattern);
  return all;
}
// Kept as a constant so that the 256 x 137 tests made by each of the two passes below do not parse
// the patterns again.
constexpr AllFirstCharacters kFirstCharacters = CollectFirstCharacters();

// The one test behind both the size and the contents of the index. `entry` must be below
// kCommandCount.
constexpr bool CanStartWith(uint32_t entry, unsigned char byte) {
  const FirstCharacters& first = kFirstCharacters.entry[entry];
  if (first.anyByte) return true;
  const char folded = FoldCase(static_cast<char>(byte));
  for (uint32_t k = 0; k < first.count; ++k) {
    // Returns at the first hit, so a row whose group and mandatory character are the same letter
    // is still listed once per byte.
    if (first.folded[k] == folded) return true;
  }
  return false;
}

// First pass: counts the list places so that the array can be sized exactly. If folding joins just
// the two cases of a letter, the 14 asterisk rows take 1 place each, 121 letter rows take 2, and
// the two [VARNex:] rows take 4: 14 + 242 + 8 = 264.
constexpr uint32_t IndexSize() {
  uint32_t size = 0;
  // The counter is wider than a byte because an 8-bit one would wrap from 255 to 0 and never reach
  // 256.
  for (uint32_t byte = 0; byte < 256; ++byte) {
    for (uint32_t entry = 0; entry < kCommandCount; ++entry) {
      if (CanStartWith(entry, static_cast<unsigned char>(byte))) ++size;
    }
  }
  return size;
}
constexpr uint32_t kIndexSize = IndexSize();

// All lists lie end to end in one array, and `start` marks where each begins. The extra element
// 256 gives byte 255 an end like the others.
struct ResolutionIndex {
  uint32_t start[257] = {};  // entries of byte b: [start[b], start[b + 1])
  // A row index must fit 8 bits, which holds for 0 to 136. The lower bound of 1 avoids a
  // zero-length array, which C++ does not allow.
  uint8_t entries[kIndexSize > 0 ? kIndexSize : 1] = {};
};

// Second pass: must use the same loops and test as IndexSize, or the writes would not fit the
// array. Rows are visited in rising order within each byte, which keeps each list in index order,
// as resolution needs for the first match to win.
constexpr ResolutionIndex BuildIndex() {
  ResolutionIndex index;
  uint32_t size = 0;
  for (uint32_t byte = 0; byte < 256; ++byte) {
    // Set before the byte's rows are added, so a byte that no row accepts gets equal start and
    // end, an empty list.
    index.start[byte] = size;
    for (uint32_t entry = 0; entry < kCommandCount; ++entry) {
      if (CanStartWith(entry, static_cast<unsigned char>(byte))) index.entries[size++] = static_cast<uint8_t>(entry);
    }
  }
  index.start[256] = size;
  return index;
}

constexpr ResolutionIndex kResolutionIndex = BuildIndex();

struct PatternLengths {
  uint32_t length[kCommandCount + 1] = {};
};
// Each length serves as its own counter, so the zero initialisers matter. "*CLS" gives 4 and the
// end row 0.
constexpr PatternLengths MeasurePatterns() {
  PatternLengths lengths;
  for (uint32_t i = 0; i <= kCommandCount; ++i) {
    while (CommandTable[i].pattern[lengths.length[i]] != '\0') ++lengths.length[i];
  }
  return lengths;
}
constexpr PatternLengths kPatternLengths = MeasurePatterns();

}  // namespace

// For 'R' the list is rows 48, 55 and 134, the last because its [VARNex:] group can be skipped.
// The returned pointer refers to constant static data and stays valid.
CandidateList CandidatesFor(char firstByte) {
  // Where plain char is signed, bytes from 0x80 up are negative; the cast turns them into 128 to
  // 255 before they are used as an index.
  const auto byte = static_cast<unsigned char>(firstByte);
  const uint32_t begin = kResolutionIndex.start[byte];
  // byte + 1 is computed as int, so 255 leads to element 256 instead of wrapping to 0.
  return {kResolutionIndex.entries + begin, kResolutionIndex.start[byte + 1] - begin};
}

uint32_t PatternLength(uint32_t commandIndex) {
  // Accepts the end row, whose measured length is 0, unlike the two functions below, which refuse
  // it.
  return commandIndex <= kCommandCount ? kPatternLengths.length[commandIndex] : 0;
}

ParseStatus CheckParamCount(uint32_t commandIndex, uint8_t count) {
  if (commandIndex >= kCommandCount) return ParseStatus::UnknownCommand;
  // Passes the row's slots, so this picks the slot-pointer overload and does not call itself.
  return CheckParamCount(CommandTable[commandIndex].slots, count);
}

// An index out of range returns before `params`, `suffixes` or `suffixCount` is touched. Otherwise
// the caller's suffix array and count are handed on as they are, so the caller must have set the
// count first.
ParseStatus ParseParams(uint32_t commandIndex, const char* text, uint32_t length, ParamValue* params,
                        uint32_t* suffixes, uint8_t& suffixCount) {
  if (commandIndex >= kCommandCount) return ParseStatus::UnknownCommand;
  return ParseParams(CommandTable[commandIndex].slots, text, length, params, suffixes, suffixCount);
}

}  // namespace varnex::scpi
