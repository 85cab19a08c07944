/*
 * Turns POSIX socket calls into results a caller can branch on, and repeats accept, receive and
 * send calls that a signal cut short. A listener goes through resolvePassiveAddress, createSocket,
 * setReuseAddress, bindSocket and listenSocket in that order, because the reuse option counts at
 * bind time; acceptConnection then hands out the connected sockets. The public waits share one
 * ppoll helper and differ in the events asked for and in whether a wake descriptor takes part. No
 * state is kept here between calls.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace varnex::platform {
namespace {

// Frees the list of a name resolution when it goes out of scope.
struct AddressListGuard {
  addrinfo* list = nullptr;
  ~AddressListGuard() {
    if (list != nullptr) freeaddrinfo(list);
  }
};

// Polls `socket` for `events` and `wake` (when not negative) for input.
// `forever` waits without a limit.
SocketWait waitEvents(Socket socket, short events, int wake, int64_t microseconds, bool forever) {
  // The poll skips negative descriptors, so without this test an invalid socket would look like a
  // quiet one and the wait would time out or never end.
  if (socket == kInvalidSocket) return SocketWait::Failed;
  // ppoll refuses a negative time with EINVAL; a deadline already passed becomes one immediate
  // check instead.
  if (microseconds < 0) microseconds = 0;
  pollfd entries[2]{};
  entries[0].fd = socket;
  entries[0].events = events;
  entries[1].fd = wake;  // a negative descriptor is skipped by the poll
  entries[1].events = POLLIN;
  timespec limit{};
  // 2500000 microseconds become 2 s and 500000 * 1000 = 500000000 ns, which keeps tv_nsec under
  // the 1000000000 that ppoll demands.
  limit.tv_sec = static_cast<time_t>(microseconds / 1000000);
  limit.tv_nsec = static_cast<long>((microseconds % 1000000) * 1000);
  const int result = ppoll(entries, wake >= 0 ? 2 : 1, forever ? nullptr : &limit, nullptr);
  if (result > 0) {
    // Tested first, since a socket that is ready on every call would otherwise hide the wake-up
    // for as long as it stays busy.
    if (wake >= 0 && (entries[1].revents & POLLIN) != 0) return SocketWait::Woken;
    // An error or hang-up also makes the next call on the socket return at
    // once, so the caller learns of it there.
    return (entries[0].revents & POLLNVAL) != 0 ? SocketWait::Failed : SocketWait::Ready;
  }
  if (result == 0) return SocketWait::TimedOut;
  // A signal cut the wait short: a short wait, the callers wait again in
  // their loops.
  return errno == EINTR ? SocketWait::TimedOut : SocketWait::Failed;
}

// `forever` is false here, so kWaitWithoutLimit given to a wait without a wake descriptor is
// clamped to 0 and polls just once.
SocketWait waitFor(Socket socket, short events, int64_t microseconds) {
  return waitEvents(socket, events, -1, microseconds, false);
}

}  // namespace

// `out` is written only after every check has passed, so a false result leaves it as it was.
bool resolvePassiveAddress(const char* service, SocketAddress& out) {
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  AddressListGuard guard;
  if (getaddrinfo(nullptr, service, &hints, &guard.list) != 0 || guard.list == nullptr) return false;
  const addrinfo& first = *guard.list;
  // This bounds the memcpy below.
  if (first.ai_addrlen > sizeof(out.address)) return false;
  out.family = first.ai_family;
  out.type = first.ai_socktype;
  out.protocol = first.ai_protocol;
  std::memcpy(&out.address, first.ai_addr, first.ai_addrlen);
  out.length = first.ai_addrlen;
  return true;
}

Socket createSocket(const SocketAddress& address) {
  // Close-on-exec is set in the same call, so a program started by another thread at this moment
  // cannot inherit the descriptor.
  const int s = ::socket(address.family, address.type | SOCK_CLOEXEC, address.protocol);
  return s < 0 ? kInvalidSocket : s;
}

bool setReuseAddress(Socket socket, int value) {
  return ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &value, sizeof(value)) == 0;
}

bool bindSocket(Socket socket, const SocketAddress& address) {
  return ::bind(socket, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0;
}

bool listenSocket(Socket socket) { return ::listen(socket, SOMAXCONN) == 0; }

AcceptResult acceptConnection(Socket listening, Socket& client) {
  client = kInvalidSocket;
  for (;;) {
    // On Linux the new socket does not inherit the listener's non-blocking mode; a caller that
    // wants it calls setNonBlocking on `client`.
    const int s = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (s >= 0) {
      client = s;
      return AcceptResult::Accepted;
    }
    switch (errno) {
      case EINTR:
        continue;
      // Where both names have the same number, a second case label would not compile, hence the
      // preprocessor test.
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
      // These two concern one connection that died in the queue, not the listener, so the caller
      // can simply wait again.
      case ECONNABORTED:
      case EPROTO:
        return AcceptResult::NonePending;
      default:
        // Running out of descriptors (EMFILE) ends here too.
        return AcceptResult::Failed;
    }
  }
}

bool setNonBlocking(Socket socket, bool on) {
  int value = on ? 1 : 0;
  return ::ioctl(socket, FIONBIO, &value) == 0;
}

bool setNoDelay(Socket socket, bool on) {
  int value = on ? 1 : 0;
  return ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) == 0;
}

SocketWait waitReadable(Socket socket, int64_t microseconds) { return waitFor(socket, POLLIN, microseconds); }

SocketWait waitWritable(Socket socket, int64_t microseconds) { return waitFor(socket, POLLOUT, microseconds); }

// Only exactly -1 means no limit; -5 is clamped to 0. A caller that computes its remaining time
// must therefore not let it come out as -1.
SocketWait waitReadable(Socket socket, int wake, int64_t microseconds) {
  return waitEvents(socket, POLLIN, wake, microseconds, microseconds == kWaitWithoutLimit);
}

SocketWait waitWritable(Socket socket, int wake, int64_t microseconds) {
  return waitEvents(socket, POLLOUT, wake, microseconds, microseconds == kWaitWithoutLimit);
}

SocketWait waitPeerGone(Socket socket, int wake, int64_t microseconds) {
  // POLLHUP and POLLERR are always reported; POLLRDHUP is the peer's end of
  // sending, seen even while data before it waits to be read.
  return waitEvents(socket, POLLRDHUP, wake, microseconds, microseconds == kWaitWithoutLimit);
}

// A `capacity` of 0 also gives 0, which then does not mean that the peer has closed.
ptrdiff_t receiveBytes(Socket socket, char* data, size_t capacity) {
  for (;;) {
    const ssize_t n = ::recv(socket, data, capacity, 0);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Sent may cover only part of the data: with 1000 bytes given and room for 600, `sent` is 600 and
// the caller passes the remaining 400 again.
SendResult sendBytes(Socket socket, const char* data, size_t length, size_t& sent) {
  sent = 0;
  for (;;) {
    const ssize_t n = ::send(socket, data, length, MSG_NOSIGNAL);
    if (n >= 0) {
      sent = static_cast<size_t>(n);
      return SendResult::Sent;
    }
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? SendResult::WouldBlock : SendResult::Failed;
  }
}

// Receiving still works afterwards, so the peer's last bytes can be read before closeSocket.
bool shutdownSend(Socket socket) { return ::shutdown(socket, SHUT_WR) == 0; }

// Only the variable passed in is reset. Another copy of the number stays behind and may name a
// different file once the system reuses it.
void closeSocket(Socket& socket) {
  if (socket == kInvalidSocket) return;
  ::close(socket);
  socket = kInvalidSocket;
}

// Tells which port the system chose after a bind to port 0.
uint16_t localPort(Socket socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  return 0;
}

Socket connectLoopback(uint16_t port) {
  Socket s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) return kInvalidSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return s;
  // A second connect would fail with EALREADY while the first is still under way, so it is not
  // repeated.
  if (errno == EINTR) {
    // The connection goes on in the background: wait for its outcome.
    pollfd entry{};
    entry.fd = s;
    entry.events = POLLOUT;
    int error = 0;
    socklen_t length = sizeof(error);
    while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
    // The socket turns writable on failure as well; only a pending error of 0 means connected.
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) return s;
  }
  closeSocket(s);
  return kInvalidSocket;
}

}  // namespace varnex::platform
