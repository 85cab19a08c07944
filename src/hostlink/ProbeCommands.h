#pragma once
// Handlers of the probe-database commands, run by the dispatcher with the
// command lock held. The database belongs to the host application: each
// command checks and formats its parameters, asks the host application
// through the Postbox and, for a query, replies with its answer (which ends
// in its CR). The indexed commands check the header's probe index first
// (remote mode, 1 to 127, at most the number of probes). Every command
// leaves the Postbox IDLE.

#include <cstdint>
#include <string_view>

#include "base/TextBuffer.h"
#include "hostlink/Postbox.h"
#include "scpi/Command.h"

namespace varnex::hostlink {

// The tag of a row whose handler serves several commands: the request code
// it sends.
constexpr uint32_t requestTag(PostboxCommand code) { return static_cast<uint32_t>(code); }

// PROBe:LOCK: locks the probe database; no reply.
void lockProbeDatabase(scpi::CommandContext& context);
// PROBe:UNLock <password>: unlocks it with the probe-database password.
void unlockProbeDatabase(scpi::CommandContext& context);

// PROBe:COUNt? and PROBe:CVD:FORM?: the query of the tag's code for probe 0,
// with no index check.
void databaseQuery(scpi::CommandContext& context);
// PROBe:<field>#?: the index check, then the query of the tag's code.
void probeQuery(scpi::CommandContext& context);
// PROBe:COEFficient#? <number>.
void coefficientQuery(scpi::CommandContext& context);
// PROBe:FIND? <name>: the index the host application finds for the name.
void findProbe(scpi::CommandContext& context);

// PROBe:NAMe#, :MANufacturer#, :MODel#, :SERial# <text>: stores the text as
// typed with the tag's code.
void setProbeText(scpi::CommandContext& context);
// PROBe:TYPe# <type>.
void setProbeType(scpi::CommandContext& context);
// PROBe:DATe# <day/month/year>.
void setProbeDate(scpi::CommandContext& context);
// PROBe:MINimum#, :MAXimum# <value>: stores "%.9g" with the tag's code.
void setProbeLimit(scpi::CommandContext& context);
// PROBe:WIRes# <3 or 4>.
void setProbeWires(scpi::CommandContext& context);
// PROBe:CONVersion# <conversion>.
void setProbeConversion(scpi::CommandContext& context);
// PROBe:COEFficient# <number>,<value>.
void setProbeCoefficient(scpi::CommandContext& context);
// PROBe:CVD:FORM ABC|ABD: for probe 0, with no index check.
void setCvdForm(scpi::CommandContext& context);
// PROBe:ITS90:FORM# T<WTP|HG<T<GA.
void setIts90Form(scpi::CommandContext& context);
// PROBe:CREate <name>.
void createProbe(scpi::CommandContext& context);
// PROBe:DELete#.
void deleteProbe(scpi::CommandContext& context);

// A recalibration date as PROBe:DATe# reads it: "day/month/year", each part
// a decimal integer in the manner of a text stream; a part that does not
// start with a number keeps 1 January 1900's value. Writes "%02d/%02d/%04d"
// (day first) into `out` and returns true when the date is a valid
// Gregorian date of 1582 or later; false otherwise (`out` then untouched).
bool formatProbeDate(std::string_view text, Text128& out);

}  // namespace varnex::hostlink
