#include "hostlink/MonitorCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/CommandWait.h"
#include "platform/Sync.h"
#include "platform/Time.h"
#include "support/PollUntil.h"

namespace varnex::hostlink {
namespace {

using varnex::test::eventually;

// A MONitor on a channel thread of its own, with the command lock held
// around it as the dispatcher holds it.
class MonitorRun {
 public:
  MonitorRun(MonitorCapture& capture, platform::Mutex& commandLock, uint32_t channel, uint32_t seconds,
             platform::CommandWait* wait = nullptr) {
    thread_ = std::thread([&capture, &commandLock, channel, seconds, wait, this] {
      char buffer[1024] = {};
      std::unique_ptr<platform::CommandWaitScope> scope;
      if (wait != nullptr) scope = std::make_unique<platform::CommandWaitScope>(*wait);
      TextBuffer reply(buffer, sizeof buffer);
      scpi::CommandLock held(commandLock);
      held.hold();
      const uint32_t start = platform::tickCount();
      capture.monitor(held, channel, seconds, reply);
      ticks_ = platform::elapsedSince(start);
      reply_ = reply.c_str();
    });
  }
  // Waits for the end; the reply and the ticks it took.
  std::string reply() {
    if (thread_.joinable()) thread_.join();
    return reply_;
  }
  uint32_t ticks() {
    if (thread_.joinable()) thread_.join();
    return ticks_;
  }
  ~MonitorRun() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  std::string reply_;
  uint32_t ticks_ = 0;
};

TEST(MonitorPassedOver, ByTheLastAndTheNewChannel) {
  struct Case {
    uint32_t channel, last, awaited;
    bool passed;
  };
  const std::vector<Case> cases = {
      {13, 11, 12, true},   // went from 11 to 13, over 12
      {10, 12, 15, true},   // the cycle came back to 10 from 12; 15 lies above its end
      {10, 12, 5, true},    // back to 10 from 12; 5 lies before the new start
      {11, 10, 15, false},  // 10 to 11 is still short of 15
      {14, 13, 12, false},  // 12 is behind: it was passed by an earlier report
      {2, 13, 5, false},    // back to 2 from 13; 5 still ahead
      {2, 13, 1, true},     // back to 2 from 13, over 1
      {12, 12, 12, false},  // a repeat of the same channel passes nothing
      {12, 12, 11, true},   // a repeat of 12 is a whole new cycle: 11 lies before it
  };
  for (const Case& c : cases)
    EXPECT_EQ(MonitorCapture::passedOver(c.channel, c.last, c.awaited), c.passed)
        << c.channel << " after " << c.last << " awaiting " << c.awaited;
}

struct Report {
  uint32_t channel;
  const char* first;
  const char* second;
};

// Reports before the MONitor starts, reports while it waits, and its reply.
TEST(Monitor, RepliesByTheReportsThatCome) {
  struct Case {
    const char* what;
    std::vector<Report> before;
    uint32_t channel;
    uint32_t seconds;
    std::vector<Report> during;
    const char* reply;
  };
  const std::vector<Case> cases = {
      {"its own report", {}, 12, 60, {{12, "21.5", "DEG"}}, "21.5,DEG\r"},
      {"passed over from 11 to 13", {{11, "a", "b"}}, 12, 60, {{13, "c", "d"}}, "Channel Not Enabled\r"},
      {"the cycle returns to its start",
       {{10, "a", "b"}, {11, "a", "b"}, {12, "a", "b"}},
       15,
       60,
       {{10, "c", "d"}},
       "Channel Not Enabled\r"},
      {"reports short of it, then its own",
       {{10, "a", "b"}},
       15,
       60,
       {{11, "x", "y"}, {15, "-40.125", "C"}},
       "-40.125,C\r"},
      {"no report before: nothing passed over", {}, 12, 1, {{13, "c", "d"}}, "Timeout\r"},
      {"a report of an earlier cycle is not kept", {{12, "old", "reading"}}, 12, 1, {}, "Timeout\r"},
      {"channel 0 reports are ignored", {{11, "a", "b"}}, 12, 1, {{0, "21.5", "DEG"}}, "Timeout\r"},
      {"null texts", {}, 3, 60, {{3, nullptr, nullptr}}, ",\r"},
  };
  for (const Case& c : cases) {
    MonitorCapture capture;
    platform::Mutex commandLock;
    for (const Report& r : c.before) capture.report(r.channel, r.first, r.second);
    MonitorRun run(capture, commandLock, c.channel, c.seconds);
    ASSERT_TRUE(eventually([&] { return capture.isWaiting(c.channel); })) << c.what;
    for (const Report& r : c.during) capture.report(r.channel, r.first, r.second);
    EXPECT_EQ(run.reply(), c.reply) << c.what;
  }
}

// Several MONitors at once (each on a channel thread of its own): every one
// gets only what the reports of its own channel decide.
TEST(Monitor, EachWaiterGetsOnlyItsOwnChannel) {
  struct Case {
    const char* what;
    std::vector<Report> before;
    std::vector<uint32_t> channels;
    std::vector<Report> during;
    std::vector<std::string> replies;
  };
  const std::vector<Case> cases = {
      {"two channels", {}, {12, 13}, {{13, "13.0", "C"}, {12, "12.0", "C"}}, {"12.0,C\r", "13.0,C\r"}},
      {"the later waiter's channel first",
       {},
       {12, 13},
       {{12, "12.0", "C"}, {13, "13.0", "C"}},
       {"12.0,C\r", "13.0,C\r"}},
      {"one channel twice", {}, {12, 12}, {{12, "21.5", "DEG"}}, {"21.5,DEG\r", "21.5,DEG\r"}},
      {"three channels", {}, {1, 2, 3}, {{3, "c", "3"}, {1, "a", "1"}, {2, "b", "2"}}, {"a,1\r", "b,2\r", "c,3\r"}},
      {"passed over for one of them",
       {{11, "a", "b"}},
       {12, 14},
       {{13, "c", "d"}, {14, "e", "f"}},
       {"Channel Not Enabled\r", "e,f\r"}},
  };
  for (const Case& c : cases) {
    MonitorCapture capture;
    platform::Mutex commandLock;
    for (const Report& r : c.before) capture.report(r.channel, r.first, r.second);
    std::vector<std::unique_ptr<MonitorRun>> runs;
    for (size_t i = 0; i < c.channels.size(); ++i) {
      runs.push_back(std::make_unique<MonitorRun>(capture, commandLock, c.channels[i], 600));
      ASSERT_TRUE(eventually([&] { return capture.waiterCount() == i + 1; })) << c.what;
    }
    for (const Report& r : c.during) capture.report(r.channel, r.first, r.second);
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i]->reply(), c.replies[i]) << c.what << ", waiter " << i;
    EXPECT_EQ(capture.waiterCount(), 0u) << c.what;
  }
}

