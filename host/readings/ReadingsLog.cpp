/*
 * Stores readings in an SQLite file through one writer thread and reads them back over separate
 * read-only connections. record() puts a reading in a bounded queue; runWriter() swaps the queue
 * out, has writeBatch() write it as one transaction and then lets keepRetention() delete what is
 * too old or too much. Once open() has started the writer, the writing connection and the label
 * ids are its own until the destructor has joined it. Queries borrow a connection through
 * ReaderLease. Where the queue's and the status's mutex are both held, the queue's is taken first.
 */
#include "readings/ReadingsLog.h"

#include <sqlite3.h>
#include <unistd.h>

#include <initializer_list>
#include <iterator>
#include <utility>

#include "readings/ReadingTime.h"
#include "sqlite/SqliteStatement.h"

namespace varnex::host::readings {

namespace {

using sqlite::Statement;

bool execute(sqlite3* db, const char* sql) { return Statement(db, sql).run(); }

bool pragmaInteger(sqlite3* db, const char* sql, long long& value) {
  Statement s(db, sql);
  if (s.step() != SQLITE_ROW) return false;
  value = s.integer(0);
  return true;
}

// Schema steps: step n takes a file from version n - 1 to version n.
const std::initializer_list<const char*> kMigrations[] = {
    // 1: the readings and the texts they name.
    {
        "CREATE TABLE labels (id INTEGER PRIMARY KEY, text TEXT NOT NULL UNIQUE)",
        "CREATE TABLE readings ("
        " channel INTEGER NOT NULL,"
        " time INTEGER NOT NULL,"
        " value REAL,"
        " unit INTEGER NOT NULL,"
        " probe INTEGER NOT NULL,"
        " error INTEGER,"
        " PRIMARY KEY (channel, time)) WITHOUT ROWID",
        "PRAGMA application_id = 1448235858",  // kApplicationId
        "PRAGMA user_version = 1",
    },
};
// openFile() indexes the steps up to kSchemaVersion, so a step added without raising the version,
// or the reverse, stops the build.
static_assert(std::size(kMigrations) == ReadingsLog::kSchemaVersion);

// What a failed SQLite call means for the log, in a sentence.
std::string describe(sqlite3* db, int rc, const std::string& path) {
  // Extended codes keep the primary code in their low byte: SQLITE_IOERR_WRITE is 778, or 0x30A,
  // and the mask leaves 10, SQLITE_IOERR.
  switch (rc & 0xFF) {
    case SQLITE_FULL:
      return "the disk of the readings log " + path + " is full";
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
      return "the readings log " + path + " cannot be written (read-only)";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return "the readings log " + path + " is damaged or not a readings log";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "the readings log " + path + " is locked by another program";
    case SQLITE_IOERR:
      return "the readings log " + path + " cannot be written (input/output error: the disk may be full or failing)";
    default:
      return "the readings log " + path + " failed: " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  }
}

constexpr std::chrono::seconds kRetryPeriod{5};
constexpr std::chrono::seconds kRetentionPeriod{30};
// Bounds the connections kept open between queries, not the queries running at once.
constexpr size_t kIdleReaders = 8;

}  // namespace

// A reader's connection for the length of one query.
class ReadingsLog::ReaderLease {
 public:
  // Takes the connection last given back, or opens one outside the lock so that other readers need
  // not wait for it. When opening fails, db() is null and openError() says why; callers check this
  // before they prepare anything.
  explicit ReaderLease(ReadingsLog& log) : log_(log) {
    {
      std::lock_guard lock(log.readersMutex_);
      if (!log.idleReaders_.empty()) {
        db_ = log.idleReaders_.back();
        log.idleReaders_.pop_back();
        return;
      }
    }
    if (sqlite3_open_v2(log.path_.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      error_ = describe(db_, sqlite3_errcode(db_), log.path_);
      sqlite3_close_v2(db_);
      db_ = nullptr;
      return;
    }
    sqlite3_busy_timeout(db_, 2000);
  }
  // Gives the connection back for the next query unless one failed on it or enough are idle. The
  // queries declare their statements after the lease, so these are destroyed before the connection
  // can pass to another thread.
  ~ReaderLease() {
    if (db_ == nullptr) return;
    if (!failed_) {
      std::lock_guard lock(log_.readersMutex_);
      if (log_.idleReaders_.size() < kIdleReaders) {
        log_.idleReaders_.push_back(db_);
        return;
      }
    }
    sqlite3_close_v2(db_);
  }
  ReaderLease(const ReaderLease&) = delete;
  ReaderLease& operator=(const ReaderLease&) = delete;

  sqlite3* db() const { return db_; }
  // Sets `error` for a failed query and closes the connection afterwards.
  bool fail(int rc, std::string& error) {
    failed_ = true;
    error = describe(db_, rc, log_.path_);
    return false;
  }
  const std::string& openError() const { return error_; }

 private:
  ReadingsLog& log_;
  sqlite3* db_ = nullptr;
  bool failed_ = false;
  std::string error_;
};

ReadingsLog::ReadingsLog(std::string path, ReadingsLogOptions options)
    : path_(std::move(path)), options_(std::move(options)) {}

ReadingsLog::~ReadingsLog() {
  if (writer_.joinable()) {
    {
      // Set under the mutex, or the writer could test its condition just before and then sleep
      // through the notification.
      std::lock_guard lock(queueMutex_);
      stopping_ = true;
    }
    queueChanged_.notify_all();
    writer_.join();
  }
  // The read-only connections first: the last connection to close folds the
  // write-ahead log into the file and removes it, which only the writer can.
  for (sqlite3* reader : idleReaders_) sqlite3_close_v2(reader);
  if (db_ != nullptr) {
    execute(db_, "PRAGMA optimize");
    sqlite3_close_v2(db_);
  }
}

// Checks that the file is a readings log before anything in it is changed. For writing it then
// sets the journal mode, brings the schema up to date and keeps the connection in db_; for reading
// it closes the connection again, as each query gets one through ReaderLease.
bool ReadingsLog::openFile(bool forWriting, std::string& problem) {
  if (!forWriting && ::access(path_.c_str(), F_OK) != 0) {
    problem = "there is no readings log " + path_;
    setProblem(problem);
    return false;
  }
  const int flags = forWriting ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path_.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  auto failWith = [&](std::string why) {
    problem = std::move(why);
    sqlite3_close_v2(db);
    setProblem(problem);
    return false;
  };
  if (rc != SQLITE_OK) return failWith(describe(db, rc, path_));
  sqlite3_busy_timeout(db, 5000);
  sqlite3_extended_result_codes(db, 1);
  long long appId = 0, version = 0, tables = 0;
  if (!pragmaInteger(db, "PRAGMA application_id", appId) || !pragmaInteger(db, "PRAGMA user_version", version) ||
      !pragmaInteger(db, "SELECT count(*) FROM sqlite_master", tables))
    return failWith(describe(db, sqlite3_errcode(db), path_));
  if (tables != 0 && appId != kApplicationId)
    return failWith("the file " + path_ + " is not a readings log; it is left as it is");
  if (version > kSchemaVersion)
    return failWith("the readings log " + path_ + " was made by a newer version (schema " + std::to_string(version) +
                    ")");
  if (forWriting) {
    // keepRetention() needs this mode for its incremental_vacuum, and SQLite cannot switch it on
    // later without a full VACUUM.
    if (tables == 0) execute(db, "PRAGMA auto_vacuum = INCREMENTAL");  // before the first table
    {
      Statement wal(db, "PRAGMA journal_mode = WAL");
      if (wal.step() != SQLITE_ROW || wal.text(0) != "wal") return failWith(describe(db, sqlite3_errcode(db), path_));
    }
    execute(db, "PRAGMA synchronous = NORMAL");
    // A new file has version 0 and starts with kMigrations[0]. Each step sets user_version inside
    // its own transaction, so an interrupted step leaves the file at the version before it.
    for (long long step = version; step < kSchemaVersion; ++step) {
      if (!execute(db, "BEGIN IMMEDIATE")) return failWith(describe(db, sqlite3_errcode(db), path_));
      for (const char* sql : kMigrations[step]) {
        if (!execute(db, sql)) {
          // Read first, since the ROLLBACK sets the connection's error code anew.
          const int failed = sqlite3_errcode(db);
          execute(db, "ROLLBACK");
          return failWith(describe(db, failed, path_));
        }
      }
      if (!execute(db, "COMMIT")) {
        const int failed = sqlite3_errcode(db);
        execute(db, "ROLLBACK");
        return failWith(describe(db, failed, path_));
      }
    }
    db_ = db;
  } else {
    if (version < kSchemaVersion) return failWith("the readings log " + path_ + " holds no readings yet");
    sqlite3_close_v2(db);
  }
  std::lock_guard lock(statusMutex_);
  status_.open = true;
  status_.writable = forWriting;
  status_.problem.clear();
  return true;
}

bool ReadingsLog::open(std::string& problem) {
  if (writer_.joinable() || db_ != nullptr) return true;
  const bool opened = openFile(true, problem);
  if (opened) {
    accepting_ = true;
    uint64_t bytes = 0, count = 0;
    std::string ignored;
    if (size(bytes, count, ignored)) {
      std::lock_guard lock(statusMutex_);
      status_.fileBytes = bytes;
    }
  }
  // Started last, as from here on db_ belongs to the writer's thread.
  if (opened) writer_ = std::thread([this] { runWriter(); });
  return opened;
}

bool ReadingsLog::openForReading(std::string& problem) { return openFile(false, problem); }

// Holds the locks just long enough to queue the reading and does not wake the writer, so the
// reading stays queued until the next flush or period. False means that it was dropped: the queue
// is full, the log does not accept readings or memory ran out.
bool ReadingsLog::record(LoggedReading reading) noexcept {
  try {
    std::lock_guard lock(queueMutex_);
    ++enqueued_;
    if (!accepting_.load() || queue_.size() >= options_.queueCapacity) {
      // A refused reading counts as settled at once, or flush() would wait for a batch that never
      // contains it.
      ++settled_;
      std::lock_guard status(statusMutex_);
      ++status_.dropped;
      return false;
    }
    queue_.push_back(std::move(reading));
    return true;
  } catch (...) {
    std::lock_guard status(statusMutex_);
    ++status_.dropped;
    return false;
  }
}

// Waits until as many readings are settled as were enqueued at the call: with 120 enqueued and 100
// settled, a batch of 20 ends the wait. Settled means written or dropped, so true is no proof that
// the readings are in the file; false means that `limit` ran out.
bool ReadingsLog::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(queueMutex_);
  const uint64_t target = enqueued_;
  ++flushRequests_;
  queueChanged_.notify_all();
  return flushed_.wait_for(lock, limit, [&] { return settled_ >= target; });
}

// Takes the two mutexes one after the other: record() takes the status's inside the queue's, and
// nesting them the other way here could deadlock.
ReadingsLogStatus ReadingsLog::status() const {
  ReadingsLogStatus s;
  {
    std::lock_guard lock(statusMutex_);
    s = status_;
  }
  std::lock_guard lock(queueMutex_);
  s.queued = queue_.size();
  return s;
}

// Calls the notice only when the text changes, so a problem that lasts through many retries is
// reported once. The callback runs after the lock is released and may therefore call status().
void ReadingsLog::setProblem(const std::string& problem) {
  bool news = false;
  {
    std::lock_guard lock(statusMutex_);
    news = status_.problem != problem;
    status_.problem = problem;
    status_.writable = false;
  }
  if (news && options_.notice) options_.notice(problem);
}

void ReadingsLog::clearProblem() {
  bool news = false;
  {
    std::lock_guard lock(statusMutex_);
    news = !status_.problem.empty();
    status_.problem.clear();
    status_.writable = true;
  }
  if (news && options_.notice) options_.notice("the readings log " + path_ + " is written again");
}

void ReadingsLog::runWriter() {
  std::vector<LoggedReading> batch;
  std::unique_lock lock(queueMutex_);
  uint64_t handled = 0;  // flush requests seen
  for (;;) {
    // Wakes for a flush or the stop, else once a flush period.
    queueChanged_.wait_for(lock, options_.flushPeriod, [&] { return stopping_ || flushRequests_ != handled; });
    // Noted before the queue is taken: a flush() that comes during the write raises the count
    // again and gets a round of its own.
    handled = flushRequests_;
    const bool stop = stopping_;
    batch.clear();
    batch.swap(queue_);
    queue_.reserve(batch.size());  // so that record() seldom has to grow it
    lock.unlock();
    const size_t count = batch.size();
    if (count != 0) writeBatch(batch);
    // No new deleting step starts after about 40 milliseconds, so the writer soon returns to its
    // queue; nothing is deleted while stopping or after a failed batch.
    if (!stop && db_ != nullptr && !broken_)
      keepRetention(std::chrono::steady_clock::now() + std::chrono::milliseconds(40));
    lock.lock();
    settled_ += count;
    flushed_.notify_all();
    // `stop` was read before the batch was taken, so readings queued during the last write get
    // another round.
    if (stop && queue_.empty()) return;
  }
}

// Stores a text once and returns its id, so that rows hold only numbers. Runs inside
// writeBatch()'s transaction; -1 means that SQLite failed. SQLite numbers these rows from 1, which
// leaves 0 free for writeBatch() to mean no error text.
int64_t ReadingsLog::labelId(const std::string& text) {
  if (auto found = labelIds_.find(text); found != labelIds_.end()) return found->second;
  Statement insert(db_, "INSERT OR IGNORE INTO labels (text) VALUES (?1)");
  if (!insert.bind(1, text).run()) return -1;
  Statement select(db_, "SELECT id FROM labels WHERE text = ?1");
  if (select.bind(1, text).step() != SQLITE_ROW) return -1;
  const int64_t id = select.integer(0);
  labelIds_.emplace(text, id);
  return id;
}

// Writes the batch in one transaction; when a statement fails, the whole batch is rolled back and
// counted as dropped. It is not kept for a retry, so a full disk does not make memory grow.
bool ReadingsLog::writeBatch(std::vector<LoggedReading>& batch) {
  auto drop = [&] {
    std::lock_guard lock(statusMutex_);
    status_.dropped += batch.size();
    return false;
  };
  if (db_ == nullptr) return drop();
  // Within the retry period the file is left alone; the first batch after it is the next try.
  if (broken_ && std::chrono::steady_clock::now() < nextRetry_) return drop();
  auto failed = [&](int rc) {
    const std::string why = describe(db_, rc, path_);
    execute(db_, "ROLLBACK");
    labelIds_.clear();  // ids made in the rolled-back transaction are gone
    broken_ = true;
    nextRetry_ = std::chrono::steady_clock::now() + kRetryPeriod;
    setProblem(why);
    return drop();
  };
  // IMMEDIATE takes the write lock now, so a file locked by another program shows here and not
  // halfway through the batch.
  if (!execute(db_, "BEGIN IMMEDIATE")) return failed(sqlite3_extended_errcode(db_));
  Statement insert(db_,
                   "INSERT OR IGNORE INTO readings (channel, time, value, unit, probe, error)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!insert.prepared()) return failed(insert.rc());
  for (const LoggedReading& r : batch) {
    const int64_t unit = labelId(r.unit);
    const int64_t probe = labelId(r.probe);
    const int64_t error = r.error.empty() ? 0 : labelId(r.error);
    if (unit < 0 || probe < 0 || error < 0) return failed(sqlite3_extended_errcode(db_));
    // Two readings of a channel in the same microsecond: the later one is
    // moved on by a microsecond.
    for (Micros time = r.time, tries = 0; tries < 16; ++time, ++tries) {
      insert.reset();
      insert.bind(1, static_cast<long long>(r.channel)).bind(2, static_cast<long long>(time));
      if (r.ok())
        insert.bind(3, r.value);
      else
        insert.bindNull(3);
      insert.bind(4, static_cast<long long>(unit)).bind(5, static_cast<long long>(probe));
      if (error != 0)
        insert.bind(6, static_cast<long long>(error));
      else
        insert.bindNull(6);
      if (!insert.run()) return failed(insert.rc());
      // One changed row means stored; none means that the key (channel, time) is taken. Three
      // readings at 1000 thus land at 1000, 1001 and 1002.
      if (sqlite3_changes(db_) == 1) break;
    }
  }
  if (!execute(db_, "COMMIT")) return failed(sqlite3_extended_errcode(db_));
  long long pages = 0, freePages = 0, pageSize = 0;
  pragmaInteger(db_, "PRAGMA page_count", pages);
  pragmaInteger(db_, "PRAGMA freelist_count", freePages);
  pragmaInteger(db_, "PRAGMA page_size", pageSize);
  // Free pages stay in the file but do not count: 1000 pages of 4096 bytes with 200 free give
  // 3276800 bytes.
  const auto used = static_cast<uint64_t>((pages - freePages) * pageSize);
  {
    std::lock_guard lock(statusMutex_);
    status_.written += batch.size();
    status_.fileBytes = used;
  }
  if (used > options_.maxBytes) nextRetention_ = {};  // over the cap: the retention runs now
  // Only a commit shows that the file can be written again, so the problem is cleared here and not
  // at the start of the retry.
  if (broken_) {
    broken_ = false;
    clearProblem();
  }
  return true;
}

// Deletes in steps, first by age and then by size, and looks at the clock between them. Work left
// over sets `more`, which lets the writer's next round go on with it instead of waiting for the
// retention period.
void ReadingsLog::keepRetention(std::chrono::steady_clock::time_point until) {
  const auto now = std::chrono::steady_clock::now();
  if (now < nextRetention_) return;
  bool more = false;
  uint64_t deleted = 0;
  // One step: the oldest deleteStep readings of `channel` before `cutoff`.
  auto deleteStep = [&](int64_t channel, Micros cutoff) {
    // Looks for the first reading to spare. With deleteStep 1000 and 2500 old readings it is the
    // 1001st, so 1000 go now and `more` is set; with 500 there is no such row and everything
    // before the cutoff goes.
    Statement bound(db_, "SELECT time FROM readings WHERE channel = ?1 AND time < ?2 ORDER BY time LIMIT 1 OFFSET ?3");
    bound.bind(1, static_cast<long long>(channel))
        .bind(2, static_cast<long long>(cutoff))
        .bind(3, static_cast<long long>(options_.deleteStep));
    Micros upTo = cutoff;
    if (bound.step() == SQLITE_ROW) {
      upTo = bound.integer(0);
      more = true;
    }
    Statement remove(db_, "DELETE FROM readings WHERE channel = ?1 AND time < ?2");
    if (remove.bind(1, static_cast<long long>(channel)).bind(2, static_cast<long long>(upTo)).run())
      deleted += static_cast<uint64_t>(sqlite3_changes(db_));
  };
  auto channels = [&] {
    std::vector<int64_t> list;
    // Jumps along the primary key from one channel to the next greater one, so the cost follows
    // the number of channels, not of readings: channels 1 and 2 take three lookups.
    Statement next(db_, "SELECT channel FROM readings WHERE channel > ?1 ORDER BY channel LIMIT 1");
    for (long long after = INT64_MIN;;) {
      next.reset();
      if (next.bind(1, after).step() != SQLITE_ROW) break;
      after = next.integer(0);
      list.push_back(after);
    }
    return list;
  };

  const Micros cutoff = microsNow() - std::chrono::duration_cast<std::chrono::microseconds>(options_.keepFor).count();
  for (int64_t channel : channels()) {
    deleteStep(channel, cutoff);
    if (std::chrono::steady_clock::now() >= until) break;
  }
  // Over the size: the oldest readings of the channel whose first is oldest.
  long long pages = 0, freePages = 0, pageSize = 0;
  for (int guard = 0; guard < 64 && std::chrono::steady_clock::now() < until; ++guard) {
    if (!pragmaInteger(db_, "PRAGMA page_count", pages) || !pragmaInteger(db_, "PRAGMA freelist_count", freePages) ||
        !pragmaInteger(db_, "PRAGMA page_size", pageSize))
      break;
    if (static_cast<uint64_t>((pages - freePages) * pageSize) <= options_.maxBytes) break;
    int64_t oldestChannel = 0;
    Micros oldest = INT64_MAX;
    for (int64_t channel : channels()) {
      Statement first(db_, "SELECT min(time) FROM readings WHERE channel = ?1");
      // min() over no rows still gives one row, holding NULL.
      if (first.bind(1, static_cast<long long>(channel)).step() == SQLITE_ROW && !first.isNull(0) &&
          first.integer(0) < oldest) {
        oldest = first.integer(0);
        oldestChannel = channel;
      }
    }
    if (oldest == INT64_MAX) break;
    // The cutoff lets in the channel's newest readings too, so the step's own limit decides: the
    // oldest deleteStep go.
    deleteStep(oldestChannel, INT64_MAX);
    more = true;  // look at the size again at once
  }
  if (deleted != 0) {
    // Deleting only frees pages inside the file; this gives up to 2000 of them back to the file
    // system.
    execute(db_, "PRAGMA incremental_vacuum(2000)");
    std::lock_guard lock(statusMutex_);
    status_.deleted += deleted;
    pragmaInteger(db_, "PRAGMA page_count", pages);
    pragmaInteger(db_, "PRAGMA freelist_count", freePages);
    pragmaInteger(db_, "PRAGMA page_size", pageSize);
    status_.fileBytes = static_cast<uint64_t>((pages - freePages) * pageSize);
  }
  nextRetention_ = more ? now : now + kRetentionPeriod;
}

bool ReadingsLog::channels(std::vector<int32_t>& out, std::string& error) {
  out.clear();
  ReaderLease lease(*this);
  if (lease.db() == nullptr) return (error = lease.openError(), false);
  Statement next(lease.db(), "SELECT channel FROM readings WHERE channel > ?1 ORDER BY channel LIMIT 1");
  if (!next.prepared()) return lease.fail(next.rc(), error);
  for (long long after = INT64_MIN;;) {
    next.reset();
    const int rc = next.bind(1, after).step();
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) return lease.fail(rc, error);
    after = next.integer(0);
    out.push_back(static_cast<int32_t>(after));
  }
}

namespace {

// Label texts of one query, with the log's shared cache behind them.
class LabelCache {
 public:
  explicit LabelCache(sqlite3* db) : db_(db) {}
  // The pointer stays valid as long as the cache, since each text has its own allocation. The last
  // id is tried first, which spares the lookup when neighbouring rows share a label. An id without
  // a label gives "?".
  const std::string* text(int64_t id) {
    if (id == lastId_) return last_;
    auto found = texts_.find(id);
    if (found == texts_.end()) {
      Statement s(db_, "SELECT text FROM labels WHERE id = ?1");
      std::string text = s.bind(1, static_cast<long long>(id)).step() == SQLITE_ROW ? s.text(0) : std::string("?");
      found = texts_.emplace(id, std::make_unique<std::string>(std::move(text))).first;
    }
    lastId_ = id;
    last_ = found->second.get();
    return last_;
  }

