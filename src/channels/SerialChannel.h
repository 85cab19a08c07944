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

  char scannerCommand[1024] = {};  // composes the commands of the scanner search
  SerialPort* port;
  ChannelControl* control;
  const char* line = nullptr;  // the port's lineBuffer after a readLine
  char terminator[8] = "\r";   // appended to every scanner command of the search
};

// The channel thread's body (see ChannelThread.h): opens the COM port of
// `control`, serves lines until the stop request, clears the running flag and
// releases the port.
void runSerialChannel(ChannelControl& control);

}  // namespace varnex
