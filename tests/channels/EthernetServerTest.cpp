// The Ethernet command server over loopback: start and stop through the
// exports, line reception with its 1024-byte rule, one client at a time, and
// listening again on the same port. Every test runs its own server on a free
// port and leaves it stopped with its thread ended.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "MeasurementSystem.h"
#include "channels/EthernetServer.h"
#include "core/ChannelControl.h"
#include "core/Instrument.h"
#include "platform/Socket.h"
#include "platform/Time.h"
#include "sim/board/SimBoard.h"
#include "support/FreePort.h"
#include "support/PollUntil.h"
#include "support/ScpiClient.h"
#include "support/ServerThread.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class CardEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    test::useFactoryCard();
    sim::reset();
    MeasurementSystem::instance();  // builds the instrument before any server runs
  }
};
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new CardEnvironment);

using test::eventually;
using test::freeTcpPort;

bool isIdentification(const std::string& reply) {
  return reply.rfind("Ostrovan,", 0) == 0 && reply.size() > 7 && reply.compare(reply.size() - 7, 7, ",4.0.0\r") == 0;
}

// A blocking loopback client with bounded reads.
class Client {
 public:
  // Connects, retrying while the server is not listening yet.
  explicit Client(uint32_t port) {
    eventually([&] {
      socket_ = platform::connectLoopback(static_cast<uint16_t>(port));
      return socket_ != platform::kInvalidSocket;
    });
    if (socket_ != platform::kInvalidSocket) (void)platform::setNoDelay(socket_, true);
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return socket_ != platform::kInvalidSocket; }
  void close() { platform::closeSocket(socket_); }
  void shutdownSending() { ::shutdown(socket_, SHUT_WR); }

  bool send(const std::string& text) {
    return ::send(socket_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // Reads until `count` replies (each ending in CR) have arrived, the peer
  // closed, or `limit` passed. Returns the replies received, CR included.
  std::vector<std::string> replies(size_t count, milliseconds limit = test::kRealLimit) {
    std::vector<std::string> out;
    const auto end = Clock::now() + limit;
    while (splitInto(out) < count) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now()).count();
      if (left <= 0 || platform::waitReadable(socket_, left) != platform::SocketWait::Ready) break;
      char data[4096];
      const ptrdiff_t n = platform::receiveBytes(socket_, data, sizeof(data));
      if (n <= 0) {
        closedByPeer_ = true;
        break;
      }
      pending_.append(data, static_cast<size_t>(n));
    }
    return out;
  }

  // True when the peer closes (or resets) the connection within `limit`
  // without sending anything first.
  bool closesWithoutData(milliseconds limit = test::kRealLimit) {
    if (platform::waitReadable(socket_, limit.count() * 1000) != platform::SocketWait::Ready) return false;
    char data[16];
    return platform::receiveBytes(socket_, data, sizeof(data)) <= 0;
  }

  bool closedByPeer() const { return closedByPeer_; }
  const std::string& unterminated() const { return pending_; }

 private:
  size_t splitInto(std::vector<std::string>& out) {
    size_t cr;
    while ((cr = pending_.find('\r')) != std::string::npos) {
      out.push_back(pending_.substr(0, cr + 1));
      pending_.erase(0, cr + 1);
    }
    return out.size();
  }

  platform::Socket socket_ = platform::kInvalidSocket;
  std::string pending_;
  bool closedByPeer_ = false;
};

// One request-reply exchange.
std::string ask(Client& client, const std::string& line) {
  if (!client.send(line)) return "<send failed>";
  auto r = client.replies(1);
  return r.empty() ? "<no reply>" : r[0];
}

// The reply to `line` from a new client, which waits in the backlog until
// the server has let go of the previous one.
std::string askAsNewClient(uint32_t port, const std::string& line) {
  Client client(port);
  if (!client.connected()) return "<never connected>";
  return ask(client, line);
}

using test::serverThreadEnded;

class EthernetServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(serverThreadEnded()) << "a server of an earlier test still runs";
    port_ = freeTcpPort();
    ASSERT_EQ(StartEthernetProcessing(port_), 1);
    ASSERT_TRUE(eventually([] { return IsEthernetProcessingRunning() == 1; }));
  }
  void TearDown() override {
    StopEthernetProcessing();
    EXPECT_TRUE(eventually(serverThreadEnded));
  }

  uint32_t port_ = 0;
};

TEST(EthernetServerStart, PortOutsideOneTo65535StartsAThreadThatEndsAtOnce) {
  for (uint32_t port : {0u, 65536u, 0xFFFFFFFFu}) {
    ASSERT_TRUE(serverThreadEnded());
    EXPECT_EQ(StartEthernetProcessing(port), 1) << port;
    EXPECT_TRUE(eventually(serverThreadEnded)) << port;
    EXPECT_EQ(IsEthernetProcessingRunning(), 0) << port;
  }
}

TEST(EthernetServerStart, ConcurrentStartsRunExactlyOneThread) {
  ASSERT_TRUE(serverThreadEnded());
  const uint32_t port = freeTcpPort();
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      started.fetch_add(StartEthernetProcessing(port));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(started.load(), 1);
  ASSERT_TRUE(eventually([] { return IsEthernetProcessingRunning() == 1; }));
  EXPECT_EQ(StartEthernetProcessing(port), 0) << "a start while the server runs is refused";
  Client client(port);
  EXPECT_TRUE(isIdentification(ask(client, "*IDN?\r")));
  StopEthernetProcessing();
  EXPECT_TRUE(eventually(serverThreadEnded));
}

TEST_F(EthernetServerTest, AnswersAnIdentificationQuery) {
  Client client(port_);
  ASSERT_TRUE(client.connected());
  const std::string reply = ask(client, "*IDN?\r");
  EXPECT_TRUE(isIdentification(reply)) << reply;
}

TEST_F(EthernetServerTest, TwoLinesInOneSegmentAreAnsweredInOrder) {
  Client client(port_);
  ASSERT_TRUE(client.send("*IDN?\rFOO\r"));
  const auto replies = client.replies(2);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_TRUE(isIdentification(replies[0])) << replies[0];
  EXPECT_EQ(replies[1], "Error: UNKNOWN COMMAND\r");
}

// Many lines in one send reach the server in blocks larger than its input
// block, with long lines across the block edges: every line is answered, in
// order, and a line cut at the buffer's size still follows the rule.
TEST_F(EthernetServerTest, PipelinedLinesAcrossReadBlocksAreEachAnswered) {
  std::string text;
  size_t expected = 0;
  for (int i = 0; i < 600; ++i) {
    text += i % 50 == 7 ? std::string(1000, ' ') + "*IDN?\r" : "*IDN?\r";
    ++expected;
    if (i % 100 == 42) text += std::string(1024, 'A');  // dropped, no reply
  }
  Client client(port_);
  ASSERT_TRUE(client.send(text));
  const auto replies = client.replies(expected);
  ASSERT_EQ(replies.size(), expected);
  for (const auto& reply : replies) EXPECT_TRUE(isIdentification(reply)) << reply;
  EXPECT_TRUE(client.replies(1, milliseconds(30)).empty()) << "no further reply";
}

TEST_F(EthernetServerTest, PartialLineIsDispatchedWhenTheClientStopsSending) {
  // A half-closed client still reads, so the reply of its unterminated line
  // arrives before the server closes the connection.
  Client client(port_);
  ASSERT_TRUE(client.send("*IDN?"));
  client.shutdownSending();
  const auto replies = client.replies(2);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].rfind("Ostrovan,", 0), 0u) << replies[0];
  EXPECT_TRUE(client.closedByPeer());
}

TEST_F(EthernetServerTest, ClientThatClosesMidLineLetsTheNextClientBeServed) {
  {
    Client first(port_);
    ASSERT_TRUE(first.send("*ID"));
  }
  EXPECT_TRUE(isIdentification(askAsNewClient(port_, "*IDN?\r")));
}

