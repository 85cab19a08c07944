#pragma once
// Handlers of the measurement commands: INITiate, FETCh?, READ?, the MEASure
// queries, the reference-junction queries and the test commands that force
// results, switch the junction filter and check the excitation current.
// They work on the calling channel's setup (a MEASure query writes its
// parameters into it, and they stay), run with the command lock held and
// measure through the instrument, which takes the measurement lock inside.
// Every reply ends in its CR.

#include <cstdint>

#include "scpi/Command.h"

namespace varnex::measurement {

// Tags of the rows that share a handler.
enum ForceTag : uint32_t { ForceResult, ForceRjc };

void initiate(scpi::CommandContext& context);               // INITiate[:IMMediate][:ALL]
void fetch(scpi::CommandContext& context);                  // FETCh[:SCALar]?
void read(scpi::CommandContext& context);                   // READ[:SCALar]?
void measureVoltage(scpi::CommandContext& context);         // MEASure[:SCALar]:VOLTage[:DC]#?
void measureResistance(scpi::CommandContext& context);      // MEASure[:SCALar]:RESistance#?
void measureCurrent(scpi::CommandContext& context);         // MEASure[:SCALar]:CURRent?
void measureRjc(scpi::CommandContext& context);             // MEASure[:SCALar]:RJC?
void measureTemperature(scpi::CommandContext& context);     // MEASure[:SCALar]:TEMPerature#?
void scannerRjcTemperature(scpi::CommandContext& context);  // ORVAlink:RJC:TEMPerature#?
void testCurrent(scpi::CommandContext& context);            // TEST:CURRent
void force(scpi::CommandContext& context);                  // TEST:FORCe, TEST:FORCe:RJC (by tag)
void setRjcFiltered(scpi::CommandContext& context);         // TEST:RJC:FILTered

// INITiate: true when a result was stored in the setup, false after an
// error text.
// Outside remote mode neither host path posts anything. Every exchange
// leaves the Postbox IDLE, and the command lock is left while the host
// application works.
// - A thermocouple voltage with internal compensation (function voltage, rjc
//   not none): the junction temperature goes to the host application with the
//   probe name ("VOLTAGE_Q"); the result is the measured voltage plus the
//   junction's thermoelectric voltage it answers.
// - A temperature: the host application converts the measurement description
//   ("TEMPERATURE_Q", after "TYPE_Q" for a database probe) and its answer is
//   the result; an answer that is not a number is its message, appended to
//   the reply.
// - Anything else is measured by the instrument (a scanner failure stores
//   0.0 and still counts as stored).
bool initiateMeasurement(scpi::CommandContext& context);

// FETCh?: the setup's result by its function ("%.8f" volt, "%.5E" current,
// "%.8E" ohm, "%.5f" temperature, nothing for another code), then CR.
void appendResult(scpi::CommandContext& context);

}  // namespace varnex::measurement