// One waiter's time-out ends only its own wait; a fourth waiter while the
// three slots are taken times out at once.
TEST(Monitor, TimeOutsAreEachWaitersOwn) {
  MonitorCapture capture;
  platform::Mutex commandLock;
  MonitorRun shortWait(capture, commandLock, 12, 1);
  ASSERT_TRUE(eventually([&] { return capture.isWaiting(12); }));
  MonitorRun longWait(capture, commandLock, 13, 600);
  ASSERT_TRUE(eventually([&] { return capture.isWaiting(13); }));
  EXPECT_EQ(shortWait.reply(), "Timeout\r");
  EXPECT_TRUE(capture.isWaiting(13));

  MonitorRun second(capture, commandLock, 14, 600);
  MonitorRun third(capture, commandLock, 15, 600);
  ASSERT_TRUE(eventually([&] { return capture.waiterCount() == 3; }));
  MonitorRun fourth(capture, commandLock, 16, 600);
  EXPECT_EQ(fourth.reply(), "Timeout\r");
  EXPECT_LT(fourth.ticks(), 600000u);

  capture.report(13, "13.0", "C");
  capture.report(14, "14.0", "C");
  capture.report(15, "15.0", "C");
  EXPECT_EQ(longWait.reply(), "13.0,C\r");
  EXPECT_EQ(second.reply(), "14.0,C\r");
  EXPECT_EQ(third.reply(), "15.0,C\r");
}

// Gives up once its signal is raised, as a channel's wait does on a stop
// request.
class SignalledWait final : public platform::CommandWait {
 public:
  bool pause(int64_t microseconds) override { return !signal.wait(microseconds); }
  bool abandoned() override { return signal.wait(0); }
  platform::WakeSignal signal;
};

TEST(Monitor, AWaitThatIsGivenUpEndsAtOnceAsATimeOut) {
  MonitorCapture capture;
  platform::Mutex commandLock;
  SignalledWait wait;
  MonitorRun run(capture, commandLock, 12, 0xFFFFFFFFu, &wait);
  ASSERT_TRUE(eventually([&] { return capture.isWaiting(12); }));
  wait.signal.raise();
  EXPECT_EQ(run.reply(), "Timeout\r");
  EXPECT_EQ(capture.waiterCount(), 0u);
  // The slot is free again for the next waiter.
  MonitorRun next(capture, commandLock, 12, 600);
  ASSERT_TRUE(eventually([&] { return capture.isWaiting(12); }));
  capture.report(12, "a", "b");
  EXPECT_EQ(next.reply(), "a,b\r");
}

TEST(Monitor, ChannelZeroReportChangesNothing) {
  MonitorCapture capture;
  capture.report(11, "a", "b");
  capture.report(0, "c", "d");
  EXPECT_EQ(capture.lastReported(), 11u);
  EXPECT_EQ(capture.waiterCount(), 0u);
}

