/*
 * Runs the instrument as one process: it brings up the simulated lines, then the host's side of
 * the Postbox with its probe database, readings log, measurement cycle and front panel, and last
 * the command channels, then waits for a stop signal and takes them down again. The library is
 * reached through function pointers copied from the loaded exports. HostSide keeps its objects in
 * one Parts struct, in which later members refer to earlier ones. A failure of the Postbox server
 * or of a channel ends the run with exit code 1, while a missing readings log or front panel is
 * reported and the instrument runs on.
 */
#include "HostApplication.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "CalibrationOnCard.h"
#include "ExportPanelBackend.h"
#include "HostCard.h"
#include "HostChannels.h"
#include "ServiceNotify.h"
#include "platform/Settings.h"
#include "platform/StandardOutput.h"
#include "postbox/ExportMeasurer.h"
#include "postbox/HostSetup.h"
#include "postbox/LibraryCalls.h"
#include "postbox/MeasurementCycle.h"
#include "postbox/PostboxServer.h"
#include "postbox/ProbeRequests.h"
#include "postbox/RecentReadings.h"
#include "probedb/OpenProbeStore.h"
#include "readings/ReadingsHub.h"
#include "readings/ReadingsLog.h"
#include "readings/ReadingsRecorder.h"
#include "readings/Stability.h"
#include "simulation/SimulatedLines.h"
#include "web/FrontPanelServer.h"
#include "web/ReadingsRoutes.h"

namespace varnex::host {
namespace {

using platform::printStandardOutput;

// What a request left in the Postbox at the end is answered with.
constexpr const char* kStoppingAnswer = "Error: the host application is stopping\r";

// Copies the pointers as they are, null ones included; HostSide::start asks missingLibraryCalls
// about the result before it makes the Postbox server.
LibraryCalls libraryCallsOf(const Exports& e) {
  LibraryCalls c;
  c.SetUnits = e.SetUnits;
  c.GetUnits = e.GetUnits;
  c.SetChannel = e.SetChannel;
  c.GetChannel = e.GetChannel;
  c.SetRoot2Current = e.SetRoot2Current;
  c.GetRoot2Current = e.GetRoot2Current;
  c.SetRange = e.SetRange;
  c.GetRange = e.GetRange;
  c.SetWires = e.SetWires;
  c.GetWires = e.GetWires;
  c.Initiate = e.Initiate;
  c.GetResult = e.GetResult;
  c.GetRjTemperature = e.GetRjTemperature;
  c.PollForCommand = e.PollForCommand;
  c.GetCommandStrings = e.GetCommandStrings;
  c.SetResponseStrings = e.SetResponseStrings;
  c.GetRemoteStatus = e.GetRemoteStatus;
  c.WaitForCommand = e.WaitForCommand;
  c.CancelWaitForCommand = e.CancelWaitForCommand;
  c.ReportMeasurement = e.ReportMeasurement;
  return c;
}

// The backend keeps its own copy of this table. Of these calls just GetCalIdentification and the
// five constants may be null.
PanelCalls panelCallsOf(const Exports& e) {
  PanelCalls c;
  c.GetID = e.GetID;
  c.GetRemoteStatus = e.GetRemoteStatus;
  c.IsCalibrationValid = e.IsCalibrationValid;
  c.IsPasswordValid = e.IsPasswordValid;
  c.GetPasswordRecoveryKey = e.GetPasswordRecoveryKey;
  c.GetCalIdentification = e.GetCalIdentification;
  c.GetResistanceGain = e.GetResistanceGain;
  c.GetVoltageGain = e.GetVoltageGain;
  c.GetVoltageOffset = e.GetVoltageOffset;
  c.GetCurrentGain = e.GetCurrentGain;
  c.GetRJCOffset = e.GetRJCOffset;
  return c;
}

// The store watch gets what the panel reads, but for GetRemoteStatus, IsPasswordValid and
// GetCalIdentification, which it has no field for here.
CalibrationCalls calibrationCallsOf(const Exports& e) {
  CalibrationCalls c;
  c.GetID = e.GetID;
  c.IsCalibrationValid = e.IsCalibrationValid;
  c.GetPasswordRecoveryKey = e.GetPasswordRecoveryKey;
  c.GetResistanceGain = e.GetResistanceGain;
  c.GetVoltageGain = e.GetVoltageGain;
  c.GetVoltageOffset = e.GetVoltageOffset;
  c.GetCurrentGain = e.GetCurrentGain;
  c.GetRJCOffset = e.GetRJCOffset;
  return c;
}

// How often the host looks whether the calibration in force is on the card.
constexpr std::chrono::milliseconds kStoreWatchPeriod{1000};

bool isLoopback(const std::string& address) {
  return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

// Says at start that time runs faster or slower than real time.
void announceTimeScale() {
  const double scale = platform::timeScale();
  // Real time (exactly 1) prints nothing. A slower scale is shown inverted: 0.5 is told as 2 times
  // slower.
  if (scale > 1.0)
    printStandardOutput("%s: time runs %g times faster (VARNEX_TIME_SCALE)\n", kProgram, scale);
  else if (scale < 1.0)
    printStandardOutput("%s: time runs %g times slower (VARNEX_TIME_SCALE)\n", kProgram, 1.0 / scale);
}

}  // namespace

// Members are built from top to bottom and destroyed from bottom to top, whatever the order in the
// constructor's list. A new member therefore goes below everything it refers to: setup needs
// calls, measurer needs both, and the page at the end goes down first.
struct HostSide::Parts {
  explicit Parts(const Exports& exports)
      : calls(libraryCallsOf(exports)),
        setup(calls),
        measurer(calls, setup),
        storeWatch(calibrationCallsOf(exports), kStoreWatchPeriod) {}

