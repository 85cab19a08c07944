// varnex-host with its host application's side, as a remote user meets it:
// the Postbox served from the probe database in the state folder, the
// measurement cycle followed with MONitor, the front panel's port. Each test
// runs the program as a child process on free ports with a state folder of
// its own.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/FreePort.h"
#include "support/HostProcess.h"
#include "support/RecoveryPassword.h"
#include "support/ScpiClient.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;

// Tests declare the folder before the host that uses it, so destruction in reverse order ends the
// host first and the folder after it.
struct StateFolder : test::TempFolder {
  StateFolder() : TempFolder("varnex-host-side") {}
};

// Reads in binary, so two results are equal only when the files match byte for byte.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the bench file whole, as an editor saving it does.
void writeBench(const std::string& path, const std::string& text) {
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the rename. The rename then swaps it in as one step, so a running host finds the
  // old text or the new, not half of one.
  std::ofstream(path + ".new") << text;
  fs::rename(path + ".new", path);
}

// The number a reply holds, or NaN when it is not one number ended by CR.
double numberIn(const std::string& reply) {
  char* end = nullptr;
  const double value = std::strtod(reply.c_str(), &end);
  // Something must have been parsed and only the CR may follow: "25.0\r" gives 25, while
  // "25.0,C\r" or an error text gives NaN. EXPECT_NEAR fails on NaN, so a bad reply cannot pass as
  // a number.
  return end != reply.c_str() && std::string(end) == "\r" ? value : std::nan("");
}

struct Step {
  std::string line;
  std::string reply;
};

void runSteps(test::ScpiClient& client, const std::vector<Step>& steps) {
  // A mismatch is recorded and the remaining steps still run. The steps share one connection and
  // the host's state, so their order matters: a later failure may only follow from an earlier one.
  // An empty reply is what a command without an answer gives.
  for (const Step& step : steps) EXPECT_EQ(client.ask(step.line), step.reply) << step.line;
}

TEST(HostSide, ARemoteUserDefinesAProbeAndMeasuresItsTemperature) {
  const StateFolder state;
  const std::string bench = state.path + "/bench.txt";
  writeBench(bench, "channel 1 pt100 25.0\n");
  test::RunningHost host(state.path, test::HostOptions().withArguments({"--bench", bench}));
  ASSERT_TRUE(host.up()) << host.output();
  EXPECT_NE(host.output().find("probe database " + state.path + "/probes.db"), std::string::npos) << host.output();
  EXPECT_EQ(host.output().find("front panel"), std::string::npos) << "--web-port 0 serves no page";

  test::ScpiClient client(host.port());
  ASSERT_TRUE(client.connected());
  // The order walks through both gates: the query is refused until REM, and creating a probe is
  // refused until PROB:UNL. The second PROB:CRE pt must fail without adding a probe, which the
  // count of 1 after it confirms. PROB:CONV1 CVD comes before the coefficient queries, which
  // expect values no step has stored.
  runSteps(client, {
                       {"PROB:COUN?", "Error: Command not available (Varnex not in REMote mode)\r"},
                       {"REM", ""},
                       {"PROB:COUN?", "0\r"},
                       {"PROB:CRE pt", "Error: probe database locked\r"},
                       {"PROB:UNL " + test::factoryRecoveryPassword(), ""},
                       {"PROB:CRE pt", ""},
                       {"PROB:CRE pt", "Error: Probe Already Exists\r"},
                       {"PROB:COUN?", "1\r"},
                       {"PROB:NAM1?", "pt\r"},
                       {"PROB:SER1?", "Not Specified\r"},
                       {"PROB:TYP1?", "PRT\r"},
                       {"PROB:CONV1 CVD", ""},
                       {"PROB:CONV1?", "Callendar-Van Dusen\r"},
                       {"PROB:COEF1? 1", "100\r"},
                       {"PROB:COEF1? 2", "0.0039083\r"},
                       {"PROB:FIND? pt", "1\r"},
                       {"PROB:FIND? tp", "0\r"},
                       {"PROB:NAM2?", "Error: Probe not found (only 1 probes in database)\r"},
                   });

  // The simulated Pt100 back through the probe's conversion.
  for (const double celsius : {25.0, -40.0, 160.0}) {
    // The bench is rewritten while the host runs and the next MEAS must already see the new value;
    // there is no retry here, unlike the MONitor test, which reads a cycle.
    writeBench(bench, "channel 1 pt100 " + std::to_string(celsius) + "\n");
    const std::string reply = client.ask("MEAS:TEMP1? 1,C,200,NORM");
    EXPECT_NEAR(numberIn(reply), celsius, 0.001) << reply;
  }
  EXPECT_EQ(host.stop(), 0) << host.output();
}