 private:
  sqlite3* db_;
  std::unordered_map<int64_t, std::unique_ptr<std::string>> texts_;
  int64_t lastId_ = -1;
  const std::string* last_ = nullptr;
};

}  // namespace

// Streams the rows with from <= time < to, oldest first, without collecting them. The row object
// is reused and its text pointers lead into the caches below, so `row` must copy what it keeps.
// When `row` returns false the scan ends early, and that counts as success.
bool ReadingsLog::scan(int32_t channel, Micros from, Micros to, const std::function<bool(const ReadingRow&)>& row,
                       std::string& error) {
  ReaderLease lease(*this);
  if (lease.db() == nullptr) return (error = lease.openError(), false);
  Statement s(lease.db(),
              "SELECT time, value, unit, probe, error FROM readings WHERE channel = ?1 AND time >= ?2 AND time < ?3"
              " ORDER BY time");
  if (!s.prepared()) return lease.fail(s.rc(), error);
  s.bind(1, static_cast<long long>(channel)).bind(2, static_cast<long long>(from)).bind(3, static_cast<long long>(to));
  LabelCache units(lease.db()), probes(lease.db()), errors(lease.db());
  ReadingRow r;
  r.channel = channel;
  for (;;) {
    const int rc = s.step();
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) return lease.fail(rc, error);
    r.time = s.integer(0);
    r.ok = !s.isNull(1);
    r.value = r.ok ? s.real(1) : 0.0;
    r.unit = units.text(s.integer(2));
    r.probe = probes.text(s.integer(3));
    r.error = s.isNull(4) ? nullptr : errors.text(s.integer(4));
    if (!row(r)) return true;
  }
}

