// A calibration as a technician scripts it over TCP with varnex-host: the
// recovery password of the factory password's recovery key opens the
// instrument, a password of the technician's own replaces it, every constant
// the commands reach is adjusted and the instrument reports itself
// calibrated. Afterwards the card holds one line per stored change, and an
// instrument started on that card (this process's, through the exports)
// reads the same values back.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <signal.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "MeasurementSystem.h"
#include "calibration/BuildSettings.h"
#include "calibration/CalibrationRecord.h"
#include "calibration/HistoryFile.h"
#include "core/Instrument.h"
#include "platform/Settings.h"
#include "platform/Socket.h"
#include "support/Dispatch.h"
#include "support/FreePort.h"
#include "support/HostProcess.h"
#include "support/PollUntil.h"
#include "support/ScpiClient.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

namespace field = test::field;

// The reply of the TEST command that ends every line the kill test sends.
const std::string kMarker = test::ScpiClient::kMarker;

std::string hex(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
  return text;
}

TEST(CalibrationOverTcp, ScriptedCalibrationIsStoredAndLoadsBack) {
  const test::TempFolder folder("varnex-host-calibration");
  const std::string& state = folder.path;
  {
    test::RunningHost host(state);
    ASSERT_TRUE(host.up()) << host.output();
    test::ScpiClient client(host.port());
    ASSERT_TRUE(client.connected());

    // The factory password is the maker's; its recovery key (the digest in
    // hexadecimal) gives the recovery password that opens the slot.
    const std::string recovery = hex(CalibrationRecord::passwordHash(hex(factoryDigest)));
    struct Step {
      std::string line;
      std::string reply;
    };
    const Step script[] = {
        {"CAL:VAL?", "Error: NOT Calibrated (error code 0)\r"},
        {"CAL:CURR:GAIN 1.0", "Calibration Locked\r"},
        {"CAL:UNL wrong-pass", "Error: Invalid Password\r"},
        {"CAL:UNL " + recovery, ""},
        {"CAL:PASS " + recovery + ",tech-pass,tech-pass", ""},
        {"CAL:LOCK;CAL:UNL tech-pass", ""},
        {"CAL:IDEN Ann,Lab Co,Room 4,20.1C", ""},
        {"CAL:SER SN-0042", ""},
        {"CAL:RES:GAIN 100,NORM,1.0002,r0n", ""},
        {"CAL:RES:GAIN 100,ROOT2,1.0003,r0r", ""},
        {"CAL:FRES:GAIN 200,NORM,0.9996", ""},
        {"CAL:FRES:GAIN 200,ROOT2,0.9997", ""},
        {"CAL:RES:GAIN 25000,ROOT2,1.0011,r5", ""},
        {"CAL:VOLT:GAIN 0.9995,v1,v2", ""},
        {"CAL:VOLT:OFFS1 0.002", ""},
        {"CAL:VOLT:OFFS2 -0.003", ""},
        {"CAL:CURR:GAIN 1.0007,c", ""},
        {"CAL:CURR:GAIN 1.03", "Error: Adjustment failed, check gain is in limits\r"},
        {"CAL:RJC:OFFS -0.125,a,b,c", ""},
        {"CAL:VAL?", "Calibration Okay\r"},
        {"CAL:IDEN:LAST?", "Ann,Lab Co,Room 4,20.1C\r"},
        {"CAL:RES:GAIN? 25000,NORM;CAL:VOLT:OFFS2?", "1.0011000E+00\r-0.00000300\r"},
        {"CAL:LOCK", ""},
        {"CAL:RJC:OFFS 0", "Calibration Locked\r"},
    };
    for (const Step& s : script) EXPECT_EQ(client.ask(s.line), s.reply) << s.reply;
    EXPECT_EQ(host.stop(), 0) << host.output();
  }

  const std::vector<test::Fields> lines = test::recordLines(state);
  ASSERT_EQ(lines.size(), 12u);  // the password, the serial number and ten adjustments
  for (const test::Fields& line : lines) EXPECT_EQ(line.size(), field::kCount);
  EXPECT_EQ(lines.back()[field::kStatus], "1023");
  EXPECT_EQ(lines.back()[field::kSerialNumber], "SN-0042");
  EXPECT_EQ(lines.back()[field::kDigest1], std::to_string(CalibrationRecord::passwordHash("tech-pass")));

  // The library's own instrument, started on that card.
  platform::overrideCardRoot(state);
  uint32_t code = 0;
  EXPECT_EQ(IsCalibrationValid(&code), 1);
  double value = 0.0;
  struct Reading {
    const char* name;
    void (*read)(double*);
    double expected;
  };
  const Reading readings[] = {
      {"range 0 normal", [](double* v) { GetResistanceGain(0, 0, v); }, 1.0002},
      {"range 0 root-2", [](double* v) { GetResistanceGain(0, 1, v); }, 1.0003},
      {"range 1 normal", [](double* v) { GetResistanceGain(1, 0, v); }, 0.9996},
      {"range 1 root-2", [](double* v) { GetResistanceGain(1, 1, v); }, 0.9997},
      {"range 5", [](double* v) { GetResistanceGain(5, 0, v); }, 1.0011},
      {"voltage gain", [](double* v) { GetVoltageGain(v); }, 0.9995},
      {"offset 1", [](double* v) { GetVoltageOffset(1, v); }, 2e-6},
      {"offset 2", [](double* v) { GetVoltageOffset(2, v); }, -3e-6},
      {"current gain", [](double* v) { GetCurrentGain(v); }, 1.0007},
      {"rjc offset", [](double* v) { GetRJCOffset(1, v); }, -0.125},
  };
  for (const Reading& r : readings) {
    value = 0.0;
    r.read(&value);
    EXPECT_NEAR(value, r.expected, 1e-12) << r.name;
  }
  EXPECT_EQ(IsPasswordValid("tech-pass", 1), 1);
  EXPECT_EQ(IsPasswordValid(hex(CalibrationRecord::passwordHash(hex(factoryDigest))).c_str(), 1), 0);
  test::ExpectReplies(MeasurementSystem::instance(), {
                                                         {"CAL:IDEN:LAST?", "Ann,Lab Co,Room 4,20.1C\r"},
                                                         {"*IDN?", "Ostrovan,Varnex,SN-0042,4.0.0\r"},
                                                         {"CAL:RJC:OFFS 0", "Calibration Locked\r"},
                                                     });
}

