#pragma once
// The command dispatcher over a command set: cutting a line into commands,
// resolving each against the set's rows, and running the handlers.

#include <cstdint>

#include "base/TextBuffer.h"
#include "platform/Sync.h"
#include "scpi/Command.h"
#include "scpi/CommandSet.h"
#include "scpi/Parser.h"

namespace varnex::scpi {

// The process-wide command lock; created on the first call (also when several
// threads make it together), never destroyed. Not re-entrant: a line holds it
// through its CommandLock, at most once.
platform::Mutex& GetCommandLock();

// Cuts `line` (NUL-terminated, its CR still attached; nullptr is an empty
// line) into commands and resolves each against `commands`: a parse error
// appends its text, a resolved command runs its row's handler when the row's
// needs lie within `allowedNeeds` (else nothing runs). Takes `lock` before
// the first thing of the line that is not a command flagged
// CommandWithoutLock (a parse error, another command, the end of a line
// without such a command) and holds it to the end of the line. Every reply
// goes after the text already in `reply`.
void DispatchLine(const CommandSet& commands, platform::Mutex& lock, MeasurementSystem& instrument, const char* line,
                  MeasurementSetup& setup, TextBuffer& reply, uint32_t allowedNeeds = kAllNeeds);

// Takes the next command of the line at `cursor` and resolves it. On Ok,
// `commandIndex`, the four `params`, `suffixCount` and `suffixes` (room for
// kMaxSuffixes) describe it. EndOfLine: no further command (also when the
// command reaches 256 bytes: the rest of the line is dropped). Any other
// status is this command's error. `cursor` moves past the command taken (not
// past the semicolon after it). Reads only the line and the set: needs no
// lock.
ParseStatus ParseNextCommand(const CommandSet& commands, const char*& cursor, uint8_t& commandIndex, ParamValue* params,
                             uint8_t& suffixCount, uint32_t* suffixes);

// Resolves one command text of `length` bytes (no unquoted semicolon): the
// first row in index order whose header, parameter count and parameters all
// give Ok wins; otherwise the smallest status of any row. Never EndOfLine.
// Uses the set's resolution index.
ParseStatus ParseCommand(const CommandSet& commands, const char* text, uint32_t length, uint8_t& commandIndex,
                         ParamValue* params, uint8_t& suffixCount, uint32_t* suffixes);
// The same resolution by a walk over every row; the reference the index is
// held against.
ParseStatus ParseCommandLinear(const CommandSet& commands, const char* text, uint32_t length, uint8_t& commandIndex,
                               ParamValue* params, uint8_t& suffixCount, uint32_t* suffixes);

// The reply text of a parse error ("Error: ...\r"); "" for Ok and EndOfLine.
const char* ParseStatusText(ParseStatus status);

}  // namespace varnex::scpi
