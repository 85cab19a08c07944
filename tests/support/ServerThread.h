#pragma once
// The state of the Ethernet command server's thread, for the suites that
// start and stop the server.

#include "core/ChannelControl.h"

namespace varnex::test {

// True when the server is neither running nor has its thread still active.
inline bool serverThreadEnded() { return !ethernetControl().running.load() && !ethernetControl().threadActive.load(); }

}  // namespace varnex::test
