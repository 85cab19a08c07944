#pragma once
// A serial command channel: a thread that reads CR-terminated lines from its
// COM port, dispatches each with the channel's own setup and writes the
// reply back. The scanner search runs on the same port inside this loop.

#include <cstdint>

#include "core/ChannelControl.h"

namespace varnex {

class SerialPort;

// Built by the channel thread on its own stack.
struct SerialChannel {
  SerialChannel(SerialPort* p, ChannelControl* c) : port(p), control(c) {}
  ~SerialChannel() { control->stopRequest = true; }
  SerialChannel(const SerialChannel&) = delete;
  SerialChannel& operator=(const SerialChannel&) = delete;

  char scannerCommand[1024] = {};  // composes the commands of the scanner search
  SerialPort* port;
  ChannelControl* control;
  const char* line = nullptr;      // the port's lineBuffer after a readLine
  char terminator[8] = "\r";       // appended to every scanner command of the search
};

// Starts the channel thread on `comPort` unless the channel has a thread
// (starting, running or ending): 1 started, 0 refused or the thread could not
// be created. The thread clears `threadActive` as its very last action.
int32_t startSerialChannel(ChannelControl& control, uint32_t comPort);

// The channel on the calling thread: opens the port, serves lines until the
// stop request, clears the running flag and releases the port. Leaves
// `threadActive` alone.
void runSerialChannel(ChannelControl& control);

}  // namespace varnex
