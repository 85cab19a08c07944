#include "web/HttpConnections.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace varnex::host::web {
namespace {

using Clock = std::chrono::steady_clock;

// One client connection. Owned by the reading thread while it waits for a
// request, by one worker while that serves it; handed over through the
// worker queue and the return list, each under its lock.
struct Connection {
  int fd = -1;
  std::string address;  // the client's, as text
  int port = 0;
  std::string localAddress;
  int localPort = 0;
  std::string input;  // read and not yet served
  Clock::time_point deadline;
  bool continueSent = false;
  bool peerClosed = false;
  size_t served = 0;
};

// Where the next request in a connection's input ends.
struct Framing {
  size_t length = 0;  // 0: not all there yet
  bool closeAfter = false;
  bool expectsContinue = false;
};

struct HeaderLine {
  size_t begin = 0;  // the line's first byte
  size_t end = 0;    // after its CR LF
  std::string_view value;
};

bool sameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Header `name` among the header lines of `head` (the request line and the
// header lines, up to and with the empty line).
std::optional<HeaderLine> findHeader(std::string_view head, std::string_view name) {
  size_t line = head.find("\r\n");
  while (line != std::string_view::npos && line + 2 < head.size()) {
    const size_t begin = line + 2;
    const size_t end = head.find("\r\n", begin);
    if (end == std::string_view::npos || end == begin) break;
    const std::string_view text = head.substr(begin, end - begin);
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos && sameLetters(trimmed(text.substr(0, colon)), name)) {
      return HeaderLine{begin, end + 2, trimmed(text.substr(colon + 1))};
    }
    line = end;
  }
  return std::nullopt;
}

bool containsLetters(std::string_view text, std::string_view word) {
  for (size_t at = 0; at + word.size() <= text.size(); ++at)
    if (sameLetters(text.substr(at, word.size()), word)) return true;
  return false;
}

// A request whose framing cannot be followed, or whose body is too large
// to be read, is handed on as far as it is known, to be refused; the
// connection closes after it, since what follows cannot be told apart.
Framing frame(const std::string& input, const ConnectionLimits& limits) {
  Framing f;
  const size_t blank = input.find("\r\n\r\n");
  if (blank == std::string::npos) {
    if (input.size() > limits.maxHeadBytes) f = {input.size(), true, false};
    return f;
  }
  const size_t headLength = blank + 4;
  const std::string_view head(input.data(), headLength);
  const auto expect = findHeader(head, "expect");
  const bool wantsContinue = expect && sameLetters(expect->value, "100-continue");
  if (const auto encoding = findHeader(head, "transfer-encoding")) {
    if (!containsLetters(encoding->value, "chunked")) return {headLength, true, false};
    // The body ends with the last chunk: a line "0" and an empty line.
    for (size_t at = input.find("0\r\n\r\n", headLength); at != std::string::npos;
         at = input.find("0\r\n\r\n", at + 1)) {
      if (at == headLength || input[at - 1] == '\n') return {at + 5, false, false};
    }
    if (input.size() - headLength > limits.maxBodyBytes) return {input.size(), true, false};
    f.expectsContinue = wantsContinue;
    return f;
  }
  const auto length = findHeader(head, "content-length");
  if (!length) return {headLength, false, false};
  size_t body = 0;
  const char* first = length->value.data();
  const char* last = first + length->value.size();
  auto [end, ec] = std::from_chars(first, last, body);
  if (ec != std::errc() || end != last || first == last) return {headLength, true, false};
  if (body > limits.maxBodyBytes) return {headLength, true, false};
  if (input.size() - headLength >= body) return {headLength + body, false, false};
  f.expectsContinue = wantsContinue;
  return f;
}

// Sends all of `data` before `deadline`; false when the client did not
// take it in time or the connection failed.
bool sendAll(int fd, std::string_view data, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left) + 1);
      continue;
    }
    return false;
  }
  return true;
}

