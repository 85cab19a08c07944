#include "sim/scanners/SimScannerBus.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/Settings.h"
#include "platform/Time.h"

namespace varnex::sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kScannerPrefix = "ORVA:";
// A side that does not read its pseudo-terminal loses what exceeds this.
constexpr size_t kMaxPending = 64 * 1024;
// A scanner command longer than this is not a command; it is dropped.
constexpr size_t kMaxCommand = 1024;

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A pseudo-terminal in raw mode: the master for the bus, the slave held open
// by the bus so that the device stays usable while nobody else has it open.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;

  bool open(std::string& error) {
    struct termios raw {};
    ::cfmakeraw(&raw);
    ::cfsetispeed(&raw, B9600);
    ::cfsetospeed(&raw, B9600);
    raw.c_cflag |= CLOCAL | CREAD;
    char name[256] = {};
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
      error = std::string("openpty: ") + std::strerror(errno);
      master = slave = -1;
      return false;
    }
    path = name;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    return true;
  }

  void close() {
    closeFd(master);
    closeFd(slave);
    path.clear();
  }
};

bool parseChannel(std::string_view text, int& channel) {
  if (text.empty() || text.size() > 6) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  channel = value;
  return true;
}

std::string withCr(std::string text) {
  if (text.empty() || text.back() != '\r') text += '\r';
  return text;
}

// The simulated board's scanner wiring, when this process has loaded the
// simulated board (found by its soname, never loaded from here): the scanners'
// common output is its input 2. Without it the scanners switch nothing.
enum class Relay { Open = 0, Positive = 1, Negative = 2, ThreeWire = 3 };

void* boardFunction(const char* name) {
  void* library = ::dlopen(VARNEX_SIMBOARD_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return nullptr;
  void* function = ::dlsym(library, name);
  ::dlclose(library);  // the process keeps it loaded: it was loaded before
  return function;
}

void boardRelay(uint64_t owner, int channel, Relay relay) {
  using Fn = void (*)(uint64_t, int, int);
  if (auto fn = reinterpret_cast<Fn>(boardFunction("VarnexSimBoardScannerRelay")))
    fn(owner, channel, static_cast<int>(relay));
}

void boardReleaseRelays(uint64_t owner) {
  using Fn = void (*)(uint64_t);
  if (auto fn = reinterpret_cast<Fn>(boardFunction("VarnexSimBoardReleaseScannerRelays"))) fn(owner);
}

bool boardJunction(int channel, double& celsius) {
  using Fn = int (*)(int, double*);
  auto fn = reinterpret_cast<Fn>(boardFunction("VarnexSimBoardScannerJunction"));
  return fn != nullptr && fn(channel, &celsius) == 1;
}

}  // namespace

struct SimScannerBus::State {
  // Configuration and records, shared with the callers; guarded by `mutex`.
  mutable std::mutex mutex;
  mutable std::condition_variable received;
  std::vector<SimScanner> scanners;
  std::vector<std::string> identificationLines;
  uint32_t identificationSpacingMs = 0;
  ScannerReplyMode mode = ScannerReplyMode::Normal;
  uint32_t replyDelayMs = 0;
  std::string garbage = "#garbage!";
  std::vector<std::string> commands;
  std::map<int, double> offsets;

  std::atomic<bool> stopRequest{false};
  std::atomic<bool> isRunning{false};
  std::atomic<uint64_t> dropped{0};

  // Descriptors: made by start before the thread exists and closed by stop
  // after it has ended.
  Pty instrument;
  Pty computer;
  int wake = -1;
  std::thread thread;

  // The thread's own state.
  enum class LineKind { Undecided, Scanner, PassThrough, Discard };
  LineKind lineKind = LineKind::Undecided;
  std::string held;                                         // the current line while it may be a scanner command
  std::string toInstrument;                                 // bytes waiting for the instrument side
  std::string toComputer;                                   // bytes waiting for the computer side
  std::multimap<Clock::time_point, std::string> scheduled;  // replies not yet due

  void run();
  void fromInstrument(const char* bytes, size_t count);
  void handleCommand(const std::string& command);
  void schedule(uint32_t delayMs, std::string bytes);
  void queue(std::string& pending, std::string_view bytes);
  void flush(int fd, std::string& pending);
  int pollTimeoutMs() const;
  // Tells this line's scanner relays on the simulated board from another's.
  uint64_t relayOwner() const { return reinterpret_cast<uintptr_t>(this); }
};

void SimScannerBus::State::queue(std::string& pending, std::string_view bytes) {
  const size_t room = kMaxPending > pending.size() ? kMaxPending - pending.size() : 0;
  const size_t n = std::min(room, bytes.size());
  pending.append(bytes.substr(0, n));
  if (n < bytes.size()) dropped.fetch_add(bytes.size() - n);
}

