// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "PortRules.h"

namespace QemuPort {
namespace {

using PortVariables::CheckSetting;
using PortVariables::IsDamage;

void CopyBytes(UINT8 *To, const UINT8 *From, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    To[Index] = From[Index];
  }
}

bool SameBytes(const UINT8 *A, const UINT8 *B, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (A[Index] != B[Index]) {
      return false;
    }
  }
  return true;
}

EFI_STATUS StoreEaia(const VariableStore &Store, const UINT8 *Eaia) {
  return Store.Set(Store.Context, kEaiaVariable, kVariableAttributes, kEaiaBytes, Eaia);
}

MachineResult Damaged(const VariableCheck &Check) {
  return {MachineOutcome::Damaged, Check};
}

UINT32 LittleEndian32(const UINT8 *Bytes) {
  return static_cast<UINT32>(Bytes[0]) | static_cast<UINT32>(Bytes[1]) << 8 |
         static_cast<UINT32>(Bytes[2]) << 16 | static_cast<UINT32>(Bytes[3]) << 24;
}

// The source record, whose last four bytes are the CRC-32 of the image before them.
VariableCheck CheckSource(const VariableStore &Store, UINT8 (&Record)[kSourceBytes]) {
  VariableCheck Check = CheckVariable(Store, kEaiaSourceVariable, Record, kSourceBytes);
  if (Check.Health == VariableHealth::Good &&
      SourceCrc32(Record, kEaiaBytes) != LittleEndian32(Record + kEaiaBytes)) {
    Check.Health = VariableHealth::WrongCheckValue;
  }
  return Check;
}

// Writes Image and its CRC-32 as the source record, built in Record.
VariableCheck StoreSource(const VariableStore &Store, const UINT8 *Image,
                          UINT8 (&Record)[kSourceBytes]) {
  CopyBytes(Record, Image, kEaiaBytes);
  const UINT32 Crc = SourceCrc32(Image, kEaiaBytes);
  for (UINTN Index = 0; Index < 4; ++Index) {
    Record[kEaiaBytes + Index] = static_cast<UINT8>(Crc >> (8 * Index));
  }
  VariableCheck Written;
  Written.Name = kEaiaSourceVariable;
  Written.Status =
      Store.Set(Store.Context, kEaiaSourceVariable, kVariableAttributes, kSourceBytes, Record);
  return Written;
}

} // namespace

UINT32 SourceCrc32(const UINT8 *Bytes, UINTN Count) {
  UINT32 Crc = 0xFFFFFFFFU;
  for (UINTN Index = 0; Index < Count; ++Index) {
    Crc ^= Bytes[Index];
    for (int Bit = 0; Bit < 8; ++Bit) {
      Crc = (Crc >> 1) ^ (0xEDB88320U & (0U - (Crc & 1U)));
    }
  }
  return ~Crc;
}

