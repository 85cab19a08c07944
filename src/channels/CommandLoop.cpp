/*
 * Turns each line a transport delivers into one dispatched command and one reply, using a reply
 * buffer on the calling thread's own stack.
 */
#include "channels/CommandLoop.h"

#include <cstdint>
#include <cstring>

#include "commands/CommandTable.h"
#include "measurement/MeasurementSetup.h"
#include "scpi/Dispatcher.h"

namespace varnex {

void serveCommandLines(ChannelControl& control, LineTransport& transport, MeasurementSetup& setup) {
  char reply[kReplyCapacity] = {};
  const uint32_t capacity = kReplyCapacity;
  const ServingChannel serving(control);
  while (!control.stopRequest.load()) {
    const char* line = nullptr;
    if (transport.receiveLine(line)) {
      const platform::CommandWaitScope waits(transport.commandWait());
      commands::CommandDispatcher(scpi::GetCommandLock(), line, setup, reply, &capacity);
      // Bounds the strlen below to the array, whatever the dispatch left in it.
      reply[kReplyCapacity - 1] = '\0';
      transport.sendReply(reply, std::strlen(reply));
      transport.lineServed();
      reply[0] = '\0';
    }
    // Also reached when no line came, so an idle channel still reports running.
    control.running.store(true);
  }
}

}  // namespace varnex
