#include "calibration/CalibrationCommands.h"

#include "base/Replies.h"
#include "core/Instrument.h"

namespace varnex::calibration {

void lockCalibration(scpi::CommandContext& context) { context.instrument.calibration.record().lock(); }

void textQuery(scpi::CommandContext& context) {
  const CalibrationRecord& record = context.instrument.calibration.record();
  switch (context.tag) {
    case TextName: record.appendCalName(context.reply); break;
    case TextCompany: record.appendCalCompany(context.reply); break;
    case TextLocation: record.appendCalLocation(context.reply); break;
    case TextTemperature: record.appendCalTemperature(context.reply); break;
    default: break;
  }
  context.reply.append(replies::kEnd);
}

void identificationQuery(scpi::CommandContext& context) {
  const CalibrationRecord& record = context.instrument.calibration.record();
  if (context.tag == IdentificationLast) {
    record.appendLastIdentification(context.reply);
  } else {
    record.appendIdentification(context.reply);
  }
  context.reply.append(replies::kEnd);
}

}  // namespace varnex::calibration
