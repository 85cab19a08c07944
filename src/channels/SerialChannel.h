#pragma once
// A serial command channel: the command loop over the channel's COM port,
// with the scanner search of that port run inside the loop.

#include "core/ChannelControl.h"

namespace varnex {

class SerialPort;

// Built by the channel thread on its own stack.
struct SerialChannel {
  SerialChannel(SerialPort* p, ChannelControl* c) : port(p), control(c) {}
  ~SerialChannel() { control->requestStop(); }
  SerialChannel(const SerialChannel&) = delete;
  SerialChannel& operator=(const SerialChannel&) = delete;

  SerialPort* port;
  ChannelControl* control;
  const char* line = nullptr;  // the port's lineBuffer after a readLine
};

// The channel thread's body (see ChannelThread.h): opens the COM port of
// `control`, serves lines until the stop request, releases and closes the
// port, and clears the running flag last.
void runSerialChannel(ChannelControl& control);

}  // namespace varnex
