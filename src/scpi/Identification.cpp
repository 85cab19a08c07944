/*
 * Builds the comma-separated identity reply from the instrument's calibration record and the
 * library version, and holds two command handlers that append to the reply of their
 * CommandContext.
 */
#include "scpi/Identification.h"

#include <cstdint>

namespace varnex::scpi {
namespace {
constexpr const char* kManufacturer = "Ostrovan,";
constexpr const char* kTooLong = "STRING TOO LONG";
// Two commas and the version text.
constexpr uint64_t kFixedCharacters = 7;
}  // namespace

TextStatus appendInstrumentIdentification(const MeasurementSystem& instrument, TextBuffer& reply,
                                          size_t replyCapacity) {
  const CalibrationRecord& record = instrument.calibration;
  // Each append runs even after an earlier one was cut; `cut` only gathers the results for the
  // returned status.
  bool cut = reply.append(kManufacturer) != TextFitted;
  // A model of 6 and a serial number of 10 characters need 23, which passes from a capacity of 25
  // upwards.
  const uint64_t needed = uint64_t{record.model().size()} + record.serialNumber().size() + kFixedCharacters;
  // replyCapacity - 1 without wrapping for a capacity of 0
  if (replyCapacity > 0 && needed < uint64_t{replyCapacity} - 1) {
    cut |= reply.append(record.model()) != TextFitted;
    cut |= reply.append(',') != TextFitted;
    cut |= reply.append(record.serialNumber()) != TextFitted;
    cut |= reply.append(',') != TextFitted;
    cut |= reply.append(kLibraryVersion) != TextFitted;
  } else {
    cut |= reply.append(kTooLong) != TextFitted;
  }
  return cut ? TextTruncated : TextFitted;
}

void identificationQuery(CommandContext& context) {
  appendInstrumentIdentification(MeasurementSystem::instance(), context.reply, context.reply.capacity());
}

void testCommand(CommandContext& context) { context.reply.append("YOU TYPED TEST!\r"); }

}  // namespace varnex::scpi