void SimScannerBus::State::flush(int fd, std::string& pending) {
  while (!pending.empty()) {
    const ssize_t n = ::write(fd, pending.data(), pending.size());
    if (n > 0) {
      pending.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;  // full (EAGAIN) or failing: try again when poll says so
  }
}

void SimScannerBus::State::schedule(uint32_t delayMs, std::string bytes) {
  const auto due = Clock::now() + std::chrono::microseconds(platform::scaledMicroseconds(delayMs));
  scheduled.emplace(due, std::move(bytes));
}

int SimScannerBus::State::pollTimeoutMs() const {
  if (scheduled.empty()) return -1;
  const auto wait = scheduled.begin()->first - Clock::now();
  if (wait <= Clock::duration::zero()) return 0;
  // Round up so that the reply is due when poll returns.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
}

void SimScannerBus::State::fromInstrument(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const char c = bytes[i];
    switch (lineKind) {
      case LineKind::PassThrough:
        queue(toComputer, std::string_view(&c, 1));
        if (c == '\r') lineKind = LineKind::Undecided;
        break;
      case LineKind::Discard:
        if (c == '\r') lineKind = LineKind::Undecided;
        break;
      case LineKind::Undecided:
        held += c;
        if (kScannerPrefix.substr(0, held.size()) == held) {
          if (held.size() == kScannerPrefix.size()) lineKind = LineKind::Scanner;
        } else {
          // Not a scanner command: everything held goes on at once.
          queue(toComputer, held);
          held.clear();
          lineKind = c == '\r' ? LineKind::Undecided : LineKind::PassThrough;
        }
        break;
      case LineKind::Scanner:
        if (c == '\r') {
          handleCommand(held);
          held.clear();
          lineKind = LineKind::Undecided;
        } else if (held.size() >= kMaxCommand) {
          held.clear();
          lineKind = LineKind::Discard;
        } else {
          held += c;
        }
        break;
    }
  }
}

namespace {

// One scanner command being answered, with the bus's mutex held: the reply
// mode and delay as they were when it arrived.
struct ScannerRequest {
  SimScannerBus::State& bus;
  ScannerReplyMode mode;
  uint32_t delayMs;

