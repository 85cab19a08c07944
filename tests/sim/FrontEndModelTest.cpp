// The front-end model of the simulated board, driven by the measurement
// sequences frame by frame: every simulated input must measure back through
// the sequences' own arithmetic, and a switch state that the sequences never
// use must read plainly wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "sim/SequenceDriver.h"
#include "sim/board/SimBoard.h"

namespace varnex {
namespace {

using test::SequenceDriver;

// 2^-29 turns a converter count into a fraction of full scale. A resistance is the difference of
// two such readings, so one half of it is scaled by 2^28 instead.
constexpr double k2PowMinus29 = 1.862645149230957e-9;
constexpr double k2Pow28 = 268435456.0;
// Counts run from -2^29 to 2^29 - 1, so the negative limit is written as -kFullScale - 1 in the
// tests below.
constexpr int32_t kFullScale = (1 << 29) - 1;
// One count of a voltage reading, in volts.
constexpr double kVoltCount = 0.5 * 0.23333333333333334 * k2PowMinus29;
// One count of the current-input converter, in mA.
constexpr double kCurrentCount = 0.0004673004150390625;

// Every test starts from a reset board. Tests that loop over independent cases reset again inside
// the loop, so that one case's inputs don't reach the next.
class FrontEndModelTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
};

// The result is (a - b) x 2^-29 x range factor, where b is read with the current reversed. For 100
// ohm on range 0 (factor 116.67), a is 100 / 116.67 x 2^28 = 230087534 and b its negative, which
// gives 100 ohm again.
TEST_F(FrontEndModelTest, ResistanceMeasuresBackOnEveryRangeAndCurrent) {
  struct Case {
    int channel;
    unsigned range;
    double ohm;
    bool root2;
    double excitationMa;     // of the board
    // Selects the driver's factor table: the half-milliamp one doubles ranges 0 and 1 (233.33
    // instead of 116.67) and equals the other from range 2 upwards. It must match excitationMa on
    // the two low ranges for the reading to be right.
    bool halfMilliampModel;  // of the calibration record
    double expected;
  };
  const Case cases[] = {
      {1, 0, 100.0, false, 1.0, false, 100.0},
      {1, 1, 400.0, false, 1.0, false, 400.0},
      {1, 2, 1500.0, false, 1.0, false, 1500.0},
      {1, 3, 50000.0, false, 1.0, false, 50000.0},
      {1, 4, 200000.0, false, 1.0, false, 200000.0},
      {1, 5, 450000.0, false, 1.0, false, 450000.0},
      {1, 0, 100.0, true, 1.0, false, 100.0},
      {1, 1, 300.0, true, 1.0, false, 300.0},
      {1, 2, 1200.0, true, 1.0, false, 1200.0},
      {2, 0, 25.5, false, 1.0, false, 25.5},
      {2, 4, 123456.0, false, 1.0, false, 123456.0},
      {1, 0, 100.0, false, 0.5, true, 100.0},
      {1, 1, 400.0, true, 0.5, true, 400.0},
      {1, 2, 1500.0, false, 0.5, true, 1500.0},
      // A 0.5 mA board measured as a 1 mA one reads half on ranges 0 and 1.
      {1, 0, 100.0, false, 0.5, false, 50.0},
  };
  for (const Case& c : cases) {
    sim::reset();
    ASSERT_TRUE(sim::setResistance(c.channel, c.ohm));
    ASSERT_TRUE(sim::setExcitation(c.excitationMa));
    SequenceDriver driver;
    driver.halfMilliampModel = c.halfMilliampModel;
    const double measured = driver.resistance(c.channel, c.range, c.root2, 4);
    // Each half is rounded by at most half a count, so their difference is off by at most one
    // count, worth the range factor x 2^-29 in ohms.
    const double oneCount = driver.rangeFactor(c.range) * k2PowMinus29;
    EXPECT_NEAR(measured, c.expected, oneCount)
        << "channel " << c.channel << " range " << c.range << " root2 " << c.root2 << " excitation " << c.excitationMa;
    EXPECT_GT(driver.a, 0);
    EXPECT_EQ(driver.a, -driver.b) << "the reversed current reads the same magnitude";
  }
}

// An offset adds the same count to both halves. In a resistance a = x + offset and b = -x +
// offset, so a - b drops it while a + b shows it twice. In a voltage the first half holds the
// offset alone and is subtracted from the second.
TEST_F(FrontEndModelTest, ConverterOffsetCancelsInResistanceAndVoltage) {
  sim::setConverterOffset(12345);
  ASSERT_TRUE(sim::setResistance(1, 100.0));
  ASSERT_TRUE(sim::setVoltage(2, 0.0123));
  SequenceDriver driver;
  EXPECT_NEAR(driver.resistance(1, 0, false, 4), 100.0, driver.rangeFactor(0) * k2PowMinus29);
  EXPECT_EQ(driver.a + driver.b, 2 * 12345);
  EXPECT_NEAR(driver.voltage(2), 0.0123, kVoltCount);
  EXPECT_EQ(driver.a, 12345) << "the first half reads the disconnected input";
}

TEST_F(FrontEndModelTest, ThreeWireMeasurementCancelsTheLeads) {
  struct Case {
    int channel;
    // How the simulated sensor is connected; measuredWires is what the driver is told, and the two
    // may disagree.
    int benchWires;
    double lead;
    int measuredWires;
    double expected;
  };
  // With 0.25 ohm leads on a 3-wire bench the first reading is 100.25 and the second leg reads
  // 100.5, so 2 x 100.25 - 100.5 = 100. On a 4-wire bench both legs read 100 and the same formula
  // still gives 100.
  const double r = 100.0;
  const Case cases[] = {
      {1, 3, 0.25, 3, r},         // the second leg cancels the leads
      {1, 3, 0.25, 4, r + 0.25},  // measured as 4 wires, one lead stays in
      {1, 4, 0.25, 4, r},         // 4 wires: leads never enter
      {1, 4, 0.25, 3, r},        {2, 3, 1.5, 3, r},
      {2, 3, 1.5, 4, r + 1.5},   {12, 3, 0.5, 3, r},  // a scanner channel: the 3WIR connection is the second leg
      {12, 3, 0.5, 4, r + 0.5},
  };
  for (const Case& c : cases) {
    sim::reset();
    ASSERT_TRUE(sim::setResistance(c.channel, r));
    ASSERT_TRUE(sim::setWires(c.channel, c.benchWires));
    ASSERT_TRUE(sim::setLead(c.channel, c.lead));
    SequenceDriver driver;
    // 2 x first reading - second: at most 3 counts of rounding.
    EXPECT_NEAR(driver.resistance(c.channel, 0, false, c.measuredWires), c.expected,
                3 * driver.rangeFactor(0) * k2PowMinus29)
        << "channel " << c.channel << " bench wires " << c.benchWires << " measured " << c.measuredWires;
  }
}

// The voltage is (b - a) x 0.5 x 7/30 x 2^-29, so full scale is about 0.1167 V and the 0.1 V case
// lies just inside it. On channels 1 and 2 the driver connects the input between the halves with a
// switch bit; on a scanner channel it closes the relay NEG for the first half and POS for the
// second.
TEST_F(FrontEndModelTest, VoltageMeasuresBackOnInternalAndScannerChannels) {
  struct Case {
    int channel;
    double volt;
  };
  const Case cases[] = {{1, 0.0041}, {1, -0.0123}, {2, 0.1}, {2, 0.0}, {12, 0.004}, {47, -0.05}};
  for (const Case& c : cases) {
    sim::reset();
    ASSERT_TRUE(sim::setVoltage(c.channel, c.volt));
    SequenceDriver driver;
    EXPECT_NEAR(driver.voltage(c.channel), c.volt, kVoltCount) << "channel " << c.channel;
  }
}

TEST_F(FrontEndModelTest, CurrentInputMeasuresBack) {
  // The decoded range is 2^17 counts each way, or 61.25 mA, so 61.0 checks the top end. The value
  // -3.5 takes the decoder's other branch, where the sign bit is clear and 131072 is subtracted.
  for (double ma : {4.0, 12.0, 20.0, 0.0, -3.5, 61.0}) {
    sim::reset();
    ASSERT_TRUE(sim::setCurrent(ma));
    SequenceDriver driver;
    EXPECT_NEAR(driver.current(), ma, kCurrentCount) << ma << " mA";
  }
  EXPECT_FALSE(sim::setVoltage(3, 0.1)) << "channel 3 is the current input";
  EXPECT_FALSE(sim::setResistance(3, 100.0));
}

TEST_F(FrontEndModelTest, CurrentConverterAnswersOnlyAfterItsConversion) {
  ASSERT_TRUE(sim::setCurrent(12.0));
  SequenceDriver driver;
  driver.T[0] = 0x80;
  driver.line5(0);
  driver.exchange(3);
  driver.exchange(5);  // at once: no reading yet
  driver.line5(1);
  // Without the 160 ms wait that current() makes between its two frames, the answer carries no
  // reading. Zero data bits with a clear sign bit decode to 0 - 131072, the most negative count.
  EXPECT_EQ(driver.decodeCurrent(), -131072.0);
}

TEST_F(FrontEndModelTest, JunctionSensorMeasuresBackFilteredAndSingle) {
  struct Case {
    double celsius;
    bool filtered;
  };
  const Case cases[] = {{23.0, true}, {23.0, false}, {-5.5, true}, {22.01, false}, {85.25, true}};
  for (const Case& c : cases) {
    sim::reset();
    sim::setJunction(c.celsius);
    SequenceDriver driver;
    // The sensor resolves 1/32 of a degree, so the expected value is rounded to whole counts:
    // 22.01 is 704.32 counts, reads as 704 and comes back as 22.0. The filtered reading averages
    // 100 equal counts and must give the same value.
    const double expected = std::round(c.celsius / 0.03125) * 0.03125;
    EXPECT_DOUBLE_EQ(driver.junction(c.filtered), expected) << c.celsius;
    EXPECT_EQ(sim::switchState().t2 & 0x07, 0x07) << "both selects and the idle bit set again";
  }
}

TEST_F(FrontEndModelTest, SensorAnswersOnlyWhileSelectedWithItsBusConfiguration) {
  sim::setJunction(23.0);
  SequenceDriver driver;
  struct Case {
    uint32_t config;
    uint8_t t2InForce;
    int32_t expected;
  };
  // 23.0 degrees is 23.0 / 0.03125 = 736 counts. All ones decode to 16383 - 16384 = -1, which
  // tells a bus collision from the 0 of a sensor that doesn't answer.
  const Case cases[] = {
      {1, 0x01, 736},  // selected, converter deselected, not idle
      {0, 0x01, 0},    // wrong bus configuration: nothing answers
      {1, 0x03, 0},    // not selected
      {1, 0x05, 0},    // idle
      {1, 0x00, -1},   // converter selected too: the bus collides (all ones)
  };
  // The first exchange and strobe put T2 in force while the bus still has its normal
  // configuration; only the second exchange, under the case's configuration, reads the sensor.
  for (const Case& c : cases) {
    driver.T[2] = c.t2InForce;
    driver.exchange();
    driver.strobe();
    driver.sensorConfig(c.config);
    driver.exchange();
    EXPECT_EQ(driver.decodeRjc(), c.expected) << "config " << c.config << " T2 " << int(c.t2InForce);
    driver.sensorConfig(0);
  }
}

// One conversion under a hand-set switch state: the frame shifts it in, the
// strobe puts it in force, a start frame converts, a read frame reads.
int32_t convertUnder(SequenceDriver& driver, uint8_t t2, uint8_t t3, uint8_t t4) {
  driver.T[0] = 0xA8;
  driver.T[1] = 0xF0;
  driver.T[2] = t2;
  driver.T[3] = t3;
  driver.T[4] = t4;
  driver.exchange();
  driver.strobe();
  // The start frame brings back what the converter held before it, so the wanted count arrives
  // only with the next exchange. That closing frame carries 0x10 in place of 0xF0, as the driver's
  // own closing reads do.
  driver.startConversion();
  driver.T[1] = 0x10;
  driver.exchange();
  return driver.decodeMain();
}

TEST_F(FrontEndModelTest, SwitchStatesTheSequencesNeverUseReadPlainlyWrong) {
  ASSERT_TRUE(sim::setResistance(1, 100.0));
  ASSERT_TRUE(sim::setVoltage(2, 0.05));
  // Both inputs are 6/7 of 2^28 counts by design of their ranges: 100 ohm of 116.67, and 0.05 V as
  // 3/7 of 2^29. Each expected value is therefore 230087534, well away from zero and full scale.
  const int32_t ohm100 = static_cast<int32_t>(std::round(100.0 / (350.0 / 3.0) * k2Pow28));
  const int32_t volt005 = static_cast<int32_t>(std::round(0.05 * 2.0 * 536870912.0 * 30.0 / 7.0));
  struct Case {
    const char* what;
    uint8_t t2, t3, t4;
    int32_t expected;
  };
  const Case cases[] = {
      {"resistance, channel 1, range 0, positive", 0x02, 0x20, 0x42, ohm100},
      {"resistance, reversed current", 0x0A, 0x24, 0x42, -ohm100},
      {"root-2 current reads the same", 0x02, 0x21, 0x42, ohm100},
      {"direction bits disagree", 0x0A, 0x20, 0x42, kFullScale},
      {"no input mode", 0x02, 0x20, 0x02, kFullScale},
      {"no channel select", 0x02, 0x20, 0x40, kFullScale},
      {"both channel selects", 0x02, 0x20, 0x43, kFullScale},
      {"idle bit set", 0x06, 0x20, 0x42, kFullScale},
      {"voltage input connected during resistance", 0x02, 0x28, 0x42, kFullScale},
      {"range bits of no range", 0x02, 0x22, 0x42, kFullScale},
      {"open circuit on channel 2", 0x02, 0x20, 0x41, kFullScale},
      {"open circuit on channel 2, reversed current", 0x0A, 0x24, 0x41, -kFullScale - 1},
      {"voltage, input disconnected", 0x02, 0x22, 0x51, 0},
      {"voltage, input connected", 0x02, 0x2A, 0x51, volt005},
      {"voltage mode with resistance range bits", 0x02, 0x28, 0x51, kFullScale},
  };
  // The board isn't reset between cases, so the inputs set above stay connected. convertUnder
  // writes all five frame bytes and strobes them, so no switch state carries over from the case
  // before.
  for (const Case& c : cases) {
    SequenceDriver driver;
    EXPECT_EQ(convertUnder(driver, c.t2, c.t3, c.t4), c.expected) << c.what;
  }
}

// An open input drives the converter to its limit in the direction of the
// current, so a resistance reading is the whole span of the converter: twice
// the range factor, on the instrument's inputs and on a scanner channel, with
// 3 wires as with 4.
TEST_F(FrontEndModelTest, AnOpenInputReadsTheConverterLimitInBothDirections) {
  const double factors[] = {350.0 / 3.0, 1400.0 / 3.0, 1750.0, 57733.333333333336, 230933.33333333334, 866000.0};
  // The two limits are 2^30 - 1 counts apart, which times 2^-29 is just under 2; range 0 therefore
  // reads about 233.33 ohm.
  const double span = (static_cast<double>(kFullScale) - (-kFullScale - 1.0)) * 1.862645149230957e-9;
  SequenceDriver driver;
  for (int channel : {1, 2, 12}) {
    for (unsigned range = 0; range < 6; ++range) {
      // With 3 wires both legs read the same span, so 2 x span - span leaves the 4-wire result.
      for (int wires : {4, 3}) {
        EXPECT_NEAR(driver.resistance(channel, range, false, wires), span * factors[range], 1e-9 * factors[range])
            << "channel " << channel << ", range " << range << ", " << wires << " wires";
        EXPECT_EQ(driver.a, kFullScale);
        EXPECT_EQ(driver.b, -kFullScale - 1);
      }
    }
  }
  ASSERT_TRUE(sim::setResistance(12, 20.0));
  EXPECT_NEAR(driver.resistance(12, 0, false, 4), 20.0, 1e-6) << "a connected sensor reads as before";
}

// Bit 0 of the third byte deselects the converter. The frame that clears it is only shifted in, so
// the deselected state from the last strobe still holds while that frame asks for a conversion,
// and the reads return zeros.
TEST_F(FrontEndModelTest, ConverterNotSelectedInForceNeverConverts) {
  ASSERT_TRUE(sim::setResistance(1, 100.0));
  SequenceDriver driver;
  const uint8_t deselected[5] = {0xA8, 0x10, 0x03, 0x20, 0x42};
  std::copy(deselected, deselected + 5, driver.T);
  driver.exchange();
  driver.strobe();
  // The next frame selects the converter, but only a strobe would put that
  // in force.
  driver.T[2] = 0x02;
  driver.T[1] = 0xF0;
  EXPECT_EQ(driver.startConversion(), 1) << "nothing converts, line 8 reads 0";
  driver.T[1] = 0x10;
  driver.exchange();
  EXPECT_EQ(std::vector<uint8_t>(driver.R, driver.R + 5), std::vector<uint8_t>(5, 0));
}

TEST_F(FrontEndModelTest, SwitchStateTakesEffectAtTheEndOfTheStrobe) {
  SequenceDriver driver;
  driver.T[2] = 0x12;
  driver.T[3] = 0x20;
  driver.T[4] = 0x46;
  driver.exchange();
  const sim::SwitchState frame{0x12, 0x20, 0x46};
  EXPECT_EQ(sim::shiftedSwitchState(), frame);
  EXPECT_EQ(sim::switchState(), sim::SwitchState{});
  GpioSetOutput(GpioOpenHandle(), GpioPort, 6, 1);
  EXPECT_EQ(sim::switchState(), sim::SwitchState{}) << "applied when the strobe ends";
  GpioSetOutput(GpioOpenHandle(), GpioPort, 6, 0);
  EXPECT_EQ(sim::switchState(), frame);
  // A 3-word frame shifts nothing; a 5-word one shifts without applying.
  driver.T[2] = 0x05;
  driver.exchange(3);
  EXPECT_EQ(sim::shiftedSwitchState(), frame);
  driver.exchange(5);
  EXPECT_EQ(sim::shiftedSwitchState(), (sim::SwitchState{0x05, 0x20, 0x46}));
  EXPECT_EQ(sim::switchState(), frame);
}

TEST_F(FrontEndModelTest, DataReadyReadsOneWhileConvertingThenZero) {
  ASSERT_TRUE(sim::setResistance(1, 100.0));
  SequenceDriver driver;
  convertUnder(driver, 0x02, 0x20, 0x42);
  driver.T[1] = 0xF0;
  // The earlier conversion has already been read, so this frame starts a new one under the state
  // still in force. The 126 ms below is the wait the driver itself makes before its first poll.
  driver.exchange();
  EXPECT_EQ(GpioGetInput(GpioOpenHandle(), GpioPort, 8), 1u);
  platform::sleepMs(126);
  EXPECT_EQ(GpioGetInput(GpioOpenHandle(), GpioPort, 8), 0u);
}

TEST_F(FrontEndModelTest, SilentConverterKeepsDataReadyAndAnswersZeros) {
  ASSERT_TRUE(sim::setResistance(1, 100.0));
  sim::setConverterSilent(true);
  SequenceDriver driver;
  convertUnder(driver, 0x02, 0x20, 0x42);
  driver.T[1] = 0xF0;
  // The driver polls once after 126 ms and then every 5 ms, giving up at 16 reads, about 201 ms
  // after the start frame.
  EXPECT_EQ(driver.startConversion(), 16) << "16 reads, then the sequence goes on";
  EXPECT_EQ(std::vector<uint8_t>(driver.R, driver.R + 5), std::vector<uint8_t>(5, 0));
  // Zero bytes have a clear sign bit, so the top part decodes to -32 x 2^24 = -2^29. Both halves
  // are equal and cancel, so a silent converter measures exactly 0 ohm, not full scale as an open
  // input does.
  EXPECT_EQ(driver.resistance(1, 0, false, 4), 0.0) << "both readings -2^29";
  EXPECT_EQ(driver.a, -(1 << 29));
}

TEST_F(FrontEndModelTest, NoiseIsGaussianInCountsAndRepeatsForItsSeed) {
  auto readings = [](double sigma) {
    // The reset makes the noise start over, which is why two runs with the same sigma must match
    // count for count.
    sim::reset();
    EXPECT_TRUE(sim::setResistance(1, 100.0));
    sim::setNoise(sigma);
    SequenceDriver driver;
    std::vector<int32_t> counts;
    for (int i = 0; i < 4; ++i) {
      driver.resistance(1, 0, false, 4);
      counts.push_back(driver.a);
      counts.push_back(driver.b);
    }
    return counts;
  };
  const std::vector<int32_t> quiet = readings(0.0);
  const std::vector<int32_t> first = readings(40.0);
  const std::vector<int32_t> second = readings(40.0);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, quiet);
  for (size_t i = 0; i < first.size(); ++i) {
    // The bound is six sigma, 240 counts. Even entries are the a halves and odd ones the b halves,
    // hence the i % 2 below.
    EXPECT_LE(std::abs(first[i] - quiet[i]), 6 * 40) << i;
    EXPECT_EQ(quiet[i], quiet[i % 2]) << "without noise every reading is the same";
  }
}

