// The instrument's calibration operations on a card of its own: every
// accepted change is one more history line, a refused one changes nothing,
// a change made while the card is out stays in force and reaches the card
// with the next store, and the RJC offset follows the channel it is for.
#include "calibration/Calibration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calibration/Adjustments.h"
#include "calibration/HistoryFile.h"
#include "support/PollUntil.h"
#include "support/TestInstrument.h"

namespace varnex {
namespace {

using test::recordLines;

class CalibrationOperations : public test::InstrumentTest {
 protected:
  Calibration& calibration() { return instrument->calibration; }
  size_t storedLines() { return recordLines(instrument.cardRoot()).size(); }
};

// One adjustment through the instrument: applied with a value, and where the
// value is read back.
struct Adjustment {
  const char* name;
  std::function<Change(Calibration&, double)> adjust;
  std::function<double(Calibration&)> read;
  double lowest;
  double highest;
  double justBelow;
  double justAbove;
};

std::vector<Adjustment> adjustments() {
  auto gain = [](uint32_t range, uint32_t current) {
    return [=](Calibration& c) {
      double v = 0.0;
      EXPECT_TRUE(c.getResistanceGain(range, current, v));
      return v;
    };
  };
  auto voltageOffset = [](uint32_t channel) {
    return [=](Calibration& c) {
      double v = -1.0;
      c.getVoltageOffset(channel, v);
      return v;
    };
  };
  return {
      {"resistance gain 0/1", [](Calibration& c, double v) { return c.adjustResistanceGain(0, 1, v, "n"); }, gain(0, 1),
       0.99, 1.01, 0.9899, 1.0101},
      {"resistance gain 5", [](Calibration& c, double v) { return c.adjustResistanceGain(5, 0, v, "n"); }, gain(5, 0),
       0.99, 1.01, 0.98999, 1.01001},
      {"voltage gain", [](Calibration& c, double v) { return c.adjustVoltageGain(v, "a", "b"); },
       [](Calibration& c) {
         double v = 0.0;
         c.getVoltageGain(v);
         return v;
       },
       0.98, 1.02, 0.9799, 1.0201},
      {"voltage offset 1", [](Calibration& c, double v) { return c.adjustVoltageOffset(1, v); }, voltageOffset(1),
       -1e-5, 1e-5, -1.0001e-5, 1.0001e-5},
      {"voltage offset 2", [](Calibration& c, double v) { return c.adjustVoltageOffset(2, v); }, voltageOffset(2),
       -1e-5, 1e-5, -1.0001e-5, 1.0001e-5},
      {"current gain", [](Calibration& c, double v) { return c.adjustCurrentGain(v, "c"); },
       [](Calibration& c) {
         double v = 0.0;
         c.getCurrentGain(v);
         return v;
       },
       0.98, 1.02, 0.9799, 1.0201},
      {"internal RJC offset", [](Calibration& c, double v) { return c.adjustRjcOffset(2, v, "x", "y", "z"); },
       [](Calibration& c) {
         double v = 0.0;
         EXPECT_TRUE(c.readRjcOffset(1, v));
         return v;
       },
       -10.0, 10.0, -10.01, 10.01},
  };
}

TEST_F(CalibrationOperations, EveryBoundIsStoredAndJustPastItNothingChanges) {
  for (const Adjustment& a : adjustments()) {
    for (double accepted : {a.lowest, a.highest}) {
      const size_t before = storedLines();
      EXPECT_EQ(a.adjust(calibration(), accepted), Change::Done) << a.name << " " << accepted;
      EXPECT_EQ(a.read(calibration()), accepted) << a.name;
      EXPECT_EQ(storedLines(), before + 1) << a.name;
    }
    for (double refused : {a.justBelow, a.justAbove}) {
      const double kept = a.read(calibration());
      const uint32_t status = calibration().record().calibrationStatus();
      const size_t before = storedLines();
      EXPECT_EQ(a.adjust(calibration(), refused), Change::Refused) << a.name << " " << refused;
      EXPECT_EQ(a.read(calibration()), kept) << a.name;
      EXPECT_EQ(calibration().record().calibrationStatus(), status) << a.name;
      EXPECT_EQ(storedLines(), before) << a.name;
    }
  }
}

TEST_F(CalibrationOperations, VoltageOffsetsExistOnlyForInputChannelsOneAndTwo) {
  for (uint32_t channel : {0u, 3u, 4u, 255u}) {
    EXPECT_EQ(calibration().adjustVoltageOffset(channel, 1e-6), Change::Refused) << channel;
    double offset = -1.0;
    calibration().getVoltageOffset(channel, offset);
    EXPECT_EQ(offset, 0.0) << channel;
  }
  EXPECT_EQ(storedLines(), 0u);
  EXPECT_EQ(calibration().record().calibrationStatus(), 0u);
}

// The limit is checked before the channel is looked at; an internal channel
// sets the one internal offset; a scanner channel without a scanner line is
// skipped (done, nothing stored); every other channel is refused.
TEST_F(CalibrationOperations, RjcOffsetFollowsTheChannelItIsFor) {
  ASSERT_TRUE(instrument->scanner.forceScanners(2));  // channels 10..17 and 20..27, no scanner line
  struct Case {
    int32_t channel;
    double offset;
    Change result;
    double internalAfter;  // the internal offset afterwards
    size_t linesAfter;
  };
  const Case cases[] = {
      {3, 2.5, Change::Done, 2.5, 1},  // any internal channel sets the one offset
      {1, -10.0, Change::Done, -10.0, 2},
      {12, 10.01, Change::Refused, -10.0, 2},  // the limit first, whatever the channel
      {12, 4.0, Change::Done, -10.0, 2},       // scanner channel, no line: nothing stored here
      {27, -4.0, Change::Done, -10.0, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calibration().adjustRjcOffset(c.channel, c.offset, "1", "2", "3"), c.result) << c.channel;
    double internal = 0.0;
    EXPECT_TRUE(calibration().readRjcOffset(2, internal));
    EXPECT_EQ(internal, c.internalAfter) << c.channel;
    EXPECT_EQ(storedLines(), c.linesAfter) << c.channel;
  }
  for (int32_t invalid : {0, 4, 9, 18, 28, 30, 47, 48, -1}) {
    EXPECT_EQ(calibration().adjustRjcOffset(invalid, 1.0, "", "", ""), Change::Refused) << invalid;
    double out = 123.0;
    EXPECT_FALSE(calibration().readRjcOffset(invalid, out)) << invalid;
    EXPECT_EQ(out, 123.0) << invalid;
  }
  double scanner = 123.0;
  EXPECT_TRUE(calibration().readRjcOffset(12, scanner));  // no line: reads as 0.0
  EXPECT_EQ(scanner, 0.0);
  EXPECT_EQ(calibration().record().calibrationStatus(), StatusRjcOffset);  // only the internal offset sets it
  EXPECT_EQ(storedLines(), 2u);
}

// Model, serial number, password and reset are never refused: their result
// is the store's.
TEST_F(CalibrationOperations, ChangesWithoutACheckAreStoredOneLineEach) {
  calibration().unlockCalibration();
  EXPECT_EQ(calibration().changeModel("Varnex(0.5)"), Change::Done);
  EXPECT_EQ(calibration().changeSerialNumber("SN-7"), Change::Done);
  EXPECT_EQ(calibration().changePassword("secret", 2), Change::Done);  // no such slot: stored all the same
  EXPECT_EQ(calibration().adjustCurrentGain(1.001, "c"), Change::Done);
  EXPECT_EQ(calibration().resetCalibration(), Change::Done);
  const std::vector<test::Fields> lines = recordLines(instrument.cardRoot());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0][test::field::kModel], "Varnex(0.5)");
  EXPECT_EQ(lines[1][test::field::kSerialNumber], "SN-7");
  EXPECT_EQ(lines[2][test::field::kDigest1], lines[0][test::field::kDigest1]);  // slot 2 changed no digest
  EXPECT_EQ(lines[3][test::field::kStatus], "256");
  EXPECT_EQ(lines[4][test::field::kModel], "Varnex");
  EXPECT_EQ(lines[4][test::field::kSerialNumber], "Not Specified");
  EXPECT_EQ(lines[4][test::field::kStatus], "0");
  EXPECT_FALSE(calibration().isCalibrationLocked());  // the reset keeps the lock as it was
  uint32_t code = 99;
  EXPECT_FALSE(calibration().isCalibrationValid(code));
  EXPECT_EQ(code, 0u);
}

