// Whole boots in the host firmware: EAIA bytes, an optional CON image HOB,
// settings, missing services, a device fault, a pool failure and old
// firmware tables from the input (BootInput.h), then wipe signals before
// and after ReadyToBoot. Each boot runs twice, on the host build (opened
// once, module data reset before each boot: SnapshotImage.h) and on the
// shipped PE32+ image (mapped afresh), and both must leave the same trace.
//
// Each boot is held to what must hold whatever the EAIA holds: the entry
// returns the status the services call for; the load reports are those the
// failed area and its bytes call for; the device is written only by the
// empty-CON initialisation (offsets 4, 7, 8, 16, 17, during the entry, never
// with a CON HOB) and by the wipe (the 0xCC slot and offset 8 of SER, only
// after a SER area was read whole, only until ReadyToBoot); no pool
// stays allocated; the events are closed at ReadyToBoot; the boot services
// are never misused; the published lookups, called as another component
// would, hand out nothing outside the images. The entry's device accesses,
// reports, serial-valid setting and SMBIOS structure are Model/'s.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BootInput.h"
#include "FaultInput.h"
#include "FuzzSupport.h"
#include "HostFirmware/HostFirmware.h"
#include "Model/Boot.h"
#include "PostErrorTable.h"
#include "SnapshotImage.h"
#include "TraceAccesses.h"

