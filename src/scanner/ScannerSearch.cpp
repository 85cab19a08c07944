// PLACEHOLDER until the scanner link lands: channels are counted and their
// ports recorded as searched, without any search on the line.
#include "channels/SerialChannel.h"
#include "core/MeasurementSystem.h"

namespace varnex {

void MeasurementSystem::noteSerialChannelStarted() { serialChannelCount.fetch_add(1); }

void MeasurementSystem::searchPortIfNeeded(SerialChannel& channel) {
  const uint32_t port = channel.control->portNumber & 0xFFFFu;
  if (searchedPorts[0] == port || searchedPorts[1] == port) return;
  if (searchedPorts[0] == 0) searchedPorts[0] = port; else searchedPorts[1] = port;
}

}  // namespace varnex

namespace varnex {
void MeasurementSystem::searchScanners(SerialChannel&) {}
void MeasurementSystem::resetScannerSearch() {
  scannerCount = 0;
  searchedPorts[0] = 0;
  searchedPorts[1] = 0;
}
bool MeasurementSystem::waitForScannerSearch() { return false; }
int32_t MeasurementSystem::scannerCountNow() { return waitForScannerSearch() ? scannerCount.load() : -2; }
int32_t MeasurementSystem::scannerSerialNumber(uint32_t, TextBuffer& out, uint32_t) {
  out.append("channel not found");
  return -2;
}
int32_t MeasurementSystem::scannerVersion(uint32_t, TextBuffer& out, uint32_t) {
  out.append("channel not found");
  return -2;
}
}  // namespace varnex