// Reads one page with after < time < to. As (channel, time) is unique, a page's last time is
// enough to go on from: with `limit` 2 and readings at 10, 20 and 30, the next call passes 20 and
// gets 30. No connection is held between pages.
bool ReadingsLog::page(int32_t channel, Micros after, Micros to, size_t limit, std::vector<LoggedReading>& out,
                       std::string& error) {
  out.clear();
  ReaderLease lease(*this);
  if (lease.db() == nullptr) return (error = lease.openError(), false);
  // The LEFT JOIN keeps readings without an error, whose column is NULL and matches no label.
  Statement s(lease.db(),
              "SELECT r.time, r.value, u.text, p.text, e.text FROM readings r"
              " JOIN labels u ON u.id = r.unit JOIN labels p ON p.id = r.probe LEFT JOIN labels e ON e.id = r.error"
              " WHERE r.channel = ?1 AND r.time > ?2 AND r.time < ?3 ORDER BY r.time LIMIT ?4");
  if (!s.prepared()) return lease.fail(s.rc(), error);
  s.bind(1, static_cast<long long>(channel))
      .bind(2, static_cast<long long>(after))
      .bind(3, static_cast<long long>(to))
      .bind(4, static_cast<long long>(limit));
  for (;;) {
    const int rc = s.step();
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) return lease.fail(rc, error);
    LoggedReading r;
    r.channel = channel;
    r.time = s.integer(0);
    r.value = s.real(1);
    r.unit = s.text(2);
    r.probe = s.text(3);
    r.error = s.isNull(4) ? std::string() : s.text(4);
    // SQLite stores NaN as NULL, so a reading can come back with neither value nor error; the text
    // marks it as failed.
    if (s.isNull(1) && r.error.empty()) r.error = "Error: no value";
    out.push_back(std::move(r));
  }
}

// Leaves out free pages as the retention does, so `bytes` compares with maxBytes. Both results are
// set only on success. count(*) walks the table, so the call gets slower as the log grows.
bool ReadingsLog::size(uint64_t& bytes, uint64_t& readings, std::string& error) {
  ReaderLease lease(*this);
  if (lease.db() == nullptr) return (error = lease.openError(), false);
  long long pages = 0, freePages = 0, pageSize = 0, count = 0;
  if (!pragmaInteger(lease.db(), "PRAGMA page_count", pages) ||
      !pragmaInteger(lease.db(), "PRAGMA freelist_count", freePages) ||
      !pragmaInteger(lease.db(), "PRAGMA page_size", pageSize) ||
      !pragmaInteger(lease.db(), "SELECT count(*) FROM readings", count))
    return lease.fail(sqlite3_errcode(lease.db()), error);
  bytes = static_cast<uint64_t>((pages - freePages) * pageSize);
  readings = static_cast<uint64_t>(count);
  return true;
}

}  // namespace varnex::host::readings
