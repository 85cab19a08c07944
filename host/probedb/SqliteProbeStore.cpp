/*
 * Keeps the probes in an SQLite file. open checks that the file is a usable probe database, brings
 * its schema up to date and only then builds the store around the connection. The SQL text and the
 * binding and reading of values all follow kProbeFields, so values meet their columns by order
 * alone. A probe's index is its rank by id, not a stored number. Operations hold mutex_ while they
 * use the connection, and the private helpers rely on their caller for it. Changes to probes run
 * in a transaction that rolls back unless it is committed.
 */
#include "probedb/SqliteProbeStore.h"

#include <sqlite3.h>

#include <exception>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <variant>

#include "probedb/ProbeFields.h"
#include "sqlite/SqliteStatement.h"

namespace varnex::host {

namespace {

using sqlite::Statement;

bool execute(sqlite3* db, const char* sql) { return Statement(db, sql).run(); }

// A transaction that rolls back unless it was committed.
class Transaction {
 public:
  // `immediate` takes the write lock at once (for writes); otherwise the
  // transaction only gives a consistent read.
  Transaction(sqlite3* db, bool immediate) : db_(db), begun_(execute(db, immediate ? "BEGIN IMMEDIATE" : "BEGIN")) {}
  ~Transaction() {
    if (begun_ && !committed_) execute(db_, "ROLLBACK");
  }
  // A copy would try to end the same transaction a second time.
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool begun() const { return begun_; }
  bool commit() {
    // COMMIT can fail and leave the transaction open, for example when the database is busy.
    // committed_ then stays false and the destructor rolls back.
    committed_ = execute(db_, "COMMIT");
    return committed_;
  }

