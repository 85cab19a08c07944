#pragma once
// One COM port: open and configure it, read and write raw bytes, assemble
// received bytes into CR-terminated lines, and run the two request-and-reply
// transactions of the scanner link. Lines that arrive during a transaction
// are set aside in a queue and handed to the command channel afterwards, in
// order, so that no command is lost.
//
// Failures of the device calls are printed to standard output as
// "%s, %d\r\n" (message and errno) and never reach a client. A message that
// standard output cannot take at once is dropped: printing never blocks.
//
// When the line hangs up (the far end of the device has gone), the port
// reports it once, closes the device and can be reopened with `reopen`.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/SerialDevice.h"
#include "platform/Sync.h"
#include "platform/ThreadSafety.h"

namespace varnex {

inline constexpr uint32_t kSerialBufferSize = 1024;

class SerialPort {
 public:
  SerialPort();
  virtual ~SerialPort();  // closes the port if it is open
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Line settings, used by the next open.
  void setPortNumber(uint16_t number) { portNumber_ = number; }
  void setBaudRate(uint32_t baud) { baudRate_ = baud; }
  void setParity(char parity) { parity_ = parity; }
  void setDataBits(uint16_t bits) { dataBits_ = bits; }
  void setStopBits(uint16_t bits) { stopBits_ = bits; }
  uint16_t portNumber() const { return portNumber_; }
  bool isOpen() const { return isOpen_; }

  int open();                                   // 0 success, -1 failure
  int close();                                  // 0 success, -1 failure (also when not open)
  int readBytes(char* buffer, uint32_t count);  // bytes read (possibly 0), -1
  // Writes the whole text without its terminator, waiting while the driver's
  // buffer is full, for at most 1 s (scaled) plus twice the text's time on
  // the line. Returns the bytes written (fewer when the line stalled), 0 for
  // an empty text, -1 when the port is not open or nothing could be written.
  // Takes no port lock: a reply can go out while a transaction waits.
  int writeText(const char* text);
  int purgeInput();
  int purgeOutput();
  int readState();
  int writeState();
  int setTimeouts();

  // Under the port's lock: a queued line first, else continue assembling.
  // `line` always designates lineBuffer.
  bool readLine(const char*& line) EXCLUDES(lock_);
  // Zeroes lineBuffer; the command channel calls it after each line.
  void clearLine() EXCLUDES(lock_);

  // Under the port's lock: the next line that arrives on the port, leaving
  // the queued lines where they are (the scanner search reads the scanners'
  // replies this way while command lines wait their turn). `line` always
  // designates lineBuffer.
  bool readArrivedLine(const char*& line) EXCLUDES(lock_);
  // Sets the line in lineBuffer aside at the end of the queue, so that the
  // command channel reads it after the lines queued before it. A line
  // without its CR, or one that does not fit in the queue, is dropped.
  void setAsideLine() EXCLUDES(lock_);

  // Writes `command`, then assembles replies every 20 ms until an empty line
  // arrives (true) or `timeoutMs` passes (false). Other lines are queued.
  bool sendAndAwaitEmptyReply(const char* command, uint32_t timeoutMs) EXCLUDES(lock_);
  // As above; the reply is a line that converts wholly as a decimal number
  // (an empty line is 0).
  bool sendAndAwaitNumber(const char* command, double& value, uint32_t timeoutMs) EXCLUDES(lock_);

  // Waits up to `milliseconds` (scaled) until the device has input to read,
  // or returns at once when bytes are already waiting; a closed port just
  // sleeps. Paces the channel's idle loop without delaying arriving input.
  void waitForInput(uint32_t milliseconds);

  // Waits up to `realMicroseconds` (real time) until the device has input:
  // Ready, TimedOut, or HungUp when the line has hung up. A hang-up is
  // printed once ("Error Port Hung Up, 5"), the device is closed and
  // `hungUp` reads true until a `reopen` succeeds. A port that is not open
  // returns Failed at once.
  platform::SerialWait awaitInput(int64_t realMicroseconds) EXCLUDES(lock_);
  bool hungUp() const { return hungUp_; }
  // Opens the device again with the settings of the last open, printing
  // nothing while it is not there. 0 when it is open again, -1 otherwise.
  int reopen() EXCLUDES(lock_);

 private:
  int openDevice(bool reportMissing);  // open() with or without the message
  // The lock is held by the caller of each of these.
  bool assemble() REQUIRES(lock_);  // true when a complete line waits in the assembly
  void moveLine() REQUIRES(lock_);  // the assembled line into lineBuffer, assembly emptied
  // One configuration step of the device: -1 without a message when the port
  // is not open; a step that fails prints `failureMessage` and closes the port.
  template <typename Step>
  int configure(const char* failureMessage, Step&& step);
  // Writes `command`, then assembles lines every 20 ms until one is the
  // reply (`isReply` looks at the assembled line and its length with the
  // CR) or `timeoutMs` passes;
  // every other line is set aside. Holds the port's lock throughout.
  template <typename IsReply>
  bool transact(const char* command, uint32_t timeoutMs, IsReply&& isReply) EXCLUDES(lock_);
  void setAside() REQUIRES(lock_);                 // the assembled line into the queue, assembly emptied
  bool enqueue(const char* line) REQUIRES(lock_);  // a CR-terminated line into the queue; false when dropped
  bool takeQueued() REQUIRES(lock_);               // the oldest queued line into lineBuffer
  void clearAssembly() REQUIRES(lock_);

  platform::SerialDevice device_;  // the open device (the handle)
  std::atomic<bool> isOpen_{false};
  std::atomic<bool> hungUp_{false};
  platform::Mutex lock_;  // lineBuffer, queue and assembly; never entered twice
  std::mutex writeLock_;  // keeps each written text whole; taken last
  uint16_t portNumber_ = 1;
  uint32_t baudRate_ = 9600;
  char parity_ = 'N';
  uint16_t dataBits_ = 8;
  uint16_t stopBits_ = 1;
  platform::SerialState deviceControl_{};  // line settings handed to the driver
  char lineBuffer_[kSerialBufferSize] GUARDED_BY(lock_) = {};
  char queue_[kSerialBufferSize] GUARDED_BY(lock_) = {};
  uint32_t queueRead_ GUARDED_BY(lock_) = 0;
  uint32_t queueWrite_ GUARDED_BY(lock_) = 0;
  char assembly_[kSerialBufferSize] GUARDED_BY(lock_) = {};
  uint32_t assemblyPos_ GUARDED_BY(lock_) = 0;
};

}  // namespace varnex
