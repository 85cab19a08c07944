// Exports of the scanner link. They run on the host application's thread
// and take no lock of their own beyond the operations they call.
#include "MeasurementSystem.h"
#include "base/TextBuffer.h"
#include "core/Instrument.h"

using varnex::MeasurementSystem;
using varnex::ScannerLink;
using varnex::TextBuffer;

extern "C" {

int32_t OrvalinkFind(void) {
  ScannerLink& link = MeasurementSystem::instance().scanner;
  link.resetSearch();
  return link.waitForSearch() ? 1 : 0;
}

int32_t OrvalinkCount(void) { return MeasurementSystem::instance().scanner.countNow(); }

// A missing buffer or capacity counts as a capacity too small for any text.
int32_t GetScannerSerialNumber(uint32_t index, char* buffer, uint32_t* capacity) {
  if (buffer == nullptr || capacity == nullptr) return -1;
  TextBuffer out(buffer, *capacity);
  return MeasurementSystem::instance().scanner.serialNumber(index, out, *capacity);
}

int32_t GetScannerVersion(uint32_t index, char* buffer, uint32_t* capacity) {
  if (buffer == nullptr || capacity == nullptr) return -1;
  TextBuffer out(buffer, *capacity);
  return MeasurementSystem::instance().scanner.version(index, out, *capacity);
}

}  // extern "C"
