// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SMBus port's host controller code (Platforms/Smbus/SmbusHost.h)
// against a simulated ICH9 SMBus controller: its PCI configuration behind
// CF8/CFC, its I/O registers where the BAR puts them (and only while I/O
// decoding and the host enable are on), and EEPROMs on its bus. Each fault
// a real bus shows must end in a failure, never in Done; the BAR must be
// followed when it moves; the write-cycle wait must stay bounded.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

#include "SmbusHost.h"

namespace {

using namespace SmbusPort;

class SimulatedController {
public:
  // Faults of the next transactions.
  enum class Fault { None, Collision, NeverEnds, Killed };
  Fault NextFault = Fault::None;
  bool LeftBusy = false;       // HOST_BUSY set with nothing running, until a kill
  UINTN WriteCycleNaks = 0;    // a part NAKs this many transactions after each write
  bool WriteProtected = false; // parts acknowledge writes and keep their bytes
  UINT32 Id = kControllerId;

  std::map<UINT8, std::array<UINT8, 256>> Parts; // 7-bit address -> bytes
  UINT32 Bar = 0;                                // as firmware left it: unassigned
  UINT8 Command = 0;
  UINT8 HostConfig = 0;
  UINTN Stalled = 0; // microseconds
  UINTN Kills = 0;
  UINTN Transactions = 0;

  HardwareAccess Access() {
    return {this,
            [](VOID *C, UINT16 Port) { return static_cast<SimulatedController *>(C)->In8(Port); },
            [](VOID *C, UINT16 Port, UINT8 Value) {
              static_cast<SimulatedController *>(C)->Out8(Port, Value);
            },
            [](VOID *C, UINT16 Port) { return static_cast<SimulatedController *>(C)->In32(Port); },
            [](VOID *C, UINT16 Port, UINT32 Value) {
              static_cast<SimulatedController *>(C)->Out32(Port, Value);
            },
            [](VOID *C, UINTN Microseconds) {
              static_cast<SimulatedController *>(C)->Stalled += Microseconds;
            }};
  }

  UINT16 Base() const { return static_cast<UINT16>(Bar & kSmbBaseMask); }

private:
  UINT32 ConfigAddress_ = 0;
  UINT8 Status_ = 0;
  UINT8 Slave_ = 0, HostCommand_ = 0, Data0_ = 0;
  bool Running_ = false;
  UINTN BusyReads_ = 0;
  std::map<UINT8, UINTN> Programming_; // address -> NAKs left in its write cycle

  bool Decodes() const {
    return (Command & kCommandIoSpace) != 0 &&
           (HostConfig & (kHostEnable | kHostI2cEnable)) == kHostEnable && Base() != 0;
  }
  bool Ours() const { return (ConfigAddress_ & 0xFFFFFF00U) == 0x8000FB00U; } // 00:1f.3

  UINT32 Config32(UINT8 Offset) const {
    switch (Offset) {
    case kConfigId:
      return Id;
    case kConfigCommand:
      return Command;
    case kConfigSmbBase:
      return Bar | 1U;
    case kConfigHostConfig:
      return HostConfig;
    default:
      return 0;
    }
  }

  UINT32 In32(UINT16 Port) {
    if (Port == kPciConfigDataPort) {
      return Ours() ? Config32(static_cast<UINT8>(ConfigAddress_ & 0xFC)) : 0xFFFFFFFFU;
    }
    return 0xFFFFFFFFU;
  }

  void Out32(UINT16 Port, UINT32 Value) {
    if (Port == kPciConfigAddressPort) {
      ConfigAddress_ = Value;
    } else if (Port == kPciConfigDataPort && Ours() && (ConfigAddress_ & 0xFC) == kConfigSmbBase) {
      Bar = Value & kSmbBaseMask;
    } else {
      ADD_FAILURE() << "a 32-bit write the code has no business making, at 0x" << std::hex << Port
                    << " (config 0x" << (ConfigAddress_ & 0xFC) << ")";
    }
  }

  UINT8 In8(UINT16 Port) {
    if (!Decodes() || Port < Base() || Port >= Base() + 32) {
      return 0xFF; // nothing decodes there
    }
    switch (Port - Base()) {
    case kHostStatus:
      if (Running_ && BusyReads_-- == 0) {
        Finish();
      }
      return static_cast<UINT8>(Status_ | (Running_ || LeftBusy ? kStatusHostBusy : 0));
    case kHostData0:
      return Data0_;
    default:
      return 0;
    }
  }

