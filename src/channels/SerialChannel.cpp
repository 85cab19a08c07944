#include "channels/SerialChannel.h"

#include <mutex>

#include "commands/CommandTable.h"
#include "core/Instrument.h"
#include "core/MeasurementSetup.h"
#include "platform/Thread.h"
#include "scpi/Dispatcher.h"
#include "serial/SerialPort.h"

namespace varnex {
namespace {

constexpr uint32_t kReplyCapacity = 1024;
// Longest wait for a line when the channel is idle; a stop request is seen
// within it, an arriving line ends it at once.
constexpr uint32_t kIdleWaitMs = 50;

void serveLines(SerialChannel& channel, MeasurementSetup& setup) {
  char reply[kReplyCapacity] = {};
  const uint32_t capacity = kReplyCapacity;
  MeasurementSystem& instrument = MeasurementSystem::instance();
  instrument.scanner.noteSerialChannelStarted();
  ChannelControl& control = *channel.control;
  SerialPort& port = *channel.port;
  while (!control.stopRequest) {
    instrument.scanner.searchPortIfNeeded(port);
    if (port.readLine(channel.line)) {
      commands::CommandDispatcher(instrument, scpi::GetCommandLock(), channel.line, setup, reply, &capacity);
      reply[kReplyCapacity - 1] = '\0';
      (void)port.writeText(reply);
      port.clearLine();
      reply[0] = '\0';
    } else {
      port.waitForInput(kIdleWaitMs);
    }
    control.running = true;
  }
}

// The scanner link may hold this port as the scanners' port; it is released
// under the measurement lock (which every scanner transaction holds) before
// the port goes away.
void releaseScannerPort(SerialPort& port) { MeasurementSystem::instance().scanner.releasePort(port); }

}  // namespace

void runSerialChannel(ChannelControl& control) {
  MeasurementSetup setup;
  SerialPort port;
  port.setPortNumber(static_cast<uint16_t>(control.portNumber & 0xFFFFu));
  port.setBaudRate(9600);
  port.setDataBits(8);
  port.setParity('N');
  port.setStopBits(1);
  (void)port.open();  // a port that did not open leaves the channel idle
  {
    SerialChannel channel(&port, &control);
    serveLines(channel, setup);
    control.running = false;
  }  // the channel's end sets the stop request
  releaseScannerPort(port);
}

int32_t startSerialChannel(ChannelControl& control, uint32_t comPort) {
  if (control.running) return 0;
  bool idle = false;
  if (!control.threadActive.compare_exchange_strong(idle, true)) return 0;
  control.portNumber = comPort;
  control.stopRequest = false;
  ChannelControl* block = &control;
  const bool started = platform::startThread([block] {
    runSerialChannel(*block);
    block->threadActive = false;  // the thread's last action
  });
  if (!started) {
    control.threadActive = false;
    return 0;
  }
  return 1;
}

}  // namespace varnex
