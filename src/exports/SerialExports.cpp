// Exports of the serial command channels A and B. None takes a lock; the
// channel control blocks are atomic.
#include "MeasurementSystem.h"
#include "channels/ChannelThread.h"
#include "channels/SerialChannel.h"
#include "core/ChannelControl.h"

using varnex::requestChannelStop;
using varnex::runSerialChannel;
using varnex::serialControlA;
using varnex::serialControlB;
using varnex::startChannelThread;

extern "C" {

VarnexBool StartSerialProcessingA(uint32_t comPort) {
  return startChannelThread(serialControlA(), comPort, runSerialChannel) ? 1 : 0;
}
VarnexBool StartSerialProcessingB(uint32_t comPort) {
  return startChannelThread(serialControlB(), comPort, runSerialChannel) ? 1 : 0;
}

VarnexBool StopSerialProcessingA(void) {
  requestChannelStop(serialControlA());
  return 1;
}
VarnexBool StopSerialProcessingB(void) {
  requestChannelStop(serialControlB());
  return 1;
}

VarnexBool IsSerialProcessingARunning(void) { return serialControlA().running ? 1 : 0; }
VarnexBool IsSerialProcessingBRunning(void) { return serialControlB().running ? 1 : 0; }

}  // extern "C"