 private:
  sqlite3* db_;
  bool begun_;
  bool committed_ = false;
};

// Schema steps: step n takes a file from version n - 1 to version n. A new
// version adds its step here (ALTER TABLE..., then its user_version).
const std::initializer_list<const char*> kMigrations[] = {
    // 1: probes, their coefficients, database-wide settings.
    {
        "CREATE TABLE probes ("
        " id INTEGER PRIMARY KEY,"
        " name TEXT NOT NULL UNIQUE,"
        " type TEXT NOT NULL CHECK (type IN ('PRT', 'Thermocouple', 'Thermistor', '4-20mA')),"
        " manufacturer TEXT NOT NULL,"
        " model TEXT NOT NULL,"
        " serial TEXT NOT NULL,"
        " recal_day INTEGER NOT NULL,"
        " recal_month INTEGER NOT NULL,"
        " recal_year INTEGER NOT NULL,"
        " minimum REAL,"
        " maximum REAL,"
        " wires INTEGER NOT NULL CHECK (wires IN (3, 4)),"
        " conversion TEXT NOT NULL,"
        " its90_form TEXT NOT NULL CHECK (its90_form IN ('T<WTP', 'Hg<T<Ga')))",
        "CREATE TABLE coefficients ("
        " probe_id INTEGER NOT NULL REFERENCES probes (id) ON DELETE CASCADE,"
        " number INTEGER NOT NULL CHECK (number >= 1),"
        " value REAL NOT NULL,"
        " PRIMARY KEY (probe_id, number)) WITHOUT ROWID",
        "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID",
        "PRAGMA application_id = 1448234584",  // kApplicationId
        "PRAGMA user_version = 1",
    },
    // 2: a probe's coefficients mean something only for its own conversion.
    // Version 1 gave every new probe the IEC 60751 values as coefficients 1
    // to 4 and kept them through a change of conversion. A probe whose
    // conversion is neither IEC 60751 nor Callendar-Van Dusen loses those of
    // 2 to 4 that still hold their IEC value, and its 1 when it holds 100
    // while 2 to 4 held nothing else (the whole set untouched).
    {
        "DELETE FROM coefficients WHERE number = 1 AND value = 100.0"
        " AND probe_id IN (SELECT id FROM probes WHERE conversion NOT IN ('IEC60751 (2008)', 'Callendar-Van Dusen'))"
        " AND NOT EXISTS (SELECT 1 FROM coefficients AS o WHERE o.probe_id = coefficients.probe_id"
        " AND ((o.number = 2 AND o.value <> 3.9083e-3) OR (o.number = 3 AND o.value <> -5.775e-7)"
        " OR (o.number = 4 AND o.value <> -4.183e-12)))",
        "DELETE FROM coefficients WHERE ((number = 2 AND value = 3.9083e-3) OR (number = 3 AND value = -5.775e-7)"
        " OR (number = 4 AND value = -4.183e-12))"
        " AND probe_id IN (SELECT id FROM probes WHERE conversion NOT IN ('IEC60751 (2008)', 'Callendar-Van Dusen'))",
        "PRAGMA user_version = 2",
    },
};
// open uses the file's version as an index into kMigrations, so there must be exactly one step for
// each version up to kSchemaVersion.
static_assert(std::size(kMigrations) == SqliteProbeStore::kSchemaVersion);
// Step 1 holds this number inside its SQL text, where the compiler cannot compare it with the
// constant.
static_assert(SqliteProbeStore::kApplicationId == 1448234584);
static_assert(kIecA == 3.9083e-3 && kIecB == -5.775e-7 && kIecC == -4.183e-12 && kDefaultR0 == 100.0,
              "schema step 2 names the IEC 60751 values");

// The columns of the probes table that the fields of kProbeFields are kept
// in, in their order (the table also has its id); the schema above makes
// them, and a field of each kind takes as many as BindColumns and ReadColumns
// below bind and read.
constexpr size_t columnCount(const ProbeField& field) {
  size_t n = 0;
  // The array has three slots whatever the kind, and unused ones are empty: recalDate counts 3,
  // name 1 and coefficients 0.
  for (const std::string_view& column : field.columns) n += column.empty() ? 0 : 1;
  return n;
}
// BindColumns and ReadColumns advance by a fixed number of columns for each kind, so a row of
// kProbeFields with one too many or too few would shift the values after it into the wrong
// columns. A new kind counts as one column here until it gets a case of its own.
constexpr bool columnsFitKinds() {
  for (const ProbeField& f : kProbeFields) {
    const size_t kind = std::holds_alternative<DateField>(f.kind)           ? 3
                        : std::holds_alternative<CoefficientsField>(f.kind) ? 0
                                                                            : 1;
    if (columnCount(f) != kind) return false;
  }
  return true;
}
static_assert(columnsFitKinds());

// The fields' columns in order, each followed by `suffix` and separated by
// commas: "a, b, c" or "a = ?, b = ?, c = ?". `count` receives how many.
std::string columnList(std::string_view suffix, size_t* count = nullptr) {
  std::string list;
  size_t n = 0;
  // Columns are taken from the front of the array, so a field's empty slots must come last.
  for (const ProbeField& field : kProbeFields)
    for (size_t i = 0; i < columnCount(field); ++i, ++n)
      list += (list.empty() ? "" : ", ") + std::string(field.columns[i]) + std::string(suffix);
  if (count) *count = n;
  return list;
}

// Built on the first call and kept, so the pointer that c_str() gives a Statement stays valid.
// ReadColumns expects exactly this column order, starting at 0.
const std::string& selectProbeSql() {
  static const std::string sql = "SELECT " + columnList("") + " FROM probes WHERE id = ?";
  return sql;
}

const std::string& updateProbeSql() {
  static const std::string sql = "UPDATE probes SET " + columnList(" = ?") + " WHERE id = ?";
  return sql;
}

const std::string& insertProbeSql() {
  static const std::string sql = [] {
    size_t n = 0;
    std::string columns = columnList("", &n);
    std::string values;
    // One placeholder for each column that columnList counted, 13 with the present fields.
    for (size_t i = 0; i < n; ++i) values += i == 0 ? "?" : ", ?";
    return "INSERT INTO probes (" + columns + ") VALUES (" + values + ")";
  }();
  return sql;
}

// Binds a field's value to its columns, from parameter `at` on; `at` moves
// past them.
struct BindColumns {
  Statement& s;
  const Probe& p;
  // A reference, because each field is visited with a new BindColumns and the position must carry
  // over: recalDate takes parameters 6 to 8, so minimum goes to 9.
  int& at;