TEST_F(EthernetServerTest, OneClientIsServedAtATimeAndTheNextWaitsInTheBacklog) {
  Client first(port_);
  ASSERT_TRUE(isIdentification(ask(first, "*IDN?\r")));

  // The second connection completes in the backlog but is not served.
  Client second(port_);
  ASSERT_TRUE(second.connected());
  ASSERT_TRUE(second.send("*IDN?\r"));
  EXPECT_TRUE(second.replies(1, milliseconds(150)).empty());
  EXPECT_TRUE(isIdentification(ask(first, "*IDN?\r"))) << "the first client is still served";

  // When the first leaves, the waiting one is served, its early line first.
  first.close();
  const auto replies = second.replies(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(isIdentification(replies[0])) << replies[0];
  EXPECT_TRUE(isIdentification(ask(second, "*IDN?\r")));
}

TEST_F(EthernetServerTest, BackToBackClientsAreEachServedOnTheirFirstConnection) {
  // Each client connects once, asks once and leaves; the next one connects
  // at once, while the server is still closing the previous connection.
  constexpr int kClients = 200;
  {
    Client first(port_);  // waits until the server listens
    ASSERT_TRUE(isIdentification(ask(first, "*IDN?\r")));
  }
  int unanswered = 0;
  for (int i = 0; i < kClients; ++i) {
    if (!isIdentification(test::askOnce(port_, "*IDN?\r"))) ++unanswered;
  }
  EXPECT_EQ(unanswered, 0) << "of " << kClients << " clients";
}

TEST_F(EthernetServerTest, NoOtherSocketCanTakeThePortBetweenClients) {
  for (int round = 0; round < 20; ++round) {
    {
      Client client(port_);
      ASSERT_TRUE(isIdentification(ask(client, "*IDN?\r"))) << round;
    }
    const int other = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ASSERT_EQ(::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << round;
    ::close(other);
  }
}

struct LongLineCase {
  const char* name;
  std::string bytes;       // sent first, in one piece, then a marker line
  size_t identifications;  // identification replies expected, the marker's included
};

TEST_F(EthernetServerTest, LongLinesFollowTheBufferRule) {
  // Leading blanks are skipped by the dispatcher, so a padded *IDN? shows
  // whether its line reached the dispatcher whole.
  const auto padded = [](size_t blanks) { return std::string(blanks, ' ') + "*IDN?"; };
  const LongLineCase cases[] = {
      {"1022 characters and CR are one line", padded(1017) + "\r", 2},
      {"1023 characters and CR arrive as an empty line", padded(1018) + "\r", 1},
      {"1024 characters without CR are dropped", padded(1019), 1},
      {"2048 characters without CR are dropped twice", std::string(2048, 'A'), 1},
  };
  Client client(port_);
  for (const auto& c : cases) {
    ASSERT_TRUE(client.send(c.bytes + "*IDN?\r")) << c.name;
    const auto replies = client.replies(c.identifications);
    ASSERT_EQ(replies.size(), c.identifications) << c.name;
    for (const auto& reply : replies) EXPECT_TRUE(isIdentification(reply)) << c.name << ": " << reply;
    EXPECT_TRUE(client.replies(1, milliseconds(30)).empty()) << c.name << ": no further reply";
  }
}

TEST_F(EthernetServerTest, SetupCarriesOverToTheNextClient) {
  {
    Client first(port_);
    ASSERT_TRUE(first.send("SENS:UNIT K\r"));
    EXPECT_EQ(ask(first, "SENS:UNIT?\r"), "K\r");
  }
  EXPECT_EQ(askAsNewClient(port_, "SENS:UNIT?\r"), "K\r");
}

TEST_F(EthernetServerTest, PartialLineOfAClosingClientIsDispatched) {
  {
    Client first(port_);
    ASSERT_EQ(ask(first, "SENS:UNIT?\r"), "C\r");
    ASSERT_TRUE(first.send("SENS:UNIT F"));
  }
  EXPECT_EQ(askAsNewClient(port_, "SENS:UNIT?\r"), "F\r");
}

TEST_F(EthernetServerTest, RestartedServerStartsWithAFreshSetup) {
  {
    Client first(port_);
    ASSERT_TRUE(first.send("SENS:UNIT K\r"));
    ASSERT_EQ(ask(first, "SENS:UNIT?\r"), "K\r");
  }
  StopEthernetProcessing();
  ASSERT_TRUE(eventually(serverThreadEnded));
  ASSERT_EQ(StartEthernetProcessing(port_), 1);
  EXPECT_EQ(askAsNewClient(port_, "SENS:UNIT?\r"), "C\r");
}

TEST_F(EthernetServerTest, BinaryBytesNeitherCrashNorStopTheServer) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) {
    if (i != '\r') bytes.push_back(static_cast<char>(i));
  }
  Client client(port_);
  ASSERT_TRUE(client.send(bytes + "\r" + bytes + "\r"));
  ASSERT_TRUE(client.send("*IDN?\r"));
  // Whatever the binary lines produced, the marker's reply comes last.
  std::vector<std::string> replies;
  ASSERT_TRUE(eventually([&] {
    for (auto& r : client.replies(1, milliseconds(100))) replies.push_back(r);
    return !replies.empty() && isIdentification(replies.back());
  }));
  EXPECT_EQ(IsEthernetProcessingRunning(), 1);
}