  const LibraryCalls calls;
  HostSetup setup;
  ExportMeasurer measurer;
  // Handed to the cycle and kept by reference in the panel backend, so it must outlive both.
  RecentReadings readings;
  CalibrationStoreWatch storeWatch;
  ProbeStoreChoice probes;
  // The readings log and the live streams, before what feeds them and the
  // page that reads them (they go down after those).
  std::unique_ptr<readings::ReadingsLog> log;
  // Why there is no log, for the page's routes; stays empty when the log has opened.
  std::string logProblem;
  readings::ReadingsHub hub;
  std::unique_ptr<readings::StabilityCriteria> criteria;
  std::unique_ptr<readings::ReadingsRecorder> recorder;
  std::unique_ptr<web::ReadingsRoutes> routes;
  std::unique_ptr<ProbeRequests> requests;
  std::unique_ptr<PostboxServer> server;
  std::unique_ptr<MeasurementCycle> cycle;
  std::unique_ptr<ExportPanelBackend> panelBackend;
  std::unique_ptr<web::FrontPanelServer> panel;
};

HostSide::HostSide(const Options& options, const Exports& exports)
    : options_(options), exports_(exports), parts_(std::make_unique<Parts>(exports)) {}

// After runHost this is the second stop(), so stopping twice must stay harmless for each part.
HostSide::~HostSide() { stop(); }

bool HostSide::start(const std::string& stateFolder) {
  Parts& p = *parts_;
  const std::vector<std::string_view> missing = missingLibraryCalls(p.calls);
  if (!missing.empty()) {
    // Names the first missing call only. It is a string_view, which need not end in a NUL, hence
    // the length given with %.*s.
    std::fprintf(stderr, "%s: the library lacks %.*s, which the Postbox server needs\n", kProgram,
                 static_cast<int>(missing.front().size()), missing.front().data());
    return false;
  }

  const std::string databasePath = stateFolder + "/" + kProbeDatabaseName;
  p.probes = openProbeStore(databasePath);
  // A store that is not persistent does not end the start: its notice is printed, and the same
  // store pointer serves the requests, the cycle and the page.
  if (p.probes.persistent)
    printStandardOutput("%s: probe database %s\n", kProgram, databasePath.c_str());
  else
    std::fprintf(stderr, "%s: %s\n", kProgram, p.probes.notice.c_str());

  // Before the server and the cycle start, so that the measurer already has its reading sink when
  // the first request comes, and the recorder exists for the cycle's context.
  startReadings(stateFolder);
  p.requests = std::make_unique<ProbeRequests>(*p.probes.store, p.measurer);
  p.server = std::make_unique<PostboxServer>(p.calls, *p.requests);
  if (!p.server->start()) {
    std::fprintf(stderr, "%s: the Postbox server did not start\n", kProgram);
    return false;
  }

  p.storeWatch.start();

  std::vector<int> cycleChannels;
  if (!options_.cycle.empty()) {
    // MONitor takes a report of another channel as the cycle passing over its
    // own; readings served to remote clients would break that.
    p.measurer.setReportServedReadings(false);
    // The option is a fraction of seconds: 0.25 becomes 250000000 ns. The longest period the
    // options accept, 86400 s, is 8.64e13 ns and fits easily into 64 bits.
    const auto period = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(options_.cyclePeriodSeconds));
    // The cycle borrows all of these. They stand above it in Parts, and stop() ends the cycle
    // before the server.
    CycleContext context{p.calls, p.setup, p.measurer, *p.probes.store, p.readings, p.server.get(), p.recorder.get()};
    p.cycle = std::make_unique<MeasurementCycle>(context, options_.cycle, period);
    p.cycle->start();
    std::string list;
    for (const CycleChannel& c : options_.cycle) {
      cycleChannels.push_back(c.channel);
      list += (list.empty() ? "" : ", ") + std::to_string(c.channel) + " (" + c.probe + ")";
    }
    printStandardOutput("%s: measuring channel%s %s every %g s\n", kProgram, options_.cycle.size() > 1 ? "s" : "",
                        list.c_str(), options_.cyclePeriodSeconds);
  }

