// The identification export.
#include <mutex>

#include "MeasurementSystem.h"
#include "base/TextBuffer.h"
#include "commands/IdentificationCommands.h"
#include "core/Instrument.h"
#include "scpi/Dispatcher.h"

extern "C" {

// Takes the command lock while it reads the model and serial-number texts,
// which calibration commands on the channel threads may be rewriting. A null
// buffer or capacity, or a capacity of 0, writes nothing and reports a cut.
int32_t GetID(char* buffer, const uint32_t* capacity) {
  if (buffer == nullptr || capacity == nullptr || *capacity == 0) return varnex::TextTruncated;
  const uint32_t size = *capacity;
  varnex::MeasurementSystem& instrument = varnex::MeasurementSystem::instance();
  std::lock_guard<varnex::platform::CriticalSection> guard(varnex::scpi::GetCommandLock());
  varnex::TextBuffer reply(buffer, size);
  return varnex::commands::appendInstrumentIdentification(instrument, reply, size);
}

}  // extern "C"
