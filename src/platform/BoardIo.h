#pragma once
// Call contract of the board I/O libraries: the GPIO lines and the SPI bus
// that reach the analog front-end. The library only calls these functions;
// a board library implements them (on this machine the simulated board,
// libvarnex_simboard).
//
// GPIO: every call names port 1. Lines 3 and 4 are outputs held high, line 5
// is the select of the current-input converter (low only around its
// exchanges), line 6 the strobe that latches a frame's switch settings, and
// line 8 the data-ready input of the main converter (1 = still converting).
//
// SPI: CSPIExchange exchanges `count` 8-bit words full duplex with the live
// bus configuration, then signals the event named in the packet.

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VARNEX_BOARD_BUILDING)
#define VARNEX_BOARD_API __attribute__((visibility("default")))
#else
#define VARNEX_BOARD_API
#endif

typedef void* GpioHandle;
typedef void* SpiHandle;

// The value of a handle that did not open (all bits set).
#define VARNEX_INVALID_HANDLE ((void*)(intptr_t)-1)

enum { GpioPort = 1, GpioInput = 0, GpioOutput = 1 };

// 40 bytes; fields at offsets 0, 4, ... 36. Word 4 is the clock in hertz,
// byte 8 the bits per word; words 20 and 24 are 1 while the reference-
// junction sensor is read.
typedef struct BusConfig {
  uint8_t enable;  // offset 0: 1
  uint8_t reserved0[3];
  uint32_t clockHz;     // offset 4: 100000
  uint8_t bitsPerWord;  // offset 8: 8
  uint8_t reserved1[3];
  uint32_t word12;  // offset 12: 0
  uint32_t word16;  // offset 16: 0
  uint32_t word20;  // offset 20: 0, 1 while the RJC sensor is read
  uint32_t word24;  // offset 24: 0, 1 while the RJC sensor is read
  uint8_t byte28;   // offset 28: 0
  uint8_t reserved2[3];
  uint32_t word32;  // offset 32: 0
  uint32_t word36;  // offset 36: 1
} BusConfig;

// One exchange. On the instrument these are six 32-bit fields; here the
// pointers have the machine's own width, in the same order.
typedef struct ExchangePacket {
  BusConfig* config;          // the live configuration
  const uint8_t* transmit;    // `count` bytes sent
  uint8_t* receive;           // `count` bytes received
  uint32_t count;             // 8-bit words to exchange
  const char16_t* eventName;  // completion event, u"ExchangeEvent"
  uint32_t eventNameBytes;    // byte length of the name with its terminator (28)
} ExchangePacket;

VARNEX_BOARD_API GpioHandle GpioOpenHandle(void);
VARNEX_BOARD_API int32_t GpioSetupPin(GpioHandle handle, uint32_t port, uint32_t line, uint32_t direction);
VARNEX_BOARD_API int32_t GpioSetOutput(GpioHandle handle, uint32_t port, uint32_t line, uint32_t level);
VARNEX_BOARD_API uint32_t GpioGetInput(GpioHandle handle, uint32_t port, uint32_t line);

VARNEX_BOARD_API SpiHandle CSPIOpenHandle(const char16_t* name);
VARNEX_BOARD_API int32_t CSPIExchange(SpiHandle handle, ExchangePacket* packet);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(BusConfig) == 40, "BusConfig is 40 bytes");
#endif
