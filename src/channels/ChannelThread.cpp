#include "channels/ChannelThread.h"

#include <chrono>
#include <thread>

#include "platform/Thread.h"

namespace varnex {

bool startChannelThread(ChannelControl& control, uint32_t portNumber, ChannelBody serve) {
  if (control.running.load()) return false;
  // A thread that has just cleared its running flag clears threadActive right
  // after; wait that moment out (bounded) instead of refusing the start.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  bool idle = false;
  while (!control.threadActive.compare_exchange_strong(idle, true)) {
    idle = false;
    if (control.running.load() || std::chrono::steady_clock::now() >= limit) return false;
    std::this_thread::yield();
  }
  control.portNumber.store(portNumber);
  control.clearStop();
  ChannelControl* block = &control;
  const bool started = platform::startThread([block, serve] {
    serve(*block);
    block->running.store(false);
    block->threadActive.store(false);  // last: from here on a start may make the next thread
  });
  if (!started) {
    control.threadActive.store(false);
    return false;
  }
  return true;
}

void requestChannelStop(ChannelControl& control) { control.requestStop(); }

}  // namespace varnex