  if (options_.webPort != 0) {
    // The lambdas capture p by reference. That is sound because p names *parts_, which lives on
    // after this function; a local variable must not be captured this way. The store watch is
    // asked at each call, so the page gets the state of that moment.
    p.panelBackend = std::make_unique<ExportPanelBackend>(panelCallsOf(exports_), cycleChannels, p.readings,
                                                          [&p] { return p.storeWatch.unstored(); });
    readings::MetricsSources sources;
    sources.postboxExchanges = [&p] { return p.server->served(); };
    sources.postboxNanoseconds = [&p] { return p.server->servingNanoseconds(); };
    // Set only with a cycle, since the lambda follows p.cycle, which is null otherwise.
    if (p.cycle) sources.cyclePasses = [&p] { return p.cycle->passes(); };
    // p.log may be null here, with the reason in p.logProblem. p.criteria is always set, because
    // startReadings made it.
    p.routes = std::make_unique<web::ReadingsRoutes>(p.log.get(), p.logProblem, p.hub, *p.criteria, sources);
    web::FrontPanelOptions panelOptions;
    panelOptions.address = options_.webAddress;
    panelOptions.port = static_cast<int>(options_.webPort);
    panelOptions.routes = p.routes.get();
    if (!isLoopback(options_.webAddress)) {
      char name[256] = {};
      // Only 255 of the 256 zeroed bytes are offered: gethostname may leave a name it had to cut
      // without its NUL, and the last byte then ends it.
      if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') panelOptions.hostNames.push_back(name);
    }
    p.panel = std::make_unique<web::FrontPanelServer>(*p.panelBackend, *p.probes.store, panelOptions);
    std::string error;
    if (p.panel->start(error)) {
      printStandardOutput("%s: front panel on %s\n", kProgram, p.panel->url().c_str());
      if (!isLoopback(options_.webAddress))
        printStandardOutput("%s: the page is open to other machines on %s, over plain HTTP\n", kProgram,
                            options_.webAddress.c_str());
    } else {
      std::fprintf(stderr, "%s: no front panel: %s\n", kProgram, error.c_str());
      // Dropped so that stop() passes over it. The start as a whole still succeeds.
      p.panel.reset();
    }
  }
  return true;
}

// Makes the criteria and the recorder in every case, the log only when it is wanted and can be
// opened. A null p.log is how the recorder and the routes learn that there is none.
void HostSide::startReadings(const std::string& stateFolder) {
  Parts& p = *parts_;
  const std::string criteriaPath = stateFolder + "/" + kStabilityCriteriaName;
  p.criteria = std::make_unique<readings::StabilityCriteria>(criteriaPath);
  std::string problem;
  // A failed load is only reported; the criteria object stays in use.
  if (!p.criteria->load(problem)) printStandardOutput("%s: %s\n", kProgram, problem.c_str());
  if (options_.keepReadingsDays == 0) {
    p.logProblem = "switched off (--keep-readings 0)";
  } else {
    readings::ReadingsLogOptions logOptions;
    logOptions.keepFor = std::chrono::hours(24) * options_.keepReadingsDays;
    // A megabyte is 2^20 bytes here. The default 4096 gives 4294967296, one more than 32 bits can
    // hold, so the cast must come before the shift.
    logOptions.maxBytes = static_cast<uint64_t>(options_.readingsSizeCapMegabytes) << 20;
    // Each problem is said once, when it begins, and once when it is over.
    logOptions.notice = [](const std::string& text) { printStandardOutput("%s: %s\n", kProgram, text.c_str()); };
    const std::string logPath = stateFolder + "/" + kReadingsLogName;
    p.log = std::make_unique<readings::ReadingsLog>(logPath, logOptions);
    if (p.log->open(problem)) {
      printStandardOutput("%s: readings log %s (kept %u days, at most %u MB)\n", kProgram, logPath.c_str(),
                          options_.keepReadingsDays, options_.readingsSizeCapMegabytes);
    } else {
      p.logProblem = problem;
      p.log.reset();
    }
  }
  p.recorder = std::make_unique<readings::ReadingsRecorder>(p.log.get(), p.hub);
  p.measurer.setReadingSink(p.recorder.get());
}

// Users stop before what they use: the page asks the cycle and the server for their counts, and
// the cycle holds a pointer to the server. The pointers are tested because start() may have
// returned before it made them.
void HostSide::stop() {
  Parts& p = *parts_;
  p.hub.close();  // the event streams end, so that the page's server can stop
  if (p.panel) p.panel->stop();
  if (p.cycle) p.cycle->stop();
  if (p.server) p.server->stop();
  p.storeWatch.stop();
  // After the cycle and the server, so that what they recorded last is flushed too.
  if (p.log) p.log->flush();
}

// For the time when the Postbox server is down but channel threads still run: one of them may be
// waiting for an answer and could not end without it. Each call answers at most one request;
// Channels::stop calls again with each poll.
void HostSide::refuseWaitingRequest() {
  const LibraryCalls& calls = parts_->calls;
  if (calls.PollForCommand == nullptr || calls.PollForCommand() == 0) return;
  char command[64] = {};
  char probe = 0;
  char parameter[64] = {};
  calls.GetCommandStrings(command, &probe, parameter);
  // The name goes back as a C string, so it must end inside the buffer even when that was filled
  // to the last byte.
  command[sizeof command - 1] = '\0';
  calls.SetResponseStrings(command, &probe, kStoppingAnswer);
}

// Gives 0 only when everything started and every channel stopped in time. On leaving, the locals
// go down in reverse order: channels, side, lines.
int runHost(const Options& options, const Exports& exports, StopSignals& stopSignals) {
  std::string stateFolder;
  if (!prepareStateFolder(options, stateFolder)) return 1;
  SimulatedLines lines;  // up before the channels open their ports, down after they stopped
  HostSide side(options, exports);
  Channels channels(exports);
  announceTimeScale();
  // The first failure skips the rest, and the shutdown below runs all the same on whatever had
  // started. The Postbox side comes before the channels, so that the first remote command that
  // needs it finds it served.
  const bool ok = lines.start(options) && side.start(stateFolder) && channels.start(options);
  if (ok) {
    printStandardOutput("%s: running; stop with Ctrl-C, SIGTERM or SIGHUP\n", kProgram);
    notifyReady();
    // The wait is an argument of the print: it blocks here until a signal comes, and its result
    // names that signal in the line.
    printStandardOutput("%s: %s received, stopping\n", kProgram, stopSignals.wait());
  }
  notifyStopping();
  side.stop();
  const bool stopped = channels.stop([&side] { side.refuseWaitingRequest(); });
  lines.stop();
  if (ok && stopped) printStandardOutput("%s: stopped\n", kProgram);
  return ok && stopped ? 0 : 1;
}

}  // namespace varnex::host
