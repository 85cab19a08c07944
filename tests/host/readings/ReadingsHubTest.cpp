// The live side: followers get every reading of their channels in order, a
// follower that does not read is dropped without holding the others, and
// the counts per channel.
#include "readings/ReadingsHub.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

namespace varnex::host::readings {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::pair<uint64_t, std::shared_ptr<const std::string>>>;

// Publishes made-up readings to a ReadingsHub and looks at what its followers receive. follow()
// gives a stream, publish() passes a reading to the streams that take its channel, and next()
// fetches what has gathered since the last call. Most waits are 0 ms because the same thread
// publishes and reads; only the closing test needs a second one. Time, unit and probe are fixed
// here, so the JSON can be compared with constants.
LoggedReading reading(int32_t channel, double value, std::string error = {}) {
  return LoggedReading{1798232400LL * 1000000, channel, value, "C", "Type K", std::move(error)};
}

TEST(ReadingsHub, FollowersGetTheReadingsOfTheirChannelsAsJson) {
  ReadingsHub hub;
  // An empty list of channels means all of them.
  auto all = hub.follow({});
  auto two = hub.follow({2});
  hub.publish(reading(1, 22.5));
  hub.publish(reading(2, 0.0, "Error: open circuit"));
  Events events;
  ASSERT_TRUE(all->next(events, 0ms));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_LT(events[0].first, events[1].first);
  const nlohmann::json first = nlohmann::json::parse(*events[0].second);
  EXPECT_EQ(first["channel"], 1);
  EXPECT_EQ(first["value"], 22.5);
  EXPECT_EQ(first["iso"], "2026-12-25T21:00:00.000000Z");
  EXPECT_EQ(first["time"], 1798232400.0);
  EXPECT_TRUE(first["error"].is_null());
  ASSERT_TRUE(two->next(events, 0ms));
  // next() replaces what `events` held: two from the other follower before, one now.
  ASSERT_EQ(events.size(), 1u);
  const nlohmann::json second = nlohmann::json::parse(*events[0].second);
  EXPECT_TRUE(second["value"].is_null());
  EXPECT_EQ(second["error"], "Error: open circuit");

  const auto counts = hub.counts();
  EXPECT_EQ(counts.at(1).readings, 1u);
  EXPECT_EQ(counts.at(2).errors, 1u);
  EXPECT_EQ(counts.at(2).latest.error, "Error: open circuit");
}

TEST(ReadingsHub, AFollowerThatDoesNotReadIsDroppedAndTheOthersGoOn) {
  ReadingsHub hub(4, 8);
  auto reader = hub.follow({});
  auto sleeper = hub.follow({});
  Events events;
  uint64_t got = 0;
  for (int i = 0; i < 100; ++i) {
    hub.publish(reading(1, i));
    // Emptied after each publish, so this follower never has more than one reading waiting, while
    // the sleeper's pile up.
    ASSERT_TRUE(reader->next(events, 0ms));
    got += events.size();
  }
  EXPECT_EQ(got, 100u);
  EXPECT_TRUE(sleeper->dropped());
  EXPECT_FALSE(sleeper->next(events, 0ms));
  EXPECT_EQ(hub.droppedFollowers(), 1u);
}

TEST(ReadingsHub, TakesAtMostItsFollowersAndEndsEveryStreamWhenClosed) {
  ReadingsHub hub(2, 8);
  auto a = hub.follow({});
  auto b = hub.follow({});
  // The hub is full, which follow() says with a null pointer; unfollow() below frees the place
  // that c then takes.
  EXPECT_EQ(hub.follow({}), nullptr);
  hub.unfollow(b);
  auto c = hub.follow({});
  ASSERT_NE(c, nullptr);
  std::thread waiting([&] {
    Events events;
    // Has to be false whether close() comes during the wait or before the thread gets here.
    EXPECT_FALSE(a->next(events, 60s));  // woken by close, long before
  });
  hub.close();
  waiting.join();
  EXPECT_EQ(hub.follow({}), nullptr);
  EXPECT_EQ(hub.followers(), 0u);
}

}  // namespace
}  // namespace varnex::host::readings
