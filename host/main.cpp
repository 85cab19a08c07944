// varnex-host: runs the instrument on this machine as its front-panel
// application would. It loads the library, gives it a card of its own,
// serves the host application's side of the Postbox from its probe
// database, runs its measurement cycle and its front panel page, starts the
// Ethernet server and the requested serial channels, serves until a stop
// signal, then stops all of it and waits for every thread before it exits.
//
// Its reports on standard output never block and never end the program: a
// report that standard output cannot take (a stalled pipe, a reader that has
// gone) is dropped.
//
// Exit status: 0 after a clean stop, 1 when the start failed (message on
// standard error), 2 for a usage error.
#include <cstdio>

#include "HostCard.h"
#include "HostOptions.h"
#include "HostSide.h"
#include "LibraryLoader.h"
#include "StopSignals.h"
#include "readings/ReadingsExportCommand.h"
#include "simulation/SimulatedBench.h"

namespace {

// The recovery keys are shown only to someone at this machine's console: the
// key of a slot is all the maker needs to work out its recovery password, so
// neither the page nor a command channel ever reports it.
int printRecoveryKeys(const varnex::host::Exports& exports) {
  const char* const slots[] = {"probe database (slot 0)", "calibration (slot 1)"};
  for (int32_t slot = 0; slot < 2; ++slot) {
    char key[16] = {};
    const uint32_t capacity = sizeof key;
    exports.GetPasswordRecoveryKey(key, &capacity, slot);
    std::printf("recovery key of the %s: %s\n", slots[slot], key);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varnex::host;
  Options options;
  if (const int status = readOptions(argc, argv, options); status >= 0) return status;
  if (options.readingsExport.requested) {
    std::string stateFolder;
    if (!prepareStateFolder(options, stateFolder)) return 1;
    const readings::ExportRequest request{stateFolder + "/" + kReadingsLogName, options.readingsExport.channels,
                                          options.readingsExport.from, options.readingsExport.to};
    return readings::runReadingsExport(request, stdout, stderr, kProgram);
  }
  StopSignals stopSignals;  // before any thread starts
  Exports exports;
  if (!prepareCard(options) || !prepareBench(options) || !loadLibrary(options.library, exports)) return 1;
  if (options.showRecoveryKeys) return printRecoveryKeys(exports);
  return runHost(options, exports, stopSignals);
}
