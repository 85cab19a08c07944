#pragma once
// The scanner link: the scanners found on the serial lines of the command
// channels, their identification texts, the port they answer on, and the
// request-and-reply transactions that switch their channels.
//
// Threads. The search runs on the channel thread that owns the port, outside
// the measurement lock. The identification texts are read by other threads,
// so every access to them holds the link's text lock, and so does the step
// that sets the port, the count and the port code together, so that two
// channels finishing their searches at once give -1 and not a lost count.
// The text lock is never held while another lock is taken.
//
// The link owns the instrument's measurement lock, a plain lock that no
// thread enters twice: every transaction expects it held (the `...Locked`
// forms), since it is what keeps the scanner port alive (a serial channel
// releases the port under it, releasePort, before the port goes away). The
// measurement sequence, the calibration and the instrument name it through
// measurementLock(), so that the thread-safety analysis sees one lock.

#include <atomic>
#include <cstdint>

#include "base/TextBuffer.h"
#include "platform/Sync.h"
#include "platform/ThreadSafety.h"
#include "scanner/ScannerProtocol.h"

namespace varnex {

class SerialPort;

namespace scanner {

// What a channel number designates: 0 for the internal channels 1..3, the
// scanner number 1..4 for input 0..7 of a scanner that `scannerCount`
// covers (channel 23 is input 3 of scanner 2), -1 for every other number
// (also for every scanner channel while the count is 0 or -1).
constexpr int32_t channelOwner(int32_t channel, int32_t scannerCount) {
  if (channel >= 1 && channel <= 3) return 0;
  if (channel < 10 || channel > 47) return -1;
  const int32_t scanner = channel / 10;
  if (channel % 10 >= 8) return -1;
  return scannerCount >= scanner ? scanner : -1;
}

}  // namespace scanner

class ScannerLink {
 public:
  // True when the search is over: at least one serial channel has a thread
  // and the port of every such channel has been searched (portSearched).
  // The instrument supplies it, since the channels sit above the link.
  using SearchFinished = bool (*)(const ScannerLink& link);

  explicit ScannerLink(SearchFinished searchFinished);
  ScannerLink(const ScannerLink&) = delete;
  ScannerLink& operator=(const ScannerLink&) = delete;

  // The instrument's measurement lock: every front-end access and every
  // scanner transaction runs under it.
  platform::Mutex& measurementLock() const RETURN_CAPABILITY(measurementLock_) { return measurementLock_; }

  // --- Serial channel hooks -------------------------------------------------
  // A channel notes its start once its loop has the instrument, and at the
  // top of every pass searches its port if that port has not been searched
  // since the last reset. Before its port goes away it releases it.
  void noteSerialChannelStarted() { serialChannelCount_.fetch_add(1); }
  void searchPortIfNeeded(SerialPort& port);
  // The search itself: two resets, the list request, up to 4 identification
  // lines (each within 500 ms of the one before), then "ORVA:INIT 10" when
  // any scanner answered. Command lines typed meanwhile are set aside for
  // the channel. Each search command is composed in a buffer of its own.
  void search(SerialPort& port);
  // Forgets `port` as the scanner port if it is; under the measurement lock.
  void releasePort(SerialPort& port) EXCLUDES(measurementLock_);

  // --- Search state -----------------------------------------------------------
  // ORVAlink:FIND and OrvalinkFind: count 0 and no port searched, so that
  // every channel searches its port again on its next pass.
  void resetSearch() EXCLUDES(measurementLock_);
  // Waits (polling every 50 ms, holding the measurement lock) up to 3000 ms
  // for the search to finish; false when it did not.
  bool waitForSearch() EXCLUDES(measurementLock_);
  // The count after waiting for the search: 0..4, -1 when scanners answered
  // on both lines, -2 when the search did not finish.
  int32_t countNow() EXCLUDES(measurementLock_);
  // The count as it stands (no wait).
  int32_t count() const { return count_.load(); }
  bool portSearched(uint32_t portNumber) const;
  // 1 when the scanners answer on COM2, 2 on COM5, else 0.
  uint32_t portCode() const { return portCode_.load(); }
  // The port the scanners answer on, or nullptr.
  SerialPort* port() const { return port_.load(); }
  uint32_t serialChannelCount() const { return serialChannelCount_.load(); }

