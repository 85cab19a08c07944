/*
 * Checks the rules for changing calibration constants: which values and indexes are accepted,
 * where an accepted value lands, and which status bit it sets. Several tests walk one table of
 * constants, adjusting records made in memory and comparing their values before and after, so a
 * refusal that changes a stored value shows up. Other tests cover notes, the factory reset and the
 * changes that cannot be refused. The last one runs the whole path: adjust a record, append it to
 * a file on a temporary card if the rule says done, then load the last line into a new record.
 */
#include "calibration/Adjustments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "calibration/BuildSettings.h"
#include "calibration/CalibrationFile.h"
#include "calibration/RecordLines.h"
#include "platform/Settings.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

using adjustments::adjustCurrentGain;
using adjustments::adjustResistanceGain;
using adjustments::adjustRjcOffset;
using adjustments::adjustVoltageGain;
using adjustments::adjustVoltageOffset;

// Gives `std::nextafter` its direction when a test needs the double next to a bound, and is itself
// a value that must be refused.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every value a record line carries but the two password digests, which are
// build settings in a default record and are not printed when a test fails.
std::vector<std::string> storedValues(CalibrationRecord& record) {
  std::vector<std::string> values = test::recordValues(record);
  // Relies on the two digests being the last values of the list; a value added after them would
  // let a digest through.
  values.resize(values.size() - 2);
  return values;
}

// One adjustable constant: how to adjust it with a value, where the value
// lands, its bounds and the status bit it sets.
struct Constant {
  std::string name;
  std::function<Change(CalibrationRecord&, double)> adjust;
  std::function<double(CalibrationRecord&)> stored;
  double lowest;
  double highest;
  uint32_t bit;
};

// Lists 17 entries for ten status bits: twelve resistance entries, then five others. Ranges 2 to 4
// are adjustable but have no bit, so their six entries carry 0, and both entries of range 5 share
// 0x010. Tests that combine entries therefore go by the bit, not by the number of entries.
std::vector<Constant> constants() {
  using R = CalibrationRecord;
  // Expected bits of the resistance gains, by range and current.
  const uint32_t resistanceBits[6][2] = {{0x001, 0x002}, {0x004, 0x008}, {0, 0}, {0, 0}, {0, 0}, {0x010, 0x010}};
  std::vector<Constant> list;
  for (uint32_t range = 0; range < 6; ++range) {
    for (uint32_t current : {0u, 1u}) {
      const uint32_t slot = range == 5 ? 0 : current;  // range 5 holds one gain, in the normal slot
      // The lambdas copy range, current and slot, because they are called after the loop variables
      // are gone.
      list.push_back({"resistance gain " + std::to_string(range) + "/" + std::to_string(current),
                      [=](R& r, double v) { return adjustResistanceGain(r, range, current, v, "note"); },
                      [=](R& r) { return r.resistanceGain(range, slot); }, 0.99, 1.01, resistanceBits[range][current]});
    }
  }
  list.push_back({"voltage gain", [](R& r, double v) { return adjustVoltageGain(r, v, "n1", "n2"); },
                  [](R& r) { return r.voltageGain(); }, 0.98, 1.02, 0x020});
  // Adjustments number the voltage channels 1 and 2, while the record's accessor counts from 0, so
  // channel 1 is read back at index 0.
  list.push_back({"voltage offset 1", [](R& r, double v) { return adjustVoltageOffset(r, 1, v); },
                  [](R& r) { return r.voltageOffset(0); }, -1e-5, 1e-5, 0x040});
  list.push_back({"voltage offset 2", [](R& r, double v) { return adjustVoltageOffset(r, 2, v); },
                  [](R& r) { return r.voltageOffset(1); }, -1e-5, 1e-5, 0x080});
  list.push_back({"current gain", [](R& r, double v) { return adjustCurrentGain(r, v, "n"); },
                  [](R& r) { return r.currentGain(); }, 0.98, 1.02, 0x100});
  list.push_back({"rjc offset", [](R& r, double v) { return adjustRjcOffset(r, v, "a", "b", "c"); },
                  [](R& r) { return r.rjcOffset(); }, -10.0, 10.0, 0x200});
  return list;
}

