#include "channels/SerialChannel.h"

#include <mutex>

#include "channels/CommandLoop.h"
#include "core/Instrument.h"
#include "measurement/MeasurementSetup.h"
#include "platform/Time.h"
#include "serial/SerialPort.h"

namespace varnex {
namespace {

// Longest wait for a line when the channel is idle; a stop request ends it
// at once, an arriving line as soon as it comes.
constexpr uint32_t kIdleWaitMs = 50;
// Pace of the attempts to open the port again after its line hung up.
constexpr uint32_t kReopenIntervalMs = 1000;

// The COM port as the channel's line transport. Every reception step first
// lets the scanner link search the port if it has not been searched yet.
// After a hang-up it tries to open the port again about once a second and
// serves it again as soon as it is back.
class SerialLineTransport final : public LineTransport {
 public:
  SerialLineTransport(SerialChannel& channel, MeasurementSystem& instrument)
      : channel_(channel), instrument_(instrument), stopWait_(*channel.control) {}

  bool receiveLine(const char*& line) override {
    SerialPort& port = *channel_.port;
    if (port.hungUp()) {
      if (platform::elapsedSince(lastReopen_) >= kReopenIntervalMs) {
        lastReopen_ = platform::tickCount();
        (void)port.reopen();
      }
      if (port.hungUp()) {
        pauseChannel(*channel_.control, kIdleWaitMs);
        return false;
      }
    }
    instrument_.scanner.searchPortIfNeeded(port);
    if (port.readLine(channel_.line)) {
      line = channel_.line;
      return true;
    }
    pauseChannel(*channel_.control, kIdleWaitMs, [&](int64_t microseconds) {
      const platform::SerialWait wait = port.awaitInput(microseconds);
      if (wait == platform::SerialWait::HungUp) lastReopen_ = platform::tickCount();
      return wait == platform::SerialWait::Ready;
    });
    return false;
  }
  void sendReply(const char* text, size_t) override { (void)channel_.port->writeText(text); }
  void lineServed() override { channel_.port->clearLine(); }
  platform::CommandWait& commandWait() override { return stopWait_; }

 private:
  SerialChannel& channel_;
  MeasurementSystem& instrument_;
  ChannelStopWait stopWait_;
  uint32_t lastReopen_ = 0;
};

// The scanner link may hold this port as the scanners' port; it is released
// under the measurement lock (which every scanner transaction holds) before
// the port goes away.
void releaseScannerPort(MeasurementSystem& instrument, SerialPort& port) { instrument.scanner.releasePort(port); }

}  // namespace

void runSerialChannel(ChannelControl& control) {
  {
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
      instrument.scanner.noteSerialChannelStarted();
      serveCommandLines(control, transport, setup);
    }  // the channel's end sets the stop request
    releaseScannerPort(instrument, port);
  }  // the port is closed
  // Last: a host application that sees the channel stopped may unload the
  // library or end the process, and nothing of the channel may run after.
  control.running = false;
}

}  // namespace varnex
