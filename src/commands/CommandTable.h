#pragma once
// The instrument's command set (CommandTable.cpp): the 137 commands in index
// order with their handlers, the parameter spec records their slots point
// to, and the dispatch entry of the command channels.
//
// A family adds a handler by declaring it in its own folder's header
// (`void name(scpi::CommandContext& context);`, e.g. in
// calibration/CalibrationCommands.h) and naming it in its row of the table;
// rows that differ only in a value (a field, a Postbox code) share one
// handler and tell themselves apart by their tag.

#include <cstdint>

#include "base/TextBuffer.h"
#include "platform/Sync.h"
#include "scpi/CommandSet.h"
#include "scpi/Parser.h"

namespace varnex {
class MeasurementSystem;
class MeasurementSetup;
}  // namespace varnex

namespace varnex::commands {

inline constexpr uint32_t kCommandCount = 137;

// The table, its resolution index and its pattern lengths.
const scpi::CommandSet& InstrumentCommands();

// Numeric spec records.
extern const scpi::NumericSpec PlainNumber;          // numbers without a unit suffix
extern const scpi::NumericSpec ResistanceNumber;     // ohms; ohm suffixes accepted
extern const scpi::NumericSpec OffsetVoltageNumber;  // bare number in 10^-3 V; volt suffixes accepted

// Boolean spec record: an empty parameter takes the default ON.
extern const scpi::BooleanSpec OnOffSpec;

// Choice spec records.
extern const scpi::ChoiceSpec UnitsChoice;     // Units values
extern const scpi::ChoiceSpec FunctionChoice;  // Function values
extern const scpi::ChoiceSpec PolarityChoice;
extern const scpi::ChoiceSpec CurrentChoice;  // Excitation values
extern const scpi::ChoiceSpec ClearOrNumberChoice;
extern const scpi::ChoiceSpec ProbeTypeChoice;  // ProbeKind values
extern const scpi::ChoiceSpec ConversionChoice;
extern const scpi::ChoiceSpec ThermocoupleChoice;
extern const scpi::ChoiceSpec CvdFormChoice;
extern const scpi::ChoiceSpec Its90FormChoice;
extern const scpi::ChoiceSpec ProbeOrIndexChoice;  // ProbeDesignation values, or a database index
extern const scpi::ChoiceSpec RjcChoice;           // Rjc values
extern const scpi::ChoiceSpec RjcOrNumberChoice;   // Rjc values, or a number

// Takes `lock`, dispatches one line of a command channel (NUL-terminated,
// its CR still attached) against the table on `instrument`, and releases
// the lock. `reply` holds an empty text on entry and gets every reply of the
// line, bounded by *replyCapacity (a null capacity or reply: nothing is
// written).
void CommandDispatcher(MeasurementSystem& instrument, platform::Mutex& lock, const char* line, MeasurementSetup& setup,
                       char* reply, const uint32_t* replyCapacity);
// The same on the library's instrument object.
void CommandDispatcher(platform::Mutex& lock, const char* line, MeasurementSetup& setup, char* reply,
                       const uint32_t* replyCapacity);

}  // namespace varnex::commands
