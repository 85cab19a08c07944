// The readings log at the size of a month: a generator fills a fresh log
// with `days` days of 3 channels at one reading a second (30 days: 7.8
// million readings) in one transaction through one prepared statement, then
// the benchmark measures what the page and the scripts ask of it:
//   - bytes per reading on disk (the file, WAL checkpointed);
//   - a 24-hour window of the 3 channels at 2000 points each, with the
//     statistics of the window (median of several runs);
//   - the CSV export of that window, in rows per second;
//   - writing through ReadingsLog::record at 10 000 readings a second for a
//     few seconds: readings dropped (must be 0), the writer's backlog, and
//     the time a record() call takes the measurer (median, 99th percentile,
//     maximum), against the same calls' floor, a bare clock read;
//   - writing as fast as record() is called, in readings per second.
//
//   readings_bench [--days N] [--folder DIR]
//
// The log is made in a temporary folder (or DIR) and removed afterwards.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "readings/ReadingSeries.h"
#include "readings/ReadingTime.h"
#include "readings/ReadingsCsv.h"
#include "readings/ReadingsLog.h"

namespace {

using namespace varnex::host::readings;
using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

bool run(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Fills `path` (a log made by ReadingsLog) with `days` days of readings of
// channels 1 to 3 ending now, one a second each.
bool generate(const std::string& path, int days, Micros end, uint64_t& rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  run(db, "PRAGMA synchronous = OFF");
  const bool labels = run(db,
                          "INSERT OR IGNORE INTO labels (id, text) VALUES (1, 'C'), (2, 'mA'), "
                          "(3, 'IEC60751(4-Wire)'), (4, 'Type K'), (5, '4-20mA')");
  sqlite3_stmt* insert = nullptr;
  if (!labels || !run(db, "BEGIN") ||
      sqlite3_prepare_v2(db, "INSERT INTO readings (channel, time, value, unit, probe) VALUES (?1, ?2, ?3, ?4, ?5)", -1,
                         &insert, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  const int64_t seconds = static_cast<int64_t>(days) * 86400;
  const Micros start = end - seconds * 1000000;
  rows = 0;
  // Channel by channel, so that each channel's rows are appended in key order.
  for (int channel = 1; channel <= 3; ++channel) {
    const int unit = channel == 3 ? 2 : 1;
    const int probe = channel + 2;
    const double level = channel == 1 ? 22.0 : channel == 2 ? 100.0 : 12.0;
    for (int64_t s = 0; s < seconds; ++s) {
      const Micros time = start + s * 1000000 + channel * 1000 + (s * 7919 % 997);
      const double value = level + 0.01 * std::sin(static_cast<double>(s) / 600.0) + 1e-4 * static_cast<double>(s % 13);
      sqlite3_bind_int(insert, 1, channel);
      sqlite3_bind_int64(insert, 2, time);
      sqlite3_bind_double(insert, 3, value);
      sqlite3_bind_int(insert, 4, unit);
      sqlite3_bind_int(insert, 5, probe);
      if (sqlite3_step(insert) != SQLITE_DONE) {
        std::fprintf(stderr, "insert failed: %s\n", sqlite3_errmsg(db));
        sqlite3_finalize(insert);
        sqlite3_close(db);
        return false;
      }
      sqlite3_reset(insert);
      ++rows;
    }
  }
  sqlite3_finalize(insert);
  const bool ok = run(db, "COMMIT") && run(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int days = 30;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--days") == 0 && i + 1 < argc) {
      days = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) {
      folder = argv[++i];
    } else {
      std::fprintf(stderr, "usage: readings_bench [--days N] [--folder DIR]\n");
      return 2;
    }
  }
  if (days < 1 || days > 400) {
    std::fprintf(stderr, "--days takes 1 to 400\n");
    return 2;
  }
  bool removeFolder = false;
  if (folder.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "readings_bench.XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    folder = pattern;
    removeFolder = true;
  }
  const std::string path = folder + "/readings.db";
  const Micros end = microsNow();
  std::string problem;
  {
    ReadingsLog log(path);
    if (!log.open(problem)) {
      std::fprintf(stderr, "%s\n", problem.c_str());
      return 1;
    }
  }
  uint64_t rows = 0;
  const auto generateStart = Clock::now();
  if (!generate(path, days, end, rows)) return 1;
  const double generateMs = milliseconds(Clock::now() - generateStart);
  const auto fileBytes = std::filesystem::file_size(path);
  std::printf("generated %llu readings (%d days, 3 channels, 1/s) in %.1f s: %.0f readings/s\n",
              static_cast<unsigned long long>(rows), days, generateMs / 1000, rows / (generateMs / 1000));
  std::printf("on disk: %llu bytes, %.1f bytes per reading (goal < 100)\n", static_cast<unsigned long long>(fileBytes),
              static_cast<double>(fileBytes) / static_cast<double>(rows));

  ReadingsLog log(path);
  if (!log.openForReading(problem)) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  const Micros dayMicros = 86400LL * 1000000;
  std::vector<double> windowMs;
  uint64_t points = 0;
  for (int repetition = 0; repetition < 7; ++repetition) {
    const auto start = Clock::now();
    points = 0;
    for (int channel = 1; channel <= 3; ++channel) {
      ReadingSeries series;
      if (!readSeries(log, channel, end - dayMicros, end, 2000, series, problem)) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
      }
      points += series.buckets.size();
    }
    windowMs.push_back(milliseconds(Clock::now() - start));
  }
  std::printf(
      "24-hour window, 3 channels at 2000 points with statistics: median %.1f ms, min %.1f ms (goal < 100),"
      " %llu points\n",
      median(windowMs), *std::min_element(windowMs.begin(), windowMs.end()), static_cast<unsigned long long>(points));

  std::vector<double> exportRates;
  uint64_t exported = 0;
  for (int repetition = 0; repetition < 3; ++repetition) {
    uint64_t bytes = 0;
    const auto start = Clock::now();
    CsvExport csv(log, {1, 2, 3}, end - dayMicros, end);
    std::string chunk;
    for (;;) {
      chunk.clear();
      const bool more = csv.next(chunk, 64 * 1024, problem);
      bytes += chunk.size();
      if (!more) break;
    }
    exported = csv.rows();
    exportRates.push_back(static_cast<double>(exported) / (milliseconds(Clock::now() - start) / 1000));
    (void)bytes;
  }
  std::printf("CSV export of the 24-hour window: %llu rows, median %.0f rows/s (goal > 500000)\n",
              static_cast<unsigned long long>(exported), median(exportRates));

  // Writing: 10 000 readings a second into a fresh log for 5 s.
  const std::string writePath = folder + "/write.db";
  {
    ReadingsLog writer(writePath);
    if (!writer.open(problem)) {
      std::fprintf(stderr, "%s\n", problem.c_str());
      return 1;
    }
    std::vector<double> recordUs, floorUs;
    uint64_t maxQueued = 0;
    const int rate = 10000, seconds = 5;
    const auto begin = Clock::now();
    for (int i = 0; i < rate * seconds; ++i) {
      std::this_thread::sleep_until(begin + std::chrono::microseconds(static_cast<int64_t>(i) * 1000000 / rate));
      LoggedReading r;
      r.time = microsNow();
      r.channel = 1 + i % 3;
      r.value = 22.0 + i * 1e-6;
      r.unit = "C";
      r.probe = "IEC60751(4-Wire)";
      const auto before = Clock::now();
      writer.record(std::move(r));
      const auto after = Clock::now();
      const auto floorAfter = Clock::now();
      recordUs.push_back(std::chrono::duration<double, std::micro>(after - before).count());
      floorUs.push_back(std::chrono::duration<double, std::micro>(floorAfter - after).count());
      if (i % 1000 == 0) maxQueued = std::max<uint64_t>(maxQueued, writer.status().queued);
    }
    writer.flush();
    const ReadingsLogStatus s = writer.status();
    std::printf(
        "writing 10000 readings/s for %d s: %llu written, %llu dropped, backlog at most %llu;"
        " record() median %.2f us, p99 %.2f us, max %.1f us (floor: clock read median %.2f us, p99 %.2f us)\n",
        seconds, static_cast<unsigned long long>(s.written), static_cast<unsigned long long>(s.dropped),
        static_cast<unsigned long long>(maxQueued), median(recordUs), percentile(recordUs, 0.99),
        *std::max_element(recordUs.begin(), recordUs.end()), median(floorUs), percentile(floorUs, 0.99));

    const uint64_t before = s.written;
    const int burst = 500000;
    const auto start = Clock::now();
    int taken = 0;
    for (int i = 0; i < burst; ++i) {
      LoggedReading r;
      r.time = microsNow() + 10'000'000'000LL + i;
      r.channel = 1 + i % 3;
      r.value = 22.0;
      r.unit = "C";
      r.probe = "IEC60751(4-Wire)";
      if (writer.record(std::move(r)))
        ++taken;
      else
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    writer.flush(std::chrono::seconds(60));
    const double ms = milliseconds(Clock::now() - start);
    std::printf("writing as fast as record() is called: %.0f readings/s written (%d of %d taken)\n",
                (writer.status().written - before) / (ms / 1000), taken, burst);
  }
  if (removeFolder) std::filesystem::remove_all(folder);
  return 0;
}