TEST_F(EthernetServerTest, RequestRepliesAreNotPacedByTheReceptionPause) {
  // Each pause is 50 ms scaled; a server that slept it out after every line
  // would need at least that per request, so the whole run would take longer
  // than the bound.
  constexpr int kRequests = 400;
  const auto pause = std::chrono::microseconds(platform::scaledMicroseconds(EthernetServer::kPollMs));
  Client client(port_);
  const auto start = Clock::now();
  for (int i = 0; i < kRequests; ++i) ASSERT_TRUE(isIdentification(ask(client, "*IDN?\r"))) << i;
  const auto elapsed = Clock::now() - start;
  EXPECT_LT(elapsed, pause * kRequests);
}

TEST_F(EthernetServerTest, StopWhileWaitingForAClientEndsTheThread) {
  StopEthernetProcessing();
  EXPECT_TRUE(eventually(serverThreadEnded));
}

TEST_F(EthernetServerTest, StopWhileASilentClientIsConnectedEndsTheThread) {
  Client client(port_);
  ASSERT_TRUE(isIdentification(ask(client, "*IDN?\r")));
  EXPECT_EQ(IsEthernetProcessingRunning(), 1);
  StopEthernetProcessing();
  EXPECT_TRUE(eventually(serverThreadEnded));
  EXPECT_TRUE(client.closesWithoutData());
}

TEST_F(EthernetServerTest, RestartsOnTheSamePortRightAfterItClosedAConnection) {
  // The server closes first, so its side of the connection is in TIME_WAIT
  // when it listens again.
  for (int round = 0; round < 3; ++round) {
    Client client(port_);
    ASSERT_TRUE(isIdentification(ask(client, "*IDN?\r"))) << round;
    StopEthernetProcessing();
    ASSERT_TRUE(eventually(serverThreadEnded)) << round;
    EXPECT_TRUE(client.closesWithoutData()) << round;
    client.close();
    ASSERT_EQ(StartEthernetProcessing(port_), 1) << round;
    ASSERT_TRUE(eventually([] { return IsEthernetProcessingRunning() == 1; })) << round;
  }
  Client last(port_);
  EXPECT_TRUE(isIdentification(ask(last, "*IDN?\r")));
  EXPECT_EQ(IsEthernetProcessingRunning(), 1);
}

}  // namespace
}  // namespace varnex
