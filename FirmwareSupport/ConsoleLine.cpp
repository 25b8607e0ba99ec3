// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ConsoleLine.h"

#include "DecimalDigits.h"
#include "PortIo.h"

namespace FirmwareSupport {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// COM1, the 16550 UART QEMU and most PC boards have at 0x3F8: its transmit
// holding register, and the line status register with "transmitter
// holding register empty" (bit 5).
constexpr UINT16 kCom1Data = 0x3F8;
constexpr UINT16 kCom1LineStatus = 0x3FD;
constexpr UINT8 kTransmitterEmpty = 0x20;

// Before the boot manager connects the consoles there is no ConOut, but the
// serial port the firmware itself has set up for its own messages is there:
// a line goes to it as ASCII. A UART that never empties (none present) must
// not hang the boot, so each byte waits a bounded time.
void WriteToSerialPort(const CHAR16 *Text, UINTN Length) {
  for (UINTN Index = 0; Index < Length; ++Index) {
    for (UINT32 Wait = 0; Wait < 100000U; ++Wait) {
      if ((PortRead8(kCom1LineStatus) & kTransmitterEmpty) != 0) {
        break;
      }
    }
    const CHAR16 Unit = Text[Index];
    PortWrite8(kCom1Data, Unit < 0x80 ? static_cast<UINT8>(Unit) : static_cast<UINT8>('?'));
  }
}

// Whether text written to Out reaches a device. During DXE dispatch the
// system table's ConOut is null, or the console splitter that stands in for
// the consoles the boot manager connects later; with no device behind it,
// the splitter offers the one mode 80x25. A real console offers more (a
// serial terminal 80x25, 80x50 and 100x31), so fewer than two modes is
// taken as "nobody sees this" and the line goes to COM1 as well.
bool ShowsText(const EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out) {
  return Out != nullptr && Out->Mode != nullptr && Out->Mode->MaxMode >= 2;
}

} // namespace

ConsoleLine::~ConsoleLine() {
  Put(u'\r');
  Put(u'\n');
  Flush();
}

void ConsoleLine::Put(CHAR16 Unit) {
  // One slot stays free for the terminating NUL.
  if (Length_ + 1 == sizeof(Buffer_) / sizeof(Buffer_[0])) {
    Flush();
  }
  Buffer_[Length_++] = Unit;
}

void ConsoleLine::Flush() {
  Buffer_[Length_] = 0;
  if (Length_ == 0) {
    return;
  }
  if (Out_ != nullptr) {
    Out_->OutputString(Out_, Buffer_);
  }
  if (!ShowsText(Out_)) {
    WriteToSerialPort(Buffer_, Length_);
  }
  Length_ = 0;
}

ConsoleLine &ConsoleLine::Text(const char *Ascii) {
  for (; Ascii != nullptr && *Ascii != '\0'; ++Ascii) {
    Put(static_cast<CHAR16>(static_cast<UINT8>(*Ascii)));
  }
  return *this;
}

ConsoleLine &ConsoleLine::Text16(const CHAR16 *Text, UINTN MaxChars) {
  for (UINTN Index = 0; Text != nullptr && Index < MaxChars && Text[Index] != 0; ++Index) {
    Put(Text[Index] < 0x20 || Text[Index] == 0x7F ? u'?' : Text[Index]);
  }
  return *this;
}

ConsoleLine &ConsoleLine::Dec(UINT64 Value) {
  PutDecimalDigits(Value, [this](char Digit) { Put(static_cast<CHAR16>(Digit)); });
  return *this;
}

ConsoleLine &ConsoleLine::Hex(UINT64 Value, UINTN MinDigits) {
  UINTN Digits = 1;
  while (Digits < 16 && (Value >> (4 * Digits)) != 0) {
    ++Digits;
  }
  if (Digits < MinDigits) {
    Digits = MinDigits > 16 ? 16 : MinDigits;
  }
  while (Digits != 0) {
    --Digits;
    Put(static_cast<CHAR16>(kHexDigits[(Value >> (4 * Digits)) & 0x0F]));
  }
  return *this;
}

ConsoleLine &ConsoleLine::Bytes(const UINT8 *Data, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Index != 0) {
      Put(u' ');
    }
    Hex(Data[Index], 2);
  }
  return *this;
}

ConsoleLine &ConsoleLine::Ascii(const UINT8 *Data, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    Put(Data[Index] >= 0x20 && Data[Index] < 0x7F ? static_cast<CHAR16>(Data[Index]) : u'.');
  }
  return *this;
}

ConsoleLine &ConsoleLine::Status(EFI_STATUS Value) {
  const char *Name = StatusName(Value);
  if (Name != nullptr) {
    return Text(Name);
  }
  return Text("0x").Hex(Value, 16);
}

const char *StatusName(EFI_STATUS Value) {
  struct Named {
    EFI_STATUS Value;
    const char *Name;
  };
  static constexpr Named kNames[] = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
      {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
      {EFI_NOT_READY, "EFI_NOT_READY"},
      {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
      {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {EFI_VOLUME_CORRUPTED, "EFI_VOLUME_CORRUPTED"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
      {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
  };
  for (const Named &Entry : kNames) {
    if (Entry.Value == Value) {
      return Entry.Name;
    }
  }
  return nullptr;
}

} // namespace FirmwareSupport
