#pragma once
// Stop request, running flag and port number of one command channel. The
// exports write them on the host application's thread and the channel thread
// reads and writes them, so every flag is atomic. A stop request also raises
// the channel's stop signal, so that every wait of the channel (for a client,
// for input, a command's long wait) ends at once without polling the flag.

#include <atomic>
#include <cstdint>
#include <thread>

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

  // The thread that serves the channel's lines (ServingChannel); no thread
  // otherwise.
  std::atomic<std::thread::id> servingThread{};
};

ChannelControl& serialControlA();
ChannelControl& serialControlB();
ChannelControl& ethernetControl();

// "serial A", "serial B" or "ethernet" for the three channels' blocks; ""
// for any other.
const char* channelName(const ChannelControl& control);

// The channel of the three whose lines this thread serves, for what a
// handler keeps per channel (the pacing of wrong passwords) and for its stop
// request; nullptr on a thread that serves none (the host application's, a
// test's).
ChannelControl* servingChannel();

// Marks this thread as serving `control` for the object's lifetime.
class ServingChannel {
 public:
  explicit ServingChannel(ChannelControl& control);
  ~ServingChannel();
  ServingChannel(const ServingChannel&) = delete;
  ServingChannel& operator=(const ServingChannel&) = delete;

 private:
  ChannelControl& control_;
  std::thread::id previous_;
};

}  // namespace varnex
