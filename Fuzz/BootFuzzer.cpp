// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whole boots in the host firmware: EAIA bytes, an optional CON image HOB,
// settings, missing services, a device fault, a pool failure and old
// firmware tables from the input (BootInput.h; BootPlatform.h makes its
// platform), then wipe signals before and after ReadyToBoot. Each boot
// runs twice, on the host build and on the shipped PE32+ image, each
// opened once with its module data put back before every boot
// (SnapshotImage.h), and both must leave the same trace.
//
// Each boot is held to what must hold whatever the EAIA holds, one check
// function per rule below: the entry returns the status the services call
// for; the load reports are those the failed area and its bytes call for;
// the device is written only by the empty-CON initialisation (offsets 17, 8,
// 4, 7, 16, during the entry, never with a CON HOB) and by the wipe (the
// 0xCC slot and offset 8 of SER, only after a SER area was read whole, only
// until ReadyToBoot, as Model/ predicts); no pool stays allocated; the
// events are closed at ReadyToBoot; the boot services are never misused;
// the published lookups, called as another component would, hand out
// nothing outside the images. The entry's device accesses, reports,
// serial-valid setting and SMBIOS structure are Model/'s.
//
// The checks run once the boot is over, over the trace split once into its
// phases (the entry, each signal); the two images' boots are compared by a
// hash of what the driver did, and only on a mismatch both run again to
// print the first line that differs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "BootInput.h"
#include "BootPlatform.h"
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
fuzz::PeSnapshotImage *gEfiImage = nullptr;

// Reports by the model's codes, whose order is the POST error table's.
using eaia_model::PostCode;

using eaia_model::kConInitOffsets;

// ---- The trace of one phase of a boot, sorted by kind in one pass

// The index of T among the trace's kinds (hostfw::TraceEvent's alternatives).
template <class T, class Variant>
struct KindIndex;
template <class T, class... Kinds>
struct KindIndex<T, std::variant<Kinds...>> {
  static constexpr std::size_t Value = [] {
    std::size_t I = 0;
    (void)((std::is_same_v<T, Kinds> ? false : (++I, true)) && ...);
    return I;
  }();
};
template <class T>
constexpr std::size_t kKind = KindIndex<T, hostfw::TraceEvent>::Value;

struct Phase {
  std::size_t DriverEntries = 0;
  std::vector<DeviceAccess> Accesses;
  std::vector<const hostfw::ErrorLogCall *> Reports;
  std::vector<const hostfw::SettingWrite *> SettingWrites;
  std::vector<const hostfw::SmbiosAdd *> SmbiosAdds;
  std::vector<const hostfw::PoolAllocated *> Allocations;
  std::vector<const hostfw::EventCreated *> EventsCreated;
  std::vector<const hostfw::EventClosed *> EventsClosed;
  std::size_t DriverLookups = 0; // ProtocolLocated among them
};

// The driver's entries with sequence numbers in [From, To). Sequence numbers
// are consecutive in a trace nobody cleared, so the range is a slice.
Phase PhaseOf(const Platform &P, std::uint64_t From, std::uint64_t To) {
  Phase Out;
  const std::vector<TraceEntry> &All = P.Trace().Entries();
  if (All.empty() || To <= From) {
    return Out;
  }
  const std::uint64_t First = All.front().Seq;
  FUZZ_CHECK(All.back().Seq - First + 1 == All.size());
  const std::size_t Begin = From > First ? static_cast<std::size_t>(From - First) : 0;
  const std::size_t End = std::min<std::size_t>(All.size(), static_cast<std::size_t>(To - First));
  if (End - Begin > 64) {
    Out.Accesses.reserve(End - Begin); // the entry: mostly the loads' reads
  }
  for (std::size_t I = Begin; I < End; ++I) {
    const TraceEntry &E = All[I];
    if (E.By != Actor::Driver) {
      continue;
    }
    ++Out.DriverEntries;
    // One switch on the kind, not a test per kind: this runs for every entry.
    switch (E.Event.index()) {
    case kKind<DeviceAccess>:
      Out.Accesses.push_back(*E.As<DeviceAccess>());
      break;
    case kKind<hostfw::ErrorLogCall>:
      Out.Reports.push_back(E.As<hostfw::ErrorLogCall>());
      break;
    case kKind<hostfw::SettingWrite>:
      Out.SettingWrites.push_back(E.As<hostfw::SettingWrite>());
      break;
    case kKind<hostfw::SmbiosAdd>:
      Out.SmbiosAdds.push_back(E.As<hostfw::SmbiosAdd>());
      break;
    case kKind<hostfw::PoolAllocated>:
      Out.Allocations.push_back(E.As<hostfw::PoolAllocated>());
      break;
    case kKind<hostfw::EventCreated>:
      Out.EventsCreated.push_back(E.As<hostfw::EventCreated>());
      break;
    case kKind<hostfw::EventClosed>:
      Out.EventsClosed.push_back(E.As<hostfw::EventClosed>());
      break;
    case kKind<hostfw::ProtocolLocated>:
      ++Out.DriverLookups;
      break;
    default:
      break;
    }
  }
  return Out;
}

