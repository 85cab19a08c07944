// The SQLite store's file: schema and upgrade, persistence, transactions
// across failures and crashes, and the files it refuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "probedb/ProbeFields.h"
#include "probedb/SqliteProbeStore.h"

namespace varnex::host {
namespace {

// A second connection to the file, as another program would have.
class RawConnection {
 public:
  // sqlite3_open creates a missing file when it is first written, which lets tests build a file of
  // their own before the store sees it.
  explicit RawConnection(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  // sqlite3_close refuses while a statement is still open, which is why the methods below finalize
  // theirs on each path.
  ~RawConnection() { sqlite3_close(db_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Runs a fixed statement of the test; true when it succeeded.
  bool run(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  // Returns the first column of the first row, or -1 when the statement fails or gives no row, so
  // a broken query cannot pass for a count of 0.
  long long integer(const char* sql) {
    sqlite3_stmt* s = nullptr;
    long long v = -1;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      v = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return v;
  }
  // The first column of every row.
  std::vector<std::string> texts(const char* sql) {
    sqlite3_stmt* s = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) == SQLITE_OK)
      while (sqlite3_step(s) == SQLITE_ROW) rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Reads in binary mode so that the result can be compared byte for byte with what was written. A
// file that cannot be opened reads as empty.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that closes at the end of the statement, so the bytes have reached the
// file before the caller opens it.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class SqliteProbeStoreTest : public ::testing::Test {
 protected:
  // Opens the test's file and expects neither an error nor a message. On failure it still returns,
  // with a null store, so callers assert on the result before using it.
  std::unique_ptr<SqliteProbeStore> openStore(const SqliteOptions& options = {}) {
    SqliteOpenResult r = SqliteProbeStore::open(path, options);
    EXPECT_EQ(r.error, OpenError::None) << r.message;
    EXPECT_TRUE(r.message.empty()) << r.message;
    return std::move(r.store);
  }

  testing::TempFolder folder;
  // Initialised from folder, so it has to stay declared after it.
  std::string path = folder.file("probes.db");
};

TEST_F(SqliteProbeStoreTest, ReopenKeepsProbesCoefficientsAndForm) {
  Probe edited = newProbe("SPRT");
  edited.type = ProbeType::Thermistor;
  edited.serial = "S-1";
  edited.maximum = 420.5;
  edited.conversion = "Steinhart-Hart";
  // Three coefficients replace the four of a new probe; number 4 must still be gone after the file
  // is opened again.
  edited.coefficients = {{1, 1.1e-3}, {2, 2.4e-4}, {3, 1.5e-7}};
  {
    auto store = openStore();
    ASSERT_NE(store, nullptr);
    int index = 0;
    ASSERT_TRUE(store->create("first", index).ok());
    ASSERT_TRUE(store->create("SPRT", index).ok());
    ASSERT_TRUE(store->write(index, edited).ok());
    ASSERT_TRUE(store->setCvdForm(CvdForm::Abd).ok());
  }
  // The block above has closed the first store, so what is read from here on comes from the file.
  auto store = openStore();
  ASSERT_NE(store, nullptr);
  int n = 0;
  ASSERT_TRUE(store->count(n).ok());
  EXPECT_EQ(n, 2);
  Probe p;
  ASSERT_TRUE(store->read(2, p).ok());
  EXPECT_EQ(p, edited);
  ASSERT_TRUE(store->read(1, p).ok());
  EXPECT_EQ(p, newProbe("first"));
  // Starts as the other form, so the expected Abd cannot be a leftover of the initial value.
  CvdForm form = CvdForm::Abc;
  ASSERT_TRUE(store->cvdForm(form).ok());
  EXPECT_EQ(form, CvdForm::Abd);
}

TEST_F(SqliteProbeStoreTest, EmptyOrMissingFileGetsTheCurrentSchema) {
  for (bool emptyFileFirst : {true, false}) {
    std::filesystem::remove(path);
    if (emptyFileFirst) writeFile(path, "");
    // The store is a temporary and closes at the end of this statement, before the raw connection
    // looks at the file.
    ASSERT_NE(openStore(), nullptr) << emptyFileFirst;
    RawConnection raw(path);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), SqliteProbeStore::kSchemaVersion);
    EXPECT_EQ(raw.integer("PRAGMA application_id"), SqliteProbeStore::kApplicationId);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN "
                          "('probes', 'coefficients', 'settings')"),
              3);
  }
}

// The schema is written out in its steps; the statements that read and
// write a probe name the columns of kProbeFields. Both must be the same.
TEST_F(SqliteProbeStoreTest, ProbesTableHasTheColumnsOfTheProbeFieldsInOrder) {
  ASSERT_NE(openStore(), nullptr);
  // The id column is the row's key and no probe field, so it is put in front by hand. A field can
  // have several columns or none in this table; its empty entries are skipped.
  std::vector<std::string> expected = {"id"};
  for (const ProbeField& field : kProbeFields)
    for (std::string_view column : field.columns)
      if (!column.empty()) expected.emplace_back(column);
  // cid is the column's position in the table, so the order is compared along with the names.
  EXPECT_EQ(RawConnection(path).texts("SELECT name FROM pragma_table_info('probes') ORDER BY cid"), expected);
}

TEST_F(SqliteProbeStoreTest, FailureHalfwayThroughAStoreLeavesTheProbeAsItWas) {
  auto store = openStore();
  ASSERT_NE(store, nullptr);
  int index = 0;
  ASSERT_TRUE(store->create("A", index).ok());
  // Another program's trigger makes the third coefficient row fail, after
  // the probe row and two coefficient rows have been written.
  RawConnection raw(path);
  // A trigger is part of the file's schema, so it also fires for the store's connection.
  // RAISE(ABORT) undoes just the failing statement; the rows written before it vanish only if the
  // store rolls its transaction back.
  ASSERT_TRUE(
      raw.run("CREATE TRIGGER fail_third BEFORE INSERT ON coefficients WHEN NEW.number = 3 "
              "BEGIN SELECT RAISE(ABORT, 'injected failure'); END"));
  StoreResult r = store->update(1, [](Probe& p) {
    p.name = "renamed";
    p.serial = "written";
    p.coefficients = {{1, 1.0}, {2, 2.0}, {3, 3.0}};
    return StoreResult::success();
  });
  EXPECT_EQ(r.status, StoreStatus::StorageError);
  EXPECT_NE(r.message.find("injected failure"), std::string::npos) << r.message;
  Probe p;
  ASSERT_TRUE(store->read(1, p).ok());
  EXPECT_EQ(p, newProbe("A"));
  // A new probe has coefficient 3 too: its row must not stay behind.
  EXPECT_EQ(store->create("B", index).status, StoreStatus::StorageError);
  int n = 0;
  ASSERT_TRUE(store->count(n).ok());
  EXPECT_EQ(n, 1);
  // These are the four coefficients of "A"; the rows already inserted for "B" must have been
  // rolled back.
  EXPECT_EQ(raw.integer("SELECT count(*) FROM coefficients"), 4);
  ASSERT_TRUE(raw.run("DROP TRIGGER fail_third"));
  // Succeeds only if the failed stores left no transaction open on the connection.
  EXPECT_TRUE(store->create("B", index).ok());
}

// Every probe holds serial = k and coefficients 1..8 = k; a writer killed at
// any moment must leave each probe with one k throughout.
TEST_F(SqliteProbeStoreTest, WriterKilledMidStoreLeavesNoHalfWrittenProbe) {
  constexpr int kProbes = 3;
  {
    // The block closes this store before the fork below, because an SQLite connection must not be
    // carried into a child process.
    auto store = openStore();
    ASSERT_NE(store, nullptr);
    for (int i = 0; i < kProbes; ++i) {
      int index = 0;
      ASSERT_TRUE(store->create("P" + std::to_string(i), index).ok());
    }
  }
  for (int round = 0; round < 3; ++round) {
    // Round 0 counts up from 1000000, round 1 from 2000000, so a serial tells which round wrote
    // it. Values of this size are exact in a double, which the comparison at the end relies on.
    const long base = (round + 1) * 1000000L;  // the values of this round's writer
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SqliteOpenResult opened = SqliteProbeStore::open(path);
      // _exit ends the child without running destructors or the test framework's exit code, which
      // belong to the parent. The parent sees it as a normal exit and reports it.
      if (!opened.store) _exit(2);
      // The loop has no end; the writer goes round the probes until the parent kills it.
      for (long k = base;; ++k)
        for (int i = 1; i <= kProbes; ++i)
          opened.store->update(i, [k](Probe& p) {
            p.serial = std::to_string(k);
            p.coefficients.clear();
            for (unsigned c = 1; c <= 8; ++c) p.coefficients[c] = static_cast<double>(k);
            return StoreResult::success();
          });
    }
    // Kill it at some moment after its first store reached the file.
    auto written = [this, base] {
      // Opens the file read-only for each look. If the writer holds the lock, the open or the read
      // fails, and the answer is just "not yet".
      SqliteOpenResult watch = SqliteProbeStore::open(path, {true, 50});
      Probe p;
      // The writer starts at k = base, so a larger serial in the last probe means that one full
      // pass over the probes is done. A serial left by the round before is below base and does not
      // count.
      return watch.store && watch.store->read(kProbes, p).ok() && !p.serial.empty() && std::stol(p.serial) > base;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!written() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Waits 3, 10 and 17 ms in the three rounds, so that the kill hits the writer at different
    // points.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + 7 * round));
    kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child makes sure that the process is gone, and its file locks with it,
    // before the file is opened again.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";

    // Opened for writing, so that SQLite can undo a transaction that the killed writer left
    // unfinished.
    auto store = openStore();
    ASSERT_NE(store, nullptr);
    for (int i = 1; i <= kProbes; ++i) {
      Probe p;
      ASSERT_TRUE(store->read(i, p).ok());
      ASSERT_FALSE(p.serial.empty()) << "the writer never reached probe " << i;
      ASSERT_EQ(p.coefficients.size(), 8u) << "probe " << i;
      for (const auto& [number, value] : p.coefficients)
        EXPECT_EQ(std::to_string(static_cast<long>(value)), p.serial) << "probe " << i << " coefficient " << number;
    }
  }
}

TEST_F(SqliteProbeStoreTest, FilesThatAreNotProbeDatabasesAreRefusedAndLeftAlone) {
  std::string garbage(4096, '\0');
  // A formula instead of random bytes keeps the content the same on each run: byte 0 is 13, byte 1
  // is 7932 % 251 = 151.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919u + 13u) % 251u);
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The length 16 in the last case takes in the terminating zero of the literal, which is part of
  // SQLite's header. That file therefore passes for SQLite's at first sight and has to be refused
  // for what follows.
  const Case cases[] = {
      {"garbage bytes", garbage},
      {"a short text", "probes: Pt100, Pt25\n"},
      {"an SQLite header over garbage", std::string("SQLite format 3", 16) + garbage},
  };
  for (const Case& c : cases) {
    writeFile(path, c.bytes);
    SqliteOpenResult r = SqliteProbeStore::open(path);
    EXPECT_EQ(r.store, nullptr) << c.what;
    EXPECT_EQ(r.error, OpenError::Corrupt) << c.what;
    EXPECT_NE(r.message.find("probe database '" + path + "' is"), std::string::npos) << r.message;
    // A refused file must keep its bytes; the host may not turn it into a new database.
    EXPECT_EQ(contents(path), c.bytes) << c.what;
  }
}

TEST_F(SqliteProbeStoreTest, AnotherProgramsDatabaseIsRefused) {
  struct Case {
    const char* what;
    const char* sql;
  };
  // The first file has user_version 0, as a new one would, but already holds a table. The second
  // has a version the host knows, but not its application_id. Neither the version nor a table name
  // alone is enough to accept a file.
  const Case cases[] = {
      {"tables of its own", "CREATE TABLE probes (id INTEGER, remark TEXT)"},
      {"a version but another id", "CREATE TABLE t (x); PRAGMA user_version = 1"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path);
    {
      RawConnection raw(path);
      ASSERT_TRUE(raw.run(c.sql)) << c.what;
    }
    SqliteOpenResult r = SqliteProbeStore::open(path);
    EXPECT_EQ(r.store, nullptr) << c.what;
    EXPECT_EQ(r.error, OpenError::ForeignFile) << c.what;
    EXPECT_EQ(r.message, "probe database '" + path + "' is the database of another program") << c.what;
  }
}

TEST_F(SqliteProbeStoreTest, NewerSchemaIsRefusedWithItsVersion) {
  ASSERT_NE(openStore(), nullptr);
  {
    RawConnection raw(path);
    // One above the host's version 2, in a file that is otherwise its own, so the version is the
    // sole ground for refusal.
    ASSERT_TRUE(raw.run("PRAGMA user_version = 3"));
  }
  SqliteOpenResult r = SqliteProbeStore::open(path);
  EXPECT_EQ(r.store, nullptr);
  EXPECT_EQ(r.error, OpenError::NewerSchema);
  EXPECT_EQ(r.message, "probe database '" + path + "' has schema version 3, newer than this host's 2");
}

TEST_F(SqliteProbeStoreTest, FileLockedByAnotherProgramIsRefusedOnOpenAndOnStore) {
  auto store = openStore({false, 50});
  ASSERT_NE(store, nullptr);
  int index = 0;
  ASSERT_TRUE(store->create("A", index).ok());
  RawConnection raw(path);
  // EXCLUSIVE takes the lock at once; a plain BEGIN would wait for the first statement that needs
  // one.
  ASSERT_TRUE(raw.run("BEGIN EXCLUSIVE"));

  SqliteOpenResult r = SqliteProbeStore::open(path, {false, 50});
  EXPECT_EQ(r.store, nullptr);
  EXPECT_EQ(r.error, OpenError::Locked);
  EXPECT_EQ(r.message, "probe database '" + path + "' is locked by another program (database is locked)");

  // This store was opened before the lock, so the lock meets it while storing and comes back as a
  // StorageError instead of an OpenError.
  StoreResult w = store->update(1, [](Probe& p) {
    p.serial = "x";
    return StoreResult::success();
  });
  EXPECT_EQ(w.status, StoreStatus::StorageError);
  EXPECT_NE(w.message.find("locked"), std::string::npos) << w.message;

  ASSERT_TRUE(raw.run("COMMIT"));
  // The same change goes through once the lock is released, on the same store, without opening it
  // again.
  EXPECT_TRUE(store
                  ->update(1,
                           [](Probe& p) {
                             p.serial = "x";
                             return StoreResult::success();
                           })
                  .ok());
}

// A new file that another program is reading while the host would write its
// first schema: the open is refused as locked, and succeeds once the reader
// is done.
TEST_F(SqliteProbeStoreTest, NewFileReadByAnotherProgramDuringItsFirstSchemaStepIsRefusedAsLocked) {
  RawConnection raw(path);
  ASSERT_TRUE(raw.run("PRAGMA user_version = 0"));  // a file with its header, no schema yet
  // Inside a transaction the shared lock outlasts the SELECT; without BEGIN it would be released
  // as soon as the statement ended.
  ASSERT_TRUE(raw.run("BEGIN"));
  ASSERT_TRUE(raw.run("SELECT count(*) FROM sqlite_schema"));  // holds the file's shared lock

  SqliteOpenResult r = SqliteProbeStore::open(path, {false, 50});
  EXPECT_EQ(r.store, nullptr);
  EXPECT_EQ(r.error, OpenError::Locked);
  EXPECT_NE(r.message.find("is locked by another program"), std::string::npos) << r.message;

  ASSERT_TRUE(raw.run("COMMIT"));
  EXPECT_NE(openStore(), nullptr);
}

TEST_F(SqliteProbeStoreTest, OpenedReadOnlyAnswersQueriesAndRefusesStores) {
  {
    auto store = openStore();
    ASSERT_NE(store, nullptr);
    int index = 0;
    ASSERT_TRUE(store->create("A", index).ok());
  }
  std::string before = contents(path);
  auto store = openStore({true, 50});
  ASSERT_NE(store, nullptr);
  Probe p;
  ASSERT_TRUE(store->read(1, p).ok());
  EXPECT_EQ(p.name, "A");
  int index = 0;
  const std::string refusal = "database '" + path + "' is open read-only";
  // The four ways to write are tried in order on one store. The update's change reports success,
  // so the refusal comes from the store.
  StoreResult results[] = {
      store->create("B", index),
      store->update(1, [](Probe&) { return StoreResult::success(); }),
      store->remove(1),
      store->setCvdForm(CvdForm::Abd),
  };
  for (const StoreResult& r : results) {
    EXPECT_EQ(r.status, StoreStatus::ReadOnly);
    EXPECT_EQ(r.message, refusal);
  }
  EXPECT_EQ(contents(path), before);

  std::filesystem::remove(folder.file("absent.db"));
  // A read-only open must not create a missing file, unlike an open for writing.
  SqliteOpenResult absent = SqliteProbeStore::open(folder.file("absent.db"), {true, 50});
  EXPECT_EQ(absent.error, OpenError::CannotOpen) << absent.message;
}

TEST_F(SqliteProbeStoreTest, WriteProtectedFileIsRefusedForWriting) {
  if (geteuid() == 0)
    GTEST_SKIP() << "running as root, which writes through a file's write protection; "
                    "OpenedReadOnlyAnswersQueriesAndRefusesStores covers the read-only connection";
  ASSERT_NE(openStore(), nullptr);
  // The file already holds the current schema, so the missing write permission is the one thing
  // wrong with it.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // SQLite falls back to a read-only connection when it may not write a file, so the store has to
  // ask for this case itself and report it.
  SqliteOpenResult r = SqliteProbeStore::open(path);
  EXPECT_EQ(r.store, nullptr);
  EXPECT_EQ(r.error, OpenError::ReadOnly);
  EXPECT_EQ(r.message, "probe database '" + path + "' is read-only; the host needs to write it");
}

TEST_F(SqliteProbeStoreTest, FolderThatDoesNotExistCannotBeOpened) {
  // SQLite creates a missing file but not a missing folder.
  SqliteOpenResult r = SqliteProbeStore::open(folder.file("no-such-folder/probes.db"));
  EXPECT_EQ(r.store, nullptr);
  EXPECT_EQ(r.error, OpenError::CannotOpen);
  EXPECT_EQ(r.message.rfind("probe database '", 0), 0u) << r.message;
  EXPECT_NE(r.message.find("cannot be opened"), std::string::npos) << r.message;
}

// A file of schema version 1, as hosts before version 2 wrote it: every new
// probe got the IEC 60751 values as coefficients 1 to 4, and kept them when
// its conversion changed.
constexpr const char* kVersion1Schema =
    "CREATE TABLE probes (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
    " type TEXT NOT NULL CHECK (type IN ('PRT', 'Thermocouple', 'Thermistor', '4-20mA')),"
    " manufacturer TEXT NOT NULL, model TEXT NOT NULL, serial TEXT NOT NULL, recal_day INTEGER NOT NULL,"
    " recal_month INTEGER NOT NULL, recal_year INTEGER NOT NULL, minimum REAL, maximum REAL,"
    " wires INTEGER NOT NULL CHECK (wires IN (3, 4)), conversion TEXT NOT NULL,"
    " its90_form TEXT NOT NULL CHECK (its90_form IN ('T<WTP', 'Hg<T<Ga')));"
    "CREATE TABLE coefficients (probe_id INTEGER NOT NULL REFERENCES probes (id) ON DELETE CASCADE,"
    " number INTEGER NOT NULL CHECK (number >= 1), value REAL NOT NULL,"
    " PRIMARY KEY (probe_id, number)) WITHOUT ROWID;"
    "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
    "PRAGMA application_id = 1448234584; PRAGMA user_version = 1;";

TEST_F(SqliteProbeStoreTest, Version1FileLosesTheIecDefaultsOfProbesWithAnotherConversion) {
  using Coefficients = std::map<unsigned, double>;
  const Coefficients iec = {{1, 100.0}, {2, 3.9083e-3}, {3, -5.775e-7}, {4, -4.183e-12}};
  // Builds what a version 1 file held: the four IEC values with the given ones put over them or
  // added. over({{5, 7.0}}) gives five coefficients, over({{1, -5.0}}) still four.
  auto over = [&iec](Coefficients set) {
    Coefficients all = iec;
    for (auto [n, v] : set) all[n] = v;
    return all;
  };
  struct Case {
    const char* name;
    const char* conversion;
    Coefficients before;
    Coefficients after;
  };
  // The IEC and Callendar-Van Dusen probes keep their four values. With other conversions, values
  // still equal to the defaults go: "linear offset" keeps just its -5. In "polynomial c0 100" the
  // 100 stays, as number 2 was edited, while "type K with a fifth" loses 1 to 4 and keeps 5.
  const Case cases[] = {
      {"IEC untouched", "IEC60751 (2008)", iec, iec},
      {"CVD calibrated", "Callendar-Van Dusen", over({{1, 99.98}, {2, 3.91e-3}}), over({{1, 99.98}, {2, 3.91e-3}})},
      {"thermistor a b", "Steinhart-Hart", over({{1, 1.1e-3}, {2, 2.3e-4}}), {{1, 1.1e-3}, {2, 2.3e-4}}},
      {"polynomial 0 1", "Polynomial", over({{1, 0.0}, {2, 1.0}}), {{1, 0.0}, {2, 1.0}}},
      {"polynomial c0 100", "Polynomial", over({{2, 0.5}}), {{1, 100.0}, {2, 0.5}}},
      {"linear offset", "Linear", over({{1, -5.0}}), {{1, -5.0}}},
      {"loop untouched", "Linear", iec, {}},
      {"ITS-90 without b", "ITS90", over({{1, 25.5}, {2, -1e-4}}), {{1, 25.5}, {2, -1e-4}}},
      {"type K with a fifth", "Type K", over({{5, 7.0}}), {{5, 7.0}}},
  };
  {
    RawConnection raw(path);
    ASSERT_TRUE(raw.run(kVersion1Schema));
    long long id = 0;
    for (const Case& c : cases) {
      ++id;
      const std::string probe = "INSERT INTO probes VALUES (" + std::to_string(id) + ", '" + c.name +
                                "', 'PRT', '', '', '', 1, 1, 1900, NULL, NULL, 4, '" + c.conversion + "', 'T<WTP')";
      ASSERT_TRUE(raw.run(probe.c_str())) << c.name;
      for (auto [n, v] : c.before) {
        char row[160];
        // 17 significant digits bring a double back exactly. With fewer, a value such as 3.9083e-3
        // might no longer equal the default it is compared with.
        std::snprintf(row, sizeof row, "INSERT INTO coefficients VALUES (%lld, %u, %.17g)", id, n, v);
        ASSERT_TRUE(raw.run(row)) << c.name;
      }
    }
  }
  // The raw connection is closed by now; this open carries out the upgrade.
  auto store = openStore();
  ASSERT_NE(store, nullptr);
  int index = 0;
  for (const Case& c : cases) {
    // The ids were given from 1 in the order of the cases, so the store's index follows the same
    // count.
    Probe p;
    ASSERT_TRUE(store->read(++index, p).ok()) << c.name;
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.coefficients, c.after) << c.name;
  }
  // Closes the store, so that the version is read from the file as the upgrade left it.
  store.reset();
  RawConnection raw(path);
  EXPECT_EQ(raw.integer("PRAGMA user_version"), 2);
}

}  // namespace
}  // namespace varnex::host
