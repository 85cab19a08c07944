// The readings log's file: what it keeps of a reading, that it is read back
// after a restart, the schema, WAL, a kill, the retention, and the files
// and queues it cannot use.
#include "readings/ReadingsLog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "TempFolder.h"
#include "readings/ReadingTime.h"

namespace varnex::host::readings {
namespace {

using testing::TempFolder;
using namespace std::chrono_literals;

// Exercises ReadingsLog on real files and opens the same files with plain SQLite to see what is in
// them. A reading goes through record() into a queue, from there into the file by the periodic
// writer or by flush(), and comes out through page(); tests therefore flush before they read.
// status() tells how many were written, queued, dropped and deleted. Two tests fork a child,
// because a kill or a limit on file size would strike the test program itself.
constexpr Micros kSecond = 1000000;

// Channel 3 carries a current and the others a temperature, so a test can have two sets of unit
// and probe in one log.
LoggedReading reading(int32_t channel, Micros time, double value, std::string error = {}) {
  LoggedReading r;
  r.channel = channel;
  r.time = time;
  r.value = value;
  r.unit = channel == 3 ? "mA" : "C";
  r.probe = channel == 3 ? "4-20mA" : "IEC60751(4-Wire)";
  r.error = std::move(error);
  return r;
}

// Asks for one page of up to a million rows, more than any test here records, from 1970 on. It
// uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failure
// the caller gets whatever was read.
std::vector<LoggedReading> allOf(ReadingsLog& log, int32_t channel) {
  std::vector<LoggedReading> out;
  std::string error;
  EXPECT_TRUE(log.page(channel, 0, INT64_MAX, 1000000, out, error)) << error;
  return out;
}

// Gives -1 if the file cannot be opened or the query fails or has no row, which no caller expects
// as a result. Opened read-only, so a missing file is not created by looking at it.
long long sqlInteger(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  long long value = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      value = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
  }
  // Also called when the open failed, as SQLite may give out a handle even then. The statement is
  // finalized first, since a connection with an open one is not closed.
  sqlite3_close(db);
  return value;
}

// As sqlInteger, with an empty string for a failure. The text belongs to the statement, so it is
// copied before the statement is finalized.
std::string sqlText(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  std::string value;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      value = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return value;
}

// Notices of a log, as the host would print them.
struct Notices {
  // Guards `said`, since a log may give its notice from another thread than the one that calls
  // all().
  std::mutex mutex;
  std::vector<std::string> said;
  // The function holds a pointer to this object, so a Notices has to be declared before the log
  // that uses it and outlive it.
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& text) {
      std::lock_guard lock(mutex);
      said.push_back(text);
    };
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return said;
  }
};

// Records out of time order on purpose of the checks below: the last reading of channel 1 has the
// time of the first, so it has to move on to t0 + 1 and still come before the failed one a second
// later.
TEST(ReadingsLog, KeepsEveryFieldAndReadsItBackAfterARestart) {
  TempFolder folder;
  const std::string path = folder.file("readings.db");
  const Micros t0 = 1798200000LL * kSecond + 123456;
  {
    ReadingsLog log(path);
    std::string problem;
    ASSERT_TRUE(log.open(problem)) << problem;
    EXPECT_TRUE(log.record(reading(1, t0, 22.000104)));
    EXPECT_TRUE(log.record(reading(1, t0 + kSecond, 0.0, "Error: probe 4 not in database")));
    EXPECT_TRUE(log.record(reading(3, t0 + 2, 11.9998)));
    // The same channel in the same microsecond: both kept, the later moved on.
    EXPECT_TRUE(log.record(reading(1, t0, 22.5)));
    ASSERT_TRUE(log.flush());
    EXPECT_EQ(log.status().written, 4u);
    std::vector<int32_t> read;  // a query leaves a read-only connection open
    ASSERT_TRUE(log.channels(read, problem)) << problem;
  }
  // Closed, the log is one file: the write-ahead log is folded into it.
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
  ReadingsLog again(path);
  std::string problem;
  ASSERT_TRUE(again.openForReading(problem)) << problem;
  std::vector<int32_t> channels;
  ASSERT_TRUE(again.channels(channels, problem));
  EXPECT_EQ(channels, (std::vector<int32_t>{1, 3}));
  const std::vector<LoggedReading> one = allOf(again, 1);
  ASSERT_EQ(one.size(), 3u);
  EXPECT_EQ(one[0].time, t0);
  // Compared exactly: the value is kept as a full double, without rounding.
  EXPECT_EQ(one[0].value, 22.000104);
  EXPECT_EQ(one[0].unit, "C");
  EXPECT_EQ(one[0].probe, "IEC60751(4-Wire)");
  EXPECT_TRUE(one[0].ok());
  EXPECT_EQ(one[1].time, t0 + 1);
  EXPECT_EQ(one[1].value, 22.5);
  EXPECT_EQ(one[2].time, t0 + kSecond);
  EXPECT_EQ(one[2].error, "Error: probe 4 not in database");
  const std::vector<LoggedReading> three = allOf(again, 3);
  ASSERT_EQ(three.size(), 1u);
  EXPECT_EQ(three[0].unit, "mA");
  EXPECT_EQ(three[0].probe, "4-20mA");
}

