/*
 * Stands in for the instrument's GPIO and SPI driver functions, answering them from one front-end
 * model shared by the whole process, and offers functions to set up its bench and inspect its
 * calls. A single mutex guards the board, and the helpers that take a Board& expect it to be held.
 * An SPI exchange first picks up a changed bench file, then runs the front-end, lets a custom
 * model or queued bytes replace the reply, and is traced and recorded; the caller's event is
 * signalled last, outside the lock. Bench settings come from a file, a text or single setters, and
 * a file that is read again replaces whatever the others set.
 */
#include "sim/board/SimBoard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/Sync.h"
#include "platform/Time.h"

namespace varnex::sim {
namespace {

// What tells one version of a bench file from the next.
struct FileSignature {
  int64_t mtimeSeconds = 0;
  int64_t mtimeNanoseconds = 0;
  int64_t size = 0;
  // A file renamed into place normally has another inode, so it is noticed even when size and time
  // match.
  uint64_t inode = 0;
  bool operator==(const FileSignature&) const = default;
};

// The mutex guards all the other members, including the front-end, which has no lock of its own.
struct Board {
  std::mutex mutex;
  // The call record: off until recordCalls turns it on; the last
  // `callLimit` calls while on.
  bool recording = false;
  size_t callLimit = kCallRecordLimit;
  std::deque<BoardCall> calls;
  // Bytes from queueReceive, laid over the start of the front-end's reply when no model is set.
  std::deque<uint8_t> receive;
  ExchangeModel model;
  std::optional<uint32_t> forcedDataReady;
  uint32_t outputs[16] = {};
  bool failOpen = false;
  bool busOpen = false;
  FrontEndModel frontEnd;

  // The bench file: set by setBenchFile, or taken from VARNEX_SIM_BENCH when
  // the bus opens.
  bool benchPathFixed = false;
  std::string benchPath;
  // Empty means that no version counts as read, so the next refresh reads the file.
  std::optional<FileSignature> benchSignature;
  bool benchUnreadableReported = false;

