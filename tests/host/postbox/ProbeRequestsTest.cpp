// The host's answers to the library's Postbox requests, one table row per
// request as the host receives it.
#include "postbox/ProbeRequests.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/probedb/TempFolder.h"
#include "postbox/PostboxCommands.h"
#include "probedb/MemoryProbeStore.h"
#include "probedb/SqliteProbeStore.h"

namespace varnex::host {
namespace {

// Records what it is asked and answers a fixed text.
class RecordingMeasurer final : public Measurer {
 public:
  // Notes the text under a "T:" prefix, so that one list shows both the order of calls and which
  // of the two conversions was asked for. The view is copied because the caller's text need not
  // outlive the call.
  std::string temperature(std::string_view description, ProbeStore& probes) override {
    asked.push_back("T:" + std::string(description));
    store = &probes;
    return answer;
  }
  std::string junctionVoltage(std::string_view request, ProbeStore& probes) override {
    asked.push_back("V:" + std::string(request));
    store = &probes;
    return answer;
  }
  std::vector<std::string> asked;
  // The store passed in the latest call, kept as an address so that a test can check it is the
  // very store the requests work on. Null until a conversion is asked for.
  ProbeStore* store = nullptr;
  // Returned unchanged by both conversions. Tests replace it to see what the caller does with a
  // missing CR, a CR already present or an overlong text.
  std::string answer = "21.5";
};

// One request and the parameter expected back. The command and probe are not repeated for the
// response, since it must echo both.
struct Exchange {
  const char* command;
  int probe;
  std::string parameter;
  std::string answer;  // the response's parameter
};

// Each test gets a fresh fixture, so its store starts empty and probe indexes count from 1 in the
// order of creation.
class ProbeRequestsTest : public ::testing::Test {
 protected:
  // Sends each request in turn and checks its whole response.
  void run(const std::vector<Exchange>& exchanges) {
    // Rows share one store and run in order, so a row may rely on what earlier ones stored. A
    // mismatch does not stop the loop, and one early failure can make later rows fail too. A
    // command over 63 characters cannot be checked here, because its echo comes back cut.
    for (const Exchange& e : exchanges) {
      PostboxMessage response = requests.answer(PostboxMessage{e.command, e.probe, e.parameter});
      EXPECT_EQ(response, (PostboxMessage{e.command, e.probe, e.answer}))
          << e.command << " probe " << e.probe << " '" << e.parameter << "'";
    }
  }
  // Reads the store directly, past the request layer, so that a test sees what was really kept and
  // not just what is answered. A failed read is recorded as a test failure and the default probe
  // is returned.
  Probe probeAt(int index) {
    Probe p;
    EXPECT_TRUE(store.read(index, p).ok());
    return p;
  }