// The waits, in ticks of the scaled tick count.
TEST(Monitor, WaitsByTheTickCount) {
  struct Case {
    const char* what;
    uint32_t channel, seconds;
    const char* reply;
    uint32_t atLeast, below;
  };
  const std::vector<Case> cases = {
      {"time-out of 2 s", 12, 2, "Timeout\r", 2000, 60000},
      {"time-out 0: one pause", 12, 0, "Timeout\r", 100, 60000},
      {"channel 0: one pause and a lone CR", 0, 120, "\r", 100, 120000},
  };
  for (const Case& c : cases) {
    MonitorCapture capture;
    platform::Mutex commandLock;
    MonitorRun run(capture, commandLock, c.channel, c.seconds);
    EXPECT_EQ(run.reply(), c.reply) << c.what;
    EXPECT_GE(run.ticks(), c.atLeast) << c.what;
    EXPECT_LT(run.ticks(), c.below) << c.what;
  }
}

// A REPort from another channel runs under the command lock while the MONitor
// waits; the MONitor gets it long before its time-out.
TEST(Monitor, CommandLockIsFreeWhileWaiting) {
  MonitorCapture capture;
  platform::Mutex commandLock;
  MonitorRun run(capture, commandLock, 7, 600);
  ASSERT_TRUE(eventually([&] { return capture.isWaiting(7u); }));
  {
    std::lock_guard<platform::Mutex> held(commandLock);
    capture.report(7, "100.0", "OHM");
  }
  EXPECT_EQ(run.reply(), "100.0,OHM\r");
  EXPECT_LT(run.ticks(), 600000u);
}

// Reports race with MONitors: every reply is one whole report, never a torn
// or mixed text.
TEST(Monitor, ReportsRacingAMonitor) {
  MonitorCapture capture;
  platform::Mutex commandLock;
  std::atomic<bool> stop{false};
  std::thread host([&] {
    for (uint32_t i = 0; !stop.load(); ++i) {
      const std::string first = "r" + std::to_string(i);
      const std::string second = std::string(i % 90, 'x');
      capture.report(i % 2 == 0 ? 7 : 3, first.c_str(), second.c_str());
      if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  for (int round = 0; round < 20; ++round) {
    MonitorRun run(capture, commandLock, 7, 600);
    const std::string reply = run.reply();
    ASSERT_GE(reply.size(), 4u) << reply;
    ASSERT_EQ(reply[0], 'r') << reply;
    const size_t comma = reply.find(',');
    ASSERT_NE(comma, std::string::npos) << reply;
    const uint32_t i = static_cast<uint32_t>(std::stoul(reply.substr(1, comma - 1)));
    EXPECT_EQ(i % 2, 0u) << "only channel 7's reports: " << reply;
    EXPECT_EQ(reply.substr(comma + 1), std::string(i % 90, 'x') + "\r") << reply;
  }
  stop.store(true);
  host.join();
}

TEST(MonitorJoin, CutsAt127WithoutSplittingACharacter) {
  struct Case {
    const char* what;
    std::string first, second, joined;
  };
  const std::string a125(125, 'a');
  const std::vector<Case> cases = {
      {"short", "21.5", "DEG", "21.5,DEG"},
      {"exactly 127", std::string(63, 'a'), std::string(63, 'b'), std::string(63, 'a') + "," + std::string(63, 'b')},
      {"plain cut", std::string(127, 'a'), "b", std::string(127, 'a')},
      {"long first text", std::string(300, 'a'), "b", std::string(127, 'a')},
      {"two-byte character at the cut", a125, "\xC3\xA9x", a125 + ","},
      {"two-byte character just inside", std::string(124, 'a'), "\xC3\xA9x", std::string(124, 'a') + ",\xC3\xA9"},
      {"four-byte character at the cut", std::string(123, 'a'), "\xF0\x9F\x8C\xA1y", std::string(123, 'a') + ","},
      {"bytes that are not UTF-8", a125, "\x80\x80\x80\x80\x80", a125 + ",\x80"},
  };
  for (const Case& c : cases) {
    Text128 out;
    joinReport(c.first, c.second, out);
    EXPECT_EQ(out.view(), c.joined) << c.what;
    EXPECT_LE(out.size(), 127u) << c.what;
  }
}

TEST(MonitorJoin, LongReportsAreCapturedCut) {
  MonitorCapture capture;
  platform::Mutex commandLock;
  MonitorRun run(capture, commandLock, 4, 600);
  ASSERT_TRUE(eventually([&] { return capture.isWaiting(4u); }));
  const std::string first(200, 'f');
  const std::string second(200, 's');
  capture.report(4, first.c_str(), second.c_str());
  EXPECT_EQ(run.reply(), std::string(127, 'f') + "\r");
}

}  // namespace
}  // namespace varnex::hostlink
