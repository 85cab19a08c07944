// varnex-host with a simulated scanner line: the program starts the line,
// points channel A's COM port at it, and prints the device on which a
// terminal types on that line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/HostProcess.h"
#include "support/PseudoTerminal.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

using Clock = std::chrono::steady_clock;

// The device of the simulated scanner line's terminal side, as the host
// names it in its output ("" when it does not).
std::string terminalDevice(const std::string& output) {
  const std::string marker = "type on it at ";
  const size_t at = output.find(marker);
  if (at == std::string::npos) return "";
  return output.substr(at + marker.size(), output.find('\n', at) - at - marker.size());
}

// The channel's first pass comes after the search of its port: waits until
// the line answers, then takes up a late reply to an earlier attempt.
void waitUntilAnswered(test::PtyEnd& terminal) {
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (terminal.write("*IDN?\r") && terminal.readLines(1, 100).empty() && Clock::now() < end) {
  }
  (void)terminal.readFor(100);
}

TEST(HostScannerLine, TwoSimulatedScannersOnChannelAAnswerFromTheTerminalSide) {
  test::RunningHost host("", test::HostOptions().withArguments({"--scanners-a", "2"}));
  ASSERT_TRUE(host.up()) << host.output();
  EXPECT_NE(host.output().find("SCPI on serial channel A, COM2"), std::string::npos) << host.output();
  const std::string device = terminalDevice(host.output());
  ASSERT_FALSE(device.empty()) << host.output();
  test::PtyEnd terminal(device);
  ASSERT_TRUE(terminal.isOpen()) << device;
  waitUntilAnswered(terminal);
  auto ask = [&](const std::string& line, int lines = 1) {
    terminal.write(line);
    return terminal.readLines(lines, 5000);
  };
  EXPECT_EQ(ask("ORVA:COUN?\r"), "2\r");
  EXPECT_EQ(ask("ORVA:SER2?\r"), "SIM-0002\r");
  EXPECT_EQ(ask("ORVA:PORT?\r"), "1\r");
  EXPECT_EQ(ask("SENS:CHAN 27;SENS:CHAN?\r"), "27\r");
  EXPECT_EQ(ask("SENS:CHAN 31;SENS:CHAN?\r", 2), "Error: Channel does not exist\r27\r");
  EXPECT_EQ(host.stop(), 0) << host.output();
}

// With nothing connected, an input of the instrument and a scanner channel
// read the converter's limit, twice the range factor (never a perfect short),
// and a temperature on them is refused as an open circuit.
TEST(HostScannerLine, AnOpenInputReadsTheConverterLimitOnTheInstrumentAndOnAScannerChannel) {
  const test::TempFolder state("varnex-host-open");
  const std::string bench = state.file("open-bench.txt");
  std::ofstream(bench) << "channel 2 voltage 0.001\njunction 23.0\n";
  test::RunningHost host(state.path, test::HostOptions().withArguments({"--bench", bench, "--scanners-a", "1"}));
  ASSERT_TRUE(host.up()) << host.output();
  const std::string device = terminalDevice(host.output());
  ASSERT_FALSE(device.empty()) << host.output();
  test::PtyEnd terminal(device);
  ASSERT_TRUE(terminal.isOpen()) << device;
  waitUntilAnswered(terminal);
  auto ask = [&](const std::string& line) {
    terminal.write(line);
    return terminal.readLines(1, 10000);
  };
  EXPECT_EQ(ask("MEAS:RES1? 200,NORM,4\r"), "9.33333332E+02\r");
  EXPECT_EQ(ask("MEAS:RES10? 200,NORM,4\r"), "9.33333332E+02\r");
  EXPECT_EQ(ask("MEAS:RES10? 100,NORM,3\r"), "2.33333333E+02\r");
  const std::string temperature = ask("REM;MEAS:TEMP1? IEC60751(4-WIRE),C,200,NORM\r");
  EXPECT_NE(temperature.find("open circuit or over range"), std::string::npos) << temperature;
  EXPECT_EQ(host.stop(), 0) << host.output();
}

TEST(HostScannerLine, ScannerCountsOutsideZeroToFourAreUsageErrors) {
  for (const char* count : {"5", "-1", "x"}) {
    test::HostProcess host({"--scanners-b", count});
    ASSERT_TRUE(host.started());
    host.waitForOutput("Try");
    EXPECT_NE(host.output.find("invalid value"), std::string::npos) << count << ": " << host.output;
    EXPECT_EQ(host.waitForExit(), 2) << count;
  }
}

}  // namespace
}  // namespace varnex
