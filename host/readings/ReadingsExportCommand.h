#pragma once
// "varnex-host readings export": the readings of the log in a state folder
// as CSV on standard output (ReadingsCsv.h), read while the host runs or
// not. Messages go to standard error prefixed with the program's name.

#include <cstdio>
#include <string>

namespace varnex::host::readings {

struct ExportRequest {
  std::string logPath;   // the readings.db to read
  std::string channels;  // "1" or "1,2"; empty: every channel
  std::string from, to;  // as the HTTP queries take them; empty: -1h before to, now
};

// Returns the exit status: 0 when all was written, 1 when the log cannot be
// read or the output not written, 2 for a malformed request.
int runReadingsExport(const ExportRequest& request, std::FILE* out, std::FILE* err, const char* program);

}  // namespace varnex::host::readings
