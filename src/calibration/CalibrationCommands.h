#pragma once
// Handlers of the calibration commands and of the scanner RJC-offset
// commands, run by the dispatcher with the command lock held (but for the
// queries of the texts and of validity, which read the published record and
// run without it). Each reply
// ends in its CR. Every text parameter is cut to 127 characters before it is
// used; a parameter of another type than its slot's ends the command without
// a reply (CALibrate:PASSword answers it). The guarded commands answer
// "Calibration Locked" and change nothing while the calibration is locked.

#include <cstdint>

#include "scpi/Command.h"

namespace varnex::calibration {

// Tags of the identification text commands: which text a row sets or reads.
enum CalibrationText : uint32_t { TextName, TextCompany, TextLocation, TextTemperature };
// Tags of the identification queries: the texts in force, or those of the
// last stored record line.
enum IdentificationTexts : uint32_t { IdentificationInForce, IdentificationLast };

// The minimum length of a new calibration password.
inline constexpr uint32_t kMinimumPasswordLength = 4;

// Guarded: CALibrate:MODel, :SERialnumber (each stores the record).
void changeModel(scpi::CommandContext& context);
void changeSerialNumber(scpi::CommandContext& context);
// CALibrate:PASSword old,new,new: changes the calibration password (slot 1)
// after checking the old one, then that the two new ones agree, then the
// minimum length. Not guarded.
void changePassword(scpi::CommandContext& context);
void unlockCalibration(scpi::CommandContext& context);  // CALibrate:UNLock
void lockCalibration(scpi::CommandContext& context);    // CALibrate:LOCK
// CALibrate:INITialise: the factory reset, given the initialisation text.
void initialiseCalibration(scpi::CommandContext& context);

// Guarded adjustments: CALibrate:[F]RESistance:GAIN (range and current from
// the nominal resistance and the current choice), :VOLTage:OFFSet# (channel
// from the suffix), :VOLTage:GAIN, :CURRent:GAIN, :RJC:OFFSet (the internal
// channels).
void setResistanceGain(scpi::CommandContext& context);
void setVoltageOffset(scpi::CommandContext& context);
void setVoltageGain(scpi::CommandContext& context);
void setCurrentGain(scpi::CommandContext& context);
void setRjcOffset(scpi::CommandContext& context);
// Their queries: gains in "%.7E", offsets in "%.8f".
void resistanceGainQuery(scpi::CommandContext& context);
void voltageOffsetQuery(scpi::CommandContext& context);
void voltageGainQuery(scpi::CommandContext& context);
void currentGainQuery(scpi::CommandContext& context);
void rjcOffsetQuery(scpi::CommandContext& context);
// CALibrate:VALid?: "Calibration Okay", or the status in hexadecimal.
void validQuery(scpi::CommandContext& context);

// CALibrate:NAMe, :COMPany, :LOCation, :TEMPerature: the tag's text (not
// stored until the next stored record).
void setText(scpi::CommandContext& context);
// CALibrate:IDENtification name,company,location,temperature.
void setIdentification(scpi::CommandContext& context);
// CALibrate:NAMe?, :COMPany?, :LOCation?, :TEMPerature?: the tag's text.
void textQuery(scpi::CommandContext& context);
// CALibrate:IDENtification? and :IDENtification:LAST?: the four texts
// joined by commas.
void identificationQuery(scpi::CommandContext& context);

// ORVAlink:RJC:OFFSet# (guarded): the RJC offset of scanner channel `suffix`
// (a channel below 10 answers an empty line and changes nothing).
void setScannerRjcOffset(scpi::CommandContext& context);
// ORVAlink:RJC:OFFSet#?: the RJC offset of channel `suffix` in "%.3f".
void scannerRjcOffsetQuery(scpi::CommandContext& context);

}  // namespace varnex::calibration
