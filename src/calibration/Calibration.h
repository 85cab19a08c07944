#pragma once
// The instrument's calibration: the record in force (its constants, texts,
// password digests and the calibration lock), the history file it was loaded
// from and is appended to, and the operations that check, apply and store
// every change.
//
// Threads. The measurement sequence reads the constants under the
// instrument's measurement lock from whichever thread measures, and the
// exports reach the calibration from the host application's thread; so every
// operation here that changes the record takes the measurement lock for as
// long as it changes it, and for each of a scanner's RJC-offset exchanges
// (which run in the scanner link's `...Locked` forms, since no thread enters
// the lock twice). Before it releases the lock, a change publishes a copy of the
// record (view()); the readings here (constants, texts, status, lock,
// passwords) read that copy, so that they never wait for a measurement. Code
// that uses record() directly holds the measurement lock, or runs where no
// other thread can reach the instrument (start-up, tests), and calls
// publish() after a change.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/TextBuffer.h"
#include "base/WrongTryLimiter.h"
#include "calibration/CalibrationFile.h"
#include "calibration/CalibrationRecord.h"
#include "calibration/Change.h"
#include "platform/Sync.h"
#include "platform/ThreadSafety.h"
#include "scanner/ScannerLink.h"

namespace varnex {

class Calibration {
 public:
  explicit Calibration(ScannerLink& scanners)
      : scanners_(scanners), view_(std::make_shared<CalibrationRecord>(record_)) {}
  Calibration(const Calibration&) = delete;
  Calibration& operator=(const Calibration&) = delete;

  // The start-up step: waits up to 7000 ms for the card, then loads the last
  // record of the file (loadCalibration). The lock stays as it was: locked.
  void load() EXCLUDES(measurementLock());

  // The record itself, for the measurement sequence (under the measurement
  // lock) and for tests. The analysis cannot tie the sequence's name of the
  // lock (through its scanner switching) to this one, so the contract is the
  // caller's.
  CalibrationRecord& record() NO_THREAD_SAFETY_ANALYSIS { return record_; }
  const CalibrationRecord& record() const NO_THREAD_SAFETY_ANALYSIS { return record_; }
  const CalibrationFile& file() const { return file_; }

  // The record as the last change left it: a copy that stays whole while
  // the record changes. Takes no lock that a measurement holds.
  std::shared_ptr<const CalibrationRecord> view() const;
  // Makes the record as it is now the one view() gives, where no other
  // thread can reach the instrument (start-up, tests); the changes here use
  // publishLocked.
  void publish() NO_THREAD_SAFETY_ANALYSIS { publishLocked(); }

  // --- Checked adjustments ---------------------------------------------------
  // Each checks its value (and channel) against its limit; refused, nothing
  // changes. Otherwise the value and its notes go into the record, the
  // constant's status bit is set and the record is stored.
  // `range` 0..5 and `current` 0 normal, 1 root-2 (range 5 always normal).
  Change adjustResistanceGain(uint32_t range, uint32_t current, double gain, std::string_view note)
      EXCLUDES(measurementLock());
  Change adjustVoltageGain(double gain, std::string_view note1, std::string_view note2) EXCLUDES(measurementLock());
  // Input channel 1 or 2, offset in volts.
  Change adjustVoltageOffset(uint32_t channel, double offset) EXCLUDES(measurementLock());
  Change adjustCurrentGain(double gain, std::string_view note) EXCLUDES(measurementLock());
  // The offset's limit is checked first, then the channel: an internal
  // channel (1..3) sets the one internal offset with its notes; a channel of
  // a found scanner sends the offset to that scanner under the measurement
  // lock (two attempts; Refused when neither is acknowledged; the notes are
  // not used and no bit is set); with no scanner port the scanner step is
  // skipped and counts as done. Any other channel is refused.
  Change adjustRjcOffset(int32_t channel, double offset, std::string_view note1, std::string_view note2,
                         std::string_view note3) EXCLUDES(measurementLock());
  // The RJC offset of an internal channel, or the one a found scanner
  // reports for its channel (two attempts; 0.0 when there is no scanner
  // port). False, with `out` untouched, for any other channel or when the
  // scanner does not answer.
  bool readRjcOffset(int32_t channel, double& out) const EXCLUDES(measurementLock());

