#pragma once
// The live side of the readings: the newest reading and the counts of each
// channel (for /metrics), and the followers of the event stream.
//
// publish() is called on the measuring threads and never waits for a
// follower: each follower has a bounded queue of its own, and one whose
// queue is full (it does not read) is dropped, to end its stream; the others
// and the measurer do not notice. A follower takes its events with next()
// on a thread of its own (the HTTP worker that streams them).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "readings/LoggedReading.h"

namespace varnex::host::readings {

// A reading as one line of JSON: {"channel":1,"time":1766696400.123456,
// "iso":"2026-...Z","value":22.0001,"unit":"C","probe":"...","error":null}.
std::string readingJson(const LoggedReading& reading);

struct ChannelCounts {
  LoggedReading latest;  // the newest reading
  uint64_t readings = 0;
  uint64_t errors = 0;
};

class ReadingsHub {
 public:
  class Follower {
   public:
    // Waits up to `wait` for events and moves them into `events` (JSON
    // lines, with their sequence numbers). False when the follower was
    // dropped or the hub closed: its stream ends.
    bool next(std::vector<std::pair<uint64_t, std::shared_ptr<const std::string>>>& events,
              std::chrono::milliseconds wait);
    bool dropped() const;

   private:
    friend class ReadingsHub;
    std::set<int32_t> channels_;  // empty: all
    size_t capacity_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<uint64_t, std::shared_ptr<const std::string>>> queue_;
    bool dropped_ = false;
  };

  // At most `maxFollowers` at a time, each with `queueCapacity` events.
  explicit ReadingsHub(size_t maxFollowers = 256, size_t queueCapacity = 1024)
      : maxFollowers_(maxFollowers), queueCapacity_(queueCapacity) {}

  void publish(const LoggedReading& reading) noexcept;

  // A new follower of `channels` (empty: all); null when there are
  // maxFollowers already or the hub is closed.
  std::shared_ptr<Follower> follow(std::set<int32_t> channels);
  void unfollow(const std::shared_ptr<Follower>& follower);
  size_t followers() const;
  size_t maxFollowers() const { return maxFollowers_; }
  uint64_t droppedFollowers() const;
  // Ends every stream and takes no follower any more.
  void close();

  std::map<int32_t, ChannelCounts> counts() const;

 private:
  const size_t maxFollowers_;
  const size_t queueCapacity_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Follower>> followers_;
  std::map<int32_t, ChannelCounts> counts_;
  uint64_t sequence_ = 0;
  uint64_t droppedFollowers_ = 0;
  bool closed_ = false;
};

}  // namespace varnex::host::readings