// The body of the page's answer to GET `path` ("" when none came).
std::string pageGet(uint32_t port, const std::string& path) {
  const std::string answer = test::httpGet(port, path);
  const size_t body = answer.find("\r\n\r\n");
  return body == std::string::npos ? "" : answer.substr(body + 4);
}

// A change made while the card is out is in force: the host says on its
// standard output and on the page that it is not stored, until a later store
// writes it with the whole record.
TEST(CalibrationOverTcp, ChangeNotStoredOnTheCardIsReportedUntilALaterStoreWritesIt) {
  const test::TempFolder folder("varnex-host-unstored");
  const std::string& state = folder.path;
  {
    test::RunningHost host(state, test::HostOptions().withPage());
    ASSERT_TRUE(host.up()) << host.output();
    ASSERT_TRUE(host.waitForOutput("front panel on")) << host.output();
    const uint32_t webPort = host.webPort();
    test::ScpiClient client(host.port());
    ASSERT_TRUE(client.connected());
    const std::string recovery = hex(CalibrationRecord::passwordHash(hex(factoryDigest)));
    EXPECT_EQ(client.ask("CAL:UNL " + recovery), "");
    EXPECT_NE(pageGet(webPort, "/api/status").find("\"stored\":true"), std::string::npos);
    {
      const test::CardOut out(state);
      EXPECT_EQ(client.ask("CAL:CURR:GAIN 1.001"), "");
      EXPECT_EQ(client.ask("CAL:CURR:GAIN?"), "1.0010000E+00\r");
      const std::string said =
          "calibration change in force but not stored on the card: current gain 1.001000000E+00 (on the card "
          "1.000000000E+00)";
      EXPECT_TRUE(host.waitForOutput(said)) << host.output();
      const std::string status = pageGet(webPort, "/api/status");
      EXPECT_NE(status.find("\"stored\":false"), std::string::npos) << status;
      EXPECT_NE(status.find("current gain 1.001000000E+00"), std::string::npos) << status;
    }
    EXPECT_EQ(client.ask("CAL:VOLT:GAIN 1.001"), "");
    EXPECT_TRUE(host.waitForOutput("calibration stored on the card again")) << host.output();
    EXPECT_NE(pageGet(webPort, "/api/status").find("\"stored\":true"), std::string::npos);
    EXPECT_EQ(host.stop(), 0) << host.output();
  }
  const std::vector<test::Fields> lines = test::recordLines(state);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()[field::kCurrentGain], "1.001000000E+00");
}

