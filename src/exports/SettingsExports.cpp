// Exports that act on the host application's own measurement setup.
#include "MeasurementSystem.h"
#include "core/Instrument.h"
#include "measurement/MeasurementSetup.h"

using varnex::hostSetup;
using varnex::MeasurementSystem;

extern "C" {

void SetUnits(uint32_t code) { hostSetup().setFunction(code); }
uint32_t GetUnits(void) { return hostSetup().function(); }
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
