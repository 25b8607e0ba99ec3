// SPDX-License-Identifier: BSD-2-Clause-Patent
// EFI_SHELL_PARAMETERS_PROTOCOL (UEFI Shell 2.2, section 2.3):
// installed by the Shell on the image handle of every application it
// starts; Argv[0] is the application's own name.
#pragma once

#include "Uefi/UefiBaseTypes.h"

#define EFI_SHELL_PARAMETERS_PROTOCOL_GUID                                                         \
  {                                                                                                \
    0x752f3136, 0x4e16, 0x4fdc, {                                                                  \
      0xa2, 0x2a, 0xe5, 0xf4, 0x68, 0x12, 0xf4, 0xca                                               \
    }                                                                                              \
  }

struct EFI_SHELL_PARAMETERS_PROTOCOL {
  CHAR16 **Argv;
  UINTN Argc;
  VOID *StdIn; // SHELL_FILE_HANDLE values; we print through ConOut
  VOID *StdOut;
  VOID *StdErr;
};

static_assert(sizeof(EFI_SHELL_PARAMETERS_PROTOCOL) == 40, "five pointer-sized fields");
static_assert(offsetof(EFI_SHELL_PARAMETERS_PROTOCOL, Argc) == 8, "Argc at 8");

inline constexpr EFI_GUID kShellParametersProtocolGuid = EFI_SHELL_PARAMETERS_PROTOCOL_GUID;

// An argument that is exactly the ASCII option text: how both applications
// read their options.
inline bool SameText(const CHAR16 *Argument, const char *Option) {
  UINTN Index = 0;
  for (; Option[Index] != '\0'; ++Index) {
    if (Argument[Index] != static_cast<CHAR16>(Option[Index])) {
      return false;
    }
  }
  return Argument[Index] == 0;
}
