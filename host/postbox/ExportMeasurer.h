#pragma once
// The host's measuring side: answers TEMPERATURE_Q and VOLTAGE_Q by measuring
// through the library's exports on the host's own setup and converting with
// the host's conversions, and measures for the host's own measurement cycle.
//
// A temperature: the probe is a designation (IEC 60751 with its standard
// coefficients for "IEC60751(3-Wire)"/"IEC60751(4-Wire)", the thermocouple's
// reference function for "Type X") or a database probe (its type, conversion,
// coefficients, wires, minimum and maximum; the database's Callendar-Van
// Dusen form). The measurand:
//   PRT           resistance on the described range and current;
//   thermistor    resistance on the 500k range;
//   thermocouple  voltage in millivolt, with internal compensation plus the
//                 thermoelectric voltage of the reference junction at the
//                 temperature GetRjTemperature gives;
//   4-20 mA       the current of channel 3 in milliampere, through the
//                 probe's linear or polynomial conversion, or else scaled
//                 from 4 mA = its minimum to 20 mA = its maximum.
// A database probe's minimum and maximum (degrees Celsius) bound the reading,
// except for a scaled 4-20 mA probe, whose scale they are. The answer is the
// temperature in the requested units ("%.6f"), or a message saying why not.
//
// Readings it serves to the library are also reported with
// ReportMeasurement unless that is switched off (see setReportServedReadings).

#include <atomic>
#include <string>
#include <string_view>

#include "postbox/HostSetup.h"
#include "postbox/LibraryCalls.h"
#include "postbox/MeasurementDescription.h"
#include "postbox/Measurer.h"
#include "postbox/ReadingSink.h"
#include "postbox/RecentReadings.h"
#include "probedb/ProbeStore.h"

namespace varnex::host {

class ExportMeasurer final : public Measurer {
 public:
  ExportMeasurer(const LibraryCalls& calls, HostSetup& setup) : calls_(calls), setup_(setup) {}

  std::string temperature(std::string_view description, ProbeStore& probes) override;
  // The request is "<junction temperature in C>,<thermocouple type>"; the
  // answer is the type's thermoelectric voltage at that temperature (junction
  // at 0 degC) in volts ("%.9f"), the unit of the library's voltage result.
  std::string junctionVoltage(std::string_view request, ProbeStore& probes) override;

  // Measures and converts one reading: the temperature in request.units, or
  // the reason in the reading's error. Reports nothing.
  Reading measure(const MeasurementRequest& request, ProbeStore& probes);

  // Hands a reading to MONitor: the value in "%.6f" form and its unit, or the
  // error text and an empty unit.
  void report(const Reading& reading);

  // Whether temperatures served to the library are reported too (on at
  // first). MONitor takes a report of a channel other than the one it waits
  // for, after the last one reported, as the cycle passing over its channel;
  // while the host's own cycle reports, served readings would break that and
  // should not be reported.
  void setReportServedReadings(bool on) { reportServed_.store(on); }
  bool reportsServedReadings() const { return reportServed_.load(); }
  // Where the temperatures served to the library are logged, good or failed
  // (null: nowhere). Set it before the Postbox server starts.
  void setReadingSink(ReadingSink* sink) { sink_.store(sink); }

 private:
  const LibraryCalls& calls_;
  HostSetup& setup_;
  std::atomic<bool> reportServed_{true};
  std::atomic<ReadingSink*> sink_{nullptr};
};

}  // namespace varnex::host