// varnex-host killed (SIGKILL) at random moments while a client stores
// calibration changes as fast as it can: after every restart the history has
// no torn line (a line the kill cut short is cut off at the start-up), and
// every store whose reply came is in it.
TEST(CalibrationOverTcp, KilledWhileStoringLosesNoAcknowledgedStoreAndTearsNoLine) {
  const test::TempFolder folder("varnex-host-kill");
  const std::string& state = folder.path;
  const std::string recovery = hex(CalibrationRecord::passwordHash(hex(factoryDigest)));
  std::mt19937 random(17);
  std::uniform_int_distribution<int> killAfterMs(1, 40);
  constexpr int kRounds = 24;
  constexpr int kStoresPerRound = 150;
  std::set<std::string> acknowledged;
  int next = 0;
  for (int round = 0; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test::RunningHost host(state);
    ASSERT_TRUE(host.up()) << host.output();
    // The restarted instrument has loaded the history the kill left.
    std::set<std::string> stored;
    for (const test::Fields& line : test::recordLines(state)) {
      ASSERT_EQ(line.size(), field::kCount) << "a torn line";
      stored.insert(line[field::kCurrentNote]);
    }
    for (const std::string& note : acknowledged) EXPECT_TRUE(stored.count(note)) << note << " acknowledged, not stored";
    if (round == kRounds) {
      EXPECT_EQ(host.stop(), 0) << host.output();
      break;
    }

    platform::Socket socket = platform::kInvalidSocket;
    ASSERT_TRUE(test::eventually([&] {
      socket = platform::connectLoopback(static_cast<uint16_t>(host.port()));
      return socket != platform::kInvalidSocket;
    }));
    std::string lines = "CAL:UNL " + recovery + ";TEST\r";
    std::vector<std::string> notes;
    for (int k = 0; k < kStoresPerRound; ++k) {
      notes.push_back("n" + std::to_string(next++));
      lines += "CAL:CURR:GAIN 1.001," + notes.back() + ";TEST\r";
    }
    size_t sent = 0;
    (void)platform::sendBytes(socket, lines.data(), lines.size(), sent);
    std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs(random)));
    host.kill();
    const std::string replies = test::receiveUntilClosed(socket);
    platform::closeSocket(socket);
    // Every reply is the marker alone: the unlock, then each store.
    size_t markers = 0;
    for (size_t at = 0; replies.compare(at, kMarker.size(), kMarker) == 0; at += kMarker.size()) ++markers;
    ASSERT_EQ(markers * kMarker.size() + (replies.size() % kMarker.size()), replies.size()) << replies;
    for (size_t k = 1; k < markers; ++k) acknowledged.insert(notes[k - 1]);
  }
  EXPECT_GT(acknowledged.size(), 0u);
}

}  // namespace
}  // namespace varnex
