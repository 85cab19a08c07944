#include "channels/EthernetServer.h"

#include <cerrno>
#include <cstring>

#include "base/TextBuffer.h"
#include "measurement/MeasurementSetup.h"

namespace varnex {

using platform::kInvalidSocket;
using platform::SocketWait;

EthernetServer::EthernetServer(ChannelControl& control) : control_(control), portNumber_(control.portNumber.load()) {}

EthernetServer::~EthernetServer() { (void)closeConnection(); }

bool EthernetServer::listen() {
  if (portNumber_ < 1 || portNumber_ > 65535) return false;
  FixedText<16> service;
  service.setf("%i", static_cast<int>(portNumber_));

  platform::SocketAddress address;
  if (!platform::resolvePassiveAddress(service.c_str(), address)) return false;
  listening_ = platform::createSocket(address);
  if (listening_ == kInvalidSocket) return false;
  // Set to 1 so that a server started again right after it closed a
  // connection can listen while that connection's port pair is still in
  // TIME_WAIT. It lets no one bind the port while this socket listens.
  (void)platform::setReuseAddress(listening_, 1);
  if (!platform::bindSocket(listening_, address) || !platform::listenSocket(listening_)) {
    platform::closeSocket(listening_);
    return false;
  }
  // Non-blocking, so that a connection that goes away between the wait and
  // the accept cannot block the accept.
  (void)platform::setNonBlocking(listening_, true);
  return true;
}

bool EthernetServer::acceptClient() {
  const int stop = control_.stopSignal.descriptor();
  while (!control_.stopRequest.load()) {
    const SocketWait wait = platform::waitReadable(listening_, stop, platform::kWaitWithoutLimit);
    if (wait == SocketWait::Woken) return false;
    if (wait == SocketWait::Failed) return false;
    if (wait == SocketWait::TimedOut) continue;  // a signal cut the wait short
    const platform::AcceptResult accepted = platform::acceptConnection(listening_, client_);
    if (accepted == platform::AcceptResult::Failed) return false;
    if (accepted == platform::AcceptResult::NonePending) continue;
    if (!platform::setNonBlocking(client_, true)) {
      // A blocking client socket would hide the stop request; drop it.
      platform::closeSocket(client_);
      continue;
    }
    // Replies go out at once: with Nagle's algorithm the second of two
    // replies to pipelined lines would wait for the client's delayed ACK.
    (void)platform::setNoDelay(client_, true);
    inputNext_ = inputEnd_ = 0;
    peerClosed_ = false;
    return true;
  }
  return false;
}

bool EthernetServer::closeClient() {
  inputNext_ = inputEnd_ = 0;
  peerClosed_ = false;
  if (client_ == kInvalidSocket) return false;
  const bool shutDown = platform::shutdownSend(client_);
  platform::closeSocket(client_);
  return shutDown;
}

bool EthernetServer::closeConnection() {
  const bool shutDown = closeClient();
  platform::closeSocket(listening_);
  return shutDown;
}

void EthernetServer::clearReceiveBuffer() {
  // Every byte past the stored ones is zero already.
  std::memset(receiveBuffer_, 0, stored_ < kReceiveCapacity ? stored_ : kReceiveCapacity);
  stored_ = 0;
}

bool EthernetServer::receiveUntilLine(bool& disconnected) {
  if (control_.stopRequest.load()) return false;
  const int stop = control_.stopSignal.descriptor();
  for (;;) {
    while (inputNext_ < inputEnd_) {
      // The input up to its next CR, or as much as the line buffer takes
      // before it fills, in one copy.
      const size_t available = inputEnd_ - inputNext_;
      const size_t room = kReceiveCapacity - stored_;
      const size_t span = available < room ? available : room;
      const char* start = input_ + inputNext_;
      const void* cr = std::memchr(start, '\r', span);
      const size_t count = cr != nullptr ? static_cast<size_t>(static_cast<const char*>(cr) - start) + 1 : span;
      std::memcpy(receiveBuffer_ + stored_, start, count);
      stored_ += count;
      inputNext_ += count;
      // A full buffer is cleared even when its last byte is the CR: that
      // line arrives empty.
      if (stored_ == kReceiveCapacity) clearReceiveBuffer();
      if (cr != nullptr) return true;
    }
    if (peerClosed_) {
      disconnected = true;
      return true;
    }
    const ptrdiff_t n = platform::receiveBytes(client_, input_, sizeof(input_));
    if (n > 0) {
      inputNext_ = 0;
      inputEnd_ = static_cast<size_t>(n);
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      peerClosed_ = true;
      disconnected = true;
      return true;
    }
    // Nothing yet: sleep until input, the peer's close or the stop request.
    const SocketWait wait = platform::waitReadable(client_, stop, platform::kWaitWithoutLimit);
    if (wait == SocketWait::Woken || control_.stopRequest.load()) return false;
    if (wait == SocketWait::Failed) {
      peerClosed_ = true;
      disconnected = true;
      return true;
    }
  }
}

void EthernetServer::sendReply(const char* text, size_t length) {
  size_t done = 0;
  const int stop = control_.stopSignal.descriptor();
  while (done < length) {
    size_t sent = 0;
    switch (platform::sendBytes(client_, text + done, length - done, sent)) {
      case platform::SendResult::Sent:
        done += sent;
        break;
      case platform::SendResult::WouldBlock: {
        if (control_.stopRequest.load()) return;
        const SocketWait wait = platform::waitWritable(client_, stop, platform::kWaitWithoutLimit);
        if (wait == SocketWait::Failed || wait == SocketWait::Woken) return;
        break;
      }
      case platform::SendResult::Failed:
        return;
    }
  }
}

bool EthernetServer::ClientWait::pause(int64_t microseconds) {
  if (abandoned()) return false;
  const SocketWait wait =
      platform::waitPeerGone(server_.client_, server_.control_.stopSignal.descriptor(), microseconds);
  return wait == SocketWait::TimedOut && !server_.control_.stopRequest.load();
}

bool EthernetServer::ClientWait::abandoned() {
  if (server_.control_.stopRequest.load() || server_.peerClosed_) return true;
  return platform::waitPeerGone(server_.client_, server_.control_.stopSignal.descriptor(), 0) != SocketWait::TimedOut;
}

bool EthernetServer::receiveLine(const char*& line) {
  if (disconnected_) {
    // One client after the other on the same listening socket; the setup
    // carries over.
    (void)closeClient();
    disconnected_ = false;
    if (!acceptClient()) {
      // Try again on the next pass, after a pause unless stopping.
      disconnected_ = true;
      pauseChannel(control_, kPollMs);
    }
    return false;
  }
  clearReceiveBuffer();
  (void)receiveUntilLine(disconnected_);
  line = receiveBuffer_;
  return receiveBuffer_[0] != '\0';
}

void runEthernetServer(ChannelControl& control) {
  MeasurementSetup setup;
  EthernetServer server(control);
  control.running.store(true);
  if (server.listen() && server.acceptClient()) serveCommandLines(control, server, setup);
  (void)server.closeConnection();
}

}  // namespace varnex
