#pragma once
// Handlers of the remote-mode commands, run by the dispatcher with the
// command lock held.

#include <cstdint>

#include "scpi/Command.h"

namespace varnex::hostlink {

// Tags of the remote-mode rows.
enum RemoteTag : uint32_t { RemoteOff = 0, RemoteOn = 1 };

// [VARNex:]REMote and [VARNex:]LOCal: remote mode as the tag says; no reply.
void setRemote(scpi::CommandContext& context);

}  // namespace varnex::hostlink
