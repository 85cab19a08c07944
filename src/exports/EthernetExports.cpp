// Exports of the Ethernet command server. None takes a lock; the stop export
// only requests the stop and returns at once.
#include "MeasurementSystem.h"
#include "channels/ChannelThread.h"
#include "channels/EthernetServer.h"
#include "core/ChannelControl.h"

using varnex::ethernetControl;

extern "C" {

VarnexBool StartEthernetProcessing(uint32_t tcpPort) {
  return varnex::startChannelThread(ethernetControl(), tcpPort, varnex::runEthernetServer) ? 1 : 0;
}

VarnexBool StopEthernetProcessing(void) {
  varnex::requestChannelStop(ethernetControl());
  return 1;
}

VarnexBool IsEthernetProcessingRunning(void) { return ethernetControl().running.load() ? 1 : 0; }

}  // extern "C"
