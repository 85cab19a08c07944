// The front-end's primitives against the simulated board: the decoders on
// received bytes, the conversion start and its data-ready polling, the sensor
// read, the channel-select and range rules and the resistance scaling.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/Instrument.h"
#include "measurement/BoardTrace.h"
#include "measurement/FrontEnd.h"
#include "platform/Time.h"
#include "sim/board/SimBoard.h"

namespace varnex {
namespace {

// Checks the front-end one primitive at a time, with no measurement sequence around it. Each
// fixture test starts with a FrontEnd already opened and an empty call log. From there a test
// either queues bytes, exchanges a frame and decodes what arrived, or plants state and transmit
// bytes and compares them after a rule has run. Where the order of board activity matters, the
// whole trace is compared. The simulated board is reached through free functions and shared
// between tests, so it is reset on both sides of each one.
class FrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    ASSERT_TRUE(frontEnd.open());
    // Drops the calls made by open(), so a test that compares the whole trace sees only its own.
    sim::clearCalls();
  }
  void TearDown() override { sim::reset(); }

  // Receives `bytes` in one 5-word exchange.
  void receive(const std::vector<uint8_t>& bytes) {
    // Queue first, then exchange: the decoders take no argument and work on the bytes the last
    // exchange left in the frame.
    sim::queueReceive(bytes);
    frontEnd.exchangeFrame();
  }

  FrontEnd frontEnd;
};

TEST_F(FrontEndTest, OpenSetsUpTheLinesAndTheBusConfiguration) {
  // The fixture has already opened its own front-end; resetting leaves only the second opening in
  // the trace.
  sim::reset();
  FrontEnd fresh;
  EXPECT_TRUE(fresh.open());
  const std::vector<std::string> expected = {"spi open", "gpio open", "pin 3 1", "pin 4 1", "pin 5 1", "pin 6 1",
                                             "pin 8 0",  "set 3 1",   "set 4 1", "set 5 1", "set 6 0"};
  EXPECT_EQ(test::trace(), expected);
  const BusConfig& live = fresh.spiBus().liveConfig();
  EXPECT_EQ(live.clockHz, 100000u);
  EXPECT_EQ(live.bitsPerWord, 8u);
  EXPECT_EQ(live.word36, 1u);
  EXPECT_EQ(live.word20, 0u);
}

TEST_F(FrontEndTest, MainDecoder) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t value;
  };
  // The low 30 bits count up from -(1 << 29), which is why bit 5 of R0 marks a non-negative value.
  // For 1F FF FF FF that is 0x1FFFFFFF - 0x20000000 = -1.
  const Case cases[] = {
      {{0x20, 0x00, 0x00, 0x00, 0x00}, 0},
      {{0x1F, 0xFF, 0xFF, 0xFF, 0x00}, -1},
      {{0x3F, 0xFF, 0xFF, 0xFF, 0x00}, (1 << 29) - 1},
      {{0x00, 0x00, 0x00, 0x00, 0x00}, -(1 << 29)},
      {{0x21, 0x02, 0x03, 0x04, 0x00}, 0x01020304},
      {{0xE0, 0x00, 0x00, 0x01, 0xFF}, 1},  // R0 bits 6 and 7, and R4, are ignored
      {{0x10, 0x00, 0x00, 0x00, 0x00}, -(1 << 28)},
  };
  for (const Case& c : cases) {
    receive(c.bytes);
    EXPECT_EQ(frontEnd.decodeMain(), c.value) << std::hex << int{c.bytes[0]};
  }
}

