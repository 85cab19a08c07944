// varnex-host: runs the instrument's remote control on this machine. It loads
// the library as the instrument's front-panel application does, gives it a
// card of its own, starts the Ethernet server and the requested serial
// channels, serves until a stop signal, then stops every channel it started
// and waits for their threads before it exits.
//
// Its reports on standard output never block and never end the program: a
// report that standard output cannot take (a stalled pipe, a reader that has
// gone) is dropped.
//
// Exit status: 0 after a clean stop, 1 when the start failed (message on
// standard error), 2 for a usage error.
#include "HostCard.h"
#include "HostChannels.h"
#include "HostOptions.h"
#include "LibraryLoader.h"
#include "StopSignals.h"
#include "platform/StandardOutput.h"
#include "simulation/SimulatedBench.h"
#include "simulation/SimulatedLines.h"

int main(int argc, char** argv) {
  using namespace varnex::host;
  using varnex::platform::printStandardOutput;
  Options options;
  if (const int status = readOptions(argc, argv, options); status >= 0) return status;
  StopSignals stopSignals;  // before any thread starts
  Exports exports;
  if (!prepareCard(options) || !prepareBench(options) || !loadLibrary(options.library, exports)) return 1;

  SimulatedLines lines;  // up before the channels open their ports, down after they stopped
  Channels channels(exports);
  const bool ok = lines.start(options) && channels.start(options);
  if (ok) {
    printStandardOutput("%s: running; stop with Ctrl-C, SIGTERM or SIGHUP\n", kProgram);
    printStandardOutput("%s: %s received, stopping\n", kProgram, stopSignals.wait());
  }
  const bool stopped = channels.stop();
  lines.stop();
  if (ok && stopped) printStandardOutput("%s: stopped\n", kProgram);
  return ok && stopped ? 0 : 1;
}
