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

static_assert(std::size(replies::kFunctionNames) == FunctionTemperature + 1);
static_assert(std::size(replies::kUnitsNames) == UnitsFahrenheit + 1);
static_assert(std::size(replies::kRjcNames) == RjcInternal + 1);

// The model text whose milliampere family runs at half the usual current.
constexpr std::string_view kHalfCurrentModel = "Varnex(0.5)";

template <size_t N>
void appendByCode(TextBuffer& reply, const std::string_view (&texts)[N], uint32_t code, std::string_view otherwise) {
  reply.append(code < N ? texts[code] : otherwise);
}

}  // namespace

void setFunction(CommandContext& context) {
  uint32_t function = 0;
  if (GetChoice(context.params[0], function) != ParseStatus::Ok) return;
  context.setup.setFunction(function);
}

void functionQuery(CommandContext& context) {
  appendByCode(context.reply, replies::kFunctionNames, context.setup.function(), replies::kUndefined);
}

void setUnits(CommandContext& context) {
  uint32_t units = 0;
  if (GetChoice(context.params[0], units) != ParseStatus::Ok) return;
  context.setup.setUnits(units);
}

void unitsQuery(CommandContext& context) {
  appendByCode(context.reply, replies::kUnitsNames, context.setup.units(), replies::kUndefined);
}

void setChannel(CommandContext& context) {
  int32_t channel = 0;
  if (GetSigned(context.params[0], channel) != ParseStatus::Ok) return;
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
  if (wires < 0 || !context.setup.setWires(static_cast<uint32_t>(wires)))
    context.reply.append(replies::kWiresMustBe3Or4);
}

void wiresQuery(CommandContext& context) { context.reply.appendf("%i\r", static_cast<int>(context.setup.wires())); }

void setCurrent(CommandContext& context) {
  uint32_t excitation = 0;
  if (GetChoice(context.params[0], excitation) != ParseStatus::Ok) return;
  selectExcitation(context.setup, excitation);
}

// Codes 0 to 2 are the milliampere family; every other code (3 to 5, and
// codes outside the range table) is the microampere family.
double excitationCurrent(uint32_t range, bool root2Current, std::string_view model) {
  if (range > 2) return 0.000002;
  if (model == kHalfCurrentModel) return root2Current ? 0.000714 : 0.0005;
  return root2Current ? 0.001428 : 0.001;
}

void currentQuery(CommandContext& context) {
  const std::string_view model = context.instrument.calibration.record().model();
  context.reply.appendf("%.5E\r", excitationCurrent(context.setup.range(), context.setup.root2Current(), model));
}

void setProbe(CommandContext& context) {
  const ParamValue& param = context.params[0];
  uint32_t designation = 0;
  if (GetChoice(param, designation) == ParseStatus::Ok) {
    (void)selectProbeDesignation(context.setup, designation);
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
  uint32_t rjc = 0;
  if (GetChoice(context.params[0], rjc) != ParseStatus::Ok) return;
  context.setup.setRjc(rjc);
}

void rjcQuery(CommandContext& context) {
  appendByCode(context.reply, replies::kRjcNames, context.setup.rjc(), replies::kUndefinedRjc);
}

}  // namespace varnex::commands::sense