TEST(Adjustments, EveryLimitAcceptsItsBoundsAndRefusesJustPastThem) {
  for (const Constant& c : constants()) {
    struct Case {
      double value;
      bool accepted;
    };
    // Both bounds are inclusive. `nextafter` yields the closest double beyond a bound, so even a
    // tolerance of one step in the limit check would fail here. NaN has a case of its own because
    // every ordered comparison with it is false: a check written as "below lowest or above
    // highest" would let it pass.
    const Case cases[] = {
        {c.lowest, true},
        {c.highest, true},
        {(c.lowest + c.highest) / 2, true},
        {std::nextafter(c.lowest, -kInf), false},
        {std::nextafter(c.highest, kInf), false},
        {-kInf, false},
        {kInf, false},
        {std::nan(""), false},
    };
    for (const Case& k : cases) {
      // A new record for each case keeps the status at 0 beforehand, so that afterwards it must
      // equal this constant's bit alone.
      CalibrationRecord r;
      const std::vector<std::string> before = storedValues(r);
      const Change result = c.adjust(r, k.value);
      if (k.accepted) {
        EXPECT_EQ(result, Change::Done) << c.name << " " << k.value;
        EXPECT_EQ(c.stored(r), k.value) << c.name;
        EXPECT_EQ(r.calibrationStatus(), c.bit) << c.name;
      } else {
        EXPECT_EQ(result, Change::Refused) << c.name << " " << k.value;
        EXPECT_EQ(storedValues(r), before) << c.name << " " << k.value;
      }
    }
  }
}

// The values a technician is told are just outside.
TEST(Adjustments, TypicalValuesJustOutsideAreRefused) {
  struct Case {
    const char* name;
    std::function<Change(CalibrationRecord&)> adjust;
  };
  const Case cases[] = {
      {"gain 0.9899", [](CalibrationRecord& r) { return adjustResistanceGain(r, 0, 0, 0.9899, ""); }},
      {"gain 1.0101", [](CalibrationRecord& r) { return adjustResistanceGain(r, 1, 1, 1.0101, ""); }},
      {"voltage gain 0.9799", [](CalibrationRecord& r) { return adjustVoltageGain(r, 0.9799, "", ""); }},
      {"current gain 1.0201", [](CalibrationRecord& r) { return adjustCurrentGain(r, 1.0201, ""); }},
      {"offset 1.1e-5", [](CalibrationRecord& r) { return adjustVoltageOffset(r, 2, 1.1e-5); }},
      {"offset -2e-5", [](CalibrationRecord& r) { return adjustVoltageOffset(r, 1, -2e-5); }},
      {"rjc 10.01", [](CalibrationRecord& r) { return adjustRjcOffset(r, 10.01, "", "", ""); }},
      {"rjc -10.01", [](CalibrationRecord& r) { return adjustRjcOffset(r, -10.01, "", "", ""); }},
  };
  for (const Case& c : cases) {
    CalibrationRecord r;
    const std::vector<std::string> before = storedValues(r);
    EXPECT_EQ(c.adjust(r), Change::Refused) << c.name;
    EXPECT_EQ(storedValues(r), before) << c.name;
  }
}

