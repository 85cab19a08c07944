/*
 * Turns each reading into its logged form, then passes it to the hub and, where there is one, to
 * the log.
 */
#include "readings/ReadingsRecorder.h"

namespace varnex::host::readings {

LoggedReading loggedReadingOf(const Reading& reading, std::string_view probe) {
  LoggedReading r;
  r.time = std::chrono::duration_cast<std::chrono::microseconds>(reading.time.time_since_epoch()).count();
  r.channel = reading.channel;
  r.value = reading.value;
  r.unit = reading.unit;
  r.probe = std::string(probe);
  r.error = reading.error;
  return r;
}

void ReadingsRecorder::take(const Reading& reading, std::string_view probe) noexcept {
  // Readings without a positive channel reach neither the hub nor the log.
  if (reading.channel <= 0) return;
  try {
    LoggedReading r = loggedReadingOf(reading, probe);
    // Published first, because the move into the log gives up the texts of `r`.
    hub_.publish(r);
    if (log_ != nullptr) log_->record(std::move(r));
  } catch (...) {
    // No memory for a copy: this reading is not logged.
  }
}

}  // namespace varnex::host::readings