  // --- Readings of the constants ------------------------------------------------
  // Range 0..5 (false and `out` untouched otherwise); current 0 normal,
  // non-zero root-2.
  bool getResistanceGain(uint32_t range, uint32_t current, double& out) const;
  void getVoltageGain(double& out) const;
  // Channel 1 or 2: its offset; any other channel: 0.0.
  void getVoltageOffset(uint32_t channel, double& out) const;
  void getCurrentGain(double& out) const;

  // --- Changes that are stored without a check ------------------------------------
  Change changeModel(std::string_view text) EXCLUDES(measurementLock());
  Change changeSerialNumber(std::string_view text) EXCLUDES(measurementLock());
  // A slot other than 0 or 1 changes no digest, yet the record is stored.
  Change changePassword(std::string_view text, int32_t slot) EXCLUDES(measurementLock());
  // Factory reset: the default record (status 0, both digests the factory
  // digest, identification "Not Specified"), the lock kept as it was; stored.
  Change resetCalibration() EXCLUDES(measurementLock());
  // The factory reset of CALibrate:INITialise, given the initialisation
  // text. After kInitialisationTries wrong texts since start-up (a right one
  // counts them afresh) every text is refused without being looked at, until
  // the instrument restarts. Refused changes nothing.
  Change initialise(std::string_view text) EXCLUDES(measurementLock());

  // --- Identification texts (in force until the next stored record) --------------
  void setCalName(std::string_view text) EXCLUDES(measurementLock());
  void setCalCompany(std::string_view text) EXCLUDES(measurementLock());
  void setCalLocation(std::string_view text) EXCLUDES(measurementLock());
  void setCalTemperature(std::string_view text) EXCLUDES(measurementLock());
  // The four in that order; the status of the last copy.
  TextStatus setCalIdentification(std::string_view name, std::string_view company, std::string_view location,
                                  std::string_view temperature) EXCLUDES(measurementLock());
  TextStatus appendCalName(TextBuffer& reply) const;
  TextStatus appendCalCompany(TextBuffer& reply) const;
  TextStatus appendCalLocation(TextBuffer& reply) const;
  TextStatus appendCalTemperature(TextBuffer& reply) const;
  TextStatus appendIdentification(TextBuffer& reply) const;
  TextStatus appendLastIdentification(TextBuffer& reply) const;

  // --- Validity, lock and passwords ----------------------------------------------
  // True when every constant has been adjusted; otherwise false and `code`
  // receives calibrationStatus.
  bool isCalibrationValid(uint32_t& code) const;
  // One lock for the whole instrument: an unlock on one command channel lets
  // the guarded commands of every channel through until the next lock or a
  // restart.
  void lockCalibration() EXCLUDES(measurementLock());
  void unlockCalibration() EXCLUDES(measurementLock());
  bool isCalibrationLocked() const;
  bool isPasswordValid(std::string_view text, int32_t slot) const;
  // The slot's recovery key; see CalibrationRecord::recoveryKey.
  void passwordRecoveryKey(char* buffer, size_t capacity, int32_t slot) const;
  // The pace of wrong passwords per command channel (CALibrate:UNLock,
  // CALibrate:PASSword, PROBe:UNLock; see core/PasswordTries.h).
  WrongTryLimiter& passwordTries() { return passwordTries_; }

 private:
  // The instrument's measurement lock, which the scanner link owns.
  platform::Mutex& measurementLock() const RETURN_CAPABILITY(scanners_.measurementLock()) {
    return scanners_.measurementLock();
  }
  // publish() under the measurement lock.
  void publishLocked() REQUIRES(measurementLock());
  // Appends the record's line and publishes the record.
  Change storeLocked() REQUIRES(measurementLock());
  // Stores the record after an adjustment that returned `adjusted`; a
  // refused adjustment stores nothing.
  Change storeUnlessRefusedLocked(Change adjusted) REQUIRES(measurementLock());

  ScannerLink& scanners_;
  CalibrationRecord record_ GUARDED_BY(measurementLock());
  CalibrationFile file_;
  WrongTryLimiter passwordTries_;
  std::atomic<uint32_t> wrongInitialisations_{0};
  mutable platform::Mutex viewMutex_;  // guards view_ alone; never held while measuring
  std::shared_ptr<const CalibrationRecord> view_ GUARDED_BY(viewMutex_);
};

// Wrong initialisation texts that CALibrate:INITialise takes before it
// refuses every text until a restart.
inline constexpr uint32_t kInitialisationTries = 5;

}  // namespace varnex
