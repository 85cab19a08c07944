#pragma once
// What the scanner suites share: a simulated scanner line serving one COM
// port of the instrument, with the computer's end of the line opened, and
// small helpers to wait in real time and to run a command line through the
// dispatcher.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "MeasurementSystem.h"
#include "core/ChannelControl.h"
#include "core/Instrument.h"
#include "measurement/MeasurementSetup.h"
#include "platform/Sync.h"
#include "platform/Time.h"
#include "sim/scanners/SimScannerBus.h"
#include "support/Dispatch.h"
#include "support/PollUntil.h"
#include "support/PseudoTerminal.h"
#include "support/TestCard.h"

namespace varnex::test {

// kRealLimit in the milliseconds the simulated bus and PtyEnd take.
inline constexpr int kRealLimitMs = static_cast<int>(kRealLimit.count());

// Single scanner transactions as a measurement makes them: under the
// measurement lock, taken for the one transaction.
inline bool closePositive(ScannerLink& link, int32_t channel) {
  const platform::MutexGuard guard(link.measurementLock());
  return link.closePositiveLocked(channel);
}
inline bool queryRjcTemperature(ScannerLink& link, int32_t channel, double& value) {
  const platform::MutexGuard guard(link.measurementLock());
  return link.queryRjcTemperatureLocked(channel, value);
}

// A scanner line on COM port `comPort`. `open` starts the bus and sets
// VARNEX_COM<comPort>; call it before any thread of the process runs (the
// environment is not thread-safe), then start the serial channel.
struct ScannerLine {
  sim::SimScannerBus bus;
  unsigned comPort = 0;
  std::unique_ptr<PtyEnd> computer;

  bool open(unsigned port) {
    comPort = port;
    if (!bus.start() || !bus.exportAsComPort(port)) return false;
    computer = std::make_unique<PtyEnd>(bus.computerDevicePath());
    return computer->isOpen();
  }

  // Types `line` on the computer's end and returns the next `lines` reply
  // lines (fewer when they do not come within the real-time limit).
  std::string ask(const std::string& line, int lines = 1) {
    if (!computer->write(line)) return "<write failed>";
    return computer->readLines(lines, kRealLimitMs);
  }

  void close() {
    computer.reset();
    bus.stop();
  }
};

// Starts serial channel A or B on `comPort` and waits for its first pass
// (which comes after the search of its port).
inline bool startChannel(char which, unsigned comPort) {
  const bool started = which == 'A' ? StartSerialProcessingA(comPort) != 0 : StartSerialProcessingB(comPort) != 0;
  if (!started) return false;
  return eventually(
      [which] { return (which == 'A' ? IsSerialProcessingARunning() : IsSerialProcessingBRunning()) != 0; });
}

// Stops the channel and waits until its thread has ended.
inline bool stopChannel(char which) {
  ChannelControl& control = which == 'A' ? serialControlA() : serialControlB();
  if (which == 'A') {
    StopSerialProcessingA();
  } else {
    StopSerialProcessingB();
  }
  return eventually([&control] { return !control.threadActive.load() && !control.running.load(); });
}

// The environment of a suite on one scanner line on COM port 2, served by
// serial channel A: a factory-fresh card, the scanners `placeScanners` puts
// on the bus, and the channel running once its search has sent its last
// command (the bus records commands on its own thread: that command may
// still be on its way when the channel runs, and must not land in the first
// test's list).
class ChannelAEnvironment : public ::testing::Environment {
 public:
  ChannelAEnvironment(ScannerLine& line, std::function<void(sim::SimScannerBus&)> placeScanners)
      : line_(line), placeScanners_(std::move(placeScanners)) {}
  void SetUp() override {
    useFactoryCard();
    placeScanners_(line_.bus);
    ASSERT_TRUE(line_.open(2));
    ASSERT_TRUE(startChannel('A', 2));
    ASSERT_TRUE(line_.bus.waitForCommand("ORVA:INIT 10", kRealLimitMs));
  }
  void TearDown() override {
    EXPECT_TRUE(stopChannel('A'));
    line_.close();
  }

 private:
  ScannerLine& line_;
  std::function<void(sim::SimScannerBus&)> placeScanners_;
};

// Runs one command line through the dispatcher on the library's instrument
// object, with one setup that every call of the suite shares, and returns
// the reply.
inline std::string dispatch(const std::string& line) {
  static MeasurementSetup setup;
  return Dispatch(MeasurementSystem::instance(), line, setup);
}

// Instrument milliseconds since `startTick`.
inline uint32_t scaledSince(uint32_t startTick) { return platform::elapsedSince(startTick); }

}  // namespace varnex::test
