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

}  // namespace varnex