TEST(Adjustments, ChannelsRangesAndCurrentsTheRecordDoesNotHaveAreRefused) {
  struct Case {
    const char* name;
    std::function<Change(CalibrationRecord&)> adjust;
  };
  // The values, 1e-6 and 1.0, are well within their bounds, so a refusal can only come from the
  // channel, range or current. Channel 0 matters because the offset is kept at channel minus one,
  // which for an unsigned 0 wraps to 0xFFFFFFFF.
  const Case cases[] = {
      {"voltage offset channel 0", [](CalibrationRecord& r) { return adjustVoltageOffset(r, 0, 1e-6); }},
      {"voltage offset channel 3", [](CalibrationRecord& r) { return adjustVoltageOffset(r, 3, 1e-6); }},
      {"voltage offset channel max", [](CalibrationRecord& r) { return adjustVoltageOffset(r, 0xFFFFFFFFu, 1e-6); }},
      {"resistance range 6", [](CalibrationRecord& r) { return adjustResistanceGain(r, 6, 0, 1.0, ""); }},
      {"resistance range max", [](CalibrationRecord& r) { return adjustResistanceGain(r, 0xFFFFFFFFu, 0, 1.0, ""); }},
      {"resistance current 2", [](CalibrationRecord& r) { return adjustResistanceGain(r, 0, 2, 1.0, ""); }},
      {"resistance current max", [](CalibrationRecord& r) { return adjustResistanceGain(r, 3, 0xFFFFFFFFu, 1.0, ""); }},
  };
  for (const Case& c : cases) {
    CalibrationRecord r;
    const std::vector<std::string> before = storedValues(r);
    EXPECT_EQ(c.adjust(r), Change::Refused) << c.name;
    EXPECT_EQ(storedValues(r), before) << c.name;
  }
  // Range 5 takes normal current whatever is given.
  CalibrationRecord r;
  // Current 7 would be refused in range 0 to 4, but here it is ignored: the gain and note land in
  // slot 0, and slot 1 keeps its defaults.
  EXPECT_EQ(adjustResistanceGain(r, 5, 7, 1.005, "any current"), Change::Done);
  EXPECT_EQ(r.resistanceGain(5, 0), 1.005);
  EXPECT_EQ(r.resistanceGain(5, 1), 1.0);
  EXPECT_EQ(r.resistanceGainNote(5, 0).view(), "any current");
  EXPECT_EQ(r.resistanceGainNote(5, 1).view(), "Not Specified");
  EXPECT_EQ(r.calibrationStatus(), 0x010u);
}

TEST(Adjustments, NotesAreStoredBesideTheirConstantAndCutTo127) {
  const std::string longNote(200, 'n');
  CalibrationRecord r;
  // A gain of 1.0 equals the default, so this also shows that an adjustment which leaves the value
  // as it was is accepted and stores its note.
  ASSERT_EQ(adjustResistanceGain(r, 1, 1, 1.0, longNote), Change::Done);
  ASSERT_EQ(adjustVoltageGain(r, 1.0, "first", ""), Change::Done);
  ASSERT_EQ(adjustCurrentGain(r, 1.0, "current"), Change::Done);
  ASSERT_EQ(adjustRjcOffset(r, 0.5, "one", "two", longNote), Change::Done);
  EXPECT_EQ(r.resistanceGainNote(1, 1).view(), longNote.substr(0, 127));
  EXPECT_EQ(r.resistanceGainNote(1, 0).view(), "Not Specified");
  EXPECT_EQ(r.voltageGainNote(0).view(), "first");
  EXPECT_EQ(r.voltageGainNote(1).view(), "");  // an empty note is kept empty until a line is formed
  EXPECT_EQ(r.currentGainNote().view(), "current");
  EXPECT_EQ(r.rjcOffsetNote(0).view(), "one");
  EXPECT_EQ(r.rjcOffsetNote(1).view(), "two");
  EXPECT_EQ(r.rjcOffsetNote(2).view(), longNote.substr(0, 127));
}

TEST(Adjustments, BitsAreOnlySetAndAllTenInAnyOrderMakeItValid) {
  std::vector<Constant> all = constants();
  for (bool reversed : {false, true}) {
    std::vector<Constant> order = all;
    if (reversed) std::reverse(order.begin(), order.end());
    CalibrationRecord r;
    uint32_t expected = 0;
    for (const Constant& c : order) {
      // A start value with bits outside 0x3FF cannot pass for a status, so the comparison below
      // proves that `isValid` writes the code even when it returns false.
      uint32_t code = 0xDEAD;
      // This holds up to the last entry in both orders, because each order ends with the only
      // entry for its bit: 0x200 forwards, 0x001 reversed.
      EXPECT_FALSE(r.isValid(code)) << c.name;
      EXPECT_EQ(code, expected) << c.name;
      ASSERT_EQ(c.adjust(r, c.highest), Change::Done) << c.name;
      expected |= c.bit;
      EXPECT_EQ(r.calibrationStatus(), expected) << c.name;
      ASSERT_EQ(c.adjust(r, std::nextafter(c.highest, kInf)), Change::Refused) << c.name;  // a refusal clears nothing
      EXPECT_EQ(r.calibrationStatus(), expected) << c.name;
    }
    uint32_t code = 0xDEAD;
    EXPECT_TRUE(r.isValid(code));
    EXPECT_EQ(r.calibrationStatus(), 0x3FFu);

    adjustments::resetCalibration(r);
    EXPECT_FALSE(r.isValid(code));
    EXPECT_EQ(code, 0u);
  }
}

