// What every probe store does, run against the store in memory and the store
// in an SQLite file.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "probedb/MemoryProbeStore.h"
#include "probedb/SqliteProbeStore.h"

namespace varnex::host {
namespace {

// Runs one set of tests against two kinds of store. MemoryStores and SqliteStores each offer a
// make() that returns a new store; the fixture holds one of them as its Stores parameter, calls
// make() in SetUp and hands the result to the tests as a plain ProbeStore. The tests thus see the
// interface alone and expect the same indices, statuses and values from both kinds. Indices count
// from 1 without gaps, and names() and probeAt() read back through the store what a test did to
// it.
struct MemoryStores {
  std::unique_ptr<ProbeStore> make() { return std::make_unique<MemoryProbeStore>(); }
};

// Each store gets a file of its own.
struct SqliteStores {
  testing::TempFolder folder;
  int made = 0;
  // The counter goes up before it is used, so the files are probes1.db, probes2.db and so on, and
  // a test that calls make() again starts with an empty store. A failed open comes back as a null
  // store, which the caller has to check.
  std::unique_ptr<ProbeStore> make() {
    return SqliteProbeStore::open(folder.file("probes" + std::to_string(++made) + ".db")).store;
  }
};

template <typename Stores>
class ProbeStoreContract : public ::testing::Test {
 protected:
  // A fatal failure here keeps GoogleTest from running the test body, so the tests may use store
  // without a null check of their own.
  void SetUp() override {
    store = stores.make();
    ASSERT_NE(store, nullptr);
  }

  // Creates probes with these names, in order.
  void createAll(const std::vector<std::string>& names) {
    // ASSERT_TRUE leaves this helper at the first name that fails, but not the test that called
    // it; the test goes on with the probes created so far.
    for (const std::string& name : names) {
      int index = 0;
      ASSERT_TRUE(store->create(name, index).ok()) << name;
    }
  }
  // Reads indices 1 to count, so a gap in the numbering shows up as a failed read. The checks are
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    int n = 0;
    EXPECT_TRUE(store->count(n).ok());
    for (int i = 1; i <= n; ++i) {
      Probe p;
      EXPECT_TRUE(store->read(i, p).ok()) << i;
      out.push_back(p.name);
    }
    return out;
  }
  Probe probeAt(int index) {
    Probe p;
    EXPECT_TRUE(store->read(index, p).ok()) << index;
    return p;
  }

  // Declared before store so that it is destroyed after it: an SQLite store closes its file before
  // the TempFolder inside stores goes.
  Stores stores;
  std::unique_ptr<ProbeStore> store;
};

using StoreKinds = ::testing::Types<MemoryStores, SqliteStores>;
class StoreNames {
 public:
  // GoogleTest puts this text into the names of the typed tests in place of the type's number.
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, MemoryStores> ? "Memory" : "Sqlite";
  }
};
TYPED_TEST_SUITE(ProbeStoreContract, StoreKinds, StoreNames);

// A probe with every field away from its default.
Probe fullProbe() {
  // The values are compared with == after a round trip, so numbers such as 0.000123456789 and
  // 6.02e23 must come back to the last bit. The coefficient numbers have gaps and reach 32, the
  // highest one allowed.
  Probe p;
  p.name = "SPRT 5187";
  p.type = ProbeType::Thermocouple;
  p.manufacturer = "Kessler & Co";
  p.model = "K-200";
  p.serial = "SN 00412";
  p.recalDate = {29, 2, 2024};
  p.minimum = -200.5;
  p.maximum = 0.000123456789;
  p.wires = 3;
  p.conversion = "Type K";
  p.coefficients = {{1, 25.5}, {2, -1.5e-3}, {7, 6.02e23}, {32, -0.25}};
  p.its90Form = Its90Form::MercuryToGallium;
  return p;
}

TYPED_TEST(ProbeStoreContract, NewProbeIsAPt100WithTheIecValuesAndNoLimits) {
  int index = 0;
  ASSERT_TRUE(this->store->create("Pt100-A", index).ok());
  EXPECT_EQ(index, 1);
  Probe p = this->probeAt(1);
  EXPECT_EQ(p.name, "Pt100-A");
  EXPECT_EQ(p.type, ProbeType::Prt);
  EXPECT_EQ(p.conversion, "IEC60751 (2008)");
  EXPECT_EQ(p.coefficients, (std::map<unsigned, double>{{1, 100.0}, {2, 3.9083e-3}, {3, -5.775e-7}, {4, -4.183e-12}}));
  EXPECT_EQ(p.wires, 4);
  EXPECT_EQ(p.recalDate, (RecalDate{1, 1, 1900}));
  EXPECT_FALSE(p.minimum.has_value());
  EXPECT_FALSE(p.maximum.has_value());
  EXPECT_EQ(p.its90Form, Its90Form::BelowTriplePoint);
  EXPECT_EQ(p.manufacturer, "");
}

