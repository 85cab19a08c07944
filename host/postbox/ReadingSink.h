#pragma once
// Where the host's readings go beyond MONitor and RecentReadings: the
// readings log and its live streams (host/readings). The measurement cycle
// hands it every reading it makes, the measuring side every temperature it
// serves to a remote client.

#include <string_view>

#include "postbox/RecentReadings.h"

namespace varnex::host {

class ReadingSink {
 public:
  virtual ~ReadingSink() = default;
  // Takes one reading, made with `probe` (a designation, "probe N" for a
  // database probe, or the loop current's name). Called on the measuring
  // thread: it must return at once, never wait on a disk or a client, and
  // never throw.
  virtual void take(const Reading& reading, std::string_view probe) noexcept = 0;
};

}  // namespace varnex::host
