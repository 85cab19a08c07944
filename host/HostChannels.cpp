/*
 * Starts the SCPI server on TCP and the serial channels through the library's exports, and stops
 * them again. The library shows by a flag whether a channel runs, and the host polls that flag
 * with a time limit. A channel goes into started_ as soon as its start call succeeds, before any
 * further check, so that stop() also ends one that failed later in its start.
 */
#include "HostChannels.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/Settings.h"
#include "platform/StandardOutput.h"

namespace varnex::host {
namespace {

// Polls `running` until it reads `wanted` or `limit` passes, calling
// `whileWaiting` (when set) between polls.
bool waitForFlag(VarnexBool (*running)(), VarnexBool wanted, std::chrono::milliseconds limit,
                 const std::function<void()>& whileWaiting = {}) {
  // The steady clock keeps a change of the system time from stretching or cutting the wait. A flag
  // that already reads `wanted` returns at once, without a call of `whileWaiting`.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (running() != wanted) {
    if (std::chrono::steady_clock::now() >= end) return false;
    if (whileWaiting) whileWaiting();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// True when this process could listen on the TCP port now; otherwise says why.
bool portCanBeBound(uint32_t port) {
  // A trial bind, closed again at once: it yields an errno text, which the library's start result
  // does not. The port is free again afterwards, so the real start must still be checked.
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    std::fprintf(stderr, "%s: cannot create a socket: %s\n", kProgram, std::strerror(errno));
    return false;
  }
  // Connections of an earlier run may linger in TIME_WAIT; without this option they would make a
  // quick restart look like a port in use.
  const int one = 1;
  (void)::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  // Kept before close, which may overwrite errno.
  const int error = errno;
  ::close(s);
  if (!bound) {
    std::fprintf(stderr, "%s: cannot listen on TCP port %u: %s\n", kProgram, port, std::strerror(error));
  }
  return bound;
}

}  // namespace

bool Channels::start(const Options& options) {
  if (!startEthernet(options.tcpPort)) return false;
  if (options.serialA != 0 && !startSerial('A', options.serialA)) return false;
  if (options.serialB != 0 && !startSerial('B', options.serialB)) return false;
  return true;
}

bool Channels::startEthernet(uint32_t port) {
  if (!portCanBeBound(port)) return false;
  if (exports_.StartEthernetProcessing(port) != 1) {
    std::fprintf(stderr, "%s: the Ethernet server did not start\n", kProgram);
    return false;
  }
  started_.push_back({"Ethernet server", exports_.StopEthernetProcessing, exports_.IsEthernetProcessingRunning});
  // The thread sets its flag before it binds and clears it when listening
  // fails, so the flag must come up and then stay up.
  if (!waitForFlag(exports_.IsEthernetProcessingRunning, 1, std::chrono::milliseconds(2000))) {
    std::fprintf(stderr, "%s: the Ethernet server did not start on TCP port %u\n", kProgram, port);
    return false;
  }
  // Gives a failing bind or listen 100 ms to clear the flag before it is read again.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (exports_.IsEthernetProcessingRunning() != 1) {
    std::fprintf(stderr, "%s: cannot listen on TCP port %u (the server stopped at once)\n", kProgram, port);
    return false;
  }
  platform::printStandardOutput("%s: SCPI on TCP port %u (connect with: nc -C localhost %u)\n", kProgram, port, port);
  return true;
}

// Here the start call's result alone decides; the running flag is first read when stopping.
bool Channels::startSerial(char channel, uint32_t com) {
  const bool isA = channel == 'A';
  VarnexBool (*startChannel)(uint32_t) = isA ? exports_.StartSerialProcessingA : exports_.StartSerialProcessingB;
  if (startChannel(com) != 1) {
    std::fprintf(stderr, "%s: serial channel %c did not start\n", kProgram, channel);
    return false;
  }
  started_.push_back({isA ? "serial channel A" : "serial channel B",
                      isA ? exports_.StopSerialProcessingA : exports_.StopSerialProcessingB,
                      isA ? exports_.IsSerialProcessingARunning : exports_.IsSerialProcessingBRunning});
  platform::printStandardOutput("%s: SCPI on serial channel %c, COM%u (%s)\n", kProgram, channel, com,
                                platform::comDevicePath(com).c_str());
  return true;
}

bool Channels::stop(const std::function<void()>& whileWaiting) {
  // All are asked before the first wait, so they wind down side by side. The 10 s limit begins
  // anew for each channel, which makes at most about 30 s for three, and one that does not end
  // does not keep the others from being waited for.
  for (const Started& channel : started_) channel.stop();
  bool all = true;
  for (const Started& channel : started_) {
    if (!waitForFlag(channel.running, 0, std::chrono::milliseconds(10000), whileWaiting)) {
      std::fprintf(stderr, "%s: the %s did not stop\n", kProgram, channel.name);
      all = false;
    }
  }
  return all;
}

}  // namespace varnex::host
