#pragma once
// The one instrument object of the process, made of the parts that exist
// once: the front-end (its bus, lines, frame and the settings it was last
// switched to), the scanner link, the calibration, the link with the host
// application and the test overrides, with the measurement lock that
// serialises every front-end access and scanner switching. The library's
// object is created by the first call of `instance` and never destroyed;
// tests build fresh ones on a card of their own.
//
// Locks, always in this order: the command lock (a whole command line), the
// measurement lock, the lock of a SerialPort (line reading and scanner
// transactions). The measurement lock is a plain lock that the scanner link
// owns; code that needs it held comes in `...Locked` forms instead of
// taking it again.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "calibration/Calibration.h"
#include "core/LinkedScannerSwitching.h"
#include "hostlink/HostLink.h"
#include "measurement/FrontEnd.h"
#include "measurement/MeasurementSequence.h"
#include "measurement/MeasurementSetup.h"
#include "measurement/TestOverrides.h"
#include "platform/Sync.h"
#include "platform/ThreadSafety.h"
#include "scanner/ScannerLink.h"

namespace varnex {

class MeasurementSystem final : public ChannelRules, public SetupMeasurer {
 public:
  // The instrument; the first call constructs it (up to 7 s for the card).
  // Safe when several threads make the first call together.
  static MeasurementSystem& instance();
  // How many instrument objects have been constructed in this process.
  static int constructionCount();

  // A fresh instrument whose card is under `cardRoot`, which becomes the
  // process's card root (card files are looked up there from now on). For
  // tests; the library itself only ever uses `instance`.
  explicit MeasurementSystem(const std::string& cardRoot);
  ~MeasurementSystem() = default;
  MeasurementSystem(const MeasurementSystem&) = delete;
  MeasurementSystem& operator=(const MeasurementSystem&) = delete;

  // The instrument for the internal channels 1..3, scanner 1..4 for a channel
  // of a scanner that has been found, nothing for every other number.
  std::optional<ChannelOwner> validateChannel(int32_t channel) const override {
    const int32_t owner = scanner::channelOwner(channel, scanner.count());
    if (owner < 0) return std::nullopt;
    return ChannelOwner{owner};
  }

  // One measurement of what `setup` asks for, on its channel, under the
  // measurement lock (MeasurementSequence::measure). Any thread.
  Measured measure(MeasurementSetup& setup) override EXCLUDES(measurementLock()) { return sequence_.measure(setup); }
  // The reference-junction temperature of `channel` in degrees Celsius;
  // false for an invalid channel or a scanner that did not answer. Any thread.
  bool measureRjc(int32_t channel, double& value) EXCLUDES(measurementLock()) {
    return sequence_.measureRjc(channel, value);
  }
  // TEST:CURRent: the range-0 reading of channel 1 in one current direction.
  double testCurrent(bool negative) EXCLUDES(measurementLock()) { return sequence_.testCurrent(negative); }

  // Every front-end access and every scanner switching; the scanner link's.
  platform::Mutex& measurementLock() const RETURN_CAPABILITY(scanner.measurementLock()) {
    return scanner.measurementLock();
  }

  // The bus, the lines, the frame and the settings last applied.
  FrontEnd frontEnd GUARDED_BY(measurementLock());
  ScannerLink scanner;
  Calibration calibration;
  hostlink::HostLink hostLink;
  TestOverrides testOverrides;

 private:
  MeasurementSystem();
  void start();

  LinkedScannerSwitching scannerSwitching_{scanner};
  MeasurementSequence sequence_;
};

}  // namespace varnex
