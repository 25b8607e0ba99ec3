// SPDX-License-Identifier: BSD-2-Clause-Patent
/* What an EDK2 build puts first into every source of a module (its
 * generated AutoGen.h): the firmware's base types, then an extern
 * declaration of each GUID the module's .inf lists, all before the module's
 * own includes reach the package headers. Our headers must agree with
 * these declarations. */
#ifndef TESTS_HEADERS_AUTOGEN_STYLE_H_
#define TESTS_HEADERS_AUTOGEN_STYLE_H_

#include "PlatformBaseTypes.h"

extern EFI_GUID gAssetAreaProtocolGuid;
extern EFI_GUID gAssetDeviceProtocolGuid;
extern EFI_GUID gPostErrorLogProtocolGuid;
extern EFI_GUID gPostErrorLogHistoryProtocolGuid;
extern EFI_GUID gPlatformSettingsProtocolGuid;
extern EFI_GUID gConImageHobGuid;
extern EFI_GUID gSerWipeEventGroupGuid;

#endif