// A store the host refuses says why, and a probe's coefficients belong to
// its conversion: a polynomial t = R reads the Pt100's 100 ohm at 0 degC as
// 100, and a linear conversion without its slope says which coefficient is
// missing.
TEST(HostSide, RefusedStoresSayWhyAndCoefficientsBelongToTheirConversion) {
  const StateFolder state;
  const std::string bench = state.path + "/bench.txt";
  writeBench(bench, "channel 1 pt100 0.0\n");
  test::RunningHost host(state.path, test::HostOptions().withArguments({"--bench", bench}));
  ASSERT_TRUE(host.up()) << host.output();
  test::ScpiClient client(host.port());
  ASSERT_TRUE(client.connected());
  // After the two refused stores, PROB:NAM2? still answers "other", so the refused name left the
  // old one in place. Coefficient n goes with the power n-1 of R: 1 set to 0 and 2 set to 1 give t
  // = 0 + 1*R.
  runSteps(client, {
                       {"REM;PROB:UNL " + test::factoryRecoveryPassword(), ""},
                       {"PROB:CRE pt;PROB:CRE other", ""},
                       {"PROB:NAM2 pt", "Error: a probe named 'pt' exists\r"},
                       {"PROB:COEF1 40,1", "Error: coefficient number must be 1 to 32\r"},
                       {"PROB:NAM2?", "other\r"},
                       {"PROB:CONV1 POLY;PROB:COEF1 1,0;PROB:COEF1 2,1", ""},
                       {"PROB:COEF1? 3", "Error: coefficient 3 of probe 1 not set\r"},
                   });
  // Coefficient 3 was just reported as not set, yet the measurement works: a polynomial does
  // without its higher terms.
  EXPECT_NEAR(numberIn(client.ask("MEAS:TEMP1? 1,C,200,NORM")), 100.0, 0.001);
  // Coefficient 2 was set to 1 under the polynomial. The error names it as not set after the
  // change to LIN, so the old value was not carried over to the new conversion.
  runSteps(client, {
                       {"PROB:CONV1 LIN;PROB:COEF1 1,5", ""},
                       {"MEAS:TEMP1? 1,C,200,NORM",
                        "Error: probe 1: coefficients missing for Linear (coefficient 2 not set)\r"},
                   });
  EXPECT_EQ(host.stop(), 0) << host.output();
}

TEST(HostSide, MonitorFollowsTheMeasurementCycle) {
  const StateFolder state;
  const std::string bench = state.path + "/bench.txt";
  writeBench(bench, "channel 1 pt100 31.5\n");
  test::RunningHost host(
      state.path, test::HostOptions().withArguments({"--bench", bench, "--cycle", "1", "--cycle-period", "0.2"}));
  ASSERT_TRUE(host.up()) << host.output();
  EXPECT_NE(host.output().find("measuring channel 1 (IEC60751(4-Wire)) every 0.2 s"), std::string::npos)
      << host.output();

  test::ScpiClient client(host.port());
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(client.ask("REM"), "");
  const std::string reading = client.ask("MON1? 5");
  // A reply shorter than three characters is compared whole, since size() - 3 would wrap around
  // and make substr throw. An error or empty reply then fails here and is printed.
  ASSERT_EQ(reading.size() > 2 ? reading.substr(reading.size() - 3) : reading, ",C\r") << reading;
  // strtod stops at the comma before the unit. numberIn would give NaN here because it accepts
  // nothing but the CR after the number.
  EXPECT_NEAR(std::strtod(reading.c_str(), nullptr), 31.5, 0.001) << reading;

  // Adding 12.25 to the reading gives about 0 once the new value arrives, while an old reading
  // gives 31.5 + 12.25 = 43.75 and the polling goes on.
  writeBench(bench, "channel 1 pt100 -12.25\n");
  // A reading or two measured before the change may still come.
  EXPECT_TRUE(
      test::eventually([&] { return std::fabs(std::strtod(client.ask("MON1? 5").c_str(), nullptr) + 12.25) < 0.001; }));
  EXPECT_EQ(host.stop(), 0) << host.output();
}