TYPED_TEST(ProbeStoreContract, EveryFieldReadsBackAsWritten) {
  this->createAll({"first", "second"});
  // Index 2 is written while index 1 stays a new probe, so a write that strays to another probe is
  // noticed as well.
  ASSERT_TRUE(this->store->write(2, fullProbe()).ok());
  EXPECT_EQ(this->probeAt(2), fullProbe());
  EXPECT_EQ(this->probeAt(1), newProbe("first"));
  // Limits can be cleared again and coefficients removed.
  ASSERT_TRUE(this->store
                  ->update(2,
                           [](Probe& p) {
                             p.minimum.reset();
                             p.coefficients.erase(7);
                             return StoreResult::success();
                           })
                  .ok());
  Probe p = this->probeAt(2);
  EXPECT_FALSE(p.minimum.has_value());
  EXPECT_EQ(p.coefficients.count(7), 0u);
  // fullProbe() has coefficients 1, 2, 7 and 32; without 7 three are left.
  EXPECT_EQ(p.coefficients.size(), 3u);
}

TYPED_TEST(ProbeStoreContract, DeleteMovesLaterProbesUpByOne) {
  struct Case {
    int deleted;
    std::vector<std::string> left;
  };
  // The first, a middle and the last probe are deleted in turn. With 2 deleted, A B C D becomes A
  // C D: D moves from index 4 to 3, and the new probe E gets 4.
  for (const Case& c : {Case{1, {"B", "C", "D"}}, Case{2, {"A", "C", "D"}}, Case{4, {"A", "B", "C"}}}) {
    this->store = this->stores.make();
    ASSERT_NE(this->store, nullptr);
    this->createAll({"A", "B", "C", "D"});
    ASSERT_TRUE(this->store->remove(c.deleted).ok()) << c.deleted;
    EXPECT_EQ(this->names(), c.left) << "deleted " << c.deleted;
    int found = -1;
    ASSERT_TRUE(this->store->find(c.left.back(), found).ok());
    EXPECT_EQ(found, 3);
    int index = 0;
    ASSERT_TRUE(this->store->create("E", index).ok());
    EXPECT_EQ(index, 4) << "a new probe goes to the end";
  }
}

TYPED_TEST(ProbeStoreContract, DeletedProbeTakesItsCoefficientsAlong) {
  this->createAll({"A", "B"});
  ASSERT_TRUE(this->store
                  ->write(1,
                          [] {
                            Probe p = newProbe("A");
                            // A new probe has coefficients 1 to 4, so number 9 can only come from
                            // this one. If its row outlived the delete, it would turn up in B,
                            // which moves to index 1, or in the new A.
                            p.coefficients = {{9, 9.0}};
                            return p;
                          }())
                  .ok());
  ASSERT_TRUE(this->store->remove(1).ok());
  EXPECT_EQ(this->probeAt(1), newProbe("B"));
  int index = 0;
  ASSERT_TRUE(this->store->create("A", index).ok());
  EXPECT_EQ(this->probeAt(index), newProbe("A"));
}

TYPED_TEST(ProbeStoreContract, HoldsAtMost127Probes) {
  for (int i = 1; i <= kMaxProbes; ++i) {
    int index = 0;
    ASSERT_TRUE(this->store->create("P" + std::to_string(i), index).ok()) << i;
    ASSERT_EQ(index, i);
  }
  int index = 0;
  StoreResult r = this->store->create("one too many", index);
  EXPECT_EQ(r.status, StoreStatus::Full);
  EXPECT_EQ(r.message, "database full (127 probes)");
  int n = 0;
  ASSERT_TRUE(this->store->count(n).ok());
  EXPECT_EQ(n, 127);
  // Removing one of 127 frees one place. The probes from 61 on move up, so the new probe gets 127
  // and not the freed 60.
  ASSERT_TRUE(this->store->remove(60).ok());
  ASSERT_TRUE(this->store->create("one too many", index).ok());
  EXPECT_EQ(index, 127);
}

TYPED_TEST(ProbeStoreContract, IndicesOutsideTheDatabaseAreNotFound) {
  this->createAll({"A", "B"});
  // With two probes stored, 3 is the first index past the end, and 127 and 128 lie on either side
  // of the store's limit. The change passed to update would succeed, so NotFound can only come
  // from the index.
  for (int index : {-1, 0, 3, 127, 128}) {
    Probe p;
    EXPECT_EQ(this->store->read(index, p).status, StoreStatus::NotFound) << index;
    EXPECT_EQ(this->store->update(index, [](Probe&) { return StoreResult::success(); }).status, StoreStatus::NotFound)
        << index;
    EXPECT_EQ(this->store->remove(index).status, StoreStatus::NotFound) << index;
  }
  EXPECT_EQ(this->names(), (std::vector<std::string>{"A", "B"}));
}