  void operator()(const TextField& f) const { s.bind(at++, std::string_view(p.*f.member)); }
  // The name is stored, not the enum's number, which is what the schema's CHECK lists. The index
  // must be in range; create and update have run probeProblem by this point.
  void operator()(const ChoiceField& f) const { s.bind(at++, f.names[f.get(p)]); }
  void operator()(const DateField& f) const {
    const RecalDate& d = p.*f.member;
    // Day, month, year is the order of the columns in kProbeFields and of the reading below.
    for (int32_t part : {d.day, d.month, d.year}) s.bind(at++, static_cast<long long>(part));
  }
  void operator()(const LimitField& f) const { s.bind(at++, p.*f.member); }
  void operator()(const CountField& f) const { s.bind(at++, static_cast<long long>(p.*f.member)); }
  void operator()(const ConversionField& f) const { s.bind(at++, std::string_view(p.*f.member)); }
  void operator()(const CoefficientsField&) const {}  // in the coefficients table
};

// Reads a field's value from its columns of a row, from column `at` on; `at`
// moves past them. False for a stored value the field cannot hold.
struct ReadColumns {
  const Statement& s;
  Probe& p;
  // SQLite counts result columns from 0 but parameters from 1, so readRow starts at 0 where
  // writeRow and create start at 1.
  int& at;

