// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "SmbusHost.h"

namespace SmbusPort {

const char *BusResultText(BusResult Result) {
  switch (Result) {
  case BusResult::Done:
    return "done";
  case BusResult::NoController:
    return "no SMBus host controller 8086:2930 at PCI 00:1f.3";
  case BusResult::ControllerBusy:
    return "the host controller was left busy";
  case BusResult::NoAcknowledge:
    return "no acknowledge";
  case BusResult::BusError:
    return "bus error (collision)";
  case BusResult::Failed:
    return "the transaction failed (killed)";
  case BusResult::TimedOut:
    return "the transaction did not end in its time limit";
  case BusResult::WriteCycleTimedOut:
    return "the part did not acknowledge again within the write-cycle limit";
  case BusResult::NotStored:
    return "the part acknowledged the write but reads back another byte (write-protected?)";
  }
  return "unknown";
}

UINT32 HostController::ReadConfig32(UINT8 Offset) {
  const UINT32 Address = 0x80000000U | (kControllerBus << 16) | (kControllerDevice << 11) |
                         (kControllerFunction << 8) | (Offset & 0xFCU);
  Access_.Out32(Access_.Context, kPciConfigAddressPort, Address);
  return Access_.In32(Access_.Context, kPciConfigDataPort);
}

UINT8 HostController::ReadConfig8(UINT8 Offset) {
  return static_cast<UINT8>(ReadConfig32(Offset) >> ((Offset & 3U) * 8));
}

void HostController::WriteConfig8(UINT8 Offset, UINT8 Value) {
  const UINT32 Address = 0x80000000U | (kControllerBus << 16) | (kControllerDevice << 11) |
                         (kControllerFunction << 8) | (Offset & 0xFCU);
  Access_.Out32(Access_.Context, kPciConfigAddressPort, Address);
  // One byte: a 32-bit write at the command register would also write the
  // status register's write-1-to-clear bits.
  Access_.Out8(Access_.Context, static_cast<UINT16>(kPciConfigDataPort + (Offset & 3U)), Value);
}

void HostController::WriteConfig32(UINT8 Offset, UINT32 Value) {
  const UINT32 Address = 0x80000000U | (kControllerBus << 16) | (kControllerDevice << 11) |
                         (kControllerFunction << 8) | (Offset & 0xFCU);
  Access_.Out32(Access_.Context, kPciConfigAddressPort, Address);
  Access_.Out32(Access_.Context, kPciConfigDataPort, Value);
}

BusResult HostController::Prepare(UINT16 *IoBase, bool *OwnRange) {
  *OwnRange = false;
  if (ReadConfig32(kConfigId) != kControllerId) {
    return BusResult::NoController;
  }
  UINT16 Base = static_cast<UINT16>(ReadConfig32(kConfigSmbBase) & kSmbBaseMask);
  if (Base == 0) {
    WriteConfig32(kConfigSmbBase, UINT32{kOwnIoBase} | 1U);
    Base = kOwnIoBase;
    *OwnRange = true;
  }
  const UINT8 Command = ReadConfig8(kConfigCommand);
  if ((Command & kCommandIoSpace) == 0) {
    WriteConfig8(kConfigCommand, static_cast<UINT8>(Command | kCommandIoSpace));
  }
  const UINT8 Host = ReadConfig8(kConfigHostConfig);
  if ((Host & (kHostEnable | kHostI2cEnable)) != kHostEnable) {
    WriteConfig8(kConfigHostConfig,
                 static_cast<UINT8>((Host | kHostEnable) & static_cast<UINT8>(~kHostI2cEnable)));
  }
  IoBase_ = Base;
  *IoBase = Base;
  return BusResult::Done;
}

void HostController::Kill(UINT16 Base) {
  Access_.Out8(Access_.Context, static_cast<UINT16>(Base + kHostControl), kControlKill);
  Access_.Stall(Access_.Context, kPollMicroseconds);
  Access_.Out8(Access_.Context, static_cast<UINT16>(Base + kHostControl), 0);
  Access_.Out8(Access_.Context, static_cast<UINT16>(Base + kHostStatus), kStatusToClear);
}

BusResult HostController::Transaction(UINT8 Address, bool Read, UINT8 Command, UINT8 *Data) {
  UINT16 Base = 0;
  bool OwnRange = false;
  const BusResult Prepared = Prepare(&Base, &OwnRange);
  if (Prepared != BusResult::Done) {
    return Prepared;
  }
  const auto Register = [Base](UINT16 Offset) { return static_cast<UINT16>(Base + Offset); };
  const auto Status = [this, &Register] {
    return Access_.In8(Access_.Context, Register(kHostStatus));
  };

  // Another user (or an interrupted transaction) may have left it busy.
  UINTN Waited = 0;
  while ((Status() & kStatusHostBusy) != 0) {
    if (Waited >= kTransactionLimitMicroseconds) {
      Kill(Base);
      return BusResult::ControllerBusy;
    }
    Access_.Stall(Access_.Context, kPollMicroseconds);
    Waited += kPollMicroseconds;
  }
  // Old results first: the controller starts no transaction while one is set.
  Access_.Out8(Access_.Context, Register(kHostStatus), kStatusToClear);
  Access_.Out8(Access_.Context, Register(kTransmitSlaveAddress),
               static_cast<UINT8>((UINT32{Address} << 1) | (Read ? 1U : 0U)));
  Access_.Out8(Access_.Context, Register(kHostCommand), Command);
  if (!Read) {
    Access_.Out8(Access_.Context, Register(kHostData0), *Data);
  }
  Access_.Out8(Access_.Context, Register(kHostControl),
               static_cast<UINT8>(kControlStart | kControlByteData));

  constexpr UINT8 kEnded = kStatusInterrupt | kStatusDeviceError | kStatusBusError | kStatusFailed;
  UINT8 Seen = 0;
  for (Waited = 0;; Waited += kPollMicroseconds) {
    Seen = Status();
    if ((Seen & kStatusHostBusy) == 0 && (Seen & kEnded) != 0) {
      break;
    }
    if (Waited >= kTransactionLimitMicroseconds) {
      Kill(Base);
      return BusResult::TimedOut;
    }
    Access_.Stall(Access_.Context, kPollMicroseconds);
  }
  Access_.Out8(Access_.Context, Register(kHostStatus), static_cast<UINT8>(Seen & kStatusToClear));
  if ((Seen & kStatusFailed) != 0) {
    return BusResult::Failed;
  }
  if ((Seen & kStatusBusError) != 0) {
    return BusResult::BusError;
  }
  if ((Seen & kStatusDeviceError) != 0) {
    return BusResult::NoAcknowledge;
  }
  if (Read) {
    *Data = Access_.In8(Access_.Context, Register(kHostData0));
  }
  return BusResult::Done;
}

BusResult HostController::ReadByteData(UINT8 Address, UINT8 Command, UINT8 *Value) {
  UINT8 Byte = 0;
  const BusResult Result = Transaction(Address, true, Command, &Byte);
  if (Result == BusResult::Done) {
    *Value = Byte;
  }
  return Result;
}

BusResult HostController::WriteByteDataAndWait(UINT8 Address, UINT8 Command, UINT8 Value,
                                               UINTN *Polls) {
  *Polls = 0;
  UINT8 Byte = Value;
  const BusResult Written = Transaction(Address, false, Command, &Byte);
  if (Written != BusResult::Done) {
    return Written;
  }
  // While it programs the byte an EEPROM acknowledges nothing; the first
  // read it answers ends the write cycle and shows what it stored.
  for (UINTN Waited = 0;; Waited += kAckPollMicroseconds) {
    ++*Polls;
    const BusResult Polled = Transaction(Address, true, Command, &Byte);
    if (Polled == BusResult::Done) {
      return Byte == Value ? BusResult::Done : BusResult::NotStored;
    }
    if (Polled != BusResult::NoAcknowledge) {
      return Polled;
    }
    if (Waited >= kWriteCycleLimitMicroseconds) {
      return BusResult::WriteCycleTimedOut;
    }
    Access_.Stall(Access_.Context, kAckPollMicroseconds);
  }
}

} // namespace SmbusPort
