// memset and memcpy for the probe's UEFI build: the compiler may call them
// on its own, and the image links no C library.
#include "Uefi/UefiBaseTypes.h"

extern "C" {

void *memset(void *Destination, int Value, size_t Count) {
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