// A card taken out: the change is in force but reported as not stored, the
// history is left whole, and the next store once the card is back carries it.
TEST_F(CalibrationOperations, ChangeWhileTheCardIsOutStaysInForceAndIsStoredNextTime) {
  ASSERT_EQ(calibration().adjustVoltageGain(1.01, "before", ""), Change::Done);
  const std::vector<std::string> before = test::historyLines(instrument.cardRoot());
  {
    const test::CardOut out(instrument.cardRoot());
    EXPECT_EQ(calibration().adjustCurrentGain(0.99, "card out"), Change::NotStored);
    EXPECT_EQ(calibration().changePassword("while-out", 1), Change::NotStored);
    double gain = 0.0;
    calibration().getCurrentGain(gain);
    EXPECT_EQ(gain, 0.99);
    EXPECT_TRUE(calibration().isPasswordValid("while-out", 1));
  }
  EXPECT_EQ(test::historyLines(instrument.cardRoot()), before);
  ASSERT_EQ(calibration().adjustRjcOffset(1, 0.5, "after", "", ""), Change::Done);
  const std::vector<test::Fields> lines = recordLines(instrument.cardRoot());
  ASSERT_EQ(lines.size(), 2u);
  for (const test::Fields& line : lines) EXPECT_EQ(line.size(), test::field::kCount);
  EXPECT_EQ(lines[1][test::field::kCurrentGain], "9.900000000E-01");
  EXPECT_EQ(lines[1][test::field::kCurrentNote], "card out");
  EXPECT_EQ(lines[1][test::field::kStatus], std::to_string(StatusVoltageGain | StatusCurrentGain | StatusRjcOffset));
  EXPECT_EQ(lines[1][test::field::kDigest1], std::to_string(CalibrationRecord::passwordHash("while-out")));
}

