// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "HostFirmware/PlatformSetup.h"

#include "HostFirmware/HobList.h"
#include "HostFirmware/Platform.h"

namespace hostfw {

// Copies one boot's description onto a Platform in a single pass: table revision and size, area
// contents, device faults, settings and service presence, then the injected failures and the
// optional HOB list. Setup is only read, so the same description can be applied to several
// platforms.
void ApplySetup(Platform &P, const PlatformSetup &Setup) {
  P.SetSystemTableRevision(Setup.Revision);
  if (Setup.ShortBootServicesTable) {
    P.ShortenBootServicesTable();
  }
  // Must keep the order of Setup.Areas: index 0 pairs AREA_SER with Areas[0], index 2 pairs
  // AREA_CON with Areas[2].
  const UINT32 Selectors[3] = {AREA_SER, AREA_USR, AREA_CON};
  for (std::size_t I = 0; I < 3; ++I) {
    P.Device().SetArea(Selectors[I], Setup.Areas[I]);
  }
  P.Device().SetFaults(Setup.Faults);
  for (const auto &[Id, Value] : Setup.Settings) {
    P.Settings().Set(Id, Value);
  }
  P.SetServicePresent(Service::AssetDevice, Setup.AssetDevice);
  P.SetServicePresent(Service::PostErrorLog, Setup.PostErrorLog);
  P.SetServicePresent(Service::PlatformSettings, Setup.PlatformSettings);
  P.SetServicePresent(Service::Smbios, Setup.Smbios);
  if (Setup.SmbiosAddFails) {
    P.Smbios().FailAdd(EFI_OUT_OF_RESOURCES);
  }
  if (Setup.InstallFails) {
    P.FailInstallProtocol(kAssetAreaProtocolGuid, EFI_OUT_OF_RESOURCES);
  }
  for (const std::uint64_t N : Setup.FailAllocations) {
    P.FailAllocation(N);
  }
  if (Setup.FailAllAllocations) {
    P.FailAllAllocations();
  }
  if (Setup.ConImageHob) {
    P.InstallHobList(HobList::WithConImage(*Setup.ConImageHob));
  }
}

} // namespace hostfw
