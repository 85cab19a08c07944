// The host application's measurement exports end to end: a bench file
// (VARNEX_SIM_BENCH) says what is connected to the simulated inputs,
// Initiate and GetResult measure it back, and the board trace
// (VARNEX_BOARD_TRACE) shows a sequence step by step.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "MeasurementSystem.h"
#include "core/Instrument.h"
#include "measurement/FrontEnd.h"
#include "platform/Sync.h"
#include "sim/TraceFile.h"
#include "sim/board/SimBoard.h"
#include "support/Dispatch.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

constexpr double kTwoTo29 = 536870912.0;

std::string gBenchPath;
std::string gTracePath;

// Replaces the bench file as an editor does (a new file renamed over it).
void writeBench(const std::string& text) {
  const std::string fresh = gBenchPath + ".new";
  std::ofstream(fresh) << text;
  std::filesystem::rename(fresh, gBenchPath);
}

// The bench file and the trace are named before the instrument exists, as
// a user running the instrument names them.
class BenchFileEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string root = test::useFactoryCard();
    gBenchPath = root + "/bench.txt";
    gTracePath = root + "/trace.txt";
    writeBench("channel 1 resistance 100.0\n");
    ASSERT_EQ(::setenv("VARNEX_SIM_BENCH", gBenchPath.c_str(), 1), 0);
    ASSERT_EQ(::setenv("VARNEX_BOARD_TRACE", gTracePath.c_str(), 1), 0);
    sim::recordCalls(true);
    MeasurementSystem& instrument = MeasurementSystem::instance();
    const platform::MutexGuard guard(instrument.measurementLock());
    ASSERT_TRUE(instrument.frontEnd.isBusOpen());
  }
};
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new BenchFileEnvironment);

// The host setup for one measurement.
void useSetup(int32_t channel, uint32_t function, uint32_t range = 1, uint32_t wires = 4, bool root2 = false) {
  ASSERT_EQ(SetChannel(channel), 1);
  SetUnits(function);
  SetRange(range);
  ASSERT_EQ(SetWires(wires), 1);
  SetRoot2Current(root2 ? 1 : 0);
}

double measured() {
  double value = -999.0;
  GetResult(&value);
  return value;
}

TEST(MeasurementExports, ResistanceFromTheBenchFileOnEveryRange) {
  struct Case {
    uint32_t range;
    double ohm;
    uint32_t wires;
    double lead;
    bool root2;
  };
  const Case cases[] = {
      {0, 100.0, 4, 0.0, false},    {0, 100.0, 4, 0.0, true},     {0, 100.0, 3, 0.25, false},
      {1, 400.0, 4, 1.0, false},    {1, 300.0, 3, 0.5, true},     {2, 1500.0, 4, 0.0, false},
      {2, 1200.0, 3, 0.1, false},   {3, 50000.0, 4, 0.0, false},  {3, 30000.0, 3, 2.0, false},
      {4, 200000.0, 4, 0.0, false}, {5, 450000.0, 4, 0.0, false}, {5, 120000.0, 3, 5.0, false},
  };
  for (const Case& c : cases) {
    char bench[160];
    std::snprintf(bench, sizeof bench, "channel 1 resistance %.6f\nchannel 1 wires %u\nchannel 1 lead %.3f\n", c.ohm,
                  c.wires, c.lead);
    writeBench(bench);
    useSetup(1, 2, c.range, c.wires, c.root2);
    ASSERT_EQ(Initiate(), 1) << bench;
    // Twice the first leg less the second: up to three counts of rounding.
    const double counts = c.wires == 3 ? 3.0 : 1.0;
    EXPECT_NEAR(measured(), c.ohm, counts * FrontEnd::rangeFactor(c.range, false) / kTwoTo29)
        << "range " << c.range << " wires " << c.wires << " root2 " << c.root2;
  }
}

TEST(MeasurementExports, VoltageOnBothInputsCurrentOnChannelThreeAndTheJunction) {
  writeBench("channel 1 voltage 0.0041\nchannel 2 voltage -0.0125\nchannel 3 current 12.0\njunction 21.5\n");
  const double voltCount = 0.5 * 0.23333333333333334 / kTwoTo29;
  struct Case {
    int32_t channel;
    uint32_t function;
    double expected;
    double tolerance;
  };
  const Case cases[] = {
      {1, 0, 0.0041, voltCount},
      {2, 0, -0.0125, voltCount},
      {3, 1, 12.0, 0.0004673004150390625},
  };
  for (const Case& c : cases) {
    useSetup(c.channel, c.function);
    ASSERT_EQ(Initiate(), 1) << c.channel;
    EXPECT_NEAR(measured(), c.expected, c.tolerance) << c.channel;
  }
  for (int32_t channel : {1, 2, 3}) {
    double celsius = 0.0;
    ASSERT_EQ(GetRjTemperature(channel, &celsius), 1) << channel;
    EXPECT_NEAR(celsius, 21.5, 0.03125) << channel;
  }
}

