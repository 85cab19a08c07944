#pragma once
// The host application's side of varnex-host, beside the command channels:
// the probe database (probes.db in the state folder), the thread that serves
// the Postbox from it, the measurement cycle of --cycle and the front panel
// page of --web-port, and the watch that reports a calibration change in
// force but not stored on the card. All of it reaches the instrument through
// the library's exports only.

#include <memory>
#include <string>
#include <vector>

#include "HostOptions.h"
#include "LibraryLoader.h"
#include "StopSignals.h"

namespace varnex::host {

// The probe database file in the state folder.
inline constexpr const char* kProbeDatabaseName = "probes.db";
// The readings log and the stability criteria in the state folder.
inline constexpr const char* kReadingsLogName = "readings.db";
inline constexpr const char* kStabilityCriteriaName = "stability.json";

class HostSide {
 public:
  HostSide(const Options& options, const Exports& exports);
  ~HostSide();  // stops what still runs
  HostSide(const HostSide&) = delete;
  HostSide& operator=(const HostSide&) = delete;

  // Opens the probe database and the readings log in `stateFolder` (a file
  // that cannot be used is reported and the host goes on without it: the
  // probes are kept in memory), starts the Postbox server and the
  // calibration store watch, then the cycle when the options name channels,
  // then the page unless its port is 0. A page that cannot listen is
  // reported and the host goes on without it. False, with the reason on
  // standard error, when the Postbox cannot be served (the library lacks a
  // call it needs, or its server does not start).
  bool start(const std::string& stateFolder);
  // Stops the page, the cycle, the Postbox server and the calibration store
  // watch, in that order.
  void stop();
  // After stop, while the channels end: answers a request still waiting in
  // the Postbox with a refusal, so that no command waits for ever.
  void refuseWaitingRequest();

 private:
  struct Parts;
  // The starts, in the order start calls them.
  //
  // False, with the first missing call on standard error, when the library
  // lacks a call the Postbox server needs.
  bool checkLibraryCalls() const;
  // Opens the probe database (a file that cannot be used is reported and the
  // probes are kept in memory).
  void startProbeStore(const std::string& stateFolder);
  // Opens the readings log (a log that cannot be used is reported and the
  // host measures on without it) and reads the stability criteria.
  void startReadings(const std::string& stateFolder);
  // Starts the Postbox server on the probe database; false, with the reason
  // on standard error, when it does not start.
  bool startPostbox();
  // Starts the cycle when the options name channels; its channels in cycle
  // order (none without a cycle).
  std::vector<int> startCycle();
  // Starts the page; a page that cannot listen is reported and left out.
  void startFrontPanel(const std::vector<int>& cycleChannels);

  const Options& options_;
  const Exports& exports_;
  std::unique_ptr<Parts> parts_;
};

// The program once its card, bench and library are ready: the simulated
// lines, the host side and the command channels, until a stop signal; then
// the host side, the channels and the lines go down in turn. Returns the exit
// status (0 after a clean stop).
int runHost(const Options& options, const Exports& exports, StopSignals& stopSignals);

}  // namespace varnex::host