// The measurement sequence reads the constants under the measurement lock
// on its own thread while the commands and exports change them: every
// reader and writer here takes that lock (the thread sanitizer checks it).
TEST_F(CalibrationOperations, ConstantsReadUnderTheMeasurementLockWhileTheyChange) {
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread measuring([&] {
    while (!stop.load()) {
      const platform::MutexGuard guard(instrument->measurementLock());
      CalibrationRecord& record = instrument->calibration.record();
      double gain = 0.0;
      (void)record.getVoltageGain(gain);
      EXPECT_TRUE(gain == 1.0 || gain == 1.001 || gain == 0.999);
      EXPECT_FALSE(record.model().empty());
      reads.fetch_add(1);
    }
  });
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(calibration().adjustVoltageGain(i % 2 == 0 ? 1.001 : 0.999, "n", "m"), Change::Done);
    calibration().setCalName(i % 2 == 0 ? "even" : "odd");
    char name[128] = "";
    TextBuffer out(name, sizeof name);
    calibration().appendCalName(out);
    EXPECT_EQ(std::string(name), i % 2 == 0 ? "even" : "odd");
    double offset = 0.0;
    EXPECT_TRUE(calibration().readRjcOffset(1, offset));
  }
  EXPECT_TRUE(test::eventually([&] { return reads.load() > 0; }));
  stop = true;
  measuring.join();
  EXPECT_EQ(storedLines(), 20u);
}

}  // namespace
}  // namespace varnex
