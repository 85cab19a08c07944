/*
 * Builds the identification reply from a single view of the calibration record, putting a fixed
 * text in place of the details when they exceed the capacity, and answers the TEST command. The
 * handler adds the reply's end, so direct callers of the append function get none.
 */
#include "commands/IdentificationCommands.h"

#include <cstdint>
#include <memory>

#include "base/Replies.h"
#include "core/Instrument.h"

namespace varnex::commands {
namespace {
// Two commas and the version text.
constexpr uint64_t kFixedCharacters = 7;
}  // namespace

TextStatus appendInstrumentIdentification(const MeasurementSystem& instrument, TextBuffer& reply,
                                          size_t replyCapacity) {
  // Holding the shared pointer keeps the record alive while the reference below is in use.
  const std::shared_ptr<const CalibrationRecord> view = instrument.calibration.view();
  const CalibrationRecord& record = *view;
  reply.append(replies::kManufacturer);
  // The 64-bit sum cannot wrap where size_t is 32 bits.
  const uint64_t needed = uint64_t{record.model().size()} + record.serialNumber().size() + kFixedCharacters;
  // replyCapacity - 1 without wrapping for a capacity of 0
  if (replyCapacity > 0 && needed < uint64_t{replyCapacity} - 1) {
    reply.append(record.model());
    reply.append(',');
    reply.append(record.serialNumber());
    reply.append(',');
    reply.append(kLibraryVersion);
  } else {
    reply.append(replies::kStringTooLong);
  }
  return reply.status();
}

void identificationQuery(scpi::CommandContext& context) {
  appendInstrumentIdentification(context.instrument, context.reply, context.reply.capacity());
  context.reply.append(replies::kEnd);
}

void testCommand(scpi::CommandContext& context) { context.reply.append(replies::kTestReply); }

}  // namespace varnex::commands