  bool operator()(const TextField& f) const {
    p.*f.member = s.text(at++);
    return true;
  }
  bool operator()(const ChoiceField& f) const {
    // A text that is none of the field's names gives false, which readRow reports as a
    // StorageError instead of choosing a value.
    std::optional<size_t> i = nameIndex(f.names, s.text(at++));
    if (i) f.set(p, *i);
    return i.has_value();
  }
  bool operator()(const DateField& f) const {
    RecalDate& d = p.*f.member;
    for (int32_t* part : {&d.day, &d.month, &d.year}) *part = static_cast<int32_t>(s.integer(at++));
    return true;
  }
  bool operator()(const LimitField& f) const {
    // NULL stands for a limit that is not set. SQLite reads NULL as 0.0 when asked for a real, so
    // without this test a missing limit would come back as a limit of zero.
    if (s.isNull(at))
      (p.*f.member).reset();
    else
      p.*f.member = s.real(at);
    ++at;
    return true;
  }
  bool operator()(const CountField& f) const {
    p.*f.member = static_cast<int32_t>(s.integer(at++));
    return true;
  }
  bool operator()(const ConversionField& f) const {
    p.*f.member = s.text(at++);
    return true;
  }
  bool operator()(const CoefficientsField&) const { return true; }  // in the coefficients table
};

// Runs a statement that yields one integer, which may also be a count(*) query. No row counts as a
// failure, and `value` then keeps what it had.
bool pragmaInteger(sqlite3* db, const char* sql, long long& value) {
  Statement s(db, sql);
  if (s.step() != SQLITE_ROW) return false;
  value = s.integer(0);
  return true;
}

OpenError openErrorOf(int rc) {
  // The low byte of an extended result code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and
  // 517 & 0xFF is 5, SQLITE_BUSY.
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return OpenError::Locked;
    case SQLITE_READONLY:
      return OpenError::ReadOnly;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return OpenError::Corrupt;
    default:
      return OpenError::CannotOpen;
  }
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Closes `db`. A statement still open on it (a caller's Statement that is
// about to be finalised) keeps the connection until it is finalised: the
// close never fails and never leaks the connection.
SqliteOpenResult openFailure(sqlite3* db, OpenError error, const std::string& path, const std::string& what) {
  // The text is copied before the close because it belongs to the connection. `db` is null when
  // SQLite could not even allocate the connection.
  std::string detail = db ? sqlite3_errmsg(db) : "out of memory";
  sqlite3_close_v2(db);
  SqliteOpenResult r;
  r.error = error;
  r.message = "probe database " + quoted(path) + " " + what;
  // "not an error" is SQLite's text for success. It is dropped because a refusal of the host's
  // own, such as a foreign application id, has no SQLite error to tell.
  if (!detail.empty() && detail != "not an error") r.message += " (" + detail + ")";
  return r;
}

// What a failed first read of the file means (`code`: the failure's result
// code, by default the connection's last one).
SqliteOpenResult readFailure(sqlite3* db, const std::string& path, int code = -1) {
  // -1 is no SQLite result code, so it can stand for "ask the connection".
  OpenError error = openErrorOf(code == -1 ? sqlite3_extended_errcode(db) : code);
  const char* what = error == OpenError::Locked     ? "is locked by another program"
                     : error == OpenError::Corrupt  ? "is not a usable probe database"
                     : error == OpenError::ReadOnly ? "cannot be written"
                                                    : "cannot be read";
  return openFailure(db, error, path, what);
}

}  // namespace

// The order of the checks matters: version and application id tell whose file it is, quick_check
// whether it is sound, and only then may a schema step write to it. Failures found on the way
// close the connection through openFailure and return a result without a store.
SqliteOpenResult SqliteProbeStore::open(const std::string& path, const SqliteOptions& options) try {
  sqlite3* db = nullptr;
  // SQLITE_OPEN_CREATE allows a missing file; it starts at version 0 with no objects, and the
  // schema steps below fill it.
  int flags = options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // SQLite usually hands out a connection even when the open fails, so it has to be closed here
  // too.
  if (rc != SQLITE_OK) return openFailure(db, openErrorOf(rc), path, "cannot be opened");
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, options.busyTimeoutMs);
  // SQLite may open a file it cannot write as read-only although READWRITE was asked for, so a
  // successful open does not prove that writing is possible.
  if (!options.readOnly && sqlite3_db_readonly(db, "main") == 1)
    return openFailure(db, OpenError::ReadOnly, path, "is read-only; the host needs to write it");

  long long version = 0;
  long long applicationId = 0;
  // SQLite does not read the file's contents while opening it, so a locked file or one that is no
  // database first shows up here.
  if (!pragmaInteger(db, "PRAGMA user_version", version) || !pragmaInteger(db, "PRAGMA application_id", applicationId))
    return readFailure(db, path);
  if (version > kSchemaVersion)
    return openFailure(
        db, OpenError::NewerSchema, path,
        "has schema version " + std::to_string(version) + ", newer than this host's " + std::to_string(kSchemaVersion));
  if (version > 0 && applicationId != kApplicationId)
    return openFailure(db, OpenError::ForeignFile, path, "is the database of another program");
  // A new file has version 0 and an empty sqlite_schema. Version 0 with objects in it means that
  // something else made the file and never set user_version.
  if (version == 0) {
    long long objects = 0;
    if (!pragmaInteger(db, "SELECT count(*) FROM sqlite_schema", objects)) return readFailure(db, path);
    if (objects > 0) return openFailure(db, OpenError::ForeignFile, path, "is the database of another program");
  }
  {
    // quick_check yields the single row "ok" or rows describing the damage, the first of which
    // goes into the message. The block finalises the statement before the upgrade begins.
    Statement check(db, "PRAGMA quick_check");
    if (check.step() != SQLITE_ROW) return readFailure(db, path);
    if (check.text(0) != "ok") return openFailure(db, OpenError::Corrupt, path, "is damaged: " + check.text(0));
  }