TEST(MeasurementExports, BenchChangedWhileRunningIsMeasuredAndAVanishedFileKeepsTheBench) {
  useSetup(1, 2, 1);
  const double count = FrontEnd::rangeFactor(1, false) / kTwoTo29;
  writeBench("channel 1 resistance 100.0\n");
  ASSERT_EQ(Initiate(), 1);
  EXPECT_NEAR(measured(), 100.0, count);
  writeBench("channel 1 resistance 250.0   # changed while the instrument runs\n");
  ASSERT_EQ(Initiate(), 1);
  EXPECT_NEAR(measured(), 250.0, count);
  std::filesystem::remove(gBenchPath);
  ASSERT_EQ(Initiate(), 1);
  EXPECT_NEAR(measured(), 250.0, count);
}

TEST(MeasurementExports, WhatCannotBeMeasuredKeepsTheReadingAndNullPointersAreRefused) {
  writeBench("channel 1 resistance 100.0\nchannel 3 current 8.0\n");
  useSetup(1, 2);
  ASSERT_EQ(Initiate(), 1);
  const double kept = measured();
  struct Case {
    int32_t channel;
    uint32_t function;
    uint32_t range;
    const char* what;
  };
  const Case cases[] = {
      {1, 1, 1, "current off channel 3"},
      {3, 2, 1, "resistance on channel 3"},
      {3, 0, 1, "voltage on channel 3"},
      {1, 2, 9, "a range code outside the table"},
  };
  for (const Case& c : cases) {
    useSetup(c.channel, c.function, c.range);
    EXPECT_EQ(Initiate(), 0) << c.what;
    EXPECT_EQ(measured(), kept) << c.what;
  }
  GetResult(nullptr);
  EXPECT_EQ(GetRjTemperature(1, nullptr), 0);
  double untouched = 7.0;
  for (int32_t channel : {0, 4, 9, 10, 48, -1}) {
    EXPECT_EQ(GetRjTemperature(channel, &untouched), 0) << channel;
    EXPECT_EQ(untouched, 7.0) << channel;
  }
}

// SetUnits stores its code unchecked: a code that is no function the
// instrument measures reads back as given, and Initiate measures nothing
// with it (1 off channel 3, as for a temperature; 0 on channel 3).
TEST(MeasurementExports, AFunctionCodeWithoutAMeasurementReadsBackAndKeepsTheReading) {
  writeBench("channel 1 resistance 100.0\nchannel 3 current 8.0\n");
  struct Case {
    int32_t channel;
    uint32_t code;
    int32_t initiated;
  };
  const Case cases[] = {
      {1, 3, 1}, {1, 4, 1}, {2, 9, 1}, {1, 0xFFFFFFFFu, 1}, {3, 3, 0}, {3, 9, 0},
  };
  for (const Case& c : cases) {
    useSetup(1, 2);
    ASSERT_EQ(Initiate(), 1);
    const double kept = measured();
    useSetup(c.channel, c.code);
    EXPECT_EQ(GetUnits(), c.code) << c.code;
    EXPECT_EQ(Initiate(), c.initiated) << c.channel << " " << c.code;
    EXPECT_EQ(measured(), kept) << c.channel << " " << c.code;
    EXPECT_EQ(GetUnits(), c.code) << c.code;
  }
}

// One trace line: "xchg N tx=HEX rx=HEX cfg20=W cfg24=W", "set L V", "get L V".
struct TraceStep {
  std::string kind;  // "xchg", "set", "get"
  std::vector<uint8_t> tx;
  unsigned words = 0, line = 0, level = 0, cfg20 = 0, cfg24 = 0;
};

TraceStep parseStep(const std::string& text) {
  TraceStep step;
  char hex[64] = {};
  char rx[64] = {};
  if (std::sscanf(text.c_str(), "xchg %u tx=%63s rx=%63s cfg20=%u cfg24=%u", &step.words, hex, rx, &step.cfg20,
                  &step.cfg24) == 5) {
    step.kind = "xchg";
    for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
      step.tx.push_back(static_cast<uint8_t>(std::stoul(std::string(hex + i, 2), nullptr, 16)));
    }
  } else if (std::sscanf(text.c_str(), "set %u %u", &step.line, &step.level) == 2) {
    step.kind = "set";
  } else if (std::sscanf(text.c_str(), "get %u %u", &step.line, &step.level) == 2) {
    step.kind = "get";
  }
  return step;
}

