#pragma once
// The front panel's connections. One thread of its own accepts them and
// reads every request whole (its head and its body) before a worker sees
// it, so that a client that sends slowly, or sends nothing, never holds a
// worker: the page goes on answering whatever a hundred such clients do.
//
// Bounds, each with its answer:
//   - a request must arrive whole within requestTimeout of its first byte:
//     else 408, and the connection is closed;
//   - a kept-alive connection left idle for idleTimeout is closed;
//   - at most maxPerAddress connections from one client address and
//     maxConnections in all: one more is answered 503 and closed;
//   - an answer must be taken by the client within writeTimeout, else the
//     connection is closed.
// A worker serves one request at a time from the bytes already read and
// never waits for the client; its answer goes out in one write (head and
// body together) on a socket with TCP_NODELAY, so that a kept-alive
// connection never waits for a delayed acknowledgement.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace varnex::host::web {

struct ConnectionLimits {
  std::chrono::milliseconds requestTimeout = std::chrono::seconds(5);
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(5);
  std::chrono::milliseconds writeTimeout = std::chrono::seconds(5);
  size_t maxPerAddress = 16;
  size_t maxConnections = 256;
  size_t maxRequestsPerConnection = 1000;
  size_t maxHeadBytes = 16 * 1024;
  size_t maxBodyBytes = 64 * 1024;  // a longer body is handed on unread, to be refused
  size_t workers = 8;
};

class HttpConnections {
 public:
  // Serves the one request that `stream` reads and writes its answer to the
  // stream; `closeAfter` asks for an answer that closes the connection. True
  // when the request was served; `closed` set when the request asked for the
  // connection to close. Called on the workers, several at once.
  using ServeRequest = std::function<bool(httplib::Stream& stream, bool closeAfter, bool& closed)>;

  HttpConnections(ConnectionLimits limits, ServeRequest serve);
  ~HttpConnections();  // stops
  HttpConnections(const HttpConnections&) = delete;
  HttpConnections& operator=(const HttpConnections&) = delete;

  // Binds `address` and `port` (0: any free port); false, with the reason in
  // `error`, when it cannot be bound.
  bool bind(const std::string& address, int port, std::string& error);
  int port() const;
  // Serves on a thread of its own, and on the workers, until stop().
  void start();
  // Stops accepting, lets the requests in progress finish, closes every
  // connection and waits for the threads.
  void stop();
  bool running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnex::host::web
