#pragma once
// The readings of a range as CSV (RFC 4180: CRLF line ends, a field with a
// comma, a quote or a line end in quotes, its quotes doubled): one header
// line, then one row per reading in time order, the channels merged:
//
//   time,channel,value,unit,probe,error
//   2026-12-25T21:00:00.000000Z,1,22.000104,C,IEC60751(4-Wire),
//   2026-12-25T21:00:01.000000Z,1,,C,IEC60751(4-Wire),Error: ...
//
// Times in ISO 8601 UTC with microseconds; values as the shortest decimal
// that reads back to the same double; a failed reading has no value and its
// error text. The rows are read a page at a time and handed out in chunks,
// so that no export is ever held whole in memory.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "readings/ReadingsLog.h"

namespace varnex::host::readings {

inline constexpr std::string_view kCsvHeader = "time,channel,value,unit,probe,error\r\n";

// Appends `field` to `out` as a CSV field.
void appendCsvField(std::string& out, std::string_view field);
// Appends one reading's row.
void appendCsvRow(std::string& out, const LoggedReading& reading);

class CsvExport {
 public:
  // Readings of `channels` with from <= time < to.
  CsvExport(ReadingsLog& log, std::vector<int32_t> channels, Micros from, Micros to, size_t pageRows = 4096);
  ~CsvExport();
  CsvExport(const CsvExport&) = delete;
  CsvExport& operator=(const CsvExport&) = delete;

  // Appends the next chunk (the header first, then about `chunkBytes` of
  // rows) to `out`. False once everything has been handed out, or on a
  // failed read (then `error` is set).
  bool next(std::string& out, size_t chunkBytes, std::string& error);
  uint64_t rows() const { return rows_; }

 private:
  struct Cursor;
  bool refill(Cursor& cursor, std::string& error);

  ReadingsLog& log_;
  const Micros to_;
  const size_t pageRows_;
  std::vector<std::unique_ptr<Cursor>> cursors_;
  bool headerDone_ = false;
  uint64_t rows_ = 0;
};

// Writes the whole export to `write`, chunk by chunk; false, with `error`
// set, when the log cannot be read or `write` returns false.
bool writeCsv(ReadingsLog& log, const std::vector<int32_t>& channels, Micros from, Micros to,
              const std::function<bool(std::string_view)>& write, std::string& error);

}  // namespace varnex::host::readings