  void Out8(UINT16 Port, UINT8 Value) {
    if (Port >= kPciConfigDataPort && Port < kPciConfigDataPort + 4 && Ours()) {
      const UINT8 Offset =
          static_cast<UINT8>((ConfigAddress_ & 0xFC) + (Port - kPciConfigDataPort));
      if (Offset == kConfigCommand) {
        Command = Value;
      } else if (Offset == kConfigHostConfig) {
        HostConfig = Value;
      } else {
        ADD_FAILURE() << "a config write at 0x" << std::hex << unsigned{Offset};
      }
      return;
    }
    if (!Decodes() || Port < Base() || Port >= Base() + 32) {
      ADD_FAILURE() << "a write to I/O 0x" << std::hex << Port << " where nothing decodes";
      return;
    }
    switch (Port - Base()) {
    case kHostStatus:
      Status_ = static_cast<UINT8>(Status_ & ~Value);
      break;
    case kHostControl:
      if ((Value & kControlKill) != 0) {
        ++Kills;
        Running_ = false;
        NextFault = Fault::None;
        LeftBusy = false;
        Status_ |= kStatusFailed;
      } else if ((Value & kControlStart) != 0) {
        EXPECT_EQ(Value & 0x1C, kControlByteData) << "byte-data transactions only";
        EXPECT_EQ(Status_ & (kStatusInterrupt | kStatusDeviceError | kStatusBusError), 0)
            << "started with an old result set: the controller would not run it";
        ++Transactions;
        Running_ = true;
        BusyReads_ = NextFault == Fault::NeverEnds ? ~UINTN{0} : 1;
      }
      break;
    case kHostCommand:
      HostCommand_ = Value;
      break;
    case kTransmitSlaveAddress:
      Slave_ = Value;
      break;
    case kHostData0:
      Data0_ = Value;
      break;
    default:
      break;
    }
  }