  // Declared before the requests object, which is built from references to the store and the
  // measurer; members are built in this order and destroyed in reverse.
  MemoryProbeStore store;
  RecordingMeasurer measurer;
  ProbeRequests requests{store, measurer};
};

// The order of rows matters: indexes come from creation order, and the last group depends on the
// rename of probe 2. FIND_PROBE_Q answers 0 for no match, which cannot be confused with a probe
// because indexes start at 1, and it compares case. Coefficients may be set with gaps, as 2 and 7
// are. Storing to probe 2 must leave probe 1 alone, which the query for its name checks before the
// delete.
TEST_F(ProbeRequestsTest, ProbeSessionEveryDatabaseRequestAndItsAnswer) {
  run({
      {"COUNT_Q", 0, "", "0\r"},
      {"FIND_PROBE_Q", 0, "Pt100-A", "0\r"},
      {"CREATE_PROBE", 0, "Pt100-A", "\r"},
      {"CREATE_PROBE", 0, "TC-K", "\r"},
      {"COUNT_Q", 0, "", "2\r"},
      {"FIND_PROBE_Q", 0, "TC-K", "2\r"},
      {"FIND_PROBE_Q", 0, "tc-k", "0\r"},
      // What a new probe answers.
      {"NAME_Q", 1, "", "Pt100-A\r"},
      {"TYPE_Q", 1, "", "PRT\r"},
      {"MANUFACTURER_Q", 1, "", "Not Specified\r"},
      {"RECAL_DATE_Q", 1, "", "01/01/1900\r"},
      {"MINIMUM_Q", 1, "", "Error: minimum of probe 1 not set\r"},
      {"MAXIMUM_Q", 1, "", "Error: maximum of probe 1 not set\r"},
      {"WIRES_Q", 1, "", "4\r"},
      {"CONVERSION_Q", 1, "", "IEC60751 (2008)\r"},
      {"COEFFICIENT_Q", 1, "1", "100\r"},
      {"COEFFICIENT_Q", 1, "2", "0.0039083\r"},
      {"COEFFICIENT_Q", 1, "3", "-5.775e-07\r"},
      {"COEFFICIENT_Q", 1, "4", "-4.183e-12\r"},
      {"COEFFICIENT_Q", 1, "5", "Error: coefficient 5 of probe 1 not set\r"},
      {"ITS90_FORM_Q", 1, "", "T<WTP\r"},
      {"CVD_FORM_Q", 0, "", "abc\r"},
      // Stores, then the queries that show them.
      {"NAME", 2, "TC-K 2", "\r"},
      {"TYPE", 2, "Thermocouple", "\r"},
      {"MANUFACTURER", 2, "Kessler & Co", "\r"},
      {"MODEL", 2, "K-200", "\r"},
      {"SERIAL", 2, "SN 00412", "\r"},
      {"RECAL_DATE", 2, "29/02/2000", "\r"},
      {"MINIMUM", 2, "-200", "\r"},
      {"MAXIMUM", 2, "0.000123456789", "\r"},
      {"WIRES", 2, "3", "\r"},
      {"CONVERSION", 2, "Type K", "\r"},
      {"COEFFICIENT", 2, "2,0.0039083", "\r"},
      {"COEFFICIENT", 2, "7,-1.5e-05", "\r"},
      {"ITS90_FORM", 2, "Hg<T<Ga", "\r"},
      {"CVD_FORM", 0, "abd", "\r"},
      {"NAME_Q", 2, "", "TC-K 2\r"},
      {"TYPE_Q", 2, "", "Thermocouple\r"},
      {"MANUFACTURER_Q", 2, "", "Kessler & Co\r"},
      {"MODEL_Q", 2, "", "K-200\r"},
      {"SERIAL_Q", 2, "", "SN 00412\r"},
      {"RECAL_DATE_Q", 2, "", "29/02/2000\r"},
      {"MINIMUM_Q", 2, "", "-200\r"},
      {"MAXIMUM_Q", 2, "", "0.000123456789\r"},
      {"WIRES_Q", 2, "", "3\r"},
      {"CONVERSION_Q", 2, "", "Type K\r"},
      {"COEFFICIENT_Q", 2, "2", "0.0039083\r"},
      {"COEFFICIENT_Q", 2, "7", "-1.5e-05\r"},
      {"ITS90_FORM_Q", 2, "", "Hg<T<Ga\r"},
      {"CVD_FORM_Q", 0, "", "abd\r"},
      {"NAME_Q", 1, "", "Pt100-A\r"},
      // Deleting probe 1 moves probe 2 up.
      {"DELETE_PROBE", 1, "", "\r"},
      {"COUNT_Q", 0, "", "1\r"},
      {"NAME_Q", 1, "", "TC-K 2\r"},
      {"FIND_PROBE_Q", 0, "TC-K 2", "1\r"},
      {"FIND_PROBE_Q", 0, "Pt100-A", "0\r"},
  });
}

// The CVD form belongs to the database and not to a probe, so the index is ignored: with an empty
// store, a value stored with index 5 is read back with index 9.
TEST_F(ProbeRequestsTest, DatabaseWideFormAnswersWhateverTheProbeIndex) {
  run({{"CVD_FORM", 5, "abd", "\r"}, {"CVD_FORM_Q", 9, "", "abd\r"}});
}

// With two probes the valid indexes are 1 and 2. The values tried are 0, the first one past the
// end (3), the largest probe count (127) and a negative one, each with all 25 indexed commands,
// which gives 100 refusals.
TEST_F(ProbeRequestsTest, IndexNotInTheDatabaseIsRefusedForEveryIndexedRequest) {
  run({{"CREATE_PROBE", 0, "A", "\r"}, {"CREATE_PROBE", 0, "B", "\r"}});
  const char* indexed[] = {"NAME",           "NAME_Q",        "TYPE",       "TYPE_Q",       "MANUFACTURER",
                           "MANUFACTURER_Q", "MODEL",         "MODEL_Q",    "SERIAL",       "SERIAL_Q",
                           "RECAL_DATE",     "RECAL_DATE_Q",  "MINIMUM",    "MINIMUM_Q",    "MAXIMUM",
                           "MAXIMUM_Q",      "WIRES",         "WIRES_Q",    "CONVERSION",   "CONVERSION_Q",
                           "COEFFICIENT",    "COEFFICIENT_Q", "ITS90_FORM", "ITS90_FORM_Q", "DELETE_PROBE"};
  // Parameters valid for each store, so that only the index is wrong.
  auto parameterFor = [](std::string_view command) -> std::string {
    if (command == "TYPE") return "PRT";
    if (command == "RECAL_DATE") return "01/02/2003";
    if (command == "MINIMUM" || command == "MAXIMUM") return "1";
    if (command == "WIRES") return "3";
    if (command == "CONVERSION") return "Linear";
    if (command == "COEFFICIENT") return "1,2";
    // Must come before the general rule for names ending in Q, which would give an empty text, and
    // that is itself refused as a coefficient number.
    if (command == "COEFFICIENT_Q") return "1";
    if (command == "ITS90_FORM") return "T<WTP";
    return command.back() == 'Q' ? "" : "text";
  };
  for (int index : {0, 3, 127, -5}) {
    std::vector<Exchange> table;
    for (const char* command : indexed)
      table.push_back({command, index, parameterFor(command),
                       "Error: probe " + std::to_string(index) + " not in database (2 probes)\r"});
    run(table);
  }
  // Among the refused requests are stores and DELETE_PROBE, so both probes must still be exactly
  // as created and in their places.
  EXPECT_EQ(probeAt(1), newCommandProbe("A"));
  EXPECT_EQ(probeAt(2), newCommandProbe("B"));
}

// Numbers must use up the whole text: "3x", " 12" and "2,1.5,3" are refused, as are nan, inf and
// 1e999, which overflows a double. Dates must exist in the calendar: 1900 is divisible by 100 but
// not by 400, so it has no 29 February, and April has 30 days. Names of types, conversions and
// forms must match exactly, including case and spaces.
TEST_F(ProbeRequestsTest, ValuesThatDoNotParseAreRefusedAndNothingChanges) {
  run({{"CREATE_PROBE", 0, "A", "\r"}});
  const Exchange cases[] = {
      {"WIRES", 1, "5", "Error: wires must be 3 or 4\r"},
      {"WIRES", 1, "3x", "Error: wires must be 3 or 4\r"},
      {"WIRES", 1, "", "Error: wires must be 3 or 4\r"},
      {"WIRES", 1, "-3", "Error: wires must be 3 or 4\r"},
      {"MINIMUM", 1, "abc", "Error: minimum not a number\r"},
      {"MINIMUM", 1, "nan", "Error: minimum not a number\r"},
      {"MAXIMUM", 1, "inf", "Error: maximum not a number\r"},
      {"MAXIMUM", 1, "1e999", "Error: maximum not a number\r"},
      {"MAXIMUM", 1, "", "Error: maximum not a number\r"},
      {"MAXIMUM", 1, " 12", "Error: maximum not a number\r"},
      {"COEFFICIENT", 1, "2", "Error: coefficient not in the form number,value\r"},
      {"COEFFICIENT", 1, "x,1", "Error: coefficient not in the form number,value\r"},
      {"COEFFICIENT", 1, "2,", "Error: coefficient not in the form number,value\r"},
      {"COEFFICIENT", 1, "2,1.5,3", "Error: coefficient not in the form number,value\r"},
      {"COEFFICIENT", 1, "0,1", "Error: coefficient number must be 1 to 32\r"},
      {"COEFFICIENT", 1, "33,1", "Error: coefficient number must be 1 to 32\r"},
      {"COEFFICIENT_Q", 1, "", "Error: coefficient number not valid\r"},
      {"COEFFICIENT_Q", 1, "-1", "Error: coefficient number not valid\r"},
      {"RECAL_DATE", 1, "29/02/1900", "Error: recalibration date not valid\r"},
      {"RECAL_DATE", 1, "31/04/2020", "Error: recalibration date not valid\r"},
      {"RECAL_DATE", 1, "01/01/1581", "Error: recalibration date not valid\r"},
      {"RECAL_DATE", 1, "1/1", "Error: recalibration date not valid\r"},
      {"RECAL_DATE", 1, "aa/bb/cccc", "Error: recalibration date not valid\r"},
      {"TYPE", 1, "prt", "Error: unknown probe type\r"},
      {"CONVERSION", 1, "IEC60751(2008)", "Error: unknown conversion\r"},
      {"ITS90_FORM", 1, "t<wtp", "Error: unknown ITS-90 form\r"},
      {"CVD_FORM", 0, "ABC", "Error: unknown CVD form\r"},
      {"NAME", 1, "", "Error: probe name is empty\r"},
      {"CREATE_PROBE", 0, "", "Error: name is empty\r"},
      {"CREATE_PROBE", 0, "A", "Error: a probe named 'A' exists\r"},
  };
  run(std::vector<Exchange>(std::begin(cases), std::end(cases)));
  // Comparing the whole probe catches a refused value that was partly stored, such as a date whose
  // day was written before the year failed.
  EXPECT_EQ(probeAt(1), newCommandProbe("A"));
  int n = 0;
  ASSERT_TRUE(store.count(n).ok());
  EXPECT_EQ(n, 1);
  // Starts at the value that is not expected, so the check passes only if the store really wrote
  // Abc into it.
  CvdForm form = CvdForm::Abd;
  ASSERT_TRUE(store.cvdForm(form).ok());
  EXPECT_EQ(form, CvdForm::Abc);
}

// Day comes first. Single digits are accepted but answered padded, so 5/6/2021 returns as
// 05/06/2021, while a five-digit year is kept whole. 29/02/2000 is valid because 2000 is divisible
// by 400, and 31/12/1582 shows that dates late in 1582 are accepted where 1581 is refused.
TEST_F(ProbeRequestsTest, DatesInTheFormTheLibrarySendsAreStored) {
  run({{"CREATE_PROBE", 0, "A", "\r"}});
  struct Case {
    const char* sent;
    RecalDate stored;
    const char* answered;
  };
  for (const Case& c :
       {Case{"29/02/2000", {29, 2, 2000}, "29/02/2000\r"}, Case{"31/12/1582", {31, 12, 1582}, "31/12/1582\r"},
        Case{"01/01/10000", {1, 1, 10000}, "01/01/10000\r"}, Case{"5/6/2021", {5, 6, 2021}, "05/06/2021\r"}}) {
    run({{"RECAL_DATE", 1, c.sent, "\r"}, {"RECAL_DATE_Q", 1, "", c.answered}});
    EXPECT_EQ(probeAt(1).recalDate, c.stored) << c.sent;
  }
}

// The cut applies to the parameter of every request tried here, so searching with all 100
// characters still finds the probe stored under 63: both sides are shortened alike.
TEST_F(ProbeRequestsTest, RequestParameterOf100CharactersIsCutTo63) {
  const std::string sent(100, 'n');
  const std::string kept(63, 'n');
  run({{"CREATE_PROBE", 0, sent, "\r"}, {"NAME_Q", 1, "", kept + "\r"}, {"FIND_PROBE_Q", 0, sent, "1\r"}});
  EXPECT_EQ(probeAt(1).name, kept);
  // A command name is cut the same way and then no longer matches.
  std::string longName = "COUNT_Q" + std::string(93, '_');
  // Sent directly and not through run(), which would expect the full 100-character command to be
  // echoed.
  PostboxMessage response = requests.answer(PostboxMessage{longName, 0, ""});
  EXPECT_EQ(response.command, longName.substr(0, 63));
  EXPECT_EQ(response.parameter, "Error: host cannot serve request '" + longName.substr(0, 63) + "'\r");
}

// The CR counts towards the 127, leaving 126 bytes of text. A text of 127 loses one character and
// a text of 126 just fits. The third has 125 letters and a two-byte UTF-8 character; cutting at
// 126 would split it, so the whole character goes and 125 letters remain.
TEST_F(ProbeRequestsTest, LongStoredTextsAnswerAtMost127CharactersEndingInCr) {
  run({{"CREATE_PROBE", 0, "A", "\r"}});
  struct Case {
    std::string stored;
    std::string answered;
  };
  const std::string umlauts = std::string(125, 'x') + "\xC3\xBC";  // 'ü' would be cut in half
  for (const Case& c :
       {Case{std::string(127, 'm'), std::string(126, 'm') + "\r"},
        Case{std::string(126, 'm'), std::string(126, 'm') + "\r"}, Case{umlauts, std::string(125, 'x') + "\r"}}) {
    // Written straight into the store, because a MODEL request would cut the text to 63 characters
    // and never reach the response limit.
    ASSERT_TRUE(store
                    .update(1,
                            [&c](Probe& p) {
                              p.model = c.stored;
                              return StoreResult::success();
                            })
                    .ok());
    run({{"MODEL_Q", 1, "", c.answered}});
  }
}

// Fills indexes 1 to 127 with P1 to P127. The refused P128 must leave no trace: it is not found,
// the count stays at 127 and the last probe still answers.
TEST_F(ProbeRequestsTest, FullDatabaseRefusesCreate) {
  for (int i = 1; i <= kMaxProbes; ++i) {
    int index = 0;
    ASSERT_TRUE(store.create("P" + std::to_string(i), index).ok());
  }
  run({{"CREATE_PROBE", 0, "P128", "Error: database full (127 probes)\r"},
       {"FIND_PROBE_Q", 0, "P128", "0\r"},
       {"COUNT_Q", 0, "", "127\r"},
       {"NAME_Q", 127, "", "P127\r"}});
}

// Names are unique across the database, but a probe does not clash with itself: giving probe 2 the
// name it already has succeeds.
TEST_F(ProbeRequestsTest, RenamingToAnotherProbesNameIsRefused) {
  run({{"CREATE_PROBE", 0, "A", "\r"},
       {"CREATE_PROBE", 0, "B", "\r"},
       {"NAME", 2, "A", "Error: a probe named 'A' exists\r"},
       {"NAME", 2, "B", "\r"},
       {"NAME_Q", 2, "", "B\r"}});
}

// NONE is in the command table, yet it is refused like an unknown name. In the last row the CR
// inside the command becomes '?' in the error text, since a CR may only end a response; the echoed
// command keeps it.
TEST_F(ProbeRequestsTest, UnknownCommandIsRefusedWithItsName) {
  run({{"NONE", 0, "", "Error: host cannot serve request 'NONE'\r"},
       {"BOGUS", 4, "x", "Error: host cannot serve request 'BOGUS'\r"},
       {"count_q", 0, "", "Error: host cannot serve request 'count_q'\r"},
       {"", 0, "", "Error: host cannot serve request ''\r"},
       {"NAME\rX", 0, "", "Error: host cannot serve request 'NAME?X'\r"}});
}

// Checks the shape of the response and not its meaning, because requests such as CREATE_PROBE and
// DELETE_PROBE change the store as the loop runs, and many answers are errors.
TEST_F(ProbeRequestsTest, EveryResponseEchoesTheCommandAndProbeAndEndsInCr) {
  run({{"CREATE_PROBE", 0, "A", "\r"}});
  for (std::string_view name : kPostboxCommandNames)
    for (int probe : {0, 1, 5, -128, 127}) {
      // The cast loses nothing, as the probes tried run from -128 to 127, the full range of
      // int8_t.
      PostboxMessage response = requests.answer(name, static_cast<int8_t>(probe), "1");
      EXPECT_EQ(response.command, name);
      EXPECT_EQ(response.probe, probe);
      ASSERT_FALSE(response.parameter.empty()) << name;
      EXPECT_EQ(response.parameter.back(), '\r') << name;
      EXPECT_LE(response.parameter.size(), ProbeRequests::kResponseTextLimit) << name;
      // The first CR found must be the last character, so no answer carries a second one inside
      // its text.
      EXPECT_EQ(response.parameter.find('\r'), response.parameter.size() - 1) << name;
    }
}

// The measurer's text goes through the same finishing as other answers: a CR is added if missing,
// not doubled if present, and 200 characters come back as 126 and a CR. An error text passes
// through as it is.
TEST_F(ProbeRequestsTest, ConversionRequestsGoToTheMeasurer) {
  measurer.answer = "21.5";
  run({{"TEMPERATURE_Q", 0, "1,3,C,115R,Normal", "21.5\r"}, {"VOLTAGE_Q", 0, "23.125,Type K", "21.5\r"}});
  measurer.answer = "Error: no conversion for probe 3\r";
  run({{"TEMPERATURE_Q", 0, "1,3,C,115R,Normal", "Error: no conversion for probe 3\r"}});
  measurer.answer = std::string(200, '9');
  run({{"TEMPERATURE_Q", 0, std::string(80, 'd'), std::string(126, '9') + "\r"}});
  // The last entry shows that a parameter of 80 characters is cut to 63 before the measurer sees
  // it, not afterwards.
  EXPECT_EQ(measurer.asked, (std::vector<std::string>{"T:1,3,C,115R,Normal", "V:23.125,Type K", "T:1,3,C,115R,Normal",
                                                      "T:" + std::string(63, 'd')}));
  EXPECT_EQ(measurer.store, &store);
  EXPECT_EQ(store.description(), "memory");
}

TEST(ProbeRequestsOnAFile, DatabaseFailuresAreAnsweredWithTheReason) {
  testing::TempFolder folder;
  std::string path = folder.file("probes.db");
  {
    // The inner block destroys the writable store before the same file is opened again read-only.
    auto writable = SqliteProbeStore::open(path).store;
    ASSERT_NE(writable, nullptr);
    int index = 0;
    ASSERT_TRUE(writable->create("A", index).ok());
  }
  auto readOnly = SqliteProbeStore::open(path, {true, 50}).store;
  ASSERT_NE(readOnly, nullptr);
  UnavailableMeasurer measurer;
  ProbeRequests requests(*readOnly, measurer);
  // Must fit the response limit to come back uncut. The fixed wording takes 53 characters with its
  // CR, so a path of up to 74 bytes fits in 127.
  const std::string refused = "Error: probe database: database '" + path + "' is open read-only\r";
  struct Case {
    const char* command;
    int probe;
    const char* parameter;
    std::string answer;
  };
  // Reads go on working while stores are refused. The count comes last, to show that neither the
  // refused create nor the refused delete changed the database.
  for (const Case& c :
       {Case{"NAME_Q", 1, "", "A\r"}, Case{"NAME", 1, "B", refused}, Case{"CREATE_PROBE", 0, "B", refused},
        Case{"DELETE_PROBE", 1, "", refused}, Case{"CVD_FORM", 0, "abd", refused}, Case{"COUNT_Q", 0, "", "1\r"}})
    EXPECT_EQ(requests.answer(PostboxMessage{c.command, c.probe, c.parameter}),
              (PostboxMessage{c.command, c.probe, c.answer}));
}

// Well-formed requests are used, so the refusal comes from the measurer and not from the
// parameter. The usual echo and closing CR still apply.
TEST(UnavailableMeasurer, ConversionRequestsAreRefusedWithAReason) {
  MemoryProbeStore store;
  UnavailableMeasurer measurer;
  ProbeRequests requests(store, measurer);
  EXPECT_EQ(requests.answer("TEMPERATURE_Q", 0, "1,IEC60751 (2008),C,115R,Normal"),
            (PostboxMessage{"TEMPERATURE_Q", 0, "Error: temperature conversion not available on this host\r"}));
  EXPECT_EQ(requests.answer("VOLTAGE_Q", 0, "23.125,Type K"),
            (PostboxMessage{"VOLTAGE_Q", 0, "Error: junction voltage conversion not available on this host\r"}));
}

// Codes and names are made from one list (hostlink/PostboxCodes.def), which
// the build checks for names given twice; every code goes to its name and
// back, and the codes that TEST:SCPI numbers keep their places.
TEST(PostboxCommands, EveryCodeAndItsNameMatchBothWays) {
  // Fixes the number of codes at 0 to 32; a new command must update this and the out-of-range
  // check below, which uses 33 as the first code past the end.
  ASSERT_EQ(kPostboxCommandNames.size(), 33u);
  for (uint32_t code = 0; code < kPostboxCommandNames.size(); ++code) {
    const std::string_view name = postboxCommandName(static_cast<PostboxCommand>(code));
    EXPECT_EQ(postboxCommandCode(name), static_cast<PostboxCommand>(code)) << name;
  }
  EXPECT_EQ(postboxCommandName(PostboxCommand::None), "NONE");
  EXPECT_EQ(postboxCommandName(PostboxCommand::VoltageQ), "VOLTAGE_Q");
  // A code outside the table falls back to NONE instead of reading past the names.
  EXPECT_EQ(postboxCommandName(static_cast<PostboxCommand>(33)), "NONE");
  for (std::string_view unknown : {"Count_Q", "COUNT_Q ", "", "BOGUS"})
    EXPECT_EQ(postboxCommandCode(unknown), PostboxCommand::None) << unknown;
}

// A change of conversion starts the new one with its own coefficients (none,
// or the IEC 60751 values for IEC 60751 and Callendar-Van Dusen); the same
// conversion again keeps those set.
TEST_F(ProbeRequestsTest, ConversionChangeStartsTheNewConversionWithItsOwnCoefficients) {
  // The 100.02 set first survives because IEC60751 (2008) is the conversion the probe was created
  // with. The change to Steinhart-Hart clears coefficients 1 and 4, so nothing of the old set can
  // mix into the new one. On the change to Callendar-Van Dusen, 0.001 gives way to the preset 100.
  run({
      {"CREATE_PROBE", 0, "A", "\r"},
      {"COEFFICIENT", 1, "1,100.02", "\r"},
      {"CONVERSION", 1, "IEC60751 (2008)", "\r"},
      {"COEFFICIENT_Q", 1, "1", "100.02\r"},
      {"CONVERSION", 1, "Steinhart-Hart", "\r"},
      {"COEFFICIENT_Q", 1, "1", "Error: coefficient 1 of probe 1 not set\r"},
      {"COEFFICIENT_Q", 1, "4", "Error: coefficient 4 of probe 1 not set\r"},
      {"COEFFICIENT", 1, "1,0.001", "\r"},
      {"CONVERSION", 1, "Steinhart-Hart", "\r"},
      {"COEFFICIENT_Q", 1, "1", "0.001\r"},
      {"CONVERSION", 1, "Callendar-Van Dusen", "\r"},
      {"COEFFICIENT_Q", 1, "1", "100\r"},
      {"COEFFICIENT_Q", 1, "2", "0.0039083\r"},
      {"COEFFICIENT_Q", 1, "4", "-4.183e-12\r"},
  });
}

// The library's PROBe:CREate stores serial, model and manufacturer to the
// index it found for the new probe; a probe deleted before those stores
// moves the new probe, and the stores must not land on the probe that took
// its index.
TEST_F(ProbeRequestsTest, CreateStepsWhoseProbeMovedChangeNoOtherProbe) {
  for (const char* name : {"A", "B"}) {
    int index = 0;
    ASSERT_TRUE(store.create(name, index).ok());
  }
  run({{"FIND_PROBE_Q", 0, "X", "0\r"}, {"CREATE_PROBE", 0, "X", "\r"}, {"FIND_PROBE_Q", 0, "X", "3\r"}});
  // Meanwhile the front panel makes probe Y and deletes A: X is now 2, Y 3.
  Probe y = newProbe("Y");
  // Texts that differ from the "Not Specified" stored later, so a store landing on this probe by
  // mistake would show.
  y.serial = "S-Y";
  y.model = "M-Y";
  y.manufacturer = "Mk-Y";
  int index = 0;
  ASSERT_TRUE(store.create(y, index).ok());
  // Y was created as probe 4 behind A, B and X. Removing A shifts the others down by one, which
  // puts Y at index 3, where the pending stores are aimed.
  ASSERT_TRUE(store.remove(1).ok());
  run({{"SERIAL", 3, "Not Specified", "\r"},
       {"MODEL", 3, "Not Specified", "\r"},
       {"MANUFACTURER", 3, "Not Specified", "\r"}});
  EXPECT_EQ(probeAt(3), y);
  EXPECT_EQ(probeAt(2), newCommandProbe("X"));
  // Once the create is done, a store of that text to that index is an
  // ordinary store.
  run({{"SERIAL", 3, "Not Specified", "\r"}});
  // The same request as before now takes effect, because the three stores above have used up the
  // create sequence. The protection must not outlast it and swallow a genuine store.
  EXPECT_EQ(probeAt(3).serial, "Not Specified");
}

}  // namespace
}  // namespace varnex::host

