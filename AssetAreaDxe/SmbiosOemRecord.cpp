// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "SmbiosOemRecord.h"

#include "BootContext.h"
#include "DebugReport.h"
#include "DriverSupport.h"
#include "RecordLookup.h"

namespace {

constinit EFI_SMBIOS_PROTOCOL *mSmbios = nullptr;

constexpr UINTN kOemPayloadSize = CON_SMBIOS_OEM_DATA_SIZE;

// The structure handed to Add: the formatted part (header and payload) and
// the double NUL that ends an empty string set (SMBIOS specification 3.x,
// section 6.1.3).
#pragma pack(push, 1)
struct SMBIOS_TYPE134_STRUCTURE {
  EFI_SMBIOS_TABLE_HEADER Header;
  UINT8 Payload[kOemPayloadSize];
  UINT8 StringSetEnd[2];
};
#pragma pack(pop)

static_assert(sizeof(SMBIOS_TYPE134_STRUCTURE) == 15, "type 134 structure is 15 bytes");
static_assert(offsetof(SMBIOS_TYPE134_STRUCTURE, Payload) == 4, "payload at 4");
// 13 is the 4-byte header plus the 9-byte payload; the two terminator bytes bring the total to 15.
static_assert(offsetof(SMBIOS_TYPE134_STRUCTURE, StringSetEnd) == 13, "string set at 13");

// Length covers the formatted part, 13 bytes, and leaves out the string set, because SMBIOS
// readers look for the strings at Length bytes from the start.
constexpr UINT8 kFormattedLength = offsetof(SMBIOS_TYPE134_STRUCTURE, StringSetEnd);

} // namespace

EFI_STATUS PublishSmbiosOemRecord() {
  const UINT8 *Payload = nullptr;
  UINTN PayloadSize = 0;
  if (EFI_ERROR(GetConRecord(DriverAssetArea(), CON_TAG_SMBIOS_OEM, &Payload, &PayloadSize))) {
    DEBUG_REPORT("SMBIOS: CON has no usable 0xF0 record, nothing to publish");
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = LocateService(gEfiSmbiosProtocolGuid, &mSmbios);
  if (EFI_ERROR(Status)) {
    DEBUG_REPORT("SMBIOS: no SMBIOS protocol (", DEBUG_STATUS(Status), "), nothing published");
    return Status;
  }
  // A payload that will not be published costs no pool.
  if (PayloadSize != kOemPayloadSize) {
    DEBUG_REPORT("SMBIOS: the 0xF0 record has ", DEBUG_DEC(PayloadSize), " data bytes, not ",
                 DEBUG_DEC(kOemPayloadSize), ", nothing published");
    return EFI_VOLUME_CORRUPTED;
  }
  VOID *Buffer = nullptr;
  if (EFI_ERROR(mBootServices->AllocatePool(EfiBootServicesData, sizeof(SMBIOS_TYPE134_STRUCTURE),
                                            &Buffer)) ||
      Buffer == nullptr) {
    DEBUG_REPORT("SMBIOS: no pool for the structure, nothing published");
    return EFI_OUT_OF_RESOURCES;
  }
  ScopeGuard FreeBuffer([Buffer] { (VOID) mBootServices->FreePool(Buffer); });

  ZeroBytes(Buffer, sizeof(SMBIOS_TYPE134_STRUCTURE));
  auto *Record = static_cast<SMBIOS_TYPE134_STRUCTURE *>(Buffer);
  Record->Header.Type = SMBIOS_TYPE_OEM_ASSET_AREA;
  Record->Header.Length = kFormattedLength;
  Record->Header.Handle = SMBIOS_HANDLE_PI_RESERVED;
  CopyBytes(Record->Payload, Payload, kOemPayloadSize);
  // Add keeps its own copy; the buffer is freed on the way out.
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  Status = mSmbios->Add(mSmbios, nullptr, &Handle, &Record->Header);
  DEBUG_REPORT("SMBIOS: Add of the type 134 structure: ", DEBUG_STATUS(Status), ", handle ",
               DEBUG_HEX(Handle, 4));
  return Status;
}