TEST(Adjustments, OneConstantMissingGivesItsBitAsTheMissingPartOfTheCode) {
  for (const Constant& missing : constants()) {
    // Leaving out a constant without a bit would still give a valid record, so there is nothing to
    // check for it.
    if (missing.bit == 0) continue;
    CalibrationRecord r;
    for (const Constant& c : constants()) {
      // Comparing bits rather than names leaves out both range 5 entries together. With 0x010
      // missing the code is 0x3EF; had one of the two been adjusted, the record would be valid.
      if (c.bit != missing.bit) {
        ASSERT_EQ(c.adjust(r, c.lowest), Change::Done) << c.name;
      }
    }
    uint32_t code = 0;
    EXPECT_FALSE(r.isValid(code)) << missing.name;
    EXPECT_EQ(code, 0x3FFu & ~missing.bit) << missing.name;
  }
}

TEST(Adjustments, ResistanceGainBitTable) {
  struct Case {
    uint32_t range, current, bit;
  };
  // A result of 0 does not mean that an adjustment is refused: 2/0 and 3/1 are adjustable without
  // a bit, while 6/0 and 0/2 do not exist.
  const Case cases[] = {{0, 0, 0x001}, {0, 1, 0x002}, {1, 0, 0x004}, {1, 1, 0x008}, {2, 0, 0}, {3, 1, 0},
                        {4, 0, 0},     {5, 0, 0x010}, {5, 1, 0x010}, {6, 0, 0},     {0, 2, 0}};
  for (const Case& c : cases) EXPECT_EQ(resistanceGainBit(c.range, c.current), c.bit) << c.range << "/" << c.current;
}

TEST(Adjustments, FactoryResetRestoresTheDefaultsAndKeepsTheLock) {
  for (bool locked : {true, false}) {
    CalibrationRecord r;
    // Loads a record line first, so that the reset has more to undo than the identification and
    // passwords set below.
    r.parseLine(test::joinFields(test::version2Fields()).c_str());
    r.setCalIdentification("N", "C", "L", "T");
    r.setPassword("Varnex", 0);
    r.setPassword("other", 1);
    if (!locked) r.unlock();
    adjustments::resetCalibration(r);

    CalibrationRecord fresh;
    std::vector<std::string> got = storedValues(r);
    std::vector<std::string> want = storedValues(fresh);
    // The six time values (hour to year) are those of the reset.
    got.erase(got.begin() + 3, got.begin() + 9);
    // Both lists lose the same six entries, indexes 3 to 8, so the remaining values still line up.
    want.erase(want.begin() + 3, want.begin() + 9);
    EXPECT_EQ(got, want);
    EXPECT_EQ(r.model(), "Varnex");
    EXPECT_EQ(r.serialNumber(), "Not Specified");
    EXPECT_EQ(r.calibrationStatus(), 0u);
    // `storedValues` leaves the digests out, so they are checked here. EXPECT_TRUE reports only
    // the expression on a failure, where EXPECT_EQ would print both digests.
    EXPECT_TRUE(r.passwordDigest(0) == factoryDigest);
    EXPECT_TRUE(r.passwordDigest(1) == factoryDigest);
    for (auto text : {r.calName(), r.calCompany(), r.calLocation(), r.calTemperature()})
      EXPECT_EQ(text, "Not Specified");
    // The defaults differ: the identification for the next record reads "Not Specified", that of
    // the last calibration "Not Known".
    for (auto text : {r.lastCalName(), r.lastCalCompany(), r.lastCalLocation(), r.lastCalTemperature()}) {
      EXPECT_EQ(text, "Not Known");
    }
    EXPECT_EQ(r.isLocked(), locked);
  }
}

