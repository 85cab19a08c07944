// The calibration exports on the library's instrument, built on a
// factory-fresh card before the first test; each test starts from a factory
// reset (one history line).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MeasurementSystem.h"
#include "calibration/Adjustments.h"
#include "calibration/BuildSettings.h"
#include "calibration/HistoryFile.h"
#include "core/Instrument.h"
#include "platform/Settings.h"
#include "support/Dispatch.h"
#include "support/FactoryCardEnvironment.h"

namespace varnex {
namespace {

namespace field = test::field;

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new test::FactoryCardEnvironment(test::FactoryCardEnvironment::BuildInstrument));

class CalibrationExports : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(calibration().resetCalibration(), Change::Done);
    // Locks explicitly, because a test may end with the calibration unlocked and the others count
    // on a locked start.
    calibration().lockCalibration();
  }
  static Calibration& calibration() { return MeasurementSystem::instance().calibration; }
  static CalibrationRecord& record() { return calibration().record(); }
  static std::vector<test::Fields> Lines() { return test::recordLines(platform::cardRoot()); }
  static std::string Dispatch(const std::string& line) { return test::Dispatch(MeasurementSystem::instance(), line); }
};

// GetResistanceGain leaves the output alone for a slot the record does not have. Starting from
// -1.0, far outside the gain limits, makes that visible: range 6 reads as -1.0.
double resistanceGain(uint32_t range, uint32_t current) {
  double v = -1.0;
  GetResistanceGain(range, current, &v);
  return v;
}
double voltageGain() {
  double v = -1.0;
  GetVoltageGain(&v);
  return v;
}
// Succeeds for channels 0 and 3 as well, which have no offset; the value is then 0.0, unlike the
// -1.0 of a missing resistance slot.
double voltageOffset(uint32_t channel) {
  double v = -1.0;
  EXPECT_EQ(GetVoltageOffset(channel, &v), 1);
  return v;
}
double currentGain() {
  double v = -1.0;
  GetCurrentGain(&v);
  return v;
}
double rjcOffset(int32_t channel) {
  double v = -1.0;
  EXPECT_EQ(GetRJCOffset(channel, &v), 1);
  return v;
}

