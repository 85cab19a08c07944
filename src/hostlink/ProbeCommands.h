#pragma once
// Handlers of the probe-database commands, run by the dispatcher with the
// command lock held.

#include "scpi/Command.h"

namespace varnex::hostlink {

// PROBe:LOCK: locks the probe database; no reply.
void lockProbeDatabase(scpi::CommandContext& context);

}  // namespace varnex::hostlink
