#pragma once
// A measurement sequence on the simulated board with a fake scanner link:
// the fake records every scanner step and fails the ones a test asks it to.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "calibration/CalibrationRecord.h"
#include "core/Instrument.h"
#include "measurement/FrontEnd.h"
#include "measurement/MeasurementSequence.h"
#include "measurement/MeasurementSetup.h"
#include "platform/Sync.h"
#include "platform/ThreadSafety.h"
#include "sim/board/SimBoard.h"

namespace varnex::test {

// Steps are recorded as "OPEN 11", "POS 12", "NEG 12", "3WIR 12", "TEMP 12".
class FakeScanners final : public ScannerSwitching {
 public:
  platform::Mutex& measurementLock() const override RETURN_CAPABILITY(lock_) { return lock_; }
  bool hasScannerPort() const override { return port; }
  bool closePositive(int32_t channel) override { return step("POS", channel); }
  bool closeNegative(int32_t channel) override { return step("NEG", channel); }
  bool closeThreeWire(int32_t channel) override { return step("3WIR", channel); }
  bool open(int32_t channel) override { return step("OPEN", channel); }
  bool queryRjcTemperature(int32_t channel, double& value) override {
    if (!step("TEMP", channel)) return false;
    value = rjcAnswer;
    return true;
  }

  bool port = true;
  double rjcAnswer = 0.0;
  // Step text -> how many of its next attempts fail.
  std::map<std::string, int> failures;
  std::vector<std::string> log;

  // As made: a port, every step acknowledged, nothing recorded.
  void reset() {
    port = true;
    rjcAnswer = 0.0;
    failures.clear();
    log.clear();
  }

 private:
  bool step(const char* what, int32_t channel) {
    const std::string text = std::string(what) + " " + std::to_string(channel);
    log.push_back(text);
    auto it = failures.find(text);
    if (it != failures.end() && it->second > 0) {
      --it->second;
      return false;
    }
    return true;
  }

  mutable platform::Mutex lock_;
};

// With four scanners known: channels 1..3 internal, 10..47 (units 0..7)
// belong to the scanner of their tens digit.
inline std::optional<ChannelOwner> fourScanners(int32_t channel) {
  if (channel >= 1 && channel <= 3) return ChannelOwner{};
  if (channel < 10 || channel > 47 || channel % 10 >= 8) return std::nullopt;
  return ChannelOwner{channel / 10};
}

// A setup for `channel` and `function`; the channel must be one the
// instrument accepts (every scanner channel, see MeasurementEnvironment.cpp).
inline MeasurementSetup setupOn(int32_t channel, Function function, uint32_t range = 1, uint32_t wires = 4,
                                bool root2 = false) {
  MeasurementSetup setup;
  EXPECT_TRUE(setup.setChannel(channel, MeasurementSystem::instance())) << channel;
  setup.setFunction(function);
  setup.setRange(range);
  EXPECT_TRUE(setup.setWires(wires));
  setup.setRoot2Current(root2);
  return setup;
}

class MeasurementRig : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  void TearDown() override { sim::reset(); }

  // A front-end as after construction, a default calibration, a scanner
  // link that acknowledges everything, no override, no recorded call.
  void fresh() {
    sim::reset();
    frontEnd.frame() = Frame{};
    frontEnd.applied() = AppliedState{};
    overrides.setRjcFiltered(true);
    ASSERT_TRUE(frontEnd.open());
    calibration.setDefaults();
    scanners.reset();
    overrides.clearResult();
    overrides.clearRjc();
    sim::clearCalls();
  }

  MeasurementSequence sequence() {
    return MeasurementSequence(MeasurementDeps{frontEnd, calibration, scanners, fourScanners, overrides});
  }

  FrontEnd frontEnd;
  CalibrationRecord calibration;
  FakeScanners scanners;
  TestOverrides overrides;
};

}  // namespace varnex::test
