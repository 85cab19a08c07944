// Viewing and changing the probe database from the front panel: the fields,
// the store's own rules, versions, and two browsers at once.
#include <atomic>
#include <map>
#include <thread>

#include "PanelFixture.h"
#include "web/ProbeJson.h"

namespace varnex::host::web::testing {
namespace {

// Gives every field a value, as the API spells it; fullProbe() is the same probe as the store
// holds it, and the two must be changed together. Coefficient numbers are strings here because
// JSON object keys have to be. The date is a leap day, valid in 2024.
const json kFullProbe = {{"name", "SPRT-12"},
                         {"type", "PRT"},
                         {"manufacturer", "Bench maker"},
                         {"model", "M-25"},
                         {"serial", "SN 0042"},
                         {"recalDate", {{"day", 29}, {"month", 2}, {"year", 2024}}},
                         {"minimum", -50.0},
                         {"maximum", 420.5},
                         {"wires", 3},
                         {"conversion", "Callendar-Van Dusen"},
                         {"coefficients", {{"1", 25.5}, {"2", 3.9e-3}, {"3", -5.8e-7}}},
                         {"its90Form", "Hg<T<Ga"}};

// The type is left as newProbe sets it, which must therefore match the "PRT" in kFullProbe for the
// comparison to hold.
Probe fullProbe() {
  Probe p = newProbe("SPRT-12");
  p.manufacturer = "Bench maker";
  p.model = "M-25";
  p.serial = "SN 0042";
  p.recalDate = {29, 2, 2024};
  p.minimum = -50.0;
  p.maximum = 420.5;
  p.wires = 3;
  p.conversion = "Callendar-Van Dusen";
  p.coefficients = {{1, 25.5}, {2, 3.9e-3}, {3, -5.8e-7}};
  p.its90Form = Its90Form::MercuryToGallium;
  return p;
}

// Logs in once per test and keeps the token for the edits. Tests compare two views: what the
// server answers, through getProbe and bodyOf, and what was really written, through stored.
class ProbeEdit : public PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    token = login();
    ASSERT_FALSE(token.empty());
  }
  // Goes straight to the store with a name alone, so a test's starting probes do not depend on the
  // HTTP create being tested.
  void add(const std::string& name) {
    int index = 0;
    ASSERT_TRUE(store.create(name, index).ok());
  }
  // Sends no session token: viewing probes does not need one, only changing them does.
  json getProbe(int index) { return bodyOf(client->Get("/api/probes/" + std::to_string(index))); }
  Probe stored(int index) {
    Probe p;
    EXPECT_TRUE(store.read(index, p).ok());
    return p;
  }
  std::string token;
};

// The same probe is checked in the store, the create reply, the list and the single read, so a
// field lost or altered on one of these paths shows up.
TEST_F(ProbeEdit, ACreatedProbeIsStoredWithEveryFieldAndListed) {
  auto reply = postJson("/api/probes", kFullProbe, token);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 201) << reply->body;
  json created = bodyOf(reply);
  EXPECT_EQ(created["index"], 1);
  EXPECT_EQ(stored(1), fullProbe());
  // The version follows from the probe's contents: computing it from a separately built equal
  // probe gives the same value.
  EXPECT_EQ(created["version"], probeVersion(fullProbe()));

  json list = bodyOf(client->Get("/api/probes"));
  ASSERT_EQ(list["count"], 1);
  json listed = list["probes"][0];
  EXPECT_EQ(listed, created);
  // The index and version are added by the server; without them the listed probe must equal the
  // request exactly, so a field missing from kFullProbe would fail here too.
  listed.erase("index");
  listed.erase("version");
  EXPECT_EQ(listed, kFullProbe) << "every field reads back as it was given";
  EXPECT_EQ(list["cvdForm"], "abc");
  EXPECT_EQ(list["choices"]["conversions"].size(), kConversionNames.size());
  EXPECT_EQ(getProbe(1), created);
}

TEST_F(ProbeEdit, AProbeCreatedByNameAloneStartsAsANewProbe) {
  auto reply = postJson("/api/probes", {{"name", "Pt100"}}, token);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 201);
  EXPECT_EQ(stored(1), newProbe("Pt100"));
  // A limit that is not set is sent as null and not left out.
  EXPECT_TRUE(getProbe(1)["minimum"].is_null());
}

