#pragma once
// The signals that stop varnex-host: SIGINT, SIGTERM and SIGHUP. They are
// blocked from construction on, before any thread starts, so that every
// thread of the library inherits the mask and only `wait` takes them.
// SIGPIPE is ignored from then on.

#include <signal.h>

namespace varnex::host {

class StopSignals {
 public:
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits for one of the stop signals; returns its name ("SIGINT", ...).
  const char* wait();

 private:
  sigset_t set_{};
};

}  // namespace varnex::host
