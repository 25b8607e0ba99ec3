// SPDX-License-Identifier: BSD-2-Clause-Patent
// Lines of text on the firmware console (the system table's ConOut, or COM1
// while there is none), built
// piece by piece without a formatting library: ASCII and UTF-16 text,
// decimal and hexadecimal numbers, byte dumps and status names. The
// destructor ends the line with CR LF, as UEFI consoles expect.
#pragma once

#include "Uefi/UefiTables.h"

namespace FirmwareSupport {

class ConsoleLine {
public:
  // Out may be null. Before the boot manager connects the consoles (in a
  // driver the DXE dispatcher starts) the line goes to the serial port COM1
  // as well, since nobody would see it on Out. Prefix, when given, starts the line (the name of the
  // image that speaks).
  explicit ConsoleLine(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out, const char *Prefix = nullptr)
      : Out_(Out) {
    Text(Prefix);
  }
  ~ConsoleLine();
  ConsoleLine(const ConsoleLine &) = delete;
  ConsoleLine &operator=(const ConsoleLine &) = delete;

  ConsoleLine &Text(const char *Ascii);
  // At most MaxChars code units up to the first NUL; control characters
  // become '?', so a stored string cannot move the cursor or end the line.
  ConsoleLine &Text16(const CHAR16 *Text, UINTN MaxChars);
  ConsoleLine &Dec(UINT64 Value);
  // Upper-case hexadecimal digits, at least MinDigits of them, no prefix.
  ConsoleLine &Hex(UINT64 Value, UINTN MinDigits);
  // "B1 53 30": Count bytes as two hexadecimal digits each, space-separated.
  ConsoleLine &Bytes(const UINT8 *Data, UINTN Count);
  // Data as ASCII, '.' for every byte outside 0x20-0x7E.
  ConsoleLine &Ascii(const UINT8 *Data, UINTN Count);
  // EFI_SUCCESS, EFI_NOT_FOUND, ... or the value in hexadecimal.
  ConsoleLine &Status(EFI_STATUS Value);

private:
  void Put(CHAR16 Unit);
  void Flush();

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out_;
  CHAR16 Buffer_[128] = {};
  UINTN Length_ = 0;
};

// The name of a status as the UEFI specification spells it ("EFI_NOT_FOUND"),
// or nullptr for one we do not name.
const char *StatusName(EFI_STATUS Value);

} // namespace FirmwareSupport
