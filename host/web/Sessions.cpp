/*
 * Issues random tokens and keeps their sessions in a map guarded by one mutex. login and valid
 * fetch the password state before they lock, then sweep out expired sessions and work on the map.
 * No timer runs, so an expired session stays in memory until the next login or valid call, unless
 * logout removes it.
 */
#include "web/Sessions.h"

#include <cstdio>
#include <random>
#include <vector>

namespace varnex::host::web {

Sessions::Sessions(Clock::duration lifetime, size_t maxSessions, Clock::duration maxAge,
                   std::function<std::string()> passwordState)
    : lifetime_(lifetime), maxSessions_(maxSessions), maxAge_(maxAge), passwordState_(std::move(passwordState)) {}

Sessions::Login Sessions::login(const std::function<bool()>& passwordValid, std::string& token) {
  if (!passwordValid()) return Login::WrongPassword;
  std::string passwords = passwordState();
  std::lock_guard lock(mutex_);
  Clock::time_point now = Clock::now();
  std::string issued = randomHex(32);
  if (issued.empty()) return Login::NoRandomSource;
  // Sweeping first keeps expired sessions from costing a live one its place below.
  dropExpiredLocked(now);
  // The least recently used session makes room for a new one.
  while (sessions_.size() >= maxSessions_) {
    auto oldest = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    sessions_.erase(oldest);
  }
  sessions_[issued] = Session{now, now, std::move(passwords)};
  token = std::move(issued);
  return Login::Issued;
}

bool Sessions::valid(const std::string& token) {
  if (token.empty()) return false;
  const std::string passwords = passwordState();
  std::lock_guard lock(mutex_);
  Clock::time_point now = Clock::now();
  // The sweep must precede the lookup, or an expired token would be found and revived by the new
  // lastUse.
  dropExpiredLocked(now);
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return false;
  if (it->second.passwords != passwords) {
    sessions_.erase(it);
    return false;
  }
  it->second.lastUse = now;
  return true;
}

void Sessions::logout(const std::string& token) {
  std::lock_guard lock(mutex_);
  sessions_.erase(token);
}

void Sessions::dropExpiredLocked(Clock::time_point now) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    // Either limit ends a session, and reaching it exactly is enough: with a maximum age of 12
    // hours, one issued at 08:00 is over at 20:00 even if just used.
    const bool over = now - it->second.lastUse >= lifetime_ || now - it->second.issued >= maxAge_;
    it = over ? sessions_.erase(it) : std::next(it);
  }
}

std::string randomHex(size_t bytes) {
  std::vector<unsigned char> data(bytes);
  bool filled = false;
  if (std::FILE* source = std::fopen("/dev/urandom", "rb")) {
    // A short read counts as failure; the fallback then refills the whole buffer.
    filled = std::fread(data.data(), 1, bytes, source) == bytes;
    std::fclose(source);
  }
  if (!filled) {
    try {
      std::random_device device;
      for (auto& byte : data) byte = static_cast<unsigned char>(device() & 0xFF);
      filled = true;
    } catch (...) {
    }
  }
  if (!filled) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes);
  // The high half comes first, so 0xA7 becomes "a7" and 32 bytes give 64 digits.
  for (unsigned char byte : data) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

}  // namespace varnex::host::web
