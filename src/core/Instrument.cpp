#include "core/Instrument.h"

#include "core/ChannelControl.h"
#include "platform/Settings.h"

namespace varnex {
namespace {

std::atomic<int> gConstructions{0};

// The serial channel behind `control` has a thread (starting, running or
// ending).
bool hasChannelThread(const ChannelControl& control) { return control.threadActive.load() || control.running.load(); }

// True when that thread's port has not been searched since the last reset.
bool awaitsSearch(const ChannelControl& control, const ScannerLink& link) {
  if (!hasChannelThread(control)) return false;
  return !link.portSearched(control.portNumber.load() & 0xFFFFu);
}

// The search is over when at least one serial channel has a thread and the
// port of every such channel has been searched.
bool serialSearchFinished(const ScannerLink& link) {
  const ChannelControl& a = serialControlA();
  const ChannelControl& b = serialControlB();
  if (!hasChannelThread(a) && !hasChannelThread(b)) return false;
  return !awaitsSearch(a, link) && !awaitsSearch(b, link);
}

}  // namespace

MeasurementSystem& MeasurementSystem::instance() {
  // A function-local static is built exactly once, also when several threads
  // arrive together; the others wait until construction has finished.
  static MeasurementSystem* const object = new MeasurementSystem();
  return *object;
}

int MeasurementSystem::constructionCount() { return gConstructions.load(); }

namespace {

MeasurementDeps measurementDeps(MeasurementSystem& instrument, ScannerSwitching& scanners) {
  return MeasurementDeps{instrument.frontEnd, instrument.calibration.record(), scanners,
                         [&instrument](int32_t channel) { return instrument.validateChannel(channel); },
                         instrument.testOverrides};
}

}  // namespace

MeasurementSystem::MeasurementSystem()
    : scanner(serialSearchFinished), calibration(scanner), sequence_(measurementDeps(*this, scannerSwitching_)) {
  start();
}

MeasurementSystem::MeasurementSystem(const std::string& cardRoot)
    : scanner(serialSearchFinished), calibration(scanner), sequence_(measurementDeps(*this, scannerSwitching_)) {
  platform::overrideCardRoot(cardRoot);
  start();
}

// The parts' own initialisers set their initial state (no scanners, remote
// mode off, probe database locked, Postbox empty, no override active, the
// calibration record's defaults, the front-end's frame and applied settings);
// then the bus, the lines and the card.
void MeasurementSystem::start() {
  gConstructions.fetch_add(1);
  {
    const platform::MutexGuard guard(measurementLock());
    (void)frontEnd.open();  // a bus that did not open measures nothing (MeasurementSequence)
  }
  calibration.load();
}

}  // namespace varnex
