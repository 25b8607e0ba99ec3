// SPDX-License-Identifier: BSD-2-Clause-Patent
// The GUIDs the driver uses, one definition each, from the one list of them.
// Declared without const (Uefi/UefiBaseTypes.h says why), defined with
// constinit: the values are in the image, no start-up code writes them.
#include "Guid/KnownGuids.h"

extern "C" {
#define DEFINE_DRIVER_GUID(Symbol, HostConstant, Initializer, ShortName)                           \
  constinit EFI_GUID Symbol = ASSET_AREA_GUID_VALUE Initializer;
ASSET_AREA_KNOWN_GUIDS(DEFINE_DRIVER_GUID)
#undef DEFINE_DRIVER_GUID
}
