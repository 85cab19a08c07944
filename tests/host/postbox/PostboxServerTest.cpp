// The host's Postbox server against the fake library's Postbox: requests
// posted as a command handler posts them, answered through the exports.
#include "postbox/PostboxServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/postbox/FakeLibrary.h"
#include "postbox/ExportMeasurer.h"
#include "probedb/MemoryProbeStore.h"
#include "support/PollUntil.h"

namespace varnex::host {
namespace {

using namespace std::chrono_literals;
using testing::fake;

// Generous for a loaded machine under sanitizers.
constexpr auto kAnswerLimit = 5000ms;
constexpr auto kDefaultPoll = PostboxServer::kDefaultPollPeriod;

class PostboxServerTest : public ::testing::Test {
 protected:
  void SetUp() override { fake().reset(); }

  PostboxMessage exchange(const std::string& command, int8_t probe, const std::string& parameter) {
    fake().post(command, probe, parameter);
    std::optional<PostboxMessage> response = fake().awaitResponse(kAnswerLimit);
    EXPECT_TRUE(response) << command << " not answered";
    return response.value_or(PostboxMessage{});
  }

  LibraryCalls calls = fake().calls();
  HostSetup setup{calls};
  ExportMeasurer measurer{calls, setup};
  MemoryProbeStore store;
  ProbeRequests requests{store, measurer};
  PostboxServer server{calls, requests};
};

TEST_F(PostboxServerTest, ThreadAnswersEachPostedRequestInCr) {
  conversions::CvdCoefficients pt100;
  fake().setResistance(1, conversions::cvdResistance(pt100, 30.0).value);
  ASSERT_TRUE(server.start());
  EXPECT_FALSE(server.start());

  struct Step {
    const char* command;
    int8_t probe;
    std::string parameter;
    std::string answer;  // the whole answer, or its start when it ends in '*'
  };
  const std::vector<Step> steps = {
      {"COUNT_Q", 0, "", "0\r"},
      {"CREATE_PROBE", 0, "Pt100 bath", "\r"},
      {"COUNT_Q", 0, "", "1\r"},
      {"NAME_Q", 1, "", "Pt100 bath\r"},
      {"NAME_Q", 5, "", "Error: probe 5 not in database*"},
      {"TEMPERATURE_Q", 0, "1,1,C,115R,Normal", "30.000000\r"},
      {"TEMPERATURE_Q", 0, "1,IEC60751(4-Wire),K,115R,Normal", "303.150000\r"},
      {"VOLTAGE_Q", 0, "0.000,Type K", "0.000000000\r"},
      {"TEMPERATURE_Q", 0, "1,Type K,C", "Error: malformed measurement description*"},
      // The library hands over 63 characters of a longer parameter.
      {"TEMPERATURE_Q", 0, "1,IEC60751(4-Wire),C,115R,Normal," + std::string(67, 'x'),
       "Error: measurement description cut at 63 characters*"},
  };
  for (const Step& s : steps) {
    PostboxMessage response = exchange(s.command, s.probe, s.parameter);
    EXPECT_EQ(response.command, s.command);
    EXPECT_EQ(response.probe, s.probe) << s.command;
    ASSERT_FALSE(response.parameter.empty()) << s.command;
    EXPECT_EQ(response.parameter.back(), '\r') << s.command;
    if (s.answer.back() == '*')
      EXPECT_EQ(response.parameter.rfind(s.answer.substr(0, s.answer.size() - 1), 0), 0u)
          << s.command << " -> " << response.parameter;
    else if (s.command == std::string("TEMPERATURE_Q"))
      EXPECT_NEAR(std::strtod(response.parameter.c_str(), nullptr), std::strtod(s.answer.c_str(), nullptr), 2e-6)
          << response.parameter;
    else
      EXPECT_EQ(response.parameter, s.answer) << s.command;
    EXPECT_FALSE(fake().primed());
  }
  EXPECT_EQ(server.served(), steps.size());
  server.stop();
  EXPECT_FALSE(server.running());
}

TEST_F(PostboxServerTest, StopsPromptlyAndServesNothingAfter) {
  using Clock = std::chrono::steady_clock;
  for (auto poll : {2ms, 500ms}) {
    PostboxServer slow{calls, requests, poll};
    ASSERT_TRUE(slow.start());
    std::this_thread::sleep_for(20ms);
    const auto before = Clock::now();
    slow.stop();
    // Not a whole poll period: the stop wakes the thread.
    EXPECT_LT(Clock::now() - before, 400ms) << poll.count();
    EXPECT_FALSE(slow.running());
  }
  fake().post("COUNT_Q", 0, "");
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fake().primed());
  EXPECT_EQ(server.served(), 0u);