// A short answer of the connection layer itself, sent without waiting.
void answerAndForget(int fd, int status, std::string_view reason, std::string_view message) {
  const std::string body = "{\"error\":\"" + std::string(message) + "\"}";
  const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                           "\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store"
                           "\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
  (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void addressText(const sockaddr_storage& address, std::string& text, int& port) {
  char buffer[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, buffer, sizeof buffer);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, buffer, sizeof buffer);
    port = ntohs(v6.sin6_port);
  }
  text = buffer;
}

// The request a worker serves: read from the bytes already received (its
// end reads as the end of the stream), its answer gathered and sent in as
// few writes as it takes. The first write (the answer's head) waits for the
// next (the body); from then on each write goes out at once, so that an
// answer streamed in parts is sent as it comes.
class RequestStream final : public httplib::Stream {
 public:
  RequestStream(const Connection& connection, size_t length, std::chrono::milliseconds writeTimeout)
      : connection_(connection), length_(length), writeTimeout_(writeTimeout) {}

  bool is_readable() const override { return position_ < length_; }
  bool is_writable() const override { return !failed_; }
  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, length_ - position_);
    std::memcpy(ptr, connection_.input.data() + position_, n);
    position_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (failed_) return -1;
    if (writes_++ == 0) {
      // The head of the answer: remember whether it closes the connection.
      closes_ = containsLetters(std::string_view(ptr, size), "\r\nConnection: close\r\n");
    }
    pending_.append(ptr, size);
    if (writes_ > 1 && !flush()) return -1;
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = connection_.address;
    port = connection_.port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = connection_.localAddress;
    port = connection_.localPort;
  }
  socket_t socket() const override { return connection_.fd; }

  bool flush() {
    if (!failed_ && !pending_.empty()) failed_ = !sendAll(connection_.fd, pending_, Clock::now() + writeTimeout_);
    pending_.clear();
    return !failed_;
  }
  size_t consumed() const { return position_; }
  bool failed() const { return failed_; }
  bool answerCloses() const { return closes_; }

 private:
  const Connection& connection_;
  const size_t length_;
  const std::chrono::milliseconds writeTimeout_;
  size_t position_ = 0;
  std::string pending_;
  size_t writes_ = 0;
  bool failed_ = false;
  bool closes_ = false;
};

}  // namespace

struct HttpConnections::Impl {
  Impl(ConnectionLimits l, ServeRequest s) : limits(l), serve(std::move(s)) {}

  const ConnectionLimits limits;
  const ServeRequest serve;
  int listenFd = -1;
  int wakeFd = -1;
  std::atomic<int> boundPort{0};
  std::atomic<bool> stopping{false};
  std::atomic<bool> serving{false};
  std::thread thread;
  std::unique_ptr<httplib::ThreadPool> workers;

  std::mutex mutex;  // guards what follows
  std::map<std::string, size_t> perAddress;
  size_t total = 0;
  std::vector<std::shared_ptr<Connection>> returned;  // by the workers, for the reading thread
  bool loopEnded = false;

  // The reading thread's own.
  std::vector<std::shared_ptr<Connection>> waiting;
  Clock::time_point acceptPausedUntil{};

  void loop();
  void acceptAll(Clock::time_point now);
  bool receive(Connection& c, Clock::time_point now);
  bool examine(const std::shared_ptr<Connection>& c);
  void dispatch(const std::shared_ptr<Connection>& c, Framing f);
  void work(const std::shared_ptr<Connection>& c, Framing f);
  void giveBack(const std::shared_ptr<Connection>& c);
  void closeConnection(Connection& c);
  void wake() const {
    const uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
  }
};

void HttpConnections::Impl::closeConnection(Connection& c) {
  if (c.fd < 0) return;
  ::close(c.fd);
  c.fd = -1;
  std::lock_guard lock(mutex);
  auto it = perAddress.find(c.address);
  if (it != perAddress.end() && --it->second == 0) perAddress.erase(it);
  --total;
}

