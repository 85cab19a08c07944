/*
 * Owns the three channels' control blocks and identifies them by address or by serving thread:
 * ServingChannel writes its thread's id into a block, and servingChannel looks for the caller's id
 * there.
 */
#include "core/ChannelControl.h"

namespace varnex {
namespace {
// Static initialisation clears the running flags; stop requests and ports
// start at zero.
ChannelControl gSerialA;
ChannelControl gSerialB;
ChannelControl gEthernet;
}  // namespace

ChannelControl& serialControlA() { return gSerialA; }
ChannelControl& serialControlB() { return gSerialB; }
ChannelControl& ethernetControl() { return gEthernet; }

const char* channelName(const ChannelControl& control) {
  if (&control == &gSerialA) return "serial A";
  if (&control == &gSerialB) return "serial B";
  if (&control == &gEthernet) return "ethernet";
  return "";
}

ChannelControl* servingChannel() {
  const std::thread::id self = std::this_thread::get_id();
  for (ChannelControl* control : {&gSerialA, &gSerialB, &gEthernet}) {
    if (control->servingThread.load() == self) return control;
  }
  return nullptr;
}

ServingChannel::ServingChannel(ChannelControl& control)
    : control_(control), previous_(control.servingThread.exchange(std::this_thread::get_id())) {}
// Puts back the id found at construction instead of clearing it, so nested objects on one channel
// must end in reverse order.
ServingChannel::~ServingChannel() { control_.servingThread.store(previous_); }

}  // namespace varnex