  if (version < kSchemaVersion && options.readOnly)
    return openFailure(db, OpenError::ReadOnly, path, "needs a schema upgrade and is open read-only");
  // Each turn takes the file one version further in a transaction of its own: a version 1 file
  // runs kMigrations[1], a new file runs both steps. The version is read from the file again after
  // each turn, so a step done by another program is not repeated.
  while (version < kSchemaVersion) {
    // A failed step is told after its transaction has been rolled back, so
    // that the connection is closed only once nothing uses it any more.
    int failedCode = SQLITE_OK;
    bool upgradeFailed = false;
    {
      Transaction t(db, true);
      long long now = 0;
      // BEGIN IMMEDIATE has taken the write lock, so the version read here holds until the
      // transaction ends; `version` was read without that lock.
      if (!t.begun() || !pragmaInteger(db, "PRAGMA user_version", now)) {
        // Saved at once, because the rollback at the end of the block runs another statement and
        // replaces the connection's error code.
        failedCode = sqlite3_extended_errcode(db);
      } else if (now == version) {  // another program may have done this step meanwhile
        // The last statement of a step sets user_version, so the new number and the changes it
        // stands for are committed together or not at all.
        for (const char* sql : kMigrations[version]) {
          if (!execute(db, sql)) {
            failedCode = sqlite3_extended_errcode(db);
            upgradeFailed = true;
            break;
          }
        }
        if (!upgradeFailed && !t.commit()) failedCode = sqlite3_extended_errcode(db);
      }
    }
    if (upgradeFailed)
      return openFailure(db, openErrorOf(failedCode), path,
                         "could not be upgraded to schema version " + std::to_string(version + 1));
    // This is reached for a failed begin, version read or commit; a failed statement of the step
    // itself was reported just above.
    if (failedCode != SQLITE_OK) return readFailure(db, path, failedCode);
    if (!pragmaInteger(db, "PRAGMA user_version", version)) return readFailure(db, path);
  }
  // SQLite keeps this setting with the connection, not in the file, and ignores it inside a
  // transaction. So it is set at each open, after the upgrades are done.
  if (!execute(db, "PRAGMA foreign_keys = ON")) return readFailure(db, path);