  // Schedules `text` after the reply delay (and `extraDelayMs`): nothing in
  // the silent mode, the garbage text in its place in the garbage mode.
  void reply(std::string text, uint32_t extraDelayMs = 0) const {
    if (mode == ScannerReplyMode::Silent) return;
    if (mode == ScannerReplyMode::Garbage) text = withCr(bus.garbage);
    bus.schedule(delayMs + extraDelayMs, std::move(text));
  }
  // Whether the command acts on the simulated board: a silent scanner does
  // nothing at all.
  bool acts() const { return mode != ScannerReplyMode::Silent; }
  // The scanner serving `channel`, or nullptr when none is on the bus.
  const SimScanner* scannerFor(int channel) const {
    const int number = channel / 10;
    if (channel % 10 > 7 || number < 1 || static_cast<size_t>(number) > bus.scanners.size()) return nullptr;
    return &bus.scanners[static_cast<size_t>(number) - 1];
  }
};

// A channel number that a scanner on the bus serves, read from `text`.
bool readScannerChannel(const ScannerRequest& request, std::string_view text, int& channel) {
  return parseChannel(text, channel) && request.scannerFor(channel) != nullptr;
}

// "LIST?": one identification line per scanner, spaced out, or the lines set
// in their place.
void listScanners(const ScannerRequest& request, std::string_view rest) {
  if (!rest.empty()) return;
  const SimScannerBus::State& bus = request.bus;
  const uint32_t spacing = bus.identificationSpacingMs;
  if (!bus.identificationLines.empty()) {
    for (size_t i = 0; i < bus.identificationLines.size(); ++i) {
      request.reply(withCr(bus.identificationLines[i]), static_cast<uint32_t>(i) * spacing);
    }
    return;
  }
  for (size_t i = 0; i < bus.scanners.size(); ++i) {
    request.reply("Ostrovan,Orvalink," + bus.scanners[i].serialNumber + "," + bus.scanners[i].version + "\r",
                  static_cast<uint32_t>(i) * spacing);
  }
}

// "CLOS<channel> POS|NEG|3WIR": closes the channel's relay that way.
void closeRelay(const ScannerRequest& request, std::string_view rest) {
  const size_t blank = rest.find(' ');
  int channel = 0;
  if (blank == std::string_view::npos || !parseChannel(rest.substr(0, blank), channel)) return;
  const std::string_view polarity = rest.substr(blank + 1);
  if (polarity != "POS" && polarity != "NEG" && polarity != "3WIR") return;
  if (request.scannerFor(channel) == nullptr) return;
  if (request.acts()) {
    const Relay relay = polarity == "POS" ? Relay::Positive : polarity == "NEG" ? Relay::Negative : Relay::ThreeWire;
    boardRelay(request.bus.relayOwner(), channel, relay);
  }
  request.reply("\r");
}

// "OPEN<channel>": opens the channel's relay.
void openRelay(const ScannerRequest& request, std::string_view rest) {
  int channel = 0;
  if (!readScannerChannel(request, rest, channel)) return;
  if (request.acts()) boardRelay(request.bus.relayOwner(), channel, Relay::Open);
  request.reply("\r");
}

// "RJC:TEMP<channel>?": the channel's reference-junction temperature, the
// simulated board's when it has one for the channel.
void readJunctionTemperature(const ScannerRequest& request, std::string_view rest) {
  int channel = 0;
  if (rest.empty() || rest.back() != '?' || !parseChannel(rest.substr(0, rest.size() - 1), channel)) return;
  const SimScanner* scanner = request.scannerFor(channel);
  if (scanner == nullptr) return;
  double temperature = scanner->rjcTemperature;
  double onBench = 0.0;
  if (boardJunction(channel, onBench)) temperature = onBench;
  char text[64];
  std::snprintf(text, sizeof text, "%.3f\r", temperature);
  request.reply(text);
}

// "RJC:OFFS<channel>?" answers the channel's stored offset;
// "RJC:OFFS<channel> <offset>" stores one.
void junctionOffset(const ScannerRequest& request, std::string_view rest) {
  int channel = 0;
  auto& offsets = request.bus.offsets;
  if (!rest.empty() && rest.back() == '?') {
    if (!readScannerChannel(request, rest.substr(0, rest.size() - 1), channel)) return;
    const auto stored = offsets.find(channel);
    char text[64];
    std::snprintf(text, sizeof text, "%.6f\r", stored == offsets.end() ? 0.0 : stored->second);
    request.reply(text);
    return;
  }
  const size_t blank = rest.find(' ');
  if (blank == std::string_view::npos || !readScannerChannel(request, rest.substr(0, blank), channel)) return;
  const std::string number(rest.substr(blank + 1));
  char* end = nullptr;
  const double offset = std::strtod(number.c_str(), &end);
  if (number.empty() || end == nullptr || *end != '\0') return;
  offsets[channel] = offset;
  request.reply("\r");
}

// The scanner commands, one row each: the text that starts the command after
// the scanner prefix, and its handler, which gets the rest of the command.
// "RST", "INIT 10" and anything not listed get no reply.
struct ScannerCommand {
  std::string_view start;
  void (*handler)(const ScannerRequest& request, std::string_view rest);
};

constexpr ScannerCommand kScannerCommands[] = {
    {"LIST?", listScanners},      {"CLOS", closeRelay}, {"OPEN", openRelay}, {"RJC:TEMP", readJunctionTemperature},
    {"RJC:OFFS", junctionOffset},
};

// A command matches one row at most, whatever the order of the rows.
constexpr bool noRowStartsAnother() {
  for (const ScannerCommand& a : kScannerCommands)
    for (const ScannerCommand& b : kScannerCommands)
      if (&a != &b && b.start.starts_with(a.start)) return false;
  return true;
}
static_assert(noRowStartsAnother(), "a scanner command's start must not begin another's");

}  // namespace

void SimScannerBus::State::handleCommand(const std::string& command) {
  std::unique_lock<std::mutex> guard(mutex);
  commands.push_back(command);
  received.notify_all();

  const std::string_view body = std::string_view(command).substr(kScannerPrefix.size());
  const ScannerRequest request{*this, mode, replyDelayMs};
  for (const ScannerCommand& row : kScannerCommands) {
    if (body.starts_with(row.start)) {
      row.handler(request, body.substr(row.start.size()));
      return;
    }
  }
}

