// The board's record of the calls made to it: kept only when a test asks for
// it, and then only the last calls up to its limit, however long the
// instrument measures. The trace file does not depend on it.
#include <gtest/gtest.h>

#include <string>

#include "sim/SequenceDriver.h"
#include "sim/TraceFile.h"
#include "sim/board/SimBoard.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

class BoardCallRecord : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
  void TearDown() override {
    sim::recordCalls(false);
    sim::setTraceFile("");
  }
};

// A filtered junction reading: about 700 board calls, the heaviest
// measurement the instrument makes.
void measureJunctions(test::SequenceDriver& driver, int count) {
  for (int i = 0; i < count; ++i) driver.junction(true);
}

TEST_F(BoardCallRecord, NothingIsKeptUnlessATestAsksAndTheTraceStaysWhole) {
  const std::string trace = test::makeTempFolder("varnex-record") + "/trace.txt";
  sim::setTraceFile(trace);
  test::SequenceDriver driver;
  const size_t startLines = test::traceLines(trace).size();
  measureJunctions(driver, 20);
  EXPECT_TRUE(sim::calls().empty());
  // Every call still has its trace line: 20 readings of at least 100 sensor
  // frames, each an exchange and a strobe twice.
  EXPECT_GE(test::traceLines(trace).size(), startLines + 20u * 100u * 6u);
}

TEST_F(BoardCallRecord, ARecordKeepsTheLastCallsUpToItsLimit) {
  test::SequenceDriver driver;
  constexpr size_t kLimit = 256;
  sim::recordCalls(true, 1u << 12);
  measureJunctions(driver, 1);
  const size_t wholeReading = sim::calls().size();
  ASSERT_GT(wholeReading, 600u);
  ASSERT_LT(wholeReading, 1u << 12);

  // Many readings later the record holds its limit, ending with the last
  // call made (the strobe that deselects the sensor ends a reading).
  sim::recordCalls(true, kLimit);
  measureJunctions(driver, 50);
  const auto calls = sim::calls();
  EXPECT_EQ(calls.size(), kLimit);
  EXPECT_EQ(calls.back().kind, sim::BoardCall::GpioSet);
  EXPECT_EQ(calls.back().line, 6u);
  EXPECT_EQ(calls.back().value, 0u);

  sim::recordCalls(false);
  EXPECT_TRUE(sim::calls().empty());
}

}  // namespace
}  // namespace varnex
