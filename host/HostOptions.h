#pragma once
// The command line of varnex-host.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "postbox/MeasurementCycle.h"

namespace varnex::host {

// The program's name in every message it prints.
inline constexpr const char* kProgram = "varnex-host";

struct Options {
  uint32_t tcpPort = 5025;
  uint32_t serialA = 0;   // COM port number of serial channel A; 0: not started
  uint32_t serialB = 0;   // COM port number of serial channel B; 0: not started
  std::string stateDir;   // empty: the default state folder
  std::string library;    // empty: found beside the executable
  int scannersA = -1;     // simulated scanners on channel A's line; -1: a real line
  int scannersB = -1;     // the same for channel B
  std::string benchFile;  // simulated bench file; empty: VARNEX_SIM_BENCH or the default bench
  // The host's own measurement cycle: its channels in order (none: no cycle)
  // and the time from the start of one pass to the start of the next.
  std::vector<CycleChannel> cycle;
  double cyclePeriodSeconds = 1.0;
  // The browser front panel; port 0: no page.
  uint32_t webPort = 8080;
  std::string webAddress = "127.0.0.1";
  // Print the password slots' recovery keys of the instrument's card and
  // exit, without starting anything.
  bool showRecoveryKeys = false;
  // The readings log (readings.db in the state folder): readings older than
  // keepReadingsDays are deleted (0: no log), and the oldest while the file
  // holds more than readingsSizeCapMegabytes.
  uint32_t keepReadingsDays = 365;
  uint32_t readingsSizeCapMegabytes = 4096;
  // "varnex-host readings export": writes the log's readings as CSV to
  // standard output instead of running the instrument.
  struct ReadingsExport {
    bool requested = false;
    std::string channels;  // "1" or "1,2"; empty: every channel
    std::string from, to;  // empty: an hour before `to`, and now
  } readingsExport;
};

// Reads "--name value" and "--name=value" options into `options`. Returns -1
// when the program is to run; otherwise the exit status it ends with at once
// (0 after printing the help, 2 after a usage error, said on standard error).
int readOptions(int argc, char** argv, Options& options);

}  // namespace varnex::host
