/*
 * Drives a terminal device through one non-blocking descriptor. Line settings travel as a copy:
 * the caller reads the state from the driver, edits it with the setters and writes it back, and
 * only then is a setting that termios cannot express reported. Reads and writes return at once; a
 * caller that has to wait does so through ppoll.
 */
#include "platform/SerialDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace varnex::platform {
namespace {

// Pairs a plain rate with its termios constant, whose numeric value need not equal the rate.
struct SpeedRow {
  uint32_t bitsPerSecond;
  speed_t speed;
};

// Every speed termios names on this machine.
constexpr SpeedRow kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

SerialWait waitFor(int fd, short events, int64_t microseconds) {
  if (fd < 0) {
    errno = EBADF;
    return SerialWait::Failed;
  }
  // A negative time becomes a plain poll, since ppoll rejects a negative limit.
  if (microseconds < 0) microseconds = 0;
  timespec limit{};
  limit.tv_sec = static_cast<time_t>(microseconds / 1000000);
  // The remainder is in microseconds and the field in nanoseconds: 2500000 gives 2 s and 500000000
  // ns.
  limit.tv_nsec = static_cast<long>((microseconds % 1000000) * 1000);
  pollfd entry{fd, events, 0};
  int n;
  do {
    n = ::ppoll(&entry, 1, &limit, nullptr);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return SerialWait::Failed;
  if (n == 0) return SerialWait::TimedOut;
  // A line that has hung up also reports input (its end of file).
  if ((entry.revents & POLLHUP) != 0) return SerialWait::HungUp;
  if ((entry.revents & events) != 0) return SerialWait::Ready;
  // ppoll itself succeeded here and set no errno, so a cause is supplied: EBADF for a descriptor
  // that is not open, EIO for a line error.
  errno = (entry.revents & POLLNVAL) != 0 ? EBADF : EIO;
  return SerialWait::Failed;
}

}  // namespace

void SerialState::makeRaw() {
  attributes.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IUCLC);
  attributes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  attributes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  attributes.c_cflag |= static_cast<tcflag_t>(CREAD | CLOCAL);
}

void SerialState::setBaudRate(uint32_t bitsPerSecond) {
  for (const SpeedRow& row : kSpeeds) {
    if (row.bitsPerSecond == bitsPerSecond) {
      cfsetispeed(&attributes, row.speed);
      cfsetospeed(&attributes, row.speed);
      return;
    }
  }
  // The attributes keep their old speed. The refusal outlasts later valid setter calls and is
  // cleared only by readState.
  refusal = EINVAL;
}

uint32_t SerialState::baudRate() const {
  // Looks at the output speed only; setBaudRate gives both directions the same one.
  const speed_t speed = cfgetospeed(&attributes);
  for (const SpeedRow& row : kSpeeds)
    if (row.speed == speed) return row.bitsPerSecond;
  return 0;
}

void SerialState::setParity(char parity) {
  switch (parity) {
    case 'N':
      attributes.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
      attributes.c_iflag &= ~static_cast<tcflag_t>(INPCK);
      break;
    case 'E':
      attributes.c_cflag |= PARENB;
      attributes.c_cflag &= ~static_cast<tcflag_t>(PARODD);
      attributes.c_iflag |= INPCK;
      break;
    case 'O':
      attributes.c_cflag |= PARENB | PARODD;
      attributes.c_iflag |= INPCK;
      break;
    default:
      break;
  }
}

