// Feeds arbitrary lines to the dispatcher: each input becomes one
// NUL-terminated line (a NUL inside ends it early), dispatched with a fresh
// setup into a reply buffer of exactly 1024 bytes on the heap, so that the
// sanitizers see any access past the line or the buffer. The reply must be
// terminated inside its capacity.
//
// Only actions that need neither hardware, nor the card, nor the host
// application, nor the scanner search run (DispatchLine with NeedsNothing);
// the others are still resolved, so every parse path is fuzzed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "base/TextBuffer.h"
#include "commands/CommandTable.h"
#include "core/Instrument.h"
#include "measurement/MeasurementSetup.h"
#include "scpi/Dispatcher.h"
#include "support/TestCard.h"

namespace {

constexpr size_t kReplyCapacity = 1024;

std::string& cardRootFolder() {
  static std::string folder;
  return folder;
}

void removeCardRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(cardRootFolder(), ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every wait of the instrument (card wait, scanner waits) passes at once.
  setenv("VARNEX_TIME_SCALE", "100000", 1);
  cardRootFolder() = varnex::test::makeTempFolder("varnex-fuzz-dispatcher");
  varnex::test::writeFactoryCard(cardRootFolder());
  setenv("VARNEX_CARD_ROOT", cardRootFolder().c_str(), 1);
  std::atexit(removeCardRoot);
  varnex::MeasurementSystem::instance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> line(new char[size + 1]);
  if (size > 0) std::memcpy(line.get(), data, size);
  line[size] = '\0';

  std::unique_ptr<char[]> reply(new char[kReplyCapacity]);
  reply[0] = '\0';
  varnex::MeasurementSetup setup;
  varnex::TextBuffer out(reply.get(), kReplyCapacity);
  varnex::scpi::DispatchLine(varnex::commands::InstrumentCommands(), varnex::scpi::GetCommandLock(),
                             varnex::MeasurementSystem::instance(), line.get(), setup, out, varnex::scpi::NeedsNothing);

  if (std::memchr(reply.get(), '\0', kReplyCapacity) == nullptr) {
    std::fprintf(stderr, "reply not terminated inside its %zu bytes\n", kReplyCapacity);
    std::abort();
  }
  if (std::strlen(reply.get()) != out.size()) {
    std::fprintf(stderr, "reply length %zu differs from the buffer's count %zu\n", std::strlen(reply.get()),
                 out.size());
    std::abort();
  }
  return 0;
}
