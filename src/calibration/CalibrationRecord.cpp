// PLACEHOLDER: replaced by the calibration record implementation.
#include "calibration/CalibrationRecord.h"

namespace varnex {
void CalibrationRecord::setDefaults() {
  model_.set(kDefaultModel);
  serialNumber_.set("Not Specified");
}
}  // namespace varnex
