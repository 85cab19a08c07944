#include "sim/board/SimBoard.h"

#include <cstring>
#include <deque>
#include <mutex>

#include "platform/Sync.h"

namespace varnex::sim {
namespace {

struct Board {
  std::mutex mutex;
  std::vector<BoardCall> calls;
  std::deque<uint8_t> receive;
  ExchangeModel model;
  uint32_t dataReady = 0;
  uint32_t outputs[16] = {};
  bool failOpen = false;
  bool busOpen = false;
};

Board& board() {
  static Board* b = new Board();
  return *b;
}

BoardCall makeCall(BoardCall::Kind kind) {
  BoardCall call{};
  call.kind = kind;
  return call;
}

// Handles the board hands out; any distinct non-null, non-invalid values.
int gGpioToken = 0;
int gSpiToken = 0;

}  // namespace

void reset() {
  Board& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  b.calls.clear();
  b.receive.clear();
  b.model = nullptr;
  b.dataReady = 0;
  std::memset(b.outputs, 0, sizeof b.outputs);
  b.failOpen = false;
}

std::vector<BoardCall> calls() {
  Board& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  return b.calls;
}

void clearCalls() {
  Board& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  b.calls.clear();
}

void queueReceive(const std::vector<uint8_t>& bytes) {
  Board& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  b.receive.insert(b.receive.end(), bytes.begin(), bytes.end());
}

void setExchangeModel(ExchangeModel model) {
  Board& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  b.model = std::move(model);
}

void setDataReady(uint32_t level) {
  Board& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  b.dataReady = level;
}

uint32_t outputLevel(uint32_t line) {
  Board& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  return line < 16 ? b.outputs[line] : 0;
}

void failSpiOpen(bool fail) {
  Board& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  b.failOpen = fail;
}

}  // namespace varnex::sim

using varnex::sim::BoardCall;
using varnex::sim::board;
using varnex::sim::makeCall;

extern "C" {

GpioHandle GpioOpenHandle(void) {
  auto& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  b.calls.push_back(makeCall(BoardCall::GpioOpen));
  return &varnex::sim::gGpioToken;
}

int32_t GpioSetupPin(GpioHandle handle, uint32_t port, uint32_t line, uint32_t direction) {
  auto& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  BoardCall call = makeCall(BoardCall::GpioSetup);
  call.port = port;
  call.line = line;
  call.value = direction;
  b.calls.push_back(call);
  return handle == &varnex::sim::gGpioToken ? 1 : 0;
}

int32_t GpioSetOutput(GpioHandle handle, uint32_t port, uint32_t line, uint32_t level) {
  auto& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  BoardCall call = makeCall(BoardCall::GpioSet);
  call.port = port;
  call.line = line;
  call.value = level;
  b.calls.push_back(call);
  if (handle != &varnex::sim::gGpioToken) return 0;
  if (line < 16) b.outputs[line] = level;
  return 1;
}

uint32_t GpioGetInput(GpioHandle handle, uint32_t port, uint32_t line) {
  auto& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  BoardCall call = makeCall(BoardCall::GpioGet);
  call.port = port;
  call.line = line;
  call.value = (handle == &varnex::sim::gGpioToken && line == 8) ? b.dataReady : 0;
  b.calls.push_back(call);
  return call.value;
}

SpiHandle CSPIOpenHandle(const char16_t* name) {
  auto& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  BoardCall call = makeCall(BoardCall::SpiOpen);
  if (name != nullptr) call.name = name;
  b.calls.push_back(call);
  if (b.failOpen) return VARNEX_INVALID_HANDLE;
  b.busOpen = true;
  return &varnex::sim::gSpiToken;
}

int32_t CSPIExchange(SpiHandle handle, ExchangePacket* packet) {
  if (packet == nullptr) return 0;
  const bool valid = handle == &varnex::sim::gSpiToken;
  {
    auto& b = board();
    std::lock_guard<std::mutex> guard(b.mutex);
    BoardCall call = makeCall(BoardCall::SpiExchange);
    if (packet->config != nullptr) call.config = *packet->config;
    if (packet->transmit != nullptr) call.transmit.assign(packet->transmit, packet->transmit + packet->count);
    call.value = packet->count;
    b.calls.push_back(call);
    if (packet->receive != nullptr) {
      if (valid && b.model) {
        b.model(call.config, packet->transmit, packet->receive, packet->count);
      } else {
        for (uint32_t i = 0; i < packet->count; ++i) {
          uint8_t v = 0;
          if (valid && !b.receive.empty()) {
            v = b.receive.front();
            b.receive.pop_front();
          }
          packet->receive[i] = v;
        }
      }
    }
  }
  // The exchange completes at once; signal the caller's completion event so
  // that its wait ends (also for a handle that never opened).
  if (packet->eventName != nullptr) varnex::platform::signalNamedEvent(packet->eventName);
  return valid ? 1 : 0;
}

}  // extern "C"
