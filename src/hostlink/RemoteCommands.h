#pragma once
// Handlers of the remote-mode commands and of TEST:SCPI, run by the dispatcher with the
// command lock held.

#include <cstdint>

#include "scpi/Command.h"

namespace varnex::hostlink {

// Tags of the remote-mode rows.
enum RemoteTag : uint32_t { RemoteOff = 0, RemoteOn = 1 };

// [VARNex:]REMote and [VARNex:]LOCal: remote mode as the tag says; no reply.
void setRemote(scpi::CommandContext& context);

// TEST:SCPI <state>,<probe>,<command + 1>,<text>: plays the host
// application's part of the Postbox from a command line. The text returned
// runs from the fourth parameter's first character to the end of the line,
// its CR included. Replaces the reply with the trace of the change.
void testPostbox(scpi::CommandContext& context);

}  // namespace varnex::hostlink
