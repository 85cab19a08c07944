#pragma once
// TCP sockets: the small set of calls the Ethernet command server is built
// on, over the POSIX socket interface. Every call reports failure through its
// result and nothing else: no call prints or logs. The socket library of this
// platform needs no start or release, so there is no call for it.
//
// A Socket is a plain descriptor owned by whoever holds it; `closeSocket`
// releases it and leaves kInvalidSocket behind so that a second close does
// nothing.

#include <sys/socket.h>
#include <cstddef>
#include <cstdint>

namespace varnex::platform {

using Socket = int;
inline constexpr Socket kInvalidSocket = -1;

// The first address that resolving a passive local address gave: what a
// listening socket is created and bound with.
struct SocketAddress {
  int family = 0;
  int type = 0;
  int protocol = 0;
  sockaddr_storage address{};
  socklen_t length = 0;
};

// Resolves the passive local address of `service` (a port number written as
// decimal text) with the hints passive, IPv4, stream socket, TCP: the IPv4
// any address 0.0.0.0 and that port. False when resolution fails.
bool resolvePassiveAddress(const char* service, SocketAddress& out);

// A socket of the address's family, type and protocol, or kInvalidSocket.
Socket createSocket(const SocketAddress& address);

// Sets SO_REUSEADDR (a four-byte integer) to `value`; true when set.
bool setReuseAddress(Socket socket, int value);

bool bindSocket(Socket socket, const SocketAddress& address);

// Listens with the largest backlog the platform allows.
bool listenSocket(Socket socket);

// Result of taking a connection from a listening socket.
enum class AcceptResult { Accepted, NonePending, Failed };

// Accepts one pending connection into `client`. NonePending when a
// non-blocking listening socket has none (also when the connection went away
// before it could be taken); Failed for any other error.
AcceptResult acceptConnection(Socket listening, Socket& client);

// FIONBIO: switches non-blocking mode on or off; true when done.
bool setNonBlocking(Socket socket, bool on);

// Disables Nagle's algorithm (TCP_NODELAY) so that small request-reply
// exchanges go out at once; true when done.
bool setNoDelay(Socket socket, bool on);

// Result of waiting for a socket. Woken: the wake-up descriptor given beside
// it polled readable (it wins over Ready).
enum class SocketWait { Ready, TimedOut, Failed, Woken };

// A wait time meaning "no time limit" for the waits that take a wake-up.
inline constexpr int64_t kWaitWithoutLimit = -1;

// Waits up to `microseconds` (real time, not scaled) until the socket can be
// read (a pending connection on a listening socket, data or the peer's close
// on a connected one). Returns at once when it already can.
SocketWait waitReadable(Socket socket, int64_t microseconds);

// Waits up to `microseconds` until the socket can take more bytes to send.
SocketWait waitWritable(Socket socket, int64_t microseconds);

// Waits up to `microseconds` (kWaitWithoutLimit: for ever) until the socket
// can be read (Ready) or the descriptor `wake` polls readable (Woken). A
// negative `wake` is left out.
SocketWait waitReadable(Socket socket, int wake, int64_t microseconds);

// Waits up to `microseconds` (kWaitWithoutLimit: for ever) until the socket
// can take more bytes to send (Ready) or `wake` polls readable (Woken).
SocketWait waitWritable(Socket socket, int wake, int64_t microseconds);

// Waits up to `microseconds` (kWaitWithoutLimit: for ever) until the peer of
// a connected socket has gone (Ready: it has closed its sending side, or the
// connection was reset or failed) or `wake` polls readable (Woken). Data
// that waits to be read does not end the wait.
SocketWait waitPeerGone(Socket socket, int wake, int64_t microseconds);

// Reads up to `capacity` bytes; the count read, 0 when the peer has closed
// the connection, -1 on an error (errno tells which; EAGAIN for a
// non-blocking socket with nothing pending).
ptrdiff_t receiveBytes(Socket socket, char* data, size_t capacity);

// Result of one send call.
enum class SendResult { Sent, WouldBlock, Failed };

// Sends up to `length` bytes in one call without raising SIGPIPE when the
// peer has gone; `sent` gets the count taken (0 unless Sent).
SendResult sendBytes(Socket socket, const char* data, size_t length, size_t& sent);

// Shuts down the sending direction; true when that succeeded.
bool shutdownSend(Socket socket);

// Closes the socket if it is valid and sets it to kInvalidSocket.
void closeSocket(Socket& socket);

// The local port a socket is bound to, 0 when it cannot be told.
uint16_t localPort(Socket socket);

// A blocking TCP connection to 127.0.0.1:`port`, or kInvalidSocket.
Socket connectLoopback(uint16_t port);

}  // namespace varnex::platform
