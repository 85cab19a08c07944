// Exports of the calibration. They run on the host application's thread.
// The operations that change the record take the measurement lock, under
// which the measurement sequence reads the constants; the exports that change
// it take the command lock around it as well (it comes before the
// measurement lock), since command handlers read record texts under the
// command lock alone, and storing a line may rewrite those texts (commas and
// empty texts). The readings read the calibration's published copy of the
// record and take no lock, so they never wait for a measurement.
//
// The adjustments return 1 for a value that is in force, also when its
// history line could not be written (it is written with the next store that
// succeeds; the host application sees the difference from the card);
// ChangePassword returns 1 only when the record was stored.
//
// Null pointers: a null text is the empty text (a note, an identification
// text), but a null password is no password (IsPasswordValid 0,
// ChangePassword 0 with nothing changed); a null value pointer makes a
// setter refuse and a getter write nothing; a null buffer or capacity, or a
// capacity of 0, writes nothing.
#include <mutex>
#include <string_view>

#include "MeasurementSystem.h"
#include "base/TextBuffer.h"
#include "core/Instrument.h"
#include "scpi/Dispatcher.h"

using varnex::Calibration;
using varnex::Change;
using varnex::MeasurementSystem;

namespace {

Calibration& calibration() { return MeasurementSystem::instance().calibration; }

std::string_view textOf(const char* text) { return text != nullptr ? std::string_view(text) : std::string_view(); }

// Holds the command lock while an export changes the record.
class ChangeGuard {
 public:
  // Builds the instrument before the lock is taken (its first construction
  // waits for the card).
  ChangeGuard() : calibration_(calibration()), guard_(varnex::scpi::GetCommandLock()) {}
  Calibration* operator->() { return &calibration_; }

 private:
  Calibration& calibration_;
  const varnex::platform::MutexGuard guard_;
};

}  // namespace

extern "C" {

int32_t SetCalIdentification(const char* name, const char* company, const char* location, const char* temperature) {
  ChangeGuard change;
  return change->setCalIdentification(textOf(name), textOf(company), textOf(location), textOf(temperature));
}

void GetCalIdentification(char* buffer, const uint32_t* capacity) {
  if (buffer == nullptr || capacity == nullptr || *capacity == 0) return;
  varnex::TextBuffer out(buffer, *capacity);
  (void)calibration().appendIdentification(out);
}

int32_t IsCalibrationValid(uint32_t* code) {
  uint32_t status = 0;
  if (calibration().isCalibrationValid(status)) return 1;
  if (code != nullptr) *code = status;
  return 0;
}

int32_t IsPasswordValid(const char* password, int32_t slot) {
  if (password == nullptr) return 0;
  return calibration().isPasswordValid(password, slot) ? 1 : 0;
}

int32_t ChangePassword(const char* password, int32_t slot) {
  if (password == nullptr) return 0;
  ChangeGuard change;
  return varnex::storedResult(change->changePassword(password, slot));
}

void GetPasswordRecoveryKey(char* buffer, const uint32_t* capacity, int32_t slot) {
  if (buffer == nullptr || capacity == nullptr || *capacity == 0) return;
  calibration().passwordRecoveryKey(buffer, *capacity, slot);
}

int32_t SetResistanceGain(uint32_t range, uint32_t current, const double* gain, const char* note) {
  if (gain == nullptr) return 0;
  ChangeGuard change;
  return varnex::madeResult(change->adjustResistanceGain(range, current, *gain, textOf(note)));
}

void GetResistanceGain(uint32_t range, uint32_t current, double* gain) {
  if (gain == nullptr) return;
  (void)calibration().getResistanceGain(range, current, *gain);
}

int32_t SetVoltageGain(const double* gain, const char* note1, const char* note2) {
  if (gain == nullptr) return 0;
  ChangeGuard change;
  return varnex::madeResult(change->adjustVoltageGain(*gain, textOf(note1), textOf(note2)));
}

void GetVoltageGain(double* gain) {
  if (gain == nullptr) return;
  calibration().getVoltageGain(*gain);
}

int32_t SetVoltageOffset(uint32_t channel, const double* offset) {
  if (offset == nullptr) return 0;
  ChangeGuard change;
  return varnex::madeResult(change->adjustVoltageOffset(channel, *offset));
}

int32_t GetVoltageOffset(uint32_t channel, double* offset) {
  if (offset == nullptr) return 0;
  calibration().getVoltageOffset(channel, *offset);
  return 1;
}

int32_t SetCurrentGain(const double* gain, const char* note) {
  if (gain == nullptr) return 0;
  ChangeGuard change;
  return varnex::madeResult(change->adjustCurrentGain(*gain, textOf(note)));
}

void GetCurrentGain(double* gain) {
  if (gain == nullptr) return;
  calibration().getCurrentGain(*gain);
}

int32_t SetRJCOffset(int32_t channel, const double* offset, const char* note1, const char* note2, const char* note3) {
  if (offset == nullptr) return 0;
  ChangeGuard change;
  return varnex::madeResult(change->adjustRjcOffset(channel, *offset, textOf(note1), textOf(note2), textOf(note3)));
}

int32_t GetRJCOffset(int32_t channel, double* offset) {
  if (offset == nullptr) return 0;
  return calibration().readRjcOffset(channel, *offset) ? 1 : 0;
}

}  // extern "C"
