#pragma once
// The instrument's calibration data set: model and serial-number texts, the
// identification texts of a calibration, the adjustment constants with their
// free texts, the status mask of adjusted constants, two password digests and
// the calibration lock. A plain value; the instrument object holds one.
// No lock of its own: callers serialise (command lock, measurement lock).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/TextBuffer.h"
#include "platform/Time.h"

namespace varnex {

inline constexpr const char* kDefaultModel = "Varnex";
inline constexpr const char* kLibraryVersion = "4.0.0";
inline constexpr uint32_t kStatusCalibrated = 0x3FF;
inline constexpr uint32_t kStatusUnreadable = 65535;
// Size of the buffer a record line is formed in and read with.
inline constexpr size_t kRecordLineSize = 2048;

class CalibrationRecord {
 public:
  CalibrationRecord() { setDefaults(); }

  // Every field to its default; calibrationTime = now (UTC).
  void setDefaults();
  // Copies every field but `locked`, and of calibrationTime only year, month,
  // day, hour, minute and second. Self-assignment does nothing.
  void assign(const CalibrationRecord& source);
  // Fills the record from one record line (version 1 or 2), a NUL-terminated
  // text that ends at its first "\n" (a "\r" before it is ignored). Resets
  // the four identification texts to "Not Specified" first. Fields convert
  // left to right until the first one that does not; those converted stay.
  // A line with fewer values than its version has sets calibrationStatus to
  // 65535; a line of another version changes nothing more. A text field longer
  // than 127 characters is cut to 127.
  void parseLine(const char* line);
  // Forms one version-2 line (without "\n") into `buffer` of `size` bytes
  // (kRecordLineSize for the file), with the current UTC time. Blanks empty
  // texts and replaces commas by spaces in the record itself. When the whole
  // line fitted, copies the identification texts to their "last" partners and
  // returns TextFitted; otherwise the buffer holds a cut line that must not be
  // stored, the "last" texts are kept, and the result is TextTruncated.
  TextStatus formatLine(char* buffer, size_t size);

  void setModel(std::string_view text) { model_.set(text); }
  void setSerialNumber(std::string_view text) { serialNumber_.set(text); }
  void setCalName(std::string_view text) { calName_.set(text); }
  void setCalCompany(std::string_view text) { calCompany_.set(text); }
  void setCalLocation(std::string_view text) { calLocation_.set(text); }
  void setCalTemperature(std::string_view text) { calTemperature_.set(text); }
  // The four copies in that order; the status of the last one.
  TextStatus setCalIdentification(std::string_view name, std::string_view company, std::string_view location,
                                  std::string_view temperature);

  std::string_view model() const { return model_.view(); }
  std::string_view serialNumber() const { return serialNumber_.view(); }

  TextStatus appendCalName(TextBuffer& reply) const { return reply.append(calName_.view()); }
  TextStatus appendCalCompany(TextBuffer& reply) const { return reply.append(calCompany_.view()); }
  TextStatus appendCalLocation(TextBuffer& reply) const { return reply.append(calLocation_.view()); }
  TextStatus appendCalTemperature(TextBuffer& reply) const { return reply.append(calTemperature_.view()); }
  // "%s,%s,%s,%s" of the four identification texts, formed in a 128-byte work
  // buffer (so at most 127 characters), appended bounded. TextTruncated when
  // the joined form or the append was cut.
  TextStatus appendIdentification(TextBuffer& reply) const;
  TextStatus appendLastIdentification(TextBuffer& reply) const;

  // Range 0..5 (false and `out` untouched otherwise); current 0 normal,
  // non-zero root-2.
  bool getResistanceGain(uint32_t range, uint32_t current, double& out) const;
  bool getVoltageGain(double& out) const {
    out = voltageGain_;
    return true;
  }
  // Channel 1 or 2: its offset; any other channel: 0.0.
  bool getVoltageOffset(int32_t channel, double& out) const;
  bool getCurrentGain(double& out) const {
    out = currentGain_;
    return true;
  }
  bool getRjcOffset(double& out) const {
    out = rjcOffset_;
    return true;
  }

