#pragma once
// Every fixed text that the instrument sends to a remote user, each once and
// by name. A whole reply or error text ends in the carriage return that ends
// every reply; the pieces that a handler joins with other text do not.

#include <string_view>

namespace varnex::replies {

// Ends every reply and every error text.
inline constexpr char kEnd = '\r';

// --- Parse errors, one per parser status -----------------------------------
inline constexpr std::string_view kTooManySuffixes = "Error: TOO MANY SUFFICES IN PARAMETERS!\r";
inline constexpr std::string_view kInvalidSuffix = "Error: INVALID SUFFIX IN PARAMETER!\r";
inline constexpr std::string_view kInvalidList = "Error: INVALID LIST IN PARAMETER!\r";
inline constexpr std::string_view kInvalidDimension = "Error: INVALID DIMENSION IN CHANNEL!\r";
inline constexpr std::string_view kNumberTooLarge = "Error: NUMERIC PARAMETER TOO LARGE!\r";
inline constexpr std::string_view kInvalidUnits = "Error: INVALID PARAMETER UNITS!\r";
inline constexpr std::string_view kInvalidType = "Error: INVALID PARAMETER TYPE!\r";
inline constexpr std::string_view kWrongParamCount = "Error: WRONG NUMBER OF PARAMETERS!\r";
inline constexpr std::string_view kUnmatchedQuote = "Error: UNMATCHED QUOTE IN PARAMETER!\r";
inline constexpr std::string_view kUnmatchedBracket = "Error: UNMATCHED BRACKET IN PARAMETER!\r";
inline constexpr std::string_view kUnknownCommand = "Error: UNKNOWN COMMAND\r";

// --- Measurement setup (SENSe) ----------------------------------------------
inline constexpr std::string_view kChannelDoesNotExist = "Error: Channel does not exist\r";
inline constexpr std::string_view kInvalidRange = "Error: Invalid range\r";
inline constexpr std::string_view kWiresMustBe3Or4 = "Error: Wires must be 3 or 4\r";
// A function, units or range code that has no name.
inline constexpr std::string_view kUndefined = "UNDEFINED\r";
// A reference-junction code that has no name.
inline constexpr std::string_view kUndefinedRjc = "Undefined\r";
// By function code: voltage, current, resistance, temperature.
inline constexpr std::string_view kFunctionNames[] = {"VOLTAGE\r", "CURRENT\r", "RESISTANCE\r", "TEMPERATURE\r"};
// By temperature units code: kelvin, celsius, fahrenheit.
inline constexpr std::string_view kUnitsNames[] = {"K\r", "C\r", "F\r"};
// By reference-junction code: none, internal.
inline constexpr std::string_view kRjcNames[] = {"None\r", "Internal\r"};

// --- Measurement --------------------------------------------------------------
inline constexpr std::string_view kMeasurementNotValid = "Error: Measurement not valid on this channel\r";
inline constexpr std::string_view kNoProbeSelected = "Error: No probe selected for conversion\r";
inline constexpr std::string_view kRjcFieldNotValid = "Error: RJC field not valid\r";
inline constexpr std::string_view kThermocoupleTypeNotValid = "Error: T/C Type field not valid\r";
// A reference-junction temperature that could not be had.
inline constexpr std::string_view kRjcChannelNotFound = "Error: channel not found\r";
inline constexpr std::string_view kRjcNotOnChannel3 = "Error: channel 3 does not support RJC\r";
// The setup's probe name for a thermocouple type choice: none, then B, E,
// J, K, L, N, R, S, T, Au-Pt, Pt-Pd.
inline constexpr std::string_view kThermocoupleNames[] = {"None",   "Type B", "Type E",     "Type J",
                                                          "Type K", "Type L", "Type N",     "Type R",
                                                          "Type S", "Type T", "Type Au-Pt", "Type Pt-Pd"};

// Measuring through the host application's conversions.
inline constexpr std::string_view kVoltageNotValidForProbe =
    "Error: Voltage measurement not valid for this thermometer\r";
inline constexpr std::string_view kRjcMeasurementFailure = "Error: RJC temperature measurement failure\r";
inline constexpr std::string_view kProbeTypeNotOnChannel = "Error: Cannot measure probe type on this channel\r";
inline constexpr std::string_view kPrtOnThermistorRange = "Error: Cannot use PRT on the 500k (thermistor) range\r";
inline constexpr std::string_view kNoConversionInDatabase = "Error: Thermometer in database has no conversion\r";
inline constexpr std::string_view kNoneConversionNotValid = "Error: 'NONE' Conversion type not valid\r";
inline constexpr std::string_view kInvalidProbeSpecifier = "Error: Invalid probe specifier\r";
inline constexpr std::string_view kParameter3NotValidForPrt = "Error: parameter 3 not valid for a PRT\r";
inline constexpr std::string_view kParameter4NotValidForPrt = "Error: parameter 4 not valid for a PRT\r";
inline constexpr std::string_view kParameter3NotValidForThermocouple =
    "Error: parameter 3 not valid for a thermocouple\r";
inline constexpr std::string_view kTooManyForThermocouple = "Error: Too many parameters specified for a thermocouple\r";
inline constexpr std::string_view kTooManyForThermistor = "Error: Too many parameters specified for a thermistor\r";

// --- Identification and test -----------------------------------------------
// The identification text "Ostrovan,<model>,<serial>,<version>" begins with
// the manufacturer; the placeholder stands for model and serial number when
// they would not leave room.
inline constexpr std::string_view kManufacturer = "Ostrovan,";
inline constexpr std::string_view kStringTooLong = "STRING TOO LONG";
inline constexpr std::string_view kTestReply = "YOU TYPED TEST!\r";

// --- Scanner link ------------------------------------------------------------
// For a scanner index that names no found scanner.
inline constexpr std::string_view kChannelNotFound = "channel not found";
inline constexpr std::string_view kScannerCountOutOfRange = "Error: Scanner count must be between 0 & 4 inclusive\r";

// --- Host application link: remote mode, the Postbox, the probe database ----
inline constexpr std::string_view kNotInRemoteMode = "Error: Command not available (Varnex not in REMote mode)\r";
inline constexpr std::string_view kInvalidProbeIndex = "Error: Invalid probe index\r";
inline constexpr std::string_view kMaximumProbeIndex = "Error: Maximum probe index = 127\r";
// "Error: Probe not found (only <count> probes in database)\r"
inline constexpr std::string_view kProbeNotFound = "Error: Probe not found (only ";
inline constexpr std::string_view kProbeNotFoundEnd = " probes in database)\r";
inline constexpr std::string_view kPostboxReturnedToIdle = "Error: postbox unexpectedly returned to 'idle'\r";
inline constexpr std::string_view kRequestFailed = "Error: request to application failed\r";
// "Error: application returned wrong command string('<name>' returned)\r"
inline constexpr std::string_view kWrongCommandString = "Error: application returned wrong command string('";
inline constexpr std::string_view kWrongCommandStringEnd = "' returned)\r";
// "Error: application returned wrong probe string ('<probe>' returned)\r"
inline constexpr std::string_view kWrongProbeString = "Error: application returned wrong probe string";
inline constexpr std::string_view kWrongProbeReturned = " ('";
inline constexpr std::string_view kWrongProbeReturnedEnd = "' returned)\r";
inline constexpr std::string_view kProbeDatabaseLocked = "Error: probe database locked\r";
inline constexpr std::string_view kDateNotValid = "Error: Date not valid\r";
inline constexpr std::string_view kOnly3Or4Wires = "Error: Invalid Parameter (only 3 or 4 valid)\r";
inline constexpr std::string_view kProbeAlreadyExists = "Error: Probe Already Exists\r";
// What a new probe's serial number, model and manufacturer are set to.
inline constexpr std::string_view kNotSpecified = "Not Specified";

// TEST:SCPI's trace: the state before, by state code; the new state, by the
// command's first parameter 1 to 4; and the pieces of the rest.
inline constexpr std::string_view kPostboxChangedFrom[] = {
    "Postbox changed from 'IDLE' to", "Postbox changed from 'PRIMED' to", "Postbox changed from 'FINISHED' to",
    "Postbox changed from 'FAILED' to"};
inline constexpr std::string_view kPostboxChangedTo[] = {"'IDLE, '", "'PRIMED, '", "'FINISHED, '", "'FAILED, '"};
inline constexpr std::string_view kTraceProbeRequested = "\rProbe requested = ";
inline constexpr std::string_view kTraceProbeReturned = "      : Probe returned = ";
inline constexpr std::string_view kTraceCommandRequested = "\rCommand requested = '";
inline constexpr std::string_view kTraceCommandReturned = "' : Command returned = '";
inline constexpr std::string_view kTraceParameterSent = "'\rParameter sent = '";
inline constexpr std::string_view kTraceParameterReturned = "'        : Parameter returned = '";
inline constexpr std::string_view kTraceEnd = "'\r";

// --- Measurement reporting (MONitor) ------------------------------------------
// Each is followed by the reply's CR.
inline constexpr std::string_view kMonitorTimeout = "Timeout";
inline constexpr std::string_view kChannelNotEnabled = "Channel Not Enabled";

// --- Calibration -------------------------------------------------------------
// A guarded command while the calibration is locked.
inline constexpr std::string_view kCalibrationLocked = "Calibration Locked\r";
inline constexpr std::string_view kInvalidPassword = "Error: Invalid Password\r";
inline constexpr std::string_view kInitialised = "instrument initialised to factory defaults\r";
inline constexpr std::string_view kPasswordsNotInFormat = "Error: passwords not in correct format\r";
inline constexpr std::string_view kPasswordNotValid = "Error: password not valid\r";
inline constexpr std::string_view kNewPasswordsNotIdentical = "Error: new passwords not identical\r";
// printf format with the minimum length.
inline constexpr char kNewPasswordTooShortFormat[] = "Error: new password too short (minimum length = %u)\r";
inline constexpr std::string_view kGainNotInLimits = "Error: Adjustment failed, check gain is in limits\r";
inline constexpr std::string_view kVoltageOffsetNotInLimits = "Error: Adjustment offset is not in limits\r";
inline constexpr std::string_view kRjcOffsetNotInLimits = "Error: Adjustment failed, check offset is in limits\r";
inline constexpr std::string_view kCalibrationOkay = "Calibration Okay\r";
// printf format with the calibration status (unsigned long, lowercase hexadecimal).
inline constexpr char kNotCalibratedFormat[] = "Error: NOT Calibrated (error code %lx)\r";
inline constexpr std::string_view kScannerRjcOffsetRefused = "Error: channel not found or offset out of limits\r";

}  // namespace varnex::replies
