// Whether the calibration in force is on the card, as the host application
// tells it: fake exports over a record in force, against a history written
// on a test card.
#include "CalibrationOnCard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "calibration/Adjustments.h"
#include "calibration/CalibrationFile.h"
#include "calibration/CalibrationRecord.h"
#include "platform/Settings.h"
#include "support/TestCard.h"

namespace varnex::host {
namespace {

CalibrationRecord gInForce;  // what the fake exports answer from

int32_t fakeGetId(char* buffer, const uint32_t* capacity) {
  const std::string text =
      "Ostrovan," + std::string(gInForce.model()) + "," + std::string(gInForce.serialNumber()) + ",4.0.0\r";
  std::strncat(buffer, text.c_str(), *capacity - std::strlen(buffer) - 1);
  return 0;
}
int32_t fakeIsCalibrationValid(uint32_t* code) { return gInForce.isValid(*code) ? 1 : 0; }
void fakeRecoveryKey(char* buffer, const uint32_t* capacity, int32_t slot) {
  gInForce.recoveryKey(buffer, *capacity, slot);
}
void fakeResistanceGain(uint32_t range, uint32_t current, double* gain) {
  (void)gInForce.getResistanceGain(range, current, *gain);
}
void fakeVoltageGain(double* gain) { (void)gInForce.getVoltageGain(*gain); }
int32_t fakeVoltageOffset(uint32_t channel, double* offset) {
  return gInForce.getVoltageOffset(static_cast<int32_t>(channel), *offset) ? 1 : 0;
}
void fakeCurrentGain(double* gain) { (void)gInForce.getCurrentGain(*gain); }
int32_t fakeRjcOffset(int32_t, double* offset) { return gInForce.getRjcOffset(*offset) ? 1 : 0; }

const CalibrationCalls kCalls = [] {
  CalibrationCalls c;
  c.GetID = fakeGetId;
  c.IsCalibrationValid = fakeIsCalibrationValid;
  c.GetPasswordRecoveryKey = fakeRecoveryKey;
  c.GetResistanceGain = fakeResistanceGain;
  c.GetVoltageGain = fakeVoltageGain;
  c.GetVoltageOffset = fakeVoltageOffset;
  c.GetCurrentGain = fakeCurrentGain;
  c.GetRJCOffset = fakeRjcOffset;
  return c;
}();

class CalibrationOnCard : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::makeTempFolder("varnex-on-card");
    test::writeFactoryCard(root_);
    platform::overrideCardRoot(root_);
    gInForce.setDefaults();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // Stores the record in force as the library does.
  void Store() { ASSERT_TRUE(CalibrationFile().appendRecord(gInForce)); }

  std::string root_;
};

TEST_F(CalibrationOnCard, EachChangeNotOnTheCardIsNamedAndAStoreEndsIt) {
  struct Case {
    const char* name;
    void (*change)(CalibrationRecord&);
    const char* said;
  };
  const Case cases[] = {
      {"current gain", [](CalibrationRecord& r) { adjustments::adjustCurrentGain(r, 0.99, ""); },
       "current gain 9.900000000E-01 (on the card 1.000000000E+00)"},
      {"range 5 gain", [](CalibrationRecord& r) { adjustments::adjustResistanceGain(r, 5, 0, 1.002, ""); },
       "resistance gain of range 5 1.002000000E+00 (on the card 1.000000000E+00)"},
      {"status (after the two gains)", [](CalibrationRecord& r) { r.markAdjusted(0x20); },
       "calibration status 130 (on the card 110)"},
      {"probe password", [](CalibrationRecord& r) { r.setPassword("probes-2", 0); },
       "probe database password (the card holds the one before)"},
      {"serial number", [](CalibrationRecord& r) { r.setSerialNumber("SN-2"); },
       "model and serial number Varnex,SN-2 (on the card Varnex,Not Specified)"},
  };
  Store();
  EXPECT_EQ(unstoredCalibration(kCalls), "");
  for (const Case& c : cases) {
    c.change(gInForce);
    EXPECT_EQ(unstoredCalibration(kCalls), c.said) << c.name;
    Store();
    EXPECT_EQ(unstoredCalibration(kCalls), "") << c.name;
  }
}

// What the history cannot tell apart is no difference: a constant beyond
// the digits written, and the serial-number text of a card missing at the
// start while nothing has been stored.
TEST_F(CalibrationOnCard, WhatTheHistoryCannotTellApartIsNoDifference) {
  EXPECT_EQ(unstoredCalibration(kCalls), "");  // no record line: the factory record
  gInForce.setSerialNumber("SD-Card Missing");
  EXPECT_EQ(unstoredCalibration(kCalls), "");
  gInForce.setSerialNumber("Not Specified");
  ASSERT_EQ(adjustments::adjustVoltageGain(gInForce, 1.0 + 1e-13, "", ""), Change::Done);
  Store();  // reads back as 1.0 exactly
  EXPECT_EQ(unstoredCalibration(kCalls), "");
}

}  // namespace
}  // namespace varnex::host