// Each case breaks one rule, and the reply must carry both the right status and an error text that
// names the trouble, so that a refusal for some other reason does not pass.
TEST_F(ProbeEdit, AProbeTheStoreWouldRefuseIsNotCreated) {
  add("Taken");
  struct Case {
    json body;
    int status;
    std::string says;
  };
  // The less obvious cases: 4.5 wires must not be cut to 4, and 99999999999 does not fit in 32
  // bits, so it must not wrap to a valid count. 29 February fails for 2023, which is no leap year.
  // Coefficient numbers 0 and 33 are out of range, and "01" is refused as a second spelling of 1.
  const Case cases[] = {
      {json::object(), 400, "name"},
      {{{"name", ""}}, 400, "name"},
      {{{"name", 7}}, 400, "name"},
      {{{"name", "Taken"}}, 409, "has that name"},
      {{{"name", "a"}, {"colour", "red"}}, 400, "unknown field \"colour\""},
      {{{"name", "a"}, {"wires", 5}}, 400, "wires"},
      {{{"name", "a"}, {"wires", 4.5}}, 400, "wires"},
      {{{"name", "a"}, {"wires", 99999999999}}, 400, "wires"},
      {{{"name", "a"}, {"type", "Bolometer"}}, 400, "type"},
      {{{"name", "a"}, {"conversion", "Type Z"}}, 400, "conversion"},
      {{{"name", "a"}, {"its90Form", "T>Ga"}}, 400, "its90Form"},
      {{{"name", "a"}, {"recalDate", {{"day", 29}, {"month", 2}, {"year", 2023}}}}, 400, "date"},
      {{{"name", "a"}, {"recalDate", {{"day", 1}, {"month", 1}}}}, 400, "year"},
      {{{"name", "a"}, {"recalDate", "01/01/2020"}}, 400, "recalDate"},
      {{{"name", "a"}, {"minimum", "low"}}, 400, "minimum"},
      {{{"name", "a"}, {"coefficients", {{"0", 1.0}}}}, 400, "coefficient number"},
      {{{"name", "a"}, {"coefficients", {{"33", 1.0}}}}, 400, "coefficient number"},
      {{{"name", "a"}, {"coefficients", {{"01", 1.0}}}}, 400, "coefficient number"},
      {{{"name", "a"}, {"coefficients", {{"1", "x"}}}}, 400, "coefficient 1"},
      {{{"name", "a"}, {"coefficients", json::array({1.0})}}, 400, "coefficients"},
      {{{"name", "two\r\nlines"}}, 400, "line end"},
      {{{"name", std::string(kMaxTextLength + 1, 'n')}}, 400, "longer than"},
      {{{"name", "a"}, {"serial", std::string(kMaxTextLength + 1, 's')}}, 400, "serial"},
  };
  for (const Case& c : cases) {
    auto reply = postJson("/api/probes", c.body, token);
    ASSERT_TRUE(reply) << c.body.dump();
    // The body is cut to 120 characters so that the overlong texts do not flood the output.
    EXPECT_EQ(reply->status, c.status) << c.body.dump().substr(0, 120);
    std::string error = bodyOf(reply).value("error", "");
    EXPECT_NE(error.find(c.says), std::string::npos) << c.body.dump().substr(0, 120) << " -> " << error;
  }
  // Only "Taken" remains: no refused request left a partly made probe behind.
  EXPECT_EQ(probeCount(), 1);
}

TEST_F(ProbeEdit, AFullDatabaseSaysSo) {
  for (int i = 0; i < kMaxProbes; ++i) add("P" + std::to_string(i));
  auto reply = postJson("/api/probes", {{"name", "one more"}}, token);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 409);
  // The limit is written out as text here, so this line has to change along with kMaxProbes.
  EXPECT_NE(bodyOf(reply).value("error", "").find("127"), std::string::npos);
  EXPECT_EQ(probeCount(), kMaxProbes);
}

TEST_F(ProbeEdit, AnEditChangesTheGivenFieldsOnlyAndGivesANewVersion) {
  add("A");
  json before = getProbe(1);
  // Leaves out the name on purpose: a field that is not sent keeps its value. The maximum goes as
  // the integer 100 and must be stored as 100.0.
  auto reply = putJson("/api/probes/1",
                       {{"version", before["version"]}, {"serial", "S-9"}, {"maximum", 100}, {"wires", 3}}, token);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  Probe expected = newProbe("A");
  expected.serial = "S-9";
  expected.maximum = 100.0;
  expected.wires = 3;
  EXPECT_EQ(stored(1), expected);
  json after = bodyOf(reply);
  EXPECT_NE(after["version"], before["version"]);
  EXPECT_EQ(after, getProbe(1));

  // null takes a limit away again.
  reply = putJson("/api/probes/1", {{"version", after["version"]}, {"maximum", nullptr}}, token);
  // This edit had to carry the version from the previous reply; the one read at the start was
  // already stale and would have been refused.
  ASSERT_EQ(reply->status, 200);
  EXPECT_FALSE(stored(1).maximum.has_value());
}