TEST_F(FrontEndTest, CurrentDecoder) {
  struct Case {
    std::vector<uint8_t> bytes;
    double value;
  };
  // The reading has 18 bits, six from R0, eight from R1 and the high nibble of R2, less 131072.
  // For 21 00 50 that is 0x21005 = 135173, giving 4101.
  const Case cases[] = {
      {{0x20, 0x00, 0x00, 0, 0}, 0.0},  {{0x00, 0x00, 0x00, 0, 0}, -131072.0}, {{0x3F, 0xFF, 0xF0, 0, 0}, 131071.0},
      {{0x20, 0x00, 0x1F, 0, 0}, 1.0},  // the low nibble of R2 is not part of the reading
      {{0x1F, 0xFF, 0xF0, 0, 0}, -1.0}, {{0x21, 0x00, 0x50, 0, 0}, 4101.0},
  };
  for (const Case& c : cases) {
    receive(c.bytes);
    EXPECT_EQ(frontEnd.decodeCurrent(), c.value) << std::hex << int{c.bytes[0]} << int{c.bytes[1]};
  }
}

TEST_F(FrontEndTest, SensorDecoder) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t value;
  };
  // Fourteen bits of two's complement at 32 counts per degree: 3F FF is 16383 - 16384 = -1.
  const Case cases[] = {
      {{0x00, 0x20, 0, 0, 0}, 32},  // 1.0 degree
      {{0x3F, 0xFF, 0, 0, 0}, -1},    {{0x1F, 0xFF, 0, 0, 0}, 8191},
      {{0x20, 0x00, 0, 0, 0}, -8192}, {{0xC0, 0x20, 0, 0, 0}, 32},  // R0 bits 6 and 7 are ignored
  };
  for (const Case& c : cases) {
    receive(c.bytes);
    EXPECT_EQ(frontEnd.decodeRjc(), c.value) << std::hex << int{c.bytes[0]} << int{c.bytes[1]};
  }
}

TEST_F(FrontEndTest, ConversionStartPollsDataReadyAtMostSixteenTimes) {
  struct Case {
    uint32_t level;
    size_t reads;
    uint32_t minimumMs;
  };
  // Level 0 means ready, so one read is enough. At level 1 polling gives up after 16 reads, which
  // have 15 waits between them.
  const Case cases[] = {
      {0, 1, kConversionWaitMs},
      {1, 16, kConversionWaitMs + 15 * kDataReadyPollMs},  // a converter that never signals ready
  };
  for (const Case& c : cases) {
    sim::clearCalls();
    sim::setDataReady(c.level);
    const uint32_t start = platform::tickCount();
    frontEnd.startConversion();
    const uint32_t elapsed = platform::elapsedSince(start);
    std::vector<std::string> expected = {"xchg 0000000000"};
    expected.insert(expected.end(), c.reads, "get 8 " + std::to_string(c.level));
    EXPECT_EQ(test::trace(), expected);
    EXPECT_GE(elapsed, c.minimumMs);
    EXPECT_LT(elapsed, c.minimumMs + 20000u);
  }
}

TEST_F(FrontEndTest, SensorReadSelectsTheSensorWithItsBusConfiguration) {
  frontEnd.frame().setCommand(kCommandMain, kCommandReadResult);
  frontEnd.frame().transmit[2] = 0xFF;  // every other bit of T2 is kept
  sim::queueReceive(test::sensorRead(-37));
  EXPECT_EQ(frontEnd.readRjcSensor(), -37);
  // Bit 1 of T2 is low in the first frame only (fd, then ff), while the command bytes a8 10 go out
  // unchanged in both.
  const std::vector<std::string> expected = {"xchg a810fd0000 rjc", "set 6 1", "set 6 0",
                                             "xchg a810ff0000 rjc", "set 6 1", "set 6 0"};
  EXPECT_EQ(test::trace(), expected);
  // The sensor's configuration must not outlive the read, or the next converter exchange would run
  // with it.
  EXPECT_EQ(frontEnd.spiBus().liveConfig().word20, 0u);
  EXPECT_EQ(frontEnd.spiBus().liveConfig().word24, 0u);
}

