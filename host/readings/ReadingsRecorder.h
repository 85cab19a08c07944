#pragma once
// The host's readings into the log and the live streams: the ReadingSink
// the measurement cycle and the measuring side hand their readings to.

#include "postbox/ReadingSink.h"
#include "readings/ReadingsHub.h"
#include "readings/ReadingsLog.h"

namespace varnex::host::readings {

LoggedReading loggedReadingOf(const Reading& reading, std::string_view probe);

class ReadingsRecorder final : public ReadingSink {
 public:
  // `log` may be null (no log: the readings only reach the streams). Both
  // must outlive the recorder.
  ReadingsRecorder(ReadingsLog* log, ReadingsHub& hub) : log_(log), hub_(hub) {}

  void take(const Reading& reading, std::string_view probe) noexcept override;

 private:
  ReadingsLog* const log_;
  ReadingsHub& hub_;
};

}  // namespace varnex::host::readings
