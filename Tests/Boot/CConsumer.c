// SPDX-License-Identifier: BSD-2-Clause-Patent
/* Another firmware component, written in C11 against the published headers
 * only: it finds ASSET_AREA_PROTOCOL and reads records through it. */
#include "CConsumer.h"

#include "Protocol/AssetArea.h"
#include "Uefi/UefiTables.h"

/* Looks the protocol up once, then makes four record reads and one value read through it. Record
   statuses are stored in the result rather than acted on, so a failed read does not stop the next
   one. Only a failed lookup returns early, with the result untouched. */
static const EFI_GUID AssetAreaGuid = ASSET_AREA_PROTOCOL_GUID;

EFI_STATUS CConsumerReadRecords(EFI_SYSTEM_TABLE *SystemTable, C_CONSUMER_RESULT *Result) {
  ASSET_AREA_PROTOCOL *AssetArea = NULL;
  const UINT8 *Data = NULL;
  UINTN Size = 0;
  UINTN Index;
  EFI_STATUS Status =
      SystemTable->BootServices->LocateProtocol(&AssetAreaGuid, NULL, (VOID **)&AssetArea);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Result->SerStatus = AssetArea->GetSerRecord(AssetArea, SER_TAG_MTM_SERIAL_V2, &Data, &Size);
  if (!EFI_ERROR(Result->SerStatus)) {
    Result->SerSlotSize = Size;
    /* The size counts the slot's tag byte, which Data already points past: a 24-byte slot has 23
       data bytes and gives all 20, one of 11 would give 10. */
    for (Index = 0; Index < 20 && Index + 1 < Size; Index++) {
      Result->Serial[Index] = Data[Index];
    }
  }
  Result->UuidStatus = AssetArea->GetConRecord(AssetArea, CON_TAG_UUID, &Data, &Size);
  /* A record of another size leaves Uuid as the caller set it. */
  if (!EFI_ERROR(Result->UuidStatus) && Size == sizeof(Result->Uuid)) {
    for (Index = 0; Index < Size; Index++) {
      Result->Uuid[Index] = Data[Index];
    }
  }
  Result->UsrStatus = AssetArea->GetUsrRecord(AssetArea, 0x11, &Data, &Size);
  if (!EFI_ERROR(Result->UsrStatus)) {
    Result->UsrSize = Size;
  }
  Result->MissingStatus = AssetArea->GetConRecord(AssetArea, 0x5A, &Data, &Size);
  return AssetArea->GetConValue(AssetArea, &Result->Value);
}