// Exact bounds are accepted (no number reader in between), values just
// past them and slots the record does not have are refused with nothing
// stored; every accepted value is one more line and reads back.
TEST_F(CalibrationExports, SettersCheckTheirLimitsStoreAndReadBack) {
  struct Case {
    const char* name;
    std::function<int32_t()> set;
    int32_t result;
    std::function<double()> read;
    double expected;  // what `read` gives afterwards
  };
  // The rows build on one another, since nothing is reset between them: a refused row expects what
  // was in force before it, as 0.9799 leaves the voltage gain at 1.02. The rjc rows store through
  // channel 3 and read through 1, 2 and 3, because these channels share one offset. Range 5
  // likewise has one gain for both currents, so a store with current 1 reads back with current 0.
  const Case cases[] = {
      {"range 1 root-2",
       [] {
         double g = 1.0042;
         return SetResistanceGain(1, 1, &g, "r1");
       },
       1, [] { return resistanceGain(1, 1); }, 1.0042},
      {"range 3 at 1.01",
       [] {
         double g = 1.01;
         return SetResistanceGain(3, 0, &g, "");
       },
       1, [] { return resistanceGain(3, 0); }, 1.01},
      {"range 5 root-2 is its one gain",
       [] {
         double g = 0.99;
         return SetResistanceGain(5, 1, &g, "");
       },
       1, [] { return resistanceGain(5, 0); }, 0.99},
      {"range 6",
       [] {
         double g = 1.0;
         return SetResistanceGain(6, 0, &g, "");
       },
       0, [] { return resistanceGain(6, 0); }, -1.0},
      {"current 2",
       [] {
         double g = 1.0;
         return SetResistanceGain(0, 2, &g, "");
       },
       0, [] { return resistanceGain(0, 0); }, 1.0},
      {"gain 1.0101",
       [] {
         double g = 1.0101;
         return SetResistanceGain(0, 0, &g, "");
       },
       0, [] { return resistanceGain(0, 0); }, 1.0},
      {"voltage gain 1.02",
       [] {
         double g = 1.02;
         return SetVoltageGain(&g, "a", "b");
       },
       1, voltageGain, 1.02},
      {"voltage gain 0.9799",
       [] {
         double g = 0.9799;
         return SetVoltageGain(&g, "a", "b");
       },
       0, voltageGain, 1.02},
      {"offset 2 at 1e-5",
       [] {
         double o = 1e-5;
         return SetVoltageOffset(2, &o);
       },
       1, [] { return voltageOffset(2); }, 1e-5},
      {"offset 1 at -1e-5",
       [] {
         double o = -1e-5;
         return SetVoltageOffset(1, &o);
       },
       1, [] { return voltageOffset(1); }, -1e-5},
      {"offset channel 0",
       [] {
         double o = 1e-6;
         return SetVoltageOffset(0, &o);
       },
       0, [] { return voltageOffset(0); }, 0.0},
      {"offset channel 3",
       [] {
         double o = 1e-6;
         return SetVoltageOffset(3, &o);
       },
       0, [] { return voltageOffset(3); }, 0.0},
      {"current gain 0.98",
       [] {
         double g = 0.98;
         return SetCurrentGain(&g, "c");
       },
       1, currentGain, 0.98},
      {"current gain 1.0201",
       [] {
         double g = 1.0201;
         return SetCurrentGain(&g, "c");
       },
       0, currentGain, 0.98},
      {"rjc channel 3",
       [] {
         double o = -10.0;
         return SetRJCOffset(3, &o, "1", "2", "3");
       },
       1, [] { return rjcOffset(1); }, -10.0},
      {"rjc 10.01",
       [] {
         double o = 10.01;
         return SetRJCOffset(1, &o, "", "", "");
       },
       0, [] { return rjcOffset(2); }, -10.0},
      {"rjc channel 12, no scanner",
       [] {
         double o = 1.0;
         return SetRJCOffset(12, &o, "", "", "");
       },
       0, [] { return rjcOffset(3); }, -10.0},
  };
  for (const Case& c : cases) {
    const size_t before = Lines().size();
    EXPECT_EQ(c.set(), c.result) << c.name;
    EXPECT_EQ(c.read(), c.expected) << c.name;
    EXPECT_EQ(Lines().size(), before + (c.result == 1 ? 1 : 0)) << c.name;
  }
  const test::Fields last = Lines().back();
  // Each line holds the whole record, so the note of the first row is still in the last line. The
  // resistance notes lie six to a current, indexed by current * 6 + range: range 1 with current 1
  // is 6 + 1 = 7.
  EXPECT_EQ(last[field::kResistanceNote + 6 + 1], "r1");
  EXPECT_EQ(last[field::kRjcNote1], "1");
  EXPECT_TRUE(calibration().isCalibrationLocked());  // the exports do not look at the lock
  double untouched = 7.0;
  EXPECT_EQ(GetRJCOffset(5, &untouched), 0);
  EXPECT_EQ(untouched, 7.0);
}

TEST_F(CalibrationExports, ValidityFollowsTheAdjustmentsAndAFactoryReset) {
  // A marker that none of the expected codes equals: the call writes the code only when the
  // calibration is not valid, so 12345 is overwritten by 0 here and survives the successful check
  // further down.
  uint32_t code = 12345;
  EXPECT_EQ(IsCalibrationValid(&code), 0);
  EXPECT_EQ(code, 0u);
  // Storing the neutral values is enough: validity asks whether an adjustment was made, not
  // whether it changed anything.
  const double one = 1.0;
  const double zero = 0.0;
  for (uint32_t range : {0u, 1u}) {
    for (uint32_t current : {0u, 1u}) EXPECT_EQ(SetResistanceGain(range, current, &one, ""), 1);
  }
  EXPECT_EQ(SetResistanceGain(5, 0, &one, ""), 1);
  EXPECT_EQ(SetVoltageOffset(1, &zero), 1);
  EXPECT_EQ(SetVoltageOffset(2, &zero), 1);
  EXPECT_EQ(SetCurrentGain(&one, ""), 1);
  EXPECT_EQ(SetRJCOffset(2, &zero, "", "", ""), 1);
  EXPECT_EQ(IsCalibrationValid(&code), 0);
  // The code has one bit for each adjustment made. Nine are done by now, and 0x3DF, binary 11 1101
  // 1111, has nine bits set; the gap at bit 5 is the voltage gain, which completes the ten.
  EXPECT_EQ(code, 0x3DFu);
  EXPECT_EQ(SetVoltageGain(&one, "", ""), 1);
  code = 12345;
  EXPECT_EQ(IsCalibrationValid(&code), 1);
  EXPECT_EQ(code, 12345u);
  EXPECT_EQ(Dispatch("CAL:VAL?"), "Calibration Okay\r");
  ASSERT_EQ(calibration().resetCalibration(), Change::Done);
  EXPECT_EQ(IsCalibrationValid(&code), 0);
  EXPECT_EQ(code, 0u);
}

