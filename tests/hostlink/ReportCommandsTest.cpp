// MONitor#? and REPort# through the dispatcher: a MONitor on one channel's
// thread, the reports from another channel's lines.
#include "hostlink/ReportCommands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/Replies.h"
#include "hostlink/LineOnThread.h"
#include "support/PollUntil.h"
#include "support/TestInstrument.h"

namespace varnex::hostlink {
namespace {

using test::LineOnThread;
using varnex::test::eventually;

class ReportCommands : public varnex::test::InstrumentTest {
 protected:
  MonitorCapture& capture() { return instrument->hostLink.monitorCapture; }
};

// Reports before the MONitor, reports while it waits, and its reply.
TEST(ReportCommandLines, MonitorRepliesByTheReportsThatCome) {
  struct Case {
    std::vector<std::string> before;
    std::string monitor;
    uint32_t channel;  // the channel the MONitor waits for
    std::vector<std::string> during;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {{}, "MON12? 60", 12, {"REP12 21.5,DEG"}, "21.5,DEG\r"},
      {{"REP11 a,b"}, "MON12? 60", 12, {"REP13 c,d"}, "Channel Not Enabled\r"},
      {{"REP10 a,b", "REP11 a,b", "REP12 a,b"}, "MON15? 60", 15, {"REP10 c,d"}, "Channel Not Enabled\r"},
      {{"REP10 a,b"}, "MON15? 60", 15, {"REP11 x,y", "REP15 -40.125,C"}, "-40.125,C\r"},
      {{}, "MON? 60", 1, {"REP a,b"}, "a,b\r"},
      {{}, "MONITOR1? 60", 1, {"REP2 x,y", "REPORT1 \"21.5\", 'C'"}, "\"21.5\",'C'\r"},
      {{"REP12 old,reading"}, "MON12? 1", 12, {}, "Timeout\r"},
      {{}, "MON12? 0", 12, {}, "Timeout\r"},
  };
  for (const Case& c : cases) {
    // An instrument of its own for each case, so that the reports of an
    // earlier case do not count as the last one.
    varnex::test::TestInstrument fresh;
    MonitorCapture& monitor = fresh->hostLink.monitorCapture;
    for (const std::string& line : c.before) EXPECT_EQ(varnex::test::Dispatch(*fresh, line + "\r"), "") << line;
    LineOnThread waiting(*fresh, c.monitor + "\r");
    ASSERT_TRUE(eventually([&] { return monitor.isWaiting(c.channel); })) << c.monitor;
    for (const std::string& line : c.during) EXPECT_EQ(varnex::test::Dispatch(*fresh, line + "\r"), "") << line;
    EXPECT_EQ(waiting.reply(), c.reply) << c.monitor;
  }
}

// MONitor12? and MONitor13? on two channels at once: each client gets its
// own channel's reading, whichever report comes first.
TEST_F(ReportCommands, MonitorsOfTwoChannelsEachGetTheirOwnReading) {
  LineOnThread twelve(*instrument, "MON12? 600\r");
  ASSERT_TRUE(eventually([&] { return capture().isWaiting(12u); }));
  LineOnThread thirteen(*instrument, "MON13? 600\r");
  ASSERT_TRUE(eventually([&] { return capture().isWaiting(13u); }));
  EXPECT_EQ(Dispatch("REP13 13.5,C\r"), "");
  EXPECT_EQ(thirteen.reply(), "13.5,C\r");
  EXPECT_TRUE(capture().isWaiting(12u));
  EXPECT_EQ(Dispatch("REP12 12.5,C\r"), "");
  EXPECT_EQ(twelve.reply(), "12.5,C\r");
}

TEST_F(ReportCommands, ParseErrorsRunNothing) {
  ExpectReplies({
      {"MON0? 5", "Error: INVALID SUFFIX IN PARAMETER!\r"},
      {"REP0 a,b", "Error: INVALID SUFFIX IN PARAMETER!\r"},
      {"MON1?", varnex::test::kCountError},
      {"REP1 a", varnex::test::kCountError},
      {"MON1? x", varnex::test::kTypeError},
  });
  EXPECT_EQ(capture().lastReported(), 0u);
  EXPECT_EQ(capture().waiterCount(), 0u);
}

// A time-out in seconds of the scaled tick count.
TEST_F(ReportCommands, MonitorTimesOutByTheTickCount) {
  LineOnThread waiting(*instrument, "MON12? 2\r");
  EXPECT_EQ(waiting.reply(), "Timeout\r");
  EXPECT_GE(waiting.ticks(), 2000u);
  EXPECT_LT(waiting.ticks(), 60000u);
}

// Each text is taken as typed and cut to 127 characters; the joined report
// is cut to 127 as well.
TEST_F(ReportCommands, LongTextsAreCut) {
  const std::string first(200, 'f');
  struct Case {
    std::string report;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"REP5 " + first + ",s", std::string(127, 'f') + "\r"},
      {"REP5 a," + first, "a," + std::string(125, 'f') + "\r"},
      {"REP5 " + std::string(60, 'a') + "," + std::string(60, 'b'),
       std::string(60, 'a') + "," + std::string(60, 'b') + "\r"},
  };
  for (const Case& c : cases) {
    LineOnThread waiting(*instrument, "MON5? 60\r");
    ASSERT_TRUE(eventually([&] { return capture().isWaiting(5u); }));
    EXPECT_EQ(Dispatch(c.report + "\r"), "");
    EXPECT_EQ(waiting.reply(), c.reply);
  }
}

// REPort lines from another channel cycle through channels 10 to 14 while
// MONitor12? runs again and again: each reply is one whole report of
// channel 12, never a torn text or a passed-over one.
TEST_F(ReportCommands, ReportsRacingAMonitor) {
  std::atomic<bool> stop{false};
  std::thread reporter([&] {
    MeasurementSetup setup;
    for (uint32_t i = 0; !stop.load(); ++i) {
      const std::string line = "REP" + std::to_string(10 + i % 5) + " 12." + std::to_string(i) + ",DEG\r";
      EXPECT_EQ(varnex::test::Dispatch(*instrument, line, setup), "");
    }
  });
  const std::regex whole("12\\.([0-9]+),DEG\r");
  for (int round = 0; round < 20; ++round) {
    MeasurementSetup setup;
    const std::string reply = Dispatch("MON12? 600\r", setup);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(reply, match, whole)) << reply;
    EXPECT_EQ(std::stoul(match[1].str()) % 5, 2u) << "a report of channel 12: " << reply;
  }
  stop.store(true);
  reporter.join();
}

}  // namespace
}  // namespace varnex::hostlink
