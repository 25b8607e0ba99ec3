// SPDX-License-Identifier: BSD-2-Clause-Patent
// The asset device of the QEMU machine: the machine's EAIA, kept in a
// non-volatile variable and made once from the image QEMU hands in as a
// fw_cfg file (PortRules.h: which variables, and when they count as
// damaged). A new image for an existing machine is an explicit act (reset
// the machine); the port never infers it from a mismatch.
//
// A success of WriteByte means the byte is on the store at the next boot.
// At TPL_CALLBACK or below the write is stored before WriteByte returns.
// Above it (the wipe runs at TPL_NOTIFY, where SetVariable may not be
// called; UEFI specification, section 8.1) the byte is queued, with a
// console line that says so, and stored by an event at TPL_CALLBACK as soon
// as the level drops, which comes before any call made at TPL_APPLICATION
// (ExitBootServices, a reset from an application). A reset made at
// TPL_CALLBACK first stores the queue from the reset notification. The one
// window left is a reset or a power cut at TPL_NOTIFY or above before the
// level drops: the port then says loudly that the queued writes are lost.
#include "AssetAreaServiceContract.h"
#include "CurrentTpl.h"
#include "FwCfg.h"
#include "Protocol/AssetDevice.h"
#include "Protocol/ResetNotification.h"
#include "QemuPlatform.h"

