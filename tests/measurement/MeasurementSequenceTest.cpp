// The measurement sequences against the simulated board's recorded calls:
// the frames, strobes and line levels of each kind of measurement, the
// scanner steps and their failures, the calibration constants, the filtered
// reference-junction mean, the forced result and the inputs that cannot be
// measured.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "measurement/BoardTrace.h"
#include "measurement/MeasurementRig.h"
#include "platform/Time.h"

namespace varnex {
namespace {

using test::append;
using test::mainReading;
using test::sensorRead;
using test::setupOn;
using test::zeros;

// Runs each measurement sequence on the rig and compares the recorded calls, scanner steps, result
// and applied state with tables. A case calls fresh(), queues the bytes the board will return,
// measures, then reads the trace. Two readings of +2^28 and -2^28 differ by 2^29, which is a ratio
// of 1.0, so the expected result is simply the range factor. Without queued bytes the simulated
// inputs answer. Sequences are built anew by sequence() but share the rig's front-end,
// calibration, overrides and scanner lock, which is what the threaded tests rely on.
constexpr int32_t kHalfScale = 1 << 28;  // a quarter of the converter's span

// Expands "strobe" into its two line changes.
std::vector<std::string> expand(std::initializer_list<const char*> steps) {
  std::vector<std::string> out;
  for (const char* step : steps) {
    // Made into a string so that the text is compared and not the pointer.
    if (std::string(step) == "strobe") {
      out.push_back("set 6 1");
      out.push_back("set 6 0");
    } else {
      out.push_back(step);
    }
  }
  return out;
}

std::vector<uint8_t> bytes(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  // The board hands queued bytes out in order, so the parts must be listed in the order in which
  // the sequence reads them.
  for (const auto& part : parts) append(out, part);
  return out;
}

using Measurements = test::MeasurementRig;

TEST_F(Measurements, FramesStrobesAndLinesOfEachKind) {
  struct Case {
    const char* what;
    int32_t channel;
    Function function;
    uint32_t range, wires;
    bool root2;
    std::vector<uint8_t> receive;
    std::vector<std::string> trace;
    // Compared whole and in order. For 3 wires on a scanner channel, POS comes before the first
    // half and 3WIR before the second; for voltage, NEG comes before POS.
    std::vector<std::string> scannerSteps;
    // For voltage it is the second reading minus the first: 2^28 + 2^20 less 2^20 leaves 2^28, a
    // ratio of 0.5, times 0.5 x 0.2333, which is about 0.0583 V. The shared 2^20 stands for an
    // offset that has to cancel.
    double result;
  };
  // A 4-wire resistance or a voltage takes five frames with two data-ready reads. The 3-wire kind
  // runs that twice and combines the halves as 2 x first - second: ratios of 1.0 and 0.25 give
  // 1.75, so about 204.2 ohm on range 0 and 816.7 on range 1. The second row reaches 0.25 with
  // 2^27 and 0, the third with +2^26 and -2^26.
  const std::vector<Case> cases = {
      {"4-wire resistance, channel 1, 460 ohm",
       1,
       Function::Resistance,
       1,
       4,
       false,
       bytes({zeros(3), mainReading(kHalfScale), mainReading(-kHalfScale)}),
       expand({"xchg a8f01200c6", "strobe", "xchg a8f01300c6", "get 8 0", "strobe", "xchg a8f01a04c6", "strobe",
               "xchg a8f01a04c6", "get 8 0", "xchg a8101f04c6", "strobe"}),
       {},
       1.0 * 466.6666666666667},
      {"3-wire resistance, channel 2, 115 ohm, root 2",
       2,
       Function::Resistance,
       0,
       3,
       true,
       bytes({zeros(3), mainReading(kHalfScale), mainReading(-kHalfScale), zeros(3), mainReading(kHalfScale / 2),
              mainReading(0)}),
       expand({"xchg a8f0022141", "strobe",          "xchg a8f0032141", "get 8 0",         "strobe",
               "xchg a8f00a2541", "strobe",          "xchg a8f00a2541", "get 8 0",         "xchg a8100f2541",
               "strobe",          "xchg a8f0022121", "strobe",          "xchg a8f0032121", "get 8 0",
               "strobe",          "xchg a8f00a2521", "strobe",          "xchg a8f00a2521", "get 8 0",
               "xchg a8100f2521", "strobe"}),
       {},
       (2.0 * 1.0 - 0.25) * 116.66666666666667},
      {"3-wire resistance, scanner channel 12",
       12,
       Function::Resistance,
       1,
       3,
       false,
       bytes({zeros(3), mainReading(kHalfScale), mainReading(-kHalfScale), zeros(3), mainReading(kHalfScale / 4),
              mainReading(-kHalfScale / 4)}),
       expand({"xchg a8f0020041", "strobe",          "xchg a8f0030041", "get 8 0",         "strobe",
               "xchg a8f00a0441", "strobe",          "xchg a8f00a0441", "get 8 0",         "xchg a8100f0441",
               "strobe",          "xchg a8f0020041", "strobe",          "xchg a8f0030041", "get 8 0",
               "strobe",          "xchg a8f00a0441", "strobe",          "xchg a8f00a0441", "get 8 0",
               "xchg a8100f0441", "strobe"}),
       {"POS 12", "3WIR 12"},
       (2.0 * 1.0 - 0.25) * 466.6666666666667},
      {"voltage, channel 1",
       1,
       Function::Voltage,
       1,
       4,
       false,
       bytes({zeros(3), mainReading(1 << 20), mainReading(kHalfScale + (1 << 20))}),
       expand({"xchg a8f01222de", "strobe", "xchg a8f01322de", "get 8 0", "strobe", "xchg a8f0122ade", "strobe",
               "xchg a8f0122ade", "get 8 0", "xchg a810172ade", "strobe"}),
       {},
       0.5 * 0.5 * 0.23333333333333334},
      {"voltage, scanner channel 12",
       12,
       Function::Voltage,
       1,
       4,
       false,
       bytes({zeros(3), mainReading(1 << 20), mainReading(kHalfScale + (1 << 20))}),
       expand({"xchg a8f0022255", "strobe", "xchg a8f0032255", "get 8 0", "strobe", "xchg a8f0022255", "strobe",
               "xchg a8f0022255", "get 8 0", "xchg a810072255", "strobe"}),
       {"NEG 12", "POS 12"},
       0.5 * 0.5 * 0.23333333333333334},
      {"current, channel 3",
       3,
       Function::Current,
       1,
       4,
       false,
       {0, 0, 0, 0x21, 0x00, 0x50, 0, 0},
       expand({"set 5 0", "xchg 800000", "set 5 1", "set 5 0", "xchg 8000000000", "set 5 1"}),
       {},
       4101.0 * 0.0004673004150390625},
  };
  for (const Case& c : cases) {
    fresh();
    MeasurementSetup setup = setupOn(c.channel, c.function, c.range, c.wires, c.root2);
    // Queued after fresh(), which resets the board, and before measure(), which uses the bytes up.
    sim::queueReceive(c.receive);
    EXPECT_EQ(sequence().measure(setup), Measured::Reading) << c.what;
    // The trace covers line changes as well as frames, so a strobe or a data-ready read in the
    // wrong place fails even when the result is right.
    EXPECT_EQ(test::trace(), c.trace) << c.what;
    EXPECT_EQ(scanners.log, c.scannerSteps) << c.what;
    EXPECT_DOUBLE_EQ(setup.result(), c.result) << c.what;
    if (c.function != Function::Current) {
      // A completed measurement leaves the converter deselected and idle.
      EXPECT_TRUE(frontEnd.frame().isSet(sw::kConverterOff) && frontEnd.frame().isSet(sw::kIdle)) << c.what;
    }
    scanners.log.clear();
  }
}

TEST_F(Measurements, InternalJunctionFramesAndScaling) {
  // Without the filter a single sensor read is enough, so the complete trace is only three frames
  // long.
  overrides.setRjcFiltered(false);
  calibration.rjcOffset() = 0.25;
  sim::queueReceive(bytes({sensorRead(736), zeros(1)}));
  double value = 0.0;
  ASSERT_TRUE(sequence().measureRjc(1, value));
  // One count is 0.03125 degrees, so 736 counts are 23.0; the calibration offset is added after
  // scaling.
  EXPECT_DOUBLE_EQ(value, 23.0 + 0.25);
  EXPECT_EQ(test::trace(),
            expand({"xchg 0000010000 rjc", "strobe", "xchg 0000030000 rjc", "strobe", "xchg 0000070000", "strobe"}));
}

TEST_F(Measurements, FilteredJunctionMeanReplacesOutliers) {
  struct Case {
    const char* what;
    // A slot is replaced when it lies more than twenty counts from the mean of all slots. One 936
    // among 99 of 736 gives a mean of 738, so it is 198 off and is read again, while the others
    // are 2 off and stay.
    std::vector<std::pair<int, int32_t>> outliers;  // slot (0-based) and its count; the others read `normal`
    int32_t normal;
    // Queued behind the first hundred readings. Rows that replace nothing may still list one: the
    // read count then proves that it was not used.
    std::vector<int32_t> replacements;  // counts read for replaced slots, in order
    size_t sensorReads;
    // The sum of a hundred slots times 0.0003125, which is 0.03125 divided by 100. The sum keeps
    // the fraction that the whole-number mean drops: 73620 counts give 23.00625.
    double value;
  };
  std::vector<std::pair<int, int32_t>> twelve;
  // Twelve slots of 836 lift the mean to 748, so each is 88 off while the normal ones are only 12
  // off. The limit of ten replacements leaves two of them in, and the sum is 73600 + 200 = 73800.
  for (int slot = 0; slot < 12; ++slot) twelve.push_back({slot, 836});
  // The limit of ten counts re-reads and not slots: a single slot that reads 1736 every time uses
  // up all ten, and its last value then stays in the sum. So the loop always ends, at no more than
  // 110 sensor reads.
  const std::vector<Case> cases = {
      {"all equal", {}, 736, {}, 100, 23.0},
      {"one outlier", {{49, 936}}, 736, {736}, 101, 23.0},
      {"twenty counts off is kept", {{3, 756}}, 736, {736}, 100, 73620 * 0.0003125},
      {"at most ten replaced", twelve, 736, std::vector<int32_t>(10, 736), 110, 73800 * 0.0003125},
      {"an outlier that stays an outlier",
       {{0, 1736}},
       736,
       std::vector<int32_t>(10, 1736),
       110,
       (99 * 736 + 1736) * 0.0003125},
      {"negative, outlier below", {{10, -360}}, -160, {-160}, 101, -5.0},
      // 99 x -160 and -139: the mean truncates toward zero to -159, so -139 is
      // 20 counts off and kept (a floored mean of -160 would replace it).
      {"mean truncates toward zero", {{0, -139}}, -160, {-160}, 100, -15979 * 0.0003125},
  };
  for (const Case& c : cases) {
    fresh();
    std::vector<int32_t> counts(kRjcSlots, c.normal);
    for (const auto& [slot, count] : c.outliers) counts[static_cast<size_t>(slot)] = count;
    std::vector<uint8_t> queue;
    for (int32_t count : counts) append(queue, sensorRead(count));
    for (int32_t count : c.replacements) append(queue, sensorRead(count));
    sim::queueReceive(queue);
    double value = 0.0;
    ASSERT_TRUE(sequence().measureRjc(2, value)) << c.what;
    EXPECT_DOUBLE_EQ(value, c.value) << c.what;
    const auto frames = test::exchanges();
    // Two frames per sensor read and one to close. The index below runs up to the frame before
    // last, because only the closing frame has word20 at 0.
    ASSERT_EQ(frames.size(), 2 * c.sensorReads + 1) << c.what;
    for (size_t i = 0; i + 1 < frames.size(); ++i) EXPECT_EQ(frames[i].config.word20, 1u) << c.what << " " << i;
    EXPECT_EQ(frames.back().config.word20, 0u) << c.what;
  }
}

TEST_F(Measurements, CalibrationConstantsApplied) {
  struct Case {
    const char* what;
    int32_t channel;
    Function function;
    uint32_t range;
    bool root2;
    std::function<void(CalibrationRecord&)> adjust;
    std::vector<uint8_t> receive;
    double result;
  };
  // Readings of 0 and 2^28 give a ratio of 0.5, the same voltage as in the frame tests, about
  // 0.0583 V.
  const auto voltageReadings = bytes({zeros(3), mainReading(0), mainReading(kHalfScale)});
  const double volts = 0.5 * 0.5 * 0.23333333333333334;
  const auto resistanceReadings = bytes({zeros(3), mainReading(kHalfScale), mainReading(-kHalfScale)});
  // The two offsets differ in size and sign, so taking the wrong channel's value cannot pass. They
  // are indexed from 0, channel 1 using entry 0.
  const auto offsets = [](CalibrationRecord& c) {
    c.voltageOffset(0) = 0.002;
    c.voltageOffset(1) = -0.003;
    c.voltageGain() = 0.99;
  };
  // The offset is added before the gain is applied: on channel 1, (0.002 + 0.0583) x 0.99 is about
  // 0.0597. Scanner channel 21 gets the gain but no offset. The 0.5 mA model turns the range 0
  // factor of 116.67 into 233.33.
  const std::vector<Case> cases = {
      {"voltage offset of channel 1", 1, Function::Voltage, 1, false, offsets, voltageReadings, (0.002 + volts) * 0.99},
      {"voltage offset of channel 2", 2, Function::Voltage, 1, false, offsets, voltageReadings,
       (-0.003 + volts) * 0.99},
      {"no voltage offset on a scanner channel", 21, Function::Voltage, 1, false, offsets, voltageReadings,
       volts * 0.99},
      {"current gain",
       3,
       Function::Current,
       1,
       false,
       [](CalibrationRecord& c) { c.currentGain() = 1.02; },
       {0, 0, 0, 0x21, 0x00, 0x50, 0, 0},
       4101.0 * 0.0004673004150390625 * 1.02},
      {"resistance gain, normal current", 1, Function::Resistance, 1, false,
       [](CalibrationRecord& c) {
         c.resistanceGain(1, 0) = 1.0005;
         // The second index chooses the current, 0 for normal and 1 for root 2. The unused entry
         // is set to 7 so that a mixed-up index gives a result seven times too large.
         c.resistanceGain(1, 1) = 7.0;
       },
       resistanceReadings, 466.6666666666667 * 1.0005},
      {"resistance gain, root-2 current", 2, Function::Resistance, 4, true,
       [](CalibrationRecord& c) {
         c.resistanceGain(4, 0) = 7.0;
         c.resistanceGain(4, 1) = 0.9993;
       },
       resistanceReadings, 230933.33333333334 * 0.9993},
      {"0.5 mA model doubles the low ranges", 1, Function::Resistance, 0, false,
       [](CalibrationRecord& c) { c.setModel("Varnex(0.5)"); }, resistanceReadings, 233.33333333333334},
  };
  for (const Case& c : cases) {
    fresh();
    // Without a port no scanner step is made, so channel 21 is measured on the board alone.
    scanners.port = false;
    calibration.setDefaults();
    c.adjust(calibration);
    MeasurementSetup setup = setupOn(c.channel, c.function, c.range, 4, c.root2);
    sim::queueReceive(c.receive);
    ASSERT_EQ(sequence().measure(setup), Measured::Reading) << c.what;
    EXPECT_DOUBLE_EQ(setup.result(), c.result) << c.what;
  }
}

TEST_F(Measurements, JunctionOffsetOnlyForTheInternalSensor) {
  calibration.rjcOffset() = 0.15;
  overrides.setRjcFiltered(false);
  scanners.rjcAnswer = 21.5;
  sim::queueReceive(bytes({sensorRead(736), zeros(1)}));
  double internal = 0.0;
  double external = 0.0;
  // At this level channel 3 is answered by the internal sensor too; its refusal in MEAS:RJC?
  // belongs to the command. 736 counts are 23.0, plus 0.15.
  ASSERT_TRUE(sequence().measureRjc(3, internal));
  // The answer of the scanner is passed on as it is. The only queued reading was used by the call
  // before, so this value can come only from the link.
  ASSERT_TRUE(sequence().measureRjc(12, external));
  EXPECT_DOUBLE_EQ(internal, 23.15);
  EXPECT_DOUBLE_EQ(external, 21.5);
}

TEST_F(Measurements, ScannerSwitchingOrdersAndFailures) {
  struct Case {
    const char* what;
    int32_t previous;
    int32_t channel;
    Function function;
    uint32_t wires;
    bool port;
    // A step gets two attempts: a count of 1 is recovered by the repeat, and a count of 2 makes
    // the measurement fail.
    std::map<std::string, int> failures;
    std::vector<std::string> steps;
    Measured returned;
    // Shows how far the sequence came: 5 when the 3-wire close fails after a complete first half,
    // 2 when the second voltage close fails, and 0 when the first switching step fails.
    size_t frames;
    // After a failure it is still the previous channel, even if the new one was already closed in
    // part. After success it is the new one, with or without a port.
    int32_t appliedAfter;
  };
  // A step opens the previous channel only when that is a scanner channel other than the new one,
  // so 12 to 12 and 1 to 12 begin with a close. Temperature closes the negative side and ends
  // there, with no frame, but still counts as a reading and updates the applied channel.
  const std::vector<Case> cases = {
      {"another scanner channel",
       11,
       12,
       Function::Resistance,
       4,
       true,
       {},
       {"OPEN 11", "POS 12"},
       Measured::Reading,
       5,
       12},
      {"the same scanner channel", 12, 12, Function::Resistance, 4, true, {}, {"POS 12"}, Measured::Reading, 5, 12},
      {"voltage closes negative, then positive",
       1,
       12,
       Function::Voltage,
       4,
       true,
       {},
       {"NEG 12", "POS 12"},
       Measured::Reading,
       5,
       12},
      {"temperature only switches", 1, 12, Function::Temperature, 4, true, {}, {"NEG 12"}, Measured::Reading, 0, 12},
      {"3 wires", 12, 12, Function::Resistance, 3, true, {}, {"POS 12", "3WIR 12"}, Measured::Reading, 10, 12},
      {"internal channel after a scanner channel",
       12,
       1,
       Function::Resistance,
       4,
       true,
       {},
       {"OPEN 12"},
       Measured::Reading,
       5,
       1},
      {"open acknowledged at the second attempt",
       11,
       12,
       Function::Resistance,
       4,
       true,
       {{"OPEN 11", 1}},
       {"OPEN 11", "OPEN 11", "POS 12"},
       Measured::Reading,
       5,
       12},
      {"open fails twice",
       11,
       12,
       Function::Resistance,
       4,
       true,
       {{"OPEN 11", 2}},
       {"OPEN 11", "OPEN 11"},
       Measured::NoAcknowledge,
       0,
       11},
      {"close fails twice",
       1,
       12,
       Function::Resistance,
       4,
       true,
       {{"POS 12", 2}},
       {"POS 12", "POS 12"},
       Measured::NoAcknowledge,
       0,
       1},
      {"3-wire close fails mid-measurement",
       1,
       12,
       Function::Resistance,
       3,
       true,
       {{"3WIR 12", 2}},
       {"POS 12", "3WIR 12", "3WIR 12"},
       Measured::NoAcknowledge,
       5,
       1},
      {"second voltage half fails",
       1,
       12,
       Function::Voltage,
       4,
       true,
       {{"POS 12", 2}},
       {"NEG 12", "POS 12", "POS 12"},
       Measured::NoAcknowledge,
       2,
       1},
      {"no scanner port: steps skipped", 11, 12, Function::Resistance, 3, false, {}, {}, Measured::Reading, 10, 12},
  };
  for (const Case& c : cases) {
    fresh();
    scanners.port = c.port;
    scanners.failures = c.failures;
    scanners.log.clear();
    // Puts the history in place directly, as if this channel had been measured last, without
    // adding steps or frames to the record.
    frontEnd.applied().channel = c.previous;
    MeasurementSetup setup = setupOn(c.channel, c.function, 1, c.wires);
    // A value that neither outcome leaves behind by chance: a scanner that does not acknowledge
    // must clear the result to 0, unlike an input that cannot be measured, which leaves it alone.
    setup.setResult(99.0);
    EXPECT_EQ(sequence().measure(setup), c.returned) << c.what;
    EXPECT_EQ(scanners.log, c.steps) << c.what;
    EXPECT_EQ(test::exchanges().size(), c.frames) << c.what;
    EXPECT_EQ(frontEnd.applied().channel, c.appliedAfter) << c.what;
    if (c.returned == Measured::NoAcknowledge) {
      EXPECT_EQ(setup.result(), 0.0) << c.what;
    }
  }
}

TEST_F(Measurements, ScannerJunctionQueries) {
  struct Case {
    const char* what;
    int32_t channel;
    bool port;
    int failures;
    bool returned;
    double value;
    size_t queries;
  };
  // With no port, a valid channel such as 47 succeeds with 0.0 and no query. Channel 18 has unit
  // digit 8, which belongs to no scanner, and is refused before the link is used. Every refusal
  // leaves the caller's value at -1.
  const Case cases[] = {
      {"answered", 12, true, 0, true, 24.75, 1},        {"answered at the second attempt", 12, true, 1, true, 24.75, 2},
      {"no answer twice", 12, true, 2, false, -1.0, 2}, {"no scanner port", 47, false, 0, true, 0.0, 0},
      {"invalid channel", 18, true, 0, false, -1.0, 0}, {"channel 0", 0, true, 0, false, -1.0, 0},
  };
  for (const Case& c : cases) {
    fresh();
    scanners.port = c.port;
    scanners.rjcAnswer = 24.75;
    scanners.log.clear();
    // The key must match the step text the fake records, such as "TEMP 12". A count of 0 makes
    // nothing fail.
    scanners.failures = {{"TEMP " + std::to_string(c.channel), c.failures}};
    double value = -1.0;
    EXPECT_EQ(sequence().measureRjc(c.channel, value), c.returned) << c.what;
    EXPECT_EQ(value, c.value) << c.what;
    EXPECT_EQ(scanners.log.size(), c.queries) << c.what;
    EXPECT_TRUE(sim::calls().empty()) << c.what;
  }
}

TEST_F(Measurements, AppliedStateFollowsOnlyCompletedSwitchedMeasurements) {
  auto seq = sequence();
  // Range 4 and root 2 are chosen to differ from the defaults of setupOn, so the checks below show
  // that they were carried over from this setup.
  MeasurementSetup first = setupOn(2, Function::Voltage, 4, 4, true);
  ASSERT_EQ(seq.measure(first), Measured::Reading);
  const AppliedState afterVoltage = frontEnd.applied();
  EXPECT_EQ(afterVoltage.channel, 2);
  EXPECT_EQ(afterVoltage.function, Function::Voltage);
  EXPECT_EQ(afterVoltage.range, 4u);
  EXPECT_TRUE(afterVoltage.root2);

  MeasurementSetup current = setupOn(3, Function::Current);
  ASSERT_EQ(seq.measure(current), Measured::Reading);
  // Still 2, so the next switched measurement starts from the channel that was really switched
  // last.
  EXPECT_EQ(frontEnd.applied().channel, 2) << "a current measurement is not a switched one";

  MeasurementSetup temperature = setupOn(12, Function::Temperature, 0);
  ASSERT_EQ(seq.measure(temperature), Measured::Reading);
  EXPECT_EQ(frontEnd.applied().channel, 12);
  EXPECT_EQ(frontEnd.applied().function, Function::Temperature);
  // The whole applied state is replaced and not only the channel: the root 2 flag left by the
  // voltage measurement is gone, although temperature sent no frame.
  EXPECT_FALSE(frontEnd.applied().root2);
}

TEST_F(Measurements, WhatCannotBeMeasuredChangesNothing) {
  struct Case {
    const char* what;
    int32_t channel;
    Function function;
    uint32_t range;
  };
  const Case cases[] = {
      {"voltage on channel 3", 3, Function::Voltage, 1},
      {"resistance on channel 3", 3, Function::Resistance, 1},
      {"current on channel 1", 1, Function::Current, 1},
      {"current on a scanner channel", 12, Function::Current, 1},
      {"range code 6", 1, Function::Resistance, 6},
      {"range code 9 on a scanner channel", 21, Function::Resistance, 9},
  };
  for (const Case& c : cases) {
    fresh();
    scanners.log.clear();
    // A scanner channel as the previous one would call for "OPEN 11" on any switch. An empty log
    // therefore proves that the setup is checked before the first scanner step.
    frontEnd.applied().channel = 11;
    // A copy taken beforehand, because the sequence edits the front-end's frame in place; a
    // refusal may not leave half-changed bits for the next measurement.
    const Frame before = frontEnd.frame();
    MeasurementSetup setup = setupOn(c.channel, c.function, c.range);
    setup.setResult(42.0);
    EXPECT_EQ(sequence().measure(setup), Measured::NotMeasurable) << c.what;
    // The old result survives a refusal, where a missing acknowledge would have set it to 0.
    EXPECT_EQ(setup.result(), 42.0) << c.what;
    EXPECT_TRUE(sim::calls().empty()) << c.what;
    EXPECT_TRUE(scanners.log.empty()) << c.what;
    EXPECT_EQ(frontEnd.applied().channel, 11) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(frontEnd.frame().transmit, frontEnd.frame().transmit + 5),
              std::vector<uint8_t>(before.transmit, before.transmit + 5))
        << c.what;
  }
}

TEST_F(Measurements, ForcedResultAnswersAfterItsWaitWithoutTheBoard) {
  overrides.forceResult(12.5);
  // Voltage on channel 3 is normally refused, so its success shows that the forced result is taken
  // before the setup is checked. The loop copies each setup, because the elements of an
  // initializer list are const and measure() writes the result.
  for (MeasurementSetup setup : {setupOn(1, Function::Resistance), setupOn(3, Function::Voltage)}) {
    const uint32_t start = platform::tickCount();
    EXPECT_EQ(sequence().measure(setup), Measured::Reading);
    const uint32_t elapsed = platform::elapsedSince(start);
    EXPECT_EQ(setup.result(), 12.5);
    EXPECT_GE(elapsed, kForcedResultMs);
    EXPECT_LT(elapsed, kForcedResultMs + 20000u);
  }
  EXPECT_TRUE(sim::calls().empty());
  EXPECT_TRUE(scanners.log.empty());

  overrides.forceRjc(-3.25);
  double value = 0.0;
  EXPECT_TRUE(sequence().measureRjc(1, value));
  EXPECT_EQ(value, -3.25);
  EXPECT_TRUE(sim::calls().empty());
}

TEST_F(Measurements, SilentConverterEndsEachWaitAfterSixteenReads) {
  // Holds the data-ready line at 1, the level that means no conversion has finished; the other
  // traces read 0 on the first attempt.
  sim::setDataReady(1);
  MeasurementSetup setup = setupOn(1, Function::Resistance);
  const uint32_t start = platform::tickCount();
  // Running out of reads is not an error: the sequence goes on with whatever the converter returns
  // and still reports a reading.
  EXPECT_EQ(sequence().measure(setup), Measured::Reading);
  const uint32_t elapsed = platform::elapsedSince(start);
  size_t reads = 0;
  for (const auto& call : sim::calls()) reads += call.kind == sim::BoardCall::GpioGet ? 1 : 0;
  EXPECT_EQ(reads, 2u * kDataReadyReads);
  // There are 15 poll pauses for 16 reads, as the first read follows the conversion wait directly.
  // Both conversions have a settling time and a full wait, and the final read-out adds one more
  // settling time.
  const uint32_t fixedWaits = 2 * kSettleMs + 2 * (kConversionWaitMs + 15 * kDataReadyPollMs) + kReadSettleMs;
  EXPECT_GE(elapsed, fixedWaits);
  EXPECT_LT(elapsed, fixedWaits + 20000u);
  // Nothing is connected: the open input drives the converter to its limit
  // in both directions, and the 460 ohm range reads twice its factor.
  EXPECT_EQ(setup.result(), (536870911.0 - -536870912.0) * 1.862645149230957e-9 * 466.6666666666667);
}

TEST_F(Measurements, ABusThatNeverOpenedMeasuresNothing) {
  sim::failSpiOpen(true);
  ASSERT_FALSE(frontEnd.open());
  // Removes what the failed open recorded, so the empty record below speaks for the measurements
  // alone.
  sim::clearCalls();
  MeasurementSetup setup = setupOn(1, Function::Resistance);
  setup.setResult(42.0);
  // Reported like an unsuitable setup, with the earlier result kept, and not as a missing
  // acknowledge.
  EXPECT_EQ(sequence().measure(setup), Measured::NotMeasurable);
  EXPECT_EQ(setup.result(), 42.0);
  double value = 42.0;
  EXPECT_FALSE(sequence().measureRjc(1, value));
  // The output is written only on success, so a caller keeps its old value.
  EXPECT_EQ(value, 42.0);
  EXPECT_TRUE(test::exchanges().empty());
  scanners.rjcAnswer = 20.0;
  EXPECT_TRUE(sequence().measureRjc(12, value)) << "a scanner's junction does not need the bus";
  EXPECT_EQ(value, 20.0);
}

TEST_F(Measurements, MeasurementWaitsForTheMeasurementLock) {
  overrides.forceResult(0.0);
  std::atomic<bool> done{false};
  // Entered and left by hand because it has to be free again before the join; a guard that lasted
  // to the end of the test would block the other thread for good.
  scanners.measurementLock().enter();
  std::thread other([&] {
    MeasurementSetup setup = setupOn(1, Function::Resistance);
    // The sequence object is new but takes its lock from the shared scanner link, so it contends
    // with this thread.
    sequence().measure(setup);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  scanners.measurementLock().leave();
  other.join();
  EXPECT_TRUE(done.load());
}

TEST_F(Measurements, ConcurrentMeasurementsNeverInterleaveFrames) {
  constexpr int kRounds = 3;
  std::atomic<int> measured{0};
  // Each thread has its own setup, while front-end, board and lock are shared. Only the lock keeps
  // one thread from changing the frame in the middle of the other's sequence.
  auto run = [&](int32_t channel, Function function) {
    MeasurementSetup setup = setupOn(channel, function);
    for (int i = 0; i < kRounds; ++i) measured += sequence().measure(setup) == Measured::Reading ? 1 : 0;
  };
  std::thread a(run, 1, Function::Resistance);
  std::thread b(run, 2, Function::Voltage);
  a.join();
  b.join();
  EXPECT_EQ(measured.load(), 2 * kRounds);
  const auto frames = test::exchanges();
  // Both kinds take exactly five frames, so 2 threads x 3 rounds x 5 gives 30 and the record can
  // be cut into blocks of five. A 3-wire measurement would need ten and break this stride.
  ASSERT_EQ(frames.size(), 2u * kRounds * 5);
  for (size_t start = 0; start < frames.size(); start += 5) {
    // The input mode tells which thread sent a frame, since one measures resistance and the other
    // voltage. If a single frame in a block carries the other mode, the sequences have mixed.
    const uint8_t mode = frames[start].transmit[4] & sw::kInputMode.mask;
    EXPECT_TRUE(mode == sw::kModeResistance || mode == sw::kModeVoltage);
    for (size_t i = start; i < start + 5; ++i) {
      EXPECT_EQ(frames[i].transmit[4] & sw::kInputMode.mask, mode) << "frame " << i;
    }
    // The read-out comes last in each block, so the blocks also line up with whole measurements
    // and not just with runs of one mode.
    EXPECT_EQ(frames[start + 4].transmit[1], kCommandReadResult) << "sequence at frame " << start;
  }
}

}  // namespace
}  // namespace varnex
