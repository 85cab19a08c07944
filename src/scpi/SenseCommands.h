#pragma once
// Handlers of the SENSe commands. Each changes or reads back the calling
// channel's own setup (context.setup) and nothing else; they run with the
// command lock held and take no other lock. A setting that succeeds replies
// nothing; every reply ends in "\r" except probeQuery's, which the
// dispatcher terminates.

#include <cstdint>

#include "scpi/Command.h"

namespace varnex::scpi::sense {

void setFunction(CommandContext& context);   // SENSe:FUNCtion[:ON]
void functionQuery(CommandContext& context);  // SENSe:FUNCtion[:ON]?
void setUnits(CommandContext& context);       // SENSe:UNITs
void unitsQuery(CommandContext& context);     // SENSe:UNITs?
void setChannel(CommandContext& context);     // SENSe:CHANnel
void channelQuery(CommandContext& context);   // SENSe:CHANnel?
void setRange(CommandContext& context);       // SENSe:[F]RESistance:RANGe[:UPPer]
void rangeQuery(CommandContext& context);     // ... RANGe[:UPPer]?
void setWires(CommandContext& context);       // SENSe:[F]RESistance:WIRes
void wiresQuery(CommandContext& context);     // ... WIRes?
void setCurrent(CommandContext& context);     // SENSe:CURRent
void currentQuery(CommandContext& context);   // SENSe:CURRent?
void setProbe(CommandContext& context);       // SENSe:PROBe
void probeQuery(CommandContext& context);     // SENSe:PROBe?: the probe name, no "\r"
void setRjc(CommandContext& context);         // SENSe:RJC
void rjcQuery(CommandContext& context);       // SENSe:RJC?

// The range code for a resistance in ohms: 0 up to 115, 1 up to 460, 5 for
// anything larger. False (code untouched) for a value not above 0 or not
// below 500000.000000001, NaN included.
bool selectRange(double ohms, uint32_t& code);

// The excitation current in amperes for a range code and the root-2 setting,
// as SENSe:CURRent? reports it; the milliampere family depends on the
// calibration record's model text.
double excitationCurrent(uint32_t range, bool root2Current);

}  // namespace varnex::scpi::sense
