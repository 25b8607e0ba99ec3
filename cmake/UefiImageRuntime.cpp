// SPDX-License-Identifier: BSD-2-Clause-Patent
// The two C library routines the compiler may call on its own (zeroing and
// copying arrays and structures). add_uefi_image links this file into every
// UEFI image; host builds take them from the C library.
#include "Uefi/UefiBaseTypes.h"

extern "C" {

void *memset(void *Destination, int Value, size_t Count) {
  // volatile keeps the compiler from turning this loop back into a memset call.
  volatile UINT8 *Bytes = static_cast<volatile UINT8 *>(Destination);
  while (Count-- != 0) {
    *Bytes++ = static_cast<UINT8>(Value);
  }
  return Destination;
}

void *memcpy(void *Destination, const void *Source, size_t Count) {
  volatile UINT8 *To = static_cast<volatile UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  while (Count-- != 0) {
    *To++ = *From++;
  }
  return Destination;
}
}
