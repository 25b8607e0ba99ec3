// SPDX-License-Identifier: BSD-2-Clause-Patent
// Decimal digits of a number for the writers of our UEFI images (console
// lines, the firmware test's debug-port lines): no formatting library there.
#pragma once

#include "Uefi/UefiBaseTypes.h"

namespace FirmwareSupport {

// Calls Put(char) for each decimal digit of Value, most significant first.
template <typename PutDigit>
void PutDecimalDigits(UINT64 Value, PutDigit Put) {
  char Digits[20];
  UINTN Count = 0;
  do {
    Digits[Count++] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (Count != 0) {
    Put(Digits[--Count]);
  }
}

} // namespace FirmwareSupport