TYPED_TEST(ProbeStoreContract, NamesAreExactAndUnique) {
  this->createAll({"Pt100", "pt100"});
  int found = -1;
  ASSERT_TRUE(this->store->find("pt100", found).ok());
  EXPECT_EQ(found, 2);
  // A name that is not there is no error: find succeeds and sets the index to 0. A shorter name
  // and one with a trailing space must both miss.
  ASSERT_TRUE(this->store->find("Pt10", found).ok());
  EXPECT_EQ(found, 0);
  ASSERT_TRUE(this->store->find("Pt100 ", found).ok());
  EXPECT_EQ(found, 0);
  int index = 0;
  EXPECT_EQ(this->store->create("Pt100", index).status, StoreStatus::NameTaken);
  // The change itself reports success, so the clash has to be found by the store when it checks
  // the changed probe against the other names.
  StoreResult rename = this->store->update(2, [](Probe& p) {
    p.name = "Pt100";
    return StoreResult::success();
  });
  EXPECT_EQ(rename.status, StoreStatus::NameTaken);
  EXPECT_EQ(this->names(), (std::vector<std::string>{"Pt100", "pt100"}));
  // Writing a probe back under its own name is no clash.
  EXPECT_TRUE(this->store->write(1, this->probeAt(1)).ok());
}

TYPED_TEST(ProbeStoreContract, NamesThatLookLikeSqlAreNamesLikeAnyOther) {
  const std::vector<std::string> names = {"x'); DROP TABLE probes;--",
                                          "Robert'; DELETE FROM coefficients; --",
                                          "\" OR 1=1 --",
                                          "%s%n%x",
                                          "?1 ?2 :name @v $w",
                                          "Température ℃ 名前"};
  this->createAll({"before"});
  this->createAll(names);
  this->createAll({"after"});
  for (size_t i = 0; i < names.size(); ++i) {
    int found = 0;
    ASSERT_TRUE(this->store->find(names[i], found).ok());
    // "before" has index 1, so names[0] is at 2 and names[i] at i + 2.
    EXPECT_EQ(found, static_cast<int>(i) + 2) << names[i];
    EXPECT_EQ(this->probeAt(found).name, names[i]);
    // Four is the number of coefficients of a new probe. Had the DELETE inside the second name
    // been executed, they would be gone.
    EXPECT_EQ(this->probeAt(found).coefficients.size(), 4u) << names[i];
  }
  int n = 0;
  ASSERT_TRUE(this->store->count(n).ok());
  EXPECT_EQ(n, static_cast<int>(names.size()) + 2);
  // This deletes the first of the six odd names. Of the eight probes seven are left, with "after"
  // last at 6 + 1 = 7.
  ASSERT_TRUE(this->store->remove(2).ok());
  EXPECT_EQ(this->probeAt(1).name, "before");
  EXPECT_EQ(this->probeAt(static_cast<int>(names.size()) + 1).name, "after");
}

TYPED_TEST(ProbeStoreContract, InvalidProbesAreRefusedAndNothingChanges) {
  struct Case {
    const char* what;
    void (*spoil)(Probe&);
  };
  // Each case spoils one field of a valid probe, so the refusal belongs to that field. Several
  // values sit just past a limit: 128 characters where 127 are allowed, and coefficients 0 and 33
  // around the range 1 to 32.
  const Case cases[] = {
      {"empty name", [](Probe& p) { p.name.clear(); }},
      {"name of 128 characters", [](Probe& p) { p.name = std::string(128, 'n'); }},
      {"CR in the name", [](Probe& p) { p.name = "two\rlines"; }},
      {"LF in the serial", [](Probe& p) { p.serial = "two\nlines"; }},
      {"wires 2", [](Probe& p) { p.wires = 2; }},
      {"wires 5", [](Probe& p) { p.wires = 5; }},
      {"30 February",
       [](Probe& p) {
         // The year 2000 is a leap year, yet its February ends on the 29th.
         p.recalDate = {30, 2, 2000};
       }},
      {"29 February 1900",
       [](Probe& p) {
         // 1900 is divisible by 100 but not by 400, so it is no leap year.
         p.recalDate = {29, 2, 1900};
       }},
      {"year 1581",
       [](Probe& p) {
         p.recalDate = {1, 1, 1581};
       }},
      {"minimum NaN", [](Probe& p) { p.minimum = std::nan(""); }},
      {"maximum infinite", [](Probe& p) { p.maximum = std::numeric_limits<double>::infinity(); }},
      {"coefficient 0", [](Probe& p) { p.coefficients[0] = 1.0; }},
      {"coefficient 33", [](Probe& p) { p.coefficients[33] = 1.0; }},
      {"coefficient NaN", [](Probe& p) { p.coefficients[2] = std::nan(""); }},
      {"unknown conversion", [](Probe& p) { p.conversion = "IEC60751(2008)"; }},
  };
  this->createAll({"A"});
  Probe before = this->probeAt(1);
  for (const Case& c : cases) {
    // The change reports success after spoiling the probe, so InvalidValue must come from the
    // store's own check of the result.
    StoreResult r = this->store->update(1, [&c](Probe& p) {
      c.spoil(p);
      return StoreResult::success();
    });
    EXPECT_EQ(r.status, StoreStatus::InvalidValue) << c.what;
    EXPECT_FALSE(r.message.empty()) << c.what;
    EXPECT_EQ(this->probeAt(1), before) << c.what;
  }
  int index = 0;
  EXPECT_EQ(this->store->create("", index).status, StoreStatus::InvalidValue);
  EXPECT_EQ(this->store->create("a\rb", index).status, StoreStatus::InvalidValue);
  // The same cases go through create with a whole probe, a separate way in that has to apply the
  // same checks.
  for (const Case& c : cases) {
    Probe spoilt = fullProbe();
    c.spoil(spoilt);
    EXPECT_EQ(this->store->create(spoilt, index).status, StoreStatus::InvalidValue) << c.what;
  }
  EXPECT_EQ(this->names(), (std::vector<std::string>{"A"}));
}

