#pragma once
// Handlers of the measurement-reporting commands, run by the dispatcher with
// the command lock held.

#include "scpi/Command.h"

namespace varnex::hostlink {

// MONitor#? <seconds>: waits, with the command lock released, for the next
// report of the header's channel and replies with it, "Channel Not Enabled"
// or "Timeout", then CR. Replies nothing when the time-out cannot be read.
void monitorQuery(scpi::CommandContext& context);
// REPort# <text>,<text>: reports a reading for the header's channel as the
// host application would; no reply.
void reportReading(scpi::CommandContext& context);

}  // namespace varnex::hostlink
