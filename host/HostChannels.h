#pragma once
// The command channels varnex-host runs: the Ethernet server always, serial
// channels A and B when the options ask for them.

#include <functional>
#include <vector>

#include "HostOptions.h"
#include "LibraryLoader.h"

namespace varnex::host {

class Channels {
 public:
  explicit Channels(const Exports& exports) : exports_(exports) {}

  // Starts the Ethernet server, then the serial channels of the options,
  // each reported on standard output. False, with the reason on standard
  // error, when one did not start; the ones started before stay started.
  bool start(const Options& options);

  // Requests every stop first, then waits for each thread; true when all
  // ended (each one that did not is named on standard error). `whileWaiting`,
  // when given, is called every few milliseconds of the wait.
  bool stop(const std::function<void()>& whileWaiting = {});

 private:
  // A channel this program started: how to stop it and read its running flag.
  struct Started {
    const char* name;
    VarnexBool (*stop)();
    VarnexBool (*running)();
  };

  bool startEthernet(uint32_t port);
  bool startSerial(char channel, uint32_t com);

  const Exports& exports_;
  std::vector<Started> started_;
};

}  // namespace varnex::host
