#include "StopSignals.h"

#include <pthread.h>

namespace varnex::host {

StopSignals::StopSignals() {
  // Output to a reader that has gone (a pipe to `head`, a log collector
  // that restarted) gives write errors, never the end of the program.
  signal(SIGPIPE, SIG_IGN);
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  sigaddset(&set_, SIGHUP);  // the terminal that runs the program has closed
  pthread_sigmask(SIG_BLOCK, &set_, nullptr);
}

const char* StopSignals::wait() {
  int signal = 0;
  while (sigwait(&set_, &signal) != 0) {
  }
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "SIGTERM";
  }
}

}  // namespace varnex::host
