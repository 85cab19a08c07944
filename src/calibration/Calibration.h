#pragma once
// The instrument's calibration: the record in force (its constants, texts,
// password digests and lock flag) and the history file it was loaded from
// and is appended to. No lock of its own: the command lock serialises the
// commands and exports that change it, the measurement lock the readings
// that apply it.

#include "calibration/CalibrationFile.h"
#include "calibration/CalibrationRecord.h"

namespace varnex {

class Calibration {
 public:
  Calibration() = default;
  Calibration(const Calibration&) = delete;
  Calibration& operator=(const Calibration&) = delete;

  // The start-up step: waits up to 7000 ms for the card, then loads the last
  // record of the file (loadCalibration).
  void load() { loadCalibration(file_, record_); }

  CalibrationRecord& record() { return record_; }
  const CalibrationRecord& record() const { return record_; }
  const CalibrationFile& file() const { return file_; }

 private:
  CalibrationRecord record_;
  CalibrationFile file_;
};

}  // namespace varnex
