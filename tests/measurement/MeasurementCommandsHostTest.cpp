// The measurement commands that measure through the host application's
// conversions, end to end: lines through the dispatcher on a fresh instrument
// whose simulated board measures a bench of known inputs, and a host
// application on a thread of its own that serves the Postbox from a small
// probe table. Every case checks the requests as the host application
// received them, the reply, and the Postbox left IDLE.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Replies.h"
#include "hostlink/HostPlayer.h"
#include "hostlink/LineOnThread.h"
#include "measurement/BoardTrace.h"
#include "sim/board/SimBoard.h"
#include "support/PollUntil.h"
#include "support/TestInstrument.h"

namespace varnex::test {
namespace {

using hostlink::Postbox;
using hostlink::PostboxState;
using hostlink::test::HostPlayer;
using hostlink::test::HostRequest;

constexpr double kVoltCount = 0.5 * 0.23333333333333334 / 536870912.0;

std::string str(std::string_view text) { return std::string(text); }

// A request in one text: "TYPE_Q 2 ''".
std::string shown(const HostRequest& r) { return r.command + " " + std::to_string(r.probe) + " '" + r.parameter + "'"; }

// The host application's probe table and its conversions. Database probe n
// has types[n - 1]; every conversion answers its next text in turn (the last
// one again once they run out).
struct Host {
  std::vector<std::string> types = {"PRT\r", "Thermocouple\r", "Thermistor\r", "4-20mA\r", "Platinum\r"};
  std::vector<std::string> temperatures = {"21.5\r"};
  std::string voltage = "0.000901\r";
  // Replaces the answer: another command name, another probe, or a state
  // instead of a response. Returns false to answer normally.
  std::function<bool(Postbox&, const HostRequest&)> misbehave = nullptr;
};

HostPlayer::Responder serve(Host host) {
  auto next = std::make_shared<size_t>(0);
  return [host, next](Postbox& postbox, const HostRequest& r) {
    if (host.misbehave && host.misbehave(postbox, r)) return;
    std::string text;
    if (r.command == "COUNT_Q") {
      text = std::to_string(host.types.size()) + "\r";
    } else if (r.command == "TYPE_Q") {
      text = r.probe >= 1 && static_cast<size_t>(r.probe) <= host.types.size() ? host.types[r.probe - 1] : "?\r";
    } else if (r.command == "TEMPERATURE_Q") {
      text = host.temperatures[std::min(*next, host.temperatures.size() - 1)];
      ++*next;
    } else if (r.command == "VOLTAGE_Q") {
      text = host.voltage;
    }
    hostlink::test::answer(postbox, r, text);
  };
}

// A line, the requests that reach the host application for it, and the
// reply.
struct HostCase {
  std::string line;
  std::vector<std::string> requests;
  std::string reply;
};

const std::string kCount = "COUNT_Q 0 ''";
std::string typeOf(int probe) { return "TYPE_Q " + std::to_string(probe) + " ''"; }
std::string temperature(const std::string& description) { return "TEMPERATURE_Q 0 '" + description + "'"; }

class MeasurementThroughHost : public InstrumentTest {
 protected:
  void SetUp() override {
    sim::reset();
    ASSERT_TRUE(sim::setVoltage(1, 0.0041));
    sim::setJunction(22.5);
    instrument->hostLink.setRemoteMode(true);
  }

  Postbox& postbox() { return instrument->hostLink.postbox; }

