// SPDX-License-Identifier: BSD-2-Clause-Patent
// What one boot of the test application plays: the EAIA contents behind the
// asset device, faults the device injects, initial platform settings, an
// optional CON image HOB, services left out, the lookups another component
// makes and the event groups it signals.
//
// The scenario arrives as text, one directive a line ('#' starts a comment,
// numbers and bytes in hexadecimal without prefix):
//   device ser|usr|con <bytes>          area contents (missing bytes are 0)
//   hob <bytes>                         data of a CON image HOB appended to the HOB list
//                                       (zero-padded to a HOB length that is a multiple of 8)
//   decoy <bytes>                       data of a GUID HOB of another name placed before it
//   setting <id> <value>                initial value of a platform setting
//   fail read|write <area|*> <offset|*> that device access returns EFI_DEVICE_ERROR
//   fail read|write call <n>            the n-th ReadByte or WriteByte call (1-based, every
//                                       call counts) returns EFI_DEVICE_ERROR
//   fail read|write from <n>            the n-th call and every later one return it
//   omit device|errorlog|settings       do not publish that service
//   lookup ser|usr|con <tag>            a lookup made after start-up and after each signal
//   signal wipe|ready_to_boot|none      signals, in order (default: wipe, ready_to_boot, wipe;
//                                       none: no signal at all)
//   load buffer|volume                  how the driver is started (default: buffer):
//                                       LoadImage and StartImage on the image, or the
//                                       DXE dispatcher on a firmware volume with the
//                                       image and its dependency expression
#pragma once

#include "Uefi/UefiBaseTypes.h"

namespace FirmwareTest {

constexpr UINTN kAreaCount = 3;
constexpr UINTN kAreaBytes = 256;
constexpr UINTN kMaxHobData = 512;
constexpr UINT32 kAnyValue = 0xFFFFFFFFU;

enum class AreaIndex : UINT8 { Ser = 0, Usr = 1, Con = 2 };

struct FaultRule {
  bool Write;
  UINT32 Area;   // device selector or kAnyValue
  UINT32 Offset; // or kAnyValue
  UINT32 Call;   // when not 0: the call number instead of Area and Offset
  bool From;     // with Call: that call and every later one
};

struct SettingValue {
  UINT32 Id;
  UINT8 Value;
};

struct LookupRequest {
  AreaIndex Area;
  UINT8 Tag;
};

enum class Signal : UINT8 { Wipe, ReadyToBoot };

struct Scenario {
  UINT8 Device[kAreaCount][kAreaBytes];
  bool HasHob;
  UINTN HobDataSize;
  UINT8 HobData[kMaxHobData];
  bool HasDecoy;
  UINTN DecoyDataSize;
  UINT8 DecoyData[kMaxHobData];
  SettingValue Settings[16];
  UINTN SettingCount;
  FaultRule Faults[16];
  UINTN FaultCount;
  bool OmitDevice;
  bool OmitErrorLog;
  bool OmitSettings;
  LookupRequest Lookups[32];
  UINTN LookupCount;
  Signal Signals[16];
  UINTN SignalCount;
  bool NoSignals;
  bool LoadFromVolume;
};

// Parses Text (NUL-terminated) into Out, which must be zeroed. Returns 0 on
// success, otherwise the number of the first line that does not parse.
UINTN ParseScenario(const char *Text, Scenario &Out);

} // namespace FirmwareTest
