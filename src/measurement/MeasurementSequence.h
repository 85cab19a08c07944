#pragma once
// One measurement of what a MeasurementSetup asks for, on its channel:
// resistance (4-wire or 3-wire, with current reversal), voltage (two
// halves), current on channel 3, and the reference-junction temperature of
// a channel. Each runs to its end under the measurement lock, switches the
// scanner of a scanner channel, drives the front-end frame by frame and
// applies the calibration constants.
//
// The sequence reaches the rest of the instrument only through
// MeasurementDeps: the front-end, the calibration record, the scanner
// switching (which names the measurement lock), the channel check and the
// test overrides.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "calibration/CalibrationRecord.h"
#include "measurement/FrontEnd.h"
#include "measurement/MeasurementSetup.h"
#include "measurement/TestOverrides.h"
#include "platform/Sync.h"
#include "platform/ThreadSafety.h"

namespace varnex {

// The scanner transactions a measurement needs, and the measurement lock
// they run under. Each close, open or query is one transaction, made with
// the lock held; false when the scanner did not acknowledge (or no found
// scanner serves the channel). The sequence makes at most two attempts and
// calls none of them while `hasScannerPort` is false.
class ScannerSwitching {
 public:
  virtual ~ScannerSwitching() = default;
  // The lock that a whole measurement holds: the one the scanner
  // transactions need and the one that guards the front-end.
  virtual platform::Mutex& measurementLock() const = 0;
  virtual bool hasScannerPort() const = 0;
  virtual bool closePositive(int32_t channel) REQUIRES(measurementLock()) = 0;   // "ORVA:CLOS%d POS\r"
  virtual bool closeNegative(int32_t channel) REQUIRES(measurementLock()) = 0;   // "ORVA:CLOS%d NEG\r"
  virtual bool closeThreeWire(int32_t channel) REQUIRES(measurementLock()) = 0;  // "ORVA:CLOS%d 3WIR\r"
  virtual bool open(int32_t channel) REQUIRES(measurementLock()) = 0;            // "ORVA:OPEN%d\r"
  virtual bool queryRjcTemperature(int32_t channel, double& value)
      REQUIRES(measurementLock()) = 0;  // "ORVA:RJC:TEMP%d?\r"
};

// What the sequence uses of the instrument. Everything but the callback is
// a reference to the instrument's own member.
struct MeasurementDeps {
  FrontEnd& frontEnd GUARDED_BY(scanners.measurementLock());
  const CalibrationRecord& calibration;
  ScannerSwitching& scanners;
  // The owner of a channel's input; nothing for an invalid channel.
  std::function<std::optional<ChannelOwner>(int32_t)> validateChannel;
  const TestOverrides& overrides;
};

// Fixed waits of the sequences, in instrument milliseconds.
inline constexpr uint32_t kForcedResultMs = 300;
inline constexpr uint32_t kSettleMs = 10;
inline constexpr uint32_t kReadSettleMs = 1;
inline constexpr uint32_t kCurrentConversionMs = 160;

// Reference-junction filter: counts averaged, outlier limit in counts
// (0.625 degree) and most slots replaced.
inline constexpr int32_t kRjcSlots = 100;
inline constexpr int32_t kRjcOutlierCounts = 20;
inline constexpr int32_t kRjcMaxReplaced = 10;

// Attempts of one scanner step.
inline constexpr int kScannerAttempts = 2;

class MeasurementSequence {
 public:
  explicit MeasurementSequence(MeasurementDeps deps) : deps_(std::move(deps)) {}

  // Reading: the reading is in the setup's result. NotMeasurable: the
  // function cannot be measured here (current off channel 3, anything but
  // current on channel 3, a resistance range outside 0..5, a bus that never
  // opened); nothing changed. NoAcknowledge: a scanner did not acknowledge
  // twice; result is 0.0 and the applied state is kept.
  Measured measure(MeasurementSetup& setup) EXCLUDES(measurementLock());

  // The reference-junction temperature of `channel` in degrees Celsius:
  // the forced value, a scanner's answer (0.0 without a scanner port) or the
  // internal sensor's, filtered or not, plus the calibration's rjcOffset.
  // False for an invalid channel, a scanner that did not answer twice, or
  // (internal channels) a bus that never opened.
  bool measureRjc(int32_t channel, double& value) EXCLUDES(measurementLock());

  // TEST:CURRent: one 4-wire reading of channel 1 on range 0 with the normal
  // current in one direction (negative: reversed), as resistance in ohms
  // (reading x 2^-28 x the range-0 factor x the range-0 normal gain). The
  // whole switch image is written; the applied state is not changed.
  double testCurrent(bool negative) EXCLUDES(measurementLock());

 private:
  platform::Mutex& measurementLock() const RETURN_CAPABILITY(deps_.scanners.measurementLock()) {
    return deps_.scanners.measurementLock();
  }
  // The steps of a measurement, each under the measurement lock that the
  // public calls take.
  Measured switched(MeasurementSetup& setup) REQUIRES(measurementLock());
  Measured resistance(MeasurementSetup& setup) REQUIRES(measurementLock());
  Measured voltage(MeasurementSetup& setup) REQUIRES(measurementLock());
  void current(MeasurementSetup& setup) REQUIRES(measurementLock());
  // One resistance leg: positive then reversed current; the difference of
  // the two readings, times 2^-29.
  double resistanceLeg() REQUIRES(measurementLock());
  // The board steps of a two-half reading, each sending the frame as it
  // stands. Sends the frame, strobes and waits out the settling time.
  void switchAndSettle() REQUIRES(measurementLock());
  // Switches, settles and starts the first half's conversion with the
  // converter off, then strobes.
  void convertFirstHalf() REQUIRES(measurementLock());
  // Switches, settles and starts the second half's conversion; returns the
  // first half's reading, which the start frame brings back.
  int32_t convertSecondHalf() REQUIRES(measurementLock());
  // Goes idle with the read-result command and strobes; returns the second
  // half's reading.
  int32_t readResult() REQUIRES(measurementLock());
  int32_t internalRjcSum() REQUIRES(measurementLock());
  // One of the switching's transactions on `arguments`: skipped without a
  // scanner port; otherwise at most two attempts.
  template <class... Parameters, class... Arguments>
  bool scannerStep(bool (ScannerSwitching::*step)(Parameters...), Arguments&... arguments) REQUIRES(measurementLock());

  MeasurementDeps deps_;
};

}  // namespace varnex