  // The trace: VARNEX_BOARD_TRACE, read at the first board call, or
  // setTraceFile.
  bool traceChosen = false;
  int traceFd = -1;
};

// Created at first use and never freed, so a board call made during static destruction at exit
// still finds a live mutex and model.
Board& board() {
  static Board* b = new Board();
  return *b;
}

// A call of `kind`; a GPIO call names its pin and the value it passes.
BoardCall makeCall(BoardCall::Kind kind, uint32_t port = 0, uint32_t line = 0, uint32_t value = 0) {
  BoardCall call{};
  call.kind = kind;
  call.port = port;
  call.line = line;
  call.value = value;
  return call;
}

// Keeps `call` in the record when it is on (board lock held).
void record(Board& b, BoardCall call) {
  // The test for a zero limit is needed: the loop below would otherwise go on popping from an
  // empty deque.
  if (!b.recording || b.callLimit == 0) return;
  while (b.calls.size() >= b.callLimit) b.calls.pop_front();
  b.calls.push_back(std::move(call));
}

// Handles the board hands out; any distinct non-null, non-invalid values.
int gGpioToken = 0;
// Handle checks compare the addresses of these tokens; their values play no part.
int gSpiToken = 0;

// The name of the program the board runs in, which starts every message of
// the board as it starts the program's own ("varnex-host: ...").
const char* programName() {
  const char* name = program_invocation_short_name;
  return name != nullptr && *name != '\0' ? name : "simulated board";
}

// --- Trace (board lock held) ---

void openTrace(Board& b, const std::string& path) {
  // Replaces any trace already open. The choice counts as made even when the path is empty or
  // cannot be opened, so the environment variable is not consulted afterwards and a failure is
  // reported once, not at each call.
  if (b.traceFd >= 0) ::close(b.traceFd);
  b.traceFd = -1;
  b.traceChosen = true;
  if (path.empty()) return;
  b.traceFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (b.traceFd < 0)
    std::fprintf(stderr, "%s: simulated board: cannot open trace %s: %s\n", programName(), path.c_str(),
                 std::strerror(errno));
}

void trace(Board& b, const std::string& line) {
  if (!b.traceChosen) {
    const char* path = std::getenv("VARNEX_BOARD_TRACE");
    openTrace(b, path != nullptr ? path : "");
  }
  if (b.traceFd < 0) return;
  const std::string text = line + "\n";
  size_t done = 0;
  // A write may take only part of the line, so it goes on from `done`; an interrupted write is
  // repeated. On any other failure the rest of the line is dropped and the board call carries on.
  while (done < text.size()) {
    const ssize_t n = ::write(b.traceFd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Two lower-case digits a byte, so A8 F0 becomes "a8f0"; a null pointer gives an empty text
// whatever the count.
std::string hex(const uint8_t* bytes, uint32_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  if (bytes == nullptr) return text;
  text.reserve(count * 2u);
  for (uint32_t i = 0; i < count; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xF];
  }
  return text;
}

// Keeps a trace line printable and on one line: each UTF-16 unit outside printable ASCII becomes
// one '?'.
std::string narrow(const std::u16string& name) {
  std::string text;
  for (char16_t c : name) text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return text;
}

// --- Bench (board lock held) ---

std::vector<BenchError> report(const std::vector<BenchError>& errors, const std::string& source) {
  for (const BenchError& e : errors) {
    std::fprintf(stderr, "%s: simulated bench %s, line %d: %s\n", programName(), source.c_str(), e.line,
                 e.message.c_str());
  }
  std::fflush(stderr);
  return errors;
}

// Reads the bench file when it changed since it was last read (or always
// with `force`). A file that cannot be read leaves the bench as it is and is
// reported once until it can be read again.
void refreshBench(Board& b, bool force) {
  if (b.benchPath.empty()) return;
  struct stat info {};
  std::string content;
  // Only a regular file is opened; opening a named pipe, for example, could block with the board
  // lock held.
  bool readable = ::stat(b.benchPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  // Taken before the content is read, so a file that changes during the read shows a different
  // signature at the next call and is read again.
  const FileSignature signature{info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_size, info.st_ino};
  if (readable && !force && b.benchSignature && *b.benchSignature == signature) return;
  if (readable) {
    std::ifstream in(b.benchPath, std::ios::binary);
    std::ostringstream text;
    // Inserting an empty stream buffer would set the failbit of `text`, so an empty file skips it
    // and leaves `content` empty.
    if (in.is_open() && info.st_size > 0) text << in.rdbuf();
    readable = in.is_open() && !in.bad();
    content = text.str();
  }
  if (!readable) {
    if (!b.benchUnreadableReported) {
      std::fprintf(stderr, "%s: simulated bench %s: cannot be read; the bench stays as it was\n", programName(),
                   b.benchPath.c_str());
      std::fflush(stderr);
      b.benchUnreadableReported = true;
    }
    // Forgetting the signature makes the file load once it is readable again, even if nothing but
    // its permissions changed.
    b.benchSignature.reset();
    return;
  }
  b.benchUnreadableReported = false;
  b.benchSignature = signature;
  // Starts from the defaults, not from the current bench: a setting removed from the file goes
  // back to its default, and changes made through the setters are lost. Lines with errors are
  // reported and the rest apply. Switch state, running conversions, relays, offset and root-2
  // ratio are not part of the bench and stay.
  Bench fresh;
  report(applyBenchText(content, fresh), b.benchPath);
  b.frontEnd.bench() = fresh;
  b.frontEnd.reseedNoise();
}

// The mutex is not recursive, so `f` must not call a function that locks the board again. The
// plain `auto` return type hands results out by value, so no reference into the board outlives the
// lock.
template <typename F>
auto withBoard(F&& f) {
  Board& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  return f(b);
}

// Applies one bench line through the bench rules.
bool applyLine(const std::string& line) {
  return withBoard([&](Board& b) {
    // Works on a copy, so a refused line leaves the bench untouched. The noise sequence restarts
    // only when its deviation changes; setting a resistance between two conversions does not
    // disturb it.
    Bench trial = b.frontEnd.bench();
    if (!applyBenchText(line, trial).empty()) return false;
    const bool noiseChanged = trial.noiseCounts != b.frontEnd.bench().noiseCounts;
    b.frontEnd.bench() = trial;
    if (noiseChanged) b.frontEnd.reseedNoise();
    return true;
  });
}

// 17 significant digits bring a double back exactly when the text is parsed, and a whole number
// prints without a fraction: the 3 of setWires stays "3".
std::string number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string channelLine(int channel, const char* key, double value) {
  return "channel " + std::to_string(channel) + " " + key + " " + number(value);
}

}  // namespace

// The trace and the recording switch with its limit survive a reset; only the recorded calls go.
// As the bench path is forgotten too, the next bus open looks at the environment variable again.
void reset() {
  withBoard([](Board& b) {
    b.calls.clear();
    b.receive.clear();
    b.model = nullptr;
    b.forcedDataReady.reset();
    std::memset(b.outputs, 0, sizeof b.outputs);
    b.failOpen = false;
    b.busOpen = false;
    b.frontEnd = FrontEndModel();
    b.benchPathFixed = false;
    b.benchPath.clear();
    b.benchSignature.reset();
    b.benchUnreadableReported = false;
  });
}

// Turning the record off empties it. A lower limit drops the oldest calls at once: with 10 calls
// held, a limit of 4 keeps the last 4.
void recordCalls(bool on, size_t limit) {
  withBoard([&](Board& b) {
    b.recording = on;
    b.callLimit = limit;
    if (!on) b.calls.clear();
    while (b.calls.size() > b.callLimit) b.calls.pop_front();
  });
}

std::vector<BoardCall> calls() {
  return withBoard([](Board& b) { return std::vector<BoardCall>(b.calls.begin(), b.calls.end()); });
}

void clearCalls() {
  withBoard([](Board& b) { b.calls.clear(); });
}

// Used up in order across exchanges, one byte a word. With 3 bytes queued, a 5-word exchange gets
// them in its first three words and the front-end's reply in the last two.
void queueReceive(const std::vector<uint8_t>& bytes) {
  withBoard([&](Board& b) { b.receive.insert(b.receive.end(), bytes.begin(), bytes.end()); });
}

// The model runs with the board lock held, so it must not call back into these functions. An empty
// one brings the queue and the front-end's reply back.
void setExchangeModel(ExchangeModel model) {
  withBoard([&](Board& b) { b.model = std::move(model); });
}

void setDataReady(uint32_t level) {
  withBoard([&](Board& b) { b.forcedDataReady = level; });
}

void releaseDataReady() {
  withBoard([](Board& b) { b.forcedDataReady.reset(); });
}

// A line that was never driven reads 0, as does a number of 16 or more.
uint32_t outputLevel(uint32_t line) {
  return withBoard([&](Board& b) { return line < 16 ? b.outputs[line] : 0u; });
}

// Concerns later opens only; a handle already given out keeps working.
void failSpiOpen(bool fail) {
  withBoard([&](Board& b) { b.failOpen = fail; });
}

// These setters write a bench line and parse it, so the rules for channels and values live in
// applyBenchText alone; false means the line was refused.
bool setResistance(int channel, double ohm) { return applyLine(channelLine(channel, "resistance", ohm)); }
bool setVoltage(int channel, double volt) { return applyLine(channelLine(channel, "voltage", volt)); }
bool setCurrent(double milliampere) { return applyLine(channelLine(3, "current", milliampere)); }
bool setWires(int channel, int wires) { return applyLine(channelLine(channel, "wires", wires)); }
bool setLead(int channel, double ohmPerLead) { return applyLine(channelLine(channel, "lead", ohmPerLead)); }
bool setScannerJunction(int channel, double celsius) { return applyLine(channelLine(channel, "junction", celsius)); }
void setJunction(double celsius) { applyLine("junction " + number(celsius)); }
bool setExcitation(double milliampere) { return applyLine("excitation " + number(milliampere)); }

bool setOpenCircuit(int channel) {
  // A resistance line checks that the channel can hold one.
  if (!applyLine(channelLine(channel, "resistance", 0.0))) return false;
  // No bench line removes a resistance, so it is cleared directly; the accepted line above has
  // shown that the channel is a valid index.
  withBoard([&](Board& b) { b.frontEnd.bench().channels[static_cast<size_t>(channel)].resistance.reset(); });
  return true;
}

void setNoise(double counts) {
  withBoard([&](Board& b) {
    // Zero, negative and NaN values all turn the noise off. The sequence restarts even when the
    // value stays the same.
    b.frontEnd.bench().noiseCounts = counts > 0 ? counts : 0.0;
    b.frontEnd.reseedNoise();
  });
}

void setConverterSilent(bool silent) {
  // Kept in the bench, so a bench file that is read again overrides it; the offset and the root-2
  // ratio below are kept in the front-end and outlast that.
  withBoard([&](Board& b) { b.frontEnd.bench().converterSilent = silent; });
}

void setConverterOffset(int32_t counts) {
  withBoard([&](Board& b) { b.frontEnd.converterOffset = counts; });
}

void setRoot2Ratio(double ratio) {
  withBoard([&](Board& b) { b.frontEnd.root2Ratio = ratio; });
}

void setBench(const Bench& bench) {
  withBoard([&](Board& b) {
    b.frontEnd.bench() = bench;
    b.frontEnd.reseedNoise();
  });
}

Bench bench() {
  return withBoard([](Board& b) {
    // Picks up a changed file first, so the copy returned matches what the next exchange would
    // use.
    refreshBench(b, false);
    return b.frontEnd.bench();
  });
}

std::vector<BenchError> applyBench(const std::string& text, const std::string& source) {
  return withBoard([&](Board& b) {
    // Adds to the current bench, where a bench file starts from the defaults: settings the text
    // leaves out keep their values.
    auto errors = report(applyBenchText(text, b.frontEnd.bench()), source);
    b.frontEnd.reseedNoise();
    return errors;
  });
}

void setBenchFile(const std::string& path) {
  withBoard([&](Board& b) {
    // A path given here takes precedence over the environment variable until reset or an empty
    // path. An empty path leaves the bench as it is, and the next bus open consults the variable
    // again.
    b.benchPathFixed = !path.empty();
    b.benchPath = path;
    b.benchSignature.reset();
    b.benchUnreadableReported = false;
    refreshBench(b, true);
  });
}

SwitchState switchState() {
  return withBoard([](Board& b) { return b.frontEnd.inForce(); });
}

SwitchState shiftedSwitchState() {
  return withBoard([](Board& b) { return b.frontEnd.shifted(); });
}

void setScannerRelay(uint64_t owner, int channel, ScannerRelay relay) {
  withBoard([&](Board& b) { b.frontEnd.setScannerRelay(owner, channel, relay); });
}

void releaseScannerRelays(uint64_t owner) {
  withBoard([&](Board& b) { b.frontEnd.releaseScannerRelays(owner); });
}

// Leaves `celsius` alone and returns false when the channel is out of range or has no junction
// temperature on the bench.
bool scannerJunction(int channel, double& celsius) {
  return withBoard([&](Board& b) {
    refreshBench(b, false);
    if (channel < 0 || channel >= Bench::kChannelSlots) return false;
    const auto& junction = b.frontEnd.bench().channels[static_cast<size_t>(channel)].junction;
    if (!junction) return false;
    celsius = *junction;
    return true;
  });
}

void setTraceFile(const std::string& path) {
  withBoard([&](Board& b) { openTrace(b, path); });
}

}  // namespace varnex::sim

using varnex::sim::Board;
using varnex::sim::board;
using varnex::sim::BoardCall;
using varnex::sim::makeCall;
using varnex::sim::record;
using varnex::sim::trace;

extern "C" {

GpioHandle GpioOpenHandle(void) {
  auto& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  record(b, makeCall(BoardCall::GpioOpen));
  trace(b, "open GPIO: ok");
  return &varnex::sim::gGpioToken;
}

int32_t GpioSetupPin(GpioHandle handle, uint32_t port, uint32_t line, uint32_t direction) {
  auto& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  // The direction is only recorded and traced; it does not affect what the line does later.
  record(b, makeCall(BoardCall::GpioSetup, port, line, direction));
  const char* kind = direction == GpioOutput ? "out" : direction == GpioInput ? "in" : nullptr;
  trace(b, "pin " + std::to_string(line) + " " + (kind != nullptr ? kind : std::to_string(direction)));
  return handle == &varnex::sim::gGpioToken ? 1 : 0;
}

int32_t GpioSetOutput(GpioHandle handle, uint32_t port, uint32_t line, uint32_t level) {
  auto& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  record(b, makeCall(BoardCall::GpioSet, port, line, level));
  trace(b, "set " + std::to_string(line) + " " + std::to_string(level));
  // A wrong handle is refused only after the call is recorded and traced, so the attempt stays
  // visible while the line keeps its level.
  if (handle != &varnex::sim::gGpioToken) return 0;
  if (line < 16) b.outputs[line] = level;
  b.frontEnd.setLine(line, level);
  return 1;
}

uint32_t GpioGetInput(GpioHandle handle, uint32_t port, uint32_t line) {
  auto& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  BoardCall call = makeCall(BoardCall::GpioGet, port, line);
  if (handle == &varnex::sim::gGpioToken && line == 8) {
    call.value = b.forcedDataReady ? *b.forcedDataReady : b.frontEnd.dataReady(varnex::platform::tickCount());
  }
  record(b, call);
  trace(b, "get " + std::to_string(line) + " " + std::to_string(call.value));
  return call.value;
}

SpiHandle CSPIOpenHandle(const char16_t* name) {
  auto& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  BoardCall call = makeCall(BoardCall::SpiOpen);
  if (name != nullptr) call.name = name;
  record(b, call);
  trace(b, "open " + varnex::sim::narrow(call.name) + (b.failOpen ? " fail" : " ok"));
  // A forced failure returns before the bench file is looked at.
  if (b.failOpen) return VARNEX_INVALID_HANDLE;
  b.busOpen = true;
  if (!b.benchPathFixed) {
    const char* variable = std::getenv("VARNEX_SIM_BENCH");
    const std::string path = variable != nullptr ? variable : "";
    // The signature is dropped only when the path differs, so opening the bus again with the same
    // path keeps the bench and its noise sequence.
    if (path != b.benchPath) {
      b.benchPath = path;
      b.benchSignature.reset();
      b.benchUnreadableReported = false;
    }
  }
  // A version already read is not read (nor reported) again.
  varnex::sim::refreshBench(b, false);
  return &varnex::sim::gSpiToken;
}

int32_t CSPIExchange(SpiHandle handle, ExchangePacket* packet) {
  if (packet == nullptr) return 0;
  const bool valid = handle == &varnex::sim::gSpiToken;
  {
    // This block limits the lock to the exchange itself, so the event below is signalled without
    // it.
    auto& b = board();
    std::lock_guard<std::mutex> guard(b.mutex);
    BoardCall call = makeCall(BoardCall::SpiExchange);
    if (packet->config != nullptr) call.config = *packet->config;
    if (b.recording && packet->transmit != nullptr)
      call.transmit.assign(packet->transmit, packet->transmit + packet->count);
    call.value = packet->count;
    // Starts as zeros, which is what an exchange on a wrong handle receives.
    std::vector<uint8_t> rx(packet->count, 0);
    if (valid) {
      varnex::sim::refreshBench(b, false);
      // Runs even when a model is set, so switch state and conversions advance in either case; the
      // model then finds the front-end's reply in `rx` and may change it.
      b.frontEnd.exchange(call.config, packet->transmit, rx.data(), packet->count, varnex::platform::tickCount());
      if (b.model) {
        b.model(call.config, packet->transmit, rx.data(), packet->count);
      } else {
        for (uint32_t i = 0; i < packet->count && !b.receive.empty(); ++i) {
          rx[i] = b.receive.front();
          b.receive.pop_front();
        }
      }
    }
    if (packet->receive != nullptr) std::memcpy(packet->receive, rx.data(), rx.size());
    trace(b, "xchg " + std::to_string(packet->count) + " tx=" + varnex::sim::hex(packet->transmit, packet->count) +
                 " rx=" + varnex::sim::hex(packet->receive != nullptr ? rx.data() : nullptr, packet->count) +
                 " cfg20=" + std::to_string(call.config.word20) + " cfg24=" + std::to_string(call.config.word24));
    // Comes after the trace because the call is moved from here.
    record(b, std::move(call));
  }
  // The exchange completes at once; signal the caller's completion event so
  // that its wait ends (also for a handle that never opened).
  if (packet->eventName != nullptr) varnex::platform::signalNamedEvent(packet->eventName);
  return valid ? 1 : 0;
}

void VarnexSimBoardScannerRelay(uint64_t owner, int channel, int relay) {
  using varnex::sim::ScannerRelay;
  // The position in this table is the number a caller passes: 0 open, 1 positive, 2 negative, 3
  // three-wire. Other numbers are ignored and leave the relays as they are.
  static constexpr ScannerRelay kRelays[] = {ScannerRelay::Open, ScannerRelay::Positive, ScannerRelay::Negative,
                                             ScannerRelay::ThreeWire};
  if (relay < 0 || relay > 3) return;
  varnex::sim::setScannerRelay(owner, channel, kRelays[relay]);
}

void VarnexSimBoardReleaseScannerRelays(uint64_t owner) { varnex::sim::releaseScannerRelays(owner); }

int VarnexSimBoardScannerJunction(int channel, double* celsius) {
  double value = 0.0;
  // `celsius` is written only when 1 is returned, so a caller's own fallback value survives a 0.
  if (celsius == nullptr || !varnex::sim::scannerJunction(channel, value)) return 0;
  *celsius = value;
  return 1;
}

}  // extern "C"
