// SPDX-License-Identifier: BSD-2-Clause-Patent
// One JSON object per line on QEMU's debug console port (0x402), the clean
// byte channel the host test reads. Fields are written as they are added;
// the destructor closes the object and ends the line.
#pragma once

#include "Uefi/UefiBaseTypes.h"

namespace FirmwareTest {

// Name of the step of the scenario the application is in ("startup",
// "lookups", "wipe1", ...); every line carries it.
void SetPhase(const char *Name, UINT32 Number);
const char *CurrentPhase();

class JsonLine {
public:
  explicit JsonLine(const char *Event);
  ~JsonLine();
  JsonLine(const JsonLine &) = delete;
  JsonLine &operator=(const JsonLine &) = delete;

  JsonLine &Num(const char *Name, UINT64 Value);
  JsonLine &Bool(const char *Name, bool Value);
  JsonLine &Null(const char *Name);
  JsonLine &Str(const char *Name, const char *Value);
  // At most MaxChars UTF-16 code units up to the first NUL; non-ASCII as \uXXXX.
  JsonLine &Str16(const char *Name, const CHAR16 *Value, UINTN MaxChars);
  JsonLine &Hex(const char *Name, const UINT8 *Bytes, UINTN Count);
  JsonLine &Guid(const char *Name, const EFI_GUID *Value);

private:
  void Key(const char *Name);
};

} // namespace FirmwareTest
