// varnex-host killed with SIGKILL at random moments while a remote client
// creates, edits and deletes probes over TCP, then started again on the same
// state folder. After every kill the probe database passes its integrity
// check, holds every change the client saw acknowledged (the one in flight
// at the kill may or may not be there), and no probe is half made.
//
// Each kind of change is one row of kChanges: what it sends and what it
// leaves in the model of acknowledged state. Another kind of store (the
// calibration's, say) adds a row and, if it keeps state of its own, a check.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/HostProcess.h"
#include "support/RecoveryPassword.h"
#include "support/ScpiClient.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kNotSpecified = "Not Specified";

// What the client knows to be stored: each probe's serial number by name,
// and the change that was sent when the kill came (it may or may not have
// been made).
struct Model {
  std::map<std::string, std::string> serials;
  struct InFlight {
    std::string name;
    std::optional<std::string> serial;  // its serial once made; nothing: deleted
  };
  std::optional<InFlight> inFlight;
  int nextNumber = 0;
};

// One kind of change made by the remote client. `run` sends it and returns
// false when the host went away before it was acknowledged (the change is
// then left in `model.inFlight`).
struct Change {
  const char* what;
  std::function<bool(test::ScpiClient&, Model&, std::mt19937&)> run;
};

// The index of a probe by name, or 0 when the host went away.
int indexOf(test::ScpiClient& client, const std::string& name) {
  const std::string reply = client.ask("PROB:FIND? " + name);
  if (reply.empty() || reply.back() != '\r') return 0;
  return std::atoi(reply.c_str());
}

const std::string* anyProbe(const Model& model, std::mt19937& random) {
  if (model.serials.empty()) return nullptr;
  auto it = model.serials.begin();
  std::advance(it, std::uniform_int_distribution<size_t>(0, model.serials.size() - 1)(random));
  return &it->first;
}

const Change kChanges[] = {
    {"create",
     [](test::ScpiClient& client, Model& model, std::mt19937&) {
       const std::string name = "k" + std::to_string(model.nextNumber++);
       model.inFlight = Model::InFlight{name, kNotSpecified};
       if (client.ask("PROB:CRE " + name) != "") return false;
       model.serials[name] = kNotSpecified;
       return true;
     }},
    {"edit",
     [](test::ScpiClient& client, Model& model, std::mt19937& random) {
       const std::string* name = anyProbe(model, random);
       if (!name) return true;
       const int index = indexOf(client, *name);
       if (index == 0) return false;
       const std::string serial = "s" + std::to_string(model.nextNumber++);
       model.inFlight = Model::InFlight{*name, serial};
       if (client.ask("PROB:SER" + std::to_string(index) + " " + serial) != "") return false;
       model.serials[*name] = serial;
       return true;
     }},
    {"delete",
     [](test::ScpiClient& client, Model& model, std::mt19937& random) {
       const std::string* found = anyProbe(model, random);
       if (!found || model.serials.size() < 8) return true;
       const std::string name = *found;
       const int index = indexOf(client, name);
       if (index == 0) return false;
       model.inFlight = Model::InFlight{name, std::nullopt};
       if (client.ask("PROB:DEL" + std::to_string(index)) != "") return false;
       model.serials.erase(name);
       return true;
     }},
};

struct StoredProbe {
  std::string serial, model, manufacturer;
};

// The probes in the file by name, read as the host's next start reads them
// (a journal the kill left behind is rolled back first), and the result of
// its integrity check.
std::map<std::string, StoredProbe> readDatabase(const std::string& path, std::string& integrity) {
  std::map<std::string, StoredProbe> probes;
  sqlite3* db = nullptr;
  integrity = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return probes;
  }
  auto text = [](sqlite3_stmt* s, int column) {
    const unsigned char* t = sqlite3_column_text(s, column);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
  };
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    integrity = text(s, 0);
  sqlite3_finalize(s);
  if (sqlite3_prepare_v2(db, "SELECT name, serial, model, manufacturer FROM probes", -1, &s, nullptr) == SQLITE_OK) {
    while (sqlite3_step(s) == SQLITE_ROW) probes[text(s, 0)] = {text(s, 1), text(s, 2), text(s, 3)};
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return probes;
}

// Compares the file with the model, then takes the in-flight change into
// the model as the file shows it.
void checkAfterKill(const std::string& path, Model& model, int kill) {
  SCOPED_TRACE("after kill " + std::to_string(kill));
  std::string integrity;
  const std::map<std::string, StoredProbe> stored = readDatabase(path, integrity);
  EXPECT_EQ(integrity, "ok");
  for (const auto& [name, probe] : stored) {
    EXPECT_EQ(probe.model, kNotSpecified) << name << " is half made";
    EXPECT_EQ(probe.manufacturer, kNotSpecified) << name << " is half made";
  }
  const Model::InFlight* flight = model.inFlight ? &*model.inFlight : nullptr;
  for (const auto& [name, serial] : model.serials) {
    if (flight && flight->name == name) continue;
    auto found = stored.find(name);
    if (found == stored.end()) {
      ADD_FAILURE() << "acknowledged probe " << name << " lost";
      continue;
    }
    EXPECT_EQ(found->second.serial, serial) << name;
  }
  for (const auto& [name, probe] : stored)
    EXPECT_TRUE(model.serials.count(name) || (flight && flight->name == name)) << name << " was never acknowledged";
  if (flight) {
    auto found = stored.find(flight->name);
    auto before = model.serials.find(flight->name);
    const bool asBefore = before == model.serials.end()
                              ? found == stored.end()
                              : found != stored.end() && found->second.serial == before->second;
    const bool asAfter =
        flight->serial ? found != stored.end() && found->second.serial == *flight->serial : found == stored.end();
    EXPECT_TRUE(asBefore || asAfter) << "the change in flight to " << flight->name << " is neither undone nor done";
    if (found == stored.end())
      model.serials.erase(flight->name);
    else
      model.serials[flight->name] = found->second.serial;
  }
  model.inFlight.reset();
}

TEST(ProbeKill, EveryAcknowledgedChangeOutlivesAKillAndNoProbeIsHalfMade) {
  constexpr int kKills = 30;
  constexpr auto kBudget = std::chrono::seconds(60);  // a few tens of seconds at most
  const test::TempFolder state("varnex-kill");
  const std::string database = state.file("probes.db");
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  Model model;
  const Clock::time_point end = Clock::now() + kBudget;
  int kills = 0;
  while (kills < kKills && Clock::now() < end) {
    test::RunningHost host(state.path);
    ASSERT_TRUE(host.up()) << host.output();
    {
      test::ScpiClient client(host.port());
      ASSERT_TRUE(client.connected());
      ASSERT_EQ(client.ask("REM;PROB:UNL " + test::factoryRecoveryPassword()), "");
      // The client changes probes until the host goes away; the kill comes
      // after a random time.
      std::thread changes([&model, &client, seedOfRound = random()] {
        std::mt19937 pick(seedOfRound);
        std::uniform_int_distribution<size_t> which(0, std::size(kChanges) - 1);
        while (kChanges[which(pick)].run(client, model, pick)) model.inFlight.reset();
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 300)(random)));
      host.kill();
      changes.join();
    }
    ++kills;
    checkAfterKill(database, model, kills);
    if (HasFailure()) break;
  }
  // The budget bounds the test on a slow machine; a few kills still test.
  EXPECT_GE(kills, 3) << "the host did not start in the time given";
  RecordProperty("kills", kills);
}

}  // namespace
}  // namespace varnex