  // Started again, it answers the request that waited.
  ASSERT_TRUE(server.start());
  std::optional<PostboxMessage> response = fake().awaitResponse(kAnswerLimit);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->parameter, "0\r");
}

// With the library's WaitForCommand the thread sleeps until a request is
// posted instead of polling, and a stop ends that wait at once: the wait here
// has no time-out, so nothing else could end it.
TEST_F(PostboxServerTest, WaitsForRequestsAndAStopEndsTheWait) {
  const LibraryCalls waiting = fake().waitingCalls();
  for (int round = 0; round < 20; ++round) {
    PostboxServer waiter{waiting, requests, kDefaultPoll, 0xFFFFFFFFu};
    EXPECT_TRUE(waiter.waitsForRequests());
    ASSERT_TRUE(waiter.start());
    if (round == 0) {
      // It answers as the polling thread does.
      fake().post("COUNT_Q", 0, "");
      std::optional<PostboxMessage> response = fake().awaitResponse(kAnswerLimit);
      ASSERT_TRUE(response);
      EXPECT_EQ(response->parameter, "0\r");
      ASSERT_TRUE(test::eventually([] { return fake().waitCalls() >= 2; }));  // waiting again
    }
    // Stopped at once after its start (the stop may come before the wait
    // begins) or while it waits.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      waiter.stop();
      stopped.store(true);
    });
    const bool ended = test::eventually([&] { return stopped.load(); });
    if (!ended) fake().post("COUNT_Q", 0, "");  // frees the thread, so that the test can end
    stopper.join();
    ASSERT_TRUE(ended) << "round " << round;
    EXPECT_FALSE(waiter.running());
  }
  EXPECT_FALSE(server.waitsForRequests());  // the fake's plain calls: the thread polls
}

TEST_F(PostboxServerTest, RemembersWhenAMeasurementWasServed) {
  EXPECT_FALSE(server.serveOnce());  // nothing waits
  fake().post("COUNT_Q", 0, "");
  EXPECT_TRUE(server.serveOnce());
  EXPECT_FALSE(server.lastMeasurementServed());

  const auto before = std::chrono::steady_clock::now();
  fake().post("VOLTAGE_Q", 0, "23.000,Type K");
  EXPECT_TRUE(server.serveOnce());
  ASSERT_TRUE(server.lastMeasurementServed());
  EXPECT_GE(*server.lastMeasurementServed(), before);
  EXPECT_FALSE(server.serving());
  EXPECT_EQ(server.served(), 2u);
}

TEST(LibraryCalls, NamesTheCallsNotSet) {
  EXPECT_TRUE(missingLibraryCalls(fake().calls()).empty());
  LibraryCalls some = fake().calls();
  some.Initiate = nullptr;
  some.ReportMeasurement = nullptr;
  EXPECT_EQ(missingLibraryCalls(some), (std::vector<std::string_view>{"Initiate", "ReportMeasurement"}));
  EXPECT_EQ(missingLibraryCalls(LibraryCalls{}).size(), 18u);
}

}  // namespace
}  // namespace varnex::host
