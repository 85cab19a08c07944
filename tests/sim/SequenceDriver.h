#pragma once
// A test-only driver of the simulated board: it performs the instrument's
// measurement sequences step by step with the board calls themselves (frame
// bytes, strobes, data-ready polling, bus configuration), so that the
// front-end model can be checked against the exact arithmetic of the
// measurement without the library. It keeps the frame and the applied state
// between measurements as the instrument does.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/BoardIo.h"
#include "platform/Time.h"
#include "sim/board/SimBoard.h"

namespace varnex::test {

class SequenceDriver {
 public:
  // The frame bytes: T[0..4] sent, R[0..4] received by the last exchange.
  uint8_t T[5] = {};
  uint8_t R[5] = {};
  // The applied state of the last switched measurement.
  int appliedChannel = 1;
  unsigned appliedFunction = 2;
  unsigned appliedRange = 1;
  bool appliedRoot2 = false;
  // The calibration record's model is "Varnex(0.5)".
  bool halfMilliampModel = false;
  // A scanner command (text without CR) for a scanner channel; true when the
  // scanner acknowledged. By default the relay is switched on the board
  // directly, as a simulated scanner does.
  std::function<bool(const std::string&)> scanner = [](const std::string& command) {
    int channel = 0;
    char mode[8] = {};
    if (std::sscanf(command.c_str(), "ORVA:CLOS%d %7s", &channel, mode) == 2) {
      const std::string m = mode;
      sim::setScannerRelay(1, channel,
                           m == "POS"   ? sim::ScannerRelay::Positive
                           : m == "NEG" ? sim::ScannerRelay::Negative
                                        : sim::ScannerRelay::ThreeWire);
      return true;
    }
    if (std::sscanf(command.c_str(), "ORVA:OPEN%d", &channel) == 1) {
      sim::setScannerRelay(1, channel, sim::ScannerRelay::Open);
      return true;
    }
    return false;
  };
  // Readings of the last resistance or voltage measurement.
  int32_t a = 0, b = 0, c = 0, d = 0;

  // Opens the bus and sets up the lines as the instrument's start-up does.
  SequenceDriver() {
    spi_ = CSPIOpenHandle(u"SPI1:");
    gpio_ = GpioOpenHandle();
    for (uint32_t line : {3u, 4u, 5u, 6u}) GpioSetupPin(gpio_, GpioPort, line, GpioOutput);
    GpioSetupPin(gpio_, GpioPort, 8, GpioInput);
    for (uint32_t line : {3u, 4u, 5u}) GpioSetOutput(gpio_, GpioPort, line, 1);
    GpioSetOutput(gpio_, GpioPort, 6, 0);
    prepared_.enable = 1;
    prepared_.clockHz = 100000;
    prepared_.bitsPerWord = 8;
    prepared_.word36 = 1;
    live_ = prepared_;
  }

  // --- primitives ---
  void exchange(uint32_t count = 5) {
    ExchangePacket packet{&live_, T, R, count, u"ExchangeEvent", 28};
    CSPIExchange(spi_, &packet);
  }
  void strobe() {
    GpioSetOutput(gpio_, GpioPort, 6, 1);
    GpioSetOutput(gpio_, GpioPort, 6, 0);
  }
  void line5(uint32_t level) { GpioSetOutput(gpio_, GpioPort, 5, level); }
  // Returns the number of data-ready reads made.
  int startConversion() {
    exchange();
    platform::sleepMs(126);
    int reads = 1;
    uint32_t busy = GpioGetInput(gpio_, GpioPort, 8);
    while (busy == 1 && reads < 16) {
      platform::sleepMs(5);
      busy = GpioGetInput(gpio_, GpioPort, 8);
      ++reads;
    }
    return reads;
  }
  int32_t decodeMain() const {
    const int32_t top = (R[0] & 0x20) ? (R[0] & 0x1F) : (R[0] & 0x1F) - 32;
    return top * (1 << 24) + R[1] * (1 << 16) + R[2] * (1 << 8) + R[3];
  }
  double decodeCurrent() const {
    const double m = ((R[0] & 0x1F) * 256 + R[1]) * 16 + (R[2] >> 4);
    return (R[0] & 0x20) ? m : m - 131072;
  }
  int32_t decodeRjc() const {
    const int32_t v = (R[0] & 0x3F) * 256 + R[1];
    return (R[0] & 0x20) ? v - 16384 : v;
  }
  void sensorConfig(uint32_t word) {
    prepared_.word20 = word;
    prepared_.word24 = word;
    live_ = prepared_;
  }
  int32_t readRjcSensor() {
    T[2] = static_cast<uint8_t>((T[2] & ~0x03) | 0x01);
    sensorConfig(1);
    exchange();
    strobe();
    T[2] |= 0x02;
    exchange();
    const int32_t value = decodeRjc();
    strobe();
    sensorConfig(0);
    return value;
  }