void HttpConnections::Impl::acceptAll(Clock::time_point now) {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors: leave the pending connections in the backlog a
      // moment instead of spinning on them.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        acceptPausedUntil = now + std::chrono::milliseconds(100);
      return;
    }
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    addressText(peer, c->address, c->port);
    bool admitted = false;
    {
      std::lock_guard lock(mutex);
      size_t& fromThere = perAddress[c->address];
      if (total < limits.maxConnections && fromThere < limits.maxPerAddress) {
        ++fromThere;
        ++total;
        admitted = true;
      } else if (fromThere == 0) {
        perAddress.erase(c->address);
      }
    }
    if (!admitted) {
      answerAndForget(fd, 503, "Service Unavailable", "too many connections from this address");
      ::close(fd);
      continue;
    }
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0)
      addressText(local, c->localAddress, c->localPort);
    c->deadline = now + limits.idleTimeout;
    waiting.push_back(std::move(c));
  }
}

// Reads what the socket holds; false when the connection failed.
bool HttpConnections::Impl::receive(Connection& c, Clock::time_point now) {
  const size_t most = limits.maxHeadBytes + limits.maxBodyBytes + 4096;
  const bool wasEmpty = c.input.empty();
  char buffer[16 * 1024];
  while (c.input.size() < most) {
    const ssize_t n = ::recv(c.fd, buffer, std::min(sizeof buffer, most - c.input.size()), 0);
    if (n > 0) {
      c.input.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {
      c.peerClosed = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return false;
  }
  if (wasEmpty && !c.input.empty()) c.deadline = now + limits.requestTimeout;
  return true;
}

// Hands the connection's next request to a worker once it is all there
// (true: the connection has left the reading thread).
bool HttpConnections::Impl::examine(const std::shared_ptr<Connection>& c) {
  Framing f = frame(c->input, limits);
  if (f.length == 0 && c->input.size() >= limits.maxHeadBytes + limits.maxBodyBytes + 4096)
    f = {c->input.size(), true, false};
  if (f.length > 0) {
    dispatch(c, f);
    return true;
  }
  if (c->peerClosed) {
    if (c->input.empty()) {
      closeConnection(*c);
    } else {
      dispatch(c, {c->input.size(), true, false});  // what came, to be answered or refused
    }
    return true;
  }
  if (f.expectsContinue && !c->continueSent) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    (void)::send(c->fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    c->continueSent = true;
  }
  return false;
}

void HttpConnections::Impl::dispatch(const std::shared_ptr<Connection>& c, Framing f) {
  if (c->continueSent) {
    // The client has had its 100 Continue: the HTTP layer must not send
    // another.
    const size_t blank = c->input.find("\r\n\r\n");
    if (blank != std::string::npos) {
      if (auto expect = findHeader(std::string_view(c->input.data(), blank + 4), "expect")) {
        c->input.erase(expect->begin, expect->end - expect->begin);
        f.length -= expect->end - expect->begin;
      }
    }
    c->continueSent = false;
  }
  workers->enqueue([this, c, f] { work(c, f); });
}

void HttpConnections::Impl::work(const std::shared_ptr<Connection>& c, Framing f) {
  RequestStream stream(*c, f.length, limits.writeTimeout);
  const bool closeAfter = f.closeAfter || c->peerClosed || ++c->served >= limits.maxRequestsPerConnection ||
                          stopping.load(std::memory_order_relaxed);
  bool closed = false;
  bool served = false;
  try {
    served = serve(stream, closeAfter, closed);
  } catch (...) {
    served = false;
  }
  stream.flush();
  if (!served || closeAfter || closed || stream.failed() || stream.answerCloses() || stream.consumed() != f.length) {
    closeConnection(*c);
    return;
  }
  c->input.erase(0, f.length);
  giveBack(c);
}

void HttpConnections::Impl::giveBack(const std::shared_ptr<Connection>& c) {
  {
    std::lock_guard lock(mutex);
    if (!loopEnded) {
      returned.push_back(c);
      wake();
      return;
    }
  }
  closeConnection(*c);
}

void HttpConnections::Impl::loop() {
  std::vector<pollfd> fds;
  while (!stopping.load()) {
    Clock::time_point now = Clock::now();
    std::vector<std::shared_ptr<Connection>> back;
    {
      std::lock_guard lock(mutex);
      back.swap(returned);
    }
    for (auto& c : back) {
      c->deadline = now + (c->input.empty() ? limits.idleTimeout : limits.requestTimeout);
      if (!examine(c)) waiting.push_back(std::move(c));
    }

    fds.clear();
    fds.push_back({wakeFd, POLLIN, 0});
    const bool accepting = now >= acceptPausedUntil;
    fds.push_back({accepting ? listenFd : -1, POLLIN, 0});
    Clock::time_point next = now + std::chrono::seconds(1);
    for (const auto& c : waiting) {
      fds.push_back({c->fd, POLLIN, 0});
      next = std::min(next, c->deadline);
    }
    if (!accepting) next = std::min(next, acceptPausedUntil);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, wait)) + 1);
    if (ready < 0 && errno != EINTR) break;
    now = Clock::now();
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      (void)!::read(wakeFd, &count, sizeof count);
    }
    const size_t polled = waiting.size();
    for (size_t k = 0; k < polled; ++k) {
      std::shared_ptr<Connection>& c = waiting[k];
      const short events = fds[k + 2].revents;
      if (events & (POLLIN | POLLHUP | POLLERR)) {
        if (!receive(*c, now)) {
          closeConnection(*c);
          c.reset();
          continue;
        }
        if (examine(c)) {
          c.reset();
          continue;
        }
      }
      if (now >= c->deadline) {
        if (!c->input.empty()) answerAndForget(c->fd, 408, "Request Timeout", "the request did not arrive in time");
        closeConnection(*c);
        c.reset();
      }
    }
    waiting.erase(std::remove(waiting.begin(), waiting.end(), nullptr), waiting.end());
    if (fds[1].revents & POLLIN) acceptAll(now);
  }

  ::close(listenFd);
  listenFd = -1;
  std::vector<std::shared_ptr<Connection>> left;
  {
    std::lock_guard lock(mutex);
    loopEnded = true;
    left.swap(returned);
  }
  for (auto& c : left) closeConnection(*c);
  for (auto& c : waiting) closeConnection(*c);
  waiting.clear();
}