TEST_F(CalibrationExports, PasswordsAndTheRecoveryKey) {
  EXPECT_EQ(ChangePassword("tech-9", 1), 1);
  EXPECT_EQ(IsPasswordValid("tech-9", 1), 1);
  EXPECT_EQ(IsPasswordValid("tech-9", 0), 0);  // slot 0 keeps the factory digest
  EXPECT_EQ(IsPasswordValid("tech-", 1), 0);
  EXPECT_EQ(IsPasswordValid("tech-9", 2), 0);

  // The technician reads the key; the maker answers with the recovery
  // password, which opens the slot until its password changes.
  char key[16] = "untouched";
  // Room for the eight hex digits of a 32-bit hash and the terminating zero; with one byte less
  // the export only empties the buffer.
  uint32_t capacity = 9;
  GetPasswordRecoveryKey(key, &capacity, 1);
  char expectedKey[9];
  std::snprintf(expectedKey, sizeof expectedKey, "%x",
                static_cast<unsigned>(CalibrationRecord::passwordHash("tech-9")));
  EXPECT_STREQ(key, expectedKey);
  char recovery[9];
  // Two steps of the same hash: the key is the hash of the password in hex, and the recovery
  // password is the hash of that hex text, again in hex. Both follow from the slot's current
  // password, so the change below makes this recovery password stop working.
  std::snprintf(recovery, sizeof recovery, "%x", static_cast<unsigned>(CalibrationRecord::passwordHash(key)));
  EXPECT_EQ(IsPasswordValid(recovery, 1), 1);
  EXPECT_EQ(Dispatch(std::string("CAL:UNL ") + recovery), "");
  EXPECT_EQ(Dispatch("CAL:PASS " + std::string(recovery) + ",new-pass,new-pass"), "");
  EXPECT_EQ(IsPasswordValid(recovery, 1), 0);
  EXPECT_EQ(IsPasswordValid("new-pass", 1), 1);

  struct KeyCase {
    uint32_t capacity;
    int32_t slot;
    const char* text;  // the buffer afterwards
  };
  // Too small a capacity empties the buffer, but a slot that does not exist leaves it untouched,
  // and so does a capacity of 0, where not even the terminator would fit.
  const KeyCase keys[] = {{8, 1, ""}, {9, 5, "untouched"}, {9, -1, "untouched"}, {0, 1, "untouched"}};
  for (const KeyCase& k : keys) {
    char buffer[16] = "untouched";
    uint32_t cap = k.capacity;
    GetPasswordRecoveryKey(buffer, &cap, k.slot);
    EXPECT_STREQ(buffer, k.text) << k.capacity << "/" << k.slot;
  }

  const uint32_t digests[2] = {record().passwordDigest(0), record().passwordDigest(1)};
  const size_t before = Lines().size();
  EXPECT_EQ(ChangePassword("nobody", 2), 1);  // no such slot, stored all the same
  EXPECT_EQ(Lines().size(), before + 1);
  EXPECT_TRUE(record().passwordDigest(0) == digests[0] && record().passwordDigest(1) == digests[1]);
}

TEST_F(CalibrationExports, IdentificationTextsGoIntoTheNextStoredLine) {
  EXPECT_EQ(SetCalIdentification("Ann", "Lab, Co", "Room 4", "20.1C"), 0);
  EXPECT_EQ(SetCalIdentification("Ann", "Lab, Co", "Room 4", std::string(200, 't').c_str()), 80);
  EXPECT_EQ(SetCalIdentification("Ann", std::string(200, 'c').c_str(), "Room 4", "20.1C"),
            0);  // only the last cut counts
  EXPECT_EQ(SetCalIdentification("Ann", "Lab, Co", "Room 4", "20.1C"), 0);
  // The texts are appended to what the buffer already holds, so it must start as a terminated
  // string, and the capacity counts the whole buffer. With 8 bytes of which ab takes two, five
  // more characters fit, Ann,L, and the last byte is the terminator.
  char buffer[64] = "x:";
  uint32_t capacity = sizeof buffer;
  GetCalIdentification(buffer, &capacity);
  EXPECT_STREQ(buffer, "x:Ann,Lab, Co,Room 4,20.1C");
  char small[8] = "ab";
  uint32_t smallCapacity = sizeof small;
  GetCalIdentification(small, &smallCapacity);
  EXPECT_STREQ(small, "abAnn,L");
  EXPECT_EQ(Dispatch("CAL:IDEN?"), "Ann,Lab, Co,Room 4,20.1C\r");

  const size_t before = Lines().size();
  const double gain = 1.001;
  EXPECT_EQ(SetCurrentGain(&gain, "after"), 1);
  ASSERT_EQ(Lines().size(), before + 1);
  // The stored line is comma-separated, so the comma inside a text becomes a space. Together with
  // the space after it that makes two, and the last stored identification shows them, while
  // CAL:IDEN? above still gives the comma.
  EXPECT_EQ(Lines().back()[field::kCalName + 1], "Lab  Co");
  EXPECT_EQ(Dispatch("CAL:IDEN:LAST?"), "Ann,Lab  Co,Room 4,20.1C\r");
}

