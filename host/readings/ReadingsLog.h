#pragma once
// The readings log: every reading the host makes, kept in an SQLite file
// (readings.db in the state folder) for as long as the retention allows.
//
// Writing never makes the measurer wait: record() puts the reading in a
// bounded queue and returns; a writer thread of the log's own takes the
// queue every flushPeriod and writes it in one transaction. A full queue
// drops the reading and counts it. The file is in WAL mode with
// synchronous=NORMAL: a killed process loses at most the readings of the
// last flush period, and never leaves the file corrupt.
//
// The writer also keeps the retention: readings older than keepFor, and the
// oldest readings while the file holds more than maxBytes, are deleted a few
// thousand rows at a time between batches, so that no query waits long on
// the write lock; the freed pages are given back to the file system.
//
// A log that cannot be written (disk full, read-only, corrupt) is reported
// once through `notice` and in status(); the readings meanwhile are dropped
// and counted, and writing is tried again every few seconds. Queries read
// through connections of their own, from any thread.
//
// Schema (version kSchemaVersion in user_version, application_id
// kApplicationId): readings(channel, time, value, unit, probe, error),
// keyed by (channel, time) WITHOUT ROWID; time in microseconds since 1970
// (UTC), value NULL for a failed reading, unit, probe and error as ids of
// the labels table, which holds each text once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "readings/LoggedReading.h"

struct sqlite3;

namespace varnex::host::readings {

struct ReadingsLogOptions {
  std::chrono::hours keepFor{365 * 24};
  uint64_t maxBytes = 4ull << 30;
  size_t queueCapacity = 100000;
  std::chrono::milliseconds flushPeriod{250};
  size_t deleteStep = 2000;  // rows per retention step
  // Told once of each problem that stops writing, and when writing works
  // again. Called on the writer thread.
  std::function<void(const std::string&)> notice;
};

struct ReadingsLogStatus {
  bool open = false;       // the file is open
  bool writable = false;   // the last batch (or the open) was written
  std::string problem;     // why not, empty when all is well
  uint64_t written = 0;    // readings written since the start
  uint64_t dropped = 0;    // readings lost: full queue or a failed write
  uint64_t queued = 0;     // waiting for the writer
  uint64_t fileBytes = 0;  // the file's pages in use
  uint64_t deleted = 0;    // readings removed by the retention
};

// One row as a query hands it over: the texts are the log's, valid during
// the call.
struct ReadingRow {
  Micros time = 0;
  int32_t channel = 0;
  double value = 0.0;
  bool ok = true;
  const std::string* unit = nullptr;
  const std::string* probe = nullptr;
  const std::string* error = nullptr;  // null for a good reading
};

class ReadingsLog {
 public:
  static constexpr int kSchemaVersion = 1;
  static constexpr int kApplicationId = 1448235858;  // "VRXR"

  explicit ReadingsLog(std::string path, ReadingsLogOptions options = {});
  ~ReadingsLog();  // writes what is queued, then closes
  ReadingsLog(const ReadingsLog&) = delete;
  ReadingsLog& operator=(const ReadingsLog&) = delete;

  // Opens (or creates) the file and starts the writer. False, with the
  // reason in `problem` (also in status()), when the file cannot be used;
  // record() then drops and counts.
  bool open(std::string& problem);
  // Opens an existing file for queries only (no writer, no retention).
  bool openForReading(std::string& problem);

  // Queues a reading; false when it was dropped. Never blocks on the disk.
  bool record(LoggedReading reading) noexcept;
  // Waits until what was queued before the call has been written or
  // dropped (at most `limit`). True when the queue was emptied.
  bool flush(std::chrono::milliseconds limit = std::chrono::seconds(10));

  ReadingsLogStatus status() const;
  const std::string& path() const { return path_; }

  // Queries, safe from any thread. False, with `error` set, when the log
  // cannot be read.
  //
  // The channels that have readings, ascending.
  bool channels(std::vector<int32_t>& out, std::string& error);
  // Hands `row` the readings of `channel` with from <= time < to, oldest
  // first, from one consistent snapshot, until it returns false.
  bool scan(int32_t channel, Micros from, Micros to, const std::function<bool(const ReadingRow&)>& row,
            std::string& error);
  // The readings of `channel` with after < time < to, oldest first, at most
  // `limit` of them (a page; the next starts after the last one's time).
  bool page(int32_t channel, Micros after, Micros to, size_t limit, std::vector<LoggedReading>& out,
            std::string& error);
  // The file's pages in use, in bytes; the number of readings in it.
  bool size(uint64_t& bytes, uint64_t& readings, std::string& error);

 private:
  struct Reader;
  class ReaderLease;
  bool openFile(bool forWriting, std::string& problem);
  void runWriter();
  bool writeBatch(std::vector<LoggedReading>& batch);
  int64_t labelId(const std::string& text);
  void keepRetention(std::chrono::steady_clock::time_point until);
  void setProblem(const std::string& problem);
  void clearProblem();

  const std::string path_;
  const ReadingsLogOptions options_;

  // The writer's connection and its caches (writer thread only, after open).
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, int64_t> labelIds_;
  std::chrono::steady_clock::time_point nextRetention_{};
  std::chrono::steady_clock::time_point nextRetry_{};
  bool broken_ = false;

  mutable std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::condition_variable flushed_;
  std::vector<LoggedReading> queue_;
  uint64_t enqueued_ = 0;  // readings taken or dropped so far, for flush()
  uint64_t settled_ = 0;   // readings written or dropped so far
  uint64_t flushRequests_ = 0;
  bool stopping_ = false;
  std::thread writer_;

  mutable std::mutex statusMutex_;
  ReadingsLogStatus status_;

  // Readers' connections, lent out one query at a time.
  std::mutex readersMutex_;
  std::vector<sqlite3*> idleReaders_;
  std::atomic<bool> accepting_{false};  // open for writing: record() queues
};

}  // namespace varnex::host::readings