namespace {

using fuzz::BootInput;
using fuzz::kArea;
using fuzz::kHeader;
using hostfw::AccessKind;
using hostfw::Actor;
using hostfw::DeviceAccess;
using hostfw::Platform;
using hostfw::Service;
using hostfw::TraceEntry;

fuzz::SnapshotImage *gHostImage = nullptr;
std::vector<UINT8> gEfiFile;

// Some other GUID HOB the earlier phase leaves ahead of the CON image.
constexpr EFI_GUID kOtherHobGuid = {
    0x2a8f6c13, 0x44de, 0x4b0e, {0x91, 0x0c, 0x7e, 0x5d, 0x13, 0x6a, 0xf2, 0x08}};

// Reports by their place in the POST error table (eaia_test::kExpectedReports).
enum Report { k0187, k0188, k0189, k2200, k2201, k2202 };

using eaia_model::kConInitOffsets;

// The trace entries the driver made with sequence numbers in [From, To).
std::vector<const TraceEntry *> DriverEntries(const Platform &P, std::uint64_t From,
                                              std::uint64_t To) {
  std::vector<const TraceEntry *> Out;
  for (const TraceEntry &E : P.Trace().Entries()) {
    if (E.By == Actor::Driver && E.Seq >= From && E.Seq < To) {
      Out.push_back(&E);
    }
  }
  return Out;
}

template <class T>
std::vector<T> DriverCalls(const Platform &P, std::uint64_t From, std::uint64_t To) {
  std::vector<T> Out;
  for (const TraceEntry *E : DriverEntries(P, From, To)) {
    if (const T *V = E->As<T>()) {
      Out.push_back(*V);
    }
  }
  return Out;
}

bool AnyFailed(const std::vector<DeviceAccess> &Accesses) {
  for (const DeviceAccess &A : Accesses) {
    if (EFI_ERROR(A.Status)) {
      return true;
    }
  }
  return false;
}

Report Classify(const hostfw::ErrorLogCall &Call) {
  const eaia_test::ExpectedReport *T =
      eaia_test::FindExpectedReport(std::u16string_view(Call.Message));
  FUZZ_CHECK(T != nullptr && "a report that is not in the POST error table");
  FUZZ_CHECK(Call.CodeType == T->CodeType);
  FUZZ_CHECK(Call.CodeValue == T->CodeValue);
  FUZZ_CHECK(Call.LogArg3 == eaia_test::kExpectedLogArg3);
  FUZZ_CHECK(Call.LogArg4 == T->LogArg4);
  FUZZ_CHECK(Call.Reserved == eaia_test::kExpectedReserved);
  FUZZ_CHECK(Call.LogTag == eaia_test::kExpectedLogTag);
  FUZZ_CHECK(Call.LogExtra == eaia_test::kExpectedLogExtra);
  return static_cast<Report>(T - eaia_test::kExpectedReports);
}

// What a loader does when none of its accesses fails.
EFI_STATUS ExpectedLoadStatus(eaia_model::Area Which, const std::uint8_t *Device) {
  return eaia_model::ToEfiStatus(eaia_model::LoadArea(Which, fuzz::ToArea(Device)).status);
}

// The access that failed, as the model names it.
std::optional<eaia_model::AccessFault> FailedAccess(const std::vector<DeviceAccess> &Accesses) {
  for (const DeviceAccess &A : Accesses) {
    if (EFI_ERROR(A.Status)) {
      return eaia_model::AccessFault{eaia_test::ToModel(A).kind, A.Offset};
    }
  }
  return std::nullopt;
}

// What the platform looks like for this input.
struct Setup {
  bool Hob;
  bool Skip;
  bool Settings;
  bool Device;
  bool ErrorLog;
  bool InstallFails;
  bool OldRevision;
  bool ShortTable;
};

Setup SetupOf(const BootInput &B) {
  return {(B.Platform & fuzz::kConHob) != 0,      (B.Platform & fuzz::kSkipChecks) != 0,
          (B.Platform & fuzz::kNoSettings) == 0,  (B.Platform & fuzz::kNoAssetDevice) == 0,
          (B.Platform & fuzz::kNoErrorLog) == 0,  (B.Platform & fuzz::kInstallFails) != 0,
          (B.Firmware & fuzz::kRevision110) != 0, (B.Firmware & fuzz::kShortBootTable) != 0};
}

void Configure(Platform &P, const BootInput &B, const Setup &S) {
  for (unsigned I = 0; I < 3; ++I) {
    P.Device().SetArea(fuzz::kSelectors[I], B.Areas[I]);
  }
  fuzz::Input FaultBytes(B.Fault.data(), B.Fault.size());
  P.Device().SetFaults(fuzz::FaultPlanFrom(FaultBytes));
  P.Settings().Set(SETTING_SKIP_IDENTITY_CHECKS, S.Skip ? 1 : 0);
  P.Settings().Set(SETTING_SERIAL_VALID, (B.Platform & fuzz::kSerialValidSet) != 0 ? 1 : 0);
  P.SetServicePresent(Service::PlatformSettings, S.Settings);
  P.SetServicePresent(Service::Smbios, (B.Platform & fuzz::kNoSmbios) == 0);
  P.SetServicePresent(Service::AssetDevice, S.Device);
  P.SetServicePresent(Service::PostErrorLog, S.ErrorLog);
  if (S.InstallFails) {
    P.FailInstallProtocol(hostfw::kAssetAreaProtocolGuid);
  }
  if (S.Hob) {
    const UINT8 Handoff[48] = {};
    const UINT8 Other[5] = {1, 2, 3, 4, 5};
    hostfw::HobList List;
    List.AddRaw(EFI_HOB_TYPE_HANDOFF, 8 + sizeof(Handoff), Handoff)
        .AddGuidHob(kOtherHobGuid, Other)
        .AddGuidHobUnpadded(hostfw::kConImageHobGuid, B.Hob)
        .AddEnd();
    P.InstallHobList(List);
  }
  if (B.Pool == fuzz::kFailEveryAllocation) {
    P.FailAllAllocations();
  } else if (B.Pool != 0) {
    P.FailAllocation(B.Pool);
  }
  if (S.OldRevision) {
    P.SetSystemTableRevision(EFI_1_10_SYSTEM_TABLE_REVISION);
  }
  if (S.ShortTable) {
    P.BootServices()->Hdr.HeaderSize = offsetof(EFI_BOOT_SERVICES, CreateEventEx);
  }
}

// One wipe signal: the writes are the model's, told which write (if any)
// failed; the first failure ends the wipe.
void CheckWipe(const Platform &P, std::uint64_t From, std::uint64_t To, bool Armed,
               eaia_model::SerWipe &Model) {
  const auto Accesses = DriverCalls<DeviceAccess>(P, From, To);
  std::vector<DeviceAccess> Writes;
  std::optional<std::size_t> Failing;
  for (const DeviceAccess &A : Accesses) {
    FUZZ_CHECK(A.Kind == AccessKind::Write); // a wipe never reads the device
    Writes.push_back(A);
    if (EFI_ERROR(A.Status) && !Failing) {
      Failing = A.Offset;
    }
  }
  FUZZ_CHECK(DriverCalls<hostfw::ErrorLogCall>(P, From, To).empty());
  FUZZ_CHECK(DriverCalls<hostfw::SettingWrite>(P, From, To).empty());
  if (!Armed) {
    FUZZ_CHECK(DriverEntries(P, From, To).empty());
    return;
  }
  const eaia_model::SerWipe::Signal Want = Model.OnSignal(Failing);
  FUZZ_CHECK(eaia_test::ToModel(Writes) == Want.writes);
}

// Everything the driver did, as numbers, to compare the two images' boots.
std::vector<std::uint64_t> Fingerprint(const Platform &P) {
  std::vector<std::uint64_t> F;
  for (const TraceEntry &E : P.Trace().Entries()) {
    F.push_back(E.Event.index());
    F.push_back(static_cast<std::uint64_t>(E.By));
    if (const auto *A = E.As<DeviceAccess>()) {
      F.insert(F.end(),
               {static_cast<std::uint64_t>(A->Kind), A->Area, A->Offset, A->Value, A->Status});
    } else if (const auto *L = E.As<hostfw::ErrorLogCall>()) {
      F.insert(F.end(), {L->CodeType, L->CodeValue, L->LogArg3, L->LogArg4, L->Reserved,
                         L->LogExtra, L->LogTag.size()});
      F.insert(F.end(), L->Message.begin(), L->Message.end());
    } else if (const auto *R = E.As<hostfw::SettingRead>()) {
      F.insert(F.end(), {R->Id, R->Value});
    } else if (const auto *W = E.As<hostfw::SettingWrite>()) {
      F.insert(F.end(), {W->Id, W->Value, W->Status});
    } else if (const auto *S = E.As<hostfw::SmbiosAdd>()) {
      F.insert(F.end(), {S->RequestedHandle, S->AssignedHandle, S->Status});
      F.insert(F.end(), S->Bytes.begin(), S->Bytes.end());
    } else if (const auto *L2 = E.As<hostfw::ProtocolLocated>()) {
      F.insert(F.end(), {L2->Protocol.Data1, L2->Status});
    } else if (const auto *I = E.As<hostfw::ProtocolInstalled>()) {
      F.insert(F.end(), {I->Protocol.Data1, I->NewHandle, I->Status});
    } else if (const auto *C = E.As<hostfw::EventCreated>()) {
      F.insert(F.end(), {C->Type, C->Tpl, C->HasNotifyFunction, C->Group ? C->Group->Data1 : 0,
                         C->Ex, C->Status});
    } else if (const auto *N = E.As<hostfw::EventNotified>()) {
      F.insert(F.end(), {N->Tpl, N->Deferred});
    } else if (const auto *X = E.As<hostfw::EventClosed>()) {
      F.push_back(X->Status);
    } else if (const auto *A2 = E.As<hostfw::PoolAllocated>()) {
      F.insert(F.end(),
               {static_cast<std::uint64_t>(A2->PoolType), A2->Size, A2->Number, A2->Status});
    } else if (const auto *Fr = E.As<hostfw::PoolFreed>()) {
      F.insert(F.end(), {Fr->Number, Fr->Status});
    } else if (const auto *T = E.As<hostfw::TplChanged>()) {
      F.insert(F.end(), {T->Raise, T->From, T->To});
    } else if (const auto *Ret = E.As<hostfw::ImageReturned>()) {
      F.push_back(Ret->Status);
    }
  }
  return F;
}

// Another component's lookups through the published protocol: every record
// handed out sits right after its tag (and, for USR and CON, its length),
// and its bytes are read here in full, so AddressSanitizer sees any that lie
// past the host build's image. What was found goes into the fingerprint.
void Lookups(Platform &P, const BootInput &B, std::vector<std::uint64_t> &Found) {
  auto *Area = P.LocateProtocol<ASSET_AREA_PROTOCOL>(hostfw::kAssetAreaProtocolGuid);
  if (Area == nullptr) {
    return;
  }
  const std::uint8_t Extra[] = {B.Areas[0][kHeader], B.Areas[1][kHeader], B.Areas[2][kHeader], 0,
                                0xFF};
  auto Record = [&](EFI_STATUS Status, const UINT8 *Data, UINTN Size, UINTN Header,
                    std::uint8_t Tag) {
    Found.push_back(Status);
    if (EFI_ERROR(Status)) {
      return;
    }
    FUZZ_CHECK(Data != nullptr && Size <= kArea);
    FUZZ_CHECK(Data[-static_cast<std::ptrdiff_t>(Header)] == Tag);
    const UINTN Count = Header == 1 ? (Size == 0 ? 0 : Size - 1) : Size;
    if (Header == 2) {
      FUZZ_CHECK(Data[-1] == Size + 2);
    }
    Found.push_back(Size);
    Found.insert(Found.end(), Data, Data + Count);
  };
  for (const std::uint8_t Tag :
       {std::uint8_t{SER_TAG_MTM_SERIAL_V2}, std::uint8_t{SER_TAG_MTM_SERIAL},
        std::uint8_t{SER_TAG_WIPE}, Extra[0], Extra[3], Extra[4]}) {
    const UINT8 *Data = nullptr;
    UINTN Size = 0;
    Record(Area->GetSerRecord(Area, Tag, &Data, &Size), Data, Size, 1, Tag);
  }
  for (const std::uint8_t Tag :
       {std::uint8_t{CON_TAG_UUID}, std::uint8_t{CON_TAG_VALUE}, std::uint8_t{CON_TAG_PRODUCT_NAME},
        std::uint8_t{CON_TAG_SMBIOS_OEM}, Extra[1], Extra[2], Extra[3], Extra[4]}) {
    for (ASSET_AREA_GET_RECORD Get : {Area->GetUsrRecord, Area->GetConRecord}) {
      const UINT8 *Data = nullptr;
      UINTN Size = 0;
      Record(Get(Area, Tag, &Data, &Size), Data, Size, 2, Tag);
    }
  }
  UINT32 Value = 0xA5A5A5A5;
  FUZZ_CHECK(Area->GetConValue(Area, &Value) == EFI_SUCCESS);
  Found.push_back(Value);
}

// The entry of a driver that started, against the model: the machine and
// platform of this input and the fault plan as the device applies it give
// the device accesses in order, the reports, whether the serial number is
// announced valid and the SMBIOS structure handed to Add.
void CheckEntryAgainstModel(const Platform &P, const BootInput &B, const Setup &S,
                            std::uint64_t From, std::uint64_t To) {
  eaia_model::Machine M;
  M.ser = fuzz::ToArea(B.Areas[0]);
  M.usr = fuzz::ToArea(B.Areas[1]);
  M.con = fuzz::ToArea(B.Areas[2]);
  if (S.Hob) {
    M.hob = B.Hob;
  }
  M.skip_checks = S.Skip;
  M.settings_present = S.Settings;
  M.smbios_present = (B.Platform & fuzz::kNoSmbios) == 0;
  // The driver's one allocation is the SMBIOS buffer; whether the pool has
  // it is the platform's business.
  const auto Allocations = DriverCalls<hostfw::PoolAllocated>(P, From, To);
  M.pool_available = Allocations.empty() || !EFI_ERROR(Allocations.front().Status);
  fuzz::Input FaultBytes(B.Fault.data(), B.Fault.size());
  const hostfw::FaultPlan Plan = fuzz::FaultPlanFrom(FaultBytes);
  const eaia_model::BootPrediction Want =
      eaia_model::PredictBoot(M, [&Plan](const eaia_model::AccessQuery &A) {
        return Plan.Fails(A.kind == eaia_model::AccessKind::Read ? AccessKind::Read
                                                                 : AccessKind::Write,
                          A.number, A.area, A.offset);
      });

  const auto Got = eaia_test::ToModel(DriverCalls<DeviceAccess>(P, From, To));
  const auto Predicted = Want.EntryAccesses();
  for (std::size_t I = 0; Got != Predicted && I < std::max(Got.size(), Predicted.size()); ++I) {
    const auto Show = [I](const std::vector<eaia_model::DeviceAccess> &List) {
      if (I >= List.size()) {
        return std::string("nothing");
      }
      const eaia_model::DeviceAccess &A = List[I];
      return std::string(A.kind == eaia_model::AccessKind::Read ? "read " : "write ") +
             std::to_string(A.area) + ":" + std::to_string(A.offset) + "=" +
             std::to_string(A.value) + (A.failed ? " failed" : "");
    };
    if (Show(Got) != Show(Predicted)) {
      std::fprintf(stderr, "device access %zu: the driver made %s, the model %s\n", I,
                   Show(Got).c_str(), Show(Predicted).c_str());
      break;
    }
  }
  FUZZ_CHECK(Got == Predicted);
  std::vector<std::string> Codes;
  for (const hostfw::ErrorLogCall &Call : DriverCalls<hostfw::ErrorLogCall>(P, From, To)) {
    Codes.emplace_back(eaia_test::kExpectedReports[Classify(Call)].Code);
  }
  FUZZ_CHECK(Codes == Want.ReportCodes());
  bool AnnouncedValid = false;
  for (const hostfw::SettingWrite &W : DriverCalls<hostfw::SettingWrite>(P, From, To)) {
    AnnouncedValid = AnnouncedValid || (W.Id == SETTING_SERIAL_VALID && W.Value == 1);
  }
  FUZZ_CHECK(AnnouncedValid == Want.serial_valid);
  const auto Adds = DriverCalls<hostfw::SmbiosAdd>(P, From, To);
  FUZZ_CHECK(Adds.size() == (Want.smbios.published ? 1U : 0U));
  for (const auto &Add : Adds) {
    FUZZ_CHECK(Add.Bytes == Want.smbios.structure);
  }
}

// AgainstModel: hold the entry to the model too (once per input is enough:
// the two images' traces must be equal anyway).
std::vector<std::uint64_t> Boot(hostfw::DriverImage &Image, const BootInput &B, bool AgainstModel) {
  const Setup S = SetupOf(B);
  Platform P;
  Configure(P, B, S);

  const std::uint64_t EntryMark = P.Trace().Mark();
  const EFI_STATUS Status = P.StartImage(Image);
  const std::uint64_t AfterEntry = P.Trace().Mark();

  // ---- The entry and what it may do.
  const auto Entry = DriverEntries(P, EntryMark, AfterEntry);
  if (!S.Device || !S.ErrorLog) {
    // The LocateProtocol status, and nothing but the lookups that failed or led to it.
    FUZZ_CHECK(Status == EFI_NOT_FOUND);
    FUZZ_CHECK(Entry.size() == (S.Device ? 2U : 1U));
    for (const TraceEntry *E : Entry) {
      FUZZ_CHECK(E->Is<hostfw::ProtocolLocated>());
    }
  } else {
    FUZZ_CHECK(Status == (S.InstallFails ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS));
  }
  const bool Started = S.Device && S.ErrorLog;

  // Device accesses of the entry: the three loads, then reads of SER
  // offset 6 by the identity checks; CON untouched with a HOB.
  const auto Accesses = DriverCalls<DeviceAccess>(P, EntryMark, AfterEntry);
  std::vector<DeviceAccess> Loads[3];
  std::size_t Phase = 0; // 0 SER load, 1 USR load, 2 CON load, 3 identity checks
  for (const DeviceAccess &A : Accesses) {
    FUZZ_CHECK(hostfw::AssetDevice::IsValidArea(A.Area) && A.Offset < kArea);
    const std::size_t Area = A.Area - AREA_SER;
    if (Phase < 3 && Area > Phase) {
      Phase = Area;
    } else if (Phase < 3 && Area < Phase) {
      Phase = 3; // back at SER after USR (and CON): the identity checks
    }
    if (Phase < 3) {
      Loads[Phase].push_back(A);
    } else {
      FUZZ_CHECK(A.Area == AREA_SER && A.Kind == AccessKind::Read &&
                 A.Offset == AREA_OFFSET_LAYOUT_VERSION);
    }
  }
  FUZZ_CHECK(Loads[0].empty() || Loads[0].front().Offset == 0);
  FUZZ_CHECK(Loads[1].empty() == !Started);
  for (const DeviceAccess &A : Loads[0]) {
    FUZZ_CHECK(A.Kind == AccessKind::Read);
  }
  for (const DeviceAccess &A : Loads[1]) {
    FUZZ_CHECK(A.Kind == AccessKind::Read);
  }
  if (S.Hob) {
    FUZZ_CHECK(Loads[2].empty());
  }
  std::size_t ConWrites = 0;
  for (const DeviceAccess &A : Loads[2]) {
    if (A.Kind == AccessKind::Write) {
      FUZZ_CHECK(ConWrites < std::size(kConInitOffsets));
      FUZZ_CHECK(A.Offset == kConInitOffsets[ConWrites]);
      ++ConWrites;
    }
  }

  // Reports: the load failures, in area order, then identity checks in table order.
  std::vector<Report> WantLoads;
  if (Started) {
    if (AnyFailed(Loads[0])) {
      WantLoads.push_back(k0187);
    } else if (ExpectedLoadStatus(eaia_model::Area::Ser, B.Areas[0]) != EFI_SUCCESS) {
      WantLoads.push_back(k0188);
    }
    if (AnyFailed(Loads[1])) {
      WantLoads.push_back(k0187);
    }
    if (!S.Hob) {
      if (AnyFailed(Loads[2])) {
        WantLoads.push_back(k0187);
      } else if (ExpectedLoadStatus(eaia_model::Area::Con, B.Areas[2]) != EFI_SUCCESS) {
        WantLoads.push_back(k0189);
      }
    }
  }
  const auto Calls = DriverCalls<hostfw::ErrorLogCall>(P, EntryMark, AfterEntry);
  FUZZ_CHECK(Calls.size() >= WantLoads.size());
  for (std::size_t I = 0; I < WantLoads.size(); ++I) {
    FUZZ_CHECK(Classify(Calls[I]) == WantLoads[I]);
  }
  int Last = -1;
  bool SerialReported = false;
  for (std::size_t I = WantLoads.size(); I < Calls.size(); ++I) {
    const Report R = Classify(Calls[I]);
    FUZZ_CHECK(R >= k2200 && static_cast<int>(R) > Last);
    FUZZ_CHECK(!(S.Settings && S.Skip));
    SerialReported = SerialReported || R == k2200;
    Last = R;
  }

  // Settings: 0x227 cleared first, set to 1 only for a valid serial record.
  const auto Settings = DriverCalls<hostfw::SettingWrite>(P, EntryMark, AfterEntry);
  if (Started && S.Settings) {
    FUZZ_CHECK(!Settings.empty() && Settings.front().Id == SETTING_SERIAL_VALID &&
               Settings.front().Value == 0);
    FUZZ_CHECK(Settings.size() <= 2);
    if (Settings.size() == 2) {
      FUZZ_CHECK(Settings[1].Id == SETTING_SERIAL_VALID && Settings[1].Value == 1);
      FUZZ_CHECK(!SerialReported && !S.Skip);
    }
  } else {
    FUZZ_CHECK(Settings.empty());
  }

  if (Started && AgainstModel) {
    CheckEntryAgainstModel(P, B, S, EntryMark, AfterEntry);
  }

  // SMBIOS: at most the one type 134 structure, from one 15-byte pool buffer.
  const auto Adds = DriverCalls<hostfw::SmbiosAdd>(P, EntryMark, AfterEntry);
  FUZZ_CHECK(Adds.size() <= 1);
  for (const auto &Add : Adds) {
    FUZZ_CHECK(Add.Bytes.size() == 15 && Add.Bytes[0] == 134 && Add.Bytes[1] == 13);
    FUZZ_CHECK(Add.RequestedHandle == SMBIOS_HANDLE_PI_RESERVED && Add.ProducerHandle == nullptr);
  }
  const auto Allocations = DriverCalls<hostfw::PoolAllocated>(P, EntryMark, P.Trace().Mark());
  FUZZ_CHECK(Allocations.size() <= 1);
  for (const auto &A : Allocations) {
    FUZZ_CHECK(A.Size == 15 && A.PoolType == EfiBootServicesData);
  }

  // Events: the wipe group at TPL_NOTIFY, then ReadyToBoot at TPL_CALLBACK.
  const bool Installed = Started && !S.InstallFails;
  const bool WipeArmed = Installed && !S.ShortTable;
  const bool ReadyToBootArmed = WipeArmed && !S.OldRevision;
  const auto Created = DriverCalls<hostfw::EventCreated>(P, EntryMark, AfterEntry);
  FUZZ_CHECK(Created.size() == static_cast<std::size_t>(WipeArmed) + ReadyToBootArmed);
  if (WipeArmed) {
    FUZZ_CHECK(Created[0].Type == EVT_NOTIFY_SIGNAL && Created[0].Tpl == TPL_NOTIFY &&
               Created[0].Ex && Created[0].HasNotifyFunction && Created[0].Context == nullptr &&
               hostfw::SameGuid(*Created[0].Group, hostfw::kSerWipeEventGroupGuid));
  }
  if (ReadyToBootArmed) {
    FUZZ_CHECK(Created[1].Type == EVT_NOTIFY_SIGNAL && Created[1].Tpl == TPL_CALLBACK &&
               Created[1].Ex && Created[1].HasNotifyFunction && Created[1].Context == nullptr &&
               hostfw::SameGuid(*Created[1].Group, hostfw::kReadyToBootEventGroupGuid));
  }

  std::vector<std::uint64_t> Found;
  Lookups(P, B, Found);

  // ---- Wipe signals, ReadyToBoot, more signals.
  // The SER load as the model makes it with the access that failed; the
  // wipe starts from the image it leaves.
  const eaia_model::LoadOutcome SerLoad =
      eaia_model::LoadArea(eaia_model::Area::Ser, fuzz::ToArea(B.Areas[0]), FailedAccess(Loads[0]));
  if (Started) {
    FUZZ_CHECK(eaia_test::ToModel(Loads[0]) == SerLoad.accesses);
  }
  eaia_model::SerWipe Model(SerLoad);
  for (unsigned I = 0; I < B.SignalsBefore(); ++I) {
    const std::uint64_t From = P.Trace().Mark();
    P.SignalGroup(hostfw::kSerWipeEventGroupGuid);
    CheckWipe(P, From, P.Trace().Mark(), WipeArmed, Model);
  }
  for (unsigned Round = 0; Round < (B.ReadyToBootTwice() ? 2U : 1U); ++Round) {
    const std::uint64_t From = P.Trace().Mark();
    P.SignalGroup(hostfw::kReadyToBootEventGroupGuid);
    const auto Closing = DriverEntries(P, From, P.Trace().Mark());
    if (!ReadyToBootArmed || Round > 0) {
      FUZZ_CHECK(Closing.empty());
    } else {
      // Its own event, then the wipe event: two closes and nothing else.
      const auto Closed = DriverCalls<hostfw::EventClosed>(P, From, P.Trace().Mark());
      FUZZ_CHECK(Closing.size() == 2 && Closed.size() == 2);
      for (const auto &C : Closed) {
        FUZZ_CHECK(C.Status == EFI_SUCCESS);
      }
    }
  }
  for (unsigned I = 0; I < B.SignalsAfter(); ++I) {
    const std::uint64_t From = P.Trace().Mark();
    P.SignalGroup(hostfw::kSerWipeEventGroupGuid);
    // Without a ReadyToBoot event of its own the driver keeps wiping.
    CheckWipe(P, From, P.Trace().Mark(), WipeArmed && !ReadyToBootArmed, Model);
  }

  // ---- The end state.
  FUZZ_CHECK(P.OutstandingAllocations().empty());
  FUZZ_CHECK(P.Trace().Faults().empty());
  FUZZ_CHECK(P.Trace().UnexpectedCalls().empty());
  FUZZ_CHECK(P.CurrentTpl() == TPL_APPLICATION);
  if (ReadyToBootArmed) {
    for (const hostfw::EventInfo &E : P.Events()) {
      FUZZ_CHECK(E.CreatedBy != Actor::Driver || E.Closed);
    }
  }
  // USR is never written; CON only by the initialisation.
  FUZZ_CHECK(std::equal(B.Areas[1], B.Areas[1] + kArea, P.Device().Area(AREA_USR).begin()));
  Lookups(P, B, Found);
  std::vector<std::uint64_t> All = Fingerprint(P);
  All.insert(All.end(), Found.begin(), Found.end());
  return All;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *Argc, char ***Argv) {
  (void)Argc;
  (void)Argv;
  try {
    gHostImage =
        new fuzz::SnapshotImage(ASSET_AREA_FUZZ_DRIVER_SO, hostfw::SharedObjectImage::kEntrySymbol);
    gEfiFile = hostfw::ReadImageFile(ASSET_AREA_DXE_EFI);
  } catch (const std::exception &E) {
    std::fprintf(stderr, "cannot load the driver images: %s\n", E.what());
    std::exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  fuzz::Input In(Data, Size);
  BootInput B = fuzz::DecodeBootInput(In);
  fuzz::PrepareAreas(B.AreaFlags, B.Areas);

  gHostImage->Reset();
  const auto Host = Boot(*gHostImage, B, true);
  hostfw::PeImage Efi(gEfiFile, ASSET_AREA_DXE_EFI);
  const auto Shipped = Boot(Efi, B, false);
  FUZZ_CHECK(Host == Shipped);
  return 0;
}
