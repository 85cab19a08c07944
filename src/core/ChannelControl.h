#pragma once
// Stop request, running flag and port number of one command channel. The
// exports write them on the host application's thread and the channel thread
// reads and writes them, so every flag is atomic. A stop request also raises
// the channel's stop signal, so that every wait of the channel (for a client,
// for input, a command's long wait) ends at once without polling the flag.

#include <atomic>
#include <cstdint>

#include "platform/Sync.h"

namespace varnex {

struct ChannelControl {
  std::atomic<bool> stopRequest{false};
  std::atomic<bool> running{false};
  std::atomic<uint32_t> portNumber{0};
  // Set by a start export from the moment it creates the thread until the
  // thread has ended, so that a channel never runs two threads (the running
  // flag alone is still clear before the thread's first pass).
  std::atomic<bool> threadActive{false};
  // Raised with the stop request, cleared with it.
  platform::WakeSignal stopSignal;

  // Sets the stop request and raises the stop signal.
  void requestStop() noexcept {
    stopRequest.store(true);
    stopSignal.raise();
  }
  // Clears both, before a new thread of the channel starts.
  void clearStop() noexcept {
    stopRequest.store(false);
    stopSignal.clear();
  }
};

ChannelControl& serialControlA();
ChannelControl& serialControlB();
ChannelControl& ethernetControl();

}  // namespace varnex
