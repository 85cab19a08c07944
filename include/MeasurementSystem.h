/*
 * MeasurementSystem: the measurement and remote-control library of the
 * Varnex precision thermometer. A host application loads the library and
 * calls these plain C functions; each returns at once unless said otherwise.
 *
 * Booleans are 32-bit: 1 true, 0 false. Texts handed to the host application
 * go into buffers it supplies together with their capacity in bytes
 * (terminator included); the library appends or copies with bounded,
 * truncating operations.
 */
#ifndef VARNEX_MEASUREMENT_SYSTEM_H
#define VARNEX_MEASUREMENT_SYSTEM_H

#include <stdint.h>

#if defined(VARNEX_BUILDING_LIBRARY)
#define VARNEX_EXPORT __attribute__((visibility("default")))
#else
#define VARNEX_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t VarnexBool;

/* ---- Settings of the host application's own measurement setup ----------
 * No lock is taken; call them from one thread. */

/* Measurement function: 0 voltage, 1 current, 2 resistance, 3 temperature
 * (stored unchecked). */
VARNEX_EXPORT void SetUnits(uint32_t code);
VARNEX_EXPORT uint32_t GetUnits(void);
/* Channel 1..3 (internal inputs) or 10..47 of a scanner that was found.
 * Returns 1 stored, 0 refused (the channel stays as it was). */
VARNEX_EXPORT VarnexBool SetChannel(int32_t channel);
VARNEX_EXPORT int32_t GetChannel(void);
/* Nonzero raises the excitation current by the square root of 2. */
VARNEX_EXPORT void SetRoot2Current(VarnexBool on);
VARNEX_EXPORT VarnexBool GetRoot2Current(void);
/* Resistance range code 0..5 (115, 460, 1700, 55000, 220000, 500000 ohm),
 * stored unchecked. */
VARNEX_EXPORT void SetRange(uint32_t code);
VARNEX_EXPORT uint32_t GetRange(void);
/* 3 or 4 wires; returns 1 stored, 0 refused. */
VARNEX_EXPORT VarnexBool SetWires(uint32_t wires);
VARNEX_EXPORT uint32_t GetWires(void);

/* ---- Identification --------------------------------------------------- */

/* Appends the identification text "Ostrovan,<model>,<serial>,4.0.0" (no
 * carriage return) to the terminated text already in `buffer`, whose size in
 * bytes *capacity gives (only read). Returns 0 when the text fitted, nonzero
 * when it was cut. */
VARNEX_EXPORT int32_t GetID(char* buffer, const uint32_t* capacity);

/* ---- Command channels --------------------------------------------------
 * Each start export starts one thread serving SCPI on the given port; it
 * returns 0 while that channel runs. The stop exports only request the stop
 * and return 1 at once; the running flag reads 0 once the thread has ended. */

VARNEX_EXPORT VarnexBool StartSerialProcessingA(uint32_t comPort);
VARNEX_EXPORT VarnexBool StartSerialProcessingB(uint32_t comPort);
VARNEX_EXPORT VarnexBool StopSerialProcessingA(void);
VARNEX_EXPORT VarnexBool StopSerialProcessingB(void);
VARNEX_EXPORT VarnexBool IsSerialProcessingARunning(void);
VARNEX_EXPORT VarnexBool IsSerialProcessingBRunning(void);

/* TCP port 1..65535; one client at a time. */
VARNEX_EXPORT VarnexBool StartEthernetProcessing(uint32_t tcpPort);
VARNEX_EXPORT VarnexBool StopEthernetProcessing(void);
VARNEX_EXPORT VarnexBool IsEthernetProcessingRunning(void);

/* ---- Measurement with the host application's own setup -----------------
 * Each measurement runs to its end under the instrument's measurement lock,
 * so it never interleaves with one of a command channel; it blocks for the
 * measurement's time (about 0.3 s for a 4-wire resistance or a voltage,
 * twice that for 3 wires, 0.16 s for a current). */

/* Measures what the settings above ask for on their channel: resistance
 * (ohm), voltage (volt) or current on channel 3 (milliampere). Returns 1
 * when the reading is stored (GetResult), 0 when the function cannot be
 * measured on that channel (current off channel 3, anything but current on
 * channel 3, a range code outside 0..5; the stored reading is kept), -1 when
 * a scanner did not acknowledge (the stored reading becomes 0.0). */