// The driver's pool allocations with sequence numbers in [From, To): all
// the whole boot's check needs, without PhaseOf's copy of every access.
std::vector<const hostfw::PoolAllocated *> AllocationsOf(const Platform &P, std::uint64_t From,
                                                         std::uint64_t To) {
  std::vector<const hostfw::PoolAllocated *> Out;
  const std::vector<TraceEntry> &All = P.Trace().Entries();
  if (All.empty() || To <= From) {
    return Out;
  }
  const std::uint64_t First = All.front().Seq;
  const std::size_t Begin = From > First ? static_cast<std::size_t>(From - First) : 0;
  const std::size_t End = std::min<std::size_t>(All.size(), static_cast<std::size_t>(To - First));
  for (std::size_t I = Begin; I < End; ++I) {
    if (All[I].By == Actor::Driver && All[I].Event.index() == kKind<hostfw::PoolAllocated>) {
      Out.push_back(All[I].As<hostfw::PoolAllocated>());
    }
  }
  return Out;
}

bool AnyFailed(std::span<const DeviceAccess> Accesses) {
  for (const DeviceAccess &A : Accesses) {
    if (EFI_ERROR(A.Status)) {
      return true;
    }
  }
  return false;
}

PostCode Classify(const hostfw::ErrorLogCall &Call) {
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
  for (const PostCode Code : eaia_model::kPostCodes) {
    if (eaia_model::PostCodeText(Code) == T->Code) {
      return Code;
    }
  }
  FUZZ_CHECK(false && "a report the model has no code for");
  return PostCode::EaiaAccess;
}

// What a loader does when none of its accesses fails.
EFI_STATUS ExpectedLoadStatus(eaia_model::Area Which, const std::uint8_t *Device) {
  return eaia_model::ToEfiStatus(eaia_model::LoadArea(Which, fuzz::ToArea(Device)).status);
}

// The statuses of the SER and CON loads without a fault: the input's, the
// same for both images' boots, so worked out once per input.
struct CleanLoads {
  EFI_STATUS Ser;
  EFI_STATUS Con;
};
CleanLoads gCleanLoads{};

// ---- The platform this input describes

struct Setup {
  bool Hob;
  bool Skip;
  bool Settings;
  bool Device;
  bool ErrorLog;
  bool InstallFails;
  bool OldRevision;
  bool ShortTable;

  bool Started() const { return Device && ErrorLog; }
  bool Installed() const { return Started() && !InstallFails; }
  bool WipeArmed() const { return Installed() && !ShortTable; }
  bool ReadyToBootArmed() const { return WipeArmed() && !OldRevision; }
};

Setup SetupOf(const BootInput &B) {
  return {(B.Platform & fuzz::kConHob) != 0,      (B.Platform & fuzz::kSkipChecks) != 0,
          (B.Platform & fuzz::kNoSettings) == 0,  (B.Platform & fuzz::kNoAssetDevice) == 0,
          (B.Platform & fuzz::kNoErrorLog) == 0,  (B.Platform & fuzz::kInstallFails) != 0,
          (B.Firmware & fuzz::kRevision110) != 0, (B.Firmware & fuzz::kShortBootTable) != 0};
}

// ---- What the driver did, as numbers: hashed to compare the two images,
// or written out as lines when they differ.

