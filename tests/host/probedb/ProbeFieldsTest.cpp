// Every row of the probe field table reaches every user of it: a value
// stored over the Postbox is answered back, kept in the SQLite file, shown in
// the page's JSON (which writes it back the same) and counted in the
// version. The test walks the table, so a new row is covered by it as it is.
#include "probedb/ProbeFields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "TempFolder.h"
#include "postbox/Measurer.h"
#include "postbox/PostboxCommands.h"
#include "postbox/ProbeRequests.h"
#include "probedb/SqliteProbeStore.h"
#include "web/ProbeJson.h"

namespace varnex::host {
namespace {

// A value that a field of each kind can hold and a new probe does not: the
// store request's parameter, and the query's parameter and answer.
struct Sample {
  std::string stored;
  std::string asked;
  std::string answer;
};

struct SampleOf {
  Sample operator()(const TextField&) const { return {"Sample 7", "", "Sample 7"}; }
  Sample operator()(const ChoiceField& f) const {
    const std::string last(f.names.back());
    return {last, "", last};
  }
  Sample operator()(const DateField&) const { return {"29/02/2024", "", "29/02/2024"}; }
  Sample operator()(const LimitField&) const { return {"-12.5", "", "-12.5"}; }
  Sample operator()(const CountField& f) const {
    const std::string first = std::to_string(f.allowed.front());
    return {first, "", first};
  }
  Sample operator()(const ConversionField&) const { return {"Steinhart-Hart", "", "Steinhart-Hart"}; }
  Sample operator()(const CoefficientsField&) const { return {"7,2.5", "7", "2.5"}; }
};

TEST(ProbeFields, EveryFieldStoredOverThePostboxReachesTheFileTheJsonAndTheVersion) {
  testing::TempFolder folder;
  UnavailableMeasurer measurer;
  const Probe fresh = newCommandProbe("A");
  const nlohmann::json freshJson = web::probeToJson(fresh);
  for (const ProbeField& field : kProbeFields) {
    SCOPED_TRACE(std::string(field.key));
    const std::string path = folder.file(std::string(field.key) + ".db");
    const Sample sample = std::visit(SampleOf{}, field.kind);
    const std::string store(postboxCommandName(field.store));
    const std::string query(postboxCommandName(field.query));
    {
      auto opened = SqliteProbeStore::open(path);
      ASSERT_NE(opened.store, nullptr) << opened.message;
      ProbeRequests requests(*opened.store, measurer);
      EXPECT_EQ(requests.answer(PostboxMessage{"CREATE_PROBE", 0, "A"}).parameter, "\r");
      EXPECT_EQ(requests.answer(PostboxMessage{store, 1, sample.stored}).parameter, "\r");
      EXPECT_EQ(requests.answer(PostboxMessage{query, 1, sample.asked}).parameter, sample.answer + "\r");
    }
    auto reopened = SqliteProbeStore::open(path);
    ASSERT_NE(reopened.store, nullptr) << reopened.message;
    Probe stored;
    ASSERT_TRUE(reopened.store->read(1, stored).ok());
    EXPECT_NE(stored, fresh);
    EXPECT_EQ(probeProblem(stored), "");
    EXPECT_NE(web::probeVersion(stored), web::probeVersion(fresh));

    const nlohmann::json json = web::probeToJson(stored);
    ASSERT_EQ(json.size(), freshJson.size());
    EXPECT_NE(json.at(std::string(field.key)), freshJson.at(std::string(field.key)));
    Probe edited = fresh;
    EXPECT_EQ(web::applyProbeFields(nlohmann::json{{std::string(field.key), json[std::string(field.key)]}}, edited),
              "");
    EXPECT_EQ(edited, stored);
  }
}

// The messages about a field name it by its key in the page's JSON and by
// its label in the store's checks.
TEST(ProbeFields, ValuesAFieldCannotHoldAreRefusedInTheFieldsWords) {
  struct JsonCase {
    nlohmann::json body;
    std::string problem;
  };
  for (const JsonCase& c : {
           JsonCase{{{"type", "prt"}}, R"(type must be one of "PRT", "Thermocouple", "Thermistor", "4-20mA")"},
           JsonCase{{{"its90Form", 1}}, R"(its90Form must be one of "T<WTP", "Hg<T<Ga")"},
           JsonCase{{{"recalDate", {{"day", 1}, {"year", 2000}}}}, "recalDate lacks its month"},
           JsonCase{{{"recalDate", {{"day", 1}, {"month", 1.5}, {"year", 2000}}}},
                    "recalDate.month must be a whole number"},
           JsonCase{{{"wires", "4"}}, "wires must be a whole number"},
           JsonCase{{{"minimum", "1"}}, "minimum must be a number or null"},
           JsonCase{{{"model", 7}}, "model must be a text"},
           JsonCase{{{"coefficients", {{"0", 1}}}}, R"(coefficient number "0" is not a number from 1 to 32)"},
           JsonCase{{{"coefficients", {{"2", "x"}}}}, "coefficient 2 must be a number"},
           JsonCase{{{"colour", "red"}},
                    R"(unknown field "colour" (the fields are name, type, manufacturer, model, serial, recalDate, )"
                    "minimum, maximum, wires, conversion, coefficients, its90Form)"},
       }) {
    Probe p = newProbe("A");
    EXPECT_EQ(web::applyProbeFields(c.body, p), c.problem) << c.body.dump();
  }

  struct ProblemCase {
    void (*change)(Probe&);
    std::string problem;
  };
  for (const ProblemCase& c : {
           ProblemCase{[](Probe& p) { p.name.clear(); }, "name is empty"},
           ProblemCase{[](Probe& p) { p.serial.assign(kMaxTextLength + 1, 's'); }, "serial longer than 127 characters"},
           ProblemCase{[](Probe& p) { p.manufacturer = "a\nb"; }, "manufacturer holds a line end"},
           ProblemCase{[](Probe& p) {
                         p.recalDate.day = 31;
                         p.recalDate.month = 4;
                       },
                       "recalibration date not valid"},
           ProblemCase{[](Probe& p) { p.maximum = HUGE_VAL; }, "maximum not finite"},
           ProblemCase{[](Probe& p) { p.wires = 2; }, "wires must be 3 or 4"},
           ProblemCase{[](Probe& p) { p.conversion = "type k"; }, "unknown conversion"},
           ProblemCase{[](Probe& p) { p.coefficients[33] = 1; }, "coefficient number outside 1 to 32"},
           ProblemCase{[](Probe& p) { p.coefficients[2] = NAN; }, "coefficient not finite"},
       }) {
    Probe p = newProbe("A");
    c.change(p);
    EXPECT_EQ(probeProblem(p), c.problem);
  }
}

}  // namespace
}  // namespace varnex::host
