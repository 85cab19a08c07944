// The front panel's connections: clients that send slowly or never finish,
// too many connections from one address, requests that share a connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "PanelFixture.h"
#include "support/PollUntil.h"

namespace varnex::host::web::testing {
namespace {

using namespace std::chrono_literals;

// A client connection from loopback address 127.0.0.`host` (every address
// of 127/8 is this machine's), so that each client has an address of its own.
class RawClient {
 public:
  // Any failure on the way leaves fd_ at -1, which connected() reports and on which send() and
  // receive() do nothing, so a test checks connected() first. The source port stays 0 from the
  // value-initialised address, which lets the kernel pick a free one.
  RawClient(int port, int host) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000000u | static_cast<uint32_t>(host));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      if (fd_ >= 0) close(fd_);
      fd_ = -1;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  // The object owns its descriptor; a copy would close the same number twice, perhaps after
  // another socket has received it.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // A single call must take all the bytes, so a partial write counts as failure. MSG_NOSIGNAL
  // turns a write to a closed connection into an error return instead of a SIGPIPE that would end
  // the test process.
  bool send(const std::string& bytes) const {
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // What comes until the server closes, or `limit` passes, or `enough`
  // bytes have come.
  std::string receive(std::chrono::milliseconds limit = 20s, size_t enough = SIZE_MAX) const {
    std::string answer;
    const auto end = std::chrono::steady_clock::now() + limit;
    // `enough` is a minimum and not a cap: the last recv may bring up to 4096 bytes more than were
    // needed, so callers that want an exact start cut the answer themselves.
    for (auto now = std::chrono::steady_clock::now(); fd_ >= 0 && answer.size() < enough && now < end;
         now = std::chrono::steady_clock::now()) {
      pollfd p{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
      // Waiting at most 50 ms at a time, and never longer than what is left, brings the loop back
      // to its deadline check. A timeout and a failed poll both just go round again.
      if (poll(&p, 1, static_cast<int>(std::min<int64_t>(50, left))) <= 0) continue;
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      // Zero is an orderly close and a negative value an error; either way the bytes gathered so
      // far are returned.
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
    return answer;
  }
  // True when the server has closed the connection (without a word).
  bool closedByServer(std::chrono::milliseconds limit = 20s) const { return receive(limit).empty(); }

 private:
  int fd_ = -1;
};

class Connections : public PanelFixture {};

TEST_F(Connections, AHundredDrippingClientsNeverHoldThePage) {
  FrontPanelOptions options;
  options.connections.requestTimeout = 60s;  // they go on dripping for the whole test
  startServer(options);
  std::vector<std::unique_ptr<RawClient>> drippers;
  for (int k = 0; k < 100; ++k) {
    drippers.push_back(std::make_unique<RawClient>(server->port(), 2 + k));
    ASSERT_TRUE(drippers.back()->connected()) << k;
    // The blank line that would end the headers is missing, so the server has to go on waiting for
    // the rest.
    ASSERT_TRUE(drippers.back()->send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  }
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  // Until the join below only EXPECT checks may be used: a failing ASSERT would return from the
  // test, and destroying a std::thread that is still joinable ends the whole process.
  std::thread drip([&] {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!done.load() && std::chrono::steady_clock::now() < end) {
      for (auto& d : drippers) d->send("X-Drip: 1\r\n");
      rounds.fetch_add(1);
      std::this_thread::sleep_for(100ms);
    }
  });
  // Three full rounds show that the dripping is under way before the page is timed against it.
  EXPECT_TRUE(test::eventually([&] { return rounds.load() >= 3; }));
  auto page = makeClient();
  page->set_keep_alive(true);
  page->set_read_timeout(10s);
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    // Even rounds reuse one kept-alive connection, odd ones open a new one, so both ways in are
    // tried ten times.
    auto reply = i % 2 == 0 ? page->Get("/api/status") : makeClient()->Get("/");
    if (reply && reply->status == 200) ++answered;
    std::this_thread::sleep_for(10ms);
  }
  const bool stillDripping = !done.exchange(true);
  drip.join();
  EXPECT_EQ(answered, 20);
  EXPECT_TRUE(stillDripping);
  // None of them was answered: their requests never ended.
  for (auto& d : drippers) EXPECT_EQ(d->receive(1ms), "");
}

TEST_F(Connections, ARequestThatTakesTooLongIsAnswered408AndAnIdleConnectionClosed) {
  FrontPanelOptions options;
  options.connections.requestTimeout = 300ms;
  options.connections.idleTimeout = 300ms;
  startServer(options);
  RawClient dripper(server->port(), 2);
  RawClient idle(server->port(), 3);
  ASSERT_TRUE(dripper.connected() && idle.connected());
  ASSERT_TRUE(dripper.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  std::atomic<bool> done{false};
  // Sending and receiving on one socket from two threads is fine. The loop also ends by itself
  // once the server has closed and a send fails.
  std::thread drip([&] {
    while (!done.load() && dripper.send("X-Drip: 1\r\n")) std::this_thread::sleep_for(50ms);
  });
  const std::string answer = dripper.receive();
  done = true;
  drip.join();
  EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 408 ") << answer;
  EXPECT_TRUE(idle.closedByServer());
  EXPECT_EQ(client->Get("/api/status")->status, 200);
}

TEST_F(Connections, ConnectionsFromOneAddressAreCappedAndOthersStillServed) {
  FrontPanelOptions options;
  options.connections.maxPerAddress = 4;
  startServer(options);
  std::vector<std::unique_ptr<RawClient>> held;
  for (int k = 0; k < 4; ++k) {
    held.push_back(std::make_unique<RawClient>(server->port(), 2));
    ASSERT_TRUE(held.back()->connected());
  }
  // The server counts a connection once it has accepted it: the first
  // request on each shows it has.
  for (auto& h : held) {
    ASSERT_TRUE(h->send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    // Twelve bytes are just "HTTP/1.1 200". The connection stays open afterwards, and so goes on
    // counting against the limit of 4.
    EXPECT_EQ(h->receive(20s, 12).substr(0, 12), "HTTP/1.1 200");
  }
  // This client sends nothing: the 503 has to come for the connection itself, not for a request.
  RawClient fifth(server->port(), 2);
  ASSERT_TRUE(fifth.connected());
  EXPECT_EQ(fifth.receive().substr(0, 13), "HTTP/1.1 503 ");
  EXPECT_EQ(client->Get("/api/status")->status, 200) << "another address is served";
  // Dropping the last client closes its socket, but the server notices that in its own time, hence
  // the repeated tries. Each try closes its own connection again and so cannot fill the freed
  // place.
  held.pop_back();
  EXPECT_TRUE(test::eventually([&] {
    RawClient again(server->port(), 2);
    return again.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n") &&
           again.receive().rfind("HTTP/1.1 200", 0) == 0;
  }));
}

TEST_F(Connections, RequestsInOneWriteAndOneInPiecesAreEachAnswered) {
  RawClient c(server->port(), 1);
  ASSERT_TRUE(c.connected());
  const std::string get = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string body = R"({"password":"wrong"})";
  const std::string post =
      "POST /api/session HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  // Both requests may arrive in one read, so what follows the first must be kept for the second.
  ASSERT_TRUE(c.send(get + get));
  ASSERT_TRUE(c.send(post));
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(c.send(body.substr(0, 5)));
  std::this_thread::sleep_for(20ms);
  // The body is 20 bytes long: 5 went before, and the other 15 share a write with the next
  // request. Reading past Content-Length would swallow that request's start.
  ASSERT_TRUE(c.send(body.substr(5) + "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  const std::string answers = c.receive();
  std::vector<std::string> statuses;
  // The status starts 9 characters after each match, behind "HTTP/1.1 ". Searching on from at + 1
  // finds the next answer, and the list keeps the order in which answers came.
  for (size_t at = answers.find("HTTP/1.1 "); at != std::string::npos; at = answers.find("HTTP/1.1 ", at + 1))
    statuses.push_back(answers.substr(at + 9, 3));
  EXPECT_EQ(statuses, (std::vector<std::string>{"200", "200", "401", "200"})) << answers;
}

TEST_F(Connections, AChunkedBodyInPiecesIsServedWhenItsLastChunkCame) {
  RawClient c(server->port(), 1);
  ASSERT_TRUE(c.connected());
  const std::string body = R"({"password":"wrong"})";
  char size[16];
  // Chunk sizes are written in hexadecimal: the 20 bytes of the body become "14".
  std::snprintf(size, sizeof size, "%zx", body.size());
  ASSERT_TRUE(
      c.send("POST /api/session HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
             "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
             std::string(size) + "\r\n" + body + "\r\n"));
  EXPECT_EQ(c.receive(100ms), "") << "nothing before the last chunk";
  // A chunk of size zero and an empty line end a chunked body.
  ASSERT_TRUE(c.send("0\r\n\r\n"));
  const std::string answer = c.receive();
  EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 401 ") << answer;
}

TEST_F(Connections, ABodyAwaitingContinueGetsItOnce) {
  RawClient c(server->port(), 1);
  ASSERT_TRUE(c.connected());
  const std::string body = R"({"password":"wrong"})";
  ASSERT_TRUE(
      c.send("POST /api/session HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
             "Expect: 100-continue\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n"));
  const std::string go = "HTTP/1.1 100 Continue\r\n\r\n";
  // The body is held back until the interim answer is there. Equality over everything received
  // also shows that nothing else came along with it.
  EXPECT_EQ(c.receive(20s, go.size()), go);
  ASSERT_TRUE(c.send(body));
  const std::string answer = c.receive();
  EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 401 ") << answer;
  // A second interim answer would turn up here, ahead of or behind the final one.
  EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
}

}  // namespace
}  // namespace varnex::host::web::testing