// The page sends back every field it shows, the coefficients too: those of
// the old conversion, sent back as they were read, do not follow a change of
// conversion; coefficients the user changed do.
TEST_F(ProbeEdit, ACoefficientOfTheOldConversionDoesNotFollowAChangeOfConversion) {
  add("A");
  add("B");
  // Copied before any edit: the last case expects a probe that returns to this conversion to have
  // these coefficients again.
  const std::map<unsigned, double> iec = stored(1).coefficients;
  struct Case {
    int probe;
    json coefficients;
    const char* conversion;
    std::map<unsigned, double> after;
  };
  // The order matters, as the third case starts from what the second left in probe 2. First, probe
  // 1's four coefficients go back as read, so none survive the new conversion. Next, probe 2 gets
  // changed values, which are kept, the zero included. Last, those same values go back unchanged
  // with the old conversion, so they are dropped and that conversion's own coefficients return.
  const Case cases[] = {
      {1, {{"1", 100}, {"2", 3.9083e-3}, {"3", -5.775e-7}, {"4", -4.183e-12}}, "Steinhart-Hart", {}},
      {2, {{"1", 1.1e-3}, {"2", 2.3e-4}, {"3", 0}}, "Steinhart-Hart", {{1, 1.1e-3}, {2, 2.3e-4}, {3, 0.0}}},
      {2, {{"1", 1.1e-3}, {"2", 2.3e-4}, {"3", 0}}, "Callendar-Van Dusen", iec},
  };
  for (const Case& c : cases) {
    // Read afresh for each case, since probe 2 is edited twice and its version changes in between.
    json before = getProbe(c.probe);
    auto reply = putJson(
        "/api/probes/" + std::to_string(c.probe),
        {{"version", before["version"]}, {"conversion", c.conversion}, {"coefficients", c.coefficients}}, token);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    EXPECT_EQ(stored(c.probe).conversion, c.conversion);
    EXPECT_EQ(stored(c.probe).coefficients, c.after) << c.probe << " " << c.conversion;
  }
}

TEST_F(ProbeEdit, AnEditTheStoreRefusesLeavesTheProbeAsItWas) {
  add("A");
  add("B");
  const std::string version = getProbe(2)["version"];
  struct Case {
    std::string path;
    json fields;
    int status;
  };
  const Case cases[] = {
      {"/api/probes/2", {{"name", "A"}}, 409},  {"/api/probes/2", {{"name", ""}}, 400},
      {"/api/probes/2", {{"wires", 2}}, 400},   {"/api/probes/2", {{"coefficients", {{"40", 1.0}}}}, 400},
      {"/api/probes/2", {{"version", 5}}, 400}, {"/api/probes/3", {}, 404},
  };
  for (const Case& c : cases) {
    json body = c.fields;
    // A case with its own version keeps it, here the number 5, refused because a version is a
    // string. The probe 3 case has null fields, which this assignment turns into an object. One
    // version serves the whole loop because no case succeeds in changing probe 2.
    if (!body.contains("version")) body["version"] = version;
    auto reply = putJson(c.path, body, token);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status) << body.dump();
    EXPECT_TRUE(bodyOf(reply)["error"].is_string());
  }
  EXPECT_EQ(stored(2), newProbe("B"));
}

// The conflict reply carries the probe as it now stands, with its version, so an editor can show
// the difference and try again without another request.
TEST_F(ProbeEdit, AnEditMadeOnAnOldVersionIsRefusedWithTheProbeAsItIs) {
  add("A");
  const std::string seen = getProbe(1)["version"];
  // The probe changes behind the browser's back (a remote client, say).
  ASSERT_TRUE(store
                  .update(1,
                          [](Probe& p) {
                            p.serial = "changed remotely";
                            return StoreResult::success();
                          })
                  .ok());
  auto reply = putJson("/api/probes/1", {{"version", seen}, {"model", "mine"}}, token);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 409);
  json body = bodyOf(reply);
  EXPECT_EQ(body["current"]["serial"], "changed remotely");
  // Must be the version of what is stored now, or a retry based on this reply would be refused
  // again.
  EXPECT_EQ(body["current"]["version"], probeVersion(stored(1)));
  EXPECT_EQ(stored(1).model, "") << "the stale edit is not written";
}

