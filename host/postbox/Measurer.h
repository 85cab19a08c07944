#pragma once
// The measuring side of the host's Postbox answers: the two conversion
// requests, TEMPERATURE_Q and VOLTAGE_Q. ProbeRequests answers every probe
// database request itself and hands these two to a Measurer, which measures
// through the library's exports on the host's own setup and converts with
// the host's conversions (ExportMeasurer). UnavailableMeasurer refuses both,
// for a host that cannot measure.
//
// Answers are plain texts without the CR; ProbeRequests cuts them to what a
// response holds and ends them in CR. An answer the library cannot read as a
// number reaches the remote user as it is, so a refusal says what went wrong
// and starts with "Error: ".

#include <string>
#include <string_view>

namespace varnex::host {

class ProbeStore;

class Measurer {
 public:
  virtual ~Measurer() = default;

  // TEMPERATURE_Q. `description` is the library's measurement description as
  // the host receives it (at most 63 characters): the channel, the probe (a
  // conversion name, or a database index in decimal), the units K, C or F,
  // then for a PRT the range ("115R", "460R") and current ("Root2",
  // "Normal"), for a thermocouple the compensation ("Internal", "None") and
  // "N/A", for a thermistor "500k,N/A", for 4-20 mA "N/A,N/A"; for example
  // "1,3,C,115R,Normal". `probes` is the database a database probe is read
  // from. Answer: the temperature in the requested units as a decimal
  // number, or a message.
  virtual std::string temperature(std::string_view description, ProbeStore& probes) = 0;

  // VOLTAGE_Q. `request` is the reference-junction temperature in "%.3f"
  // form, a comma and the thermocouple's name ("23.125,Type K"). Answer: the
  // thermocouple's thermoelectric voltage at that junction temperature in the
  // unit of the library's voltage result, which the library adds to the
  // voltage it measures; or a message.
  virtual std::string junctionVoltage(std::string_view request, ProbeStore& probes) = 0;
};

// Refuses both requests: the host has no measuring side yet.
class UnavailableMeasurer final : public Measurer {
 public:
  std::string temperature(std::string_view, ProbeStore&) override {
    return "Error: temperature conversion not available on this host";
  }
  std::string junctionVoltage(std::string_view, ProbeStore&) override {
    return "Error: junction voltage conversion not available on this host";
  }
};

}  // namespace varnex::host