// Set through a command, read through an export, and the other way round.
TEST_F(CalibrationExports, ExportsAndCommandsShareTheCalibration) {
  ASSERT_EQ(ChangePassword("bench-8", 1), 1);
  ASSERT_EQ(Dispatch("CAL:UNL bench-8"), "");
  EXPECT_EQ(Dispatch("CAL:RES:GAIN 200,ROOT2,1.0033;CAL:VOLT:GAIN 0.9912;CAL:RJC:OFFS 0.75"), "");
  EXPECT_DOUBLE_EQ(resistanceGain(1, 1), 1.0033);
  EXPECT_DOUBLE_EQ(voltageGain(), 0.9912);
  EXPECT_DOUBLE_EQ(rjcOffset(2), 0.75);
  const double offset = 4e-6;
  const double gain = 1.0044;
  EXPECT_EQ(SetVoltageOffset(1, &offset), 1);
  EXPECT_EQ(SetCurrentGain(&gain, ""), 1);
  // The code in the text is hexadecimal: 0x368 is binary 11 0110 1000, five bits for the five
  // adjustments made in this test, bit 5 for the voltage gain among them.
  test::ExpectReplies(MeasurementSystem::instance(), {
                                                         {"CAL:VOLT:OFFS1?", "0.00000400\r"},
                                                         {"CAL:CURR:GAIN?", "1.0044000E+00\r"},
                                                         {"CAL:VAL?", "Error: NOT Calibrated (error code 368)\r"},
                                                     });
  ASSERT_EQ(Dispatch("CAL:LOCK"), "");
}