HttpConnections::HttpConnections(ConnectionLimits limits, ServeRequest serve)
    : impl_(std::make_unique<Impl>(limits, std::move(serve))) {}

HttpConnections::~HttpConnections() {
  stop();
  if (impl_->listenFd >= 0) ::close(impl_->listenFd);
}

bool HttpConnections::bind(const std::string& address, int port, std::string& error) {
  Impl& d = *impl_;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int problem = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found); problem != 0) {
    error = gai_strerror(problem);
    return false;
  }
  error = "no address to listen on";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // Only SO_REUSEADDR (a restart need not wait out old connections); never
    // SO_REUSEPORT, with which a second server would bind the same port and
    // silently share its connections.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 128) == 0) {
      sockaddr_storage bound{};
      socklen_t length = sizeof bound;
      std::string text;
      int boundPort = 0;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) addressText(bound, text, boundPort);
      d.listenFd = fd;
      d.boundPort = boundPort;
      ::freeaddrinfo(found);
      error.clear();
      return true;
    }
    error = std::strerror(errno);
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return false;
}

int HttpConnections::port() const { return impl_->boundPort; }

void HttpConnections::start() {
  Impl& d = *impl_;
  if (d.thread.joinable() || d.listenFd < 0) return;
  d.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  d.workers = std::make_unique<httplib::ThreadPool>(std::max<size_t>(1, d.limits.workers));
  d.serving = true;
  d.thread = std::thread([&d] {
    d.loop();
    d.serving = false;
  });
}

void HttpConnections::stop() {
  Impl& d = *impl_;
  if (!d.thread.joinable()) return;
  d.stopping = true;
  d.wake();
  d.thread.join();
  d.workers->shutdown();  // the requests in progress end first
  d.workers.reset();
  ::close(d.wakeFd);
  d.wakeFd = -1;
}

bool HttpConnections::running() const { return impl_->serving; }

}  // namespace varnex::host::web