TEST(ReadingsLog, FileIsWalWithItsSchemaVersionAndTextsKeptOnce) {
  TempFolder folder;
  const std::string path = folder.file("readings.db");
  {
    ReadingsLog log(path);
    std::string problem;
    ASSERT_TRUE(log.open(problem)) << problem;
    // Two channels but one unit and one probe, so 200 uses of a text come down to the two rows of
    // labels counted below.
    for (int i = 0; i < 100; ++i) log.record(reading(1 + i % 2, 1798200000LL * kSecond + i * kSecond, 22.0 + i));
    ASSERT_TRUE(log.flush());
  }
  // SQLite keeps the WAL mode in the file itself, so a connection that never set it sees it as
  // well.
  EXPECT_EQ(sqlText(path, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(sqlInteger(path, "PRAGMA user_version"), ReadingsLog::kSchemaVersion);
  EXPECT_EQ(sqlInteger(path, "PRAGMA application_id"), ReadingsLog::kApplicationId);
  EXPECT_EQ(sqlInteger(path, "SELECT count(*) FROM readings"), 100);
  EXPECT_EQ(sqlInteger(path, "SELECT count(*) FROM labels"), 2);  // "C" and the probe
  EXPECT_EQ(sqlInteger(path, "SELECT count(*) FROM readings WHERE error IS NULL AND value IS NOT NULL"), 100);
}

TEST(ReadingsLog, KillLosesAtMostTheLastFlushPeriodAndNeverCorruptsTheFile) {
  TempFolder folder;
  const std::string path = folder.file("readings.db");
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Writes readings without end, says how many are written.
    ReadingsLogOptions options;
    options.flushPeriod = 50ms;
    ReadingsLog log(path, options);
    std::string problem;
    if (!log.open(problem)) _exit(1);
    for (Micros i = 0;; ++i) {
      log.record(reading(1, 1798200000LL * kSecond + i * 1000, 22.0));
      // Reports only after a flush, so each number sent is of readings already in the file.
      if (i % 500 == 499) {
        log.flush();
        const uint64_t written = log.status().written;
        if (write(pipeFds[1], &written, sizeof written) != sizeof written) _exit(2);
      }
    }
  }
  // With the parent's copy closed, a child that dies early ends the pipe, and the read below fails
  // instead of waiting forever.
  close(pipeFds[1]);
  uint64_t written = 0;
  // At 500 readings a report, the sixth comes after 3000.
  for (int reports = 0; reports < 6; ++reports)
    ASSERT_EQ(read(pipeFds[0], &written, sizeof written), static_cast<ssize_t>(sizeof written));
  // SIGKILL cannot be caught, so the log gets no chance to flush or close.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(pipeFds[0]);
  EXPECT_EQ(sqlText(path, "PRAGMA integrity_check"), "ok");
  // At least, not exactly: the child goes on writing between its last report and the kill.
  EXPECT_GE(sqlInteger(path, "SELECT count(*) FROM readings"), static_cast<long long>(written));
  // And it opens for writing again.
  ReadingsLog log(path);
  std::string problem;
  EXPECT_TRUE(log.open(problem)) << problem;
}

TEST(ReadingsLog, RetentionDeletesReadingsOlderThanTheAgeInSteps) {
  TempFolder folder;
  const std::string path = folder.file("readings.db");
  ReadingsLogOptions options;
  options.keepFor = std::chrono::hours(24);
  options.deleteStep = 100;
  options.flushPeriod = 20ms;
  ReadingsLog log(path, options);
  std::string problem;
  ASSERT_TRUE(log.open(problem)) << problem;
  const Micros now = microsNow();
  // These start 48 hours back and span 1000 s, so even the youngest is far beyond the 24 hours
  // kept. At 100 rows a step they take at least ten steps.
  for (int i = 0; i < 1000; ++i) log.record(reading(1 + i % 2, now - 48LL * 3600 * kSecond + i * kSecond, 1.0));
  for (int i = 0; i < 10; ++i) log.record(reading(1, now - i * kSecond, 2.0));
  ASSERT_TRUE(log.flush());
  // Steps of 100 rows, between batches, until only the young ones are left.
  bool done = false;
  // Deleting goes on in the background after flush() has returned, so this polls for up to 500 *
  // 20 ms, 10 s.
  for (int wait = 0; wait < 500 && !done; ++wait) {
    std::this_thread::sleep_for(20ms);
    done = allOf(log, 1).size() == 10 && allOf(log, 2).empty();
  }
  EXPECT_TRUE(done);
  // Exactly the old ones: none of the ten young readings was deleted on the way.
  EXPECT_EQ(log.status().deleted, 1000u);
}

TEST(ReadingsLog, RetentionKeepsTheFileUnderItsSizeCapByDeletingTheOldest) {
  TempFolder folder;
  const std::string path = folder.file("readings.db");
  ReadingsLogOptions options;
  options.maxBytes = 256 * 1024;
  options.deleteStep = 500;
  options.flushPeriod = 20ms;
  ReadingsLog log(path, options);
  std::string problem;
  ASSERT_TRUE(log.open(problem)) << problem;
  const Micros start = microsNow() - 3600 * kSecond;
  constexpr int kCount = 30000;  // about a megabyte
  for (int i = 0; i < kCount; ++i) log.record(reading(1 + i % 3, start + i * 1000, 22.0 + i));
  ASSERT_TRUE(log.flush());
  bool under = false;
  for (int wait = 0; wait < 500 && !under; ++wait) {
    std::this_thread::sleep_for(20ms);
    uint64_t bytes = 0, count = 0;
    ASSERT_TRUE(log.size(bytes, count, problem)) << problem;
    // An emptied log would be under the cap too, hence the check that some readings are left.
    under = bytes <= options.maxBytes && count > 0;
  }
  EXPECT_TRUE(under);
  // What is left is the newest of each channel.
  for (int32_t channel : {1, 2, 3}) {
    const std::vector<LoggedReading> left = allOf(log, channel);
    ASSERT_FALSE(left.empty());
    EXPECT_LT(left.size(), static_cast<size_t>(kCount / 3));
    // The last three readings, i = 29997 to 29999, go to channels 1, 2 and 3, so the newest of
    // each is no earlier than i = 29997.
    EXPECT_GE(left.back().time, start + (kCount - 3) * 1000);
  }
}

TEST(ReadingsLog, FullQueueDropsAndCountsWithoutBlocking) {
  TempFolder folder;
  ReadingsLogOptions options;
  options.queueCapacity = 10;
  options.flushPeriod = std::chrono::hours(1);  // the writer never comes in time
  ReadingsLog log(folder.file("readings.db"), options);
  std::string problem;
  ASSERT_TRUE(log.open(problem)) << problem;
  int taken = 0;
  // record() gives false once 10 readings wait, so 15 of the 25 are refused, and it returns at
  // once each time.
  for (int i = 0; i < 25; ++i) taken += log.record(reading(1, 1798200000LL * kSecond + i, 1.0)) ? 1 : 0;
  EXPECT_EQ(taken, 10);
  EXPECT_EQ(log.status().dropped, 15u);
  EXPECT_EQ(log.status().queued, 10u);
  // Writes the queue out without waiting for the hour to pass.
  ASSERT_TRUE(log.flush());
  EXPECT_EQ(log.status().written, 10u);
}

TEST(ReadingsLog, ALogThatCannotBeUsedIsSaidOnceAndRecordingGoesOn) {
  struct Case {
    const char* name;
    // Makes the file the log will find; `said` is the part of the message expected for it.
    std::function<void(const std::string& path)> prepare;
    const char* said;
  };
  const Case cases[] = {
      {"not an SQLite file", [](const std::string& p) { std::ofstream(p) << std::string(8192, 'x'); },
       "is damaged or not a readings log"},
      {"another program's database",
       [](const std::string& p) {
         sqlite3* db = nullptr;
         sqlite3_open(p.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE t (x)", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       "is not a readings log"},
      {"a newer schema",
       [](const std::string& p) {
         sqlite3* db = nullptr;
         sqlite3_open(p.c_str(), &db);
         // The application id gets this file past the objection made to the one above, so that the
         // schema version, 9, is what is refused.
         sqlite3_exec(db, "CREATE TABLE t (x); PRAGMA application_id = 1448235858; PRAGMA user_version = 9", nullptr,
                      nullptr, nullptr);
         sqlite3_close(db);
       },
       "made by a newer version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder.file("readings.db");
    c.prepare(path);
    // The bytes are taken before the log sees the file, to compare them after the failed open and
    // the refused readings.
    std::ifstream before(path, std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(before)), {});
    Notices notices;
    ReadingsLogOptions options;
    options.notice = notices.sink();
    ReadingsLog log(path, options);
    std::string problem;
    EXPECT_FALSE(log.open(problem));
    EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
    // After a failed open, record() refuses each reading and counts it as dropped instead of
    // queueing it.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(log.record(reading(1, i, 1.0)));
    EXPECT_EQ(log.status().dropped, 5u);
    EXPECT_EQ(log.status().problem, problem);
    // One notice in all, with the same text that open() gave back; the five refused readings add
    // none.
    EXPECT_EQ(notices.all(), std::vector<std::string>{problem});
    std::ifstream after(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), original);  // left as it was
  }
}

TEST(ReadingsLog, AFileThatCannotGrowIsSaidOnceAndTheMeasurerIsNeverHeld) {
  TempFolder folder;
  const std::string path = folder.file("readings.db");
  // The limit is set in a child, where it cannot hamper the other tests. The child reports by its
  // exit status, as its EXPECTs would not reach the parent.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A file may grow to 256 KiB only: from then on writes fail as on a full
    // disk (the file system says EFBIG instead of ENOSPC).
    signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error; by default the signal would
    // end the process.
    rlimit limit{256 * 1024, 256 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    Notices notices;
    ReadingsLogOptions options;
    options.notice = notices.sink();
    options.flushPeriod = 10ms;
    ReadingsLog log(path, options);
    std::string problem;
    if (!log.open(problem)) _exit(10);
    // Stops at the first problem, or after 200 rounds of 1000 readings if none is reported, which
    // then ends in status 11.
    for (int i = 0; i < 200 && log.status().problem.empty(); ++i) {
      for (int j = 0; j < 1000; ++j) log.record(reading(1, (i * 1000 + j) * 1000LL, 22.0));
      log.flush();
    }
    const ReadingsLogStatus status = log.status();
    if (status.problem.find("cannot be written") == std::string::npos) {
      std::fprintf(stderr, "problem: %s\n", status.problem.c_str());
      _exit(11);
    }
    // Further batches fail as well; the problem is not said again.
    for (int i = 0; i < 5; ++i) {
      log.record(reading(2, i, 1.0));
      log.flush();
    }
    // The text must also be unchanged since the first failure, which `status` holds.
    if (notices.all().size() != 1 || notices.all()[0] != status.problem) _exit(12);
    if (log.status().dropped == 0) _exit(13);
    // _exit runs no destructors, so the log is not closed and the file stays as the failed writes
    // left it; the parent checks it in that state.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // False if a signal ended the child, in which case there is no exit status to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no open, 11: no write failure said, 12: said more than once, 13: no drops";
  EXPECT_EQ(sqlText(path, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace varnex::host::readings