TYPED_TEST(ProbeStoreContract, WholeProbeIsCreatedInOneUnitWithEveryField) {
  this->createAll({"first"});
  int index = 0;
  ASSERT_TRUE(this->store->create(fullProbe(), index).ok());
  EXPECT_EQ(index, 2);
  EXPECT_EQ(this->probeAt(2), fullProbe());
  // It shares nothing but the name with the stored probe, which is enough for a clash.
  Probe sameName = newProbe(fullProbe().name);
  EXPECT_EQ(this->store->create(sameName, index).status, StoreStatus::NameTaken);
  EXPECT_EQ(this->names(), (std::vector<std::string>{"first", fullProbe().name}));
}

TYPED_TEST(ProbeStoreContract, ChangeThatRefusesWritesNothing) {
  this->createAll({"A"});
  // The edits are made before the refusal, so the store must drop them and pass the status and
  // message on unchanged.
  StoreResult r = this->store->update(1, [](Probe& p) {
    p.name = "renamed";
    p.coefficients.clear();
    return StoreResult::failure(StoreStatus::InvalidValue, "changed my mind");
  });
  EXPECT_EQ(r.status, StoreStatus::InvalidValue);
  EXPECT_EQ(r.message, "changed my mind");
  EXPECT_EQ(this->probeAt(1), newProbe("A"));
}

TYPED_TEST(ProbeStoreContract, CvdFormIsAbcUntilSet) {
  // Starts as the other form, so that Abc below must have been set by the store.
  CvdForm form = CvdForm::Abd;
  ASSERT_TRUE(this->store->cvdForm(form).ok());
  EXPECT_EQ(form, CvdForm::Abc);
  for (CvdForm set : {CvdForm::Abd, CvdForm::Abc, CvdForm::Abd}) {
    ASSERT_TRUE(this->store->setCvdForm(set).ok());
    ASSERT_TRUE(this->store->cvdForm(form).ok());
    EXPECT_EQ(form, set);
  }
  EXPECT_EQ(this->store->setCvdForm(static_cast<CvdForm>(7)).status, StoreStatus::InvalidValue);
}

TYPED_TEST(ProbeStoreContract, ConcurrentCreatesAndEditsLoseNothing) {
  // 4 threads with 25 probes each make 100, which stays below the limit of 127, so no create may
  // fail as full.
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        int index = 0;
        std::string name = "T" + std::to_string(t) + "-" + std::to_string(i);
        // A failed step is skipped here and shows up after the join, as a wrong count or a missing
        // serial.
        if (!this->store->create(name, index).ok()) continue;
        int found = 0;
        if (!this->store->find(name, found).ok() || found == 0) continue;
        // The index found above still holds: no thread deletes, and new probes go to the end. The
        // update has to read, change and write as one unit, or edits from other threads could be
        // lost.
        this->store->update(found, [i](Probe& p) {
          p.serial = std::to_string(i);
          return StoreResult::success();
        });
      }
    });
  for (std::thread& t : threads) t.join();
  int n = 0;
  ASSERT_TRUE(this->store->count(n).ok());
  ASSERT_EQ(n, kThreads * kEach);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) {
      int found = 0;
      ASSERT_TRUE(this->store->find("T" + std::to_string(t) + "-" + std::to_string(i), found).ok());
      ASSERT_NE(found, 0);
      EXPECT_EQ(this->probeAt(found).serial, std::to_string(i));
    }
}

}  // namespace
}  // namespace varnex::host
