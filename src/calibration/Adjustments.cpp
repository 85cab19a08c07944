/*
 * Applies calibration changes to a CalibrationRecord. Each adjust function checks its selectors
 * and limits before the first write, so a refusal leaves the record as it was; on success it
 * stores the value and any notes, then marks the status bit of that adjustment. The reset and the
 * identity and password changes go straight to the record and return no result.
 */
#include "calibration/Adjustments.h"

namespace varnex {
namespace {

// Bits of the resistance gains by range and current; ranges 2 to 4 have none.
constexpr uint32_t kResistanceGainBits[kResistanceRanges][2] = {
    {StatusResistanceRange0Normal, StatusResistanceRange0Root2},
    {StatusResistanceRange1Normal, StatusResistanceRange1Root2},
    {0, 0},
    {0, 0},
    {0, 0},
    {StatusResistanceRange5, StatusResistanceRange5},
};

constexpr uint32_t kVoltageOffsetBits[2] = {StatusVoltageOffset1, StatusVoltageOffset2};

}  // namespace

// Both indexes are checked before the table is read. A result of 0 stands both for a selector out
// of range and for a range that has no bit.
uint32_t resistanceGainBit(uint32_t range, uint32_t current) {
  if (range >= kResistanceRanges || current > kRoot2Current) return 0;
  return kResistanceGainBits[range][current];
}

namespace adjustments {

Change adjustResistanceGain(CalibrationRecord& record, uint32_t range, uint32_t current, double gain,
                            std::string_view note) {
  // Must come before the check below: for this range any current is accepted and the gain lands in
  // the normal-current slot.
  if (range == kSingleCurrentRange) current = kNormalCurrent;
  if (range >= kResistanceRanges || current > kRoot2Current) return Change::Refused;
  if (!kLimits.resistanceGain.accepts(gain)) return Change::Refused;
  record.resistanceGain(range, current) = gain;
  record.resistanceGainNote(range, current).set(note);
  // For ranges 2 to 4 the bit is 0, so their gain and note are stored although no status bit
  // belongs to them.
  record.markAdjusted(resistanceGainBit(range, current));
  return Change::Done;
}

Change adjustVoltageGain(CalibrationRecord& record, double gain, std::string_view note1, std::string_view note2) {
  if (!kLimits.voltageGain.accepts(gain)) return Change::Refused;
  record.voltageGain() = gain;
  record.voltageGainNote(0).set(note1);
  record.voltageGainNote(1).set(note2);
  record.markAdjusted(StatusVoltageGain);
  return Change::Done;
}

Change adjustVoltageOffset(CalibrationRecord& record, uint32_t channel, double offset) {
  // Channels count from 1 while the record and the bit table count from 0: channel 2 uses index 1.
  // Channel 0 has to be refused first, because the unsigned subtraction would wrap.
  if (channel != 1 && channel != 2) return Change::Refused;
  if (!kLimits.voltageOffset.accepts(offset)) return Change::Refused;
  record.voltageOffset(channel - 1) = offset;
  record.markAdjusted(kVoltageOffsetBits[channel - 1]);
  return Change::Done;
}

Change adjustCurrentGain(CalibrationRecord& record, double gain, std::string_view note) {
  if (!kLimits.currentGain.accepts(gain)) return Change::Refused;
  record.currentGain() = gain;
  record.currentGainNote().set(note);
  record.markAdjusted(StatusCurrentGain);
  return Change::Done;
}

Change adjustRjcOffset(CalibrationRecord& record, double offset, std::string_view note1, std::string_view note2,
                       std::string_view note3) {
  if (!kLimits.rjcOffset.accepts(offset)) return Change::Refused;
  record.rjcOffset() = offset;
  record.rjcOffsetNote(0).set(note1);
  record.rjcOffsetNote(1).set(note2);
  record.rjcOffsetNote(2).set(note3);
  record.markAdjusted(StatusRjcOffset);
  return Change::Done;
}

void resetCalibration(CalibrationRecord& record) {
  // A reset restores whatever a default-constructed record holds, so changing those initial values
  // also changes what this function brings back.
  CalibrationRecord defaults;
  record.assign(defaults);
}

void changeModel(CalibrationRecord& record, std::string_view text) { record.setModel(text); }

void changeSerialNumber(CalibrationRecord& record, std::string_view text) { record.setSerialNumber(text); }

void changePassword(CalibrationRecord& record, std::string_view text, int32_t slot) { record.setPassword(text, slot); }

}  // namespace adjustments
}  // namespace varnex
