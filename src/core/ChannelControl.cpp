#include "core/ChannelControl.h"

namespace varnex {
namespace {
// Static initialisation clears the running flags; stop requests and ports
// start at zero.
ChannelControl gSerialA;
ChannelControl gSerialB;
ChannelControl gEthernet;
thread_local ChannelControl* gServing = nullptr;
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

ChannelControl* servingChannel() { return gServing; }

ServingChannel::ServingChannel(ChannelControl& control) : previous_(gServing) { gServing = &control; }
ServingChannel::~ServingChannel() { gServing = previous_; }

}  // namespace varnex