TEST_F(ProbeEdit, ADeleteNeedsTheCurrentVersionAndMovesLaterProbesUp) {
  add("A");
  add("B");
  add("C");
  const std::string versionOfB = getProbe(2)["version"];
  auto stale = client->Delete("/api/probes/2?version=0000000000000000", session(token));
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 409);
  EXPECT_EQ(probeCount(), 3);

  auto done = client->Delete("/api/probes/2?version=" + versionOfB, session(token));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 204);
  EXPECT_EQ(probeCount(), 2);
  // Indices close up after a delete: of A, B, C without B, C moves from 3 to 2.
  EXPECT_EQ(stored(2).name, "C");

  // The same request again now names C's index with B's version: refused,
  // so that a repeated delete never takes the next probe.
  auto again = client->Delete("/api/probes/2?version=" + versionOfB, session(token));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409);
  EXPECT_EQ(probeCount(), 2);
  auto missing = client->Delete("/api/probes/9?version=" + versionOfB, session(token));
  ASSERT_TRUE(missing);
  // The index is past the end, so the answer is 404 and not the 409 of a stale version: a missing
  // probe is reported as missing whatever version is given.
  EXPECT_EQ(missing->status, 404);
}

TEST_F(ProbeEdit, TheCvdFormIsSetForTheWholeDatabase) {
  // Starts with "abd" because a new store uses "abc"; this way both steps change the setting, and
  // a server that ignored the request would fail at the first.
  for (const char* form : {"abd", "abc"}) {
    auto reply = putJson("/api/cvd-form", {{"cvdForm", form}}, token);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(bodyOf(client->Get("/api/cvd-form"))["cvdForm"], form);
    EXPECT_EQ(bodyOf(client->Get("/api/probes"))["cvdForm"], form);
    CvdForm stored = CvdForm::Abc;
    ASSERT_TRUE(store.cvdForm(stored).ok());
    EXPECT_EQ(cvdFormName(stored), form);
  }
}

// Both threads send the version read before either started, so whichever edit is applied first
// makes the other one stale. The server must check the version and write as one step, or both
// could get 200.
TEST_F(ProbeEdit, OfTwoEditorsOnTheSameVersionOneWinsAndTheOtherIsTold) {
  add("Shared");
  const std::string version = getProbe(1)["version"];
  // Sized up front with one slot per thread, so the threads write without a lock; the slots are
  // read only after both have joined.
  std::vector<int> statuses(2);
  std::vector<std::thread> editors;
  for (int i = 0; i < 2; ++i) {
    editors.emplace_back([&, i] {
      auto own = makeClient();
      auto reply =
          own->Put("/api/probes/1", session(token),
                   json{{"version", version}, {"serial", "editor " + std::to_string(i)}}.dump(), "application/json");
      statuses[static_cast<size_t>(i)] = reply ? reply->status : -1;
    });
  }
  for (auto& t : editors) t.join();
  // Either editor may win, so the statuses are sorted before the comparison; a missing reply
  // counts as -1 and fails it.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 409}));
  std::string serial = stored(1).serial;
  EXPECT_TRUE(serial == "editor 0" || serial == "editor 1") << serial;
}

// Each editor repeats read, add one, write with the version it read. A lost update would leave the
// total below 4 * 8 = 32 even though every counted write had answered 200.
TEST_F(ProbeEdit, EditorsThatRetryOnAConflictLoseNoChange) {
  add("Counter");
  ASSERT_TRUE(store
                  .update(1,
                          [](Probe& p) {
                            p.coefficients[5] = 0;
                            return StoreResult::success();
                          })
                  .ok());
  constexpr int kEditors = 4;
  constexpr int kIncrements = 8;
  std::vector<std::thread> editors;
  std::atomic<int> failures{0};
  for (int e = 0; e < kEditors; ++e) {
    editors.emplace_back([&] {
      auto own = makeClient();
      // Advances only on a 200; after a 409 the loop reads the probe again and adds to the newer
      // value.
      for (int done = 0; done < kIncrements;) {
        json probe = bodyOf(own->Get("/api/probes/1"));
        if (!probe.is_object()) {
          failures.fetch_add(1);
          return;
        }
        json coefficients = probe["coefficients"];
        // The value and the version sent below come from the same read, which is what lets the
        // server notice that the sum is out of date.
        coefficients["5"] = coefficients["5"].get<double>() + 1;
        auto reply =
            own->Put("/api/probes/1", session(token),
                     json{{"version", probe["version"]}, {"coefficients", coefficients}}.dump(), "application/json");
        if (!reply || (reply->status != 200 && reply->status != 409)) {
          failures.fetch_add(1);
          return;
        }
        if (reply->status == 200) ++done;
      }
    });
  }
  for (auto& t : editors) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(stored(1).coefficients.at(5), kEditors * kIncrements);
}