TEST_F(FrontEndTest, ChannelSelectRuleOverPreviousAndNextChannel) {
  struct Case {
    const char* what;
    AppliedState previous;
    int32_t channel;
    uint8_t t4Before, t2Before, t4After, t2After;
  };
  // For channels 1 and 2 bit 7 of T4 flips, while for the scanner channel it stays. Bit 4 of T2
  // then ends equal to it in every row: 0xFF becomes 0x72 and T2 0xEF. Bits 4 to 6 of T4 are kept,
  // and the low nibble depends on the new channel and on what was applied before.
  const Case cases[] = {
      {"1 after 1", {1, Function::Resistance, 1, false}, 1, 0x00, 0x00, 0x86, 0x10},
      {"1 after low-range 2", {2, Function::Resistance, 0, false}, 1, 0xFF, 0xFF, 0x72, 0xEF},
      {"1 after low-range 2, root 2", {2, Function::Resistance, 2, true}, 1, 0x00, 0x00, 0x82, 0x10},
      {"1 after high-range 2", {2, Function::Resistance, 3, false}, 1, 0x00, 0x00, 0x86, 0x10},
      {"1 after voltage on 2", {2, Function::Voltage, 1, false}, 1, 0x00, 0x00, 0x86, 0x10},
      {"1 after low-range scanner channel", {12, Function::Resistance, 0, false}, 1, 0x00, 0x00, 0x86, 0x10},
      {"2 after low-range 1", {1, Function::Resistance, 1, false}, 2, 0xFF, 0xFF, 0x71, 0xEF},
      {"2 after low-range scanner, root 2", {12, Function::Resistance, 0, true}, 2, 0x00, 0x00, 0x81, 0x10},
      {"2 after low-range 2", {2, Function::Resistance, 0, false}, 2, 0x00, 0x00, 0x89, 0x10},
      {"2 after high-range 1", {1, Function::Resistance, 5, false}, 2, 0x00, 0x00, 0x89, 0x10},
      {"scanner after low-range 1", {1, Function::Resistance, 1, false}, 12, 0x00, 0x00, 0x01, 0x00},
      {"scanner after low-range 2", {2, Function::Resistance, 1, false}, 12, 0xFF, 0x00, 0xF9, 0x10},
  };
  for (const Case& c : cases) {
    // The rule reads the previously applied state, so each row plants it directly instead of
    // measuring first.
    frontEnd.applied() = c.previous;
    frontEnd.frame().transmit[4] = c.t4Before;
    frontEnd.frame().transmit[2] = c.t2Before;
    MeasurementSetup setup;
    ASSERT_TRUE(setup.setChannel(c.channel, MeasurementSystem::instance())) << c.what;
    frontEnd.applyChannelSelect(setup);
    EXPECT_EQ(frontEnd.frame().transmit[4], c.t4After) << c.what;
    EXPECT_EQ(frontEnd.frame().transmit[2], c.t2After) << c.what;
    // The rule only edits the frame; nothing is sent until a later exchange.
    EXPECT_EQ(test::exchanges().size(), 0u) << c.what;
  }
}

TEST_F(FrontEndTest, RangeRuleChangesOnlyItsBitsOfT3) {
  struct Case {
    uint32_t range;
    uint8_t fromClear, fromSet;
  };
  // Starting from all clear and all set shows what happens to each bit: 1 in both results is set,
  // 0 in both is cleared, and a difference is kept. Range 2 gives 0x10 and 0xDD, so bit 4 is set,
  // bits 5 and 1 are cleared and the rest stay. Ranges 6 and 9 touch nothing.
  const Case cases[] = {
      {0, 0x20, 0xFD}, {1, 0x00, 0xCD}, {2, 0x10, 0xDD}, {3, 0x23, 0xFF},
      {4, 0x03, 0xCF}, {5, 0x12, 0xDE}, {6, 0x00, 0xFF}, {9, 0x00, 0xFF},
  };
  for (const Case& c : cases) {
    MeasurementSetup setup;
    setup.setRange(c.range);
    frontEnd.frame().transmit[3] = 0x00;
    frontEnd.applyRange(setup);
    EXPECT_EQ(frontEnd.frame().transmit[3], c.fromClear) << "range " << c.range;
    frontEnd.frame().transmit[3] = 0xFF;
    frontEnd.applyRange(setup);
    EXPECT_EQ(frontEnd.frame().transmit[3], c.fromSet) << "range " << c.range;
  }
}

