// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SMBus host controller of q35's ICH9 south bridge (PCI 00:1f.3,
// 8086:2930), driven through its registers: SMBus read-byte-data and
// write-byte-data with bounded time limits, and the write-cycle wait of an
// EEPROM (ACK polling). Needs no firmware: the hardware is reached through
// HardwareAccess (port I/O and a microsecond stall), which the port fills
// with x86 port I/O and the boot services' Stall and the host tests with a
// simulated controller (Tests/SmbusPort).
//
// PCI resources. At DXE dispatch the firmware has not enumerated PCI yet
// (OVMF does it in BDS), so the controller's I/O BAR may be unassigned;
// enumeration may later move it. Every transaction therefore starts by
// reading the controller's configuration back (CF8/CFC): an unassigned BAR
// gets the fixed range kOwnIoBase, the current BAR is used as it is, and I/O
// decoding and the host enable are switched on when something turned them
// off. What a board's early code does before its PCI enumeration, done at
// every transaction.
//
// Register layout: Intel I/O Controller Hub 9 datasheet, "SMBus Controller
// Registers" (I/O, relative to SMB_BASE) and its PCI configuration (SMB_BASE
// at 0x20, HOSTC at 0x40).
#pragma once

#include "Uefi/UefiBaseTypes.h"

namespace SmbusPort {

// How the controller is reached.
struct HardwareAccess {
  VOID *Context;
  UINT8 (*In8)(VOID *Context, UINT16 Port);
  void (*Out8)(VOID *Context, UINT16 Port, UINT8 Value);
  UINT32 (*In32)(VOID *Context, UINT16 Port);
  void (*Out32)(VOID *Context, UINT16 Port, UINT32 Value);
  void (*Stall)(VOID *Context, UINTN Microseconds);
};

// PCI configuration mechanism #1.
inline constexpr UINT16 kPciConfigAddressPort = 0xCF8;
inline constexpr UINT16 kPciConfigDataPort = 0xCFC;

// The controller and its configuration registers.
inline constexpr UINT32 kControllerBus = 0, kControllerDevice = 0x1F, kControllerFunction = 3;
inline constexpr UINT32 kControllerId = 0x29308086; // device 2930, vendor 8086
inline constexpr UINT8 kConfigId = 0x00;
inline constexpr UINT8 kConfigCommand = 0x04; // bit 0: I/O space decoding
inline constexpr UINT8 kConfigSmbBase = 0x20; // BAR 4: I/O, 32 bytes, bits 15-5
inline constexpr UINT8 kConfigHostConfig = 0x40;
inline constexpr UINT8 kCommandIoSpace = 0x01;
inline constexpr UINT8 kHostEnable = 0x01;    // HOSTC.HST_EN
inline constexpr UINT8 kHostI2cEnable = 0x04; // HOSTC.I2C_EN: must be clear for SMBus cycles
inline constexpr UINT32 kSmbBaseMask = 0xFFE0;

// The port's own I/O range while no BAR is assigned: 32 bytes below the PCI
// I/O window OVMF hands out (0x6000 and up on q35) and clear of q35's fixed
// devices (ACPI PM at 0x600-0x67F, fw_cfg at 0x510, the debug port 0x402).
// A board takes the range its own early code reserves for the controller.
inline constexpr UINT16 kOwnIoBase = 0x0700;

// Host registers (offsets from SMB_BASE) and their bits.
inline constexpr UINT16 kHostStatus = 0x00;
inline constexpr UINT16 kHostControl = 0x02;
inline constexpr UINT16 kHostCommand = 0x03;
inline constexpr UINT16 kTransmitSlaveAddress = 0x04;
inline constexpr UINT16 kHostData0 = 0x05;
inline constexpr UINT8 kStatusHostBusy = 0x01;
inline constexpr UINT8 kStatusInterrupt = 0x02;   // the transaction completed
inline constexpr UINT8 kStatusDeviceError = 0x04; // no acknowledge (or an illegal command)
inline constexpr UINT8 kStatusBusError = 0x08;    // a collision on the bus
inline constexpr UINT8 kStatusFailed = 0x10;      // the transaction was killed
inline constexpr UINT8 kStatusToClear = 0x3E;     // the write-1-to-clear results and SMBALERT
inline constexpr UINT8 kControlKill = 0x02;
inline constexpr UINT8 kControlByteData = 0x08; // SMB_CMD 010: byte data
inline constexpr UINT8 kControlStart = 0x40;

// Time limits. A transaction of the controller ends within the SMBus
// timeout (25-35 ms); an EEPROM's write cycle (tWR) takes at most 5 ms on
// common 24C0x parts, so ACK polling gives up after twice that.
inline constexpr UINTN kPollMicroseconds = 10;
inline constexpr UINTN kTransactionLimitMicroseconds = 35000;
inline constexpr UINTN kWriteCycleLimitMicroseconds = 10000;
inline constexpr UINTN kAckPollMicroseconds = 100;

enum class BusResult {
  Done,
  NoController,       // nothing answers as 8086:2930 at PCI 00:1f.3
  ControllerBusy,     // the controller was left busy and stayed so
  NoAcknowledge,      // no device answered at the address (or it refused the byte)
  BusError,           // a collision on the bus
  Failed,             // the controller reports the transaction killed
  TimedOut,           // no end within kTransactionLimitMicroseconds (then killed)
  WriteCycleTimedOut, // the part never acknowledged again after a write
  NotStored,          // the part acknowledged the write but holds another byte (write protection)
};

// A short text for a console line ("no acknowledge").
const char *BusResultText(BusResult Result);

class HostController {
public:
  explicit constexpr HostController(const HardwareAccess &Access) : Access_(Access) {}

  // Finds the controller and makes its registers decode (see above);
  // IoBase is the range it now answers at. Each transaction below calls it.
  BusResult Prepare(UINT16 *IoBase, bool *OwnRange);

  // SMBus read-byte-data: Command (the EEPROM offset) at the 7-bit Address.
  BusResult ReadByteData(UINT8 Address, UINT8 Command, UINT8 *Value);
  // SMBus write-byte-data, then the write-cycle wait: ACK polling by
  // read-byte-data of the same offset until the part answers, at most
  // kWriteCycleLimitMicroseconds; the byte it answers must be Value.
  // Polls counts the reads the wait took.
  BusResult WriteByteDataAndWait(UINT8 Address, UINT8 Command, UINT8 Value, UINTN *Polls);

  // The range the last Prepare found (0 before the first).
  UINT16 IoBase() const { return IoBase_; }

private:
  UINT32 ReadConfig32(UINT8 Offset);
  UINT8 ReadConfig8(UINT8 Offset);
  void WriteConfig8(UINT8 Offset, UINT8 Value);
  void WriteConfig32(UINT8 Offset, UINT32 Value);
  BusResult Transaction(UINT8 Address, bool Read, UINT8 Command, UINT8 *Data);
  void Kill(UINT16 Base);

  HardwareAccess Access_;
  UINT16 IoBase_ = 0;
};

} // namespace SmbusPort