TEST(HostSide, TheProbeDatabaseOutlivesARestart) {
  const StateFolder state;
  const std::string password = test::factoryRecoveryPassword();
  {
    // The inner block ends the first host and its client before the second host opens the same
    // state folder, so what is read later can only come from the disk.
    test::RunningHost host(state.path);
    ASSERT_TRUE(host.up()) << host.output();
    test::ScpiClient client(host.port());
    // The serial, minimum and date are stored on probe 3 before probe 1 is deleted, so they must
    // move with their probe to number 2 and not stay with the number.
    runSteps(client, {{"REM;PROB:UNL " + password, ""},
                      {"PROB:CRE first;PROB:CRE second;PROB:CRE third", ""},
                      {"PROB:SER3 SN-3;PROB:MIN3 -50;PROB:DAT3 14/3/2025", ""},
                      {"PROB:DEL1", ""}});
    EXPECT_EQ(host.stop(), 0) << host.output();
  }
  test::RunningHost host(state.path);
  ASSERT_TRUE(host.up()) << host.output();
  // This session sends REM but no PROB:UNL: reading the probes does not need the password. The
  // date stored as 14/3/2025 comes back as 14/03/2025.
  test::ScpiClient client(host.port());
  // The deleted probe's successors moved up by one.
  runSteps(client, {{"REM", ""},
                    {"PROB:COUN?", "2\r"},
                    {"PROB:NAM1?", "second\r"},
                    {"PROB:NAM2?", "third\r"},
                    {"PROB:SER2?", "SN-3\r"},
                    {"PROB:MIN2?", "-50\r"},
                    {"PROB:DAT2?", "14/03/2025\r"},
                    {"PROB:FIND? third", "2\r"},
                    {"PROB:FIND? first", "0\r"}});
  EXPECT_EQ(host.stop(), 0) << host.output();
}

TEST(HostSide, TheProbeDatabaseStaysInTheStateFolderWhenTheCardIsElsewhere) {
  const StateFolder state;
  // A second folder for the card, so that a database written to the wrong place shows up in one
  // and is absent from the other.
  const StateFolder card;
  test::writeFactoryCard(card.path);
  const std::string stateFolder = state.path + "/host";  // made by the host
  test::RunningHost host(stateFolder, test::HostOptions()
                                          .withArguments({"--bench", state.path + "/bench.txt"})
                                          .withEnvironment({"VARNEX_CARD_ROOT=" + card.path}));
  ASSERT_TRUE(host.up()) << host.output();
  test::ScpiClient client(host.port());
  // Stores a probe before the files are looked for, so the host has had something to write.
  runSteps(client, {{"REM;PROB:UNL " + test::factoryRecoveryPassword(), ""}, {"PROB:CRE here", ""}});
  EXPECT_EQ(host.stop(), 0) << host.output();
  EXPECT_TRUE(fs::is_regular_file(stateFolder + "/probes.db"));
  EXPECT_FALSE(fs::exists(card.path + "/probes.db"));
}

TEST(HostSide, AProbeDatabaseFileItCannotUseIsReportedAndProbesAreKeptInMemory) {
  struct Case {
    const char* what;
    std::string content;
    const char* said;
  };
  // An empty content does not mean an empty file: it selects the branch below that builds a real
  // SQLite database.
  const Case cases[] = {
      {"not a database", std::string(4096, 'x'), "is not a usable probe database"},
      {"another program's database", "", "is the database of another program"},
  };
  for (const Case& c : cases) {
    const StateFolder state;
    const fs::path file = fs::path(state.path) / "probes.db";
    if (c.content.empty()) {
      // An SQLite file with a table of its own and no version of ours.
      sqlite3* db = nullptr;
      // SQLite creates the file lazily, so opening it is not enough; the CREATE TABLE below is
      // what puts content on the disk.
      ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE samples(x)", nullptr, nullptr, nullptr), SQLITE_OK);
      // Closed before the file is read and before the host starts, so the bytes are complete and
      // no handle of the test's stays on the database.
      sqlite3_close(db);
    } else {
      std::ofstream(file, std::ios::binary) << c.content;
    }
    // Taken before the host starts and compared after it has stopped, so a write at startup, while
    // creating the probe or at shutdown would show.
    const std::string before = readFile(file);

    test::RunningHost host(state.path);
    ASSERT_TRUE(host.up()) << c.what << "\n" << host.output();
    EXPECT_NE(host.output().find(c.said), std::string::npos) << c.what << "\n" << host.output();
    EXPECT_NE(host.output().find("probes are kept in memory"), std::string::npos) << host.output();
    test::ScpiClient client(host.port());
    runSteps(client, {{"REM;PROB:UNL " + test::factoryRecoveryPassword(), ""},
                      {"PROB:CRE volatile", ""},
                      {"PROB:NAM1?", "volatile\r"}});
    EXPECT_EQ(host.stop(), 0) << host.output();
    EXPECT_EQ(readFile(file), before) << c.what << ": the file is left as it was";
  }
}