TEST_F(FrontEndModelTest, Root2MismatchIsWhatTheRoot2GainCorrects) {
  ASSERT_TRUE(sim::setResistance(1, 100.0));
  sim::setRoot2Ratio(1.001);
  SequenceDriver driver;
  // The ratio scales only the root-2 current: 100 x 1.001 reads 100.1, and a gain of 1 / 1.001
  // brings it back to 100. The last reading, with the normal current, needs no gain.
  EXPECT_NEAR(driver.resistance(1, 0, true, 4), 100.1, 1e-5);
  EXPECT_NEAR(driver.resistance(1, 0, true, 4, 1.0 / 1.001), 100.0, 1e-5);
  EXPECT_NEAR(driver.resistance(1, 0, false, 4), 100.0, 1e-6);
}

TEST_F(FrontEndModelTest, InputTwoReadsTheScannerChannelClosedOnIt) {
  ASSERT_TRUE(sim::setResistance(2, 10.0));
  ASSERT_TRUE(sim::setResistance(12, 20.0));
  ASSERT_TRUE(sim::setResistance(21, 30.0));
  SequenceDriver driver;
  struct Step {
    int channel;
    double expected;
  };
  // Going from 12 to 21, or back to 2, the driver first opens the scanner channel it used last.
  // Without that, two relays would stay closed on input 2. The repeated steps check that no
  // earlier channel lingers.
  for (const Step& s : {Step{2, 10.0}, Step{12, 20.0}, Step{21, 30.0}, Step{2, 10.0}, Step{12, 20.0}}) {
    EXPECT_NEAR(driver.resistance(s.channel, 0, false, 4), s.expected, 1e-6) << "channel " << s.channel;
  }
  // Two scanners closed at once short their outputs together: both halves
  // read full scale.
  sim::setScannerRelay(2, 21, sim::ScannerRelay::Positive);
  // Both halves sit at the same limit, so the difference is 0 ohm. An open input goes to opposite
  // limits instead and reads twice the range factor.
  EXPECT_EQ(driver.resistance(12, 0, false, 4), 0.0);
  EXPECT_EQ(driver.a, kFullScale);
  sim::releaseScannerRelays(2);
  EXPECT_NEAR(driver.resistance(12, 0, false, 4), 20.0, 1e-6);
}

TEST_F(FrontEndModelTest, QueuedBytesAnswerInPlaceOfTheModelWhileTheFramesStillArrive) {
  SequenceDriver driver;
  sim::queueReceive({1, 2, 3, 4, 5});
  driver.T[2] = 0x12;
  driver.exchange();
  EXPECT_EQ(std::vector<uint8_t>(driver.R, driver.R + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  // The frame sent must still reach the switch register, so queued answers replace only the
  // received bytes.
  EXPECT_EQ(sim::shiftedSwitchState().t2, 0x12);
}

}  // namespace
}  // namespace varnex
