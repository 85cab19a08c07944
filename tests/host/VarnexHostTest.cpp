// varnex-host as a user runs it: a separate process on a free port with a
// state folder of its own, talked to over loopback and stopped by a signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "calibration/BuildSettings.h"
#include "platform/Socket.h"
#include "sim/DefaultBench.h"
#include "support/FreePort.h"
#include "support/HostProcess.h"
#include "support/PollUntil.h"
#include "support/PseudoTerminal.h"
#include "support/ScpiClient.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

using std::chrono::milliseconds;
using test::askOnce;

// A file that cannot be opened gives an empty string, not an error, so a missing card or bench
// shows up in the caller's comparison as empty text. Binary mode keeps the bytes as they are on
// disk, which the exact comparisons below depend on.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A temp state folder, removed with everything in it at the end of the test.
struct StateFolder : test::TempFolder {
  // Each test declares its folder before its HostProcess. Locals are destroyed in reverse order,
  // so the process object goes first and the folder is removed after it.
  StateFolder() : TempFolder("varnex-host-state") {}
};

// Compared byte for byte with the card file, line ends included. A change to what a first start
// writes has to be made here too.
const char* const kFactoryCard = "2\nVarnex,Not Specified,4.0.0\n";

// All three rounds share one state folder, so the second and third start on what the round before
// left behind. Each round takes a new port and must end with exit status 0, whichever signal
// stopped it.
TEST(VarnexHost, ServesScpiOnItsPortAndStopsCleanlyOnEachStopSignal) {
  const StateFolder folder;
  const std::string& state = folder.path;
  const std::filesystem::path card = std::filesystem::path(state) / "SD Card" / "CalibrationFile.txt";
  for (int stopSignal : {SIGTERM, SIGINT, SIGHUP}) {
    const uint32_t port = test::freeTcpPort();
    test::HostProcess host({"--port", std::to_string(port), "--state", state});
    ASSERT_TRUE(host.started());
    // The card is read only after this line has appeared, because a process that has merely
    // started may not have written it yet.
    ASSERT_TRUE(host.waitForOutput("SCPI on TCP port " + std::to_string(port))) << host.output;
    // The first start provisioned a factory-fresh card; the second keeps it.
    EXPECT_EQ(readFile(card), kFactoryCard);

    const std::string reply = askOnce(port, "*IDN?\r");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The part between this prefix and the version is left open.
    EXPECT_EQ(reply.rfind("Ostrovan,Varnex,", 0), 0u) << reply;
    // The expected ending is seven characters long, counting the comma and the carriage return.
    // For a shorter reply, size() - 7 would wrap to a huge position and substr would throw, so the
    // whole reply is compared instead and the check fails with a readable message.
    EXPECT_EQ(reply.substr(reply.size() < 7 ? 0 : reply.size() - 7), ",4.0.0\r") << reply;

    host.signal(stopSignal);
    EXPECT_EQ(host.waitForExit(), 0) << host.output;
    // Looked up after the exit, since this text belongs to the shutdown and might not be there
    // while the process is still running.
    EXPECT_NE(host.output.find("stopped"), std::string::npos) << host.output;
  }
}

// The reading of one measurement query, or NaN when the reply is no number.
double measureOnce(uint32_t port, const std::string& line) {
  const std::string reply = askOnce(port, line);
  char* end = nullptr;
  // strtod leaves `end` at the first character it did not use. "123.4\r" stops at the carriage
  // return and is accepted; "1,2\r" stops at the comma, and an empty reply does not move `end` at
  // all, so both become NaN. NaN is near no number, so EXPECT_NEAR then fails.
  const double value = std::strtod(reply.c_str(), &end);
  return end != reply.c_str() && *end == '\r' ? value : std::nan("");
}

TEST(VarnexHost, MeasuresTheBenchFileItIsGivenAndPicksUpItsChanges) {
  const StateFolder folder;
  const std::string bench = folder.path + "/my-bench.txt";
  // The temporary stream is closed at the end of this statement, so the text is on file before the
  // host starts.
  std::ofstream(bench) << "channel 1 resistance 123.4\n";
  const uint32_t port = test::freeTcpPort();
  test::HostProcess host({"--port", std::to_string(port), "--state", folder.path, "--bench", bench});
  ASSERT_TRUE(host.waitForOutput("SCPI on TCP port " + std::to_string(port))) << host.output;
  EXPECT_NE(host.output.find("simulated bench " + bench), std::string::npos) << host.output;
  EXPECT_NEAR(measureOnce(port, "MEAS:RES1? 200,NORM,4\r"), 123.4, 1e-5);

  // The new text is written beside the bench and renamed over it. A rename within one folder
  // replaces the file in one step, so the running host finds either the old bench or the new one,
  // never a half-written one.
  std::ofstream(bench + ".new") << "channel 1 resistance 250.0\n";
  std::filesystem::rename(bench + ".new", bench);
  // Asked straight after the rename with no wait or retry: the very next measurement has to use
  // the new bench. The query's first value goes from 200 to 300, above the new 250.0.
  EXPECT_NEAR(measureOnce(port, "MEAS:RES1? 300,NORM,4\r"), 250.0, 1e-5);
  EXPECT_FALSE(std::filesystem::exists(folder.path + "/bench.txt")) << "no default bench beside a given one";
  host.signal(SIGTERM);
  EXPECT_EQ(host.waitForExit(), 0) << host.output;
}

