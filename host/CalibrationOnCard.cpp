/*
 * Compares the calibration that the exports report with the last record of the history on the
 * card, and keeps watching for a difference. The comparison turns both sides into text and returns
 * the first mismatch, or an empty string. The watch runs it on its own thread against a cached
 * card record, which it reads again only when the state text of the history files changes. What it
 * finds passes to other threads through one string guarded by a mutex.
 */
#include "CalibrationOnCard.h"

#include <sys/stat.h>

#include "HostOptions.h"
#include "calibration/CalibrationFile.h"
#include "calibration/CalibrationRecord.h"
#include "platform/Files.h"
#include "platform/StandardOutput.h"
#include "text/Formatted.h"

namespace varnex::host {
namespace {

// A constant as the history writes it.
std::string asStored(double value) { return text::formatted("%.9E", value); }

// Lower case, without prefix or padding: 255 gives "ff". The password check compares this form
// directly with the recovery key text.
std::string hex(uint32_t value) { return text::formatted("%x", static_cast<unsigned>(value)); }

// «what value (on the card stored)», or "" when they agree.
std::string difference(const std::string& what, const std::string& value, const std::string& stored) {
  return value == stored ? std::string() : what + " " + value + " (on the card " + stored + ")";
}

// The model and serial-number texts of an identification text: what lies
// between its first and its last comma.
std::string modelAndSerial(const std::string& identification) {
  // "A,B,C,D" gives "B,C". With fewer than two commas there is nothing between them, and the whole
  // text is returned.
  const size_t first = identification.find(',');
  const size_t last = identification.rfind(',');
  if (first == std::string::npos || last <= first) return identification;
  return identification.substr(first + 1, last - first - 1);
}

// The size, modification time and file of both history paths: what changes
// whenever a line is appended or cut, or the history is made anew.
std::string historyState() {
  const CalibrationFile file;
  std::string state;
  // Both paths always add an entry, a missing file as "-;", so a file that appears or disappears
  // changes the text too.
  for (const char* path : {file.primaryPath(), file.secondaryPath()}) {
    struct stat info {};
    if (::stat(platform::cardPath(path).c_str(), &info) != 0) {
      state += "-;";
      continue;
    }
    state += std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" +
             std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + ";";
  }
  return state;
}

}  // namespace

CardRecord readCardRecord() {
  const CalibrationFile file;
  CardRecord card;
  // Records are indexed from 0: with five lines the last is 4, and with none the index is -1.
  card.count = file.recordCount();
  file.readRecord(card.count - 1, card.record);  // the factory record when there is no record line
  return card;
}

std::string unstoredCalibration(const CalibrationCalls& calls) { return unstoredCalibration(calls, readCardRecord()); }

std::string unstoredCalibration(const CalibrationCalls& calls, const CardRecord& cardRecord) {
  const CalibrationRecord& card = cardRecord.record;
  const int32_t count = cardRecord.count;

  std::string found;
  // Only the first difference is kept, so the order of the calls below decides which one is named.
  // The exports are still called after a difference has been found.
  auto compare = [&found](const std::string& what, const std::string& value, const std::string& stored) {
    if (found.empty()) found = difference(what, value, stored);
  };

  for (uint32_t current = 0; current < 2; ++current) {
    for (uint32_t range = 0; range < 6; ++range) {
      double inForce = 0.0;
      double stored = 0.0;
      calls.GetResistanceGain(range, current, &inForce);
      (void)card.getResistanceGain(range, current, stored);
      compare("resistance gain of range " + std::to_string(range) + (current ? " (root-2 current)" : ""),
              asStored(inForce), asStored(stored));
    }
  }
  double inForce = 0.0;
  double stored = 0.0;
  calls.GetVoltageGain(&inForce);
  (void)card.getVoltageGain(stored);
  compare("voltage gain", asStored(inForce), asStored(stored));
  for (uint32_t channel = 1; channel <= 2; ++channel) {
    (void)calls.GetVoltageOffset(channel, &inForce);
    (void)card.getVoltageOffset(static_cast<int32_t>(channel), stored);
    compare("voltage offset of channel " + std::to_string(channel), asStored(inForce), asStored(stored));
  }
  calls.GetCurrentGain(&inForce);
  (void)card.getCurrentGain(stored);
  compare("current gain", asStored(inForce), asStored(stored));
  inForce = 0.0;
  (void)calls.GetRJCOffset(1, &inForce);
  (void)card.getRjcOffset(stored);
  compare("RJC offset", asStored(inForce), asStored(stored));

  // IsCalibrationValid gives its code for the invalid case; a return of 1 is turned into
  // kStatusCalibrated so that it can be compared with the status in the card's record.
  uint32_t status = 0;
  if (calls.IsCalibrationValid(&status) == 1) status = kStatusCalibrated;
  compare("calibration status", hex(status), hex(card.calibrationStatus()));

  for (int32_t slot = 0; slot < 2; ++slot) {
    const std::string key = exportText<16>(calls.GetPasswordRecoveryKey, slot);
    // Names the password without using compare, which would put both digest values into a message
    // that is later printed.
    if (found.empty() && hex(card.passwordDigest(static_cast<size_t>(slot))) != key)
      found = std::string(slot == 0 ? "probe database" : "calibration") + " password (the card holds the one before)";
  }

  const std::string serial(card.serialNumber());
  const std::string inForceId = modelAndSerial(identificationText<512>(calls.GetID));
  // A card that was missing at the start: the serial-number text says so
  // until something is stored.
  const bool missingCard = count < 1 && inForceId == std::string(card.model()) + ",SD-Card Missing";
  if (!missingCard) compare("model and serial number", inForceId, std::string(card.model()) + "," + serial);
  return found;
}

void CalibrationStoreWatch::start() {
  loop_.start([this](LoopThread::Lock& lock) { run(lock); });
}

std::string CalibrationStoreWatch::unstored() const {
  std::lock_guard guard(mutex_);
  return reported_;
}

// Entered with the loop's lock held. The lock is released while the files and exports are read, so
// that this slow part does not hold up whoever needs it.
void CalibrationStoreWatch::run(LoopThread::Lock& lock) {
  std::string seen;  // the difference of the look before
  while (!loop_.stopRequested(lock)) {
    lock.unlock();
    // The state is taken before the record is read, so a change during the read gives a new state
    // at the next look and another read. The first look always reads, since cardState_ starts
    // empty and the state text never is.
    if (std::string state = historyState(); state != cardState_) {
      card_ = readCardRecord();
      cardState_ = std::move(state);
    }
    const std::string now = unstoredCalibration(calls_, card_);
    lock.lock();
    const std::string before = unstored();
    std::string reported = before;
    if (now.empty()) {
      reported.clear();
    } else if (now == seen || !before.empty()) {
      reported = now;
    }
    {
      // mutex_ is held just for the assignment; unstored() takes the same mutex, so it must not be
      // called inside this block.
      std::lock_guard guard(mutex_);
      reported_ = reported;
    }
    // Said once the page can tell the same.
    if (before.empty() && !reported.empty()) {
      platform::printStandardOutput("%s: calibration change in force but not stored on the card: %s\n", kProgram,
                                    reported.c_str());
    } else if (!before.empty() && reported.empty()) {
      platform::printStandardOutput("%s: calibration stored on the card again\n", kProgram);
    }
    seen = now;
    loop_.waitFor(lock, period_);
  }
}

}  // namespace varnex::host