  // --- the two rules ---
  void applyChannelSelect(int ch) {
    const bool lowRange = appliedFunction == 2 && appliedRange <= 2;
    if (ch == 1) {
      T[4] = static_cast<uint8_t>((T[4] & ~0x0B) | 0x02);
      if (!(appliedChannel == 2 && lowRange)) {
        T[4] |= 0x84;
        T[2] |= 0x10;
        return;
      }
      T[4] &= static_cast<uint8_t>(~0x04);
    } else {
      T[4] = static_cast<uint8_t>((T[4] & ~0x07) | 0x01);
      if (!((appliedChannel == 1 || appliedChannel >= 4) && lowRange)) {
        T[4] |= 0x88;
        T[2] |= 0x10;
        return;
      }
      T[4] &= static_cast<uint8_t>(~0x08);
    }
    if (appliedRoot2) {
      T[4] |= 0x80;
      T[2] |= 0x10;
    } else {
      T[4] &= static_cast<uint8_t>(~0x80);
      T[2] &= static_cast<uint8_t>(~0x10);
    }
  }
  void applyRange(unsigned range) {
    struct Change {
      uint8_t clear, set;
    };
    static constexpr Change kRule[6] = {
        {0x02, 0x20}, {0x32, 0x00}, {0x22, 0x10}, {0x00, 0x23}, {0x30, 0x03}, {0x21, 0x12},
    };
    if (range > 5) return;
    T[3] = static_cast<uint8_t>((T[3] & ~kRule[range].clear) | kRule[range].set);
  }
  double rangeFactor(unsigned range) const {
    static constexpr double kOther[6] = {116.66666666666667, 466.6666666666667,  1750.0,
                                         57733.333333333336, 230933.33333333334, 866000.0};
    static constexpr double kHalf[6] = {233.33333333333334, 933.3333333333334,  1750.0,
                                        57733.333333333336, 230933.33333333334, 866000.0};
    return (halfMilliampModel ? kHalf : kOther)[range];
  }

  // --- measurements (NaN when a scanner did not acknowledge) ---
  // function 2 resistance, 0 voltage.
  bool switchTo(int channel, unsigned function) {
    if (appliedChannel >= 10 && appliedChannel != channel && !scanner("ORVA:OPEN" + std::to_string(appliedChannel))) {
      return false;
    }
    if (channel >= 4 && !scanner("ORVA:CLOS" + std::to_string(channel) + (function == 2 ? " POS" : " NEG"))) {
      return false;
    }
    applyChannelSelect(channel);
    return true;
  }
  void apply(int channel, unsigned function, unsigned range, bool root2) {
    appliedChannel = channel;
    appliedFunction = function;
    appliedRange = range;
    appliedRoot2 = root2;
  }

  // One half pair of a resistance measurement, steps 3 to 7; returns a - b.
  int64_t reversedPair(int32_t& first, int32_t& second) {
    exchange();
    strobe();
    platform::sleepMs(10);
    T[2] |= 0x01;
    startConversion();
    strobe();
    T[2] = static_cast<uint8_t>((T[2] & ~0x01) | 0x08);
    T[3] |= 0x04;
    exchange();
    strobe();
    platform::sleepMs(10);
    startConversion();
    first = decodeMain();
    T[2] |= 0x05;
    T[1] = 0x10;
    exchange();
    second = decodeMain();
    platform::sleepMs(1);
    strobe();
    return static_cast<int64_t>(first) - second;
  }