TEST(VarnexHost, ABenchLineItCannotReadIsReportedWithTheProgramsName) {
  const StateFolder folder;
  const std::string bench = folder.path + "/my-bench.txt";
  std::ofstream(bench) << "channel 1 resistance 100.0\nchannel 1 wires five\n";
  const uint32_t port = test::freeTcpPort();
  test::HostProcess host({"--port", std::to_string(port), "--state", folder.path, "--bench", bench, "--web-port", "0"});
  ASSERT_TRUE(host.waitForOutput("SCPI on TCP port " + std::to_string(port))) << host.output;
  EXPECT_NEAR(measureOnce(port, "MEAS:RES1? 200,NORM,4\r"), 100.0, 1e-5);
  EXPECT_TRUE(host.waitForOutput("varnex-host: simulated bench " + bench +
                                 ", line 2: 'five' is not a number: channel 1 wires five"))
      << host.output;
  host.signal(SIGTERM);
  EXPECT_EQ(host.waitForExit(), 0) << host.output;
}

TEST(VarnexHost, WithoutABenchFileWritesTheDefaultBenchInItsStateFolder) {
  const StateFolder folder;
  const std::filesystem::path bench = std::filesystem::path(folder.path) / "bench.txt";
  // The text names the round in failure messages and also selects the branch below, so the string
  // compared there must stay equal to the first entry.
  for (const char* run : {"first run writes it", "second run keeps the user's edit"}) {
    const uint32_t port = test::freeTcpPort();
    test::HostProcess host({"--port", std::to_string(port), "--state", folder.path});
    ASSERT_TRUE(host.waitForOutput("SCPI on TCP port " + std::to_string(port))) << host.output;
    if (std::string(run) == "first run writes it") {
      EXPECT_EQ(readFile(bench), sim::defaultBenchText()) << run;
      EXPECT_NEAR(measureOnce(port, "MEAS:CURR?\r"), 12.0, 0.0005) << run;
      // Replaces the whole file while the first host is still running. Neither its shutdown nor
      // the second start may write the default text back over it.
      std::ofstream(bench) << "channel 3 current 4.0\n";
    } else {
      EXPECT_EQ(readFile(bench), "channel 3 current 4.0\n") << run;
      EXPECT_NEAR(measureOnce(port, "MEAS:CURR?\r"), 4.0, 0.0005) << run;
    }
    host.signal(SIGTERM);
    EXPECT_EQ(host.waitForExit(), 0) << host.output;
  }
}

TEST(VarnexHost, ServesBothSerialChannelsOnTheirComPorts) {
  const StateFolder folder;
  test::PtyLine lineA;
  test::PtyLine lineB;
  // The VARNEX_COM variables point COM7 and COM8 at the two pseudo-terminals, so no real serial
  // device is needed.
  test::HostProcess host(
      {"--port", std::to_string(test::freeTcpPort()), "--state", folder.path, "--serial-a", "7", "--serial-b", "8"},
      {"VARNEX_COM7=" + lineA.path(), "VARNEX_COM8=" + lineB.path()});
  ASSERT_TRUE(host.waitForOutput("SCPI on serial channel B")) << host.output;
  // Only channel B's line is waited for. Channel A's is looked up at once, which relies on the
  // host reporting A before B.
  EXPECT_NE(host.output.find("serial channel A, COM7 (" + lineA.path() + ")"), std::string::npos) << host.output;

  for (test::PtyLine* line : {&lineA, &lineB}) {
    const std::string reply = line->askUntilAnswered("*IDN?\r", "Ostrovan,");
    EXPECT_EQ(reply.rfind("Ostrovan,Varnex,", 0), 0u) << line->path() << ": " << reply;
  }
  host.signal(SIGTERM);
  EXPECT_EQ(host.waitForExit(), 0) << host.output;
}

