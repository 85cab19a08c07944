#pragma once
// The probe database in an SQLite file. The file carries a schema version
// (PRAGMA user_version) and the host's application id; opening a file of an
// older version upgrades it step by step, each step in its own transaction.
// Every operation that writes runs in one transaction, so a crash or a
// failure halfway never leaves a half-written probe. Values reach SQL only as
// bound parameters of prepared statements.

#include <memory>
#include <mutex>
#include <string>

#include "probedb/ProbeStore.h"

struct sqlite3;

namespace varnex::host {

struct SqliteOptions {
  // Open for reading only: queries work, every store is refused with
  // ReadOnly. A file that does not exist yet cannot be opened this way.
  bool readOnly = false;
  // How long an operation waits for another program's lock on the file.
  int busyTimeoutMs = 1000;
};

enum class OpenError {
  None,
  CannotOpen,   // missing folder, no permission, not a file
  Locked,       // another program holds a lock on the file
  ReadOnly,     // the file cannot be written (opened for writing)
  Corrupt,      // not an SQLite file, or a damaged one
  ForeignFile,  // an SQLite file of another program
  NewerSchema,  // written by a newer host
};

class SqliteProbeStore;

struct SqliteOpenResult {
  std::unique_ptr<SqliteProbeStore> store;  // null on failure
  OpenError error = OpenError::None;
  std::string message;  // on failure: the file and what is wrong with it
};

class SqliteProbeStore final : public ProbeStore {
 public:
  static constexpr int kSchemaVersion = 2;
  static constexpr int kApplicationId = 0x56524E58;

  // Opens (and creates, unless read-only) the database at `path`. Never
  // throws; a file that cannot be used gives a null store and a message.
  static SqliteOpenResult open(const std::string& path, const SqliteOptions& options = {});

  ~SqliteProbeStore() override;
  SqliteProbeStore(const SqliteProbeStore&) = delete;
  SqliteProbeStore& operator=(const SqliteProbeStore&) = delete;

  std::string description() const override { return "SQLite file " + path_; }
  StoreResult count(int& probes) override;
  using ProbeStore::create;
  StoreResult create(const Probe& probe, int& index) override;
  StoreResult find(std::string_view name, int& index) override;
  StoreResult read(int index, Probe& probe) override;
  StoreResult update(int index, const std::function<StoreResult(Probe&)>& change) override;
  StoreResult remove(int index) override;
  StoreResult cvdForm(CvdForm& form) override;
  StoreResult setCvdForm(CvdForm form) override;

 private:
  SqliteProbeStore(sqlite3* db, std::string path, bool readOnly);

  StoreResult failure(const char* doing) const;
  StoreResult refuseWriteIfReadOnly() const;
  StoreResult idOf(int index, long long& id) const;
  // An operation on probe `index`: under the lock, in a transaction (one
  // that writes, refused on a read-only file, when `writes`), `body(id,
  // transaction)` with the probe's row id; the transaction is rolled back
  // unless `body` commits it.
  template <class Body>
  StoreResult onProbe(int index, bool writes, const Body& body);
  StoreResult readRow(long long id, Probe& probe) const;
  // The probe's row (but its id) and its coefficients.
  StoreResult writeRow(long long id, const Probe& probe) const;
  // Replaces the coefficients of the probe with id `id` by those of `probe`.
  StoreResult writeCoefficients(long long id, const Probe& probe) const;
  StoreResult nameTaken(std::string_view name, long long exceptId, bool& taken) const;

  std::mutex mutex_;  // one transaction at a time on the connection
  sqlite3* db_;
  std::string path_;
  bool readOnly_;
};

}  // namespace varnex::host