TEST(Adjustments, ModelSerialNumberAndPasswordChangesAreNeverRefused) {
  const std::string longText(200, 's');
  CalibrationRecord r;
  adjustments::changeModel(r, "Varnex-H");
  EXPECT_EQ(r.model(), "Varnex-H");
  adjustments::changeSerialNumber(r, longText);
  EXPECT_EQ(r.serialNumber(), longText.substr(0, 127));
  adjustments::changeSerialNumber(r, "");
  EXPECT_EQ(r.serialNumber(), "");

  adjustments::changePassword(r, "Varnex", 1);
  EXPECT_EQ(r.passwordDigest(1), 0x3d818adbu);
  EXPECT_TRUE(r.passwordDigest(0) == factoryDigest);
  // No such slot: no digest changes, yet the record is still to be stored.
  adjustments::changePassword(r, "other", 2);
  EXPECT_TRUE(r.passwordDigest(0) == factoryDigest);
  EXPECT_EQ(r.passwordDigest(1), 0x3d818adbu);
  // Changing the model, serial number or password sets no status bit, so none of them counts
  // towards a valid calibration.
  EXPECT_EQ(r.calibrationStatus(), 0u);
}

// The instrument stores a change only when its rule says done: the history
// then has one line per accepted change, and the last line loads back with
// every bit and value.
TEST(Adjustments, AcceptedChangesStoredOneLineEachLoadBack) {
  const std::string root = test::useFactoryCard();
  CalibrationFile file;
  CalibrationRecord calibration;
  calibration.setCalIdentification("QA", "Lab", "Room 2", "23 C");
  // The adjustment is the argument, so it has already changed the record when `apply` runs, and
  // the appended line carries the new value. A refused change appends nothing.
  auto apply = [&](Change done) {
    if (done == Change::Done) {
      EXPECT_TRUE(file.appendRecord(calibration));
    }
    return done;
  };
  EXPECT_EQ(apply(adjustResistanceGain(calibration, 0, 1, 1.0001, "r0,root2")), Change::Done);
  EXPECT_EQ(apply(adjustResistanceGain(calibration, 0, 0, 1.02, "refused")), Change::Refused);
  EXPECT_EQ(apply(adjustVoltageOffset(calibration, 1, 5e-6)), Change::Done);
  EXPECT_EQ(apply(adjustVoltageOffset(calibration, 3, 5e-6)), Change::Refused);
  EXPECT_EQ(apply(adjustResistanceGain(calibration, 3, 0, 0.995, "")), Change::Done);
  EXPECT_EQ(apply(adjustRjcOffset(calibration, -0.25, "", "x", "")), Change::Done);
  adjustments::changeSerialNumber(calibration, "SN-7");  // never refused: always stored
  EXPECT_TRUE(file.appendRecord(calibration));
  // Four accepted adjustments and the serial number make five lines; the two refusals left none.
  EXPECT_EQ(file.recordCount(), 5);

  CalibrationRecord loaded;
  loadCalibration(file, loaded);
  // Each line holds the complete record, so the last one carries the bits of all earlier changes,
  // 0x242 together. The gain of range 3 adds no bit, but its value is checked below.
  EXPECT_EQ(loaded.calibrationStatus(), 0x002u | 0x040u | 0x200u);
  EXPECT_EQ(loaded.resistanceGain(0, 1), 1.0001);
  EXPECT_EQ(loaded.resistanceGain(0, 0), 1.0);
  EXPECT_EQ(loaded.resistanceGain(3, 0), 0.995);
  EXPECT_EQ(loaded.voltageOffset(0), 5e-6);
  EXPECT_EQ(loaded.rjcOffset(), -0.25);
  // The comma separates the fields of a line, so one inside a note is stored as a space. An empty
  // note likewise becomes a single space.
  EXPECT_EQ(loaded.resistanceGainNote(0, 1).view(), "r0 root2");
  EXPECT_EQ(loaded.rjcOffsetNote(0).view(), " ");
  EXPECT_EQ(loaded.serialNumber(), "SN-7");
  // The identification written with a line comes back as that of the last calibration.
  EXPECT_EQ(loaded.lastCalName(), "QA");
  // The lock is not stored in the line; this is the state of a new record, which loading leaves
  // alone.
  EXPECT_TRUE(loaded.isLocked());

  // With an error code passed in, a failed removal does not throw and so cannot fail the test.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace
}  // namespace varnex
