// Exports through which the host application serves the Postbox and reports
// its readings. They run on the host application's thread and take no lock of
// their own beyond the operations they call.
#include "MeasurementSystem.h"
#include "core/Instrument.h"

using varnex::MeasurementSystem;

extern "C" {

VarnexBool GetRemoteStatus(void) { return MeasurementSystem::instance().hostLink.getRemoteStatus() ? 1 : 0; }

void SetLocal(void) { MeasurementSystem::instance().hostLink.setLocal(); }

VarnexBool PollForCommand(void) { return MeasurementSystem::instance().hostLink.postbox.pollForCommand() ? 1 : 0; }

int32_t GetCommandStrings(char* command, char* probe, char* parameter) {
  return MeasurementSystem::instance().hostLink.postbox.getCommandStrings(command, probe, parameter);
}

void SetResponseStrings(const char* command, const char* probe, const char* parameter) {
  MeasurementSystem::instance().hostLink.postbox.setResponseStrings(command, probe, parameter);
}

VarnexBool WaitForCommand(uint32_t milliseconds) {
  return MeasurementSystem::instance().hostLink.postbox.waitForCommand(milliseconds) ? 1 : 0;
}

void CancelWaitForCommand(void) { MeasurementSystem::instance().hostLink.postbox.cancelWaitForCommand(); }

void ReportMeasurement(uint32_t channel, const char* first, const char* second) {
  MeasurementSystem::instance().hostLink.monitorCapture.report(channel, first, second);
}

}  // extern "C"