void SimScannerBus::State::run() {
  char buffer[4096];
  while (!stopRequest.load()) {
    const auto now = Clock::now();
    while (!scheduled.empty() && scheduled.begin()->first <= now) {
      queue(toInstrument, scheduled.begin()->second);
      scheduled.erase(scheduled.begin());
    }
    flush(instrument.master, toInstrument);
    flush(computer.master, toComputer);

    struct pollfd fds[3] = {};
    fds[0].fd = instrument.master;
    fds[0].events = static_cast<short>(POLLIN | (toInstrument.empty() ? 0 : POLLOUT));
    fds[1].fd = computer.master;
    fds[1].events = static_cast<short>(POLLIN | (toComputer.empty() ? 0 : POLLOUT));
    fds[2].fd = wake;
    fds[2].events = POLLIN;
    const int ready = ::poll(fds, 3, pollTimeoutMs());
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::perror("simulated scanner bus: poll");
      break;
    }
    if (fds[2].revents & POLLIN) {
      uint64_t value = 0;
      (void)!::read(wake, &value, sizeof value);
    }
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::read(instrument.master, buffer, sizeof buffer);
      if (n > 0) fromInstrument(buffer, static_cast<size_t>(n));
    }
    if (fds[1].revents & POLLIN) {
      const ssize_t n = ::read(computer.master, buffer, sizeof buffer);
      if (n > 0) queue(toInstrument, std::string_view(buffer, static_cast<size_t>(n)));
    }
    // The bus holds both slaves open, so a hang-up only means that a
    // descriptor is failing; do not spin on it.
    if ((fds[0].revents | fds[1].revents) & (POLLERR | POLLHUP | POLLNVAL)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

SimScannerBus::SimScannerBus() : state_(std::make_unique<State>()) {}

SimScannerBus::~SimScannerBus() { stop(); }

bool SimScannerBus::start(std::string* error) {
  State& s = *state_;
  if (s.isRunning.load() || s.thread.joinable()) {
    if (error) *error = "the bus has already been started";
    return false;
  }
  std::string reason;
  bool ok = s.instrument.open(reason) && s.computer.open(reason);
  if (ok) {
    s.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.wake < 0) {
      reason = std::string("eventfd: ") + std::strerror(errno);
      ok = false;
    }
  }
  if (ok) {
    s.stopRequest = false;
    // Read the time scale here: the thread then never reads the environment,
    // which the caller may still be setting (exportAsComPort).
    (void)platform::timeScale();
    try {
      s.thread = std::thread([&s] { s.run(); });
    } catch (const std::system_error& e) {
      reason = std::string("thread: ") + e.what();
      ok = false;
    }
  }
  if (!ok) {
    s.instrument.close();
    s.computer.close();
    closeFd(s.wake);
    if (error) *error = reason;
    return false;
  }
  s.isRunning = true;
  return true;
}

void SimScannerBus::stop() {
  State& s = *state_;
  if (s.thread.joinable()) {
    s.stopRequest = true;
    const uint64_t one = 1;
    (void)!::write(s.wake, &one, sizeof one);
    s.thread.join();
  }
  s.isRunning = false;
  boardReleaseRelays(s.relayOwner());
  s.instrument.close();
  s.computer.close();
  closeFd(s.wake);
  s.scheduled.clear();
  s.toInstrument.clear();
  s.toComputer.clear();
  s.held.clear();
  s.lineKind = State::LineKind::Undecided;
}

bool SimScannerBus::running() const { return state_->isRunning.load(); }

std::string SimScannerBus::instrumentDevicePath() const { return state_->instrument.path; }
std::string SimScannerBus::computerDevicePath() const { return state_->computer.path; }

bool SimScannerBus::exportAsComPort(unsigned number) const {
  if (state_->instrument.path.empty()) return false;
  const std::string name = "VARNEX_COM" + std::to_string(number);
  return ::setenv(name.c_str(), state_->instrument.path.c_str(), 1) == 0;
}

void SimScannerBus::setScanners(std::vector<SimScanner> scanners) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->scanners = std::move(scanners);
}

void SimScannerBus::setScannerCount(int count, int firstSerial) {
  std::vector<SimScanner> scanners;
  for (int i = 0; i < count; ++i) {
    char serial[32];
    char version[32];
    std::snprintf(serial, sizeof serial, "SIM-%04d", firstSerial + i);
    std::snprintf(version, sizeof version, "1.%02d", i);
    scanners.push_back(SimScanner{serial, version});
  }
  setScanners(std::move(scanners));
}

void SimScannerBus::setIdentificationLines(std::vector<std::string> lines) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->identificationLines = std::move(lines);
}

void SimScannerBus::setIdentificationSpacing(uint32_t milliseconds) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->identificationSpacingMs = milliseconds;
}

void SimScannerBus::setReplyMode(ScannerReplyMode mode) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->mode = mode;
}

void SimScannerBus::setReplyDelay(uint32_t milliseconds) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->replyDelayMs = milliseconds;
}

void SimScannerBus::setGarbage(std::string text) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->garbage = std::move(text);
}

std::vector<std::string> SimScannerBus::receivedCommands() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->commands;
}

void SimScannerBus::clearReceivedCommands() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->commands.clear();
}

bool SimScannerBus::waitForCommand(const std::string& command, uint32_t realMilliseconds) const {
  std::unique_lock<std::mutex> guard(state_->mutex);
  return state_->received.wait_for(guard, std::chrono::milliseconds(realMilliseconds), [&] {
    const auto& seen = state_->commands;
    return std::find(seen.begin(), seen.end(), command) != seen.end();
  });
}

double SimScannerBus::storedOffset(int channel) const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  const auto stored = state_->offsets.find(channel);
  return stored == state_->offsets.end() ? 0.0 : stored->second;
}

uint64_t SimScannerBus::droppedBytes() const { return state_->dropped.load(); }

}  // namespace varnex::sim
