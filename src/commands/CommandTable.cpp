// The instrument's command set: one row per command, in index order, with
// its header pattern, parameter slots, handler, flags, needs and tag. Only
// this file names the handlers of every family. A row with a null handler
// is a command whose family has not landed yet: it resolves, counts and
// reports parse errors, and replies nothing.
#include "commands/CommandTable.h"

#include <iterator>

#include "calibration/CalibrationCommands.h"
#include "commands/IdentificationCommands.h"
#include "commands/SenseCommands.h"
#include "core/Instrument.h"
#include "hostlink/ProbeCommands.h"
#include "hostlink/RemoteCommands.h"
#include "hostlink/ReportCommands.h"
#include "measurement/MeasurementCommands.h"
#include "measurement/MeasurementSetup.h"
#include "scanner/ScannerCommands.h"
#include "scpi/Dispatcher.h"

namespace varnex::commands {

using namespace scpi;  // the language's types, and the flags and needs of the rows

// The header's earlier extern declaration gives this constant external linkage; a constexpr at
// namespace scope would otherwise be private to this file, and other files that name it would fail
// to link. The same holds for the other spec records here, so keep the include and matching
// declarations. The unit None goes with commands whose number carries no unit suffix.
constexpr NumericSpec PlainNumber = {Unit::None, nullptr, 0};
// The exponent 0 leaves a bare number in whole ohms, so 100 means 100 ohms.
constexpr NumericSpec ResistanceNumber = {Unit::Ohm, nullptr, 0};
// The -3 is the power of ten for a number sent without a suffix: a bare 2.5 means 0.0025 V.
// Changing it would silently rescale every offset a client sends as a bare number.
constexpr NumericSpec OffsetVoltageNumber = {Unit::Volt, nullptr, -3};

// TEST:RJC:FILTered is the one row that uses this spec. Its slot is built by Boolean(), which does
// not set the optional flag.
constexpr BooleanSpec OnOffSpec = {3};

// Choices: {keyword, value} rows, then the default row (kNoDefault = none)
// and the type tried when no keyword matches. Where no handler reads a
// choice yet, its values are the row positions; the family that reads it
// names them.
namespace {

// A row whose value is a setting's code.
template <Setting E>
constexpr ChoiceRow Row(const char* keyword, E value) {
  // Taking the number from codeOf keeps the row tied to the enum: if an enumerator's code changes,
  // the row follows. Rows written with literal values have no such link and must be changed by
  // hand together with the code that reads them.
  return {keyword, codeOf(value)};
}

// The order matters as well as the values, because UnitsChoice names its default by row position:
// row 1 is C. Putting a row in front of it would make K the default without any build error.
constexpr ChoiceRow kUnitsRows[] = {Row("K", Units::Kelvin), Row("C", Units::Celsius), Row("F", Units::Fahrenheit)};
// In SCPI notation the capitals are the short form and brackets mark an optional part, so VOLT,
// VOLTAGE and VOLT:DC all name the voltage function and give the handler the same code.
constexpr ChoiceRow kFunctionRows[] = {Row("VOLTage[:DC]", Function::Voltage), Row("CURRent", Function::Current),
                                       Row("RESistance", Function::Resistance),
                                       Row("TEMPerature", Function::Temperature)};
// Literal values equal to the row positions. PolarityChoice takes row 0 as its default, so
// swapping the two rows would change the default polarity even if each keyword kept its value.
constexpr ChoiceRow kPolarityRows[] = {{"POSitive", 0}, {"NEGative", 1}};
// The short form of the thermistor keyword here is THER, while the probe types below need THERMI.
// The two lists are matched separately, and a client's spelling for one need not fit the other.
constexpr ChoiceRow kCurrentRows[] = {Row("NORMal", Excitation::Normal), Row("ROOT2", Excitation::Root2),
                                      Row("THERmistor", Excitation::Thermistor)};
// The 0 belongs to the keyword and is not a forced reading of zero. TEST:FORCe CLE matches this
// row, while TEST:FORCe 0 matches no keyword and is parsed as a number, so a handler has to look
// at the kind of parameter before its value.
constexpr ChoiceRow kClearRows[] = {{"CLEar", 0}};
// The capitals run to THERMO and THERMI because the two words share their first five letters; a
// shorter form such as THERM would fit both and could not pick one.
constexpr ChoiceRow kProbeTypeRows[] = {Row("PRT", ProbeKind::Iec60751), Row("THERMOcouple", ProbeKind::Thermocouple),
                                        Row("THERMIstor", ProbeKind::Thermistor),
                                        Row("4-20MA", ProbeKind::Transmitter)};
// Values 0 to 17 follow the row positions, with NONe last. The thermocouple types therefore start
// at 3 here but at 1 in kThermocoupleRows: TYPe K is 6 in this list and 4 in that one. A value
// from one list must not be used as a value of the other without converting it.
constexpr ChoiceRow kConversionRows[] = {{"IEC60751(2008)", 0},  {"CallendarVanDusen", 1},
                                         {"ITS90", 2},           {"TYPe B", 3},
                                         {"TYPe E", 4},          {"TYPe J", 5},
                                         {"TYPe K", 6},          {"TYPe L", 7},
                                         {"TYPe N", 8},          {"TYPe R", 9},
                                         {"TYPe S", 10},         {"TYPe T", 11},
                                         {"TYPe AU-PT", 12},     {"TYPe PT-PD", 13},
                                         {"Steinhart-Hart", 14}, {"POLYnomial", 15},
                                         {"LINear", 16},         {"NONe", 17}};
// NONe comes first so that default row 0 of ThermocoupleChoice selects no thermocouple. Placing a
// type ahead of it would turn that type into the default for MEASure:VOLTage.
constexpr ChoiceRow kThermocoupleRows[] = {{"NONe", 0},   {"TYPe B", 1}, {"TYPe E", 2},      {"TYPe J", 3},
                                           {"TYPe K", 4}, {"TYPe L", 5}, {"TYPe N", 6},      {"TYPe R", 7},
                                           {"TYPe S", 8}, {"TYPe T", 9}, {"TYPe AU-PT", 10}, {"TYPe PT-PD", 11}};
// The two forms have no default row, so a PROBe:CVD:FORM command has to name one of them; the same
// goes for the ITS90 forms below.
constexpr ChoiceRow kCvdFormRows[] = {{"ABC", 0}, {"ABD", 1}};
constexpr ChoiceRow kIts90FormRows[] = {{"T<WTP", 0}, {"HG<T<GA", 1}};
// One keyword can settle both sensor and wiring, as the two IEC60751 rows differ only in their
// wire count. The codes come from ProbeDesignation and are separate from database indexes:
// SENSe:PROBe TYPe B gives a designation code, whereas SENSe:PROBe 3 matches no keyword and
// arrives as a number, the index of a database probe.
constexpr ChoiceRow kProbeRows[] = {
    Row("NONe", ProbeDesignation::None),
    Row("IEC60751(3-WIRE)", ProbeDesignation::Iec60751ThreeWire),
    Row("IEC60751(4-WIRE)", ProbeDesignation::Iec60751FourWire),
    Row("TYPe B", ProbeDesignation::TypeB),
    Row("TYPe E", ProbeDesignation::TypeE),
    Row("TYPe J", ProbeDesignation::TypeJ),
    Row("TYPe K", ProbeDesignation::TypeK),
    Row("TYPe L", ProbeDesignation::TypeL),
    Row("TYPe N", ProbeDesignation::TypeN),
    Row("TYPe R", ProbeDesignation::TypeR),
    Row("TYPe S", ProbeDesignation::TypeS),
    Row("TYPe T", ProbeDesignation::TypeT),
    Row("TYPe AU-PT", ProbeDesignation::TypeAuPt),
    Row("TYPe PT-PD", ProbeDesignation::TypePtPd),
};
// Two specs share these rows. RjcChoice relies on NONe being row 0, its default, while
// RjcOrNumberChoice has no default and lets a number through, so a row added here widens both and
// a row moved here affects the first.
constexpr ChoiceRow kRjcRows[] = {Row("NONe", Rjc::None), Row("INTernal", Rjc::Internal)};

}  // namespace

// From here on the specs stand outside the unnamed namespace, since the header declares them for
// other files; the row arrays they are built from can stay private.
constexpr ChoiceSpec UnitsChoice = Choices(kUnitsRows, 1);
constexpr ChoiceSpec FunctionChoice = Choices(kFunctionRows, kNoDefault);
constexpr ChoiceSpec PolarityChoice = Choices(kPolarityRows, 0);
// Without a default row, an omitted current is never filled in from the table. This matters for
// MEASure:TEMPerature, where the slot is optional: its handler has to deal with the absent value
// itself, while the resistance commands require the keyword.
constexpr ChoiceSpec CurrentChoice = Choices(kCurrentRows, kNoDefault);
// Keywords are tried first and a plain number second. With CLEar as the default row, falling back
// to the default clears a forced value and cannot introduce one.
constexpr ChoiceSpec ClearOrNumberChoice = Choices(kClearRows, 0, ParamType::Numeric, &PlainNumber);
constexpr ChoiceSpec ProbeTypeChoice = Choices(kProbeTypeRows, kNoDefault);
constexpr ChoiceSpec ConversionChoice = Choices(kConversionRows, kNoDefault);
// Used by the second optional slot of MEASure:VOLTage, after the RJC choice. Parameters are
// positional, so a client that names a thermocouple type has to account for the RJC slot before
// it.
constexpr ChoiceSpec ThermocoupleChoice = Choices(kThermocoupleRows, 0);
constexpr ChoiceSpec CvdFormChoice = Choices(kCvdFormRows, kNoDefault);
constexpr ChoiceSpec Its90FormChoice = Choices(kIts90FormRows, kNoDefault);
// Serves both SENSe:PROBe and the first slot of MEASure:TEMPerature, so a keyword added to the
// rows becomes valid in both commands and both handlers must know its code.
constexpr ChoiceSpec ProbeOrIndexChoice = Choices(kProbeRows, kNoDefault, ParamType::Numeric, &PlainNumber);
constexpr ChoiceSpec RjcChoice = Choices(kRjcRows, 0);
// Lets the third slot of MEASure:TEMPerature hold either an RJC keyword or a number such as 23.5.
// The missing default keeps an omitted parameter distinct from an explicit NONe, which RjcChoice
// with its default row 0 would not do.
constexpr ChoiceSpec RjcOrNumberChoice = Choices(kRjcRows, kNoDefault, ParamType::Numeric, &PlainNumber);

namespace {

namespace cal = calibration;
namespace meas = measurement;

// The request code that tags a probe-database row whose handler serves
// several rows.
using PB = hostlink::PostboxCommand;
// Shared handlers tell their rows apart by this tag: PROBe:NAMe#? and PROBe:TYPe#? both run
// probeQuery, one tagged with NAME_Q and the other with TYPE_Q. A copied row with the old code
// would compile and send the wrong request.
constexpr uint32_t Request(PB code) { return hostlink::requestTag(code); }

// The slot keeps the address of the spec, not a copy, so the spec must outlive the table. Because
// kRows is constexpr, the compiler accepts only specs with static storage, like the ones above; a
// temporary would fail to build.
constexpr ParamSpec Number(const NumericSpec& spec) { return {0, ParamType::Numeric, &spec}; }
// The optional flag lets a client leave the parameter out, as in READ? without a number. Within
// each row the optional slots come after the required ones; keep that order, since a positional
// list cannot skip an early slot and still fill a later one by position.
constexpr ParamSpec OptNumber(const NumericSpec& spec) { return {kParamOptional, ParamType::Numeric, &spec}; }
// Marks the slot as required, independently of whether the spec has a default row. The slot's flag
// and the spec's default are separate settings, and both have to be checked when a command's
// parameters change.
constexpr ParamSpec Choice(const ChoiceSpec& spec) { return {0, ParamType::Choice, &spec}; }
constexpr ParamSpec OptChoice(const ChoiceSpec& spec) { return {kParamOptional, ParamType::Choice, &spec}; }
constexpr ParamSpec Boolean(const BooleanSpec& spec) { return {0, ParamType::Boolean, &spec}; }
// Free text needs no limits or keywords, so the spec pointer is null and a constant does where the
// other types need a function. Code that reads slots must look at the type before following the
// pointer.
constexpr ParamSpec Text = {0, ParamType::Text, nullptr};
constexpr ParamSpec OptText = {kParamOptional, ParamType::Text, nullptr};

// A row's needs are fixed at compile time, before the selected function is known. INITiate, FETCh?
// and READ? may turn out to concern a temperature, so they carry both needs, and the MEASure rows
// share the same set. Rows that need the front end alone, such as TEST:CURRent, name that flag
// directly.
constexpr uint32_t kMeasures = NeedsFrontEnd | NeedsHostApplication;  // a temperature asks the host application

// clang-format off
constexpr CommandRow kRows[] = {
    // Common commands, accepted without effect (*IDN? answers).
    {  0, "*CLS",                                 {}},
    {  1, "*ESE",                                 {Number(PlainNumber)}},
    {  2, "*ESE?",                                {}},
    {  3, "*ESR?",                                {}},
    {  4, "*IDN?",                                {}, identificationQuery, CommandWithoutLock},
    {  5, "*OPC",                                 {}},
    {  6, "*OPC?",                                {}},
    {  7, "*RST",                                 {}},
    {  8, "*SRE",                                 {Number(PlainNumber)}},
    {  9, "*SRE?",                                {}},
    { 10, "*STB?",                                {}},
    { 11, "*TST?",                                {}},
    { 12, "*WAI",                                 {}},
    { 13, "SYSTem:ERRor[:NEXT]?",                 {}},
    { 14, "SYSTem:VERSion?",                      {}},
    { 15, "STATus:OPERation[:EVENt]?",            {}},
    { 16, "STATus:OPERation:CONDition?",          {}},
    { 17, "STATus:OPERation:ENABle",              {Number(PlainNumber)}},
    { 18, "STATus:OPERation:ENABle?",             {}},
    { 19, "STATus:QUEStionable[:EVENt]?",         {}},
    { 20, "STATus:QUEStionable:CONDition?",       {}},
    { 21, "STATus:QUEStionable:ENABle",           {Number(PlainNumber)}},
    { 22, "STATus:QUEStionable:ENABle?",          {}},
    { 23, "STATus:PRESet",                        {}},
    { 24, "*TRG",                                 {}},
    { 25, "ABORt",                                {}},
    // SENSe: the channel's setup (commands/SenseCommands.h).
    { 26, "SENSe:FUNCtion[:ON]",                  {Choice(FunctionChoice)}, sense::setFunction},
    { 27, "SENSe:FUNCtion[:ON]?",                 {}, sense::functionQuery},
    { 28, "SENSe:UNITs",                          {Choice(UnitsChoice)}, sense::setUnits},
    { 29, "SENSe:UNITs?",                         {}, sense::unitsQuery},
    { 30, "SENSe:CHANnel",                        {Number(PlainNumber)}, sense::setChannel},
    { 31, "SENSe:CHANnel?",                       {}, sense::channelQuery},
    { 32, "SENSe:[FRESistance:]RANGe[:UPPer]",    {Number(ResistanceNumber)}, sense::setRange},
    { 33, "SENSe:[RESistance:]RANGe[:UPPer]",     {Number(ResistanceNumber)}, sense::setRange},
    { 34, "SENSe:[FRESistance:]RANGe[:UPPer]?",   {}, sense::rangeQuery},
    { 35, "SENSe:[RESistance:]RANGe[:UPPer]?",    {}, sense::rangeQuery},
    { 36, "SENSe:[FRESistance:]WIRes",            {Number(PlainNumber)}, sense::setWires},
    { 37, "SENSe:[RESistance:]WIRes",             {Number(PlainNumber)}, sense::setWires},
    { 38, "SENSe:[FRESistance:]WIRes?",           {}, sense::wiresQuery},
    { 39, "SENSe:[RESistance:]WIRes?",            {}, sense::wiresQuery},
    { 40, "SENSe:CURRent",                        {Choice(CurrentChoice)}, sense::setCurrent},
    { 41, "SENSe:CURRent?",                       {}, sense::currentQuery},
    { 42, "SENSe:PROBe",                          {Choice(ProbeOrIndexChoice)}, sense::setProbe},
    { 43, "SENSe:PROBe?",                         {}, sense::probeQuery},
    { 44, "SENSe:RJC",                            {Choice(RjcChoice)}, sense::setRjc},
    { 45, "SENSe:RJC?",                           {}, sense::rjcQuery},
    // Measurement (measurement/MeasurementCommands.h); temperatures need the Postbox.
    { 46, "INITiate[:IMMediate][:ALL]",           {}, meas::initiate, CommandPlain, kMeasures},
    { 47, "FETCh[:SCALar]?",                      {}, meas::fetch, CommandPlain, kMeasures},
    { 48, "READ[:SCALar]?",                       {OptNumber(PlainNumber)}, meas::read, CommandPlain, kMeasures},
    { 49, "MEASure[:SCALar]:VOLTage[:DC]#?",      {OptChoice(RjcChoice), OptChoice(ThermocoupleChoice)},
          meas::measureVoltage, CommandPlain, kMeasures},
    { 50, "MEASure[:SCALar]:RESistance#?",        {Number(ResistanceNumber), Choice(CurrentChoice),
                                                   Number(PlainNumber)}, meas::measureResistance, CommandPlain, kMeasures},
    { 51, "MEASure[:SCALar]:CURRent?",            {}, meas::measureCurrent, CommandPlain, kMeasures},
    { 52, "MEASure[:SCALar]:RJC?",                {Number(PlainNumber)}, meas::measureRjc, CommandPlain, kMeasures},
    { 53, "MEASure[:SCALar]:TEMPerature#?",       {Choice(ProbeOrIndexChoice), Choice(UnitsChoice),
                                                   OptChoice(RjcOrNumberChoice), OptChoice(CurrentChoice)},
          meas::measureTemperature, CommandPlain, kMeasures},
    // Measurement reporting (hostlink/ReportCommands.h): MONitor, REPort.
    { 54, "MONitor#?",                            {Number(PlainNumber)},
          hostlink::monitorQuery, CommandPlain, NeedsHostApplication},
    { 55, "REPort#",                              {Text, Text},
          hostlink::reportReading, CommandPlain, NeedsHostApplication},
    // Accepted without effect.
    { 56, "SYSTem:CAPability?",                   {}},
    // Measurement tests (measurement/).
    { 57, "TEST:CURRent",                         {Choice(PolarityChoice)}, meas::testCurrent, CommandPlain, NeedsFrontEnd},
    { 58, "TEST:FORCe",                           {Choice(ClearOrNumberChoice)},
          meas::force, CommandPlain, NeedsNothing, meas::ForceResult},
    { 59, "TEST:FORCe:RJC",                       {Choice(ClearOrNumberChoice)},
          meas::force, CommandPlain, NeedsNothing, meas::ForceRjc},
    { 60, "TEST:RJC:FILTered",                    {Boolean(OnOffSpec)}, meas::setRjcFiltered},
    // Calibration (calibration/CalibrationCommands.h).
    { 61, "CALibrate:MODel",                      {Text}, cal::changeModel, CommandPlain, NeedsCard},
    { 62, "CALibrate:SERialnumber",               {Text}, cal::changeSerialNumber, CommandPlain, NeedsCard},
    { 63, "CALibrate:PASSword",                   {Text, Text, Text}, cal::changePassword, CommandPlain, NeedsCard},
    { 64, "CALibrate:UNLock",                     {Text}, cal::unlockCalibration},
    { 65, "CALibrate:LOCK",                       {}, cal::lockCalibration},
    { 66, "CALibrate:INITialise",                 {Text}, cal::initialiseCalibration, CommandPlain, NeedsCard},
    { 67, "CALibrate:RESistance:GAIN",            {Number(ResistanceNumber), Choice(CurrentChoice),
                                                   Number(PlainNumber), OptText},
          cal::setResistanceGain, CommandPlain, NeedsCard},
    { 68, "CALibrate:FRESistance:GAIN",           {Number(ResistanceNumber), Choice(CurrentChoice),
                                                   Number(PlainNumber), OptText},
          cal::setResistanceGain, CommandPlain, NeedsCard},
    { 69, "CALibrate:RESistance:GAIN?",           {Number(ResistanceNumber), Choice(CurrentChoice)},
          cal::resistanceGainQuery},
    { 70, "CALibrate:FRESistance:GAIN?",          {Number(ResistanceNumber), Choice(CurrentChoice)},
          cal::resistanceGainQuery},
    { 71, "CALibrate:VOLTage:OFFSet#",            {Number(OffsetVoltageNumber)},
          cal::setVoltageOffset, CommandPlain, NeedsCard},
    { 72, "CALibrate:VOLTage:OFFSet#?",           {}, cal::voltageOffsetQuery},
    { 73, "CALibrate:VOLTage:GAIN",               {Number(PlainNumber), OptText, OptText},
          cal::setVoltageGain, CommandPlain, NeedsCard},
    { 74, "CALibrate:VOLTage:GAIN?",              {}, cal::voltageGainQuery},
    { 75, "CALibrate:CURRent:GAIN",               {Number(PlainNumber), OptText}, cal::setCurrentGain, CommandPlain, NeedsCard},
    { 76, "CALibrate:CURRent:GAIN?",              {}, cal::currentGainQuery},
    { 77, "CALibrate:RJC:OFFSet",                 {Number(PlainNumber), OptText, OptText, OptText},
          cal::setRjcOffset, CommandPlain, NeedsCard},
    { 78, "CALibrate:RJC:OFFSet?",                {}, cal::rjcOffsetQuery},
    { 79, "CALibrate:VALid?",                     {}, cal::validQuery, CommandWithoutLock},
    { 80, "CALibrate:NAMe",                       {Text}, cal::setText, CommandPlain, NeedsNothing, cal::TextName},
    { 81, "CALibrate:NAMe?",                      {}, cal::textQuery, CommandWithoutLock, NeedsNothing, cal::TextName},
    { 82, "CALibrate:COMPany",                    {Text}, cal::setText, CommandPlain, NeedsNothing, cal::TextCompany},
    { 83, "CALibrate:COMPany?",                   {},
          cal::textQuery, CommandWithoutLock, NeedsNothing, cal::TextCompany},
    { 84, "CALibrate:LOCation",                   {Text}, cal::setText, CommandPlain, NeedsNothing, cal::TextLocation},
    { 85, "CALibrate:LOCation?",                  {},
          cal::textQuery, CommandWithoutLock, NeedsNothing, cal::TextLocation},
    { 86, "CALibrate:TEMPerature",                {Text},
          cal::setText, CommandPlain, NeedsNothing, cal::TextTemperature},
    { 87, "CALibrate:TEMPerature?",               {},
          cal::textQuery, CommandWithoutLock, NeedsNothing, cal::TextTemperature},
    { 88, "CALibrate:IDENtification",             {Text, Text, Text, Text}, cal::setIdentification},
    { 89, "CALibrate:IDENtification?",            {},
          cal::identificationQuery, CommandWithoutLock, NeedsNothing, cal::IdentificationInForce},
    { 90, "CALibrate:IDENtification:LAST?",       {},
          cal::identificationQuery, CommandWithoutLock, NeedsNothing, cal::IdentificationLast},
    // Scanner link (scanner/ScannerCommands.h); ORVAlink:RJC:TEMPerature with the measurement,
    // ORVAlink:RJC:OFFSet with the calibration.
    { 91, "ORVAlink:FIND",                        {}, scanner::findScanners},
    { 92, "ORVAlink:COUNt?",                      {}, scanner::countQuery, CommandPlain, NeedsScannerSearch},
    { 93, "ORVAlink:SERialnumber#?",              {},
          scanner::serialNumberQuery, CommandSuffixFromZero, NeedsScannerSearch},
    { 94, "ORVAlink:VERSion#?",                   {}, scanner::versionQuery, CommandSuffixFromZero, NeedsScannerSearch},
    { 95, "ORVAlink:PORT?",                       {}, scanner::portQuery},
    { 96, "ORVAlink:LIST?",                       {}, identificationQuery, CommandWithoutLock},
    { 97, "ORVAlink:RJC:TEMPerature#?",           {}, meas::scannerRjcTemperature, CommandPlain, NeedsFrontEnd},
    // A scanner channel's RJC offset is exchanged with its scanner on the serial line.
    { 98, "ORVAlink:RJC:OFFSet#",                 {Number(PlainNumber)},
          cal::setScannerRjcOffset, CommandPlain, NeedsCard | NeedsFrontEnd},
    { 99, "ORVAlink:RJC:OFFSet#?",                {}, cal::scannerRjcOffsetQuery, CommandPlain, NeedsFrontEnd},
    // Tests of the scanner link and of the language (commands/IdentificationCommands.h).
    {100, "TEST:FORCe:SCANner",                   {Number(PlainNumber)}, scanner::forceScannerCount},
    {101, "TEST",                                 {}, testCommand, CommandWithoutLock},
    // Probe database (hostlink/ProbeCommands.h).
    {102, "PROBe:UNLock",                         {Text}, hostlink::unlockProbeDatabase},
    {103, "PROBe:LOCK",                           {}, hostlink::lockProbeDatabase},
    {104, "PROBe:COUNt?",                         {},
          hostlink::databaseQuery, CommandPlain, NeedsHostApplication, Request(PB::COUNT_Q)},
    {105, "PROBe:NAMe#",                          {Text},
          hostlink::setProbeText, CommandPlain, NeedsHostApplication, Request(PB::NAME)},
    {106, "PROBe:NAMe#?",                         {},
          hostlink::probeQuery, CommandPlain, NeedsHostApplication, Request(PB::NAME_Q)},
    {107, "PROBe:TYPe#",                          {Choice(ProbeTypeChoice)},
          hostlink::setProbeType, CommandPlain, NeedsHostApplication},
    {108, "PROBe:TYPe#?",                         {},
          hostlink::probeQuery, CommandPlain, NeedsHostApplication, Request(PB::TYPE_Q)},
    {109, "PROBe:MANufacturer#",                  {Text},
          hostlink::setProbeText, CommandPlain, NeedsHostApplication, Request(PB::MANUFACTURER)},
    {110, "PROBe:MANufacturer#?",                 {},
          hostlink::probeQuery, CommandPlain, NeedsHostApplication, Request(PB::MANUFACTURER_Q)},
    {111, "PROBe:MODel#",                         {Text},
          hostlink::setProbeText, CommandPlain, NeedsHostApplication, Request(PB::MODEL)},
    {112, "PROBe:MODel#?",                        {},
          hostlink::probeQuery, CommandPlain, NeedsHostApplication, Request(PB::MODEL_Q)},
    {113, "PROBe:SERial#",                        {Text},
          hostlink::setProbeText, CommandPlain, NeedsHostApplication, Request(PB::SERIAL)},
    {114, "PROBe:SERial#?",                       {},
          hostlink::probeQuery, CommandPlain, NeedsHostApplication, Request(PB::SERIAL_Q)},
    {115, "PROBe:DATe#",                          {Text}, hostlink::setProbeDate, CommandPlain, NeedsHostApplication},
    {116, "PROBe:DATe#?",                         {},
          hostlink::probeQuery, CommandPlain, NeedsHostApplication, Request(PB::RECAL_DATE_Q)},
    {117, "PROBe:MINimum#",                       {Number(PlainNumber)},
          hostlink::setProbeLimit, CommandPlain, NeedsHostApplication, Request(PB::MINIMUM)},
    {118, "PROBe:MINimum#?",                      {},
          hostlink::probeQuery, CommandPlain, NeedsHostApplication, Request(PB::MINIMUM_Q)},
    {119, "PROBe:MAXimum#",                       {Number(PlainNumber)},
          hostlink::setProbeLimit, CommandPlain, NeedsHostApplication, Request(PB::MAXIMUM)},
    {120, "PROBe:MAXimum#?",                      {},
          hostlink::probeQuery, CommandPlain, NeedsHostApplication, Request(PB::MAXIMUM_Q)},
    {121, "PROBe:WIRes#",                         {Number(PlainNumber)},
          hostlink::setProbeWires, CommandPlain, NeedsHostApplication},
    {122, "PROBe:WIRes#?",                        {},
          hostlink::probeQuery, CommandPlain, NeedsHostApplication, Request(PB::WIRES_Q)},
    {123, "PROBe:CONVersion#",                    {Choice(ConversionChoice)},
          hostlink::setProbeConversion, CommandPlain, NeedsHostApplication},
    {124, "PROBe:CONVersion#?",                   {},
          hostlink::probeQuery, CommandPlain, NeedsHostApplication, Request(PB::CONVERSION_Q)},
    {125, "PROBe:COEFficient#",                   {Number(PlainNumber), Number(PlainNumber)},
          hostlink::setProbeCoefficient, CommandPlain, NeedsHostApplication},
    {126, "PROBe:COEFficient#?",                  {Number(PlainNumber)},
          hostlink::coefficientQuery, CommandPlain, NeedsHostApplication},
    {127, "PROBe:CVD:FORM",                       {Choice(CvdFormChoice)},
          hostlink::setCvdForm, CommandPlain, NeedsHostApplication},
    {128, "PROBe:CVD:FORM?",                      {},
          hostlink::databaseQuery, CommandPlain, NeedsHostApplication, Request(PB::CVD_FORM_Q)},
    {129, "PROBe:ITS90:FORM#",                    {Choice(Its90FormChoice)},
          hostlink::setIts90Form, CommandPlain, NeedsHostApplication},
    {130, "PROBe:ITS90:FORM#?",                   {},
          hostlink::probeQuery, CommandPlain, NeedsHostApplication, Request(PB::ITS90_FORM_Q)},
    {131, "PROBe:CREate",                         {Text}, hostlink::createProbe, CommandPlain, NeedsHostApplication},
    {132, "PROBe:DELete#",                        {}, hostlink::deleteProbe, CommandPlain, NeedsHostApplication},
    {133, "PROBe:FIND?",                          {Text}, hostlink::findProbe, CommandPlain, NeedsHostApplication},
    // Remote mode (hostlink/RemoteCommands.h); TEST:SCPI with the host link.
    {134, "[VARNex:]REMote",                      {},
          hostlink::setRemote, CommandPlain, NeedsNothing, hostlink::RemoteOn},
    {135, "[VARNex:]LOCal",                       {},
          hostlink::setRemote, CommandPlain, NeedsNothing, hostlink::RemoteOff},
    {136, "TEST:SCPI",                            {Number(PlainNumber), Number(PlainNumber), Number(PlainNumber), Text},
          hostlink::testPostbox, CommandPlain, NeedsHostApplication},
};
// clang-format on

static_assert(std::size(kRows) == kCommandCount, "one row per command");
// The count check above cannot see two rows that changed places. If the lines of rows 32 and 33
// were swapped, there would still be 137 rows, but position 32 would hold index 33 and the build
// would stop here. A new command at the end takes index 137 and needs kCommandCount raised to 138.
static_assert(scpi::RowsAreInIndexOrder(kRows), "rows in index order, each with its pattern");

// A separate constant because the next line uses the keys twice: once inside a template argument,
// which must be known at compile time, and once as the data to index.
constexpr auto kHeaderKeys = scpi::CollectHeaderKeys(kRows);
// The index is sized from the collected keys and filled during compilation, so new patterns need
// no hand-kept size and no setup runs at startup. A change to a header pattern is picked up by the
// next build.
constexpr auto kIndex = scpi::BuildCommandIndex<scpi::IndexSize(kHeaderKeys)>(kRows, kHeaderKeys);
// The index refers to positions in the table it was built from, so it has to be paired with the
// same kRows; with another array a resolved header would lead to the wrong handler.
constexpr scpi::CommandSet kCommands = kIndex.set(kRows);

}  // namespace

// The reference stays valid for the whole run and the object never changes. It is a compile-time
// constant, so even a static initializer in another file can call this without depending on
// initialization order.
const scpi::CommandSet& InstrumentCommands() { return kCommands; }

// Does no parsing or locking of its own: it wraps the caller's reply memory and passes everything
// to DispatchLine. The lock travels along with the table, whose rows carry flags such as
// CommandWithoutLock. The setup is passed by reference, so what a SENSe command changes in it is
// still there for the channel's next line.
void CommandDispatcher(MeasurementSystem& instrument, platform::Mutex& lock, const char* line, MeasurementSetup& setup,
                       char* reply, const uint32_t* replyCapacity) {
  // The pointer is tested before it is read, and a missing capacity becomes 0, so there is no room
  // for any reply text. The value is read once, at entry: a later change to *replyCapacity has no
  // effect on the line being served.
  TextBuffer out(reply, replyCapacity != nullptr ? *replyCapacity : 0);
  // One buffer collects the replies of the whole line, so several queries on a line share its
  // capacity. kAllNeeds is set here and not by the caller, so both overloads dispatch with the
  // same needs.
  scpi::DispatchLine(kCommands, lock, instrument, line, setup, out, scpi::kAllNeeds);
}

// Takes no instrument and differs from the overload above only in that; the forwarding call has
// six arguments, so it picks the other overload and does not recurse.
void CommandDispatcher(platform::Mutex& lock, const char* line, MeasurementSetup& setup, char* reply,
                       const uint32_t* replyCapacity) {
  // Both overloads run the same path, and only the instrument differs, so a change to dispatching
  // belongs in the one above.
  CommandDispatcher(MeasurementSystem::instance(), lock, line, setup, reply, replyCapacity);
}

}  // namespace varnex::commands
