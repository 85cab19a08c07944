/*
 * Runs a serial port as a source of CR-terminated lines and as a channel for command and reply
 * exchanges. Received bytes gather one at a time in assembly_; a finished line is moved to
 * lineBuffer_ for the caller, consumed as the reply to a transaction, or put in the ring queue_
 * for a later readLine. lock_ guards these buffers and writeLock_ the sending; where both are
 * held, lock_ is taken first. A configuration step that fails closes the port again, and after a
 * hang-up reopen sets it up afresh.
 */
#include "serial/SerialPort.h"

#include <locale.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Settings.h"
#include "platform/StandardOutput.h"
#include "platform/Time.h"

namespace varnex {
namespace {

constexpr char kCr = '\r';
constexpr uint32_t kTransactionPollMs = 20;

// The port's messages on standard output, each followed by ", <errno>".
constexpr const char* kErrorOpening = "Error Opening Port";
constexpr const char* kErrorClosing = "Error Closing Port";
constexpr const char* kErrorReading = "Error Reading from Port";
constexpr const char* kErrorWriting = "Error Writing to Port!";
constexpr const char* kErrorPurgingInput = "Error Purging Input Buffer";
constexpr const char* kErrorPurgingOutput = "Error Purging Output Buffer";
constexpr const char* kErrorReadingState = "Error Reading Port State";
constexpr const char* kErrorSettingState = "Error Setting Port State";
constexpr const char* kErrorReadingTimeouts = "Error Reading Timeouts";
constexpr const char* kErrorSettingTimeouts = "Error Setting Timeouts";
constexpr const char* kErrorHungUp = "Error Port Hung Up";

void printFailure(const char* message, int code) { (void)platform::printStandardOutput("%s, %d\r\n", message, code); }

// The "C" locale for number conversion, whatever the process's locale is.
locale_t numberLocale() {
  // Created once, on first use, and kept for the life of the process. Under a locale with a
  // decimal comma, strtod would stop at the point of "1.5".
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// Converts `line` (its CR included, `length` bytes) as a decimal number whose
// first unconverted character is the CR. An empty line converts to nothing
// and so is accepted as 0.
bool convertsWholly(const char* line, uint32_t length, double& value) {
  // One byte more than the assembly buffer, so that even a line filling it can be terminated for
  // strtod.
  char text[kSerialBufferSize + 1];
  std::memcpy(text, line, length);
  text[length] = '\0';
  char* end = text;
  const locale_t c = numberLocale();
  const double converted = c != static_cast<locale_t>(nullptr) ? strtod_l(text, &end, c) : std::strtod(text, &end);
  // For "12\r" the length is 3 and conversion must stop at index 2. "12 \r" stops there too, but
  // its CR is at index 3, so it is refused. For a lone CR nothing converts, `end` stays at the
  // start and the test holds.
  if (end != text + length - 1) return false;
  value = end == text ? 0.0 : converted;
  return true;
}

}  // namespace

SerialPort::SerialPort() = default;

SerialPort::~SerialPort() {
  if (isOpen_) (void)close();
}

int SerialPort::open() { return openDevice(true); }

int SerialPort::openDevice(bool reportMissing) {
  if (isOpen_) return -1;
  // "COM<n>:" names the device of COM port n on this machine.
  if (!device_.open(platform::comDevicePath(portNumber_))) {
    if (reportMissing) printFailure(kErrorOpening, errno);
    return -1;
  }
  isOpen_ = true;
  // From here on a failing step has already closed the port through configure, so the early
  // returns have nothing to undo.
  if (readState() != 0) return -1;
  deviceControl_ = platform::SerialState{};
  if (readState() != 0) return -1;
  deviceControl_.setBaudRate(baudRate_);
  deviceControl_.setParity(parity_);
  deviceControl_.makeRaw();
  deviceControl_.setDataBits(dataBits_);
  deviceControl_.setStopBits(stopBits_);
  if (writeState() != 0 || setTimeouts() != 0 || purgeInput() != 0 || purgeOutput() != 0) return -1;
  return 0;
}

int SerialPort::close() {
  if (!isOpen_) return -1;
  int result = 0;
  if (!device_.close()) {
    printFailure(kErrorClosing, errno);
    result = -1;
  }
  // Cleared even when the device reported an error, so that a later open is not refused as already
  // open.
  isOpen_ = false;
  return result;
}

int SerialPort::readBytes(char* buffer, uint32_t count) {
  if (!isOpen_) return -1;
  const long n = device_.read(buffer, count);
  if (n < 0) {
    printFailure(kErrorReading, errno);
    return -1;
  }
  return static_cast<int>(n);
}

int SerialPort::writeText(const char* text) {
  if (!isOpen_) return -1;
  const size_t length = std::strlen(text);
  if (length == 0) return 0;
  // Up to 12 bits per character (start, 8 data, parity, 2 stop), twice over.
  const uint64_t lineMs = baudRate_ == 0 ? 0 : static_cast<uint64_t>(length) * 12u * 1000u * 2u / baudRate_;
  // 100 characters at 9600 baud give 250 ms, so the budget is 1250 ms. The cap keeps the sum, at
  // most 4294902760, within 32 bits.
  const uint32_t budgetMs = static_cast<uint32_t>(1000u + (lineMs > 0xFFFF0000u ? 0xFFFF0000u : lineMs));
  // Taken before the lock, so time spent waiting for another writer counts against the budget.
  const uint32_t start = platform::tickCount();

  std::lock_guard<std::mutex> guard(writeLock_);
  size_t written = 0;
  while (written < length) {
    const long n = device_.write(text + written, length - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    int cause = errno;
    // A return of 0 and EAGAIN both mean that nothing could be taken yet; the loop then waits for
    // room within what is left of the budget.
    if (n < 0 && cause != EAGAIN) {
      printFailure(kErrorWriting, cause);
      break;
    }
    const uint32_t elapsed = platform::elapsedSince(start);
    if (elapsed >= budgetMs) {
      printFailure(kErrorWriting, ETIMEDOUT);
      break;
    }
    const platform::SerialWait wait = device_.waitWritable(platform::scaledMicroseconds(budgetMs - elapsed));
    if (wait == platform::SerialWait::Failed || wait == platform::SerialWait::HungUp) {
      cause = wait == platform::SerialWait::HungUp ? EIO : errno;
      printFailure(kErrorWriting, cause);
      break;
    }
  }
  // A write cut short still returns the bytes that went out, so a caller must compare the result
  // with the text length to detect it.
  if (written == 0) return -1;
  return static_cast<int>(written);
}

template <typename Step>
int SerialPort::configure(const char* failureMessage, Step&& step) {
  if (!device_.isOpen()) return -1;
  if (step()) return 0;
  // Reported before the close below, which may itself change errno.
  printFailure(failureMessage, errno);
  (void)close();
  return -1;
}

int SerialPort::purgeInput() {
  return configure(kErrorPurgingInput, [this] { return device_.purgeInput(); });
}

int SerialPort::purgeOutput() {
  return configure(kErrorPurgingOutput, [this] { return device_.purgeOutput(); });
}

int SerialPort::readState() {
  return configure(kErrorReadingState, [this] { return device_.readState(deviceControl_); });
}

int SerialPort::writeState() {
  return configure(kErrorSettingState, [this] { return device_.writeState(deviceControl_); });
}

int SerialPort::setTimeouts() {
  platform::SerialTimeouts timeouts;
  if (configure(kErrorReadingTimeouts, [&] { return device_.readTimeouts(timeouts); }) != 0) return -1;
  // A read returns at once with the bytes already received. Writes have no
  // driver time-out here; writeText bounds them itself.
  timeouts.minimumBytes = 0;
  timeouts.tenths = 0;
  return configure(kErrorSettingTimeouts, [&] { return device_.writeTimeouts(timeouts); });
}

void SerialPort::clearAssembly() {
  // The zeros matter: assemble looks at the byte at assemblyPos_ before it reads, and a CR left
  // from the previous line would pass for a finished one.
  std::memset(assembly_, 0, sizeof assembly_);
  assemblyPos_ = 0;
}

bool SerialPort::assemble() {
  if (assembly_[assemblyPos_] == kCr) return true;
  // With no byte waiting, the position stays where it is and the next call resumes the partial
  // line. On success it rests on the CR, so the line length is assemblyPos_ + 1.
  if (readBytes(&assembly_[assemblyPos_], 1) != 1) return false;
  for (;;) {
    if (assembly_[assemblyPos_] == kCr) return true;
    ++assemblyPos_;
    if (assemblyPos_ == kSerialBufferSize) {  // over-long: lost, the next bytes start a new line
      clearAssembly();
      return false;
    }
    if (readBytes(&assembly_[assemblyPos_], 1) != 1) return false;
  }
}

void SerialPort::moveLine() {
  uint32_t n = 0;
  bool copiedCr = false;
  while (n < kSerialBufferSize && !copiedCr) {
    lineBuffer_[n] = assembly_[n];
    copiedCr = assembly_[n] == kCr;
    ++n;
  }
  if (n == kSerialBufferSize) {
    // 1023 characters and more: the line does not fit with its terminator.
    std::memset(lineBuffer_, 0, sizeof lineBuffer_);
  } else {
    // The longest line that fits is 1022 characters, its CR and this terminator.
    lineBuffer_[n] = '\0';
  }
  clearAssembly();
}

bool SerialPort::enqueue(const char* line) {
  uint32_t write = queueWrite_;
  for (uint32_t i = 0; i < kSerialBufferSize; ++i) {
    const char byte = line[i];
    queue_[write] = byte;
    write = (write + 1) % kSerialBufferSize;
    // One slot stays free, because equal positions mean an empty queue; at most 1023 bytes are
    // held.
    if (write == queueRead_) return false;  // full: the line is dropped
    if (byte == kCr) {
      // The write position is published only once the CR is in, so a line dropped halfway leaves
      // nothing for takeQueued to see.
      queueWrite_ = write;
      return true;
    }
  }
  return false;  // no CR: not a line
}

void SerialPort::setAside() {
  (void)enqueue(assembly_);
  clearAssembly();
}

bool SerialPort::takeQueued() {
  if (queueRead_ == queueWrite_) return false;
  uint32_t n = 0;
  while (queueRead_ != queueWrite_ && n < kSerialBufferSize - 1) {
    const char byte = queue_[queueRead_];
    queueRead_ = (queueRead_ + 1) % kSerialBufferSize;
    lineBuffer_[n++] = byte;
    if (byte == kCr) {
      lineBuffer_[n] = '\0';
      return true;
    }
  }
  lineBuffer_[n] = '\0';
  return false;
}

bool SerialPort::readLine(const char*& line) {
  const platform::MutexGuard guard(lock_);
  // Set even when the call returns false. It points at the port's one line buffer, so the next
  // line read overwrites the text.
  line = lineBuffer_;
  // Queued lines arrived before anything still in assembly_, so they go first.
  if (takeQueued()) return true;
  if (!assemble()) return false;
  moveLine();
  return true;
}

bool SerialPort::readArrivedLine(const char*& line) {
  const platform::MutexGuard guard(lock_);
  line = lineBuffer_;
  // Passes over the queue, so a line put back with setAsideLine is not handed out here again;
  // readLine delivers it.
  if (!assemble()) return false;
  moveLine();
  return true;
}

void SerialPort::setAsideLine() {
  const platform::MutexGuard guard(lock_);
  (void)enqueue(lineBuffer_);
}

void SerialPort::clearLine() {
  const platform::MutexGuard guard(lock_);
  std::memset(lineBuffer_, 0, sizeof lineBuffer_);
}

template <typename IsReply>
bool SerialPort::transact(const char* command, uint32_t timeoutMs, IsReply&& isReply) {
  // Started before the lock is taken, so waiting for another transaction uses up the time-out.
  const uint32_t start = platform::tickCount();
  const platform::MutexGuard guard(lock_);
  (void)writeText(command);
  for (;;) {
    if (assemble()) {
      // assembly_ may hold the start of a line that arrived before the command; once complete it
      // is tested like any other.
      if (isReply(static_cast<const char*>(assembly_), assemblyPos_ + 1)) {
        clearAssembly();
        return true;
      }
      // Not the reply: queued for readLine instead of being lost, unless the queue is full.
      setAside();
    } else {
      platform::sleepMs(kTransactionPollMs);
    }
    // Checked after each attempt, so one attempt is made even with a time-out of 0.
    if (platform::elapsedSince(start) >= timeoutMs) return false;
  }
}

bool SerialPort::sendAndAwaitEmptyReply(const char* command, uint32_t timeoutMs) {
  return transact(command, timeoutMs, [](const char* line, uint32_t) { return line[0] == kCr; });
}

bool SerialPort::sendAndAwaitNumber(const char* command, double& value, uint32_t timeoutMs) {
  return transact(command, timeoutMs,
                  [&value](const char* line, uint32_t length) { return convertsWholly(line, length, value); });
}

void SerialPort::waitForInput(uint32_t milliseconds) {
  if (!isOpen_) {
    platform::sleepMs(milliseconds);
    return;
  }
  const uint32_t start = platform::tickCount();
  const platform::SerialWait wait = device_.waitReadable(platform::scaledMicroseconds(milliseconds));
  if (wait == platform::SerialWait::HungUp || wait == platform::SerialWait::Failed) {
    // No input will come: pace the caller as a plain sleep would.
    const uint32_t elapsed = platform::elapsedSince(start);
    if (elapsed < milliseconds) platform::sleepMs(milliseconds - elapsed);
  }
}

platform::SerialWait SerialPort::awaitInput(int64_t realMicroseconds) {
  if (!isOpen_) return platform::SerialWait::Failed;
  const platform::SerialWait wait = device_.waitReadable(realMicroseconds);
  // The wait itself holds no lock, so transactions can go on meanwhile.
  if (wait != platform::SerialWait::HungUp) return wait;
  // Under both locks, so that no transaction or reply uses the device while
  // it goes away.
  const platform::MutexGuard guard(lock_);
  std::lock_guard<std::mutex> writeGuard(writeLock_);
  // Checked again under the locks, since the port may have been closed while this thread waited
  // for them.
  if (isOpen_) {
    printFailure(kErrorHungUp, EIO);
    (void)close();
    hungUp_ = true;
  }
  return platform::SerialWait::HungUp;
}

int SerialPort::reopen() {
  const platform::MutexGuard guard(lock_);
  std::lock_guard<std::mutex> writeGuard(writeLock_);
  // A device that is still absent prints no message, so this can be called repeatedly; hungUp_
  // then stays set.
  if (openDevice(false) != 0) return -1;
  // Drops a line half received before the hang-up, which would otherwise be joined to the first
  // new bytes. Lines in queue_ are kept.
  clearAssembly();
  hungUp_ = false;
  return 0;
}

}  // namespace varnex