// A store in memory whose writes can be made to fail, as a database file
// that is locked or was opened read-only does.
class FailingStore final : public ProbeStore {
 public:
  // Set by the test while the server's workers read them.
  std::atomic<StoreStatus> failWrites{StoreStatus::Ok};
  // When true, creates and removes go through whatever failWrites says, while updates and
  // setCvdForm still follow it.
  std::atomic<bool> failUpdatesOnly{false};
  std::string description() const override { return "failing"; }
  StoreResult count(int& n) override { return inner.count(n); }
  using ProbeStore::create;
  // Overriding this overload would hide the base class's create by name, which the using
  // declaration above keeps callable.
  StoreResult create(const Probe& probe, int& index) override {
    return failUpdatesOnly ? inner.create(probe, index) : fail([&] { return inner.create(probe, index); });
  }
  StoreResult find(std::string_view name, int& index) override { return inner.find(name, index); }
  StoreResult read(int index, Probe& p) override { return inner.read(index, p); }
  // On a forced failure `change` is never called, so the caller's edit does not run at all.
  StoreResult update(int index, const std::function<StoreResult(Probe&)>& change) override {
    return fail([&] { return inner.update(index, change); });
  }
  StoreResult remove(int index) override {
    return failUpdatesOnly ? inner.remove(index) : fail([&] { return inner.remove(index); });
  }
  StoreResult cvdForm(CvdForm& form) override { return inner.cvdForm(form); }
  StoreResult setCvdForm(CvdForm form) override {
    return fail([&] { return inner.setCvdForm(form); });
  }
  // Public so that a test can prepare and inspect the contents without going through the forced
  // failures.
  MemoryProbeStore inner;

 private:
  template <typename Op>
  StoreResult fail(Op op) {
    // Read once, so the status tested and the status returned are the same even if the test
    // changes it in between.
    const StoreStatus status = failWrites.load();
    if (status == StoreStatus::Ok) return op();
    return StoreResult::failure(status, "disk trouble");
  }
};

TEST_F(ProbeEdit, AStoreThatCannotWriteIsReportedAndACreateIsWholeOrNothing) {
  FailingStore failing;
  int index = 0;
  ASSERT_TRUE(failing.inner.create("Existing", index).ok());
  startServer({}, failing);
  // The token from SetUp came from the server that has just been replaced, so a new one is taken.
  token = login();
  const std::string version = bodyOf(client->Get("/api/probes/1"))["version"];
  // A read-only store and a storage error both reach the client as 503, for edits and creates
  // alike.
  for (StoreStatus status : {StoreStatus::ReadOnly, StoreStatus::StorageError}) {
    failing.failWrites = status;
    auto edit = putJson("/api/probes/1", {{"version", version}, {"serial", "x"}}, token);
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->status, 503);
    auto created = postJson("/api/probes", {{"name", "New"}}, token);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 503);
  }
  int n = 0;
  ASSERT_TRUE(failing.inner.count(n).ok());
  // Only "Existing" is there, so neither failed create left anything behind.
  EXPECT_EQ(n, 1);
  // A create is one store of the whole probe, never a bare probe that later
  // stores complete: with updates failing it is still made whole.
  failing.failWrites = StoreStatus::StorageError;
  failing.failUpdatesOnly = true;
  auto created = postJson("/api/probes", {{"name", "Whole"}, {"serial", "S"}}, token);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 201);
  Probe whole;
  ASSERT_TRUE(failing.inner.read(2, whole).ok());
  EXPECT_EQ(whole.name, "Whole");
  EXPECT_EQ(whole.serial, "S");
}

TEST_F(ProbeEdit, TextsThatAreNotUtf8AreShownNotFatal) {
  // A name stored over a serial line may hold any byte.
  add(std::string("Probe \xe9t\xe9"));
  auto reply = client->Get("/api/probes");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200);
  json list = bodyOf(reply);
  ASSERT_TRUE(list.is_object());
  // Each byte that is not valid UTF-8 is replaced by U+FFFD, encoded as ef bf bd, and the valid
  // text around it is kept. Without this the serializer would throw on the name, and one probe
  // would make the whole list unreadable.
  EXPECT_EQ(list["probes"][0]["name"], "Probe \xef\xbf\xbdt\xef\xbf\xbd");
}

}  // namespace
}  // namespace varnex::host::web::testing
