// SPDX-License-Identifier: BSD-2-Clause-Patent
// Publication of the CON 0xF0 payload as an SMBIOS type 134 structure.
#pragma once

#include "Protocol/Smbios.h"

// EFI_SUCCESS also when CON has no 0xF0 record; the LocateProtocol status
// without SMBIOS; EFI_OUT_OF_RESOURCES; EFI_VOLUME_CORRUPTED for a payload
// that is not 9 bytes; otherwise the status of Add.
EFI_STATUS PublishSmbiosOemRecord();
