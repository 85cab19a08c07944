/*
 * Keeps a ring of readings for each channel, made when the channel's first reading arrives, and
 * hands out copies, so callers hold nothing that a later add() could change. One lock covers all
 * channels.
 */
#include "postbox/RecentReadings.h"

namespace varnex::host {

void RecentReadings::add(Reading reading) {
  std::lock_guard lock(mutex_);
  // The channel is read here, before the reading is moved into its ring.
  std::deque<Reading>& ring = rings_[reading.channel];
  ring.push_back(std::move(reading));
  while (ring.size() > perChannel_) ring.pop_front();
}

std::vector<Reading> RecentReadings::recentReadings(int32_t channel, size_t max) const {
  std::lock_guard lock(mutex_);
  auto found = rings_.find(channel);
  if (found == rings_.end()) return {};
  const std::deque<Reading>& ring = found->second;
  // Asking for more than the ring holds returns all of it; asking for 0 returns none.
  const size_t count = max < ring.size() ? max : ring.size();
  return std::vector<Reading>(ring.end() - static_cast<std::ptrdiff_t>(count), ring.end());
}

std::optional<Reading> RecentReadings::latest(int32_t channel) const {
  std::lock_guard lock(mutex_);
  auto found = rings_.find(channel);
  if (found == rings_.end() || found->second.empty()) return std::nullopt;
  return found->second.back();
}

std::vector<int32_t> RecentReadings::channels() const {
  std::lock_guard lock(mutex_);
  std::vector<int32_t> out;
  for (const auto& [channel, ring] : rings_)
    if (!ring.empty()) out.push_back(channel);
  return out;
}

void RecentReadings::clear() {
  std::lock_guard lock(mutex_);
  rings_.clear();
}

}  // namespace varnex::host
