#pragma once
// Handlers of the SENSe commands. Each changes or reads back the calling
// channel's own setup (context.setup), consulting the instrument only for
// the channels it has and the model text; they run with the command lock
// held and take no other lock. A setting that succeeds replies nothing;
// every reply ends in its CR.

#include <cstdint>
#include <string_view>

#include "measurement/MeasurementSetup.h"
#include "scpi/Command.h"

namespace varnex::commands::sense {

void setFunction(scpi::CommandContext& context);    // SENSe:FUNCtion[:ON]
void functionQuery(scpi::CommandContext& context);  // SENSe:FUNCtion[:ON]?
void setUnits(scpi::CommandContext& context);       // SENSe:UNITs
void unitsQuery(scpi::CommandContext& context);     // SENSe:UNITs?
void setChannel(scpi::CommandContext& context);     // SENSe:CHANnel
void channelQuery(scpi::CommandContext& context);   // SENSe:CHANnel?
void setRange(scpi::CommandContext& context);       // SENSe:[F]RESistance:RANGe[:UPPer]
void rangeQuery(scpi::CommandContext& context);     // ... RANGe[:UPPer]?
void setWires(scpi::CommandContext& context);       // SENSe:[F]RESistance:WIRes
void wiresQuery(scpi::CommandContext& context);     // ... WIRes?
void setCurrent(scpi::CommandContext& context);     // SENSe:CURRent
void currentQuery(scpi::CommandContext& context);   // SENSe:CURRent?
void setProbe(scpi::CommandContext& context);       // SENSe:PROBe
void probeQuery(scpi::CommandContext& context);     // SENSe:PROBe?
void setRjc(scpi::CommandContext& context);         // SENSe:RJC
void rjcQuery(scpi::CommandContext& context);       // SENSe:RJC?

// The range code for a resistance in ohms (rangeCodeFor of the setup): 0 up
// to 115, 1 up to 460, 5 for anything larger. False (code untouched) for a
// value not above 0 or not below 500000.000000001, NaN included.
bool selectRange(double ohms, uint32_t& code);

// The excitation current in amperes for a range code and the root-2 setting,
// as SENSe:CURRent? reports it; the milliampere family depends on the
// calibration record's model text.
double excitationCurrent(uint32_t range, bool root2Current, std::string_view model);

}  // namespace varnex::commands::sense