// Null pointers and capacities of 0 never crash and change nothing that
// they do not name.
TEST_F(CalibrationExports, NullPointersAndZeroCapacities) {
  const size_t before = Lines().size();
  const double gain = 1.0;
  uint32_t zero = 0;
  char buffer[8] = "keep";
  EXPECT_EQ(SetResistanceGain(0, 0, nullptr, "n"), 0);
  EXPECT_EQ(SetVoltageGain(nullptr, "a", "b"), 0);
  EXPECT_EQ(SetVoltageOffset(1, nullptr), 0);
  EXPECT_EQ(SetCurrentGain(nullptr, "c"), 0);
  EXPECT_EQ(SetRJCOffset(1, nullptr, "", "", ""), 0);
  EXPECT_EQ(ChangePassword(nullptr, 1), 0);
  EXPECT_EQ(IsPasswordValid(nullptr, 1), 0);
  EXPECT_EQ(IsCalibrationValid(nullptr), 0);
  EXPECT_EQ(GetVoltageOffset(1, nullptr), 0);
  EXPECT_EQ(GetRJCOffset(1, nullptr), 0);
  GetResistanceGain(0, 0, nullptr);
  GetVoltageGain(nullptr);
  GetCurrentGain(nullptr);
  GetCalIdentification(nullptr, &zero);
  GetCalIdentification(buffer, nullptr);
  GetCalIdentification(buffer, &zero);
  GetPasswordRecoveryKey(nullptr, &zero, 1);
  GetPasswordRecoveryKey(buffer, nullptr, 1);
  GetPasswordRecoveryKey(buffer, &zero, 1);
  EXPECT_STREQ(buffer, "keep");
  EXPECT_EQ(Lines().size(), before);

  // Null texts are empty texts: stored as a single space.
  EXPECT_EQ(SetCalIdentification(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(SetVoltageGain(&gain, nullptr, nullptr), 1);
  EXPECT_EQ(SetResistanceGain(0, 1, &gain, nullptr), 1);
  EXPECT_EQ(SetCurrentGain(&gain, nullptr), 1);
  EXPECT_EQ(SetRJCOffset(1, &gain, nullptr, nullptr, nullptr), 1);
  // One line is enough for all six fields, since the notes of the earlier stores are carried along
  // in it. Index kResistanceNote + 6 is range 0 with current 1.
  const test::Fields last = Lines().back();
  for (size_t f : {field::kCalName, field::kVoltageNote1, field::kVoltageNote2, field::kResistanceNote + 6,
                   field::kCurrentNote, field::kRjcNote1}) {
    EXPECT_EQ(last[f], " ") << f;
  }
  EXPECT_EQ(Lines().size(), before + 4);
}

// A card taken out: the adjustments report the value as in force (it is),
// the password change as not stored, and the next store writes both.
TEST_F(CalibrationExports, StoreThatFailsLeavesTheValueInForceAndTheNextStoreWritesIt) {
  const size_t before = Lines().size();
  {
    // The card is out only for the life of this object, so the block must close before the store
    // that is to succeed.
    const test::CardOut out(platform::cardRoot());
    const double gain = 0.99;
    EXPECT_EQ(SetCurrentGain(&gain, "out"), 1);
    EXPECT_EQ(currentGain(), 0.99);
    EXPECT_EQ(ChangePassword("while-out", 1), 0);
    EXPECT_EQ(IsPasswordValid("while-out", 1), 1);
  }
  EXPECT_EQ(Lines().size(), before);
  const double gain = 1.01;
  // A store writes the whole record, so an unrelated voltage gain brings the current gain of 0.99
  // and the digest of slot 1 onto the card.
  EXPECT_EQ(SetVoltageGain(&gain, "", ""), 1);
  const test::Fields last = Lines().back();
  EXPECT_EQ(last[field::kCurrentGain], "9.900000000E-01");
  EXPECT_EQ(last[field::kDigest1], std::to_string(CalibrationRecord::passwordHash("while-out")));
}

// The host application's thread uses the exports while a command channel
// runs calibration commands and a measurement reads the constants under the
// measurement lock (the thread sanitizer checks the locking).
TEST_F(CalibrationExports, ExportsCommandsAndMeasurementsTogether) {
  calibration().unlockCalibration();
  const size_t before = Lines().size();
  std::atomic<bool> stop{false};
  std::thread measuring([&] {
    while (!stop.load()) {
      // Taken anew on each pass, so that the lock is free between two reads and others waiting for
      // it can get in.
      const platform::MutexGuard guard(MeasurementSystem::instance().measurementLock());
      double g = 0.0;
      (void)record().getCurrentGain(g);
      // The reader may come before the first store or between two of them, so the check allows the
      // whole legal range and not just 0.998 and 1.002.
      EXPECT_TRUE(g >= 0.98 && g <= 1.02);
    }
  });
  std::thread channel([&] {
    MeasurementSetup setup;
    for (int i = 0; i < 30; ++i) {
      EXPECT_EQ(test::Dispatch(MeasurementSystem::instance(), "CAL:VOLT:GAIN 1.001;CAL:NAM ch", setup), "");
      EXPECT_EQ(test::Dispatch(MeasurementSystem::instance(), "*IDN?", setup).rfind("Ostrovan,", 0), 0u);
    }
  });
  for (int i = 0; i < 30; ++i) {
    const double gain = i % 2 == 0 ? 1.002 : 0.998;
    EXPECT_EQ(SetCurrentGain(&gain, "host,note"), 1);
    EXPECT_EQ(SetCalIdentification("host", "", "", ""), 0);
    EXPECT_NE(voltageGain(), -1.0);
    // Empty at each pass because the export appends; a first character other than zero shows that
    // a text was added.
    char id[128] = "";
    uint32_t capacity = sizeof id;
    GetCalIdentification(id, &capacity);
    EXPECT_NE(id[0], '\0');
  }
  // The channel thread ends by itself after 30 rounds and is joined first, so the reader keeps
  // going until the last store is done. Only then does the flag end its loop; joining the reader
  // before that would wait forever.
  channel.join();
  stop = true;
  measuring.join();
  // 30 voltage gains from the channel and 30 current gains from this thread; CAL:NAM and the
  // identification add no lines, and a lost store would show as a lower count.
  EXPECT_EQ(Lines().size(), before + 60);
}

}  // namespace
}  // namespace varnex
