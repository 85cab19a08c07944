#include "channels/EthernetServer.h"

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
  while (!control_.stopRequest.load()) {
    SocketWait wait = SocketWait::TimedOut;
    pauseChannel(control_, kPollMs, [&](int64_t microseconds) {
      wait = platform::waitReadable(listening_, microseconds);
      return wait != SocketWait::TimedOut;
    });
    if (wait == SocketWait::Failed) return false;
    if (wait == SocketWait::TimedOut) continue;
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
    return true;
  }
  return false;
}

bool EthernetServer::closeClient() {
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
  std::memset(receiveBuffer_, 0, sizeof(receiveBuffer_));
  stored_ = 0;
}

bool EthernetServer::receiveUntilLine(bool& disconnected) {
  if (control_.stopRequest.load()) return false;
  for (;;) {
    char byte = 0;
    switch (platform::receiveByte(client_, byte)) {
      case platform::ByteRead::Closed:
      case platform::ByteRead::Failed:
        disconnected = true;
        return true;
      case platform::ByteRead::WouldBlock:
        // Ends as soon as input arrives, at the latest after the pause.
        pauseChannel(control_, kPollMs, [this](int64_t microseconds) {
          return platform::waitReadable(client_, microseconds) == SocketWait::Ready;
        });
        break;
      case platform::ByteRead::Byte:
        receiveBuffer_[stored_++] = byte;
        if (stored_ == kReceiveCapacity) clearReceiveBuffer();
        if (byte == '\r') return true;
        break;
    }
    if (control_.stopRequest.load()) return false;
  }
}

void EthernetServer::sendReply(const char* text, size_t length) {
  size_t done = 0;
  while (done < length) {
    size_t sent = 0;
    switch (platform::sendBytes(client_, text + done, length - done, sent)) {
      case platform::SendResult::Sent:
        done += sent;
        break;
      case platform::SendResult::WouldBlock: {
        if (control_.stopRequest.load()) return;
        SocketWait wait = SocketWait::TimedOut;
        pauseChannel(control_, kPollMs, [&](int64_t microseconds) {
          wait = platform::waitWritable(client_, microseconds);
          return wait != SocketWait::TimedOut;
        });
        if (wait == SocketWait::Failed) return;
        break;
      }
      case platform::SendResult::Failed:
        return;
    }
  }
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
