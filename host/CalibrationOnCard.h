#pragma once
// Whether the calibration in force is on the card. A change that the
// library could not write to the history (card out, full or read-only) is in
// force all the same, and is written with the next store that succeeds; the
// host application tells it from the exports and the history itself: the
// record in force (constants, status, the two password digests through
// their recovery keys, model and serial number) against the last line of
// the history on the card.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "calibration/CalibrationRecord.h"

#include "postbox/ExportCalls.h"
#include "postbox/LoopThread.h"

namespace varnex::host {

// The exports read; every pointer must be set.
#define VARNEX_CALIBRATION_CALLS(X) \
  X(GetID)                          \
  X(IsCalibrationValid)             \
  X(GetPasswordRecoveryKey)         \
  X(GetResistanceGain)              \
  X(GetVoltageGain)                 \
  X(GetVoltageOffset)               \
  X(GetCurrentGain)                 \
  X(GetRJCOffset)

struct CalibrationCalls {
  VARNEX_CALIBRATION_CALLS(VARNEX_CALL_FIELD)
  VARNEX_CALL_TABLE_FROM(CalibrationCalls, VARNEX_CALIBRATION_CALLS)
};

// What the history on the card ends with: its last record (the factory
// record when it has no record line) and its count of record lines.
struct CardRecord {
  CalibrationRecord record;
  int32_t count = 0;
};
CardRecord readCardRecord();

// "" when the record in force is the one the history on the card ends with
// (or, with no record line on the card, the factory record); otherwise what
// differs first, for example «current gain 9.900000000E-01 (on the card
// 1.000000000E+00)». Constants are compared as the history writes them. The
// first form reads the card.
std::string unstoredCalibration(const CalibrationCalls& calls);
std::string unstoredCalibration(const CalibrationCalls& calls, const CardRecord& card);

// Looks every `period` whether the calibration in force is on the card, and
// says so on standard output when that changes: "calibration change in
// force but not stored on the card: ..." once a difference has been seen on
// two looks in a row (a store under way is not taken for a failed one), and
// "calibration stored on the card again" when it is gone. The history is
// read again only when one of its files has changed (size, modification
// time or file), not at every look.
class CalibrationStoreWatch {
 public:
  CalibrationStoreWatch(const CalibrationCalls& calls, std::chrono::milliseconds period)
      : calls_(calls), period_(period) {}
  ~CalibrationStoreWatch() { stop(); }
  CalibrationStoreWatch(const CalibrationStoreWatch&) = delete;
  CalibrationStoreWatch& operator=(const CalibrationStoreWatch&) = delete;

  void start();
  void stop() { loop_.stop(); }
  // What is in force but not on the card ("" when all of it is), as last
  // reported; safe from any thread.
  std::string unstored() const;

 private:
  void run(LoopThread::Lock& lock);

  const CalibrationCalls calls_;
  const std::chrono::milliseconds period_;
  // The card as last read, and the state of its history files then; the
  // watch's thread alone uses them.
  CardRecord card_;
  std::string cardState_;
  mutable std::mutex mutex_;
  std::string reported_;  // guarded by mutex_
  LoopThread loop_;
};

}  // namespace varnex::host
