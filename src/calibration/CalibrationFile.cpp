// PLACEHOLDER: replaced by the calibration file implementation.
#include "calibration/CalibrationFile.h"

namespace varnex {
CalibrationFile::CalibrationFile() : headerLineCount_(2), primaryPath_("SD Card/CalibrationFile.txt"),
  secondaryPath_("SD Card2/CalibrationFile.txt"), formatVersion_(2) {}
void loadCalibration(const CalibrationFile&, CalibrationRecord&) {}
}  // namespace varnex
