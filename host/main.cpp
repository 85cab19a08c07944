// varnex-host: runs the instrument's remote control on this machine. It loads
// the library as the instrument's front-panel application does, gives it a
// card of its own, starts the Ethernet server and the requested serial
// channels, serves until a stop signal, then stops every channel it started
// and waits for their threads before it exits.
//
// Exit status: 0 after a clean stop, 1 when the start failed (message on
// standard error), 2 for a usage error.
#include <cstdio>

#include "HostCard.h"
#include "HostChannels.h"
#include "HostOptions.h"
#include "LibraryLoader.h"
#include "StopSignals.h"
#include "simulation/SimulatedLines.h"

int main(int argc, char** argv) {
  using namespace varnex::host;
  Options options;
  if (const int status = readOptions(argc, argv, options); status >= 0) return status;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  StopSignals stopSignals;  // before any thread starts
  Exports exports;
  if (!prepareCard(options) || !loadLibrary(options.library, exports)) return 1;

  SimulatedLines lines;  // up before the channels open their ports, down after they stopped
  Channels channels(exports);
  const bool ok = lines.start(options) && channels.start(options);
  if (ok) {
    std::printf("%s: running; stop with Ctrl-C or SIGTERM\n", kProgram);
    std::printf("%s: %s received, stopping\n", kProgram, stopSignals.wait());
  }
  const bool stopped = channels.stop();
  lines.stop();
  if (ok && stopped) std::printf("%s: stopped\n", kProgram);
  return ok && stopped ? 0 : 1;
}
