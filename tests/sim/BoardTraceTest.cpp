// The board trace: one line per board call, in the file before the call
// returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sim/SequenceDriver.h"
#include "sim/TraceFile.h"
#include "sim/board/SimBoard.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

using test::traceLines;

// The trace path is set before a test builds its driver, so the calls in the driver's constructor
// are traced too. Clearing it afterwards keeps later board calls out of this test's file.
class BoardTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    path = test::makeTempFolder("varnex-trace") + "/trace.txt";
    sim::setTraceFile(path);
  }
  void TearDown() override { sim::setTraceFile(""); }
  std::string path;
};

TEST_F(BoardTrace, EveryCallAppendsItsLineDuringTheCall) {
  test::SequenceDriver driver;
  const std::vector<std::string> startup = {
      "open SPI1: ok", "open GPIO: ok", "pin 3 out", "pin 4 out", "pin 5 out", "pin 6 out",
      "pin 8 in",      "set 3 1",       "set 4 1",   "set 5 1",   "set 6 0",
  };
  EXPECT_EQ(traceLines(path), startup);
  const GpioHandle gpio = GpioOpenHandle();
  EXPECT_EQ(traceLines(path).back(), "open GPIO: ok");

  struct Step {
    std::function<void()> call;
    std::string line;
  };
  // Each step must make exactly one board call, because the loop expects one new line per step.
  // sensorConfig only changes the driver's own configuration, so the last step's line comes from
  // its exchange. That frame sends 80 f0 02 because f0 and 02 are still in T from the first step.
  const Step steps[] = {
      {[&] {
         sim::queueReceive({0x11, 0x22, 0x33, 0x44, 0x55});
         const uint8_t frame[5] = {0xA8, 0xF0, 0x02, 0x20, 0x42};
         std::copy(frame, frame + 5, driver.T);
         driver.exchange();
       },
       "xchg 5 tx=a8f0022042 rx=1122334455 cfg20=0 cfg24=0"},  // starts a conversion
      {[&] { GpioSetOutput(gpio, GpioPort, 6, 1); }, "set 6 1"},
      {[&] { GpioSetOutput(gpio, GpioPort, 6, 0); }, "set 6 0"},
      {[&] { GpioGetInput(gpio, GpioPort, 8); }, "get 8 1"},  // still converting
      {[&] {
         driver.sensorConfig(1);
         driver.T[0] = 0x80;
         driver.exchange(3);
         driver.sensorConfig(0);
       },
       "xchg 3 tx=80f002 rx=000000 cfg20=1 cfg24=1"},
  };
  // The extra one is the second GPIO open above.
  size_t expected = startup.size() + 1;
  for (const Step& s : steps) {
    s.call();
    // The line is in the file as soon as the call has returned.
    const auto lines = traceLines(path);
    ASSERT_EQ(lines.size(), ++expected) << s.line;
    EXPECT_EQ(lines.back(), s.line);
  }
}

TEST_F(BoardTrace, AStrobeIsTwoSetLinesAndAFailedOpenSaysSo) {
  test::SequenceDriver driver;
  const size_t before = traceLines(path).size();
  driver.strobe();
  sim::failSpiOpen(true);
  CSPIOpenHandle(u"SPI1:");
  const auto lines = traceLines(path);
  // Two lines come from the strobe and one from the open, which is traced even when it fails.
  ASSERT_EQ(lines.size(), before + 3);
  EXPECT_EQ(lines[before], "set 6 1");
  EXPECT_EQ(lines[before + 1], "set 6 0");
  EXPECT_EQ(lines[before + 2], "open SPI1: fail");
}

TEST_F(BoardTrace, NoTraceOnceTheFileIsCleared) {
  test::SequenceDriver driver;
  const size_t before = traceLines(path).size();
  sim::setTraceFile("");
  driver.strobe();
  EXPECT_EQ(traceLines(path).size(), before);
}

}  // namespace
}  // namespace varnex