  // Runs the line on `setup` with `host` serving the Postbox, and checks the
  // requests, the reply and the Postbox left IDLE.
  void expectCase(const HostCase& c, MeasurementSetup& setup, const Host& host = Host{}) {
    std::vector<std::string> seen;
    std::string reply;
    {
      HostPlayer player(postbox(), serve(host));
      reply = Dispatch(c.line, setup);
      for (const HostRequest& r : player.requests()) seen.push_back(shown(r));
    }
    EXPECT_EQ(reply, c.reply) << c.line;
    EXPECT_EQ(seen, c.requests) << c.line;
    EXPECT_EQ(postbox().state(), static_cast<uint32_t>(PostboxState::IDLE)) << c.line;
  }
  // Each case on a fresh setup.
  void expectCases(const std::vector<HostCase>& cases, const Host& host = Host{}) {
    for (const HostCase& c : cases) {
      MeasurementSetup setup;
      expectCase(c, setup, host);
    }
  }
};

TEST_F(MeasurementThroughHost, TheDescriptionAsTheHostReceivesItForEachKind) {
  const std::string temp = "SENS:FUNC TEMP;";
  const std::string done = ";INIT;FETC?";
  const std::string prt4 = "SENS:PROB IEC60751(4-WIRE);";
  expectCases({
      {temp + prt4 + "SENS:RANG 100;SENS:CURR NORM;SENS:UNIT C" + done,
       {temperature("1,IEC60751(4-Wire),C,115R,Normal")},
       "21.50000\r"},
      {temp + "SENS:CHAN 2;SENS:PROB IEC60751(3-WIRE);SENS:RANG 400;SENS:CURR ROOT2;SENS:UNIT K" + done,
       {temperature("2,IEC60751(3-Wire),K,460R,Root2")},
       "21.50000\r"},
      {temp + "SENS:PROB TYPE K;SENS:RJC INT;SENS:UNIT F" + done,
       {temperature("1,Type K,F,Internal,N/A")},
       "21.50000\r"},
      {temp + "SENS:PROB TYPE AU-PT;SENS:RJC NON" + done, {temperature("1,Type Au-Pt,C,None,N/A")}, "21.50000\r"},
      // Database probes: the kind is the type the host application names.
      {temp + "SENS:PROB 1;SENS:RANG 100;SENS:CURR ROOT2" + done,
       {typeOf(1), temperature("1,1,C,115R,Root2")},
       "21.50000\r"},
      {temp + "SENS:PROB 2;SENS:RJC INT" + done, {typeOf(2), temperature("1,2,C,Internal,N/A")}, "21.50000\r"},
      {temp + "SENS:PROB 3;SENS:RANG 500000" + done, {typeOf(3), temperature("1,3,C,500k,N/A")}, "21.50000\r"},
      {temp + "SENS:CHAN 3;SENS:PROB 4;SENS:UNIT K" + done, {typeOf(4), temperature("3,4,K,N/A,N/A")}, "21.50000\r"},
      {temp + "SENS:PROB 5;INIT", {typeOf(5)}, str(replies::kNoConversionInDatabase)},
      // The checks on the way: nothing more is asked.
      {temp + "SENS:PROB 4;INIT", {typeOf(4)}, str(replies::kProbeTypeNotOnChannel)},
      {temp + "SENS:CHAN 3;SENS:PROB 3;INIT", {typeOf(3)}, str(replies::kProbeTypeNotOnChannel)},
      {temp + "SENS:CHAN 3;SENS:PROB TYPE K;INIT", {}, str(replies::kProbeTypeNotOnChannel)},
      {temp + "SENS:CHAN 3;" + prt4 + "SENS:RANG 100;INIT", {}, str(replies::kProbeTypeNotOnChannel)},
      {temp + prt4 + "SENS:RANG 1000;INIT", {}, str(replies::kPrtOnThermistorRange)},
      {temp + "SENS:PROB 1;SENS:RANG 1000;INIT", {typeOf(1)}, str(replies::kPrtOnThermistorRange)},
  });

  // A units code without a name adds nothing.
  MeasurementSetup setup;
  setup.setUnits(static_cast<Units>(7));
  expectCase({temp + "SENS:PROB TYPE J" + done, {temperature("1,Type J,None,N/A")}, "21.50000\r"}, setup);
}

TEST_F(MeasurementThroughHost, TheHostsAnswerIsTheTemperatureOrItsMessage) {
  struct Case {
    std::string answer;
    std::string reply;  // of INIT;FETC? on a setup whose last result is -1
  };
  const Case cases[] = {
      {"21.5\r", "21.50000\r"},
      {"-12.345678\r", "-12.34568\r"},
      {" +3.5e2\r", "350.00000\r"},
      {"0.000001234E6 degrees\r", "1.23400\r"},
      {"Error: probe 1 has no coefficients\r", "Error: probe 1 has no coefficients\r-1.00000\r"},
      {"out of range\r", "out of range\r-1.00000\r"},
      {"e5\r", "e5\r-1.00000\r"},
  };
  for (const Case& c : cases) {
    Host host;
    host.temperatures = {c.answer};
    MeasurementSetup setup;
    setup.setResult(-1.0);
    expectCase({"SENS:FUNC TEMP;SENS:PROB TYPE T;INIT;FETC?", {temperature("1,Type T,C,None,N/A")}, c.reply}, setup,
               host);
  }
}

TEST_F(MeasurementThroughHost, AHostThatAnswersWronglyEndsTheCommand) {
  struct Case {
    const char* what;
    std::function<bool(Postbox&, const HostRequest&)> misbehave;
    std::vector<std::string> requests;
    std::string reply;
  };
  const Case cases[] = {
      {"another command",
       [](Postbox& p, const HostRequest& r) {
         if (r.command != "TYPE_Q") return false;
         const char probe = static_cast<char>(r.probe);
         p.setResponseStrings("NAME_Q", &probe, "PRT\r");
         return true;
       },
       {typeOf(2)},
       str(replies::kWrongCommandString) + "NAME_Q" + str(replies::kWrongCommandStringEnd)},
      {"another probe",
       [](Postbox& p, const HostRequest& r) {
         if (r.command != "TYPE_Q") return false;
         const char probe = 6;
         p.setResponseStrings("TYPE_Q", &probe, "PRT\r");
         return true;
       },
       {typeOf(2)},
       "Error: application returned wrong probe string ('6' returned)\r"},
      {"a failed temperature",
       [](Postbox& p, const HostRequest& r) {
         if (r.command != "TEMPERATURE_Q") return false;
         p.setPostboxState(3);
         return true;
       },
       {typeOf(2), temperature("1,2,C,None,N/A")},
       str(replies::kRequestFailed)},
      {"back to idle",
       [](Postbox& p, const HostRequest& r) {
         if (r.command != "TEMPERATURE_Q") return false;
         p.setPostboxState(0);
         return true;
       },
       {typeOf(2), temperature("1,2,C,None,N/A")},
       str(replies::kPostboxReturnedToIdle)},
  };
  for (const Case& c : cases) {
    Host host;
    host.misbehave = c.misbehave;
    MeasurementSetup setup;
    setup.setResult(-1.0);
    expectCase({"SENS:FUNC TEMP;SENS:PROB 2;INIT;SENS:FUNC RES;FETC?", c.requests, c.reply + "-1.00000000E+00\r"},
               setup, host);
  }
}

TEST_F(MeasurementThroughHost, CompensatedVoltageAddsTheJunctionsVoltage) {
  const std::string compensated = "SENS:FUNC VOLT;SENS:RJC INT;";
  const std::string voltage = "VOLTAGE_Q 0 '22.500,Type K'";
  struct Case {
    std::string line;
    std::vector<std::string> requests;
    std::string reply;  // without the result of a reading
    double result;
    bool measures;  // the input is measured (more than the junction)
  };
  const Case cases[] = {
      {compensated + "SENS:PROB TYPE K;INIT;FETC?", {voltage}, "", 0.0041 + 0.000901, true},
      {compensated + "SENS:PROB IEC60751(4-WIRE);INIT;FETC?", {}, str(replies::kVoltageNotValidForProbe), -1.0, false},
      {compensated + "SENS:PROB 7;INIT;FETC?", {}, str(replies::kVoltageNotValidForProbe), -1.0, false},
      // The junction of a scanner that has gone.
      {"TEST:FORC:SCAN 4;SENS:CHAN 30;TEST:FORC:SCAN 2;" + compensated + "SENS:PROB TYPE K;INIT;FETC?",
       {},
       str(replies::kRjcChannelNotFound),
       -1.0,
       false},
      // The current input has a junction but no voltage.
      {"SENS:CHAN 3;" + compensated + "SENS:PROB TYPE K;INIT;FETC?",
       {voltage},
       str(replies::kMeasurementNotValid),
       -1.0,
       false},
      // A scanner channel without its scanner's line: the reading is 0.0
      // and the junction (0.000) is that of no scanner.
      {"TEST:FORC:SCAN 2;SENS:CHAN 12;" + compensated + "SENS:PROB TYPE N;INIT;FETC?",
       {"VOLTAGE_Q 0 '0.000,Type N'"},
       "",
       0.000901,
       false},
  };
  // What one junction reading alone takes on the board.
  sim::clearCalls();
  ASSERT_EQ(Dispatch("MEAS:RJC? 1"), "22.500\r");
  const size_t junctionFrames = exchanges().size();

  for (const Case& c : cases) {
    MeasurementSetup setup;
    setup.setResult(-1.0);
    std::vector<std::string> seen;
    std::string reply;
    {
      HostPlayer player(postbox(), serve(Host{}));
      // The settings first, so that only the measurement is on the board.
      const size_t init = c.line.find(";INIT");
      reply = Dispatch(c.line.substr(0, init), setup);
      sim::clearCalls();
      reply += Dispatch(c.line.substr(init + 1), setup);
      for (const HostRequest& r : player.requests()) seen.push_back(shown(r));
    }
    EXPECT_EQ(seen, c.requests) << c.line;
    EXPECT_EQ(postbox().state(), static_cast<uint32_t>(PostboxState::IDLE)) << c.line;
    ASSERT_EQ(reply.compare(0, c.reply.size(), c.reply), 0) << c.line << ": " << reply;
    EXPECT_NEAR(std::stod(reply.substr(c.reply.size())), c.result, 2 * kVoltCount) << c.line;
    if (c.measures) {
      EXPECT_GT(exchanges().size(), junctionFrames) << c.line << ": the junction and the input";
    }
  }

  // An answer that is not a number: the input is not measured.
  Host host;
  host.voltage = "no table for Type K\r";
  MeasurementSetup setup;
  setup.setResult(-1.0);
  ASSERT_EQ(Dispatch(compensated + "SENS:PROB TYPE K", setup), "");
  sim::clearCalls();
  expectCase({"INIT;FETC?", {voltage}, str(replies::kRjcMeasurementFailure) + "-1.00000000\r"}, setup, host);
  EXPECT_EQ(exchanges().size(), junctionFrames) << "the junction's reading only";
}

TEST_F(MeasurementThroughHost, ReadAsksTheHostForEachReading) {
  Host host;
  host.temperatures = {"1\r", "Error: busy\r", "3\r"};
  MeasurementSetup setup;
  expectCase({"SENS:FUNC TEMP;SENS:PROB 2;READ? 3",
              {typeOf(2), temperature("1,2,C,None,N/A"), typeOf(2), temperature("1,2,C,None,N/A"), typeOf(2),
               temperature("1,2,C,None,N/A")},
              "1.00000\rError: busy\r3.00000\r"},
             setup, host);
  expectCase({"READ? 0", {}, ""}, setup, host);
}

TEST_F(MeasurementThroughHost, MeasureTemperatureChecksInOrder) {
  const std::string inDatabase = "Error: Probe not found (only 5 probes in database)\r";
  expectCases({
      // The probe: a database index, checked and asked for its type ...
      {"MEAS:TEMP1? 0,C", {}, str(replies::kInvalidProbeIndex)},
      {"MEAS:TEMP1? 128,C", {}, str(replies::kMaximumProbeIndex)},
      {"MEAS:TEMP1? -2,C", {}, str(replies::kMaximumProbeIndex)},
      {"MEAS:TEMP1? 6,C", {kCount}, inDatabase},
      {"MEAS:TEMP4? 6,C", {kCount}, inDatabase},
      {"MEAS:TEMP1? 5,C", {kCount, typeOf(5)}, str(replies::kNoConversionInDatabase)},
      {"MEAS:TEMP1? 3,C,NON", {kCount, typeOf(3)}, str(replies::kTooManyForThermistor)},
      {"MEAS:TEMP1? 3,C,100", {kCount, typeOf(3)}, str(replies::kTooManyForThermistor)},
      {"MEAS:TEMP1? 3,C", {kCount, typeOf(3), typeOf(3), temperature("1,3,C,500k,N/A")}, "21.50000\r"},
      {"MEAS:TEMP3? 4,K,5,NORM", {kCount, typeOf(4), typeOf(4), temperature("3,4,K,N/A,N/A")}, "21.50000\r"},
      {"MEAS:TEMP1? 4,K", {kCount, typeOf(4), typeOf(4)}, str(replies::kProbeTypeNotOnChannel)},
      {"MEAS:TEMP1? 1,C,100,ROOT2", {kCount, typeOf(1), typeOf(1), temperature("1,1,C,115R,Root2")}, "21.50000\r"},
      {"MEAS:TEMP1? 1,C,INT,NORM", {kCount, typeOf(1)}, str(replies::kParameter3NotValidForPrt)},
      {"MEAS:TEMP1? 1,C,100", {kCount, typeOf(1)}, str(replies::kParameter4NotValidForPrt)},
      {"MEAS:TEMP1? 2,F,INT", {kCount, typeOf(2), typeOf(2), temperature("1,2,F,Internal,N/A")}, "21.50000\r"},
      {"MEAS:TEMP1? 2,F,INT,NORM", {kCount, typeOf(2)}, str(replies::kTooManyForThermocouple)},
      {"MEAS:TEMP1? 2,F,5", {kCount, typeOf(2)}, str(replies::kParameter3NotValidForThermocouple)},
      {"MEAS:TEMP1? 2,F", {kCount, typeOf(2)}, str(replies::kParameter3NotValidForThermocouple)},
      // ... or a designation.
      {"MEAS:TEMP1? NONE,C", {}, str(replies::kNoneConversionNotValid)},
      {"MEAS:TEMP1? 1E10,C", {}, str(replies::kInvalidProbeSpecifier)},
      {"MEAS:TEMP1? IEC60751(4-WIRE),C,NON,NORM", {}, str(replies::kParameter3NotValidForPrt)},
      {"MEAS:TEMP1? IEC60751(4-WIRE),C,100", {}, str(replies::kParameter4NotValidForPrt)},
      {"MEAS:TEMP1? IEC60751(3-WIRE),C,400,NORM", {temperature("1,IEC60751(3-Wire),C,460R,Normal")}, "21.50000\r"},
      {"MEAS:TEMP1? TYPE K,C,INT,NORM", {}, str(replies::kTooManyForThermocouple)},
      {"MEAS:TEMP1? TYPE K,C,100", {}, str(replies::kParameter3NotValidForThermocouple)},
      {"MEAS:TEMP1? TYPE K,C", {}, str(replies::kParameter3NotValidForThermocouple)},
      {"MEAS:TEMP? TYPE K,K,NON", {temperature("1,Type K,K,None,N/A")}, "21.50000\r"},
      // The channel, after the probe and its settings.
      {"MEAS:TEMP4? TYPE K,C", {}, str(replies::kParameter3NotValidForThermocouple)},
      {"MEAS:TEMP4? TYPE K,C,NON", {}, str(replies::kChannelDoesNotExist)},
      {"MEAS:TEMP12? TYPE K,C,NON", {}, str(replies::kChannelDoesNotExist)},
      {"MEAS:TEMP4294967295? TYPE K,C,NON", {}, str(replies::kChannelDoesNotExist)},
      {"MEAS:TEMP3? TYPE K,C,NON", {}, str(replies::kProbeTypeNotOnChannel)},
      // The range, then the measurement's own checks.
      {"MEAS:TEMP1? IEC60751(4-WIRE),C,600000,NORM", {}, str(replies::kInvalidRange)},
      {"MEAS:TEMP1? IEC60751(4-WIRE),C,1000,NORM", {}, str(replies::kPrtOnThermistorRange)},
  });

  instrument->hostLink.setRemoteMode(false);
  expectCases({{"MEAS:TEMP1? TYPE K,C,NON", {}, str(replies::kNotInRemoteMode)},
               {"MEAS:TEMP1? 1,C,100,NORM", {}, str(replies::kNotInRemoteMode)}});
}

TEST_F(MeasurementThroughHost, MeasureTemperatureKeepsItsSettings) {
  MeasurementSetup setup;
  expectCase(
      {"MEAS:TEMP2? IEC60751(3-WIRE),K,100,ROOT2", {temperature("2,IEC60751(3-Wire),K,115R,Root2")}, "21.50000\r"},
      setup);
  EXPECT_EQ(setup.channel(), 2);
  EXPECT_EQ(setup.function(), Function::Temperature);
  EXPECT_EQ(setup.units(), Units::Kelvin);
  EXPECT_EQ(setup.probeName(), "IEC60751(3-Wire)");
  EXPECT_EQ(setup.probeKind(), ProbeKind::Iec60751);
  EXPECT_EQ(setup.range(), 0u);
  EXPECT_TRUE(setup.root2Current());
  EXPECT_EQ(setup.wires(), 3u);
  EXPECT_EQ(setup.result(), 21.5);

  // A refused range keeps what came before it; the thermistor current leaves
  // root 2 alone.
  expectCase({"MEAS:TEMP1? 1,F,0,THER", {kCount, typeOf(1)}, str(replies::kInvalidRange)}, setup);
  EXPECT_EQ(setup.channel(), 1);
  EXPECT_EQ(setup.units(), Units::Fahrenheit);
  EXPECT_EQ(setup.probeName(), "1");
  EXPECT_EQ(setup.probeKind(), ProbeKind::Database);
  EXPECT_EQ(setup.range(), 0u);
  EXPECT_EQ(setup.wires(), 3u) << "a database probe keeps the wires";
  expectCase(
      {"MEAS:TEMP1? 1,F,400,THER", {kCount, typeOf(1), typeOf(1), temperature("1,1,F,460R,Root2")}, "21.50000\r"},
      setup);

  expectCase({"MEAS:TEMP1? TYPE S,C,INT", {temperature("1,Type S,C,Internal,N/A")}, "21.50000\r"}, setup);
  EXPECT_EQ(setup.rjc(), Rjc::Internal);
  EXPECT_EQ(setup.probeKind(), ProbeKind::Thermocouple);
  expectCase(
      {"MEAS:TEMP1? IEC60751(4-WIRE),C,400,NORM", {temperature("1,IEC60751(4-Wire),C,460R,Normal")}, "21.50000\r"},
      setup);
  EXPECT_EQ(setup.wires(), 4u);
  EXPECT_FALSE(setup.root2Current());
}

TEST_F(MeasurementThroughHost, OtherChannelsRunWhileTheHostWorks) {
  std::atomic<bool> release{false};
  Host host;
  host.misbehave = [&release](Postbox&, const HostRequest&) {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
  };
  HostPlayer player(postbox(), serve(host));
  hostlink::test::LineOnThread waiting(*instrument, "MEAS:TEMP1? TYPE K,C,NON");
  // Lets the host answer whichever way the test ends, before the line is
  // waited for.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag.store(true); }
  } releaseAtEnd{release};
  ASSERT_TRUE(eventually([&] { return player.requests().size() == 1; }));
  EXPECT_EQ(Dispatch("SENS:CHAN 2;SENS:CHAN?"), "2\r") << "the command lock is free while the host works";
  release.store(true);
  EXPECT_EQ(waiting.reply(), "21.50000\r");
  EXPECT_EQ(postbox().state(), static_cast<uint32_t>(PostboxState::IDLE));
}

}  // namespace
}  // namespace varnex::test
