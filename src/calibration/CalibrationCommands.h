#pragma once
// Handlers of the calibration commands, run by the dispatcher with the
// command lock held. Each reply ends in its CR.

#include <cstdint>

#include "scpi/Command.h"

namespace varnex::calibration {

// Tags of the text queries: which identification text a row reads.
enum CalibrationText : uint32_t { TextName, TextCompany, TextLocation, TextTemperature };
// Tags of the identification queries: the texts in force, or those of the
// last stored record line.
enum IdentificationTexts : uint32_t { IdentificationInForce, IdentificationLast };

void lockCalibration(scpi::CommandContext& context);      // CALibrate:LOCK
// CALibrate:NAMe?, :COMPany?, :LOCation?, :TEMPerature?: the tag's text.
void textQuery(scpi::CommandContext& context);
// CALibrate:IDENtification? and :IDENtification:LAST?: the four texts
// joined by commas.
void identificationQuery(scpi::CommandContext& context);

}  // namespace varnex::calibration