MachineResult OpenMachine(const VariableStore &Store, const UINT8 *Image, UINTN ImageSize,
                          Machine &Out, UINT8 (&Scratch)[kSourceBytes]) {
  const VariableCheck Device = CheckVariable(Store, kEaiaVariable, Out.Eaia, kEaiaBytes);
  const VariableCheck Source = CheckSource(Store, Scratch);
  const VariableCheck Skip = CheckSetting(Store, kSkipVariable, Out.Skip);
  const VariableCheck Serial = CheckSetting(Store, kSerialValidVariable, Out.SerialValid);
  const VariableCheck *const Checks[] = {&Device, &Source, &Skip, &Serial};
  for (const VariableCheck *Check : Checks) {
    if (IsDamage(*Check)) {
      return Damaged(*Check);
    }
  }

  const bool HasDevice = Device.Health == VariableHealth::Good;
  const bool HasSource = Source.Health == VariableHealth::Good;
  if (HasDevice && HasSource) {
    const bool Differs = Image != nullptr && !SameBytes(Image, Scratch, kEaiaBytes);
    return {Differs ? MachineOutcome::KeptImageDiffers : MachineOutcome::Kept, {}};
  }
  if (HasDevice) {
    // Only a deliberate delete leaves the EAIA without its source record
    // (a new machine writes the record first): the way out of a damaged
    // record, which keeps the EAIA as it is.
    if (Image == nullptr || ImageSize != kEaiaBytes) {
      return Damaged(Source);
    }
    const VariableCheck Written = StoreSource(Store, Image, Scratch);
    if (EFI_ERROR(Written.Status)) {
      return {MachineOutcome::StoreFailed, Written};
    }
    return {MachineOutcome::SourceRecorded, {}};
  }
  // Anything of the machine left without its EAIA means the EAIA was lost,
  // not that the machine is new.
  if (HasSource || Skip.Health == VariableHealth::Good || Serial.Health == VariableHealth::Good) {
    return Damaged(Device);
  }

  if (ImageSize == 0) {
    return {MachineOutcome::NoImage, {}};
  }
  if (Image == nullptr || ImageSize != kEaiaBytes) {
    return {MachineOutcome::ImageWrongSize, {}};
  }
  // The source record first: cut off in between, the machine holds a source
  // without its EAIA, which counts as damage and never as a new machine.
  CopyBytes(Out.Eaia, Image, kEaiaBytes);
  Out.Skip = 0;
  Out.SerialValid = 0;
  VariableCheck Written = StoreSource(Store, Image, Scratch);
  if (!EFI_ERROR(Written.Status)) {
    Written.Name = kEaiaVariable;
    Written.Status = StoreEaia(Store, Out.Eaia);
  }
  if (EFI_ERROR(Written.Status)) {
    return {MachineOutcome::StoreFailed, Written};
  }
  return {MachineOutcome::New, {}};
}

WriteOutcome EaiaWriteBack::Write(const VariableStore &Store, UINT8 (&Eaia)[kEaiaBytes],
                                  UINT32 Area, UINTN Offset, UINT8 Value, EFI_TPL Tpl,
                                  EFI_STATUS *Status, EFI_STATUS *StoreStatus) {
  *StoreStatus = EFI_SUCCESS;
  *Status = ASSET_DEVICE_WRITE_STATUS(Area, Offset);
  if (EFI_ERROR(*Status)) {
    return WriteOutcome::Refused;
  }
  UINT8 &Byte = Eaia[ASSET_DEVICE_AREA_INDEX(Area) * AREA_IMAGE_SIZE + Offset];
  const UINT8 Before = Byte;
  Byte = Value;
  if (Tpl > TPL_CALLBACK) {
    ++Queued_;
    return WriteOutcome::Queued;
  }
  const UINTN Taken = Queued_; // every write queued so far is in the bytes Set is given
  *StoreStatus = StoreEaia(Store, Eaia);
  if (EFI_ERROR(*StoreStatus)) {
    // A notify event that wrote this byte while Set ran holds it now: its
    // write was acknowledged and is queued, so it stays.
    if (Queued_ == Taken || Byte == Value) {
      Byte = Before;
    }
    *Status = EFI_DEVICE_ERROR;
    return WriteOutcome::NotStored;
  }
  MarkStored(Taken); // the queue went to the store with this byte
  return WriteOutcome::Stored;
}

// Only the writes queued before Set was called are known to be in what it
// stored: one queued while it ran (a TPL_NOTIFY event dispatched when the
// variable service drops its lock) stays queued for the next flush. A
// single store, never a read-modify-write a notify event could cut in two;
// a flush event cutting in between can only leave the mark too low, which
// costs one more store, never a lost write.
void EaiaWriteBack::MarkStored(UINTN Taken) {
  if (Taken > Stored_) {
    Stored_ = Taken;
  }
}

FlushOutcome EaiaWriteBack::Flush(const VariableStore &Store, const UINT8 (&Eaia)[kEaiaBytes],
                                  EFI_TPL Tpl, EFI_STATUS *StoreStatus) {
  *StoreStatus = EFI_SUCCESS;
  if (Queued() == 0) {
    return FlushOutcome::NothingQueued;
  }
  if (Tpl > TPL_CALLBACK) {
    return FlushOutcome::NotAllowed;
  }
  const UINTN Taken = Queued_;
  *StoreStatus = StoreEaia(Store, Eaia);
  if (EFI_ERROR(*StoreStatus)) {
    return FlushOutcome::Failed;
  }
  MarkStored(Taken);
  return FlushOutcome::Stored;
}

} // namespace QemuPort
