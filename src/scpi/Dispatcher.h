#pragma once
// The command dispatcher: the one operation every command channel calls with
// each received line, and the resolution steps under it.

#include <cstdint>

#include "core/MeasurementSetup.h"
#include "base/TextBuffer.h"
#include "platform/Sync.h"
#include "scpi/Command.h"
#include "scpi/Parser.h"

namespace varnex::scpi {

// The process-wide command lock; created on the first call (also when several
// threads make it together), never destroyed.
platform::CriticalSection& GetCommandLock();

// Takes `lock`, cuts `line` (NUL-terminated, its CR still attached) into
// commands, runs each command's action or appends its parse error, and
// releases the lock. `reply` holds an empty text on entry and gets every
// reply of the line, bounded by *replyCapacity.
void CommandDispatcher(platform::CriticalSection& lock, const char* line, MeasurementSetup& setup, char* reply,
                       const uint32_t* replyCapacity);

// Takes the next command of the line at `cursor` and resolves it. On Ok,
// `commandIndex`, the four `params`, `suffixCount` and `suffixes` (room for
// kMaxSuffixes) describe it. EndOfLine: no further command (also when the
// command reaches 256 bytes: the rest of the line is dropped). Any other
// status is this command's error. `cursor` moves past the command taken (not
// past the semicolon after it). Expects the command lock to be held.
ParseStatus ParseNextCommand(const char*& cursor, uint8_t& commandIndex, ParamValue* params, uint8_t& suffixCount,
                             uint32_t* suffixes);

// Resolves one command text of `length` bytes (no unquoted semicolon): the
// first entry in index order whose header, parameter count and parameters
// all give Ok wins; otherwise the smallest status of any entry. Never
// EndOfLine. Uses the resolution index of CommandTable.h.
ParseStatus ParseCommand(const char* text, uint32_t length, uint8_t& commandIndex, ParamValue* params,
                         uint8_t& suffixCount, uint32_t* suffixes);
// The same resolution by a walk over every entry; the reference the index is
// held against.
ParseStatus ParseCommandLinear(const char* text, uint32_t length, uint8_t& commandIndex, ParamValue* params,
                               uint8_t& suffixCount, uint32_t* suffixes);

// The reply text of a parse error ("Error: ...\r"); "" for Ok and EndOfLine.
const char* ParseStatusText(ParseStatus status);

// What a command's action reaches beyond the channel's setup and the
// instrument's memory. A restricted dispatch (the fuzz target) runs only the
// actions whose needs it allows.
enum ActionNeeds : uint32_t {
  NeedsNothing = 0,
  NeedsFrontEnd = 1 << 0,       // measures: the bus, the GPIO lines, a scanner's serial line
  NeedsCard = 1 << 1,           // appends to the calibration file
  NeedsHostApplication = 1 << 2,  // waits for the host application (Postbox, reports)
  NeedsScannerSearch = 1 << 3,  // waits up to 3 s for the scanner search
};
inline constexpr uint32_t kAllNeeds = 0xFFFFFFFFu;

// What the dispatcher does for a resolved command.
enum ActionFlags : uint8_t {
  ActionPlain = 0,
  ActionTerminate = 1 << 0,    // append "\r" after the handler
  ActionScannerIndex = 1 << 1,  // the handler gets suffix - 1
};
struct CommandAction {
  CommandHandler handler;  // nullptr: nothing runs and nothing is appended
  uint8_t flags;           // ActionFlags
  uint32_t needs;          // ActionNeeds
};
// The action of entry `commandIndex` (below kCommandCount).
const CommandAction& ActionFor(uint8_t commandIndex);

// CommandDispatcher into an existing reply, running only the actions whose
// needs lie within `allowedNeeds`; other commands are resolved (and their
// parse errors reported) but their actions are skipped.
void DispatchLine(platform::CriticalSection& lock, const char* line, MeasurementSetup& setup, TextBuffer& reply,
                  uint32_t allowedNeeds);

}  // namespace varnex::scpi
