// The calibration line reader on arbitrary bytes. Besides memory and
// undefined-behaviour faults it checks that writer and reader agree: a record
// read from any line, formed into a line that fits, reads back with the same
// status, texts and digests.
#include <cstddef>
#include <cstdint>
#include <string>

#include "calibration/CalibrationRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);  // ends at its first NUL for the reader
  varnex::CalibrationRecord record;
  record.parseLine(line.c_str());

  char formed[varnex::kRecordLineSize];
  if (record.formatLine(formed, sizeof(formed)) != varnex::TextFitted) return 0;
  varnex::CalibrationRecord again;
  again.parseLine(formed);
  const bool same = again.calibrationStatus() == record.calibrationStatus() && again.model() == record.model() &&
                    again.serialNumber() == record.serialNumber() && again.lastCalName() == record.lastCalName() &&
                    again.currentGainNote().view() == record.currentGainNote().view() &&
                    again.passwordDigest(0) == record.passwordDigest(0) &&
                    again.passwordDigest(1) == record.passwordDigest(1);
  if (!same) __builtin_trap();
  return 0;
}