  void Finish() {
    Running_ = false;
    const Fault Now = NextFault;
    NextFault = Fault::None;
    if (Now == Fault::Collision) {
      Status_ |= kStatusBusError;
      return;
    }
    if (Now == Fault::Killed) {
      Status_ |= kStatusFailed;
      return;
    }
    const UINT8 Address = static_cast<UINT8>(Slave_ >> 1);
    const auto Part = Parts.find(Address);
    UINTN &Naks = Programming_[Address];
    if (Part == Parts.end() || Naks > 0) {
      Naks = Naks > 0 ? Naks - 1 : 0;
      Status_ |= kStatusDeviceError;
      return;
    }
    if ((Slave_ & 1) != 0) {
      Data0_ = Part->second[HostCommand_];
    } else {
      if (!WriteProtected) {
        Part->second[HostCommand_] = Data0_;
      }
      Naks = WriteCycleNaks;
    }
    Status_ |= kStatusInterrupt;
  }
};

class SmbusHost : public testing::Test {
protected:
  SmbusHost() {
    Bus.Parts[0x54].fill(0);
    Bus.Parts[0x54][7] = 0x5A;
  }
  SimulatedController Bus;
  HostController Host{Bus.Access()};
};

TEST_F(SmbusHost, AnUnassignedBarGetsThePortsOwnRangeAndTheControllerIsSwitchedOn) {
  UINT8 Value = 0;
  ASSERT_EQ(Host.ReadByteData(0x54, 7, &Value), BusResult::Done);
  EXPECT_EQ(Value, 0x5A);
  EXPECT_EQ(Bus.Base(), kOwnIoBase);
  EXPECT_EQ(Bus.Command & kCommandIoSpace, kCommandIoSpace);
  EXPECT_EQ(Bus.HostConfig & (kHostEnable | kHostI2cEnable), kHostEnable);
}

// PCI enumeration assigns a BAR of its own after the port started, and
// something may switch decoding off: the next transaction follows.
TEST_F(SmbusHost, TheBarIsReadBackBeforeEveryTransaction) {
  UINT8 Value = 0;
  ASSERT_EQ(Host.ReadByteData(0x54, 7, &Value), BusResult::Done);
  Bus.Bar = 0x6000;
  Bus.Command = 0;
  Bus.HostConfig = kHostEnable | kHostI2cEnable;
  Value = 0;
  ASSERT_EQ(Host.ReadByteData(0x54, 7, &Value), BusResult::Done);
  EXPECT_EQ(Value, 0x5A);
  EXPECT_EQ(Host.IoBase(), 0x6000);
  EXPECT_EQ(Bus.Base(), 0x6000) << "an assigned BAR is never replaced";
}

TEST_F(SmbusHost, AWriteIsOnThePartAfterTheWriteCycleAndReadBack) {
  Bus.WriteCycleNaks = 3; // the part is busy programming for three polls
  UINTN Polls = 0;
  ASSERT_EQ(Host.WriteByteDataAndWait(0x54, 40, 0xA5, &Polls), BusResult::Done);
  EXPECT_EQ(Bus.Parts[0x54][40], 0xA5);
  EXPECT_EQ(Polls, 4U);
}

// Every failure of the bus or the controller is a failure, and stays bounded in time.
struct FaultCase {
  const char *Name;
  void (*Arrange)(SimulatedController &);
  bool Write;
  BusResult Expected;
};

const FaultCase kFaults[] = {
    {"NoDeviceAtTheAddressOnRead", [](SimulatedController &B) { B.Parts.erase(0x54); }, false,
     BusResult::NoAcknowledge},
    {"NoDeviceAtTheAddressOnWrite", [](SimulatedController &B) { B.Parts.erase(0x54); }, true,
     BusResult::NoAcknowledge},
    {"Collision",
     [](SimulatedController &B) { B.NextFault = SimulatedController::Fault::Collision; }, false,
     BusResult::BusError},
    {"KilledByTheController",
     [](SimulatedController &B) { B.NextFault = SimulatedController::Fault::Killed; }, true,
     BusResult::Failed},
    {"NeverEnds",
     [](SimulatedController &B) { B.NextFault = SimulatedController::Fault::NeverEnds; }, false,
     BusResult::TimedOut},
    {"LeftBusy", [](SimulatedController &B) { B.LeftBusy = true; }, false,
     BusResult::ControllerBusy},
    {"WriteCycleNeverEnds", [](SimulatedController &B) { B.WriteCycleNaks = 1000000; }, true,
     BusResult::WriteCycleTimedOut},
    {"WriteProtectedPart", [](SimulatedController &B) { B.WriteProtected = true; }, true,
     BusResult::NotStored},
    {"NoController", [](SimulatedController &B) { B.Id = 0xFFFFFFFFU; }, false,
     BusResult::NoController},
};

class BusFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(BusFaults, EndInAFailureWithinTheTimeLimits) {
  const FaultCase &C = GetParam();
  SimulatedController Bus;
  Bus.Parts[0x54].fill(0x11);
  C.Arrange(Bus);
  HostController Host(Bus.Access());
  UINT8 Value = 0x77;
  UINTN Polls = 0;
  const BusResult Result = C.Write ? Host.WriteByteDataAndWait(0x54, 3, 0xA5, &Polls)
                                   : Host.ReadByteData(0x54, 3, &Value);
  EXPECT_EQ(Result, C.Expected) << BusResultText(Result);
  EXPECT_EQ(Value, 0x77) << "a failed read stores nothing";
  // One transaction limit to wait for a busy controller or a transaction,
  // the write-cycle limit for the ACK polling (plus one poll interval each).
  EXPECT_LE(Bus.Stalled, kTransactionLimitMicroseconds + kWriteCycleLimitMicroseconds +
                             kAckPollMicroseconds + 2 * kPollMicroseconds);
  if (C.Expected == BusResult::TimedOut || C.Expected == BusResult::ControllerBusy) {
    EXPECT_EQ(Bus.Kills, 1U) << "a hung transaction is killed so the next one can start";
    // And the controller is usable again afterwards.
    EXPECT_EQ(Host.ReadByteData(0x54, 3, &Value), BusResult::Done);
    EXPECT_EQ(Value, 0x11);
  }
}

INSTANTIATE_TEST_SUITE_P(SmbusHost, BusFaults, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase> &Info) {
                           return std::string(Info.param.Name);
                         });

} // namespace
