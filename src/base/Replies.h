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
// What a measurement that needs the host application replies while remote
// mode is off, and when its request cannot reach the host application.
inline constexpr std::string_view kNotInRemoteMode = "Error: Command not available (Varnex not in REMote mode)\r";
inline constexpr std::string_view kRequestToApplicationFailed = "Error: request to application failed\r";
// The setup's probe name for a thermocouple type choice: none, then B, E,
// J, K, L, N, R, S, T, Au-Pt, Pt-Pd.
inline constexpr std::string_view kThermocoupleNames[] = {"None",   "Type B", "Type E", "Type J",
                                                          "Type K", "Type L", "Type N", "Type R",
                                                          "Type S", "Type T", "Type Au-Pt", "Type Pt-Pd"};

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

}  // namespace varnex::replies