class Hasher {
public:
  void Begin(const TraceEntry &E) {
    Add(E.Event.index());
    Add(static_cast<std::uint64_t>(E.By));
  }
  void BeginLookups() { Add(1000); }
  void Add(std::uint64_t V) {
    // FNV-1a over the value's bytes at once (a 64-bit multiply per value).
    Hash_ = (Hash_ ^ V) * 0x100000001B3ULL;
    Hash_ ^= Hash_ >> 29;
  }
  template <class It>
  void AddRange(It First, It Last) {
    for (; First != Last; ++First) {
      Add(static_cast<std::uint64_t>(*First));
    }
  }
  std::uint64_t Value() const { return Hash_; }

private:
  std::uint64_t Hash_ = 0xCBF29CE484222325ULL;
};

class Lines {
public:
  void Begin(const TraceEntry &E) {
    Out.push_back(fmt::format("#{} {} {}:", E.Seq, E.By == Actor::Driver ? "driver" : "firmware",
                              hostfw::KindName(E.Event)));
  }
  void BeginLookups() { Out.push_back("lookups through the published protocol:"); }
  void Add(std::uint64_t V) { Out.back() += fmt::format(" {:#x}", V); }
  template <class It>
  void AddRange(It First, It Last) {
    for (; First != Last; ++First) {
      Add(static_cast<std::uint64_t>(*First));
    }
  }
  std::vector<std::string> Out;
};

// The fields of each kind that say what the driver did (no addresses: they
// differ between the two images by nature).
template <class Sink>
struct FingerprintFields {
  Sink &F;

  void operator()(const DeviceAccess &A) const {
    for (std::uint64_t V :
         {static_cast<std::uint64_t>(A.Kind), std::uint64_t{A.Area}, std::uint64_t{A.Offset},
          std::uint64_t{A.Value}, std::uint64_t{A.Status}}) {
      F.Add(V);
    }
  }
  void operator()(const hostfw::ErrorLogCall &L) const {
    for (std::uint64_t V :
         {std::uint64_t{L.CodeType}, std::uint64_t{L.CodeValue}, std::uint64_t{L.LogArg3},
          std::uint64_t{L.LogArg4}, L.Reserved, L.LogExtra, L.LogTag.size()}) {
      F.Add(V);
    }
    F.AddRange(L.Message.begin(), L.Message.end());
  }
  void operator()(const hostfw::SettingRead &R) const {
    F.Add(R.Id);
    F.Add(R.Value);
  }
  void operator()(const hostfw::SettingWrite &W) const {
    F.Add(W.Id);
    F.Add(W.Value);
    F.Add(W.Status);
  }
  void operator()(const hostfw::SmbiosAdd &S) const {
    F.Add(S.RequestedHandle);
    F.Add(S.AssignedHandle);
    F.Add(S.Status);
    F.AddRange(S.Bytes.begin(), S.Bytes.end());
  }
  void operator()(const hostfw::ProtocolLocated &L) const {
    F.Add(L.Protocol.Data1);
    F.Add(L.Status);
  }
  void operator()(const hostfw::ProtocolInstalled &I) const {
    F.Add(I.Protocol.Data1);
    F.Add(I.NewHandle);
    F.Add(I.Status);
  }
  void operator()(const hostfw::EventCreated &C) const {
    for (std::uint64_t V :
         {std::uint64_t{C.Type}, std::uint64_t{C.Tpl}, std::uint64_t{C.HasNotifyFunction},
          std::uint64_t{C.Group ? C.Group->Data1 : 0}, std::uint64_t{C.Ex},
          std::uint64_t{C.Status}}) {
      F.Add(V);
    }
  }
  void operator()(const hostfw::EventNotified &N) const {
    F.Add(N.Tpl);
    F.Add(N.Deferred);
  }
  void operator()(const hostfw::EventClosed &X) const { F.Add(X.Status); }
  void operator()(const hostfw::PoolAllocated &A) const {
    F.Add(static_cast<std::uint64_t>(A.PoolType));
    F.Add(A.Size);
    F.Add(A.Number);
    F.Add(A.Status);
  }
  void operator()(const hostfw::PoolFreed &Fr) const {
    F.Add(Fr.Number);
    F.Add(Fr.Status);
  }
  void operator()(const hostfw::TplChanged &T) const {
    F.Add(T.Raise);
    F.Add(T.From);
    F.Add(T.To);
  }
  void operator()(const hostfw::ImageReturned &R) const { F.Add(R.Status); }
  template <class Other>
  void operator()(const Other &) const {} // its kind and actor say it all
};

