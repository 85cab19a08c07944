#pragma once
// A command as the language sees it: the row of a command table that
// describes it, and what its handler receives. The language knows the
// instrument and the measurement setup only by name; the table that names
// the handlers, and the handlers themselves, live above it.

#include <cstdint>

#include "base/TextBuffer.h"
#include "scpi/CommandLock.h"
#include "scpi/Parser.h"

namespace varnex {
class MeasurementSystem;
class MeasurementSetup;
}  // namespace varnex

namespace varnex::scpi {

// What a handler receives for one resolved command.
struct CommandContext {
  // The command lock, held during the call (but for a row flagged
  // CommandWithoutLock, which may run before the line has taken it). A
  // handler that waits for the host application or for a report lets it go
  // for the wait with a CommandLockPause.
  CommandLock& lock;
  // The instrument the line runs on.
  MeasurementSystem& instrument;
  // The calling channel's own setup.
  MeasurementSetup& setup;
  // The channel's reply buffer. Handlers only append to it, and end every
  // reply they give (error texts included) with its CR; a setting that
  // succeeds appends nothing.
  TextBuffer& reply;
  // The command's four parsed parameters; read them through the accessors.
  const ParamValue* params;
  // Every suffix value of the header, in order.
  const uint32_t* suffixes;
  uint8_t suffixCount;
  // The first suffix value (1 when the header has none), minus 1 for a row
  // flagged CommandSuffixFromZero.
  uint32_t suffix;
  // The row's tag: what tells apart the rows that share a handler.
  uint32_t tag;
};

using CommandHandler = void (*)(CommandContext& context);

// What a command's handler reaches beyond the channel's setup and the
// instrument's memory. A restricted dispatch (the fuzz target) runs only the
// handlers whose needs it allows.
enum CommandNeeds : uint32_t {
  NeedsNothing = 0,
  NeedsFrontEnd = 1 << 0,         // measures: the bus, the GPIO lines, a scanner's serial line
  NeedsCard = 1 << 1,             // appends to the calibration file
  NeedsHostApplication = 1 << 2,  // waits for the host application (Postbox, reports)
  NeedsScannerSearch = 1 << 3,    // waits up to 3 s for the scanner search
};
inline constexpr uint32_t kAllNeeds = 0xFFFFFFFFu;

enum CommandFlags : uint8_t {
  CommandPlain = 0,
  CommandSuffixFromZero = 1 << 0,  // the handler's suffix counts from 0 (header suffix - 1)
  // The handler reads only the calibration's published record and the
  // channel's own reply: it runs without the command lock, so that it never
  // waits for a command of another channel (a measurement) to end.
  CommandWithoutLock = 1 << 1,
};

// One command of a table: its index (kept in the row, so that the table
// reads like the command list and its order can be checked), its header
// pattern and four parameter slots (unused slots have type None), and what
// runs for it. A row without a handler is resolved and counted like any
// other, and then nothing runs and nothing is appended.
struct CommandRow {
  uint8_t index;
  const char* pattern;
  ParamSpec slots[kParamSlots];
  CommandHandler handler = nullptr;
  uint8_t flags = CommandPlain;   // CommandFlags
  uint32_t needs = NeedsNothing;  // CommandNeeds
  uint32_t tag = 0;
};

}  // namespace varnex::scpi
