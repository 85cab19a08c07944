// PLACEHOLDER until the command table lands: answers *IDN? only, so that the
// command channels can be exercised. Replaced by the real dispatcher.
#include "scpi/Dispatcher.h"

#include <cstring>
#include <mutex>

#include "core/MeasurementSystem.h"
#include "core/TextBuffer.h"

namespace varnex::scpi {

platform::CriticalSection& GetCommandLock() {
  static platform::CriticalSection* const lock = new platform::CriticalSection();
  return *lock;
}

void CommandDispatcher(platform::CriticalSection& lock, const char* line, MeasurementSetup&, char* reply,
                       const uint32_t* replyCapacity) {
  std::lock_guard<platform::CriticalSection> guard(lock);
  TextBuffer out(reply, *replyCapacity);
  if (std::strncmp(line, "*IDN?", 5) == 0) {
    auto& cal = MeasurementSystem::instance().calibration;
    out.append("Ostrovan,");
    out.append(cal.model());
    out.append(",");
    out.append(cal.serialNumber());
    out.append(",4.0.0\r");
  } else if (line[0] != '\r' && line[0] != '\0') {
    out.append("Error: UNKNOWN COMMAND\r");
  }
}

}  // namespace varnex::scpi