void SerialState::setDataBits(uint16_t bits) {
  tcflag_t size;
  switch (bits) {
    case 5:
      size = CS5;
      break;
    case 6:
      size = CS6;
      break;
    case 7:
      size = CS7;
      break;
    case 8:
      size = CS8;
      break;
    default:
      refusal = EINVAL;
      return;
  }
  // CSIZE is a field of several bits, so it is cleared first: OR-ing CS7 onto CS8 would leave CS8.
  attributes.c_cflag = (attributes.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;
}

void SerialState::setStopBits(uint16_t code) {
  switch (code) {
    case 1:
      attributes.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
      break;
    case 2:
    case 3:  // one and a half: termios has only one or two
      attributes.c_cflag |= CSTOPB;
      break;
    default:
      break;
  }
}

SerialDevice::~SerialDevice() {
  if (isOpen()) (void)close();
}

bool SerialDevice::open(const std::string& path) {
  if (isOpen()) {
    errno = EBUSY;
    return false;
  }
  // O_NONBLOCK keeps the open from waiting for a carrier and stays set, which is what makes later
  // reads and writes return at once. O_NOCTTY keeps the device from becoming the controlling
  // terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // Holds the first failure, because the close below may overwrite errno before the caller sees
  // it.
  int cause = 0;
  if (!::isatty(fd)) {
    cause = ENOTTY;
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Another opener holds the device (also a privileged one, which the
    // terminal's exclusive mode would let in).
    cause = errno == EWOULDBLOCK ? EBUSY : errno;
  } else if (::ioctl(fd, TIOCEXCL) != 0) {
    cause = errno;
  }
  if (cause != 0) {
    ::close(fd);
    errno = cause;
    return false;
  }
  // Stored only after every check has passed, so isOpen never reports a device that is not yet
  // locked.
  fd_.store(fd);
  return true;
}

bool SerialDevice::close() {
  // Taking the descriptor and leaving -1 is one atomic step, so of two overlapping calls only one
  // closes it; the other gets EBADF.
  const int fd = fd_.exchange(-1);
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  (void)::ioctl(fd, TIOCNXCL);  // the device may be opened again
  return ::close(fd) == 0;
}

bool SerialDevice::readState(SerialState& state) const {
  state.refusal = 0;
  return ::tcgetattr(fd_.load(), &state.attributes) == 0;
}

bool SerialDevice::writeState(const SerialState& state) {
  const int fd = fd_.load();
  // Tested before the driver is touched, so a refused state changes nothing on the line.
  if (state.refusal != 0) {
    errno = state.refusal;
    return false;
  }
  if (::tcsetattr(fd, TCSANOW, &state.attributes) != 0) return false;
  // tcsetattr succeeds when any part was applied: the speed is checked back.
  termios applied{};
  if (::tcgetattr(fd, &applied) != 0) return false;
  if (cfgetospeed(&applied) != cfgetospeed(&state.attributes)) {
    errno = EINVAL;
    return false;
  }
  // TIOCMBIS raises just the named lines and leaves the other modem bits as they are.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)::ioctl(fd, TIOCMBIS, &lines);  // devices without modem lines refuse it
  return true;
}

bool SerialDevice::readTimeouts(SerialTimeouts& timeouts) const {
  termios attributes{};
  if (::tcgetattr(fd_.load(), &attributes) != 0) return false;
  timeouts.minimumBytes = attributes.c_cc[VMIN];
  timeouts.tenths = attributes.c_cc[VTIME];
  return true;
}

bool SerialDevice::writeTimeouts(const SerialTimeouts& timeouts) {
  const int fd = fd_.load();
  termios attributes{};
  // The current attributes are fetched so that only the two time-out bytes change. A SerialState
  // read before this call still holds the old bytes, and writing it afterwards brings them back.
  if (::tcgetattr(fd, &attributes) != 0) return false;
  attributes.c_cc[VMIN] = timeouts.minimumBytes;
  attributes.c_cc[VTIME] = timeouts.tenths;
  return ::tcsetattr(fd, TCSANOW, &attributes) == 0;
}

bool SerialDevice::purgeInput() { return ::tcflush(fd_.load(), TCIFLUSH) == 0; }

bool SerialDevice::purgeOutput() { return ::tcflush(fd_.load(), TCOFLUSH) == 0; }

long SerialDevice::read(void* buffer, size_t count) {
  const int fd = fd_.load();
  for (;;) {
    const ssize_t n = ::read(fd, buffer, count);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    // Nothing has arrived yet, which is no error. End of file also gives 0, so a caller tells a
    // lost line apart by the HungUp result of waitReadable.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

// May accept fewer bytes than asked: if 100 are given and 60 returned, the caller has to send the
// last 40 itself.
long SerialDevice::write(const void* data, size_t count) {
  const int fd = fd_.load();
  for (;;) {
    const ssize_t n = ::write(fd, data, count);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    // Folds both names into one, so that callers need to test for EAGAIN alone.
    if (errno == EWOULDBLOCK) errno = EAGAIN;
    return -1;
  }
}

SerialWait SerialDevice::waitReadable(int64_t microseconds) const { return waitFor(fd_.load(), POLLIN, microseconds); }

SerialWait SerialDevice::waitWritable(int64_t microseconds) const { return waitFor(fd_.load(), POLLOUT, microseconds); }

}  // namespace varnex::platform
