// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "JsonLine.h"

#include "DecimalDigits.h"
#include "PortIo.h"

namespace FirmwareTest {
namespace {

constexpr UINT16 kDebugConsolePort = 0x402;
constexpr char kHexDigits[] = "0123456789abcdef";

// Shared by every line; the initial text applies until SetPhase is first called.
constinit char mPhase[32] = "init";

void PutChar(char C) {
  FirmwareSupport::PortWrite8(kDebugConsolePort, static_cast<UINT8>(C));
}

void PutRaw(const char *Text) {
  while (*Text != '\0') {
    PutChar(*Text++);
  }
}

void PutDecimal(UINT64 Value) {
  FirmwareSupport::PutDecimalDigits(Value, PutChar);
}

void PutHexByte(UINT8 Byte) {
  PutChar(kHexDigits[Byte >> 4]);
  PutChar(kHexDigits[Byte & 0x0F]);
}

// A JSON string element for one code unit.
void PutEscaped(UINT32 Unit) {
  if (Unit == '"' || Unit == '\\') {
    PutChar('\\');
    PutChar(static_cast<char>(Unit));
  } else if (Unit >= 0x20 && Unit < 0x7F) {
    PutChar(static_cast<char>(Unit));
  } else {
    PutRaw("\\u");
    PutHexByte(static_cast<UINT8>(Unit >> 8));
    PutHexByte(static_cast<UINT8>(Unit));
  }
}

} // namespace

void SetPhase(const char *Name, UINT32 Number) {
  UINTN Length = 0;
  // Stops at 28 characters, which leaves room in the 32-byte buffer for two digits and the NUL.
  while (Name[Length] != '\0' && Length < sizeof(mPhase) - 4) {
    mPhase[Length] = Name[Length];
    ++Length;
  }
  // Zero means no suffix: "wipe" with 0 stays "wipe", and with 12 becomes "wipe12". Two digits are
  // the most that are written.
  if (Number != 0) {
    if (Number >= 10) {
      mPhase[Length++] = static_cast<char>('0' + Number / 10 % 10);
    }
    mPhase[Length++] = static_cast<char>('0' + Number % 10);
  }
  mPhase[Length] = '\0';
}

// Points at the shared buffer, so the text changes with the next SetPhase.
const char *CurrentPhase() {
  return mPhase;
}

JsonLine::JsonLine(const char *Event) {
  PutRaw("{\"ev\":\"");
  PutRaw(Event);
  PutRaw("\",\"phase\":\"");
  PutRaw(mPhase);
  PutChar('"');
}

JsonLine::~JsonLine() {
  PutRaw("}\n");
}

void JsonLine::Key(const char *Name) {
  // The leading comma is valid for the first field too, because the constructor has already
  // written two members. Names are not escaped and must be plain text.
  PutRaw(",\"");
  PutRaw(Name);
  PutRaw("\":");
}

JsonLine &JsonLine::Num(const char *Name, UINT64 Value) {
  Key(Name);
  PutDecimal(Value);
  return *this;
}

JsonLine &JsonLine::Bool(const char *Name, bool Value) {
  Key(Name);
  PutRaw(Value ? "true" : "false");
  return *this;
}

JsonLine &JsonLine::Null(const char *Name) {
  Key(Name);
  PutRaw("null");
  return *this;
}

JsonLine &JsonLine::Str(const char *Name, const char *Value) {
  if (Value == nullptr) {
    return Null(Name);
  }
  Key(Name);
  PutChar('"');
  for (UINTN Index = 0; Value[Index] != '\0' && Index < 512; ++Index) {
    PutEscaped(static_cast<UINT8>(Value[Index]));
  }
  PutChar('"');
  return *this;
}

JsonLine &JsonLine::Str16(const char *Name, const CHAR16 *Value, UINTN MaxChars) {
  if (Value == nullptr) {
    return Null(Name);
  }
  Key(Name);
  PutChar('"');
  for (UINTN Index = 0; Value[Index] != 0 && Index < MaxChars; ++Index) {
    PutEscaped(static_cast<UINT16>(Value[Index]));
  }
  PutChar('"');
  return *this;
}

JsonLine &JsonLine::Hex(const char *Name, const UINT8 *Bytes, UINTN Count) {
  Key(Name);
  PutChar('"');
  for (UINTN Index = 0; Index < Count; ++Index) {
    PutHexByte(Bytes[Index]);
  }
  PutChar('"');
  return *this;
}

// Registry form, 8-4-4-4-12 lower-case hex digits.
JsonLine &JsonLine::Guid(const char *Name, const EFI_GUID *Value) {
  if (Value == nullptr) {
    return Null(Name);
  }
  Key(Name);
  PutChar('"');
  // Shifting prints the most significant byte first, whatever the byte order in memory: 0x178d4979
  // gives 178d4979.
  for (int Shift = 24; Shift >= 0; Shift -= 8) {
    PutHexByte(static_cast<UINT8>(Value->Data1 >> Shift));
  }
  PutChar('-');
  PutHexByte(static_cast<UINT8>(Value->Data2 >> 8));
  PutHexByte(static_cast<UINT8>(Value->Data2));
  PutChar('-');
  PutHexByte(static_cast<UINT8>(Value->Data3 >> 8));
  PutHexByte(static_cast<UINT8>(Value->Data3));
  PutChar('-');
  PutHexByte(Value->Data4[0]);
  PutHexByte(Value->Data4[1]);
  PutChar('-');
  for (UINTN Index = 2; Index < 8; ++Index) {
    PutHexByte(Value->Data4[Index]);
  }
  PutChar('"');
  return *this;
}

} // namespace FirmwareTest
