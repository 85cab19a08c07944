#pragma once
// Simulated scanner lines of development builds: a serial channel's COM port
// becomes the instrument's end of a simulated scanner line, and a terminal
// types on the line's other end. Builds for the instrument leave them out
// (and the options that ask for them).

#include <memory>

#include "HostOptions.h"

namespace varnex::sim {
class SimScannerBus;
}

namespace varnex::host {

#if VARNEX_SIMULATED_LINES

class SimulatedLines {
 public:
  SimulatedLines();
  ~SimulatedLines();  // takes down the lines still up
  SimulatedLines(const SimulatedLines&) = delete;
  SimulatedLines& operator=(const SimulatedLines&) = delete;

  // Starts the lines the options ask for (--scanners-a/-b), each with its
  // scanners (serial numbers SIM-0001... on A, SIM-0101... on B), points
  // VARNEX_COM<n> of the channel's port at it and prints the device to type
  // on. Call it before any channel starts (setenv). False, with the reason
  // on standard error, when a line could not be made.
  bool start(const Options& options);
  // Takes the lines down; call it after the channels have stopped.
  void stop();

 private:
  std::unique_ptr<sim::SimScannerBus> lineA_;
  std::unique_ptr<sim::SimScannerBus> lineB_;
};

#else

// Without simulated lines no option asks for one: there is nothing to start.
class SimulatedLines {
 public:
  bool start(const Options&) { return true; }
  void stop() {}
};

#endif

}  // namespace varnex::host