TEST(MeasurementExports, TraceOfAFourWireResistanceFollowsItsSteps) {
  writeBench("channel 1 resistance 100.0\n");
  useSetup(1, 2, 0);
  const size_t before = test::traceLines(gTracePath).size();
  ASSERT_EQ(Initiate(), 1);
  std::vector<TraceStep> steps;
  const std::vector<std::string> lines = test::traceLines(gTracePath);
  for (size_t i = before; i < lines.size(); ++i) steps.push_back(parseStep(lines[i]));

  // Frames by T0, T1, T2 bits 0..3, T3 bits 2..3 and T4 bits 4..6 (input
  // mode 100, resistance); a strobe is line 6 high then low; a conversion
  // start is its frame, then data-ready reads until one reads 0.
  struct Expected {
    const char* what;
    char kind;  // 'F' frame, 'S' strobe, 'R' data-ready reads
    uint8_t t0 = 0, t1 = 0, control = 0, reversal = 0;
  };
  const Expected expected[] = {
      {"positive current, converter selected", 'F', 0xA8, 0xF0, 0x2, 0x0},
      {"switch", 'S'},
      {"start the positive conversion", 'F', 0xA8, 0xF0, 0x3, 0x0},
      {"wait for data ready", 'R'},
      {"converter deselected", 'S'},
      {"reversed current, converter selected", 'F', 0xA8, 0xF0, 0xA, 0x4},
      {"switch", 'S'},
      {"start the reversed conversion, read the positive one", 'F', 0xA8, 0xF0, 0xA, 0x4},
      {"wait for data ready", 'R'},
      {"read the reversed conversion, go idle", 'F', 0xA8, 0x10, 0xF, 0x4},
      {"idle", 'S'},
  };
  size_t at = 0;
  for (const Expected& e : expected) {
    ASSERT_LT(at, steps.size()) << "trace ends before: " << e.what;
    if (e.kind == 'F') {
      const TraceStep& s = steps[at++];
      ASSERT_EQ(s.kind, "xchg") << e.what;
      ASSERT_EQ(s.words, 5u) << e.what;
      ASSERT_EQ(s.tx.size(), 5u) << e.what;
      EXPECT_EQ(s.tx[0], e.t0) << e.what;
      EXPECT_EQ(s.tx[1], e.t1) << e.what;
      EXPECT_EQ(s.tx[2] & 0x0F, e.control) << e.what;
      EXPECT_EQ(s.tx[3] & 0x0C, e.reversal) << e.what;
      EXPECT_EQ(s.tx[4] & 0x70, 0x40) << e.what;
      EXPECT_EQ(s.tx[4] & 0x03, 0x02) << e.what << ": channel 1 selected";
      EXPECT_EQ(s.cfg20 + s.cfg24, 0u) << e.what;
    } else if (e.kind == 'S') {
      ASSERT_LT(at + 1, steps.size()) << e.what;
      EXPECT_TRUE(steps[at].kind == "set" && steps[at].line == 6 && steps[at].level == 1) << e.what;
      EXPECT_TRUE(steps[at + 1].kind == "set" && steps[at + 1].line == 6 && steps[at + 1].level == 0) << e.what;
      at += 2;
    } else {
      // Every read but the last finds the converter busy (1); the last finds it ready.
      const size_t first = at;
      while (at < steps.size() && steps[at].kind == "get") {
        EXPECT_EQ(steps[at].line, 8u) << e.what;
        ++at;
      }
      ASSERT_GT(at, first) << e.what;
      EXPECT_LE(at - first, 16u) << e.what;
      for (size_t i = first; i < at; ++i) EXPECT_EQ(steps[i].level, i + 1 == at ? 0u : 1u) << e.what;
    }
  }
  EXPECT_EQ(at, steps.size()) << "lines after the sequence's last strobe";
  EXPECT_NEAR(measured(), 100.0, FrontEnd::rangeFactor(0, false) / kTwoTo29);
}

// The board calls of whole measurements, one after the other. A resistance
// or voltage sequence: frame, strobe, conversion start (frame, data-ready
// reads), strobe, frame, strobe, conversion start, read frame, strobe, every
// frame with the same input mode and channel select. A current sequence:
// line 5 low, the 3-word start, line 5 high, line 5 low, the read, line 5
// high. Counts each kind by its input mode ("resistance", "voltage") or
// "current"; false at the first call that belongs to no whole sequence.
class SequenceReader {
 public:
  explicit SequenceReader(std::vector<sim::BoardCall> calls) : calls_(std::move(calls)) {}

