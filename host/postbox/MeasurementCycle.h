#pragma once
// The host's own measurement cycle: it measures its enabled channels in turn,
// each with the probe configured for it, reports every reading with
// ReportMeasurement (so MONitor follows it) and keeps it in RecentReadings.
// A pass starts every period; a pass that takes longer is followed at once by
// the next.
//
// It gives way to remote clients so that the two never fight over the
// instrument: before each channel it waits while the Postbox server is
// answering a request, and while remote mode is on and the server answered a
// TEMPERATURE_Q or VOLTAGE_Q less than `remoteQuiet` ago (a client measuring,
// perhaps READ? with a count, asks again within that time).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversions/Conversions.h"
#include "postbox/ExportMeasurer.h"
#include "postbox/HostSetup.h"
#include "postbox/LibraryCalls.h"
#include "postbox/LoopThread.h"
#include "postbox/PostboxServer.h"
#include "postbox/ReadingSink.h"
#include "postbox/RecentReadings.h"
#include "probedb/ProbeStore.h"

namespace varnex::host {

// The probe that stands for a plain loop-current reading in milliamperes.
inline constexpr std::string_view kLoopCurrentProbe = "4-20mA";

struct CycleChannel {
  int32_t channel = 1;
  // A designation ("IEC60751(4-Wire)", "Type K"...), a database index in
  // decimal, or kLoopCurrentProbe (channel 3: the current in milliamperes).
  std::string probe;
  conversions::TemperatureUnit units = conversions::TemperatureUnit::Celsius;
  uint32_t range = HostSetup::kRange460;  // a PRT's range code, 0 or 1
  bool root2 = false;
  bool compensate = true;  // thermocouple: internal reference junction
  bool operator==(const CycleChannel&) const = default;
};

// Channel 1: Pt100 by IEC 60751, 4 wires, 460 ohm range; channel 2: type K
// with internal compensation; channel 3: the loop current; any other
// channel: as channel 1.
CycleChannel defaultCycleChannel(int32_t channel);

// How a reading's probe is named in the readings log: "probe N" for a
// database index, else the designation as it is.
std::string probeLabel(std::string_view probe);

// "1,2" or "1,2=Type J,3=5": channels in the order to measure them, each with
// the default probe or the one after '='. Empty text: no channel. Nothing,
// with `error` set, for a malformed list or a channel named twice.
std::optional<std::vector<CycleChannel>> parseCycleChannels(std::string_view list, std::string& error);

struct CycleContext {
  const LibraryCalls& calls;  // GetRemoteStatus and ReportMeasurement
  HostSetup& setup;
  ExportMeasurer& measurer;
  ProbeStore& probes;
  RecentReadings& readings;
  const PostboxServer* server = nullptr;  // null: no remote client to give way to
  ReadingSink* log = nullptr;             // null: the readings are not logged
};

class MeasurementCycle {
 public:
  // `remoteQuiet` defaults to the period.
  MeasurementCycle(CycleContext context, std::vector<CycleChannel> channels, std::chrono::nanoseconds period,
                   std::optional<std::chrono::nanoseconds> remoteQuiet = std::nullopt);
  ~MeasurementCycle() { stop(); }
  MeasurementCycle(const MeasurementCycle&) = delete;
  MeasurementCycle& operator=(const MeasurementCycle&) = delete;

  // Starts the cycle's thread; false when it runs already or has no channel.
  bool start();
  // Stops it promptly: the measurement under way ends, no other starts.
  void stop();
  bool running() const { return loop_.running(); }

  // One reading of one configured channel, reported and kept.
  Reading measureChannel(const CycleChannel& channel);
  // True when a remote client is measuring by the rule above.
  bool remoteMeasuring() const;

  const std::vector<CycleChannel>& channels() const { return channels_; }
  std::chrono::nanoseconds period() const { return period_; }
  // Whole passes done, and whether the cycle is waiting for a remote client.
  uint64_t passes() const { return passes_.load(); }
  bool paused() const { return paused_.load(); }

 private:
  // Says once, on standard output, that a pass takes longer than the period.
  void noteSlowPass(std::chrono::nanoseconds length, bool gaveWay);
  void run(LoopThread::Lock& lock);
  // Waits while remoteMeasuring(); false when asked to stop meanwhile.
  bool giveWay(LoopThread::Lock& lock);

  CycleContext context_;
  const std::vector<CycleChannel> channels_;
  const std::chrono::nanoseconds period_;
  const std::chrono::nanoseconds remoteQuiet_;

  LoopThread loop_;
  std::atomic<uint64_t> passes_{0};
  std::atomic<bool> paused_{false};
  // Written by the cycle's own thread only.
  uint64_t pauses_ = 0;
  bool slowPassNoted_ = false;
};

}  // namespace varnex::host
