#pragma once
// Control side of the simulated board, for tests and the host program. When
// a test asks for it (recordCalls), the board records the calls the library
// makes (pins set up, levels driven, bus opened, each exchange with the live
// configuration and the transmit bytes); it answers like the instrument's analog front-end: every frame and
// strobe goes through the physical model of FrontEndModel.h, whose inputs
// come from the simulated bench (Bench.h). A test may still queue receive
// bytes, install an exchange function of its own or force input line 8.
//
// From outside the process:
//   VARNEX_SIM_BENCH    a bench file, read when the bus opens and again
//                       whenever its modification time changes; a line it
//                       cannot read is reported once on standard error with
//                       its line number and ignored
//   VARNEX_BOARD_TRACE  a file to which one line per board call is appended
//                       and flushed during the call: "open SPI1: ok|fail",
//                       "open GPIO: ok", "pin LINE in|out", "set LINE 0|1",
//                       "get LINE 0|1", "xchg N tx=HEX rx=HEX cfg20=W cfg24=W"
//
// Every function here is safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/BoardIo.h"
#include "sim/board/Bench.h"
#include "sim/board/FrontEndModel.h"

namespace varnex::sim {

struct BoardCall {
  enum Kind { GpioOpen, GpioSetup, GpioSet, GpioGet, SpiOpen, SpiExchange } kind;
  uint32_t port = 0;
  uint32_t line = 0;
  uint32_t value = 0;             // direction, level, or the level read
  std::u16string name;            // SpiOpen: the bus name
  BusConfig config{};             // SpiExchange: the live configuration at the call
  std::vector<uint8_t> transmit;  // SpiExchange: the bytes sent
};

// A front-end model: fills `rx` for one exchange. Replaces the queue.
using ExchangeModel = std::function<void(const BusConfig& config, const uint8_t* tx, uint8_t* rx, uint32_t count)>;

// Forgets the recorded calls and queued bytes, removes the exchange function,
// releases line 8, lets the bus open again, and powers the front-end up anew:
// switch register and converters cleared, the bench back to its defaults
// (nothing connected, junction 23 degrees) and no bench file set by
// setBenchFile. The trace, and whether calls are recorded, are kept.
void reset();

// The call record. Off at first, so that a process that never asks (the host
// program) keeps no calls however long it measures; recordCalls(true) keeps
// the last `limit` calls from now on (the oldest give way), recordCalls(false)
// stops and forgets them. The trace file does not depend on it.
inline constexpr size_t kCallRecordLimit = 1u << 16;
void recordCalls(bool on, size_t limit = kCallRecordLimit);
// The recorded calls, oldest first.
std::vector<BoardCall> calls();
void clearCalls();

// Receive bytes handed out in order by the next exchanges, in place of the
// front-end's answer (which returns once the queue is empty). The frames
// still reach the front-end model.
void queueReceive(const std::vector<uint8_t>& bytes);
void setExchangeModel(ExchangeModel model);

// Forces input line 8 to `level` (1 = converting) until releaseDataReady or
// reset; otherwise the line follows the main converter.
void setDataReady(uint32_t level);
void releaseDataReady();
// Levels last driven on output lines (index = line number, 0..15).
uint32_t outputLevel(uint32_t line);

// Makes CSPIOpenHandle fail (return the invalid handle) while set.
void failSpiOpen(bool fail);

// --- The front-end's inputs (the bench) ---------------------------------
// Each returns false, changing nothing, for a channel that cannot hold the
// setting (the rules of Bench.h).
bool setResistance(int channel, double ohm);
bool setOpenCircuit(int channel);
bool setVoltage(int channel, double volt);
bool setCurrent(double milliampere);  // channel 3
bool setWires(int channel, int wires);
bool setLead(int channel, double ohmPerLead);
bool setScannerJunction(int channel, double celsius);
void setJunction(double celsius);  // the instrument's own sensor
// 1 or 0.5 mA on ranges 0 and 1 (0.5: the "Varnex(0.5)" variant).
bool setExcitation(double milliampere);
// Gaussian noise of `counts` standard deviation on every main-converter
// reading; the sequence starts again from the fixed seed.
void setNoise(double counts);
// The main converter never signals ready and answers only zero bytes.
void setConverterSilent(bool silent);
// Added to every main-converter reading; the sequences cancel it.
void setConverterOffset(int32_t counts);
// Root-2 reading over the normal one (1 by default).
void setRoot2Ratio(double ratio);

// The whole bench at once, and a copy of it.
void setBench(const Bench& bench);
Bench bench();
// Applies a bench text to the current bench; bad lines are reported on
// standard error (as "simulated bench SOURCE, line N: ...") and returned.
std::vector<BenchError> applyBench(const std::string& text, const std::string& source);
// Uses `path` as the bench file from now on, in place of VARNEX_SIM_BENCH,
// and reads it at once (empty: back to the variable, read at the next bus
// open). The file replaces the defaults whenever it is read.
void setBenchFile(const std::string& path);

// --- The front-end's state ----------------------------------------------
// The switch state in force (applied by the last strobe) and the one shifted
// in by the last frame.
SwitchState switchState();
SwitchState shiftedSwitchState();

// --- Scanners ------------------------------------------------------------
// A simulated scanner switching `channel` to input 2 (Open releases it).
// `owner` tells scanner lines apart.
void setScannerRelay(uint64_t owner, int channel, ScannerRelay relay);
void releaseScannerRelays(uint64_t owner);
// The bench's reference-junction temperature of a scanner channel (after
// reading a changed bench file); false when the bench sets none.
bool scannerJunction(int channel, double& celsius);

// --- Trace ----------------------------------------------------------------
// Appends the trace to `path` from now on, in place of VARNEX_BOARD_TRACE
// (empty: no trace).
void setTraceFile(const std::string& path);

}  // namespace varnex::sim

// The scanner wiring in C form, for the simulated scanners to find at run
// time in a process that has loaded this library (they do not link it, so
// that they never bring a second board library into a process).
// `relay`: 0 open, 1 positive, 2 negative, 3 three-wire.
extern "C" {
VARNEX_BOARD_API void VarnexSimBoardScannerRelay(uint64_t owner, int channel, int relay);
VARNEX_BOARD_API void VarnexSimBoardReleaseScannerRelays(uint64_t owner);
// 1 with the bench's junction temperature of a scanner channel, else 0.
VARNEX_BOARD_API int VarnexSimBoardScannerJunction(int channel, double* celsius);
}