  // The password digest: the one-at-a-time hash over the bytes of `text` up
  // to its end or its first NUL, each byte taken as a signed 8-bit value
  // (0x80..0xFF count as negative). The empty text gives 0.
  static uint32_t passwordHash(std::string_view text);
  // Slot 0 (probe database) or 1 (calibration): its digest becomes that of
  // `text`; any other slot: nothing.
  void setPassword(std::string_view text, int32_t slot);
  // True when `text` opens the slot: its hash is the slot's digest, the
  // master digest, or the digest of the slot's recovery password (the
  // lowercase hexadecimal form of the hash of the recovery key). False for a
  // slot other than 0 or 1.
  bool checkPassword(std::string_view text, int32_t slot) const;
  // Writes the slot's recovery key (its digest in lowercase hexadecimal
  // without leading zeros, at most eight characters) into `buffer`; an
  // empty text when `capacity` is below 9; nothing for a slot other than 0
  // or 1, a null buffer or no capacity.
  void recoveryKey(char* buffer, size_t capacity, int32_t slot) const;

  void markAdjusted(uint32_t mask) { calibrationStatus_ |= mask; }
  // True when calibrationStatus is 0x3FF; otherwise false and code = status.
  bool isValid(uint32_t& code) const;

  void lock() { locked_ = true; }
  void unlock() { locked_ = false; }
  bool isLocked() const { return locked_; }

  // Field access for the calibration logic and for tests.
  uint32_t calibrationStatus() const { return calibrationStatus_; }
  void setCalibrationStatus(uint32_t status) { calibrationStatus_ = status; }
  uint32_t passwordDigest(size_t slot) const { return passwordDigest_[slot]; }
  void setPasswordDigest(size_t slot, uint32_t digest) { passwordDigest_[slot] = digest; }
  const platform::SystemTime& calibrationTime() const { return calibrationTime_; }
  void setCalibrationTime(const platform::SystemTime& time) { calibrationTime_ = time; }
  std::string_view calName() const { return calName_.view(); }
  std::string_view calCompany() const { return calCompany_.view(); }
  std::string_view calLocation() const { return calLocation_.view(); }
  std::string_view calTemperature() const { return calTemperature_.view(); }
  std::string_view lastCalName() const { return lastCalName_.view(); }
  std::string_view lastCalCompany() const { return lastCalCompany_.view(); }
  std::string_view lastCalLocation() const { return lastCalLocation_.view(); }
  std::string_view lastCalTemperature() const { return lastCalTemperature_.view(); }

  double& resistanceGain(uint32_t range, uint32_t current) { return resistanceGain_[range][current ? 1 : 0]; }
  double& voltageGain() { return voltageGain_; }
  double& voltageOffset(size_t index) { return voltageOffset_[index]; }
  double& currentGain() { return currentGain_; }
  double& rjcOffset() { return rjcOffset_; }
  Text128& resistanceGainNote(uint32_t range, uint32_t current) { return resistanceGainNote_[range][current ? 1 : 0]; }
  Text128& voltageGainNote(size_t index) { return voltageGainNote_[index]; }
  Text128& currentGainNote() { return currentGainNote_; }
  Text128& rjcOffsetNote(size_t index) { return rjcOffsetNote_[index]; }

 private:
  friend struct RecordLineLayout;  // the field order of a record line

  bool locked_ = true;
  uint32_t passwordDigest_[2] = {};
  Text128 model_;
  Text128 serialNumber_;
  Text128 calName_;
  Text128 lastCalName_;
  Text128 calCompany_;
  Text128 lastCalCompany_;
  Text128 calLocation_;
  Text128 lastCalLocation_;
  Text128 calTemperature_;
  Text128 lastCalTemperature_;
  uint32_t calibrationStatus_ = 0;
  double resistanceGain_[6][2] = {};
  double voltageGain_ = 1.0;
  double voltageOffset_[2] = {};
  double currentGain_ = 1.0;
  double rjcOffset_ = 0.0;
  platform::SystemTime calibrationTime_;
  Text128 resistanceGainNote_[6][2];
  Text128 voltageGainNote_[2];
  Text128 currentGainNote_;
  Text128 rjcOffsetNote_[3];
};

}  // namespace varnex