  double resistance(int channel, unsigned range, bool root2, int wires, double gain = 1.0) {
    if (!switchTo(channel, 2)) return std::nan("");
    T[3] = static_cast<uint8_t>(root2 ? (T[3] | 0x01) : (T[3] & ~0x01));
    applyRange(range);
    T[4] = static_cast<uint8_t>((T[4] & ~0x70) | 0x40);
    T[2] = static_cast<uint8_t>((T[2] & ~0x0F) | 0x02);
    T[3] &= static_cast<uint8_t>(~0x0C);
    T[1] = 0xF0;
    T[0] = 0xA8;
    reversedPair(a, b);
    const double raw = (static_cast<double>(a) - static_cast<double>(b)) * 1.862645149230957e-9;
    double result = raw;
    if (wires == 3) {
      if (channel >= 4) {
        if (!scanner("ORVA:CLOS" + std::to_string(channel) + " 3WIR")) return std::nan("");
      } else {
        T[4] = static_cast<uint8_t>((T[4] & ~0x70) | 0x20);
      }
      T[2] = static_cast<uint8_t>((T[2] & ~0x0F) | 0x02);
      T[3] &= static_cast<uint8_t>(~0x0C);
      T[1] = 0xF0;
      reversedPair(c, d);
      result = 2.0 * raw - (static_cast<double>(c) - static_cast<double>(d)) * 1.862645149230957e-9;
    }
    apply(channel, 2, range, root2);
    return range <= 5 ? result * rangeFactor(range) * gain : result;
  }

  double voltage(int channel) {
    if (!switchTo(channel, 0)) return std::nan("");
    T[4] |= channel == 1 ? 0x58 : 0x54;
    T[3] = static_cast<uint8_t>((T[3] & ~0x2B) | 0x22);
    T[2] = static_cast<uint8_t>((T[2] & ~0x07) | 0x02);
    T[4] &= static_cast<uint8_t>(~0x20);
    T[1] = 0xF0;
    T[0] = 0xA8;
    exchange();
    strobe();
    platform::sleepMs(10);
    T[2] |= 0x01;
    startConversion();
    strobe();
    if (channel >= 4) {
      if (!scanner("ORVA:CLOS" + std::to_string(channel) + " POS")) return std::nan("");
    } else {
      T[3] |= 0x08;
    }
    T[2] &= static_cast<uint8_t>(~0x01);
    exchange();
    strobe();
    platform::sleepMs(10);
    startConversion();
    a = decodeMain();
    T[2] |= 0x05;
    T[1] = 0x10;
    exchange();
    platform::sleepMs(1);
    strobe();
    b = decodeMain();
    apply(channel, 0, appliedRange, appliedRoot2);
    return (static_cast<double>(b) - static_cast<double>(a)) * 0.5 * 0.23333333333333334 * 1.862645149230957e-9;
  }

  double current() {
    T[0] = 0x80;
    line5(0);
    exchange(3);
    line5(1);
    platform::sleepMs(160);
    line5(0);
    exchange(5);
    line5(1);
    return decodeCurrent() * 0.0004673004150390625;
  }

  // The internal reference-junction temperature, with the filtered mean of
  // 100 counts (at most 10 replaced) or one count.
  double junction(bool filtered) {
    T[2] &= static_cast<uint8_t>(~0x04);
    int64_t sum = 0;
    if (filtered) {
      int32_t slots[101] = {};
      for (int i = 1; i <= 100; ++i) sum += slots[i] = readRjcSensor();
      int replaced = 0;
      for (;;) {
        const int64_t mean = sum / 100;
        int worst = 0;
        int64_t difference = 0;
        for (int i = 1; i <= 100; ++i) {
          const int64_t delta = slots[i] > mean ? slots[i] - mean : mean - slots[i];
          if (delta > difference) {
            difference = delta;
            worst = i;
          }
        }
        if (worst == 0 || difference <= 20 || replaced >= 10) break;
        sum -= slots[worst];
        sum += slots[worst] = readRjcSensor();
        ++replaced;
      }
    } else {
      sum = static_cast<int64_t>(readRjcSensor()) * 100;
    }
    T[2] |= 0x04;
    exchange();
    strobe();
    return static_cast<double>(sum) * 0.03125 * 0.01;
  }

 private:
  SpiHandle spi_ = nullptr;
  GpioHandle gpio_ = nullptr;
  BusConfig prepared_{};
  BusConfig live_{};
};

}  // namespace varnex::test
