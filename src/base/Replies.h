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
inline constexpr std::string_view kRjcChannelNotFound = "Error: channel not found\r";

}  // namespace varnex::replies
