// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "BootPlatform.h"

#include <cstring>

#include "HostFirmware/EfiValues.h"
#include "Protocol/PlatformSettings.h"

namespace fuzz {

// Turns a decoded fuzz input into the platform to boot and into the ordered signals that follow
// the entry. Both functions only read the BootInput, so neither depends on the other having run.
// Bits that mark a protocol absent are inverted into presence flags, and a revision the input does
// not select keeps the default of PlatformSetup.
hostfw::PlatformSetup BootPlatformSetup(const BootInput &B) {
  hostfw::PlatformSetup S;
  for (std::size_t I = 0; I < 3; ++I) {
    std::memcpy(S.Areas[I].data(), B.Areas[I], kArea);
  }
  Input FaultBytes(B.Fault.data(), B.Fault.size());
  S.Faults = FaultPlanFrom(FaultBytes);
  S.Settings[SETTING_SKIP_IDENTITY_CHECKS] = (B.Platform & kSkipChecks) != 0 ? 1 : 0;
  S.Settings[SETTING_SERIAL_VALID] = (B.Platform & kSerialValidSet) != 0 ? 1 : 0;
  S.PlatformSettings = (B.Platform & kNoSettings) == 0;
  S.Smbios = (B.Platform & kNoSmbios) == 0;
  S.AssetDevice = (B.Platform & kNoAssetDevice) == 0;
  S.PostErrorLog = (B.Platform & kNoErrorLog) == 0;
  S.InstallFails = (B.Platform & kInstallFails) != 0;
  // With the bit set and HobSize 0 this stores an empty image, which is not the same as no HOB.
  if ((B.Platform & kConHob) != 0) {
    S.ConImageHob = B.Hob;
  }
  if (B.Pool == kFailEveryAllocation) {
    S.FailAllAllocations = true;
  } else if (B.Pool != 0) {
    S.FailAllocations.push_back(B.Pool);
  }
  if ((B.Firmware & kRevision110) != 0) {
    S.Revision = EFI_1_10_SYSTEM_TABLE_REVISION;
  } else if ((B.Firmware & kRevision200) != 0) {
    S.Revision = EFI_2_00_SYSTEM_TABLE_REVISION;
  }
  S.ShortBootServicesTable = (B.Firmware & kShortBootTable) != 0;
  return S;
}

// For example, Signals 0x16 gives WipeBefore twice, ReadyToBoot twice, then WipeAfter once.
std::vector<BootSignal> BootSignals(const BootInput &B) {
  std::vector<BootSignal> Out(B.SignalsBefore(), BootSignal::WipeBefore);
  Out.insert(Out.end(), B.ReadyToBootTwice() ? 2 : 1, BootSignal::ReadyToBoot);
  Out.insert(Out.end(), B.SignalsAfter(), BootSignal::WipeAfter);
  return Out;
}

} // namespace fuzz
