// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "AreaFormat.h"

constinit AREA_IMAGE mSerImage = {};
constinit AREA_IMAGE mUsrImage = {};
constinit AREA_IMAGE mConImage = {};

UINT8 SumBytes(const UINT8 *Bytes, UINTN Count) {
  UINT8 Sum = 0;
  for (UINTN I = 0; I < Count; ++I) {
    Sum = static_cast<UINT8>(Sum + Bytes[I]);
  }
  return Sum;
}
