#pragma once
// A sensible bench for running the instrument on this machine, as the text of
// a bench file (VARNEX_SIM_BENCH; the format is described in
// sim/board/Bench.h). Header-only, so that a program can write it out without
// linking the simulated board.

#include <string>

namespace varnex::sim {

// A Pt100 near room temperature on channel 1, a type K thermocouple's voltage
// on channel 2, 12 mA on channel 3 and the junction at 23 degrees.
inline std::string defaultBenchText() {
  return "# Simulated bench: one setting a line, '#' starts a comment.\n"
         "channel 1 pt100 22.0          # a Pt100 near room temperature, 4 wires\n"
         "channel 2 voltage 0.003177    # type K thermocouple, 100 degC against a 23 degC junction\n"
         "channel 3 current 12.0        # milliampere on the 4-20 mA input\n"
         "junction 23.0                 # the instrument's own reference-junction sensor\n";
}

}  // namespace varnex::sim
