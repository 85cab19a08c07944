#pragma once
// The simulated bench of builds on the simulated board: the file that says
// what is connected to the simulated inputs (VARNEX_SIM_BENCH, format in
// sim/board/Bench.h). The board reads it when the bus opens and again
// whenever it changes, so that a user can change an input while the
// instrument runs. Builds for the instrument have no bench (nor --bench).

#include "HostOptions.h"

namespace varnex::host {

#if VARNEX_SIMULATED_BOARD

// Chooses the bench file and points VARNEX_SIM_BENCH at it: the file of
// --bench; else VARNEX_SIM_BENCH when it is set, used as it is; else
// "bench.txt" in the card folder (the state folder), which is written with
// the default bench when it does not exist yet and kept as the user edits it.
// Says which on standard output. Call it after prepareCard and before any
// thread starts (setenv). False, with the reason on standard error, when
// the default bench cannot be written.
bool prepareBench(const Options& options);

#else

inline bool prepareBench(const Options&) { return true; }

#endif

}  // namespace varnex::host
