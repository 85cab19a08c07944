/*
 * Carries out the SENSe settings and their queries on the setup in the command context. A setter
 * parses its parameter first and leaves the setup alone when no value comes out, adding no reply
 * of its own. Numbers that parse but are out of range do get a reply text. The queries format what
 * the setup holds, turning stored codes back into names, ohms or amperes.
 */
#include "commands/SenseCommands.h"

#include <cstdint>
#include <iterator>
#include <string_view>

#include "base/Replies.h"
#include "core/Instrument.h"
#include "measurement/MeasurementSetup.h"

namespace varnex::commands::sense {

using namespace scpi;

namespace {

// The name tables are indexed by setting code, so each needs one entry for every code from 0 to
// the one named here. A different length stops the build, but the order of the texts is not
// checked.
static_assert(std::size(replies::kFunctionNames) == codeOf(Function::Temperature) + 1);
static_assert(std::size(replies::kUnitsNames) == codeOf(Units::Fahrenheit) + 1);
static_assert(std::size(replies::kRjcNames) == codeOf(Rjc::Internal) + 1);

// The model text whose milliampere family runs at half the usual current.
constexpr std::string_view kHalfCurrentModel = "Varnex(0.5)";

// A setting's name by its code; `otherwise` for a value past the names.
template <Setting E, size_t N>
void appendName(TextBuffer& reply, const std::string_view (&texts)[N], E value, std::string_view otherwise) {
  const uint32_t code = codeOf(value);
  reply.append(code < N ? texts[code] : otherwise);
}

}  // namespace

void setFunction(CommandContext& context) {
  if (const auto function = choiceSetting<Function>(context.params[0])) context.setup.setFunction(*function);
}

void functionQuery(CommandContext& context) {
  appendName(context.reply, replies::kFunctionNames, context.setup.function(), replies::kUndefined);
}

void setUnits(CommandContext& context) {
  if (const auto units = choiceSetting<Units>(context.params[0])) context.setup.setUnits(*units);
}

void unitsQuery(CommandContext& context) {
  appendName(context.reply, replies::kUnitsNames, context.setup.units(), replies::kUndefined);
}

void setChannel(CommandContext& context) {
  int32_t channel = 0;
  if (GetSigned(context.params[0], channel) != ParseStatus::Ok) return;
  // Zero and negative numbers are refused before the setup is asked, and both refusals share one
  // reply.
  if (channel <= 0 || !context.setup.setChannel(channel, context.instrument)) {
    context.reply.append(replies::kChannelDoesNotExist);
  }
}

void channelQuery(CommandContext& context) { context.reply.appendf("%i\r", context.setup.channel()); }

bool selectRange(double ohms, uint32_t& code) { return rangeCodeFor(ohms, code); }

void setRange(CommandContext& context) {
  double ohms = 0.0;
  if (GetDouble(context.params[0], ohms) != ParseStatus::Ok) return;
  uint32_t code = 0;
  // The setup keeps the range code, not the ohms: 300 is stored as code 1, and the query then
  // answers with that range's table value.
  if (!selectRange(ohms, code)) {
    context.reply.append(replies::kInvalidRange);
    return;
  }
  context.setup.setRange(code);
}

// A code outside the range table (only the host application's unchecked
// SetRange can store one) replies "UNDEFINED".
void rangeQuery(CommandContext& context) {
  const uint32_t range = context.setup.range();
  if (range >= std::size(kRangeUpperOhms)) {
    context.reply.append(replies::kUndefined);
    return;
  }
  context.reply.appendf("%i\r", static_cast<int>(kRangeUpperOhms[range]));
}

void setWires(CommandContext& context) {
  int32_t wires = 0;
  if (GetSigned(context.params[0], wires) != ParseStatus::Ok) return;
  // The sign is tested before the cast, which would turn -1 into 4294967295.
  if (wires < 0 || !context.setup.setWires(static_cast<uint32_t>(wires)))
    context.reply.append(replies::kWiresMustBe3Or4);
}

void wiresQuery(CommandContext& context) { context.reply.appendf("%i\r", static_cast<int>(context.setup.wires())); }

void setCurrent(CommandContext& context) {
  if (const auto excitation = choiceSetting<Excitation>(context.params[0]))
    selectExcitation(context.setup, *excitation);
}

// Codes 0 to 2 are the milliampere family; every other code (3 to 5, and
// codes outside the range table) is the microampere family.
double excitationCurrent(uint32_t range, bool root2Current, std::string_view model) {
  // Decided before the model is looked at, so neither the model nor the root-2 setting affects
  // this family.
  if (range > 2) return 0.000002;
  if (model == kHalfCurrentModel) return root2Current ? 0.000714 : 0.0005;
  return root2Current ? 0.001428 : 0.001;
}

// The answer is worked out from the range and the root-2 flag, so a range change alone can alter
// it: with root-2 off and the usual model, code 2 replies 1.00000E-03 and code 3 replies
// 2.00000E-06.
void currentQuery(CommandContext& context) {
  const std::string_view model = context.instrument.calibration.record().model();
  context.reply.appendf("%.5E\r", excitationCurrent(context.setup.range(), context.setup.root2Current(), model));
}

void setProbe(CommandContext& context) {
  const ParamValue& param = context.params[0];
  // A named designation takes precedence and ends the command; only a parameter that is none is
  // read as a database probe number.
  if (const auto designation = choiceSetting<ProbeDesignation>(param)) {
    (void)selectProbeDesignation(context.setup, *designation);
    return;
  }
  uint32_t probe = 0;
  if (GetUnsigned(param, probe) != ParseStatus::Ok) return;
  selectDatabaseProbe(context.setup, probe);
}

void probeQuery(CommandContext& context) {
  context.reply.append(context.setup.probeName());
  context.reply.append(replies::kEnd);
}

void setRjc(CommandContext& context) {
  if (const auto rjc = choiceSetting<Rjc>(context.params[0])) context.setup.setRjc(*rjc);
}

void rjcQuery(CommandContext& context) {
  // Falls back to a constant of its own, not the one the function and units queries share.
  appendName(context.reply, replies::kRjcNames, context.setup.rjc(), replies::kUndefinedRjc);
}

}  // namespace varnex::commands::sense