TEST_F(FrontEndTest, ResistanceScalingByRangeModelAndGain) {
  struct Case {
    uint32_t range;
    bool root2;
    const char* model;
    double factor;
  };
  // The variant's text doubles the factor on range 1 (466.67 to 933.33) but not on range 2. Root 2
  // leaves the factor alone and only picks the gain entry.
  const Case cases[] = {
      {0, false, "Varnex", 116.66666666666667},
      {0, true, "Varnex(0.5)", 233.33333333333334},
      {1, false, "Varnex(0.5)", 933.3333333333334},
      {1, true, "Varnex", 466.6666666666667},
      {1, false, "Varnex(0.5) ", 466.6666666666667},  // only the exact text selects the variant
      {2, false, "Varnex(0.5)", 1750.0},
      {2, true, "Varnex", 1750.0},
      {3, false, "Varnex(0.5)", 57733.333333333336},
      {3, true, "Varnex", 57733.333333333336},
      {4, false, "Varnex", 230933.33333333334},
      {5, true, "Varnex(0.5)", 866000.0},
  };
  const double raw = 0.8573;
  for (const Case& c : cases) {
    CalibrationRecord calibration;
    calibration.setModel(c.model);
    // The gain differs for each range and current and is never 1: range 1 gives 1.002, or 1.0025
    // with root 2.
    const double gain = 1.0 + 0.001 * (c.range + 1) + (c.root2 ? 0.0005 : 0.0);
    calibration.resistanceGain(c.range, c.root2 ? 1 : 0) = gain;
    MeasurementSetup setup;
    setup.setRange(c.range);
    setup.setRoot2Current(c.root2);
    ASSERT_TRUE(frontEnd.scaleResistance(setup, raw, calibration));
    EXPECT_DOUBLE_EQ(setup.result(), raw * c.factor * gain) << "range " << c.range << " " << c.model;
  }
}

TEST_F(FrontEndTest, ScalingOutsideTheRangeTableLeavesTheResult) {
  CalibrationRecord calibration;
  // Range 6 is the first past the table, and the last value is the largest a range can hold.
  for (uint32_t range : {6u, 9u, 0xFFFFFFFFu}) {
    MeasurementSetup setup;
    setup.setResult(42.5);
    setup.setRange(range);
    EXPECT_FALSE(frontEnd.scaleResistance(setup, 1.0, calibration));
    EXPECT_EQ(setup.result(), 42.5);
  }
}

// This test stands outside the fixture, whose SetUp requires the bus to open.
TEST(FrontEndBus, ABusThatNeverOpenedExchangesZerosAtOnce) {
  sim::reset();
  sim::failSpiOpen(true);
  FrontEnd frontEnd;
  EXPECT_FALSE(frontEnd.open());
  EXPECT_FALSE(frontEnd.isBusOpen());
  sim::clearCalls();
  // Neither these queued bytes nor the stale 0x3F set below may reach the decoder. Only a receive
  // frame overwritten with zeros decodes to -(1 << 29).
  sim::queueReceive({0x3F, 0xFF, 0xFF, 0xFF, 0xFF});
  frontEnd.frame().receive[0] = 0x3F;
  frontEnd.exchangeFrame();
  EXPECT_EQ(frontEnd.decodeMain(), -(1 << 29));
  EXPECT_TRUE(test::exchanges().empty());
  sim::reset();
}

}  // namespace
}  // namespace varnex