  // TEST:FORCe:SCANner: `count` (0..4) scanners with the texts of forced
  // scanners, the others cleared; the port stays as it is, so the scanner
  // channels become valid and their commands go out only when a port is
  // known. False, with nothing changed, for a count outside 0..4.
  bool forceScanners(int32_t count);

  // --- Identification -----------------------------------------------------------
  // Appends the serial number (or version) of scanner `index` (0..3) to
  // `out`: 0 done; -1 (nothing appended) when `capacity` has no room for the
  // stored text and its terminator; -2 with "channel not found" appended for
  // an index beyond 3 (at once) or one that the count after the search wait
  // does not cover.
  int32_t serialNumber(uint32_t index, TextBuffer& out, uint32_t capacity) EXCLUDES(measurementLock_);
  int32_t version(uint32_t index, TextBuffer& out, uint32_t capacity) EXCLUDES(measurementLock_);
  // Copies of the stored texts (empty for an index beyond 3).
  Text128 storedSerialNumber(uint32_t index) const;
  Text128 storedVersion(uint32_t index) const;

  // --- Transactions ---------------------------------------------------------------
  // Each runs with the measurement lock held and returns false at once when
  // no found scanner serves `channel` (internal channels included) or there
  // is no scanner port; otherwise the result of one transaction on the
  // scanner port with a time-out of 1000 ms times the scanner number.
  // Callers that must tell "no scanner link" apart check port() first;
  // callers make at most two attempts.
  bool sendCommandLocked(const char* command, int32_t channel) REQUIRES(measurementLock_);
  bool queryLocked(const char* command, int32_t channel, double& value) REQUIRES(measurementLock_);
  bool closePositiveLocked(int32_t channel) REQUIRES(measurementLock_);                       // "ORVA:CLOS%d POS\r"
  bool closeNegativeLocked(int32_t channel) REQUIRES(measurementLock_);                       // "ORVA:CLOS%d NEG\r"
  bool closeThreeWireLocked(int32_t channel) REQUIRES(measurementLock_);                      // "ORVA:CLOS%d 3WIR\r"
  bool openChannelLocked(int32_t channel) REQUIRES(measurementLock_);                         // "ORVA:OPEN%d\r"
  bool storeRjcOffsetLocked(int32_t channel, double offset) REQUIRES(measurementLock_);       // "ORVA:RJC:OFFS%d %f\r"
  bool queryRjcTemperatureLocked(int32_t channel, double& value) REQUIRES(measurementLock_);  // "ORVA:RJC:TEMP%d?\r"
  bool queryRjcOffsetLocked(int32_t channel, double& value) REQUIRES(measurementLock_);       // "ORVA:RJC:OFFS%d?\r"

 private:
  enum class IdentificationText { SerialNumber, Version };

  // The scanner number serving `channel` (1..4), or 0.
  uint32_t servingScanner(int32_t channel) const;
  int32_t appendText(IdentificationText which, uint32_t index, TextBuffer& out, uint32_t capacity)
      EXCLUDES(measurementLock_);
  Text128 storedText(IdentificationText which, uint32_t index) const EXCLUDES(textLock_);

  mutable platform::Mutex measurementLock_;
  SearchFinished searchFinished_;
  std::atomic<SerialPort*> port_{nullptr};
  std::atomic<int32_t> count_{0};
  std::atomic<uint32_t> portCode_{0};
  std::atomic<uint32_t> searchedPorts_[2] = {0, 0};
  std::atomic<uint32_t> serialChannelCount_{0};
  mutable platform::Mutex textLock_;
  Text128 serialNumbers_[scanner::kMaxScanners] GUARDED_BY(textLock_);
  Text128 versions_[scanner::kMaxScanners] GUARDED_BY(textLock_);
};

}  // namespace varnex
