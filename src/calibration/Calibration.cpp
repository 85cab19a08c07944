/*
 * Changes the calibration record, stores it and publishes it, and answers readings from the
 * published copy. A change takes the measurement lock, edits record_, adds a history line through
 * storeLocked where the change is one to be kept, and publishes a fresh copy before the lock is
 * released; a refused adjustment does neither. Readings go through view(), which holds viewMutex_
 * just long enough to copy a pointer. Where both locks are needed, the measurement lock is taken
 * first. A scanner channel's RJC offset bypasses the record and is exchanged with the scanner
 * itself.
 */
#include "calibration/Calibration.h"

#include "calibration/Adjustments.h"
#include "calibration/BuildSettings.h"

namespace varnex {
namespace {

using Guard = platform::MutexGuard;

// Attempts of every scanner exchange.
constexpr int kScannerAttempts = 2;

}  // namespace

// The returned pointer keeps its record alive after a later change has replaced view_, so fields
// read through one view() belong to the same state.
std::shared_ptr<const CalibrationRecord> Calibration::view() const {
  const platform::MutexGuard guard(viewMutex_);
  return view_;
}

void Calibration::publishLocked() {
  // Copied before viewMutex_ is taken, so that readers wait for the pointer swap alone and not for
  // the allocation.
  auto copy = std::make_shared<const CalibrationRecord>(record_);
  const platform::MutexGuard guard(viewMutex_);
  view_ = std::move(copy);
}

void Calibration::load() {
  const Guard guard(measurementLock());
  loadCalibration(file_, record_);
  publishLocked();
}

// Publishes even when the line was not written: NotStored means that the change is in force in
// memory but absent from the history. Publishing must come after appendRecord, or view() would
// keep the texts from before formatLine altered them.
Change Calibration::storeLocked() {
  const bool stored = file_.appendRecord(record_);  // formatLine changes texts, stored or not
  publishLocked();
  return stored ? Change::Done : Change::NotStored;
}

// The adjustment has already run on record_ when this is entered, as the callers pass its result
// under their guard. After Refused the record is unchanged, so the published copy still matches
// it.
Change Calibration::storeUnlessRefusedLocked(Change adjusted) {
  if (adjusted == Change::Refused) return Change::Refused;
  return storeLocked();
}

Change Calibration::adjustResistanceGain(uint32_t range, uint32_t current, double gain, std::string_view note) {
  const Guard guard(measurementLock());
  return storeUnlessRefusedLocked(adjustments::adjustResistanceGain(record_, range, current, gain, note));
}

Change Calibration::adjustVoltageGain(double gain, std::string_view note1, std::string_view note2) {
  const Guard guard(measurementLock());
  return storeUnlessRefusedLocked(adjustments::adjustVoltageGain(record_, gain, note1, note2));
}

Change Calibration::adjustVoltageOffset(uint32_t channel, double offset) {
  const Guard guard(measurementLock());
  return storeUnlessRefusedLocked(adjustments::adjustVoltageOffset(record_, channel, offset));
}

Change Calibration::adjustCurrentGain(double gain, std::string_view note) {
  const Guard guard(measurementLock());
  return storeUnlessRefusedLocked(adjustments::adjustCurrentGain(record_, gain, note));
}

Change Calibration::adjustRjcOffset(int32_t channel, double offset, std::string_view note1, std::string_view note2,
                                    std::string_view note3) {
  // Checked here because a scanner channel never reaches the check in
  // adjustments::adjustRjcOffset. With the limit of -10 to 10, 10.0 passes and 10.5 is refused.
  if (!kLimits.rjcOffset.accepts(offset)) return Change::Refused;
  const int32_t owner = scanner::channelOwner(channel, scanners_.count());
  if (owner < 0) return Change::Refused;
  const Guard guard(measurementLock());
  // Owner 0 is the instrument itself. The channel is not passed on, since its internal channels
  // share one offset.
  if (owner == 0) {
    return storeUnlessRefusedLocked(adjustments::adjustRjcOffset(record_, offset, note1, note2, note3));
  }
  if (scanners_.port() == nullptr) return Change::Done;  // no scanner line: the scanner step is skipped
  // The guard above spans both attempts, unlike in readRjcOffset. Nothing is stored or published,
  // because record_ does not change.
  for (int attempt = 0; attempt < kScannerAttempts; ++attempt) {
    if (scanners_.storeRjcOffsetLocked(channel, offset)) return Change::Done;
  }
  return Change::Refused;
}

bool Calibration::readRjcOffset(int32_t channel, double& out) const {
  const int32_t owner = scanner::channelOwner(channel, scanners_.count());
  if (owner < 0) return false;
  if (owner == 0) return view()->getRjcOffset(out);
  if (scanners_.port() == nullptr) {
    out = 0.0;
    return true;
  }
  // The measurement lock is held for each exchange, not between them.
  for (int attempt = 0; attempt < kScannerAttempts; ++attempt) {
    // A local value for each attempt, so that a failed exchange cannot disturb `out`.
    double value = 0.0;
    const Guard guard(measurementLock());
    if (scanners_.queryRjcOffsetLocked(channel, value)) {
      out = value;
      return true;
    }
  }
  return false;
}

bool Calibration::getResistanceGain(uint32_t range, uint32_t current, double& out) const {
  return view()->getResistanceGain(range, current, out);
}

void Calibration::getVoltageGain(double& out) const { (void)view()->getVoltageGain(out); }

void Calibration::getVoltageOffset(uint32_t channel, double& out) const {
  // Tested while still unsigned, so only 1 and 2 reach the cast and the record; `out` is set here
  // because this reading has no failure result.
  if (channel != 1 && channel != 2) {
    out = 0.0;
    return;
  }
  (void)view()->getVoltageOffset(static_cast<int32_t>(channel), out);
}

void Calibration::getCurrentGain(double& out) const { (void)view()->getCurrentGain(out); }

Change Calibration::changeModel(std::string_view text) {
  const Guard guard(measurementLock());
  adjustments::changeModel(record_, text);
  return storeLocked();
}

Change Calibration::changeSerialNumber(std::string_view text) {
  const Guard guard(measurementLock());
  adjustments::changeSerialNumber(record_, text);
  return storeLocked();
}

Change Calibration::changePassword(std::string_view text, int32_t slot) {
  const Guard guard(measurementLock());
  // Nothing is verified here: the old password, the repetition and the minimum length are the
  // caller's to check.
  adjustments::changePassword(record_, text, slot);
  return storeLocked();
}

Change Calibration::resetCalibration() {
  const Guard guard(measurementLock());
  adjustments::resetCalibration(record_);
  return storeLocked();
}

// With five tries, the fifth wrong text brings the counter to 5, and a sixth call is refused even
// with the right text.
Change Calibration::initialise(std::string_view text) {
  // The command runs under the command lock, one try at a time.
  if (wrongInitialisations_.load() >= kInitialisationTries) return Change::Refused;
  if (text != std::string_view(initialisationPassword)) {
    wrongInitialisations_.fetch_add(1);
    return Change::Refused;
  }
  wrongInitialisations_.store(0);
  // Takes the measurement lock itself, so this method must not hold it already.
  return resetCalibration();
}

// Adds no history line of its own, as with the other identification setters; a restart before the
// next stored change loses the text.
void Calibration::setCalName(std::string_view text) {
  const Guard guard(measurementLock());
  record_.setCalName(text);
  publishLocked();
}

void Calibration::setCalCompany(std::string_view text) {
  const Guard guard(measurementLock());
  record_.setCalCompany(text);
  publishLocked();
}

void Calibration::setCalLocation(std::string_view text) {
  const Guard guard(measurementLock());
  record_.setCalLocation(text);
  publishLocked();
}

void Calibration::setCalTemperature(std::string_view text) {
  const Guard guard(measurementLock());
  record_.setCalTemperature(text);
  publishLocked();
}

TextStatus Calibration::setCalIdentification(std::string_view name, std::string_view company, std::string_view location,
                                             std::string_view temperature) {
  const Guard guard(measurementLock());
  // One guard and one publication for the four texts, so that view() never shows a mixture of old
  // and new ones.
  const TextStatus status = record_.setCalIdentification(name, company, location, temperature);
  publishLocked();
  return status;
}

TextStatus Calibration::appendCalName(TextBuffer& reply) const { return view()->appendCalName(reply); }

TextStatus Calibration::appendCalCompany(TextBuffer& reply) const { return view()->appendCalCompany(reply); }

TextStatus Calibration::appendCalLocation(TextBuffer& reply) const { return view()->appendCalLocation(reply); }

TextStatus Calibration::appendCalTemperature(TextBuffer& reply) const { return view()->appendCalTemperature(reply); }

TextStatus Calibration::appendIdentification(TextBuffer& reply) const { return view()->appendIdentification(reply); }

TextStatus Calibration::appendLastIdentification(TextBuffer& reply) const {
  return view()->appendLastIdentification(reply);
}

bool Calibration::isCalibrationValid(uint32_t& code) const { return view()->isValid(code); }

void Calibration::lockCalibration() {
  const Guard guard(measurementLock());
  // The flag is part of the record, so isCalibrationLocked sees it only once it is published.
  record_.lock();
  publishLocked();
}

void Calibration::unlockCalibration() {
  const Guard guard(measurementLock());
  record_.unlock();
  publishLocked();
}

bool Calibration::isCalibrationLocked() const { return view()->isLocked(); }

bool Calibration::isPasswordValid(std::string_view text, int32_t slot) const {
  return view()->checkPassword(text, slot);
}

void Calibration::passwordRecoveryKey(char* buffer, size_t capacity, int32_t slot) const {
  view()->recoveryKey(buffer, capacity, slot);
}

}  // namespace varnex