  SqliteOpenResult r;
  r.store.reset(new SqliteProbeStore(db, path, options.readOnly));
  return r;
} catch (const std::exception&) {
  SqliteOpenResult r;
  r.error = OpenError::CannotOpen;
  r.message = "probe database could not be opened (out of memory)";
  return r;
}

SqliteProbeStore::SqliteProbeStore(sqlite3* db, std::string path, bool readOnly)
    : db_(db), path_(std::move(path)), readOnly_(readOnly) {}

// Statements are locals of the methods, so none is left open here; sqlite3_close would refuse to
// close the connection while one was.
SqliteProbeStore::~SqliteProbeStore() { sqlite3_close(db_); }

// Reads the connection's last error, so it must be called before another statement runs on the
// connection.
StoreResult SqliteProbeStore::failure(const char* doing) const {
  int rc = sqlite3_extended_errcode(db_);
  StoreStatus status = (rc & 0xFF) == SQLITE_READONLY ? StoreStatus::ReadOnly : StoreStatus::StorageError;
  return StoreResult::failure(status, std::string(doing) + " failed: " + sqlite3_errmsg(db_));
}

StoreResult SqliteProbeStore::refuseWriteIfReadOnly() const {
  if (!readOnly_) return StoreResult::success();
  return StoreResult::failure(StoreStatus::ReadOnly, "database " + quoted(path_) + " is open read-only");
}

// The id found is sure to match the index only within the caller's transaction, since a deletion
// by another program shifts the indices.
StoreResult SqliteProbeStore::idOf(int index, long long& id) const {
  if (index < 1 || index > kMaxProbes)
    return StoreResult::failure(StoreStatus::NotFound, "no probe " + std::to_string(index));
  // With ids 1, 2 and 4 left after a deletion, index 3 is offset 2 and gives id 4. SQLite gives a
  // new row an id above the highest present, so the order by id is the order of creation.
  Statement s(db_, "SELECT id FROM probes ORDER BY id LIMIT 1 OFFSET ?");
  s.bind(1, static_cast<long long>(index - 1));
  int rc = s.step();
  if (rc == SQLITE_DONE) return StoreResult::failure(StoreStatus::NotFound, "no probe " + std::to_string(index));
  if (rc != SQLITE_ROW) return failure("finding the probe");
  id = s.integer(0);
  return StoreResult::success();
}

// The common frame of read, update and remove: it takes the mutex, begins a transaction, turns the
// index into an id and runs `body` while that id still means the same probe. A body that writes
// must commit `t` itself; returning without that rolls everything back, which is how a failure
// leaves the database unchanged. For a read, the rollback merely ends the transaction.
template <class Body>
StoreResult SqliteProbeStore::onProbe(int index, bool writes, const Body& body) {
  std::lock_guard lock(mutex_);
  if (writes)
    if (StoreResult r = refuseWriteIfReadOnly(); !r.ok()) return r;
  Transaction t(db_, writes);
  if (!t.begun()) return failure("starting the transaction");
  long long id = 0;
  if (StoreResult r = idOf(index, id); !r.ok()) return r;
  return body(id, t);
}

StoreResult SqliteProbeStore::readRow(long long id, Probe& probe) const {
  Statement s(db_, selectProbeSql().c_str());
  s.bind(1, id);
  if (s.step() != SQLITE_ROW) return failure("reading the probe");
  // Filled apart from `probe`, so that a failure half way leaves the caller's object as it was.
  Probe p;
  int at = 0;
  for (const ProbeField& field : kProbeFields)
    if (!std::visit(ReadColumns{s, p, at}, field.kind))
      return StoreResult::failure(StoreStatus::StorageError, "stored probe has an unknown type or form");

  Statement c(db_, "SELECT number, value FROM coefficients WHERE probe_id = ? ORDER BY number");
  c.bind(1, id);
  int rc;
  while ((rc = c.step()) == SQLITE_ROW) p.coefficients[static_cast<unsigned>(c.integer(0))] = c.real(1);
  // The loop stops at any result other than a row, and only SQLITE_DONE means that the
  // coefficients were read to the end.
  if (rc != SQLITE_DONE) return failure("reading the coefficients");
  probe = std::move(p);
  return StoreResult::success();
}

StoreResult SqliteProbeStore::writeRow(long long id, const Probe& p) const {
  Statement s(db_, updateProbeSql().c_str());
  int at = 1;
  for (const ProbeField& field : kProbeFields) std::visit(BindColumns{s, p, at}, field.kind);
  // BindColumns has left `at` one past the last column, at 14 with the present 13 columns, which
  // is the id's place in the UPDATE.
  s.bind(at, id);
  if (!s.run()) return failure("writing the probe");
  return writeCoefficients(id, p);
}

// Replaces the whole set, so a number no longer in the map also leaves the table. It must run
// inside the caller's transaction: a failure after the DELETE would otherwise lose the old values.
StoreResult SqliteProbeStore::writeCoefficients(long long id, const Probe& p) const {
  Statement clear(db_, "DELETE FROM coefficients WHERE probe_id = ?");
  if (!clear.bind(1, id).run()) return failure("writing the coefficients");
  for (const auto& [number, value] : p.coefficients) {
    Statement c(db_, "INSERT INTO coefficients (probe_id, number, value) VALUES (?, ?, ?)");
    if (!c.bind(1, id).bind(2, static_cast<long long>(number)).bind(3, value).run())
      return failure("writing the coefficients");
  }
  return StoreResult::success();
}

// update passes the probe's own id, so that keeping its name is no clash; create passes 0, as
// SQLite numbers new rows from 1. The UNIQUE column would refuse a duplicate too, but as a failed
// statement and not as NameTaken.
StoreResult SqliteProbeStore::nameTaken(std::string_view name, long long exceptId, bool& taken) const {
  Statement s(db_, "SELECT 1 FROM probes WHERE name = ? AND id <> ?");
  int rc = s.bind(1, name).bind(2, exceptId).step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failure("checking the name");
  taken = rc == SQLITE_ROW;
  return StoreResult::success();
}

StoreResult SqliteProbeStore::count(int& probes) try {
  std::lock_guard lock(mutex_);
  long long n = 0;
  if (!pragmaInteger(db_, "SELECT count(*) FROM probes", n)) return failure("counting the probes");
  probes = static_cast<int>(n);
  return StoreResult::success();
} catch (const std::exception&) {
  return StoreResult::failure(StoreStatus::StorageError, "out of memory");
}

StoreResult SqliteProbeStore::create(const Probe& probe, int& index) try {
  std::lock_guard lock(mutex_);
  if (StoreResult r = refuseWriteIfReadOnly(); !r.ok()) return r;
  const std::string_view name = probe.name;
  if (std::string problem = probeProblem(probe); !problem.empty())
    return StoreResult::failure(StoreStatus::InvalidValue, problem);
  // The write lock comes before the count and the name check, so no other program can add a probe
  // between them and the insert.
  Transaction t(db_, true);
  if (!t.begun()) return failure("starting the transaction");
  long long n = 0;
  if (!pragmaInteger(db_, "SELECT count(*) FROM probes", n)) return failure("counting the probes");
  if (n >= kMaxProbes)
    return StoreResult::failure(StoreStatus::Full, "database full (" + std::to_string(kMaxProbes) + " probes)");
  bool taken = false;
  if (StoreResult r = nameTaken(name, 0, taken); !r.ok()) return r;
  if (taken) return StoreResult::failure(StoreStatus::NameTaken, "a probe named '" + probe.name + "' exists");
  Statement insert(db_, insertProbeSql().c_str());
  int at = 1;
  for (const ProbeField& field : kProbeFields) std::visit(BindColumns{insert, probe, at}, field.kind);
  if (!insert.run()) return failure("creating the probe");
  // The id is the one SQLite chose for the row just inserted; the mutex keeps other threads from
  // inserting on this connection in between.
  if (StoreResult r = writeCoefficients(sqlite3_last_insert_rowid(db_), probe); !r.ok()) return r;
  if (!t.commit()) return failure("committing the probe");
  // The new row has the highest id and so comes last: with 4 probes counted, it gets index 5.
  index = static_cast<int>(n) + 1;
  return StoreResult::success();
} catch (const std::exception&) {
  return StoreResult::failure(StoreStatus::StorageError, "out of memory");
}

StoreResult SqliteProbeStore::find(std::string_view name, int& index) try {
  std::lock_guard lock(mutex_);
  // The inner count is the probe's rank by id, the reverse of idOf: with ids 1, 2 and 4, the probe
  // with id 4 gets 3. A single statement sees one state of the database, so it needs no
  // transaction around it.
  Statement s(db_, "SELECT (SELECT count(*) FROM probes AS q WHERE q.id <= p.id) FROM probes AS p WHERE p.name = ?");
  int rc = s.bind(1, name).step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failure("finding the probe");
  index = rc == SQLITE_ROW ? static_cast<int>(s.integer(0)) : 0;
  return StoreResult::success();
} catch (const std::exception&) {
  return StoreResult::failure(StoreStatus::StorageError, "out of memory");
}

StoreResult SqliteProbeStore::read(int index, Probe& probe) try {
  // The transaction makes the id, the row and its coefficients come from the same state of the
  // file, even if another program writes meanwhile.
  return onProbe(index, false, [&](long long id, Transaction&) { return readRow(id, probe); });
} catch (const std::exception&) {
  return StoreResult::failure(StoreStatus::StorageError, "out of memory");
}

StoreResult SqliteProbeStore::update(int index, const std::function<StoreResult(Probe&)>& change) try {
  return onProbe(index, true, [&](long long id, Transaction& t) {
    Probe probe;
    if (StoreResult r = readRow(id, probe); !r.ok()) return r;
    // Nothing has been written yet, so a failure or an exception from `change` discards only the
    // local `probe`. The mutex and the write lock are both held while it runs, so other callers
    // wait for it.
    if (StoreResult r = change(probe); !r.ok()) return r;
    if (std::string problem = probeProblem(probe); !problem.empty())
      return StoreResult::failure(StoreStatus::InvalidValue, problem);
    bool taken = false;
    if (StoreResult r = nameTaken(probe.name, id, taken); !r.ok()) return r;
    if (taken) return StoreResult::failure(StoreStatus::NameTaken, "a probe named '" + probe.name + "' exists");
    if (StoreResult r = writeRow(id, probe); !r.ok()) return r;
    if (!t.commit()) return failure("committing the probe");
    return StoreResult::success();
  });
} catch (const std::exception& e) {
  return StoreResult::failure(StoreStatus::StorageError, e.what());
}

StoreResult SqliteProbeStore::remove(int index) try {
  return onProbe(index, true, [&](long long id, Transaction& t) {
    // The coefficients go before the row they refer to, so the deletion does not depend on the
    // schema's cascade.
    Statement coefficients(db_, "DELETE FROM coefficients WHERE probe_id = ?");
    if (!coefficients.bind(1, id).run()) return failure("deleting the coefficients");
    Statement probe(db_, "DELETE FROM probes WHERE id = ?");
    // No other row needs a change: the later probes move up by one because idOf counts the rows
    // that remain.
    if (!probe.bind(1, id).run()) return failure("deleting the probe");
    if (!t.commit()) return failure("committing the deletion");
    return StoreResult::success();
  });
} catch (const std::exception&) {
  return StoreResult::failure(StoreStatus::StorageError, "out of memory");
}

StoreResult SqliteProbeStore::cvdForm(CvdForm& form) try {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT value FROM settings WHERE key = ?");
  int rc = s.bind(1, std::string_view("cvd_form")).step();
  // No row means that the form has never been set.
  if (rc == SQLITE_DONE) {
    form = CvdForm::Abc;
    return StoreResult::success();
  }
  if (rc != SQLITE_ROW) return failure("reading the CVD form");
  std::optional<CvdForm> stored = cvdFormFromName(s.text(0));
  if (!stored) return StoreResult::failure(StoreStatus::StorageError, "stored CVD form '" + s.text(0) + "' unknown");
  form = *stored;
  return StoreResult::success();
} catch (const std::exception&) {
  return StoreResult::failure(StoreStatus::StorageError, "out of memory");
}

StoreResult SqliteProbeStore::setCvdForm(CvdForm form) try {
  // cvdFormName below uses the value as an array index, so it has to be in range first.
  if (static_cast<size_t>(form) >= kCvdFormNames.size())
    return StoreResult::failure(StoreStatus::InvalidValue, "unknown CVD form");
  std::lock_guard lock(mutex_);
  if (StoreResult r = refuseWriteIfReadOnly(); !r.ok()) return r;
  // SQLite runs a lone statement as a transaction of its own, so none is begun here. The primary
  // key on `key` makes a second call replace the row instead of adding one.
  Statement s(db_, "INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)");
  if (!s.bind(1, std::string_view("cvd_form")).bind(2, cvdFormName(form)).run()) return failure("storing the CVD form");
  return StoreResult::success();
} catch (const std::exception&) {
  return StoreResult::failure(StoreStatus::StorageError, "out of memory");
}

}  // namespace varnex::host
