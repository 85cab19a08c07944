// The probe-database commands end to end: lines through the dispatcher on a
// fresh instrument, and a host application on a thread of its own that serves
// the Postbox from a small in-memory probe table.
#include "hostlink/ProbeCommands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Replies.h"
#include "hostlink/HostPlayer.h"
#include "hostlink/LineOnThread.h"
#include "support/PollUntil.h"
#include "support/TestInstrument.h"

namespace varnex::hostlink {
namespace {

using test::HostPlayer;
using test::HostRequest;
using test::LineOnThread;
using varnex::test::eventually;

// Cast once here, so that the checks on state() compare and print plain numbers.
constexpr uint32_t kIdle = static_cast<uint32_t>(PostboxState::IDLE);

// std::string has no implicit conversion from std::string_view, so the reply constants need this
// step to fit the std::string fields of the case tables.
std::string str(std::string_view text) { return std::string(text); }

// A request as the host application received it, in one text: "NAME 2 'x'".
std::string shown(const HostRequest& r) { return r.command + " " + std::to_string(r.probe) + " '" + r.parameter + "'"; }

// The host application's probe table and how it answers. Queries are
// answered "<command> of <probe>" (with " #<parameter>" when there is one),
// so that a reply shows which request it answers; stores with an empty text.
struct ProbeTable {
  // Index 0 is never a stored probe: it stands for "not found" in a FIND_PROBE_Q answer and is the
  // index sent with requests that address no probe.
  std::vector<std::string> names;  // probe n is names[n - 1]
  // When false, CREATE_PROBE is still answered as a success with an empty text, but the table does
  // not grow, so the FIND_PROBE_Q that follows answers 0.
  bool keepsCreatedProbes = true;
  // Changes the command name or probe index the host answers with.
  std::function<void(const HostRequest&, std::string& command, int& probe)> misanswer = nullptr;
  // Stores the host refuses, by command name, with the answer it gives.
  std::map<std::string, std::string> refusals = {};
};

// The lambda owns its copy of the table and is mutable, so a name added by CREATE_PROBE is there
// for the later requests of the same responder, while the caller's table stays as it was. Each
// call of serve() therefore starts again from the given names.
HostPlayer::Responder serve(ProbeTable table) {
  return [table](Postbox& postbox, const HostRequest& r) mutable {
    std::string text;
    // Refusals come before the other branches, so a refused CREATE_PROBE adds no name. The answer
    // goes out as written, with no CR added, which lets a test give one without it.
    if (const auto refused = table.refusals.find(r.command); refused != table.refusals.end()) {
      text = refused->second;
    } else if (r.command == "COUNT_Q") {
      text = std::to_string(table.names.size()) + "\r";
    } else if (r.command == "FIND_PROBE_Q") {
      // Stays 0 when no name matches. The comparison is exact and the loop runs to the end, so of
      // two equal names the later index would be answered. With kThreeProbes, "TC-K" gives 2.
      size_t found = 0;
      for (size_t i = 0; i < table.names.size(); ++i)
        if (table.names[i] == r.parameter) found = i + 1;
      text = std::to_string(found) + "\r";
    } else if (r.command == "CREATE_PROBE") {
      // The new probe's index is the new size of the table: with one name stored before, the added
      // one becomes probe 2.
      if (table.keepsCreatedProbes) table.names.push_back(r.parameter);
    } else if (r.command.size() > 2 && r.command.compare(r.command.size() - 2, 2, "_Q") == 0) {
      // The size test in the condition keeps size() - 2 from wrapping around for short names.
      // COEFFICIENT_Q for probe 1 with parameter 2 gives "COEFFICIENT_Q of 1 #2". A command that
      // matches no branch is taken as a store and keeps the empty text.
      text = r.command + " of " + std::to_string(r.probe) + (r.parameter.empty() ? "" : " #" + r.parameter) + "\r";
    }
    // Copies, because the request is const and misanswer may change only what is echoed. The text
    // is already built from the true request by now, so a misanswer spoils the echoed name or
    // index and nothing else.
    std::string command = r.command;
    int probe = r.probe;
    if (table.misanswer) table.misanswer(r, command, probe);
    // The Postbox takes the index through a pointer to one char, so the int is narrowed into a
    // local whose address can be passed.
    const char probeByte = static_cast<char>(probe);
    postbox.setResponseStrings(command.c_str(), &probeByte, text.c_str());
  };
}

// The default table of expectCases. Its size matters to the expected texts: index 4 is the first
// one answered with "only 3 probes in database".
const ProbeTable kThreeProbes{{"PT100", "TC-K", "Thermistor 10k"}};

// A line, the requests that reach the host application for it, and the reply.
struct ProbeCase {
  // Written without the closing CR, which expectCases adds.
  std::string line;
  // In the order of arrival and in the form shown() gives; empty when the command is turned down
  // before anything is sent.
  std::vector<std::string> requests;
  // Compared in full, CR included. An accepted store has an empty reply.
  std::string reply;
};

// Commands that address a probe ask for the count first, to check the index against it, so this
// opens their list of requests. PROB:NAM3? sends COUNT_Q and then NAME_Q 3; the FIND, CREate and
// CVD:FORM commands go without it.
const std::string kCount = "COUNT_Q 0 ''";

// The instrument lasts for a whole test, so remote mode, the lock and the Postbox carry over from
// one case to the next. Only the host's probe table starts afresh with each line.
class ProbeCommands : public varnex::test::InstrumentTest {
 protected:
  Postbox& postbox() { return instrument->hostLink.postbox; }

