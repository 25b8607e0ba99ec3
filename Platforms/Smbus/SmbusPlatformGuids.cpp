// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Protocol/PostErrorLogHistory.h"
#include "SmbusPlatform.h"

extern "C" {
constinit const EFI_GUID gSmbusPlatformVariableGuid = SMBUS_PLATFORM_VARIABLE_GUID;
constinit EFI_GUID gPostErrorLogHistoryProtocolGuid = POST_ERROR_LOG_HISTORY_PROTOCOL_GUID;
}
