#pragma once
// The instrument's identification text "Ostrovan,<model>,<serial>,4.0.0",
// used by *IDN?, ORVAlink:LIST? and the GetID export, and the TEST command.

#include <cstddef>

#include "base/TextBuffer.h"
#include "scpi/Command.h"

namespace varnex {
class MeasurementSystem;
}

namespace varnex::commands {

// Appends the identification text (no "\r") after the text already in
// `reply`. When the model and serial number would not leave room in
// `replyCapacity` (m + s + 7 must stay below replyCapacity - 1, whatever the
// buffer already holds), "STRING TOO LONG" stands in their place. Every append
// is bounded by the buffer. Returns the buffer's status: TextTruncated when
// anything was cut, now or by an earlier write to the same buffer.
// Reads the two texts from the calibration's published copy of its record,
// so it needs no lock and never waits for a measurement.
TextStatus appendInstrumentIdentification(const MeasurementSystem& instrument, TextBuffer& reply, size_t replyCapacity);

// *IDN? and ORVAlink:LIST?: the identification text and its CR. Run without
// the command lock.
void identificationQuery(scpi::CommandContext& context);

// TEST: "YOU TYPED TEST!\r".
void testCommand(scpi::CommandContext& context);

}  // namespace varnex::commands
