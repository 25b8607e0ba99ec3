// SPDX-License-Identifier: BSD-2-Clause-Patent
// x86 port I/O of our firmware-side images: the debug console (0x402), the
// QEMU firmware configuration interface (0x510/0x511), PCI configuration
// space (0xCF8/0xCFC) and the SMBus host controller's registers.
#pragma once

#include "Uefi/UefiBaseTypes.h"

namespace FirmwareSupport {

inline void PortWrite8(UINT16 Port, UINT8 Value) {
  __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Port));
}

inline void PortWrite16(UINT16 Port, UINT16 Value) {
  __asm__ volatile("outw %0, %1" : : "a"(Value), "Nd"(Port));
}

inline void PortWrite32(UINT16 Port, UINT32 Value) {
  __asm__ volatile("outl %0, %1" : : "a"(Value), "Nd"(Port));
}

inline UINT32 PortRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ volatile("inl %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

inline UINT8 PortRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ volatile("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

} // namespace FirmwareSupport