TEST(VarnexHost, LeavesAnExistingCardAsItIs) {
  const StateFolder folder;
  const std::string& state = folder.path;
  test::writeFactoryCard(state);
  const std::filesystem::path card = std::filesystem::path(state) / "SD Card" / "CalibrationFile.txt";
  // The expected text is built from the card before the line is appended, so the final comparison
  // covers both the factory content and the addition.
  const std::string before = readFile(card) + "kept as it is\n";
  std::ofstream(card, std::ios::app) << "kept as it is\n";

  const uint32_t port = test::freeTcpPort();
  // Passes the values in the --port=N form; the other tests give them as separate arguments.
  test::HostProcess host({"--port=" + std::to_string(port), "--state=" + state});
  ASSERT_TRUE(host.waitForOutput("SCPI on TCP port")) << host.output;
  EXPECT_EQ(host.output.find("provisioned"), std::string::npos) << host.output;
  host.signal(SIGTERM);
  EXPECT_EQ(host.waitForExit(), 0) << host.output;
  EXPECT_EQ(readFile(card), before);
}

TEST(VarnexHost, PortInUseEndsTheProgramWithAClearMessage) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0 from the zero-initialised address, so the system picks a free one at bind,
  // and localPort can tell which only after that. The socket is kept open and listening until the
  // host has exited.
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  const uint16_t port = platform::localPort(holder);

  const StateFolder folder;
  test::HostProcess host({"--port", std::to_string(port), "--state", folder.path});
  // The host has to end by itself here, as no signal is sent. Status 1 sets a failed start apart
  // from the 2 that a rejected command line gives.
  EXPECT_EQ(host.waitForExit(), 1) << host.output;
  EXPECT_NE(host.output.find("cannot listen on TCP port " + std::to_string(port)), std::string::npos) << host.output;
  ::close(holder);
}

TEST(VarnexHost, KeepsServingAndStopsCleanlyWhenItsOutputReaderHasGone) {
  // Serial channel A on a missing device prints its open failure on standard
  // output, as the program prints its own reports there.
  const StateFolder folder;
  const uint32_t port = test::freeTcpPort();
  test::HostProcess host({"--port", std::to_string(port), "--state", folder.path, "--serial-a", "9"},
                         {"VARNEX_COM9=/nonexistent/ttyVARNEX9"}, true);
  ASSERT_TRUE(host.started());
  std::string reply;
  // Readiness is found by asking the port again and again, not by waiting for the start-up text as
  // other tests do. An empty reply counts as not serving yet.
  ASSERT_TRUE(test::eventually([&] {
    reply = askOnce(port, "*IDN?\r");
    return !reply.empty();
  })) << host.output;
  EXPECT_EQ(reply.rfind("Ostrovan,Varnex,", 0), 0u) << reply;
  host.signal(SIGTERM);
  EXPECT_EQ(host.waitForExit(), 0) << host.output;
}

struct CommandLineCase {
  std::vector<std::string> arguments;
  // In the cases below, 0 is for help, 2 for a command line that is rejected, and 1 for one that
  // is accepted but cannot be carried out, such as an export without a readings log.
  int status;
  const char* output;  // a text the output contains
};

// What a user would otherwise have to guess is said once at start: a time
// scale in force, and a cycle whose passes outlast its period.
TEST(VarnexHost, SaysOnceWhenTimeRunsFasterAndWhenTheCycleCannotKeepItsPeriod) {
  const StateFolder folder;
  const uint32_t port = test::freeTcpPort();
  // 0.01 s is the shortest period the option accepts, which makes it easy for a pass to take
  // longer.
  test::HostProcess host({"--port", std::to_string(port), "--state", folder.path, "--web-port", "0", "--cycle", "1",
                          "--cycle-period", "0.01"},
                         {"VARNEX_TIME_SCALE=4"});
  ASSERT_TRUE(host.waitForOutput("SCPI on TCP port " + std::to_string(port))) << host.output;
  EXPECT_NE(host.output.find("varnex-host: time runs 4 times faster (VARNEX_TIME_SCALE)\n"), std::string::npos)
      << host.output;
  ASSERT_TRUE(host.waitForOutput("longer than its period of 0.01 s")) << host.output;
  std::this_thread::sleep_for(milliseconds(300));  // a few more passes: still said once
  host.signal(SIGTERM);
  EXPECT_EQ(host.waitForExit(), 0) << host.output;
  // Searched after the exit, so that the output of all passes is in. The second search starts one
  // character past the first match and must find nothing.
  const size_t first = host.output.find("one pass of the cycle takes");
  EXPECT_EQ(host.output.find("one pass of the cycle takes", first + 1), std::string::npos) << host.output;
}