template <class Sink>
void Fingerprint(const TraceEntry &E, Sink &F) {
  F.Begin(E);
  std::visit(FingerprintFields<Sink>{F}, E.Event);
}

// Another component's lookups through the published protocol: every record
// handed out sits right after its tag (and, for USR and CON, its length),
// and its bytes are read here in full, so AddressSanitizer sees any that lie
// past the image. What was found goes into the fingerprint.
template <class Sink>
void Lookups(Platform &P, const BootInput &B, Sink &Found) {
  auto *Area = P.LocateProtocol<ASSET_AREA_PROTOCOL>(hostfw::kAssetAreaProtocolGuid);
  Found.BeginLookups();
  if (Area == nullptr) {
    return;
  }
  const std::uint8_t Extra[] = {B.Areas[0][kHeader], B.Areas[1][kHeader], B.Areas[2][kHeader], 0,
                                0xFF};
  auto Record = [&](EFI_STATUS Status, const UINT8 *Data, UINTN Size, UINTN Header,
                    std::uint8_t Tag) {
    Found.Add(Status);
    if (EFI_ERROR(Status)) {
      return;
    }
    FUZZ_CHECK(Data != nullptr && Size <= kArea);
    FUZZ_CHECK(Data[-static_cast<std::ptrdiff_t>(Header)] == Tag);
    const UINTN Count = Header == 1 ? (Size == 0 ? 0 : Size - 1) : Size;
    if (Header == 2) {
      FUZZ_CHECK(Data[-1] == Size + 2);
    }
    Found.Add(Size);
    Found.AddRange(Data, Data + Count);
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
  Found.Add(Value);
}

// ---- The checks, one per rule, on a boot that is over

// Marks taken during the boot: where each phase starts.
struct BootMarks {
  std::uint64_t Entry = 0;
  std::uint64_t AfterEntry = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> SignalsBefore, ReadyToBoot, SignalsAfter;
  std::uint64_t End = 0;
};

// The entry's status, and nothing but the lookups without the services: its
// own protocol first (a copy already started?), then the device, then the log.
void CheckEntryStatus(const Setup &S, EFI_STATUS Status, const Phase &Entry) {
  if (!S.Started()) {
    FUZZ_CHECK(Status == EFI_NOT_FOUND);
    FUZZ_CHECK(Entry.DriverEntries == (S.Device ? 3U : 2U));
    FUZZ_CHECK(Entry.DriverLookups == Entry.DriverEntries);
  } else {
    FUZZ_CHECK(Status == (S.InstallFails ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS));
  }
}

// Device accesses of the entry: the three loads, then reads of SER offset 6
// by the identity checks; loads only read, CON untouched with a HOB and
// written only by its initialisation. Returns the accesses of each load:
// each is a run of the entry's accesses (the area only goes up, then the
// identity checks), so a slice of them rather than a copy.
struct Loads {
  std::span<const DeviceAccess> Of[3];
};
Loads CheckEntryAccesses(const Setup &S, const Phase &Entry) {
  std::size_t Begin[4] = {0, 0, 0, 0}; // where each step's accesses start
  std::size_t Step = 0;                // 0 SER load, 1 USR load, 2 CON load, 3 identity checks
  const std::vector<DeviceAccess> &All = Entry.Accesses;
  for (std::size_t I = 0; I < All.size(); ++I) {
    const DeviceAccess &A = All[I];
    FUZZ_CHECK(hostfw::AssetDevice::IsValidArea(A.Area) && A.Offset < kArea);
    const std::size_t Area = A.Area - AREA_SER;
    std::size_t Next = Step;
    if (Step < 3 && Area > Step) {
      Next = Area;
    } else if (Step < 3 && Area < Step) {
      Next = 3; // back at SER after USR (and CON): the identity checks
    }
    for (; Step < Next; ++Step) {
      Begin[Step + 1] = I;
    }
    if (Step == 3) {
      FUZZ_CHECK(A.Area == AREA_SER && A.Kind == AccessKind::Read &&
                 A.Offset == AREA_OFFSET_LAYOUT_VERSION);
    }
  }
  for (; Step < 3; ++Step) {
    Begin[Step + 1] = All.size();
  }
  Loads L;
  for (std::size_t I = 0; I < 3; ++I) {
    L.Of[I] = std::span(All).subspan(Begin[I], Begin[I + 1] - Begin[I]);
  }
  FUZZ_CHECK(L.Of[0].empty() || L.Of[0].front().Offset == 0);
  FUZZ_CHECK(L.Of[1].empty() == !S.Started());
  for (const DeviceAccess &A : L.Of[0]) {
    FUZZ_CHECK(A.Kind == AccessKind::Read);
  }
  for (const DeviceAccess &A : L.Of[1]) {
    FUZZ_CHECK(A.Kind == AccessKind::Read);
  }
  if (S.Hob) {
    FUZZ_CHECK(L.Of[2].empty());
  }
  std::size_t ConWrites = 0;
  for (const DeviceAccess &A : L.Of[2]) {
    if (A.Kind == AccessKind::Write) {
      FUZZ_CHECK(ConWrites < std::size(kConInitOffsets));
      FUZZ_CHECK(A.Offset == kConInitOffsets[ConWrites]);
      ++ConWrites;
    }
  }
  return L;
}

// Reports: the load failures, in area order, then identity checks in table
// order (none when the checks are skipped). Returns whether 2200 was reported.
bool CheckReports(const Setup &S, const Loads &L, const Phase &Entry) {
  std::vector<PostCode> WantLoads;
  if (S.Started()) {
    if (AnyFailed(L.Of[0])) {
      WantLoads.push_back(PostCode::EaiaAccess);
    } else if (gCleanLoads.Ser != EFI_SUCCESS) {
      WantLoads.push_back(PostCode::SerInvalid);
    }
    if (AnyFailed(L.Of[1])) {
      WantLoads.push_back(PostCode::EaiaAccess);
    }
    if (!S.Hob) {
      if (AnyFailed(L.Of[2])) {
        WantLoads.push_back(PostCode::EaiaAccess);
      } else if (gCleanLoads.Con != EFI_SUCCESS) {
        WantLoads.push_back(PostCode::ConInvalid);
      }
    }
  }
  const auto &Calls = Entry.Reports;
  FUZZ_CHECK(Calls.size() >= WantLoads.size());
  for (std::size_t I = 0; I < WantLoads.size(); ++I) {
    FUZZ_CHECK(Classify(*Calls[I]) == WantLoads[I]);
  }
  int Last = -1;
  bool SerialReported = false;
  for (std::size_t I = WantLoads.size(); I < Calls.size(); ++I) {
    const PostCode R = Classify(*Calls[I]);
    FUZZ_CHECK(std::find(std::begin(eaia_model::kIdentityPostCodes),
                         std::end(eaia_model::kIdentityPostCodes),
                         R) != std::end(eaia_model::kIdentityPostCodes));
    FUZZ_CHECK(static_cast<int>(R) > Last);
    FUZZ_CHECK(!(S.Settings && S.Skip));
    SerialReported = SerialReported || R == PostCode::MtmSerial;
    Last = static_cast<int>(R);
  }
  return SerialReported;
}

// Settings: 0x227 cleared first, set to 1 only for a valid serial record.
void CheckSettings(const Setup &S, bool SerialReported, const Phase &Entry) {
  const auto &Settings = Entry.SettingWrites;
  if (S.Started() && S.Settings) {
    FUZZ_CHECK(!Settings.empty() && Settings.front()->Id == SETTING_SERIAL_VALID &&
               Settings.front()->Value == 0);
    FUZZ_CHECK(Settings.size() <= 2);
    if (Settings.size() == 2) {
      FUZZ_CHECK(Settings[1]->Id == SETTING_SERIAL_VALID && Settings[1]->Value == 1);
      FUZZ_CHECK(!SerialReported && !S.Skip);
    }
  } else {
    FUZZ_CHECK(Settings.empty());
  }
}

// SMBIOS: at most the one type 134 structure, from one 15-byte pool buffer
// (the whole boot allocates nothing else).
void CheckSmbiosAndPool(const Phase &Entry,
                        const std::vector<const hostfw::PoolAllocated *> &WholeBoot) {
  FUZZ_CHECK(Entry.SmbiosAdds.size() <= 1);
  for (const hostfw::SmbiosAdd *Add : Entry.SmbiosAdds) {
    // The 4-byte header, the payload, the two NULs of an empty string set.
    FUZZ_CHECK(Add->Bytes.size() == 4 + CON_SMBIOS_OEM_DATA_SIZE + 2 && Add->Bytes[0] == 134 &&
               Add->Bytes[1] == 4 + CON_SMBIOS_OEM_DATA_SIZE);
    FUZZ_CHECK(Add->RequestedHandle == SMBIOS_HANDLE_PI_RESERVED && Add->ProducerHandle == nullptr);
  }
  FUZZ_CHECK(WholeBoot.size() <= 1);
  for (const hostfw::PoolAllocated *A : WholeBoot) {
    FUZZ_CHECK(A->Size == 15 && A->PoolType == EfiBootServicesData);
  }
}

// Events: the wipe group at TPL_NOTIFY, then ReadyToBoot at TPL_CALLBACK.
void CheckEventsCreated(const Setup &S, const Phase &Entry) {
  std::vector<hostfw::EventCreated> Created;
  for (const hostfw::EventCreated *C : Entry.EventsCreated) {
    Created.push_back(*C);
  }
  FUZZ_CHECK(Created.size() == static_cast<std::size_t>(S.WipeArmed()) +
                                   static_cast<std::size_t>(S.ReadyToBootArmed()));
  if (S.WipeArmed()) {
    FUZZ_CHECK(Created[0].Type == EVT_NOTIFY_SIGNAL && Created[0].Tpl == TPL_NOTIFY &&
               Created[0].Ex && Created[0].HasNotifyFunction && Created[0].Context == nullptr &&
               hostfw::SameGuid(*Created[0].Group, hostfw::kSerWipeEventGroupGuid));
  }
  if (S.ReadyToBootArmed()) {
    FUZZ_CHECK(Created[1].Type == EVT_NOTIFY_SIGNAL && Created[1].Tpl == TPL_CALLBACK &&
               Created[1].Ex && Created[1].HasNotifyFunction && Created[1].Context == nullptr &&
               hostfw::SameGuid(*Created[1].Group, hostfw::kReadyToBootEventGroupGuid));
  }
}

// One wipe signal: nothing unless armed; then the writes are the model's,
// told which write (if any) failed; the first failure ends the wipe.
void CheckWipe(const Phase &Signal, bool Armed, eaia_model::SerWipe &Model) {
  std::optional<std::size_t> Failing;
  for (const DeviceAccess &A : Signal.Accesses) {
    FUZZ_CHECK(A.Kind == AccessKind::Write); // a wipe never reads the device
    if (EFI_ERROR(A.Status) && !Failing) {
      Failing = A.Offset;
    }
  }
  FUZZ_CHECK(Signal.Reports.empty());
  FUZZ_CHECK(Signal.SettingWrites.empty());
  if (!Armed) {
    FUZZ_CHECK(Signal.DriverEntries == 0);
    return;
  }
  const eaia_model::SerWipe::Signal Want = Model.OnSignal(Failing);
  FUZZ_CHECK(eaia_test::ToModel(Signal.Accesses) == Want.writes);
}

// ReadyToBoot: its own event, then the wipe event, two closes and nothing
// else, the first time only.
void CheckReadyToBoot(const Setup &S, unsigned Round, const Phase &Signal) {
  if (!S.ReadyToBootArmed() || Round > 0) {
    FUZZ_CHECK(Signal.DriverEntries == 0);
    return;
  }
  FUZZ_CHECK(Signal.DriverEntries == 2 && Signal.EventsClosed.size() == 2);
  for (const hostfw::EventClosed *C : Signal.EventsClosed) {
    FUZZ_CHECK(C->Status == EFI_SUCCESS);
  }
}

// The end state: no pool, no misuse, TPL back, events closed, USR unwritten.
void CheckEndState(Platform &P, const Setup &S, const BootInput &B) {
  FUZZ_CHECK(P.OutstandingAllocations().empty());
  FUZZ_CHECK(P.Trace().Faults().empty());
  FUZZ_CHECK(P.Trace().UnexpectedCalls().empty());
  FUZZ_CHECK(P.CurrentTpl() == TPL_APPLICATION);
  if (S.ReadyToBootArmed()) {
    for (const hostfw::EventInfo &E : P.Events()) {
      FUZZ_CHECK(E.CreatedBy != Actor::Driver || E.Closed);
    }
  }
  FUZZ_CHECK(std::equal(B.Areas[1], B.Areas[1] + kArea, P.Device().Area(AREA_USR).begin()));
}

// The entry of a driver that started, against the model: the machine and
// platform of this input and the fault plan as the device applies it give
// the device accesses in order, the reports, whether the serial number is
// announced valid and the SMBIOS structure handed to Add.
void CheckEntryAgainstModel(const BootInput &B, const Setup &S, const Phase &Entry) {
  eaia_model::Machine M;
  M.ser = fuzz::ToArea(B.Areas[0]);
  M.usr = fuzz::ToArea(B.Areas[1]);
  M.con = fuzz::ToArea(B.Areas[2]);
  if (S.Hob) {
    // As the HOB carries it: padded with zeros to a multiple of 8.
    M.hob = B.Hob;
    M.hob->resize(hostfw::HobList::ConImageHobDataSize(B.Hob.size()), 0);
  }
  M.skip_checks = S.Skip;
  M.settings_present = S.Settings;
  M.smbios_present = (B.Platform & fuzz::kNoSmbios) == 0;
  // The driver's one allocation is the SMBIOS buffer; whether the pool has
  // it is the platform's business.
  M.pool_available = Entry.Allocations.empty() || !EFI_ERROR(Entry.Allocations.front()->Status);
  fuzz::Input FaultBytes(B.Fault.data(), B.Fault.size());
  const hostfw::FaultPlan Plan = fuzz::FaultPlanFrom(FaultBytes);
  const eaia_model::BootPrediction Want =
      eaia_model::PredictBoot(M, [&Plan](const eaia_model::AccessQuery &A) {
        return Plan.Fails(A.kind == eaia_model::AccessKind::Read ? AccessKind::Read
                                                                 : AccessKind::Write,
                          A.number, A.area, A.offset);
      });

  const auto Got = eaia_test::ToModel(Entry.Accesses);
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
  for (const hostfw::ErrorLogCall *Call : Entry.Reports) {
    Codes.emplace_back(eaia_model::PostCodeText(Classify(*Call)));
  }
  FUZZ_CHECK(Codes == Want.ReportCodes());
  bool AnnouncedValid = false;
  for (const hostfw::SettingWrite *W : Entry.SettingWrites) {
    AnnouncedValid = AnnouncedValid || (W->Id == SETTING_SERIAL_VALID && W->Value == 1);
  }
  FUZZ_CHECK(AnnouncedValid == Want.serial_valid);
  FUZZ_CHECK(Entry.SmbiosAdds.size() == (Want.smbios.published ? 1U : 0U));
  for (const hostfw::SmbiosAdd *Add : Entry.SmbiosAdds) {
    FUZZ_CHECK(Add->Bytes == Want.smbios.structure);
  }
}

// AgainstModel: hold the entry to the model too (once per input is enough:
// the two images' traces must be equal anyway).
void CheckBoot(Platform &P, const BootInput &B, const Setup &S, EFI_STATUS Status,
               const BootMarks &M, bool AgainstModel) {
  const Phase Entry = PhaseOf(P, M.Entry, M.AfterEntry);
  CheckEntryStatus(S, Status, Entry);
  const Loads L = CheckEntryAccesses(S, Entry);
  const bool SerialReported = CheckReports(S, L, Entry);
  CheckSettings(S, SerialReported, Entry);
  if (S.Started() && AgainstModel) {
    CheckEntryAgainstModel(B, S, Entry);
  }
  CheckSmbiosAndPool(Entry, AllocationsOf(P, M.Entry, M.End));
  CheckEventsCreated(S, Entry);

  // The SER load as the model makes it with the access that failed; the
  // wipe starts from the image it leaves.
  const eaia_model::LoadOutcome SerLoad = eaia_model::LoadArea(
      eaia_model::Area::Ser, fuzz::ToArea(B.Areas[0]), eaia_test::FailedAccess(L.Of[0]));
  if (S.Started()) {
    FUZZ_CHECK(eaia_test::ToModel(L.Of[0]) == SerLoad.accesses);
  }
  eaia_model::SerWipe Model(SerLoad);
  for (const auto &[From, To] : M.SignalsBefore) {
    CheckWipe(PhaseOf(P, From, To), S.WipeArmed(), Model);
  }
  for (unsigned Round = 0; Round < M.ReadyToBoot.size(); ++Round) {
    const auto &[From, To] = M.ReadyToBoot[Round];
    CheckReadyToBoot(S, Round, PhaseOf(P, From, To));
  }
  for (const auto &[From, To] : M.SignalsAfter) {
    // Without a ReadyToBoot event of its own the driver keeps wiping.
    CheckWipe(PhaseOf(P, From, To), S.WipeArmed() && !S.ReadyToBootArmed(), Model);
  }
  CheckEndState(P, S, B);
}

// ---- One boot of one image

template <class Sink>
void Boot(hostfw::DriverImage &Image, const BootInput &B, Sink &Out, bool AgainstModel) {
  const Setup S = SetupOf(B);
  Platform P;
  hostfw::ApplySetup(P, fuzz::BootPlatformSetup(B));

  BootMarks M;
  M.Entry = P.Trace().Mark();
  const EFI_STATUS Status = P.StartImage(Image);
  M.AfterEntry = P.Trace().Mark();
  Lookups(P, B, Out);

  auto Signal = [&](const EFI_GUID &Group, auto &Marks) {
    const std::uint64_t From = P.Trace().Mark();
    P.SignalGroup(Group);
    Marks.emplace_back(From, P.Trace().Mark());
  };
  for (const fuzz::BootSignal Which : fuzz::BootSignals(B)) {
    switch (Which) {
    case fuzz::BootSignal::WipeBefore:
      Signal(hostfw::kSerWipeEventGroupGuid, M.SignalsBefore);
      break;
    case fuzz::BootSignal::ReadyToBoot:
      Signal(hostfw::kReadyToBootEventGroupGuid, M.ReadyToBoot);
      break;
    case fuzz::BootSignal::WipeAfter:
      Signal(hostfw::kSerWipeEventGroupGuid, M.SignalsAfter);
      break;
    }
  }
  Lookups(P, B, Out);
  M.End = P.Trace().Mark();

  CheckBoot(P, B, S, Status, M, AgainstModel);
  for (const TraceEntry &E : P.Trace().Entries()) {
    Fingerprint(E, Out);
  }
}

template <class Sink>
void BootBoth(const BootInput &B, Sink &Host, Sink &Shipped) {
  gHostImage->Reset();
  Boot(*gHostImage, B, Host, true);
  gEfiImage->Reset();
  Boot(*gEfiImage, B, Shipped, false);
}

// The boots again, written out, and the first line where they part.
[[noreturn]] void ReportMismatch(const BootInput &B) {
  Lines Host;
  Lines Shipped;
  BootBoth(B, Host, Shipped);
  std::size_t I = 0;
  while (I < Host.Out.size() && I < Shipped.Out.size() && Host.Out[I] == Shipped.Out[I]) {
    ++I;
  }
  const auto At = [&](const Lines &L) {
    return I < L.Out.size() ? L.Out[I] : std::string("(ends here)");
  };
  std::fprintf(stderr,
               "the host build and the PE32+ image part at line %zu of their boots\n"
               "  host build: %s\n  PE32+ image: %s\n",
               I + 1, At(Host).c_str(), At(Shipped).c_str());
  FUZZ_CHECK(!"the two images' boots differ");
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *Argc, char ***Argv) {
  (void)Argc;
  (void)Argv;
  try {
    gHostImage =
        new fuzz::SnapshotImage(ASSET_AREA_FUZZ_DRIVER_SO, hostfw::SharedObjectImage::kEntrySymbol);
    gEfiImage =
        new fuzz::PeSnapshotImage(hostfw::ReadImageFile(ASSET_AREA_DXE_EFI), ASSET_AREA_DXE_EFI);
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

  gCleanLoads = {ExpectedLoadStatus(eaia_model::Area::Ser, B.Areas[0]),
                 ExpectedLoadStatus(eaia_model::Area::Con, B.Areas[2])};
  Hasher Host;
  Hasher Shipped;
  BootBoth(B, Host, Shipped);
  if (Host.Value() != Shipped.Value()) {
    ReportMismatch(B);
  }
  return 0;
}
