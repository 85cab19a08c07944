#pragma once
// A simulated scanner line: one to four (or more) Orvalink scanners sharing a
// serial line with a computer, as they hang on a command channel's COM port.
//
// The bus owns two pseudo-terminals:
//   - the instrument side: its slave device (instrumentDevicePath) is what
//     the instrument opens as its COM port; point VARNEX_COM<n> at it
//     (exportAsComPort does that) before the serial channel opens the port;
//   - the computer side: its slave device (computerDevicePath) is where a
//     terminal or a test types command lines on the line and reads the
//     instrument's replies.
// Both slaves are set to raw mode and the bus holds them open itself, so the
// instrument and the terminal may open and close them at any time.
//
// Every line the instrument writes that begins with "ORVA:" is a scanner
// command: the bus records it and answers it as the scanners would. Every
// other byte the instrument writes goes on to the computer side at once, and
// everything typed on the computer side goes on to the instrument at once,
// in order. The bus runs on a thread of its own between start and stop.
//
// Replies (each ended by CR):
//   "ORVA:RST", "ORVA:INIT 10"            none
//   "ORVA:LIST?"                          one identification line per scanner
//   "ORVA:CLOS<ch> POS|NEG|3WIR",
//   "ORVA:OPEN<ch>"                       an empty line, from scanner <ch>/10
//   "ORVA:RJC:OFFS<ch> <number>"          stores the offset; an empty line
//   "ORVA:RJC:TEMP<ch>?"                  the scanner's RJC temperature
//   "ORVA:RJC:OFFS<ch>?"                  the channel's stored offset
// A command for a scanner number that is not on the bus, and any other
// "ORVA:" line, gets no reply.
//
// The scanners' common output is wired to input 2 of the simulated board:
// while a scanner holds a channel closed (CLOS until OPEN of that channel or
// CLOS of another of its channels, or until the bus stops), input 2 reads
// that channel of the simulated bench, with the polarity or 3-wire lead
// connection of the command. A silent scanner switches nothing. The RJC
// temperature of a channel is the bench's "channel N junction T" when the
// bench sets one, else the scanner's own rjcTemperature.
//
// Delays are in instrument milliseconds: they obey VARNEX_TIME_SCALE like the
// instrument's own waits, so a delay of 1500 is late for a 1000 ms time-out
// at any scale.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varnex::sim {

struct SimScanner {
  std::string serialNumber;
  std::string version;
  double rjcTemperature = 23.5;  // answered to ORVA:RJC:TEMP
};

// How the scanners answer a command that has a reply.
enum class ScannerReplyMode {
  Normal,   // the reply of the table above
  Silent,   // nothing at all (identification lines included)
  Garbage,  // the garbage text in place of each reply
};

class SimScannerBus {
 public:
  SimScannerBus();
  ~SimScannerBus();  // stops the thread and closes every descriptor
  SimScannerBus(const SimScannerBus&) = delete;
  SimScannerBus& operator=(const SimScannerBus&) = delete;

  // Opens both pseudo-terminals and starts the thread. False (with a reason
  // in `error` when given) if a pseudo-terminal or the thread could not be
  // made; nothing is left open then. A running bus cannot be started again;
  // a stopped one can (with new device paths).
  bool start(std::string* error = nullptr);
  // Ends the thread and closes both pseudo-terminals; the device paths stop
  // existing. Safe to call more than once.
  void stop();
  bool running() const;

  // Slave device paths; empty before start.
  std::string instrumentDevicePath() const;
  std::string computerDevicePath() const;
  // Sets VARNEX_COM<number> to the instrument side's path (setenv; call it
  // before other threads of the process read the environment).
  bool exportAsComPort(unsigned number) const;

  // The scanners on the bus: scanner 1 first.
  void setScanners(std::vector<SimScanner> scanners);
  // `count` scanners with serial numbers "SIM-<firstSerial>", counting up in
  // four digits ("SIM-0001", "SIM-0002", ... by default), and versions
  // "1.00", "1.01", ...
  void setScannerCount(int count, int firstSerial = 1);
  // Lines answered to ORVA:LIST? in place of the scanners' own
  // identification lines, each sent as given (a CR is added to a line that
  // lacks one). An empty list restores the scanners' own lines.
  void setIdentificationLines(std::vector<std::string> lines);
  // Extra delay before the identification line of scanner i+1 (after the
  // list request and the reply delay), to spread the lines out in time.
  void setIdentificationSpacing(uint32_t milliseconds);

  void setReplyMode(ScannerReplyMode mode);
  // Every reply goes out this long after its command arrived.
  void setReplyDelay(uint32_t milliseconds);
  // The text sent in Garbage mode (default "#garbage!").
  void setGarbage(std::string text);

  // Scanner commands received so far, without their CR, oldest first.
  std::vector<std::string> receivedCommands() const;
  void clearReceivedCommands();
  // Waits up to `realMilliseconds` (not scaled) until a received command
  // equals `command`; true when one has.
  bool waitForCommand(const std::string& command, uint32_t realMilliseconds) const;
  // Offset stored for `channel` by ORVA:RJC:OFFS (0.0 if none).
  double storedOffset(int channel) const;
  // Bytes dropped because a side did not read its pseudo-terminal.
  uint64_t droppedBytes() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace varnex::sim
