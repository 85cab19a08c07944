#include "core/MeasurementSystem.h"

namespace varnex {
namespace {
std::atomic<int> gConstructions{0};
}

MeasurementSystem& MeasurementSystem::instance() {
  // A function-local static is built exactly once, also when several threads
  // arrive together; the others wait until construction has finished.
  static MeasurementSystem* const object = new MeasurementSystem();
  return *object;
}

int MeasurementSystem::constructionCount() { return gConstructions.load(); }

MeasurementSystem::MeasurementSystem() {
  gConstructions.fetch_add(1);
  // Steps 1-3 (scanner texts, calibration members, the bus's event and the
  // measurement lock) are the member initialisers.
  appliedChannel = 1;
  appliedFunction = 2;
  appliedRange = 1;
  appliedRoot2 = false;
  forcedResultActive = false;
  forcedResult = 0.0;
  forcedRjcActive = false;
  forcedRjc = 0.0;
  rjcFiltered = true;
  monitorChannel = 0;
  monitorText.clear();
  scannerCount = 0;
  for (int i = 0; i < kMaxScanners; ++i) {
    scannerSerialNumbers[i].clear();
    scannerVersions[i].clear();
  }

  scannerPortCode = 0;
  searchedPorts[0] = 0;
  searchedPorts[1] = 0;
  serialChannelCount = 0;
  probeDatabaseLocked = true;
  remoteMode = false;
  postboxState = 0;
  requestCommand = responseCommand = 0;
  requestProbe = responseProbe = 0;
  requestParameter.clear();
  responseParameter.clear();

  (void)spiBus.open();  // a bus that did not open is the exchanges' concern
  spiBus.preparedConfig() = SpiBus::initialConfig();
  spiBus.applyConfig();

  gpioHandle = GpioOpenHandle();
  for (uint32_t line : {3u, 4u, 5u, 6u}) GpioSetupPin(gpioHandle, GpioPort, line, GpioOutput);
  GpioSetupPin(gpioHandle, GpioPort, 8, GpioInput);
  for (uint32_t line : {3u, 4u, 5u}) GpioSetOutput(gpioHandle, GpioPort, line, 1);
  GpioSetOutput(gpioHandle, GpioPort, 6, 0);

  loadCalibration(calibrationFile, calibration);
}

int32_t MeasurementSystem::validateChannel(int32_t channel) const {
  if (channel >= 1 && channel <= 3) return 0;
  if (channel < 10 || channel > 47) return -1;
  const int32_t scanner = channel / 10;
  const int32_t input = channel % 10;
  if (input >= 8) return -1;
  return scannerCount.load() >= scanner ? scanner : -1;
}

}  // namespace varnex
