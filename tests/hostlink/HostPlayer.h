#pragma once
// A host application on a thread of its own, serving a Postbox the way a
// host that only polls does (it never waits in waitForCommand, so every test
// with it also shows that such a host is served): it polls, fetches each
// request into 64-byte buffers, and hands it to a responder, which answers
// (or does anything else a host may do to the Postbox). And a command
// channel's side: one exchange made the way a handler makes it, with the
// command lock held around it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/TextBuffer.h"
#include "hostlink/Postbox.h"
#include "platform/Sync.h"

namespace varnex::hostlink::test {

// A request as the host application received it.
struct HostRequest {
  std::string command;
  int probe = 0;  // the byte taken as signed
  std::string parameter;
  int32_t status = 0;  // GetCommandStrings' result
};

// Answers with the same name and probe and the given text.
inline void answer(Postbox& postbox, const HostRequest& r, const std::string& text) {
  const char probe = static_cast<char>(r.probe);
  postbox.setResponseStrings(r.command.c_str(), &probe, text.c_str());
}

class HostPlayer {
 public:
  using Responder = std::function<void(Postbox&, const HostRequest&)>;

  HostPlayer(Postbox& postbox, Responder responder) : postbox_(postbox), responder_(std::move(responder)) {
    thread_ = std::thread([this] { run(); });
  }
  ~HostPlayer() {
    stop_.store(true);
    thread_.join();
  }

  std::vector<HostRequest> requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }

 private:
  void run() {
    while (!stop_.load()) {
      if (!postbox_.pollForCommand()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      const uint64_t posted = postbox_.postedRequests();
      char command[Postbox::kHostTextCapacity];
      char probe = 0;
      char parameter[Postbox::kHostTextCapacity];
      HostRequest r;
      r.status = postbox_.getCommandStrings(command, &probe, parameter);
      r.command = command;
      r.probe = static_cast<signed char>(probe);
      r.parameter = parameter;
      {
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(r);
      }
      responder_(postbox_, r);
      // A responder that leaves the request PRIMED is not asked again for it;
      // the next request (which may follow the answer at once) is.
      while (!stop_.load() && postbox_.pollForCommand() && postbox_.postedRequests() == posted)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  Postbox& postbox_;
  Responder responder_;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  std::vector<HostRequest> requests_;
  std::thread thread_;
};

// What one exchange gave the channel that made it.
struct Asked {
  bool ok = false;
  std::string reply;  // the error texts, or the response's parameter
};

// One exchange as a handler makes it: the command lock held around it, the
// response appended to the reply.
inline Asked askOnChannel(Postbox& postbox, platform::Mutex& commandLock, PostboxCommand code, int32_t probe,
                          const std::string& text) {
  char buffer[1024] = {};
  TextBuffer reply(buffer, sizeof buffer);
  scpi::CommandLock held(commandLock);
  held.hold();
  HostExchange exchange(postbox, held, reply, code, probe, text);
  if (exchange.succeeded()) exchange.appendResponse(reply);
  return Asked{exchange.succeeded(), reply.c_str()};
}

}  // namespace varnex::hostlink::test