VARNEX_EXPORT int32_t Initiate(void);
/* The reading stored by the last Initiate in *value; a null `value` is
 * ignored. */
VARNEX_EXPORT void GetResult(double* value);
/* The reference-junction temperature of `channel` in degrees Celsius into
 * *value: the instrument's own sensor for 1..3, the scanner's for a scanner
 * channel. Returns 1 measured, 0 for an invalid channel or a scanner that
 * did not answer (*value unchanged). A null `value` returns 0 and measures
 * nothing. */
VARNEX_EXPORT int32_t GetRjTemperature(int32_t channel, double* value);

/* ---- Scanners ------------------------------------------------------------ */

/* Starts a new scanner search on every running serial channel and waits up
 * to 3 s for it: 1 finished, 0 timed out. */
VARNEX_EXPORT int32_t OrvalinkFind(void);
/* Scanners found (0..4), -1 when scanners answered on both serial channels,
 * -2 when the search did not finish within 3 s. */
VARNEX_EXPORT int32_t OrvalinkCount(void);
/* Appends the serial number (or version) of scanner index+1 to `buffer`.
 * Returns 0 appended, -1 capacity too small (nothing appended), -2 no such
 * scanner ("channel not found" appended). *capacity is only read. */
VARNEX_EXPORT int32_t GetScannerSerialNumber(uint32_t index, char* buffer, uint32_t* capacity);
VARNEX_EXPORT int32_t GetScannerVersion(uint32_t index, char* buffer, uint32_t* capacity);

/* ---- Host application link ---------------------------------------------
 * The library cannot call the host application; a command that needs its
 * probe database or its conversions leaves a request in the Postbox and
 * waits (as long as it takes) until the host application, polling, has
 * fetched the request and left a response. None of these takes a lock. */

/* 1 while the instrument is in remote mode (a client sent REMote). */
VARNEX_EXPORT VarnexBool GetRemoteStatus(void);
/* Leaves remote mode. */
VARNEX_EXPORT void SetLocal(void);
/* 1 while a request waits for the host application, else 0. */
VARNEX_EXPORT VarnexBool PollForCommand(void);
/* Fetches the request: its command name (for example "COUNT_Q", at most 63
 * characters) into `command`, the low 8 bits of its probe index (1..127, 0
 * when it concerns no probe) into the byte at `probe`, and its parameter (at
 * most 63 characters) into `parameter`. Both texts need 64 bytes. Returns 0
 * when the parameter fitted, nonzero when it was cut. */
VARNEX_EXPORT int32_t GetCommandStrings(char* command, char* probe, char* parameter);
/* Answers the request with the same command name, the same probe index (the
 * byte at `probe`, taken as signed) and the answer text ended by a carriage
 * return (empty for a store); at most 127 characters of it are kept. */
VARNEX_EXPORT void SetResponseStrings(const char* command, const char* probe, const char* parameter);

/* Reports a reading of `channel` (0 is ignored) as two texts; a client
 * waiting with MONitor<channel>? receives "first,second" (at most 127
 * characters). */
VARNEX_EXPORT void ReportMeasurement(uint32_t channel, const char* first, const char* second);

/* Extensions of the host application link, beyond the instrument's 49
 * exports: a host application may wait for a request instead of polling
 * PollForCommand (which keeps working as before; a host that only polls is
 * served alike). The library wakes a waiting command as soon as the host
 * application answers, however it learnt of the request. */

/* Waits until a request waits for the host application, `milliseconds` pass
 * (scaled by VARNEX_TIME_SCALE; 0xFFFFFFFF: no time-out) or
 * CancelWaitForCommand is called, then returns what PollForCommand would: 1
 * when a request waits, else 0. Several threads may wait at once. */
VARNEX_EXPORT VarnexBool WaitForCommand(uint32_t milliseconds);
/* Ends every WaitForCommand waiting now (each returns at once). When none is
 * waiting, the next WaitForCommand returns at once instead, so that a stop
 * made just before a wait begins is not missed. */
