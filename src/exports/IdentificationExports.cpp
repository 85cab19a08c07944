// The identification export.
#include "MeasurementSystem.h"
#include "base/TextBuffer.h"
#include "commands/IdentificationCommands.h"
#include "core/Instrument.h"

extern "C" {

// Takes no lock: the texts come from the calibration's published copy of
// its record, whole however the channel threads change it meanwhile. A null
// buffer or capacity, or a capacity of 0, writes nothing and reports a cut.
int32_t GetID(char* buffer, const uint32_t* capacity) {
  if (buffer == nullptr || capacity == nullptr || *capacity == 0) return varnex::TextTruncated;
  const uint32_t size = *capacity;
  varnex::MeasurementSystem& instrument = varnex::MeasurementSystem::instance();
  varnex::TextBuffer reply(buffer, size);
  return varnex::commands::appendInstrumentIdentification(instrument, reply, size);
}

}  // extern "C"
