#pragma once
// The one instrument object of the process. It owns what exists once: the
// hardware handles, the calibration data and its file, the scanner link's
// state, the settings the front-end was last switched to, the test
// overrides, the MONitor capture, the probe-database lock, remote mode and
// the Postbox. Created by the first call of `instance`, never destroyed.
//
// Locks, always in this order: the command lock (a whole command line), the
// measurement lock (every front-end access and scanner switching), the lock
// of a SerialPort (line reading and scanner transactions).
//
// Words that a channel thread and the host application's thread share are
// atomic; the scanner texts have a small lock of their own.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "calibration/CalibrationFile.h"
#include "calibration/CalibrationRecord.h"
#include "base/TextBuffer.h"
#include "measurement/SpiBus.h"
#include "platform/BoardIo.h"
#include "platform/Sync.h"

namespace varnex {

class SerialPort;
struct SerialChannel;

inline constexpr int32_t kMaxScanners = 4;

class MeasurementSystem {
 public:
  // The instrument; the first call constructs it (up to 7 s for the card).
  // Safe when several threads make the first call together.
  static MeasurementSystem& instance();
  // How many times an instrument object has been constructed (tests).
  static int constructionCount();

  MeasurementSystem(const MeasurementSystem&) = delete;
  MeasurementSystem& operator=(const MeasurementSystem&) = delete;

  // 0 for the internal channels 1..3, the scanner number 1..4 for a channel of
  // a scanner that has been found, -1 for every other number.
  int32_t validateChannel(int32_t channel) const;

  // Test overrides (TEST:FORCe, TEST:FORCe:RJC).
  void setForcedResult(double value) { forcedResult = value; forcedResultActive = true; }
  void clearForcedResult() { forcedResultActive = false; }
  void setForcedRjc(double value) { forcedRjc = value; forcedRjcActive = true; }
  void clearForcedRjc() { forcedRjcActive = false; }

  // --- Scanner link (src/scanner) -----------------------------------------
  // Serial channel loop hooks: a channel notes its start once its loop has
  // the instrument, and at the top of every pass searches its port if that
  // port has not been searched yet.
  void noteSerialChannelStarted();
  void searchPortIfNeeded(SerialChannel& channel);
  void searchScanners(SerialChannel& channel);
  void resetScannerSearch();
  bool waitForScannerSearch();
  int32_t scannerCountNow();
  int32_t scannerSerialNumber(uint32_t index, TextBuffer& out, uint32_t capacity);
  int32_t scannerVersion(uint32_t index, TextBuffer& out, uint32_t capacity);

  // Scanner transactions (src/scanner/ScannerTransactions.cpp). Each returns
  // false at once when no found scanner serves `channel` (internal channels
  // included) or there is no scannerPort; otherwise the result of one
  // transaction on the scanner port with a time-out of 1000 ms times the
  // scanner number. Each holds measurementLock for its exchange (re-entrant,
  // so callers may hold it already); that lock is what keeps scannerPort
  // alive, since a serial channel clears it under that lock before its port
  // goes away. Callers that must tell "no scanner link" apart check
  // scannerPort first; callers make at most two attempts.
  bool sendScannerCommand(const char* command, int32_t channel);
  bool queryScanner(const char* command, int32_t channel, double& value);
  bool closeScannerPositive(int32_t channel);    // "ORVA:CLOS%d POS\r"
  bool closeScannerNegative(int32_t channel);    // "ORVA:CLOS%d NEG\r"
  bool closeScannerThreeWire(int32_t channel);   // "ORVA:CLOS%d 3WIR\r"
  bool openScannerChannel(int32_t channel);      // "ORVA:OPEN%d\r"
  bool storeScannerRjcOffset(int32_t channel, double offset);         // "ORVA:RJC:OFFS%d %f\r"
  bool queryScannerRjcTemperature(int32_t channel, double& value);    // "ORVA:RJC:TEMP%d?\r"
  bool queryScannerRjcOffset(int32_t channel, double& value);         // "ORVA:RJC:OFFS%d?\r"

  // --- Members, in the instrument's declaration order ----------------------
  std::atomic<SerialPort*> scannerPort{nullptr};
  std::atomic<int32_t> scannerCount{0};
  std::atomic<bool> rjcFiltered{true};
  int32_t appliedChannel = 1;        // guarded by measurementLock
  uint32_t appliedFunction = 2;      // guarded by measurementLock
  uint32_t appliedRange = 1;         // guarded by measurementLock
  bool appliedRoot2 = false;         // guarded by measurementLock
  std::atomic<bool> forcedResultActive{false};
  std::atomic<double> forcedResult{0.0};
  std::atomic<bool> forcedRjcActive{false};
  std::atomic<double> forcedRjc{0.0};
  std::atomic<uint32_t> monitorChannel{0};
  Text128 monitorText;
  uint8_t frame[10] = {};            // 5 transmit bytes, then 5 receive bytes
  Text128 scannerSerialNumbers[kMaxScanners];  // guarded by scannerTextLock
  Text128 scannerVersions[kMaxScanners];       // guarded by scannerTextLock
  std::atomic<uint32_t> scannerPortCode{0};
  std::atomic<uint32_t> searchedPorts[2] = {0, 0};
  std::atomic<uint32_t> serialChannelCount{0};
  std::atomic<bool> probeDatabaseLocked{true};
  std::atomic<bool> remoteMode{false};
  std::atomic<uint32_t> postboxState{0};
  uint32_t requestCommand = 0;
  uint32_t responseCommand = 0;
  int32_t requestProbe = 0;
  int32_t responseProbe = 0;
  Text128 requestParameter;
  Text128 responseParameter;
  GpioHandle gpioHandle = nullptr;
  CalibrationRecord calibration;
  CalibrationFile calibrationFile;
  platform::CriticalSection measurementLock;
  SpiBus spiBus;

  // Guards the scanner texts; a search also holds it while it sets
  // scannerPort, scannerCount and scannerPortCode together. Never held while
  // another lock is taken.
  std::mutex scannerTextLock;

 private:
  MeasurementSystem();
  ~MeasurementSystem() = delete;
};

}  // namespace varnex
