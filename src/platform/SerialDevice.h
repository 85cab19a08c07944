#pragma once
// Serial devices on termios: the platform calls under a COM port. A device
// is opened by path, exclusively, and handed its line settings as a
// SerialState that the caller reads, edits and writes back. Every call
// returns at once: reads give what has arrived (possibly nothing), writes
// take what the driver accepts; waiting is done with the poll-based waits.
//
// Failing calls return false (or -1) and leave errno set to the cause, which
// is the "platform's last error code" of this machine.
//
// What the line settings of the instrument's platform become here:
//   baud rate           a termios speed; a rate without one is refused
//   parity N/E/O        PARENB/PARODD, with input checking (INPCK) for E and O
//   data bits 5..8      CS5..CS8; any other size is refused
//   stop bits 1, 2      CSTOPB clear or set
//   stop bits 1.5       not available on termios: two stop bits are set
//   DTR handshake       not available: DTR is asserted and stays asserted
//   RTS toggle          not available: RTS is asserted and stays asserted
//   abort on error      not available: reading goes on after a line error;
//                       a byte received with a parity or framing error is
//                       read as a NUL byte (dropped when the driver was set
//                       to ignore such bytes)
//   null stripping off  raw mode never strips NUL bytes
//   read time-outs      VMIN/VTIME (0/0: a read returns at once)
// Devices without modem lines (pseudo-terminals, some adapters) ignore DTR
// and RTS.

#include <termios.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace varnex::platform {

// The driver's line settings. `attributes` is what the driver reported; the
// setters edit it in place. A setting that the driver could not take is kept
// in `refusal` (an errno value) and makes the next SerialDevice::writeState
// fail with it, as the driver itself would refuse the whole state.
struct SerialState {
  termios attributes{};
  int refusal = 0;

  // Raw bytes both ways: no echo, no canonical lines, no CR/LF translation,
  // no case change, no signals, no software flow control on output, receiver
  // on and modem status lines ignored. Byte size and parity are left alone.
  void makeRaw();
  void setBaudRate(uint32_t bitsPerSecond);
  // 'N' no parity, checking off; 'E' even and 'O' odd, checking on; any other
  // letter leaves both as they were.
  void setParity(char parity);
  void setDataBits(uint16_t bits);
  // 1 one stop bit, 2 two, 3 one and a half (set as two); any other value
  // leaves the setting as it was.
  void setStopBits(uint16_t code);

  // The speed in bits per second, 0 when the attributes hold none we know.
  uint32_t baudRate() const;
};

// The read time-outs: a read returns once `minimumBytes` have arrived or
// `tenths` tenths of a second have passed (0/0: at once).
struct SerialTimeouts {
  uint8_t minimumBytes = 0;
  uint8_t tenths = 0;
};

enum class SerialWait { Ready, TimedOut, HungUp, Failed };

// One open serial device. Its descriptor is atomic so that one thread may
// write while another reads; opening and closing belong to the owner.
class SerialDevice {
 public:
  SerialDevice() = default;
  ~SerialDevice();  // closes the device if it is open
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  // Opens an existing terminal device for reading and writing, not shared:
  // the device is locked (flock) and put in exclusive mode (TIOCEXCL), so a
  // second open here or in another process fails with EBUSY (a privileged
  // process that does not lock could still get in). A path that is not a
  // terminal fails with ENOTTY.
  bool open(const std::string& path);
  // Closes the descriptor; it is invalid afterwards whatever the result.
  bool close();
  bool isOpen() const { return fd_.load() >= 0; }
  int descriptor() const { return fd_.load(); }

  bool readState(SerialState& state) const;
  // Applies the state at once and asserts DTR and RTS.
  bool writeState(const SerialState& state);
  bool readTimeouts(SerialTimeouts& timeouts) const;
  bool writeTimeouts(const SerialTimeouts& timeouts);
  // Discard what the driver holds in its receive or transmit buffer.
  bool purgeInput();
  bool purgeOutput();

  // Bytes read (0 when none has arrived), or -1.
  long read(void* buffer, size_t count);
  // Bytes the driver accepted, or -1 (EAGAIN when it accepts none now).
  long write(const void* data, size_t count);

  // Waits up to `microseconds` until input can be read (or output written).
  // HungUp: the other side of the line is gone and input will not come.
  SerialWait waitReadable(int64_t microseconds) const;
  SerialWait waitWritable(int64_t microseconds) const;

 private:
  std::atomic<int> fd_{-1};
};

}  // namespace varnex::platform
