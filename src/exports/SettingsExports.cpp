// Exports that act on the host application's own measurement setup.
#include "MeasurementSystem.h"
#include "core/Instrument.h"
#include "measurement/MeasurementSetup.h"

using varnex::hostSetup;
using varnex::MeasurementSystem;

extern "C" {

// The code is the function's and is stored unchecked, as the header says: a
// code past the four functions reads back as it was stored, and a
// measurement takes it as it takes a temperature (nothing is measured; the
// result stays).
void SetUnits(uint32_t code) { hostSetup().setFunction(static_cast<varnex::Function>(code)); }
uint32_t GetUnits(void) { return codeOf(hostSetup().function()); }
VarnexBool SetChannel(int32_t channel) {
  return hostSetup().setChannel(channel, MeasurementSystem::instance()) ? 1 : 0;
}
int32_t GetChannel(void) { return hostSetup().channel(); }
void SetRoot2Current(VarnexBool on) { hostSetup().setRoot2Current(on != 0); }
VarnexBool GetRoot2Current(void) { return hostSetup().root2Current() ? 1 : 0; }
void SetRange(uint32_t code) { hostSetup().setRange(code); }
uint32_t GetRange(void) { return hostSetup().range(); }
VarnexBool SetWires(uint32_t wires) { return hostSetup().setWires(wires) ? 1 : 0; }
uint32_t GetWires(void) { return hostSetup().wires(); }

}  // extern "C"
