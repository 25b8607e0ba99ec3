// SPDX-License-Identifier: BSD-2-Clause-Patent
// The GUID objects our other UEFI images (the platform ports, the Shell
// applications, the firmware test application, the Shell tests' broken
// device) use: every GUID of the one list (Guid/KnownGuids.h) and the error
// log's report history, defined once here for all of them. The driver
// defines its own (AssetAreaCore/Guids.cpp, from the same list): its code
// takes nothing from this folder.
#include "Guid/KnownGuids.h"
#include "Protocol/PostErrorLogHistory.h"

extern "C" {
#define DEFINE_KNOWN_GUID(Symbol, HostConstant, Initializer, ShortName)                            \
  constinit EFI_GUID Symbol = ASSET_AREA_GUID_VALUE Initializer;
ASSET_AREA_KNOWN_GUIDS(DEFINE_KNOWN_GUID)
#undef DEFINE_KNOWN_GUID
constinit EFI_GUID gPostErrorLogHistoryProtocolGuid = POST_ERROR_LOG_HISTORY_PROTOCOL_GUID;
}
