// Exports of the serial command channels A and B. None takes a lock; the
// channel control blocks are atomic.
#include "MeasurementSystem.h"
#include "channels/SerialChannel.h"
#include "core/ChannelControl.h"

using varnex::serialControlA;
using varnex::serialControlB;
using varnex::startSerialChannel;

extern "C" {

VarnexBool StartSerialProcessingA(uint32_t comPort) { return startSerialChannel(serialControlA(), comPort); }
VarnexBool StartSerialProcessingB(uint32_t comPort) { return startSerialChannel(serialControlB(), comPort); }

VarnexBool StopSerialProcessingA(void) {
  serialControlA().stopRequest = true;
  return 1;
}
VarnexBool StopSerialProcessingB(void) {
  serialControlB().stopRequest = true;
  return 1;
}

VarnexBool IsSerialProcessingARunning(void) { return serialControlA().running ? 1 : 0; }
VarnexBool IsSerialProcessingBRunning(void) { return serialControlB().running ? 1 : 0; }

}  // extern "C"
