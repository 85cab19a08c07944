#include "channels/EthernetServer.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "base/TextBuffer.h"
#include "commands/CommandTable.h"
#include "core/MeasurementSetup.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "scpi/Dispatcher.h"

namespace varnex {

using platform::kInvalidSocket;

namespace {
constexpr uint32_t kReplyCapacity = 1024;
}  // namespace

EthernetServer::EthernetServer(ChannelControl& control)
    : control_(control), portNumber_(control.portNumber.load()) {}

EthernetServer::~EthernetServer() { (void)closeConnection(); }

bool EthernetServer::listenAndAccept() {
  if (portNumber_ < 1 || portNumber_ > 65535) return false;
  FixedText<16> service;
  service.setf("%i", static_cast<int>(portNumber_));

  platform::SocketAddress address;
  if (!platform::resolvePassiveAddress(service.c_str(), address)) return false;
  listening_ = platform::createSocket(address);
  if (listening_ == kInvalidSocket) return false;
  // Set to 1 so that listening again right after a connection closed does not
  // fail while that connection's port pair is still in TIME_WAIT.
  (void)platform::setReuseAddress(listening_, 1);
  if (!platform::bindSocket(listening_, address) || !platform::listenSocket(listening_)) {
    platform::closeSocket(listening_);
    return false;
  }
  // Non-blocking, so that a connection that goes away between the wait and
  // the accept cannot block the accept.
  (void)platform::setNonBlocking(listening_, true);

  while (!control_.stopRequest.load()) {
    const platform::SocketWait wait =
        platform::waitReadable(listening_, platform::scaledMicroseconds(kPollMs));
    if (wait == platform::SocketWait::Failed) break;
    if (wait == platform::SocketWait::TimedOut) continue;
    const platform::AcceptResult accepted = platform::acceptConnection(listening_, client_);
    if (accepted == platform::AcceptResult::Failed) break;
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
  platform::closeSocket(listening_);
  return false;
}

bool EthernetServer::closeConnection() {
  bool shutDown = false;
  if (client_ != kInvalidSocket) {
    shutDown = platform::shutdownSend(client_);
    platform::closeSocket(client_);
  }
  platform::closeSocket(listening_);
  return shutDown;
}

void EthernetServer::clearReceiveBuffer() {
  std::memset(receiveBuffer_, 0, sizeof(receiveBuffer_));
  stored_ = 0;
}

bool EthernetServer::receiveLine(bool& disconnected) {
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
        if (platform::waitReadable(client_, platform::scaledMicroseconds(kPollMs)) ==
            platform::SocketWait::Failed) {
          platform::sleepMs(kPollMs);
        }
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
      case platform::SendResult::WouldBlock:
        if (control_.stopRequest.load()) return;
        if (platform::waitWritable(client_, platform::scaledMicroseconds(kPollMs)) ==
            platform::SocketWait::Failed) {
          return;
        }
        break;
      case platform::SendResult::Failed:
        return;
    }
  }
}

void runEthernetServer(ChannelControl& control) {
  {
    char reply[kReplyCapacity] = {};
    const uint32_t capacity = kReplyCapacity;
    bool disconnected = false;
    MeasurementSetup setup;
    EthernetServer server(control);
    control.running.store(true);

    if (server.listenAndAccept()) {
      platform::CriticalSection& lock = scpi::GetCommandLock();
      control.running.store(true);
      while (!control.stopRequest.load()) {
        if (disconnected) {
          // One client after the other; the setup carries over.
          (void)server.closeConnection();
          disconnected = false;
          if (!server.listenAndAccept()) {
            // Try again on the next pass, after a pause unless stopping.
            disconnected = true;
            if (!control.stopRequest.load()) platform::sleepMs(EthernetServer::kPollMs);
          }
          continue;
        }
        server.clearReceiveBuffer();
        (void)server.receiveLine(disconnected);
        // Also a line cut short by a disconnection or the stop request is
        // dispatched; its reply may then be lost.
        if (server.receiveBuffer()[0] != '\0') {
          commands::CommandDispatcher(lock, server.receiveBuffer(), setup, reply, &capacity);
          server.sendReply(reply, strnlen(reply, capacity));
        }
        reply[0] = '\0';
      }
      (void)server.closeConnection();
    }
    control.running.store(false);
  }
  // Last: from here on a start may create the next thread.
  control.threadActive.store(false);
}

bool startEthernetServer(ChannelControl& control, uint32_t port) {
  if (control.running.load()) return false;
  // A thread that has just cleared its running flag clears threadActive right
  // after; wait that moment out (bounded) instead of refusing the start.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  bool expected = false;
  while (!control.threadActive.compare_exchange_strong(expected, true)) {
    expected = false;
    if (control.running.load() || std::chrono::steady_clock::now() >= limit) return false;
    std::this_thread::yield();
  }
  control.portNumber.store(port);
  control.stopRequest.store(false);
  if (!platform::startThread([&control] { runEthernetServer(control); })) {
    control.threadActive.store(false);
    return false;
  }
  return true;
}

void requestEthernetStop(ChannelControl& control) { control.stopRequest.store(true); }

}  // namespace varnex