namespace QemuPlatform {
namespace {

constexpr const char kPortGuidText[] = "7A263406-55D0-4F31-8950-F17A1130C9F3";
using QemuPort::FlushOutcome;
using QemuPort::kEaiaBytes;
using QemuPort::VariableHealth;
using QemuPort::WriteOutcome;

constexpr const char *kAreaNames[ASSET_DEVICE_AREA_COUNT] = {"SER", "USR", "CON"};
constexpr EFI_GUID kResetNotificationProtocolGuid = EFI_RESET_NOTIFICATION_PROTOCOL_GUID;

constinit UINT8 mFromQemu[kEaiaBytes] = {};
constinit UINT8 mScratch[QemuPort::kSourceBytes] = {};
constinit QemuPort::EaiaWriteBack mWriteBack;
constinit UINT64 mWrites = 0;
constinit EFI_EVENT mFlushEvent = nullptr;

FirmwareSupport::ConsoleLine &Where(FirmwareSupport::ConsoleLine &Line, UINT32 Area, UINTN Offset,
                                    UINT8 Value) {
  return Line.Text("EAIA write ")
      .Text(kAreaNames[ASSET_DEVICE_AREA_INDEX(Area)])
      .Text("[")
      .Dec(Offset)
      .Text("] = 0x")
      .Hex(Value, 2);
}

// Stores the queue if the level allows it, and says what became of it.
void FlushQueue(const char *When) {
  const UINTN Queued = mWriteBack.Queued();
  EFI_STATUS StoreStatus = EFI_SUCCESS;
  const EFI_TPL Tpl = FirmwareSupport::CurrentTpl(mBootServices);
  switch (mWriteBack.Flush(MachineVariables(), mMachine.Eaia, Tpl, &StoreStatus)) {
  case FlushOutcome::NothingQueued:
    break;
  case FlushOutcome::Stored:
    Say().Text("EAIA: ").Dec(Queued).Text(" queued writes stored ").Text(When);
    break;
  case FlushOutcome::Failed:
    Say()
        .Text("EAIA ERROR: ")
        .Dec(Queued)
        .Text(" queued writes acknowledged to the driver could NOT be stored ")
        .Text(When)
        .Text(" (")
        .Status(StoreStatus)
        .Text("): unless a later write stores them, the next boot has the old bytes");
    break;
  case FlushOutcome::NotAllowed:
    Say()
        .Text("EAIA ERROR: reset at TPL ")
        .Dec(Tpl)
        .Text(" with ")
        .Dec(Queued)
        .Text(" queued writes acknowledged to the driver: SetVariable may not be called above "
              "TPL_CALLBACK, so they are LOST");
    break;
  }
}

VOID EFIAPI FlushWhenTheLevelDrops(EFI_EVENT, VOID *) {
  FlushQueue("(the TPL dropped to TPL_CALLBACK)");
}

VOID EFIAPI FlushBeforeReset(EFI_RESET_TYPE, EFI_STATUS, UINTN, VOID *) {
  FlushQueue("before the reset");
}

EFI_STATUS EFIAPI ReadByte(ASSET_DEVICE_PROTOCOL *, UINT32 Area, UINTN Offset, UINT8 *Value) {
  const EFI_STATUS Status = ASSET_DEVICE_READ_STATUS(Area, Offset, Value);
  if (!EFI_ERROR(Status)) {
    *Value = mMachine.Eaia[ASSET_DEVICE_AREA_INDEX(Area) * AREA_IMAGE_SIZE + Offset];
  }
  return Status;
}

EFI_STATUS EFIAPI WriteByte(ASSET_DEVICE_PROTOCOL *, UINT32 Area, UINTN Offset, UINT8 Value) {
  const EFI_TPL Tpl = FirmwareSupport::CurrentTpl(mBootServices);
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_STATUS StoreStatus = EFI_SUCCESS;
  switch (mWriteBack.Write(MachineVariables(), mMachine.Eaia, Area, Offset, Value, Tpl, &Status,
                           &StoreStatus)) {
  case WriteOutcome::Refused:
    break;
  case WriteOutcome::Stored: {
    ++mWrites;
    FirmwareSupport::ConsoleLine Line = Say();
    Where(Line, Area, Offset, Value);
    break;
  }
  case WriteOutcome::Queued: {
    ++mWrites;
    mBootServices->SignalEvent(mFlushEvent);
    FirmwareSupport::ConsoleLine Line = Say();
    Where(Line, Area, Offset, Value)
        .Text(" queued at TPL ")
        .Dec(Tpl)
        .Text(": stored when the TPL drops to TPL_CALLBACK");
    break;
  }
  case WriteOutcome::NotStored: {
    FirmwareSupport::ConsoleLine Line = Say();
    Where(Line, Area, Offset, Value).Text(" not stored (").Status(StoreStatus).Text(")");
    break;
  }
  }
  return Status;
}

constinit ASSET_DEVICE_PROTOCOL mDevice = {ReadByte, WriteByte};

const char *HealthText(VariableHealth Health) {
  switch (Health) {
  case VariableHealth::Absent:
    return "missing while other variables of the machine exist";
  case VariableHealth::WrongSize:
    return "of the wrong size";
  case VariableHealth::WrongAttributes:
    return "stored with other attributes";
  case VariableHealth::WrongValue:
    return "holding a value other than 0 or 1";
  case VariableHealth::Unreadable:
    return "unreadable";
  case VariableHealth::WrongCheckValue:
    return "not the bytes written: its CRC-32 does not match them";
  case VariableHealth::Good:
    break;
  }
  return "damaged";
}

void SayDamage(const QemuPort::VariableCheck &Check) {
  FirmwareSupport::ConsoleLine Line = Say();
  Line.Text("the machine is damaged: variable ")
      .Text16(Check.Name, 32)
      .Text(" is ")
      .Text(HealthText(Check.Health));
  if (Check.Health == VariableHealth::WrongSize) {
    Line.Text(" (").Dec(Check.Size).Text(" bytes)");
  } else if (Check.Health == VariableHealth::WrongAttributes) {
    Line.Text(" (0x")
        .Hex(Check.Attributes, 1)
        .Text(", not 0x")
        .Hex(QemuPort::kVariableAttributes, 1)
        .Text(")");
  } else if (Check.Health == VariableHealth::Unreadable) {
    Line.Text(" (").Status(Check.Status).Text(")");
  }
  Line.Text(": no asset device. ");
  if (Check.Name == QemuPort::kEaiaVariable) {
    Line.Text("The EAIA itself is lost: to start the machine over from QEMU's image (any bytes "
              "the driver erased come back), delete its variables (Shell: dmpstore -d -guid ")
        .Text(kPortGuidText)
        .Text(") or reset it (scripts/qemu-shell.sh --reset)");
    return;
  }
  // Any other record: the EAIA is intact, and the way out keeps it.
  Line.Text("AssetAreaEaia is intact; to go on with it, delete this variable alone (Shell: "
            "dmpstore -d ")
      .Text16(Check.Name, 32)
      .Text(" -guid ")
      .Text(kPortGuidText)
      .Text(Check.Name == QemuPort::kEaiaSourceVariable
                ? "): the next boot records QEMU's image as the source and keeps the EAIA"
                : "): the setting then reads 0, the EAIA kept");
}

} // namespace

bool OpenMachine() {
  FirmwareSupport::FwCfgFile File = {};
  UINTN ImageSize = 0;
  const UINT8 *Image = nullptr;
  if (!EFI_ERROR(FirmwareSupport::FindFwCfgFile(kEaiaFwCfgName, &File))) {
    ImageSize = File.Size;
    if (File.Size == kEaiaBytes) {
      FirmwareSupport::ReadFwCfgBytes(File, mFromQemu, kEaiaBytes);
      Image = mFromQemu;
    }
  }
  const QemuPort::MachineResult Result =
      QemuPort::OpenMachine(MachineVariables(), Image, ImageSize, mMachine, mScratch);
  switch (Result.Outcome) {
  case QemuPort::MachineOutcome::New:
    Say().Text("EAIA device made from QEMU's image (first boot of this machine)");
    return true;
  case QemuPort::MachineOutcome::Kept:
    Say().Text("EAIA device kept from earlier boots of this machine");
    return true;
  case QemuPort::MachineOutcome::KeptImageDiffers:
    Say().Text("EAIA device kept from earlier boots of this machine; QEMU hands in an image it "
               "was not made from, which only a new machine takes (reset it)");
    return true;
  case QemuPort::MachineOutcome::SourceRecorded:
    Say().Text("EAIA device kept from earlier boots of this machine; its source record was "
               "deleted, and now records the image QEMU hands in");
    return true;
  case QemuPort::MachineOutcome::NoImage:
    Say()
        .Text("no EAIA image from QEMU (fw_cfg file ")
        .Text(kEaiaFwCfgName)
        .Text("): no asset device");
    return false;
  case QemuPort::MachineOutcome::ImageWrongSize:
    Say()
        .Text("the EAIA image from QEMU (")
        .Text(kEaiaFwCfgName)
        .Text(") is ")
        .Dec(ImageSize)
        .Text(" bytes, not 768 (SER, USR and CON of 256 bytes each): no asset device");
    return false;
  case QemuPort::MachineOutcome::StoreFailed:
    Say()
        .Text("the EAIA cannot be stored in variable ")
        .Text16(Result.Check.Name, 32)
        .Text(" (")
        .Status(Result.Check.Status)
        .Text("): no asset device");
    return false;
  case QemuPort::MachineOutcome::Damaged:
    SayDamage(Result.Check);
    return false;
  }
  return false;
}

void StartAssetDevice() {
  EFI_STATUS Status = mBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                                 FlushWhenTheLevelDrops, nullptr, &mFlushEvent);
  if (EFI_ERROR(Status)) {
    // Without it a write above TPL_CALLBACK could not keep its promise.
    Say().Text("no asset device: no event to store queued writes (").Status(Status).Text(")");
    return;
  }
  VOID *Interface = nullptr;
  Status = mBootServices->LocateProtocol(&kResetNotificationProtocolGuid, nullptr, &Interface);
  if (!EFI_ERROR(Status)) {
    Status = static_cast<EFI_RESET_NOTIFICATION_PROTOCOL *>(Interface)->RegisterResetNotify(
        static_cast<EFI_RESET_NOTIFICATION_PROTOCOL *>(Interface), FlushBeforeReset);
  }
  if (EFI_ERROR(Status)) {
    Say()
        .Text("no reset notification (")
        .Status(Status)
        .Text("): writes queued at TPL_NOTIFY are lost by a reset before the TPL drops");
  }
  EFI_HANDLE Handle = nullptr;
  Status = mBootServices->InstallProtocolInterface(&Handle, &gAssetDeviceProtocolGuid,
                                                   EFI_NATIVE_INTERFACE, &mDevice);
  if (EFI_ERROR(Status)) {
    Say().Text("the asset device cannot be published (").Status(Status).Text(")");
  }
}

} // namespace QemuPlatform

UINT64 PlatformPort::AssetDeviceWrites() {
  return QemuPlatform::mWrites;
}