  // Sets both flags directly, so a test can start from any combination without a password or a
  // command line.
  void setState(bool remote, bool locked) {
    instrument->hostLink.setRemoteMode(remote);
    instrument->hostLink.probeDatabaseLocked.store(locked);
  }

  // Runs each line with a host serving `table` (fresh for each line) and
  // checks the requests, the reply and the Postbox left IDLE.
  void expectCases(const std::vector<ProbeCase>& cases, const ProbeTable& table = kThreeProbes) {
    for (const ProbeCase& c : cases) {
      // Declared outside the block below because the host is destroyed at its end, before the
      // checks look at the Postbox.
      std::vector<std::string> seen;
      std::string reply;
      {
        HostPlayer host(postbox(), serve(table));
        reply = Dispatch(c.line + "\r");
        // Read after Dispatch has returned, when the command has finished its exchanges, and
        // before the host goes out of scope.
        for (const HostRequest& r : host.requests()) seen.push_back(shown(r));
      }
      EXPECT_EQ(reply, c.reply) << c.line;
      // Comparing whole vectors also catches a missing, an extra or a reordered request.
      EXPECT_EQ(seen, c.requests) << c.line;
      EXPECT_EQ(postbox().state(), kIdle) << c.line;
      // A true result would mean that a request is still waiting for a host.
      EXPECT_FALSE(postbox().pollForCommand()) << c.line;
    }
  }
};

TEST_F(ProbeCommands, EachCommandsRequestAndReply) {
  setState(true, false);
  // The middle column pins what the command changes on the way: choices go out in the host's
  // spelling (THERMO as Thermocouple), numbers are written anew (2.5E10 as 2.5e+10), dates are
  // padded, and typed quotes are kept. WIR2 5 and the date 29/2/1900 show that a value is judged
  // after the count has been asked. In the last line both commands send a count of their own, and
  // their replies are joined.
  expectCases({
      {"PROB:COUN?", {kCount}, "3\r"},
      {"PROBE:COUNT?", {kCount}, "3\r"},
      {"PROB:NAM2 PT25", {kCount, "NAME 2 'PT25'"}, ""},
      {"PROB:NAM2 \"Lab, shelf 3\"", {kCount, "NAME 2 '\"Lab, shelf 3\"'"}, ""},
      {"PROB:NAM?", {kCount, "NAME_Q 1 ''"}, "NAME_Q of 1\r"},
      {"PROB:NAM3?", {kCount, "NAME_Q 3 ''"}, "NAME_Q of 3\r"},
      {"PROB:TYP1 PRT", {kCount, "TYPE 1 'PRT'"}, ""},
      {"PROB:TYP1 THERMO", {kCount, "TYPE 1 'Thermocouple'"}, ""},
      {"PROB:TYP1 THERMISTOR", {kCount, "TYPE 1 'Thermistor'"}, ""},
      {"PROB:TYP1 4-20MA", {kCount, "TYPE 1 '4-20mA'"}, ""},
      {"PROB:TYP2?", {kCount, "TYPE_Q 2 ''"}, "TYPE_Q of 2\r"},
      {"PROB:MAN1 Maker Ltd", {kCount, "MANUFACTURER 1 'Maker Ltd'"}, ""},
      {"PROB:MAN1?", {kCount, "MANUFACTURER_Q 1 ''"}, "MANUFACTURER_Q of 1\r"},
      {"PROB:MOD3 X-7", {kCount, "MODEL 3 'X-7'"}, ""},
      {"PROB:MOD3?", {kCount, "MODEL_Q 3 ''"}, "MODEL_Q of 3\r"},
      {"PROB:SER2 S/N 42", {kCount, "SERIAL 2 'S/N 42'"}, ""},
      {"PROB:SER2?", {kCount, "SERIAL_Q 2 ''"}, "SERIAL_Q of 2\r"},
      {"PROB:DAT1 29/2/2000", {kCount, "RECAL_DATE 1 '29/02/2000'"}, ""},
      {"PROB:DAT1 29/2/1900", {kCount}, str(replies::kDateNotValid)},
      {"PROB:DAT1?", {kCount, "RECAL_DATE_Q 1 ''"}, "RECAL_DATE_Q of 1\r"},
      {"PROB:MIN1 -200", {kCount, "MINIMUM 1 '-200'"}, ""},
      {"PROB:MIN1 0.000123456789", {kCount, "MINIMUM 1 '0.000123456789'"}, ""},
      {"PROB:MIN1?", {kCount, "MINIMUM_Q 1 ''"}, "MINIMUM_Q of 1\r"},
      {"PROB:MAX1 661.5", {kCount, "MAXIMUM 1 '661.5'"}, ""},
      {"PROB:MAX1 2.5E10", {kCount, "MAXIMUM 1 '2.5e+10'"}, ""},
      {"PROB:MAX1?", {kCount, "MAXIMUM_Q 1 ''"}, "MAXIMUM_Q of 1\r"},
      {"PROB:WIR2 3", {kCount, "WIRES 2 '3'"}, ""},
      {"PROB:WIR2 4", {kCount, "WIRES 2 '4'"}, ""},
      {"PROB:WIR2 5", {kCount}, str(replies::kOnly3Or4Wires)},
      {"PROB:WIR2 -3", {kCount}, str(replies::kOnly3Or4Wires)},
      {"PROB:WIR2?", {kCount, "WIRES_Q 2 ''"}, "WIRES_Q of 2\r"},
      {"PROB:CONV1 TYPE K", {kCount, "CONVERSION 1 'Type K'"}, ""},
      {"PROB:CONV1?", {kCount, "CONVERSION_Q 1 ''"}, "CONVERSION_Q of 1\r"},
      {"PROB:COEF1 2,0.0039083", {kCount, "COEFFICIENT 1 '2,0.0039083'"}, ""},
      {"PROB:COEF3 1,-5.775E-7", {kCount, "COEFFICIENT 3 '1,-5.775e-07'"}, ""},
      {"PROB:COEF1? 2", {kCount, "COEFFICIENT_Q 1 '2'"}, "COEFFICIENT_Q of 1 #2\r"},
      {"PROB:CVD:FORM ABD", {"CVD_FORM 0 'abd'"}, ""},
      {"PROB:CVD:FORM abc", {"CVD_FORM 0 'abc'"}, ""},
      {"PROB:CVD:FORM?", {"CVD_FORM_Q 0 ''"}, "CVD_FORM_Q of 0\r"},
      {"PROB:ITS90:FORM1 T<WTP", {kCount, "ITS90_FORM 1 'T<WTP'"}, ""},
      {"PROB:ITS90:FORM1 HG<T<GA", {kCount, "ITS90_FORM 1 'Hg<T<Ga'"}, ""},
      {"PROB:ITS90:FORM2?", {kCount, "ITS90_FORM_Q 2 ''"}, "ITS90_FORM_Q of 2\r"},
      {"PROB:DEL3", {kCount, "DELETE_PROBE 3 ''"}, ""},
      {"PROB:FIND? TC-K", {"FIND_PROBE_Q 0 'TC-K'"}, "2\r"},
      {"PROB:FIND? unknown", {"FIND_PROBE_Q 0 'unknown'"}, "0\r"},
      {"PROB:COUN?;PROB:NAM1?", {kCount, kCount, "NAME_Q 1 ''"}, "3\rNAME_Q of 1\r"},
  });
}

// Every alternative of the conversion list and the name the host receives.
TEST_F(ProbeCommands, ConversionNames) {
  setState(true, false);
  // The left side is typed, the right side is what must arrive. TYP and TYPE both occur on the
  // left and both become "Type".
  const std::vector<std::pair<const char*, const char*>> names = {
      {"IEC60751(2008)", "IEC60751 (2008)"},
      {"CALLENDARVANDUSEN", "Callendar-Van Dusen"},
      {"ITS90", "ITS90"},
      {"TYP B", "Type B"},
      {"TYPE E", "Type E"},
      {"TYP J", "Type J"},
      {"TYP K", "Type K"},
      {"TYP L", "Type L"},
      {"TYP N", "Type N"},
      {"TYP R", "Type R"},
      {"TYP S", "Type S"},
      {"TYP T", "Type T"},
      {"TYP AU-PT", "Type Au-Pt"},
      {"TYP PT-PD", "Type Pt-Pd"},
      {"STEINHART-HART", "Steinhart-Hart"},
      {"POLY", "Polynomial"},
      {"LIN", "Linear"},
      {"NON", "None"},
  };
  std::vector<ProbeCase> cases;
  // Each name is stored for probe 2, so the count comes first and the reply is empty.
  for (const auto& [typed, sent] : names)
    cases.push_back({std::string("PROB:CONV2 ") + typed, {kCount, std::string("CONVERSION 2 '") + sent + "'"}, ""});
  expectCases(cases);
}

// Remote mode, the database lock and the probe index, each checked before
// anything further reaches the host application.
TEST_F(ProbeCommands, ChecksBeforeTheRequest) {
  const std::string notRemote = str(replies::kNotInRemoteMode);
  const std::string locked = str(replies::kProbeDatabaseLocked);
  struct Case {
    bool remote, locked;
    ProbeCase probe;
  };
  // The rows fix which check wins when several would fail. The lock is reported ahead of missing
  // remote mode (CVD:FORM ABC with both), but for a store to a probe it comes after the count, and
  // for CREate after the search for the name. A missing probe is reported ahead of a bad value
  // (WIR4 5). Suffixes 0, 128 and 200 and a missing parameter are turned down with no request at
  // all.
  const std::vector<Case> cases = {
      {false, false, {"PROB:COUN?", {}, notRemote}},
      {false, false, {"PROB:NAM1?", {}, notRemote}},
      {false, false, {"PROB:NAM1 x", {}, notRemote}},
      {false, false, {"PROB:CVD:FORM ABC", {}, notRemote}},
      {false, true, {"PROB:CVD:FORM ABC", {}, locked}},
      {false, false, {"PROB:CVD:FORM?", {}, notRemote}},
      {false, false, {"PROB:FIND? PT100", {}, notRemote}},
      {false, false, {"PROB:CRE PT25", {}, notRemote}},
      {true, true, {"PROB:NAM1 x", {kCount}, locked}},
      {true, true, {"PROB:DEL1", {kCount}, locked}},
      {true, true, {"PROB:WIR1 3", {kCount}, locked}},
      {true, true, {"PROB:CVD:FORM ABC", {}, locked}},
      {true, true, {"PROB:CRE PT25", {"FIND_PROBE_Q 0 'PT25'"}, locked}},
      {true, true, {"PROB:NAM1?", {kCount, "NAME_Q 1 ''"}, "NAME_Q of 1\r"}},
      {true, false, {"PROB:NAM0 x", {}, str(replies::kInvalidSuffix)}},
      {true, false, {"PROB:NAM128 x", {}, str(replies::kMaximumProbeIndex)}},
      {true, false, {"PROB:NAM200?", {}, str(replies::kMaximumProbeIndex)}},
      {true, false, {"PROB:NAM4?", {kCount}, "Error: Probe not found (only 3 probes in database)\r"}},
      {true, false, {"PROB:WIR4 5", {kCount}, "Error: Probe not found (only 3 probes in database)\r"}},
      {true, false, {"PROB:COEF9? 1", {kCount}, "Error: Probe not found (only 3 probes in database)\r"}},
      {true, false, {"PROB:NAM1", {}, varnex::test::kCountError}},
  };
  for (const Case& c : cases) {
    // Set for each row, since the rows share one instrument.
    setState(c.remote, c.locked);
    expectCases({c.probe});
  }
}

// The lines form one sequence on one instrument: each store shows the lock state left by the lines
// before it, so their order must be kept.
TEST_F(ProbeCommands, UnlockTakesTheProbeDatabasePassword) {
  // The second argument picks the password: PROBe:UNLock accepts the text stored under 0 and must
  // refuse the one stored under 1.
  instrument->calibration.record().setPassword("probes", 0);
  instrument->calibration.record().setPassword("calibration", 1);
  instrument->calibration.publish();
  setState(true, true);
  const std::string invalid = str(replies::kInvalidPassword);
  // PROBES and the quoted form must both fail: case counts, and quotes are taken as part of the
  // password. Neither UNL nor LOCK sends a request to the host.
  expectCases({
      {"PROB:NAM1 x", {kCount}, str(replies::kProbeDatabaseLocked)},
      {"PROB:UNL calibration", {}, invalid},
      {"PROB:UNL PROBES", {}, invalid},
      {"PROB:UNL \"probes\"", {}, invalid},
      {"PROB:NAM1 x", {kCount}, str(replies::kProbeDatabaseLocked)},
      {"PROB:UNL probes", {}, ""},
      {"PROB:NAM1 x", {kCount, "NAME 1 'x'"}, ""},
      {"PROB:LOCK", {}, ""},
      {"PROB:NAM1 x", {kCount}, str(replies::kProbeDatabaseLocked)},
  });
}

// The first search makes sure the name is free, the second one learns the index the host gave the
// new probe, and the three stores then fill that probe's texts. A name already in use ends the
// command after the first search.
TEST_F(ProbeCommands, CreateMakesSixExchanges) {
  setState(true, false);
  // Index 2, because each table in this test begins with one probe and the new one is added behind
  // it.
  const std::string notSpecified = "2 'Not Specified'";
  ProbeTable oneProbe{{"PT100"}};
  expectCases(
      {
          {"PROB:CRE PT25",
           {"FIND_PROBE_Q 0 'PT25'", "CREATE_PROBE 0 'PT25'", "FIND_PROBE_Q 0 'PT25'", "SERIAL " + notSpecified,
            "MODEL " + notSpecified, "MANUFACTURER " + notSpecified},
           ""},
          {"PROB:CRE PT100", {"FIND_PROBE_Q 0 'PT100'"}, str(replies::kProbeAlreadyExists)},
      },
      oneProbe);

  // A host that does not keep the new probe: nothing is stored for probe 0.
  ProbeTable refusing{{"PT100"}, false};
  expectCases({{"PROB:CRE PT25",
                {"FIND_PROBE_Q 0 'PT25'", "CREATE_PROBE 0 'PT25'", "FIND_PROBE_Q 0 'PT25'"},
                str(replies::kRequestFailed)}},
              refusing);

  // The first failed store ends the command.
  ProbeTable failingModel{{"PT100"}};
  // Only the answer to MODEL is moved, from probe 2 to 3. SERIAL before it passes, and
  // MANUFACTURER must not be sent.
  failingModel.misanswer = [](const HostRequest& r, std::string&, int& probe) {
    if (r.command == "MODEL") probe += 1;
  };
  expectCases({{"PROB:CRE PT25",
                {"FIND_PROBE_Q 0 'PT25'", "CREATE_PROBE 0 'PT25'", "FIND_PROBE_Q 0 'PT25'", "SERIAL " + notSpecified,
                 "MODEL " + notSpecified},
                "Error: application returned wrong probe string ('3' returned)\r"}},
              failingModel);
}

// A store the host application refuses answers why; the command replies with
// that text (ended in CR), and PROBe:CREate stops there.
TEST_F(ProbeCommands, RefusedStoreRepliesTheHostsAnswer) {
  setState(true, false);
  ProbeTable refusing{{"PT100", "PT25"}};
  // The COEFFICIENT answer has no CR while the others do, yet each expected reply ends in exactly
  // one.
  refusing.refusals = {{"NAME", "Error: a probe named 'PT25' exists\r"},
                       {"COEFFICIENT", "Error: coefficient number must be 1 to 32"},
                       {"CREATE_PROBE", "Error: probe database full (127 probes)\r"}};
  // A refusal ends its own command, not the line: in the second case PROB:WIR1 3 still sends its
  // count and its store after the refused COEFFICIENT.
  expectCases(
      {
          {"PROB:NAM1 PT25", {kCount, "NAME 1 'PT25'"}, "Error: a probe named 'PT25' exists\r"},
          {"PROB:COEF1 40,1;PROB:WIR1 3",
           {kCount, "COEFFICIENT 1 '40,1'", kCount, "WIRES 1 '3'"},
           "Error: coefficient number must be 1 to 32\r"},
          {"PROB:CRE PT500",
           {"FIND_PROBE_Q 0 'PT500'", "CREATE_PROBE 0 'PT500'"},
           "Error: probe database full (127 probes)\r"},
          // An accepted store still replies nothing.
          {"PROB:SER1 S/N 7", {kCount, "SERIAL 1 'S/N 7'"}, ""},
      },
      refusing);
}

// A host application that answers with another command name or probe index.
TEST_F(ProbeCommands, WrongAnswersFromTheHost) {
  setState(true, false);
  struct Case {
    const char* what;
    std::function<void(const HostRequest&, std::string&, int&)> misanswer;
    ProbeCase probe;
  };
  // A returned name is matched with case: "count_q" is reported as NONE, whereas NAME_Q is known
  // and quoted as such. The returned index is compared only for requests that address a probe, so
  // a count answered for probe 9 is accepted.
  const std::vector<Case> cases = {
      {"another command name",
       [](const HostRequest&, std::string& command, int&) { command = "NAME_Q"; },
       {"PROB:COUN?", {kCount}, "Error: application returned wrong command string('NAME_Q' returned)\r"}},
      {"a name not in the table",
       [](const HostRequest&, std::string& command, int&) { command = "count_q"; },
       {"PROB:COUN?", {kCount}, "Error: application returned wrong command string('NONE' returned)\r"}},
      {"another probe",
       [](const HostRequest& r, std::string&, int& probe) {
         // The count before it is sent with probe 0, so it passes unchanged and the command gets
         // as far as NAME_Q.
         if (r.probe == 5) probe = 6;
       },
       {"PROB:NAM5?", {kCount, "NAME_Q 5 ''"}, "Error: application returned wrong probe string ('6' returned)\r"}},
      {"any probe for a request of probe 0",
       [](const HostRequest&, std::string&, int& probe) { probe = 9; },
       {"PROB:COUN?", {kCount}, "6\r"}},
      {"a failed count ends a store before it is sent",
       [](const HostRequest& r, std::string& command, int&) {
         if (r.command == "COUNT_Q") command = "NONE";
       },
       {"PROB:NAM1 x", {kCount}, "Error: application returned wrong command string('NONE' returned)\r"}},
  };
  for (const Case& c : cases) {
    // Six names, so that probe 5 exists and the accepted count replies 6.
    ProbeTable table{{"a", "b", "c", "d", "e", "f"}};
    table.misanswer = c.misanswer;
    // Several cases send the same line, so the line alone would not tell which one failed.
    SCOPED_TRACE(c.what);
    expectCases({c.probe}, table);
  }
}

// Request parameters reach the host cut to the 63 characters of its buffer.
TEST_F(ProbeCommands, LongParametersAreCutAtTheHost) {
  setState(true, false);
  const std::string hundred(100, 'n');
  // One host serves both lines and its requests are read directly, because shown() leaves out the
  // status checked below.
  HostPlayer host(postbox(), serve(kThreeProbes));
  EXPECT_EQ(Dispatch("PROB:NAM1 " + hundred + "\r"), "");
  EXPECT_EQ(Dispatch("PROB:FIND? " + hundred + "\r"), "0\r");
  const std::vector<HostRequest> requests = host.requests();
  // The count and NAME from the first line, FIND_PROBE_Q from the second. ASSERT, because the
  // indexing below relies on it.
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(requests[i].parameter, std::string(63, 'n')) << requests[i].command;
    // The status is nonzero for a request whose parameter was cut and 0 for the count, whose empty
    // parameter fits.
    EXPECT_NE(requests[i].status, 0) << requests[i].command;
  }
  EXPECT_EQ(requests[0].status, 0);
}

// Calls formatProbeDate directly, so it needs no instrument and no host.
TEST(ProbeDate, ReadAsDayMonthYear) {
  struct Case {
    const char* text;
    const char* sent;  // nullptr: not a valid date
  };
  // Day and month are padded to two digits, and the month lengths follow the Gregorian leap rule:
  // 2000 is a leap year, 1900 is not. The first year taken is 1582, and 10000 still passes. A
  // field with no number in it falls back to 1, 1 or 1900, so "15/6/x" becomes 15/06/1900, and an
  // empty text gives 01/01/1900. Text after a number is ignored, but one or two fields alone are
  // refused.
  const std::vector<Case> cases = {
      {"29/2/2000", "29/02/2000"},
      {"29/2/1900", nullptr},
      {"31/4/2020", nullptr},
      {"1/1/1581", nullptr},
      {"1/1/1582", "01/01/1582"},
      {"29/2/2024", "29/02/2024"},
      {"29/2/2023", nullptr},
      {"30/2/2024", nullptr},
      {"31/12/1999", "31/12/1999"},
      {"31/1/2021", "31/01/2021"},
      {"31/6/2021", nullptr},
      {"31/9/2021", nullptr},
      {"31/11/2021", nullptr},
      {"30/4/2021", "30/04/2021"},
      {" 7/ 3/ 2021", "07/03/2021"},
      {"+7/+3/2021", "07/03/2021"},
      {"0/6/2021", nullptr},
      {"-1/6/2021", nullptr},
      {"15/13/2021", nullptr},
      {"15/0/2021", nullptr},
      {"x/3/2021", "01/03/2021"},
      {"15/x/2021", "15/01/2021"},
      {"15/6/x", "15/06/1900"},
      {"15/6/2021abc", "15/06/2021"},
      {"15/6/2021/7", "15/06/2021"},
      {"7/3", nullptr},
      {"2000", nullptr},
      {"", "01/01/1900"},
      {"1/1/10000", "01/01/10000"},
      {"99999999999/1/2000", nullptr},
      {"-/1/2000", "01/01/2000"},
  };
  for (const Case& c : cases) {
    Text128 out;
    // A marker text, so that a refused date can be seen to leave the output as it was.
    out.set("untouched");
    EXPECT_EQ(formatProbeDate(c.text, out), c.sent != nullptr) << c.text;
    EXPECT_EQ(out.view(), c.sent != nullptr ? c.sent : "untouched") << c.text;
  }
}

// A host that never answers: the command waits, other channels go on, and a
// second client ends the request with TEST:SCPI.
TEST_F(ProbeCommands, SecondClientAnswersAPendingRequestWithTestScpi) {
  setState(true, false);
  const std::string idn = std::string(varnex::test::kIdentification) + "\r";
  const std::string trace =
      "Postbox changed from 'PRIMED' to'FAILED, '\rProbe requested = 0      : Probe returned = 0\r"
      "Command requested = 'COUNT_Q' : Command returned = 'COUNT_Q'\r"
      "Parameter sent = ''        : Parameter returned = 'x'\r";
  struct Case {
    const char* what;
    std::string testLine;
    std::string testReply;  // "" when not checked here
    std::string waitingReply;
  };
  // The arguments of TEST:SCPI are the new state, the probe, the command number and the answer
  // text. By the expected replies, state 4 is FAILED, 3 is an answer and 1 is IDLE; command 3 is
  // COUNT_Q and 5 is NAME_Q. In the second case the text runs to the end of the line, so the
  // waiting client receives ";*IDN?" with it, while *IDN? also runs as a command of its own.
  const std::vector<Case> cases = {
      {"failed", "TEST:SCPI 4,0,3,x\r", trace, str(replies::kRequestFailed)},
      {"answered to the end of the line", "TEST:SCPI 3,0,3,12;*IDN?\r", "", "12;*IDN?\r"},
      {"answered with another command", "TEST:SCPI 3,0,5,12\r", "",
       "Error: application returned wrong command string('NAME_Q' returned)\r"},
      {"set back to IDLE", "TEST:SCPI 1,0,3,12\r", "", str(replies::kPostboxReturnedToIdle)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineOnThread waiting(*instrument, "PROB:COUN?\r");
    // TEST:SCPI may be sent only once the request is pending; before that there would be nothing
    // to answer.
    ASSERT_TRUE(eventually([&] { return postbox().pollForCommand(); }));
    // Other lines run while the command waits.
    EXPECT_EQ(Dispatch("*IDN?\r"), idn);
    EXPECT_EQ(Dispatch("PROB:LOCK\r"), "");
    // Neither line in between may have taken or ended the pending request.
    EXPECT_TRUE(postbox().pollForCommand());
    const std::string testReply = Dispatch(c.testLine);
    if (!c.testReply.empty()) {
      EXPECT_EQ(testReply, c.testReply);
    }
    // Searched for rather than compared, since the reply holds the TEST:SCPI trace as well.
    if (c.testLine.find("*IDN?") != std::string::npos) {
      EXPECT_NE(testReply.find(idn), std::string::npos) << testReply;
    }
    EXPECT_EQ(waiting.reply(), c.waitingReply);
    // Also the starting point the next case needs, as all of them use one instrument.
    EXPECT_EQ(postbox().state(), kIdle);
  }
}

// A second channel's request waits for the first one's exchange to end and
// is then served on its own.
TEST_F(ProbeCommands, SecondChannelsRequestWaitsForTheFirst) {
  setState(true, false);
  LineOnThread first(*instrument, "PROB:COUN?\r");
  ASSERT_TRUE(eventually([&] { return postbox().pollForCommand(); }));
  // This command sends no count first, so its only request is CVD_FORM_Q and the command name
  // tells the two channels' requests apart.
  LineOnThread second(*instrument, "PROB:CVD:FORM?\r");
  // While the second command is under way, the pending request stays the
  // first one's.
  for (int look = 0; look < 50; ++look) {
    // Cleared on each look, so that a text left from the look before cannot satisfy the
    // comparison.
    char command[Postbox::kHostTextCapacity] = {};
    char probe = 0;
    char parameter[Postbox::kHostTextCapacity] = {};
    postbox().getCommandStrings(command, &probe, parameter);
    ASSERT_STREQ(command, "COUNT_Q");
    // Reading the strings must not take the request: it is still pending afterwards.
    ASSERT_TRUE(postbox().pollForCommand());
    // Spreads the 50 looks over at least 50 ms, giving the second thread time to reach the
    // Postbox.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_NE(Dispatch("TEST:SCPI 3,0,3,7\r").find("Command requested = 'COUNT_Q'"), std::string::npos);
  EXPECT_EQ(first.reply(), "7\r");
  // The second request can appear only after the first exchange has ended, so it is waited for
  // again before being answered.
  ASSERT_TRUE(eventually([&] { return postbox().pollForCommand(); }));
  // 27 is the number of CVD_FORM_Q, as the trace checked next shows.
  const std::string trace = Dispatch("TEST:SCPI 3,0,27,abd\r");
  EXPECT_NE(trace.find("Command requested = 'CVD_FORM_Q'"), std::string::npos) << trace;
  EXPECT_EQ(second.reply(), "abd\r");
  EXPECT_EQ(postbox().state(), kIdle);
}

}  // namespace
}  // namespace varnex::hostlink