  bool readAll(std::map<std::string, int>& counts, std::string& why) {
    while (at_ < calls_.size()) {
      const size_t start = at_;
      std::string kind;
      if (!(current(kind) || (at_ = start, mainSequence(kind)))) {
        why = "no whole sequence at call " + std::to_string(start);
        return false;
      }
      ++counts[kind];
    }
    return true;
  }

 private:
  bool line(uint32_t number, uint32_t level) {
    if (at_ >= calls_.size()) return false;
    const sim::BoardCall& c = calls_[at_];
    if (c.kind != sim::BoardCall::GpioSet || c.line != number || c.value != level) return false;
    ++at_;
    return true;
  }
  bool frame(uint32_t words, int mode = -1, int select = -1) {
    if (at_ >= calls_.size()) return false;
    const sim::BoardCall& c = calls_[at_];
    if (c.kind != sim::BoardCall::SpiExchange || c.value != words || c.transmit.size() != words) return false;
    if (mode >= 0 && (c.transmit[4] & 0x70) != mode) return false;
    if (select >= 0 && (c.transmit[4] & 0x03) != select) return false;
    ++at_;
    return true;
  }
  bool strobe() { return line(6, 1) && line(6, 0); }
  bool ready() {
    const size_t first = at_;
    while (at_ < calls_.size() && calls_[at_].kind == sim::BoardCall::GpioGet && calls_[at_].line == 8) ++at_;
    return at_ > first;
  }
  bool current(std::string& kind) {
    kind = "current";
    return line(5, 0) && frame(3) && line(5, 1) && line(5, 0) && frame(5) && line(5, 1);
  }
  bool mainSequence(std::string& kind) {
    if (at_ >= calls_.size() || calls_[at_].kind != sim::BoardCall::SpiExchange || calls_[at_].transmit.size() != 5) {
      return false;
    }
    const int mode = calls_[at_].transmit[4] & 0x70;
    const int select = calls_[at_].transmit[4] & 0x03;
    if (mode != 0x40 && mode != 0x50) return false;
    kind = mode == 0x40 ? "resistance" : "voltage";
    return frame(5, mode, select) && strobe() && frame(5, mode, select) && ready() && strobe() &&
           frame(5, mode, select) && strobe() && frame(5, mode, select) && ready() && frame(5, mode, select) &&
           strobe();
  }

  std::vector<sim::BoardCall> calls_;
  size_t at_ = 0;
};

TEST(MeasurementExports, HostAndTwoChannelsMeasuringAtOnceNeverInterleaveFrames) {
  writeBench("channel 1 resistance 100.0\nchannel 2 voltage 0.0041\nchannel 3 current 12.0\n");
  useSetup(3, 1);
  constexpr int kEach = 6;
  MeasurementSystem& instrument = MeasurementSystem::instance();
  sim::clearCalls();
  std::atomic<int> ready{0};
  auto waitForAll = [&] {
    ready.fetch_add(1);
    while (ready.load() < 3) std::this_thread::yield();
  };
  std::vector<std::string> repliesA, repliesB;
  std::vector<double> hostReadings;
  std::thread channelA([&] {
    MeasurementSetup setup;
    waitForAll();
    for (int i = 0; i < kEach; ++i) repliesA.push_back(test::Dispatch(instrument, "MEAS:RES1? 200,NORM,4", setup));
  });
  std::thread channelB([&] {
    MeasurementSetup setup;
    waitForAll();
    for (int i = 0; i < kEach; ++i) repliesB.push_back(test::Dispatch(instrument, "MEAS:VOLT2?", setup));
  });
  waitForAll();
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(Initiate(), 1);
    hostReadings.push_back(measured());
  }
  channelA.join();
  channelB.join();

  std::map<std::string, int> counts;
  std::string why;
  EXPECT_TRUE(SequenceReader(sim::calls()).readAll(counts, why)) << why;
  EXPECT_EQ(counts["resistance"], kEach);
  EXPECT_EQ(counts["voltage"], kEach);
  EXPECT_EQ(counts["current"], kEach);
  for (const std::string& r : repliesA) EXPECT_NEAR(std::stod(r), 100.0, FrontEnd::rangeFactor(1, false) / kTwoTo29);
  for (const std::string& r : repliesB) EXPECT_NEAR(std::stod(r), 0.0041, 0.5 * 0.23333333333333334 / kTwoTo29);
  for (double mA : hostReadings) EXPECT_NEAR(mA, 12.0, 0.0004673004150390625);
}

}  // namespace
}  // namespace varnex
