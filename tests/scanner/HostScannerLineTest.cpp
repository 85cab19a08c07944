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
#include <string>
#include <thread>
#include <vector>

#include "support/HostProcess.h"
#include "support/PseudoTerminal.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

using Clock = std::chrono::steady_clock;

TEST(HostScannerLine, TwoSimulatedScannersOnChannelAAnswerFromTheTerminalSide) {
  const std::string state = test::makeTempFolder("varnex-host-scanners");
  {
    test::HostProcess host({"--port", std::to_string(test::freeTcpPort()), "--state", state, "--scanners-a", "2"});
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.waitForOutput("running;")) << host.output;
    const std::string marker = "type on it at ";
    const size_t at = host.output.find(marker);
    ASSERT_NE(at, std::string::npos) << host.output;
    const std::string device = host.output.substr(at + marker.size(), host.output.find('\n', at) - at - marker.size());
    EXPECT_NE(host.output.find("SCPI on serial channel A, COM2"), std::string::npos) << host.output;

    test::PtyEnd terminal(device);
    ASSERT_TRUE(terminal.isOpen()) << device;
    auto ask = [&](const std::string& line, int lines = 1) {
      terminal.write(line);
      return terminal.readLines(lines, 5000);
    };
    // The channel's first pass comes after the search of its port: wait
    // until the line answers (lines typed meanwhile are answered late).
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (terminal.write("*IDN?\r") && terminal.readLines(1, 100).empty() && Clock::now() < end) {
    }
    (void)terminal.readFor(100);  // a reply to an earlier attempt that came late
    EXPECT_EQ(ask("ORVA:COUN?\r"), "2\r");
    EXPECT_EQ(ask("ORVA:SER2?\r"), "SIM-0002\r");
    EXPECT_EQ(ask("ORVA:PORT?\r"), "1\r");
    EXPECT_EQ(ask("SENS:CHAN 27;SENS:CHAN?\r"), "27\r");
    EXPECT_EQ(ask("SENS:CHAN 31;SENS:CHAN?\r", 2), "Error: Channel does not exist\r27\r");
    host.signal(SIGTERM);
    EXPECT_EQ(host.waitForExit(), 0) << host.output;
  }
  std::filesystem::remove_all(state);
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
