#include "scpi/Dispatcher.h"

#include <iterator>
#include <mutex>

#include "core/MeasurementSystem.h"
#include "scanner/ScannerCommands.h"
#include "scpi/CommandTable.h"
#include "scpi/Identification.h"
#include "scpi/SenseCommands.h"

namespace varnex::scpi {

platform::CriticalSection& GetCommandLock() {
  // Built once, also when several channel threads make the first call
  // together; never destroyed.
  static platform::CriticalSection* const lock = new platform::CriticalSection();
  return *lock;
}

namespace {

// --- Parse status texts ----------------------------------------------------

struct StatusText {
  ParseStatus status;
  const char* text;
};
constexpr StatusText kStatusTexts[] = {
    {ParseStatus::TooManySuffixes, "Error: TOO MANY SUFFICES IN PARAMETERS!\r"},
    {ParseStatus::InvalidSuffix, "Error: INVALID SUFFIX IN PARAMETER!\r"},
    {ParseStatus::InvalidList, "Error: INVALID LIST IN PARAMETER!\r"},
    {ParseStatus::InvalidDimension, "Error: INVALID DIMENSION IN CHANNEL!\r"},
    {ParseStatus::NumberTooLarge, "Error: NUMERIC PARAMETER TOO LARGE!\r"},
    {ParseStatus::InvalidUnits, "Error: INVALID PARAMETER UNITS!\r"},
    {ParseStatus::InvalidType, "Error: INVALID PARAMETER TYPE!\r"},
    {ParseStatus::WrongParamCount, "Error: WRONG NUMBER OF PARAMETERS!\r"},
    {ParseStatus::UnmatchedQuote, "Error: UNMATCHED QUOTE IN PARAMETER!\r"},
    {ParseStatus::UnmatchedBracket, "Error: UNMATCHED BRACKET IN PARAMETER!\r"},
    {ParseStatus::UnknownCommand, "Error: UNKNOWN COMMAND\r"},
};

// --- Actions kept in the dispatcher ----------------------------------------
// Each runs with the command lock held.

void restartScannerSearch(CommandContext&) { MeasurementSystem::instance().resetScannerSearch(); }
void lockCalibration(CommandContext&) { MeasurementSystem::instance().calibration.lock(); }
void lockProbeDatabase(CommandContext&) { MeasurementSystem::instance().probeDatabaseLocked = true; }
void remoteOn(CommandContext&) { MeasurementSystem::instance().remoteMode = true; }
void remoteOff(CommandContext&) { MeasurementSystem::instance().remoteMode = false; }

// Calibration texts without a terminator.
void calNameQuery(CommandContext& c) { MeasurementSystem::instance().calibration.appendCalName(c.reply); }
void calCompanyQuery(CommandContext& c) { MeasurementSystem::instance().calibration.appendCalCompany(c.reply); }
void calLocationQuery(CommandContext& c) { MeasurementSystem::instance().calibration.appendCalLocation(c.reply); }
void calTemperatureQuery(CommandContext& c) {
  MeasurementSystem::instance().calibration.appendCalTemperature(c.reply);
}
void calIdentificationQuery(CommandContext& c) {
  MeasurementSystem::instance().calibration.appendIdentification(c.reply);
}
void calLastIdentificationQuery(CommandContext& c) {
  MeasurementSystem::instance().calibration.appendLastIdentification(c.reply);
}

// --- Actions by index -------------------------------------------------------
// One row per CommandTable entry. A row without a handler does nothing: the
// commands accepted without effect, and the commands whose handlers live in
// the measurement, calibration, probe-database, Postbox and MONitor/REPort
// families until those slot in here by index. The needs column says what a
// handler of the row reaches, so that the fuzz target can leave it out.

constexpr uint8_t kCr = ActionTerminate;
constexpr uint8_t kCrScanner = ActionTerminate | ActionScannerIndex;
constexpr uint32_t kMeasures = NeedsFrontEnd | NeedsHostApplication;  // a temperature asks the host application

struct ActionRow {
  uint8_t index;
  CommandAction action;
};

// clang-format off
constexpr ActionRow kActions[kCommandCount] = {
    {  0, {nullptr, ActionPlain, NeedsNothing}},                              // *CLS
    {  1, {nullptr, ActionPlain, NeedsNothing}},                              // *ESE
    {  2, {nullptr, ActionPlain, NeedsNothing}},                              // *ESE?
    {  3, {nullptr, ActionPlain, NeedsNothing}},                              // *ESR?
    {  4, {identificationQuery, kCr, NeedsNothing}},                          // *IDN?
    {  5, {nullptr, ActionPlain, NeedsNothing}},                              // *OPC
    {  6, {nullptr, ActionPlain, NeedsNothing}},                              // *OPC?
    {  7, {nullptr, ActionPlain, NeedsNothing}},                              // *RST
    {  8, {nullptr, ActionPlain, NeedsNothing}},                              // *SRE
    {  9, {nullptr, ActionPlain, NeedsNothing}},                              // *SRE?
    { 10, {nullptr, ActionPlain, NeedsNothing}},                              // *STB?
    { 11, {nullptr, ActionPlain, NeedsNothing}},                              // *TST?
    { 12, {nullptr, ActionPlain, NeedsNothing}},                              // *WAI
    { 13, {nullptr, ActionPlain, NeedsNothing}},                              // SYSTem:ERRor[:NEXT]?
    { 14, {nullptr, ActionPlain, NeedsNothing}},                              // SYSTem:VERSion?
    { 15, {nullptr, ActionPlain, NeedsNothing}},                              // STATus:OPERation[:EVENt]?
    { 16, {nullptr, ActionPlain, NeedsNothing}},                              // STATus:OPERation:CONDition?
    { 17, {nullptr, ActionPlain, NeedsNothing}},                              // STATus:OPERation:ENABle
    { 18, {nullptr, ActionPlain, NeedsNothing}},                              // STATus:OPERation:ENABle?
    { 19, {nullptr, ActionPlain, NeedsNothing}},                              // STATus:QUEStionable[:EVENt]?
    { 20, {nullptr, ActionPlain, NeedsNothing}},                              // STATus:QUEStionable:CONDition?
    { 21, {nullptr, ActionPlain, NeedsNothing}},                              // STATus:QUEStionable:ENABle
    { 22, {nullptr, ActionPlain, NeedsNothing}},                              // STATus:QUEStionable:ENABle?
    { 23, {nullptr, ActionPlain, NeedsNothing}},                              // STATus:PRESet
    { 24, {nullptr, ActionPlain, NeedsNothing}},                              // *TRG
    { 25, {nullptr, ActionPlain, NeedsNothing}},                              // ABORt
    { 26, {sense::setFunction, ActionPlain, NeedsNothing}},                   // SENSe:FUNCtion[:ON]
    { 27, {sense::functionQuery, ActionPlain, NeedsNothing}},                 // SENSe:FUNCtion[:ON]?
    { 28, {sense::setUnits, ActionPlain, NeedsNothing}},                      // SENSe:UNITs
    { 29, {sense::unitsQuery, ActionPlain, NeedsNothing}},                    // SENSe:UNITs?
    { 30, {sense::setChannel, ActionPlain, NeedsNothing}},                    // SENSe:CHANnel
    { 31, {sense::channelQuery, ActionPlain, NeedsNothing}},                  // SENSe:CHANnel?
    { 32, {sense::setRange, ActionPlain, NeedsNothing}},                      // SENSe:[FRESistance:]RANGe[:UPPer]
    { 33, {sense::setRange, ActionPlain, NeedsNothing}},                      // SENSe:[RESistance:]RANGe[:UPPer]
    { 34, {sense::rangeQuery, ActionPlain, NeedsNothing}},                    // SENSe:[FRESistance:]RANGe[:UPPer]?
    { 35, {sense::rangeQuery, ActionPlain, NeedsNothing}},                    // SENSe:[RESistance:]RANGe[:UPPer]?
    { 36, {sense::setWires, ActionPlain, NeedsNothing}},                      // SENSe:[FRESistance:]WIRes
    { 37, {sense::setWires, ActionPlain, NeedsNothing}},                      // SENSe:[RESistance:]WIRes
    { 38, {sense::wiresQuery, ActionPlain, NeedsNothing}},                    // SENSe:[FRESistance:]WIRes?
    { 39, {sense::wiresQuery, ActionPlain, NeedsNothing}},                    // SENSe:[RESistance:]WIRes?
    { 40, {sense::setCurrent, ActionPlain, NeedsNothing}},                    // SENSe:CURRent
    { 41, {sense::currentQuery, ActionPlain, NeedsNothing}},                  // SENSe:CURRent?
    { 42, {sense::setProbe, ActionPlain, NeedsNothing}},                      // SENSe:PROBe
    { 43, {sense::probeQuery, kCr, NeedsNothing}},                            // SENSe:PROBe?
    { 44, {sense::setRjc, ActionPlain, NeedsNothing}},                        // SENSe:RJC
    { 45, {sense::rjcQuery, ActionPlain, NeedsNothing}},                      // SENSe:RJC?
    { 46, {nullptr, ActionPlain, kMeasures}},                                 // INITiate[:IMMediate][:ALL]
    { 47, {nullptr, ActionPlain, kMeasures}},                                 // FETCh[:SCALar]?
    { 48, {nullptr, ActionPlain, kMeasures}},                                 // READ[:SCALar]?
    { 49, {nullptr, ActionPlain, kMeasures}},                                 // MEASure[:SCALar]:VOLTage[:DC]#?
    { 50, {nullptr, ActionPlain, kMeasures}},                                 // MEASure[:SCALar]:RESistance#?
    { 51, {nullptr, ActionPlain, kMeasures}},                                 // MEASure[:SCALar]:CURRent?
    { 52, {nullptr, ActionPlain, kMeasures}},                                 // MEASure[:SCALar]:RJC?
    { 53, {nullptr, ActionPlain, kMeasures}},                                 // MEASure[:SCALar]:TEMPerature#?
    { 54, {nullptr, ActionPlain, NeedsHostApplication}},                      // MONitor#?
    { 55, {nullptr, ActionPlain, NeedsHostApplication}},                      // REPort#
    { 56, {nullptr, ActionPlain, NeedsNothing}},                              // SYSTem:CAPability?
    { 57, {nullptr, ActionPlain, NeedsFrontEnd}},                             // TEST:CURRent
    { 58, {nullptr, ActionPlain, NeedsNothing}},                              // TEST:FORCe
    { 59, {nullptr, ActionPlain, NeedsNothing}},                              // TEST:FORCe:RJC
    { 60, {nullptr, ActionPlain, NeedsNothing}},                              // TEST:RJC:FILTered
    { 61, {nullptr, ActionPlain, NeedsCard}},                                 // CALibrate:MODel
    { 62, {nullptr, ActionPlain, NeedsCard}},                                 // CALibrate:SERialnumber
    { 63, {nullptr, ActionPlain, NeedsCard}},                                 // CALibrate:PASSword
    { 64, {nullptr, ActionPlain, NeedsNothing}},                              // CALibrate:UNLock
    { 65, {lockCalibration, ActionPlain, NeedsNothing}},                      // CALibrate:LOCK
    { 66, {nullptr, ActionPlain, NeedsCard}},                                 // CALibrate:INITialise
    { 67, {nullptr, ActionPlain, NeedsCard}},                                 // CALibrate:RESistance:GAIN
    { 68, {nullptr, ActionPlain, NeedsCard}},                                 // CALibrate:FRESistance:GAIN
    { 69, {nullptr, ActionPlain, NeedsNothing}},                              // CALibrate:RESistance:GAIN?
    { 70, {nullptr, ActionPlain, NeedsNothing}},                              // CALibrate:FRESistance:GAIN?
    { 71, {nullptr, ActionPlain, NeedsCard}},                                 // CALibrate:VOLTage:OFFSet#
    { 72, {nullptr, ActionPlain, NeedsNothing}},                              // CALibrate:VOLTage:OFFSet#?
    { 73, {nullptr, ActionPlain, NeedsCard}},                                 // CALibrate:VOLTage:GAIN
    { 74, {nullptr, ActionPlain, NeedsNothing}},                              // CALibrate:VOLTage:GAIN?
    { 75, {nullptr, ActionPlain, NeedsCard}},                                 // CALibrate:CURRent:GAIN
    { 76, {nullptr, ActionPlain, NeedsNothing}},                              // CALibrate:CURRent:GAIN?
    { 77, {nullptr, ActionPlain, NeedsCard}},                                 // CALibrate:RJC:OFFSet
    { 78, {nullptr, ActionPlain, NeedsNothing}},                              // CALibrate:RJC:OFFSet?
    { 79, {nullptr, ActionPlain, NeedsNothing}},                              // CALibrate:VALid?
    { 80, {nullptr, ActionPlain, NeedsCard}},                                 // CALibrate:NAMe
    { 81, {calNameQuery, kCr, NeedsNothing}},                                 // CALibrate:NAMe?
    { 82, {nullptr, ActionPlain, NeedsCard}},                                 // CALibrate:COMPany
    { 83, {calCompanyQuery, kCr, NeedsNothing}},                              // CALibrate:COMPany?
    { 84, {nullptr, ActionPlain, NeedsCard}},                                 // CALibrate:LOCation
    { 85, {calLocationQuery, kCr, NeedsNothing}},                             // CALibrate:LOCation?
    { 86, {nullptr, ActionPlain, NeedsCard}},                                 // CALibrate:TEMPerature
    { 87, {calTemperatureQuery, kCr, NeedsNothing}},                          // CALibrate:TEMPerature?
    { 88, {nullptr, ActionPlain, NeedsCard}},                                 // CALibrate:IDENtification
    { 89, {calIdentificationQuery, kCr, NeedsNothing}},                       // CALibrate:IDENtification?
    { 90, {calLastIdentificationQuery, kCr, NeedsNothing}},                   // CALibrate:IDENtification:LAST?
    { 91, {restartScannerSearch, ActionPlain, NeedsNothing}},                 // ORVAlink:FIND
    { 92, {scanner::countQuery, ActionPlain, NeedsScannerSearch}},            // ORVAlink:COUNt?
    { 93, {scanner::serialNumberQuery, kCrScanner, NeedsScannerSearch}},      // ORVAlink:SERialnumber#?
    { 94, {scanner::versionQuery, kCrScanner, NeedsScannerSearch}},           // ORVAlink:VERSion#?
    { 95, {scanner::portQuery, ActionPlain, NeedsNothing}},                   // ORVAlink:PORT?
    { 96, {identificationQuery, kCr, NeedsNothing}},                          // ORVAlink:LIST?
    { 97, {nullptr, ActionPlain, NeedsFrontEnd}},                             // ORVAlink:RJC:TEMPerature#?
    { 98, {nullptr, ActionPlain, NeedsCard}},                                 // ORVAlink:RJC:OFFSet#
    { 99, {nullptr, ActionPlain, NeedsNothing}},                              // ORVAlink:RJC:OFFSet#?
    {100, {scanner::forceScannerCount, ActionPlain, NeedsNothing}},           // TEST:FORCe:SCANner
    {101, {testCommand, ActionPlain, NeedsNothing}},                          // TEST
    {102, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:UNLock
    {103, {lockProbeDatabase, ActionPlain, NeedsNothing}},                    // PROBe:LOCK
    {104, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:COUNt?
    {105, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:NAMe#
    {106, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:NAMe#?
    {107, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:TYPe#
    {108, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:TYPe#?
    {109, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:MANufacturer#
    {110, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:MANufacturer#?
    {111, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:MODel#
    {112, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:MODel#?
    {113, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:SERial#
    {114, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:SERial#?
    {115, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:DATe#
    {116, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:DATe#?
    {117, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:MINimum#
    {118, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:MINimum#?
    {119, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:MAXimum#
    {120, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:MAXimum#?
    {121, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:WIRes#
    {122, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:WIRes#?
    {123, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:CONVersion#
    {124, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:CONVersion#?
    {125, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:COEFficient#
    {126, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:COEFficient#?
    {127, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:CVD:FORM
    {128, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:CVD:FORM?
    {129, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:ITS90:FORM#
    {130, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:ITS90:FORM#?
    {131, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:CREate
    {132, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:DELete#
    {133, {nullptr, ActionPlain, NeedsHostApplication}},                      // PROBe:FIND?
    {134, {remoteOn, ActionPlain, NeedsNothing}},                             // [VARNex:]REMote
    {135, {remoteOff, ActionPlain, NeedsNothing}},                            // [VARNex:]LOCal
    {136, {nullptr, ActionPlain, NeedsHostApplication}},                      // TEST:SCPI
};
// clang-format on

constexpr bool ActionsAreInIndexOrder() {
  for (uint32_t i = 0; i < kCommandCount; ++i) {
    if (kActions[i].index != i) return false;
  }
  return true;
}
static_assert(ActionsAreInIndexOrder(), "one action row per command index, in order");

// A header pattern, count check and parameter parse of one entry.
ParseStatus TryEntry(uint32_t entry, const char* header, uint32_t headerLength, const char* paramText,
                     uint32_t paramLength, uint8_t paramCount, ParamValue* params, uint8_t& suffixCount,
                     uint32_t* suffixes) {
  const CommandEntry& command = CommandTable[entry];
  suffixCount = 0;
  ParseStatus status =
      MatchPattern(command.pattern, PatternLength(entry), header, headerLength, suffixes, suffixCount);
  if (status == ParseStatus::Ok) status = CheckParamCount(command.slots, paramCount);
  if (status == ParseStatus::Ok) {
    status = ParseParams(command.slots, paramText, paramLength, params, suffixes, suffixCount);
  }
  return status;
}

// The resolution of ParseCommand over `count` candidate entries (nullptr:
// every entry in index order).
ParseStatus Resolve(const uint8_t* candidates, uint32_t count, const char* text, uint32_t length,
                    uint8_t& commandIndex, ParamValue* params, uint8_t& suffixCount, uint32_t* suffixes) {
  if (length > 0 && text[0] == ':') {
    ++text;
    --length;
  }
  uint32_t headerLength = 0;
  while (headerLength < length && text[headerLength] != '\0' && !IsWhiteSpace(text[headerLength])) ++headerLength;
  const char* paramText = text + headerLength;
  const uint32_t paramLength = length - headerLength;
  const uint8_t paramCount = CountParams(paramText, paramLength);

  ParseStatus running = ParseStatus::UnknownCommand;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t entry = candidates != nullptr ? candidates[k] : k;
    uint8_t entrySuffixes = 0;
    const ParseStatus status =
        TryEntry(entry, text, headerLength, paramText, paramLength, paramCount, params, entrySuffixes, suffixes);
    if (status == ParseStatus::Ok) {
      commandIndex = static_cast<uint8_t>(entry);
      suffixCount = entrySuffixes;
      return ParseStatus::Ok;
    }
    if (status < running) running = status;
  }
  return running;
}

// A command reaching this many bytes ends the line.
constexpr uint32_t kCommandLimit = 256;

}  // namespace

ParseStatus ParseCommand(const char* text, uint32_t length, uint8_t& commandIndex, ParamValue* params,
                         uint8_t& suffixCount, uint32_t* suffixes) {
  const char* header = text;
  uint32_t headerLength = length;
  if (headerLength > 0 && header[0] == ':') {
    ++header;
    --headerLength;
  }
  const char first = headerLength > 0 && !IsWhiteSpace(header[0]) ? header[0] : '\0';
  const CandidateList candidates = CandidatesFor(first);
  return Resolve(candidates.entries, candidates.count, text, length, commandIndex, params, suffixCount, suffixes);
}

ParseStatus ParseCommandLinear(const char* text, uint32_t length, uint8_t& commandIndex, ParamValue* params,
                               uint8_t& suffixCount, uint32_t* suffixes) {
  uint32_t entries = 0;
  while (CommandTable[entries].pattern[0] != '\0') ++entries;
  return Resolve(nullptr, entries, text, length, commandIndex, params, suffixCount, suffixes);
}

// Separators: a run of semicolons and white space of any length is skipped
// (the skip is not counted in 8 bits, so 256 or more separators before a
// command are skipped like a shorter run and the command after them is
// processed). The walk stops at the line's NUL and never reads past it.
ParseStatus ParseNextCommand(const char*& cursor, uint8_t& commandIndex, ParamValue* params, uint8_t& suffixCount,
                             uint32_t* suffixes) {
  const char* command = cursor;
  while (*command == ';' || IsWhiteSpace(*command)) ++command;

  uint32_t length = 0;
  char quote = 0;
  while (command[length] != '\0') {
    const char c = command[length];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == ';') {
      break;
    } else if (IsQuote(c)) {
      quote = c;
    }
    if (++length == kCommandLimit) {
      cursor = command;
      return ParseStatus::EndOfLine;
    }
  }
  if (length == 0) {
    cursor = command;
    return ParseStatus::EndOfLine;
  }
  const ParseStatus status = ParseCommand(command, length, commandIndex, params, suffixCount, suffixes);
  cursor = command + length;
  return status;
}

const char* ParseStatusText(ParseStatus status) {
  if (status == ParseStatus::Ok || status == ParseStatus::EndOfLine) return "";
  for (const StatusText& row : kStatusTexts) {
    if (row.status == status) return row.text;
  }
  return kStatusTexts[std::size(kStatusTexts) - 1].text;  // the parser produces no other status
}

const CommandAction& ActionFor(uint8_t commandIndex) {
  return kActions[commandIndex < kCommandCount ? commandIndex : 0].action;
}

void DispatchLine(platform::CriticalSection& lock, const char* line, MeasurementSetup& setup, TextBuffer& reply,
                  uint32_t allowedNeeds) {
  std::lock_guard<platform::CriticalSection> guard(lock);
  if (line == nullptr) return;
  ParamValue params[kParamSlots];
  uint32_t suffixes[kMaxSuffixes] = {};
  const char* cursor = line;
  for (;;) {
    uint8_t index = 0;
    uint8_t suffixCount = 0;
    const ParseStatus status = ParseNextCommand(cursor, index, params, suffixCount, suffixes);
    if (status == ParseStatus::EndOfLine) break;
    if (status != ParseStatus::Ok) {
      reply.append(ParseStatusText(status));
      continue;
    }
    const CommandAction& action = kActions[index].action;
    if ((action.needs & ~allowedNeeds) != 0) continue;
    uint32_t suffix = suffixCount > 0 ? suffixes[0] : 1;
    if ((action.flags & ActionScannerIndex) != 0) suffix -= 1;
    CommandContext context{lock, reply, params, suffix, setup};
    if (action.handler != nullptr) action.handler(context);
    if ((action.flags & ActionTerminate) != 0) reply.append('\r');
  }
}

void CommandDispatcher(platform::CriticalSection& lock, const char* line, MeasurementSetup& setup, char* reply,
                       const uint32_t* replyCapacity) {
  TextBuffer out(reply, replyCapacity != nullptr ? *replyCapacity : 0);
  DispatchLine(lock, line, setup, out, kAllNeeds);
}

}  // namespace varnex::scpi
