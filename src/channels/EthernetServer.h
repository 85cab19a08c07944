#pragma once
// The Ethernet command server: one thread that listens on a TCP port, serves
// one client at a time with SCPI command lines ending in CR, and answers each
// line on the same connection. One listening socket serves the whole life
// of the thread: a client that connects while another is served waits in
// its backlog and is served next, and no other socket can take the port. The
// server keeps one MeasurementSetup for the life of its thread, so a new
// client inherits what the previous one set.
//
// Reception takes what the socket holds in one call into an input block and
// assembles lines from it by the same rule as reading one byte per call
// would. Every wait (for a client, for input, for room to send) blocks
// on its socket and the channel's stop signal, so an idle server never wakes
// until a client or a stop request comes. While a line's command waits long
// (MONitor, READ? with many readings), its wait gives up at once on a stop
// request and as soon as the client has gone (closed, shut down its sending
// side, or reset).
//
// Socket failures are silent: each failing call leads to its cleanup and
// nothing is reported.

#include <cstddef>
#include <cstdint>

#include "channels/CommandLoop.h"
#include "core/ChannelControl.h"
#include "platform/Socket.h"

namespace varnex {

// The accept logic, and the connected client as the command loop's line
// transport.
class EthernetServer final : public LineTransport {
 public:
  static constexpr size_t kReceiveCapacity = 1024;
  // The most that one read takes from the socket.
  static constexpr size_t kInputBlock = 4096;
  // Pause (scaled) before listening for a client again after an accept
  // failed; the stop request ends it at once.
  static constexpr uint32_t kPollMs = 50;

  // Takes the port number from the control block; the stop request of the
  // same block ends the waits.
  explicit EthernetServer(ChannelControl& control);
  // Closes whatever connection is still held.
  ~EthernetServer() override;
  EthernetServer(const EthernetServer&) = delete;
  EthernetServer& operator=(const EthernetServer&) = delete;

  // Creates the one listening socket of the server's life on the port
  // (1..65535). False when the port is out of range or a socket call failed.
  bool listen();

  // Waits for the next client on the listening socket; connections that
  // come meanwhile wait in its backlog. True when a client is connected (its
  // socket non-blocking); false when a socket call failed or the stop
  // request ended the wait.
  bool acceptClient();

  // Shuts down the sending direction of the client socket and closes it, as
  // far as still held; the listening socket stays. True when the shutdown
  // succeeded.
  bool closeClient();

  // Closes the client as closeClient does, then the listening socket.
  bool closeConnection();

  // Clears the receive buffer; the next line is stored from its start.
  void clearReceiveBuffer();

  // Receives bytes into the cleared buffer until a CR completes a line
  // (true), the peer closes or the connection fails (true, `disconnected`
  // set), or the stop request is seen (false). The buffer keeps whatever
  // arrived; when 1024 bytes have been stored without a CR it is cleared and
  // filling starts again from its start, so it always holds a terminated
  // text. Bytes read past the CR stay in the input block for the next line.
  bool receiveUntilLine(bool& disconnected);

  // The reception step of the command loop: after a disconnection, closes
  // the client and waits for the next one (nothing to dispatch);
  // otherwise receives into the cleared buffer and hands over whatever it
  // holds, also a line cut short by a disconnection or the stop request.
  bool receiveLine(const char*& line) override;

  // The line received so far, CR included, NUL-terminated.
  const char* receiveBuffer() const { return receiveBuffer_; }

  // Sends `length` bytes of `text` to the client. Waits while the socket
  // cannot take more (the stop request ends the wait); a reply that cannot be
  // sent because the connection failed is lost.
  void sendReply(const char* text, size_t length) override;

  bool clientConnected() const { return client_ != platform::kInvalidSocket; }

  // The wait of a command on the current client's line.
  platform::CommandWait& commandWait() override { return clientWait_; }

 private:
  // Gives up on the stop request and when the client has gone.
  class ClientWait final : public platform::CommandWait {
   public:
    explicit ClientWait(EthernetServer& server) : server_(server) {}
    bool pause(int64_t microseconds) override;
    bool abandoned() override;

   private:
    EthernetServer& server_;
  };

  ChannelControl& control_;
  platform::Socket listening_ = platform::kInvalidSocket;
  uint32_t portNumber_;
  platform::Socket client_ = platform::kInvalidSocket;
  char receiveBuffer_[kReceiveCapacity] = {};
  size_t stored_ = 0;
  bool disconnected_ = false;
  // Bytes read from the client and not yet taken into a line.
  char input_[kInputBlock] = {};
  size_t inputNext_ = 0;
  size_t inputEnd_ = 0;
  // The client's end of input (or a failure) has been read.
  bool peerClosed_ = false;
  ClientWait clientWait_{*this};
};

// The server thread's body (see ChannelThread.h): sets the running flag and
// serves clients until the stop request of `control` is set, or ends at once
// when listening or waiting for the first client fails.
void runEthernetServer(ChannelControl& control);

}  // namespace varnex
