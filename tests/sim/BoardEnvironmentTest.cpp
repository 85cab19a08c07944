// The bench file and the trace named by VARNEX_SIM_BENCH and
// VARNEX_BOARD_TRACE, as a user sets them for the whole process: both are
// set before the first board call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sim/BenchFile.h"
#include "sim/SequenceDriver.h"
#include "sim/TraceFile.h"
#include "sim/board/SimBoard.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

std::string gFolder;

class BoardEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gFolder = test::makeTempFolder("varnex-board-env");
    test::writeBenchFile(gFolder + "/bench.txt", "channel 1 resistance 100.0\nchannel 3 current 12.0\n");
    ::setenv("VARNEX_SIM_BENCH", (gFolder + "/bench.txt").c_str(), 1);
    ::setenv("VARNEX_BOARD_TRACE", (gFolder + "/trace.txt").c_str(), 1);
  }
};
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new BoardEnvironment);

TEST(BoardEnvironment, BenchAndTraceComeFromTheEnvironment) {
  test::SequenceDriver driver;
  EXPECT_NEAR(driver.resistance(1, 0, false, 4), 100.0, 1e-6);
  EXPECT_NEAR(driver.current(), 12.0, 0.0005);
  const auto lines = test::traceLines(gFolder + "/trace.txt");
  ASSERT_GE(lines.size(), 11u);
  EXPECT_EQ(lines[0], "open SPI1: ok");
  EXPECT_EQ(lines[1], "open GPIO: ok");
  // The current measurement's last three calls: line 5 low, the read, high.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "set 5 0");
  EXPECT_EQ(lines[lines.size() - 2].substr(0, 12), "xchg 5 tx=80");
  EXPECT_EQ(lines[lines.size() - 1], "set 5 1");

  test::writeBenchFile(gFolder + "/bench.txt", "channel 1 resistance 120.0\n");
  EXPECT_NEAR(driver.resistance(1, 0, false, 4), 120.0, 1e-6);
}

}  // namespace
}  // namespace varnex