TEST(HostSide, AWebPortInUseIsReportedAndTheInstrumentRunsWithoutThePage) {
  // The port is left at 0, so the system picks a free one and getsockname reads back which. The
  // socket stays open until the host has stopped, which keeps the port taken for the host's whole
  // run.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Listening, not just binding, makes this a port that a real server occupies.
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string webPort = std::to_string(ntohs(address.sin_port));

  const StateFolder state;
  test::RunningHost host(state.path, test::HostOptions().withPage(static_cast<uint32_t>(std::stoul(webPort))));
  ASSERT_TRUE(host.up()) << host.output();
  EXPECT_NE(host.output().find("no front panel: cannot listen on 127.0.0.1 port " + webPort), std::string::npos)
      << host.output();
  test::ScpiClient client(host.port());
  // The SCPI side has to answer as usual although the page could not be served.
  EXPECT_EQ(client.ask("REM;PROB:COUN?"), "0\r");
  EXPECT_EQ(host.stop(), 0) << host.output();
  ::close(holder);
}

TEST(HostSide, ThePageIsServedOnItsPortAndItsAddressIsPrinted) {
  const StateFolder state;
  const std::string webPort = std::to_string(test::freeTcpPort());
  test::RunningHost host(state.path, test::HostOptions().withPage(static_cast<uint32_t>(std::stoul(webPort))));
  ASSERT_TRUE(host.up()) << host.output();
  EXPECT_NE(host.output().find("front panel on http://127.0.0.1:" + webPort + "/"), std::string::npos) << host.output();
  // The SCPI client serves as a plain TCP connection here; askRaw sends the HTTP request as
  // written, with its own line ends.
  test::ScpiClient page(static_cast<uint32_t>(std::stoul(webPort)));
  ASSERT_TRUE(page.connected());
  const std::string status =
      page.askRaw("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + webPort + "\r\nConnection: close\r\n\r\n");
  // rfind with position 0 can match only at the start, so this asks whether the answer begins with
  // the status line.
  EXPECT_EQ(status.rfind("HTTP/1.1 200", 0), 0u) << status;
  EXPECT_EQ(host.stop(), 0) << host.output();
}

// One HTTP request to the page on loopback port `port`, on a connection of
// its own that the request closes; the whole answer.
std::string httpExchange(uint32_t port, const std::string& method, const std::string& path,
                         const std::string& headers = "", const std::string& body = "") {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (fd >= 0) ::close(fd);
    // A marker instead of an empty text: it holds neither a token nor a status, so the caller's
    // check fails and prints the reason.
    return "<no connection>";
  }
  // The extra headers are pasted directly before Content-Length, so each must bring its own CRLF.
  // "Connection: close" has the server end the connection, which is what tells receiveUntilClosed
  // that the answer is complete.
  const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\nContent-Type: application/json\r\n" + headers +
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string answer;
  // MSG_NOSIGNAL turns a connection closed by the host into a failed send; otherwise SIGPIPE would
  // end the test program. After a failed or short send the answer stays empty.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
    answer = test::receiveUntilClosed(fd);
  ::close(fd);
  return answer;
}

TEST(HostSide, APasswordChangeOverScpiEndsThePageSessions) {
  const StateFolder state;
  const uint32_t webPort = test::freeTcpPort();
  test::RunningHost host(state.path, test::HostOptions().withPage(webPort));
  ASSERT_TRUE(host.up()) << host.output();
  // The recovery password of the factory digest opens both slots.
  const std::string password = test::factoryRecoveryPassword();
  // The raw string ends after the opening quote of the password's value, so the pieces join to
  // {"password":"..."}.
  const std::string login = httpExchange(webPort, "POST", "/api/session", "", R"({"password":")" + password + "\"}");
  const size_t at = login.find("\"token\":\"");
  ASSERT_NE(at, std::string::npos) << login;
  // The search text "token":" is 9 characters long with its quotes and colon, so at + 9 is the
  // token's first character; the next 64 are taken as the token.
  const std::string session = "X-Varnex-Session: " + login.substr(at + 9, 64) + "\r\n";
  const std::string form = R"({"cvdForm":"abc"})";
  // The first 12 characters are exactly "HTTP/1.1 200". This request proves the session works
  // beforehand, so the 401 below can be put down to the password change.
  EXPECT_EQ(httpExchange(webPort, "PUT", "/api/cvd-form", session, form).substr(0, 12), "HTTP/1.1 200");

  test::ScpiClient client(host.port());
  ASSERT_TRUE(client.connected());
  // The empty reply means the change was accepted. It is made over TCP, away from the page, which
  // must notice it without being told by its own user.
  EXPECT_EQ(client.ask("CAL:PASS " + password + ",lab-2027,lab-2027"), "");
  // The same request with the same token as before; only the password has changed in between.
  EXPECT_EQ(httpExchange(webPort, "PUT", "/api/cvd-form", session, form).substr(0, 12), "HTTP/1.1 401");
  EXPECT_EQ(host.stop(), 0) << host.output();
}

}  // namespace
}  // namespace varnex