namespace varnex::host {
namespace {

// A 4-20 mA probe is scaled between its minimum and maximum unless its
// conversion takes milliamperes itself: its conversion query answers the one
// in use, whatever a PRT conversion it was created with.
TEST_F(ProbeRequestsTest, ConversionOfA4To20mAProbeAnswersTheConversionInUse) {
  // The type filters what is answered, not what is kept. Linear and Polynomial are reported for a
  // 4-20mA probe, while Callendar-Van Dusen is accepted but answered as None. Switching the type
  // back to PRT brings it out again, which shows that it was stored all along.
  run({{"CREATE_PROBE", 0, "Loop", "\r"},
       {"TYPE", 1, "4-20mA", "\r"},
       {"CONVERSION_Q", 1, "", "None\r"},
       {"CONVERSION", 1, "Linear", "\r"},
       {"CONVERSION_Q", 1, "", "Linear\r"},
       {"CONVERSION", 1, "Polynomial", "\r"},
       {"CONVERSION_Q", 1, "", "Polynomial\r"},
       {"CONVERSION", 1, "Callendar-Van Dusen", "\r"},
       {"CONVERSION_Q", 1, "", "None\r"},
       {"TYPE", 1, "PRT", "\r"},
       {"CONVERSION_Q", 1, "", "Callendar-Van Dusen\r"}});
}

}  // namespace
}  // namespace varnex::host
