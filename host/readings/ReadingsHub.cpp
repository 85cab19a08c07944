/*
 * Passes each published reading to the queues of the followers that want its channel, and keeps
 * the newest reading and the counts per channel. The hub's mutex guards the list and the counts,
 * each follower's own mutex its queue. publish() and close() take the hub's first and then the
 * follower's, while next() takes just the follower's, so a waiting reader does not hold up the
 * hub. Being dropped for a full queue does not take a follower off the list; unfollow() or close()
 * does.
 */
#include "readings/ReadingsHub.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "readings/ReadingTime.h"

namespace varnex::host::readings {

std::string readingJson(const LoggedReading& r) {
  nlohmann::json j = {{"channel", r.channel},
                      {"time", static_cast<double>(r.time) / 1e6},
                      {"iso", isoTime(r.time)},
                      {"value", r.ok() && std::isfinite(r.value) ? nlohmann::json(r.value) : nlohmann::json(nullptr)},
                      {"unit", r.unit},
                      {"probe", r.probe},
                      {"error", r.ok() ? nlohmann::json(nullptr) : nlohmann::json(r.error)}};
  // Bytes that are not UTF-8 are replaced, since dump() would otherwise throw on them and the
  // event would be lost.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool ReadingsHub::Follower::next(std::vector<std::pair<uint64_t, std::shared_ptr<const std::string>>>& events,
                                 std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return dropped_ || !queue_.empty(); });
  events.clear();
  events.swap(queue_);
  // Events queued before close() are still handed over together with false; after an overflow the
  // queue is already empty.
  return !dropped_;
}

bool ReadingsHub::Follower::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void ReadingsHub::publish(const LoggedReading& reading) noexcept {
  try {
    std::shared_ptr<const std::string> line;
    std::lock_guard lock(mutex_);
    ChannelCounts& c = counts_[reading.channel];
    c.latest = reading;
    ++c.readings;
    if (!reading.ok()) ++c.errors;
    // Counts the readings of all channels, so a follower of only some may see gaps such as 1, 2,
    // 5.
    const uint64_t sequence = ++sequence_;
    for (const auto& follower : followers_) {
      if (!follower->channels_.empty() && !follower->channels_.count(reading.channel)) continue;
      // Made for the first follower that wants it and shared by the rest; with none, no JSON is
      // built.
      if (!line) line = std::make_shared<const std::string>(readingJson(reading));
      std::lock_guard followerLock(follower->mutex_);
      if (follower->dropped_) continue;
      if (follower->queue_.size() >= follower->capacity_) {
        follower->dropped_ = true;
        follower->queue_.clear();
        ++droppedFollowers_;
      } else {
        follower->queue_.emplace_back(sequence, line);
      }
      follower->changed_.notify_one();
    }
  } catch (...) {
    // No memory for the event: the followers miss it, the measurer goes on.
  }
}

std::shared_ptr<ReadingsHub::Follower> ReadingsHub::follow(std::set<int32_t> channels) {
  std::lock_guard lock(mutex_);
  // Dropped followers count towards the limit until unfollow() takes them out.
  if (closed_ || followers_.size() >= maxFollowers_) return nullptr;
  auto follower = std::make_shared<Follower>();
  follower->channels_ = std::move(channels);
  follower->capacity_ = queueCapacity_;
  followers_.push_back(follower);
  return follower;
}

void ReadingsHub::unfollow(const std::shared_ptr<Follower>& follower) {
  std::lock_guard lock(mutex_);
  followers_.erase(std::remove(followers_.begin(), followers_.end(), follower), followers_.end());
}

size_t ReadingsHub::followers() const {
  std::lock_guard lock(mutex_);
  return followers_.size();
}

uint64_t ReadingsHub::droppedFollowers() const {
  std::lock_guard lock(mutex_);
  return droppedFollowers_;
}

void ReadingsHub::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (const auto& follower : followers_) {
    std::lock_guard followerLock(follower->mutex_);
    follower->dropped_ = true;
    follower->changed_.notify_all();
  }
  followers_.clear();
}

std::map<int32_t, ChannelCounts> ReadingsHub::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

}  // namespace varnex::host::readings
