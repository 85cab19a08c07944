#pragma once
// The life of a command channel's thread, the same for the serial channels
// and the Ethernet server: a start creates one thread unless the channel has
// one, a stop only requests the end, the thread clears the running flag when
// it leaves and `threadActive` as its very last action.

#include <cstdint>

#include "core/ChannelControl.h"

namespace varnex {

// What a channel thread runs: serves the channel of `control` until its stop
// request. It may set and clear the running flag itself; the thread clears
// it again after `serve` returns.
using ChannelBody = void (*)(ChannelControl& control);

// Starts `serve` on a new thread for the channel of `control`, with
// `portNumber` stored and the stop request cleared. Refused (false) while the
// running flag is set, or while another thread of the channel is starting,
// running or ending; a thread that has just cleared its running flag is
// waited out for a moment instead. False also when no thread could be made.
bool startChannelThread(ChannelControl& control, uint32_t portNumber, ChannelBody serve);

// Sets the stop request; the thread sees it within one pass of its loop.
void requestChannelStop(ChannelControl& control);

}  // namespace varnex
