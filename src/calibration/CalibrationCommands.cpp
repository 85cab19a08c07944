/*
 * Carries out the calibration commands: reads their parameters, calls the instrument's Calibration
 * object and appends the replies. Commands that change constants, the model or the serial number
 * pass lockGuard first, then read all they need before the change, so an unreadable parameter
 * leaves the record as it was. Changing the password, unlocking and initialising work while
 * locked, because each asks for a text of its own. Handlers that serve several commands tell them
 * apart by context.tag or context.suffix.
 */
#include "calibration/CalibrationCommands.h"

#include <optional>
#include <string_view>

#include "base/Replies.h"
#include "core/Instrument.h"
#include "core/PasswordTries.h"
#include "measurement/MeasurementSetup.h"

namespace varnex::calibration {

using scpi::CommandContext;
using scpi::ParseStatus;

namespace {

// The suffix as the voltage-offset commands take it: its low 8 bits.
constexpr uint32_t kChannelMask = 0xFFu;
// Channels below this one are the instrument's own: the scanner RJC-offset
// command leaves them alone.
constexpr uint32_t kFirstScannerChannel = 10;

// The resistance-gain commands reach ranges 0, 1 and 5 by nominal value.
constexpr double kRange0Highest = 115.0;
constexpr double kRange1Highest = 460.0;
// Ranges 2 to 4 cannot be selected by these commands; they have no status bit either.
constexpr uint32_t kHighestRange = 5;

Calibration& calibrationOf(CommandContext& context) { return context.instrument.calibration; }

// False, with "Calibration Locked" appended, while the calibration is locked.
bool lockGuard(CommandContext& context) {
  // Reads the published copy, so the answer does not wait for a running measurement.
  if (!calibrationOf(context).isCalibrationLocked()) return true;
  context.reply.append(replies::kCalibrationLocked);
  return false;
}

// Text parameter `index`, cut to 127 characters; false when it is not a text.
bool readText(const CommandContext& context, uint32_t index, Text128& out) {
  const char* text = nullptr;
  uint8_t length = 0;
  char quote = 0;
  if (scpi::GetText(context.params[index], text, length, quote) != ParseStatus::Ok) return false;
  // A null pointer becomes an empty text, as a string_view must not be built from null with a
  // length. The text is copied into `out`, which then no longer depends on the parameter.
  out.set(text != nullptr ? std::string_view(text, length) : std::string_view());
  return true;
}

bool readDouble(const CommandContext& context, uint32_t index, double& out) {
  return scpi::GetDouble(context.params[index], out) == ParseStatus::Ok;
}

// The range and current that a nominal resistance and a current choice
// select.
struct ResistanceSlot {
  uint32_t range;
  uint32_t current;
};

// False when the parameters are not a number and a choice.
bool readResistanceSlot(const CommandContext& context, ResistanceSlot& out) {
  double nominal = 0.0;
  if (!readDouble(context, 0, nominal)) return false;
  const std::optional<Excitation> excitation = choiceSetting<Excitation>(context.params[1]);
  if (!excitation) return false;
  const uint32_t current = *excitation == Excitation::Root2 ? 1u : 0u;
  // The bounds are inclusive and there is no lower one: 100 and 115 give range 0, 115.1 and 460
  // give range 1, and 461 gives range 5.
  if (nominal <= kRange0Highest) {
    out = {0, current};
  } else if (nominal <= kRange1Highest) {
    out = {1, current};
  } else {
    // The current choice is dropped, since range 5 keeps its gain in the normal-current slot. The
    // parameter must still be a valid choice, or the function has returned false above.
    out = {kHighestRange, 0};
  }
  return true;
}

// Appends `refusal` when the adjustment was refused (out of limits, or the
// scanner did not take it).
void replyIfRefused(CommandContext& context, Change change, std::string_view refusal) {
  // NotStored gets the same empty reply as Done: the change is in force, only its history line was
  // not written.
  if (change == Change::Refused) context.reply.append(refusal);
}

// Seven decimals in exponent form: a gain of 1.0000123 is sent as 1.0000123E+00.
void appendGain(CommandContext& context, double gain) { context.reply.appendf("%.7E\r", gain); }
// Eight decimals, which resolve 10 nV of a voltage offset: its upper limit of 1e-5 is sent as
// 0.00001000.
void appendOffset(CommandContext& context, double offset) { context.reply.appendf("%.8f\r", offset); }

}  // namespace

void changeModel(CommandContext& context) {
  // Comes before the parameters are read, so a locked calibration is reported even when the text
  // is unreadable.
  if (!lockGuard(context)) return;
  Text128 text;
  if (!readText(context, 0, text)) return;
  (void)calibrationOf(context).changeModel(text.view());
}

void changeSerialNumber(CommandContext& context) {
  if (!lockGuard(context)) return;
  Text128 text;
  if (!readText(context, 0, text)) return;
  (void)calibrationOf(context).changeSerialNumber(text.view());
}

// The tests run in the order format, old password, repetition, length, and only the first failure
// is answered. What is wrong with the new password is therefore told only after the old one was
// accepted.
void changePassword(CommandContext& context) {
  Text128 old;
  Text128 fresh;
  Text128 repeated;
  // Read before the password check, so a malformed command does not reach checkPasswordPaced.
  if (!readText(context, 0, old) || !readText(context, 1, fresh) || !readText(context, 2, repeated)) {
    context.reply.append(replies::kPasswordsNotInFormat);
    return;
  }
  Calibration& calibration = calibrationOf(context);
  if (!checkPasswordPaced(context, old.view(), 1)) {
    context.reply.append(replies::kPasswordNotValid);
  } else if (fresh.view() != repeated.view()) {
    context.reply.append(replies::kNewPasswordsNotIdentical);
  } else if (fresh.size() < kMinimumPasswordLength) {
    // A variadic call does not convert its arguments to what the format expects, hence the cast.
    context.reply.appendf(replies::kNewPasswordTooShortFormat, static_cast<unsigned>(kMinimumPasswordLength));
  } else {
    (void)calibration.changePassword(fresh.view(), 1);
  }
}

void unlockCalibration(CommandContext& context) {
  Text128 password;
  if (!readText(context, 0, password)) return;
  Calibration& calibration = calibrationOf(context);
  // Slot 1 is the one that changePassword sets, so a password changed there is the one expected
  // here. Success gives no reply.
  if (checkPasswordPaced(context, password.view(), 1)) {
    calibration.unlockCalibration();
  } else {
    context.reply.append(replies::kInvalidPassword);
  }
}

void lockCalibration(CommandContext& context) { calibrationOf(context).lockCalibration(); }

void initialiseCalibration(CommandContext& context) {
  Text128 text;
  if (!readText(context, 0, text)) return;
  // A wrong text and used-up tries get the same reply. A reset that took effect but was not stored
  // is answered as initialised, and the lock stays as it was.
  if (calibrationOf(context).initialise(text.view()) == Change::Refused) {
    context.reply.append(replies::kInvalidPassword);
    return;
  }
  context.reply.append(replies::kInitialised);
}

void setResistanceGain(CommandContext& context) {
  if (!lockGuard(context)) return;
  ResistanceSlot slot{};
  double gain = 0.0;
  Text128 note;
  // Parameters are nominal resistance, current, gain and note. For example, 400 with the root-2
  // choice and 1.005 selects range 1, current 1, and lies within 0.99 to 1.01.
  if (!readResistanceSlot(context, slot) || !readDouble(context, 2, gain) || !readText(context, 3, note)) return;
  const Change change = calibrationOf(context).adjustResistanceGain(slot.range, slot.current, gain, note.view());
  replyIfRefused(context, change, replies::kGainNotInLimits);
}

void resistanceGainQuery(CommandContext& context) {
  ResistanceSlot slot{};
  if (!readResistanceSlot(context, slot)) return;
  // The slot's range can only be 0, 1 or 5, which the getter accepts, so its result needs no test.
  double gain = 0.0;
  (void)calibrationOf(context).getResistanceGain(slot.range, slot.current, gain);
  appendGain(context, gain);
}

void setVoltageOffset(CommandContext& context) {
  if (!lockGuard(context)) return;
  double offset = 0.0;
  if (!readDouble(context, 0, offset)) return;
  // Only the low 8 bits count: a suffix of 257 means channel 1. A masked value other than 1 or 2
  // is refused and gets the same reply as an offset out of limits.
  const Change change = calibrationOf(context).adjustVoltageOffset(context.suffix & kChannelMask, offset);
  replyIfRefused(context, change, replies::kVoltageOffsetNotInLimits);
}

void voltageOffsetQuery(CommandContext& context) {
  double offset = 0.0;
  // Any channel other than 1 or 2 is answered with 0.00000000 rather than an error.
  calibrationOf(context).getVoltageOffset(context.suffix & kChannelMask, offset);
  appendOffset(context, offset);
}

void setVoltageGain(CommandContext& context) {
  if (!lockGuard(context)) return;
  double gain = 0.0;
  Text128 note1;
  Text128 note2;
  if (!readDouble(context, 0, gain) || !readText(context, 1, note1) || !readText(context, 2, note2)) return;
  const Change change = calibrationOf(context).adjustVoltageGain(gain, note1.view(), note2.view());
  replyIfRefused(context, change, replies::kGainNotInLimits);
}

void voltageGainQuery(CommandContext& context) {
  double gain = 0.0;
  calibrationOf(context).getVoltageGain(gain);
  appendGain(context, gain);
}

void setCurrentGain(CommandContext& context) {
  if (!lockGuard(context)) return;
  double gain = 0.0;
  Text128 note;
  if (!readDouble(context, 0, gain) || !readText(context, 1, note)) return;
  const Change change = calibrationOf(context).adjustCurrentGain(gain, note.view());
  replyIfRefused(context, change, replies::kGainNotInLimits);
}

void currentGainQuery(CommandContext& context) {
  double gain = 0.0;
  calibrationOf(context).getCurrentGain(gain);
  appendGain(context, gain);
}

void setRjcOffset(CommandContext& context) {
  if (!lockGuard(context)) return;
  double offset = 0.0;
  Text128 notes[3];
  if (!readDouble(context, 0, offset)) return;
  // The notes follow the offset, which is parameter 0, hence k + 1. All three must be readable
  // before anything is changed.
  for (uint32_t k = 0; k < 3; ++k) {
    if (!readText(context, k + 1, notes[k])) return;
  }
  // Channel 1 stands for all internal channels. As it is always accepted, a refusal here can only
  // come from the offset's limit.
  const Change change =
      calibrationOf(context).adjustRjcOffset(1, offset, notes[0].view(), notes[1].view(), notes[2].view());
  replyIfRefused(context, change, replies::kRjcOffsetNotInLimits);
}

void rjcOffsetQuery(CommandContext& context) {
  double offset = 0.0;
  (void)calibrationOf(context).readRjcOffset(1, offset);  // an internal channel always has one
  appendOffset(context, offset);
}

void validQuery(CommandContext& context) {
  uint32_t code = 0;
  // The code has a bit for each constant already adjusted: with only the RJC offset outstanding it
  // is 0x3FF less 0x200, that is 0x1FF.
  if (calibrationOf(context).isCalibrationValid(code)) {
    context.reply.append(replies::kCalibrationOkay);
  } else {
    context.reply.appendf(replies::kNotCalibratedFormat, static_cast<unsigned long>(code));
  }
}

// Not guarded by the lock: the identification can be given while the calibration is locked.
void setText(CommandContext& context) {
  Text128 text;
  if (!readText(context, 0, text)) return;
  Calibration& calibration = calibrationOf(context);
  switch (context.tag) {
    case TextName:
      calibration.setCalName(text.view());
      break;
    case TextCompany:
      calibration.setCalCompany(text.view());
      break;
    case TextLocation:
      calibration.setCalLocation(text.view());
      break;
    case TextTemperature:
      calibration.setCalTemperature(text.view());
      break;
    default:
      break;
  }
}

void setIdentification(CommandContext& context) {
  Text128 texts[4];
  // All four are read before any is set, so one unreadable text leaves the whole identification
  // unchanged.
  for (uint32_t k = 0; k < 4; ++k) {
    if (!readText(context, k, texts[k])) return;
  }
  (void)calibrationOf(context).setCalIdentification(texts[0].view(), texts[1].view(), texts[2].view(), texts[3].view());
}

void textQuery(CommandContext& context) {
  const Calibration& calibration = calibrationOf(context);
  switch (context.tag) {
    case TextName:
      calibration.appendCalName(context.reply);
      break;
    case TextCompany:
      calibration.appendCalCompany(context.reply);
      break;
    case TextLocation:
      calibration.appendCalLocation(context.reply);
      break;
    case TextTemperature:
      calibration.appendCalTemperature(context.reply);
      break;
    default:
      break;
  }
  // Stands outside the switch, so that a tag matching no text still gets a reply.
  context.reply.append(replies::kEnd);
}

void identificationQuery(CommandContext& context) {
  const Calibration& calibration = calibrationOf(context);
  // Any other tag is answered with the current identification.
  if (context.tag == IdentificationLast) {
    calibration.appendLastIdentification(context.reply);
  } else {
    calibration.appendIdentification(context.reply);
  }
  context.reply.append(replies::kEnd);
}

void setScannerRjcOffset(CommandContext& context) {
  if (!lockGuard(context)) return;
  // Without this test, suffixes 1 to 3 would set the internal offset and replace its notes with
  // the empty ones passed below. Channels 0 to 9 get just the closing reply, and their offset is
  // not even read.
  if (context.suffix < kFirstScannerChannel) {
    context.reply.append(replies::kEnd);
    return;
  }
  double offset = 0.0;
  if (!readDouble(context, 0, offset)) return;
  // Refused covers three cases under one reply: an offset out of limits, a channel of no found
  // scanner, and a scanner that acknowledged neither attempt.
  const Change change =
      calibrationOf(context).adjustRjcOffset(static_cast<int32_t>(context.suffix), offset, "", "", "");
  replyIfRefused(context, change, replies::kScannerRjcOffsetRefused);
}

void scannerRjcOffsetQuery(CommandContext& context) {
  double offset = 0.0;
  // There is no lower channel bound as in setScannerRjcOffset, so suffixes 1 to 3 return the
  // internal offset. A scanner that does not answer gets the same reply as an unknown channel.
  if (!calibrationOf(context).readRjcOffset(static_cast<int32_t>(context.suffix), offset)) {
    // Appended after the replies of the commands before it on the line.
    context.reply.append(replies::kRjcChannelNotFound);
    return;
  }
  // Three decimals, against eight in rjcOffsetQuery: 0.12345 is sent as 0.123. Without a scanner
  // port, a scanner channel reads 0.000.
  context.reply.appendf("%.3f\r", offset);
}

}  // namespace varnex::calibration
