#pragma once
// What the browser front panel needs from the instrument. The front panel
// server reads the instrument only through this interface, so that the host
// program can answer it from the library's exports and its own measurement
// cycle, and a test from a fake.
//
// The server calls these from several of its worker threads at once: an
// implementation must be safe to call concurrently. None of them may throw.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnex::host::web {

// One reading of the host's measurement cycle.
struct PanelReading {
  int channel = 0;
  double value = 0.0;
  std::string unit;   // as the reading is reported ("C", "K", "F", "ohm", "V", "mA"...)
  double time = 0.0;  // seconds since the Unix epoch
};

class PanelBackend {
 public:
  virtual ~PanelBackend() = default;

  // The instrument's identification text, as *IDN? answers it.
  virtual std::string identification() = 0;
  // True while a remote client holds the instrument in remote mode.
  virtual bool remoteMode() = 0;
  // True when the instrument is calibrated; otherwise false, and `code`
  // receives the calibration status (the mask of adjusted constants).
  virtual bool calibrationStatus(uint32_t& code) = 0;
  // What calibration change is in force but not stored on the card (a
  // failed card write), "" when everything in force is stored.
  virtual std::string unstoredCalibration() { return {}; }
  // Who calibrated the instrument, where and at what temperature, as the
  // calibration record has it ("name,company,location,temperature"); "" when
  // not known.
  virtual std::string calibrationIdentification() { return {}; }
  // The calibration constants in force, each with its name, in the order of
  // the calibration record; empty when not known.
  virtual std::vector<std::pair<std::string, double>> calibrationConstants() { return {}; }
  // Whether `password` is the probe database password. The text is not kept.
  virtual bool checkProbePassword(std::string_view password) = 0;
  // A text that changes whenever one of the instrument's passwords changes
  // (a new password, a factory reset), for ending the sessions opened
  // before; never shown.
  virtual std::string passwordState() = 0;
  // The channels the measurement cycle measures, in cycle order.
  virtual std::vector<int> enabledChannels() = 0;
  // The newest readings of `channel`, at most `max`, oldest first.
  virtual std::vector<PanelReading> recentReadings(int channel, size_t max) = 0;
};

}  // namespace varnex::host::web