// The recovery keys appear only on the console of the machine that holds the
// card: --recovery-key prints both slots' keys and starts nothing.
TEST(VarnexHost, RecoveryKeyOptionPrintsTheSlotsKeysAndExits) {
  const StateFolder folder;
  char key[16];
  // The keys are expected as lower-case hex without leading zeros. A 32-bit value needs at most
  // eight digits, so the buffer has room to spare. In this untouched folder both slots must print
  // the same key.
  std::snprintf(key, sizeof key, "%x", static_cast<unsigned>(factoryDigest));
  test::HostProcess host({"--recovery-key", "--state", folder.path, "--web-port", "0"});
  ASSERT_EQ(host.waitForExit(), 0) << host.output;
  EXPECT_NE(host.output.find(std::string("recovery key of the probe database (slot 0): ") + key + "\n"),
            std::string::npos)
      << host.output;
  EXPECT_NE(host.output.find(std::string("recovery key of the calibration (slot 1): ") + key + "\n"), std::string::npos)
      << host.output;
  // The missing port line, together with the exit that needed no signal, shows that the option
  // does not go on to serve.
  EXPECT_EQ(host.output.find("SCPI on TCP port"), std::string::npos) << host.output;
}

TEST(VarnexHost, CommandLineErrorsAndHelpEndAtOnce) {
  const StateFolder folder;
  // Each row checks one text, so --help is repeated for each option it must mention. The first
  // argument labels failures, which means no row may have an empty argument list.
  const CommandLineCase cases[] = {
      {{"--help"}, 0, "Usage: varnex-host"},
      {{"--help"}, 0, "--web-address A"},
      {{"--bogus"}, 2, "unknown option '--bogus'"},
      {{"stray"}, 2, "unexpected argument 'stray'"},
      {{"--port"}, 2, "--port: 1 required N missing"},
      {{"--port", "0"}, 2, "--port: invalid value '0'"},
      {{"--port", "65536"}, 2, "--port: invalid value '65536'"},
      {{"--serial-a", "x"}, 2, "--serial-a: invalid value 'x'"},
      {{"--serial-a", "3", "--serial-b", "3"}, 2, "cannot share COM port 3"},
      {{"--help=1"}, 2, "help was given a disallowed flag override"},
      {{"--cycle", "1,x"}, 2, "--cycle: invalid value '1,x' (cycle channel 'x' is not a channel number)"},
      {{"--cycle", "2,2"}, 2, "cycle channel 2 named twice"},
      {{"--cycle", "1=Type Q"}, 2, "cycle probe 'Type Q' is neither a designation nor a database index"},
      {{"--cycle-period", "0"}, 2, "--cycle-period: invalid value '0' (seconds from 0.01 to 86400)"},
      {{"--cycle-period", "1s"}, 2, "--cycle-period: invalid value '1s'"},
      {{"--web-port", "65536"}, 2, "--web-port: invalid value '65536' (a TCP port, or 0 for no page)"},
      {{"--web-port", "6000", "--port", "6000"}, 2, "the SCPI server and the page cannot share TCP port 6000"},
      {{"--web-address="}, 2, "--web-address: 1 required A missing"},
      {{"--state", ""}, 2, "--state: an empty value is not allowed"},
      {{"--help"}, 0, "--keep-readings N"},
      {{"--keep-readings", "36501"}, 2, "--keep-readings: invalid value '36501' (days, 0 to 36500)"},
      {{"--readings-size-cap", "0"}, 2, "--readings-size-cap: invalid value '0' (megabytes, 1 to 1048576)"},
      {{"readings"}, 2, "A subcommand is required"},
      {{"readings", "export", "--help"}, 0, "--channel LIST"},
      {{"readings", "export", "--port", "1"}, 2, "unknown option '--port'"},
      {{"readings", "export", "--state", folder.path, "--from", "yesterday"}, 2, "--from 'yesterday' is not a time"},
      {{"readings", "export", "--state", folder.path, "--channel", "0"}, 2, "--channel '0' is not a channel number"},
      {{"readings", "export", "--state", folder.path}, 1, "there is no readings log"},
      {{"--library", "/nonexistent/libMeasurementSystem.so", "--state", folder.path},
       1,
       "cannot load /nonexistent/libMeasurementSystem.so"},
  };
  for (const auto& c : cases) {
    test::HostProcess host(c.arguments);
    // No signal is sent, so a command line that wrongly started the server would fail here instead
    // of ending.
    EXPECT_EQ(host.waitForExit(), c.status) << c.arguments[0] << "\n" << host.output;
    EXPECT_NE(host.output.find(c.output), std::string::npos) << c.arguments[0] << "\n" << host.output;
  }
}

}  // namespace
}  // namespace varnex
