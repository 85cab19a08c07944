#include "channels/SerialChannel.h"

#include <mutex>

#include "channels/CommandLoop.h"
#include "channels/SerialPort.h"
#include "core/MeasurementSetup.h"
#include "core/MeasurementSystem.h"

namespace varnex {
namespace {

// Longest wait for a line when the channel is idle; a stop request is seen
// within it, an arriving line ends it at once.
constexpr uint32_t kIdleWaitMs = 50;

// The COM port as the channel's line transport. Every reception step first
// lets the scanner link search the port if it has not been searched yet.
class SerialLineTransport final : public LineTransport {
 public:
  SerialLineTransport(SerialChannel& channel, MeasurementSystem& instrument)
      : channel_(channel), instrument_(instrument) {}

  bool receiveLine(const char*& line) override {
    instrument_.searchPortIfNeeded(channel_);
    if (channel_.port->readLine(channel_.line)) {
      line = channel_.line;
      return true;
    }
    channel_.port->waitForInput(kIdleWaitMs);
    return false;
  }
  void sendReply(const char* text, size_t) override { (void)channel_.port->writeText(text); }
  void lineServed() override { channel_.port->clearLine(); }

 private:
  SerialChannel& channel_;
  MeasurementSystem& instrument_;
};

// The scanner link may hold this port as the scanners' port; it is released
// under the measurement lock (which every scanner transaction holds) before
// the port goes away.
void releaseScannerPort(MeasurementSystem& instrument, SerialPort& port) {
  std::lock_guard<platform::CriticalSection> guard(instrument.measurementLock);
  SerialPort* expected = &port;
  instrument.scannerPort.compare_exchange_strong(expected, nullptr);
}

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
  MeasurementSystem& instrument = MeasurementSystem::instance();
  {
    SerialChannel channel(&port, &control);
    SerialLineTransport transport(channel, instrument);
    instrument.noteSerialChannelStarted();
    serveCommandLines(control, transport, setup);
    control.running = false;
  }  // the channel's end sets the stop request
  releaseScannerPort(instrument, port);
}

}  // namespace varnex