VARNEX_EXPORT void CancelWaitForCommand(void);
/* ---- Calibration ---------------------------------------------------------
 * The calibration constants, their identification texts and the two
 * passwords (slot 0 the probe database's, slot 1 the calibration's). These
 * do not look at the calibration lock: guarding the host application's own
 * calibration screens (for example with IsPasswordValid) is its business.
 * Each change that the library accepts is stored as one more line of the
 * calibration history on the SD card. Texts are cut to 127 characters; a
 * null text counts as the empty text unless said otherwise. A null pointer
 * to a value makes a setter refuse (0, nothing changed) and a getter write
 * nothing; a null buffer or capacity, or a capacity of 0, writes nothing. */

/* Sets the identification texts that the next stored line will carry (not
 * stored by itself). Returns 0, or 80 when the temperature text was cut. */
VARNEX_EXPORT int32_t SetCalIdentification(const char* name, const char* company, const char* location,
                                           const char* temperature);
/* Appends "name,company,location,temperature" of those texts to the text
 * already in `buffer` (bounded by *capacity, only read). */
VARNEX_EXPORT void GetCalIdentification(char* buffer, const uint32_t* capacity);
/* 1 when every constant has been adjusted; 0 otherwise, and *code (when not
 * null) receives the status mask of the adjusted constants (0x3FF is all). */
VARNEX_EXPORT int32_t IsCalibrationValid(uint32_t* code);
/* 1 when `password` opens the slot (its own password, the master password or
 * the recovery password of its recovery key); 0 otherwise and for a null
 * password. */
VARNEX_EXPORT int32_t IsPasswordValid(const char* password, int32_t slot);
/* Sets the slot's password (no old password, no minimum length) and stores
 * the record. Returns 1 when the record was stored, 0 when it was not (the
 * new password is then in force in memory only); a null password changes
 * nothing and returns 0. */
VARNEX_EXPORT int32_t ChangePassword(const char* password, int32_t slot);
/* Writes the slot's recovery key (at most 8 lowercase hexadecimal
 * characters) into `buffer`: the empty text when *capacity is below 9,
 * nothing for a slot other than 0 and 1. */
VARNEX_EXPORT void GetPasswordRecoveryKey(char* buffer, const uint32_t* capacity, int32_t slot);

/* The setters check the value against its limit (resistance gains 0.99 to
 * 1.01, voltage and current gains 0.98 to 1.02, voltage offsets at most 1e-5
 * V in magnitude on input channels 1 and 2, RJC offsets at most 10.0 in
 * magnitude) and return 1 when the value is in force, 0 when it was refused
 * (nothing changed). A value whose history line could not be written is in
 * force all the same (1), and the next line that is stored carries it; the
 * host application tells it by comparing the values in force with the last
 * line of the history on the card. */
/* Range 0..5 (115, 460, 1700, 55000, 220000, 500000 ohm), current 0 normal or
 * 1 root-2 (range 5 has one gain, for either current). */
VARNEX_EXPORT int32_t SetResistanceGain(uint32_t range, uint32_t current, const double* gain, const char* note);
/* Current 0 normal, nonzero root-2; a range above 5 writes nothing. */
VARNEX_EXPORT void GetResistanceGain(uint32_t range, uint32_t current, double* gain);
VARNEX_EXPORT int32_t SetVoltageGain(const double* gain, const char* note1, const char* note2);
VARNEX_EXPORT void GetVoltageGain(double* gain);
/* Input channel 1 or 2, offset in volts. */
VARNEX_EXPORT int32_t SetVoltageOffset(uint32_t channel, const double* offset);
/* Channels other than 1 and 2 read 0.0. Returns 1 (0 for a null pointer). */
VARNEX_EXPORT int32_t GetVoltageOffset(uint32_t channel, double* offset);
VARNEX_EXPORT int32_t SetCurrentGain(const double* gain, const char* note);
VARNEX_EXPORT void GetCurrentGain(double* gain);
/* Internal channels 1..3 share one offset, stored with its three notes; for a
 * channel of a scanner that was found the offset is sent to that scanner
 * (notes unused; 1 when it acknowledged, 0 when it did not answer twice).
 * Other channels: 0. */
VARNEX_EXPORT int32_t SetRJCOffset(int32_t channel, const double* offset, const char* note1, const char* note2,
                                   const char* note3);
/* The internal offset, or the one a found scanner reports for its channel:
 * 1 read, 0 for another channel or a scanner that did not answer (nothing
 * written). */
VARNEX_EXPORT int32_t GetRJCOffset(int32_t channel, double* offset);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VARNEX_MEASUREMENT_SYSTEM_H */
