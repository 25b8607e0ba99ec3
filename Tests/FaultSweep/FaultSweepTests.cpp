// SPDX-License-Identifier: BSD-2-Clause-Patent
// Single-fault sweep over whole boots, on both images (the host build and
// the shipped PE32+ image). For each machine (the EAIA samples, the sample
// boots with a CON image HOB, and a few crafted areas) a clean boot counts
// the device accesses; then one boot per access makes exactly that read or
// write fail, followed by a wipe signal, ReadyToBoot and one more wipe
// signal. Every boot must return EFI_SUCCESS, report what the POST error
// table says for the failed area (Model/ works it out from the bytes and
// the failed access), write only what loading and wiping allow, and
// leave no pool allocated. Then the services: every allocation failing,
// each outside service missing, the install failing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "DriverBuilds.h"
#include "EaiaBuilder.h"
#include "ExpectedReports.h"
#include "HostFirmware/HostFirmware.h"
#include "Model/Boot.h"
#include "TraceAccesses.h"

namespace {

namespace fs = std::filesystem;
using eaia_model::BootFault;
using eaia_model::Machine;
using eaia_model::Phase;
using hostfw::AccessKind;
using hostfw::Actor;
using hostfw::DeviceAccess;
using hostfw::Platform;
using hostfw::Service;

// ---- The two images

using eaia_test::DriverBuild;
using eaia_test::LoadDriver;

// ---- The machines

struct Case {
  std::string Name;
  Machine M;
};

void PrintTo(const Case &C, std::ostream *Out) {
  *Out << C.Name;
}

std::vector<std::uint8_t> ReadFile(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text; // in blocks, not a character at a time
  Text << In.rdbuf();
  const std::string_view Read = Text.view();
  return {Read.begin(), Read.end()};
}

Machine FromImage(const std::vector<std::uint8_t> &File) {
  return eaia_model::MachineFromImage(File);
}

std::string Identifier(std::string S) {
  for (char &C : S) {
    if (!std::isalnum(static_cast<unsigned char>(C))) {
      C = '_';
    }
  }
  return S;
}

std::vector<Case> Cases() {
  std::vector<Case> Out;
  // Every whole EAIA image among the samples, and every sample boot that
  // hands the driver a CON image HOB.
  const fs::path Samples = ASSET_AREA_SAMPLES_DIR;
  if (fs::is_directory(Samples)) {
    std::vector<fs::path> Files;
    for (const auto &E : fs::directory_iterator(Samples)) {
      Files.push_back(E.path());
    }
    std::sort(Files.begin(), Files.end());
    for (const fs::path &P : Files) {
      const std::string File = P.filename().string();
      if (P.extension() == ".bin") {
        const auto Bytes = ReadFile(P);
        if (Bytes.size() == eaia_model::kImageSize) {
          Out.push_back({"sample_" + Identifier(P.stem().string()), FromImage(Bytes)});
        }
      } else if (File.size() > 10 && File.ends_with(".boot.json")) {
        const auto Boot = nlohmann::json::parse(std::ifstream(P), nullptr, false);
        if (Boot.is_object() && Boot.contains("hob") && Boot.contains("image")) {
          const auto Image = ReadFile(Samples / Boot["image"].get<std::string>());
          Machine M = FromImage(Image);
          M.hob = ReadFile(Samples / Boot["hob"].get<std::string>());
          Out.push_back({"boot_" + Identifier(File.substr(0, File.size() - 10)), M});
        }
      }
    }
  }

  using namespace eaia_test;
  const Eaia Healthy;
  auto Crafted = [&](const std::string &Name, auto &&Change) {
    Eaia E = Healthy;
    Change(E);
    Machine M;
    M.ser = E.Ser;
    M.usr = E.Usr;
    M.con = E.Con;
    Out.push_back({"crafted_" + Name, M});
  };
  Crafted("wipe_slot", [](Eaia &E) {
    E.Ser = SerArea(24, 10, 2,
                    {{SER_TAG_MTM_SERIAL_V2, MtmSerial("4X7Q2ZK9000123ABCD")},
                     {SER_TAG_WIPE, Text("ASSET-TO-ERASE")}});
  });
  // Read whole, area checksum bad, the damaged byte inside the 0xCC slot:
  // the wipe still erases it and keeps the area exactly as invalid.
  Crafted("wipe_slot_area_checksum_bad", [](Eaia &E) {
    E.Ser = SerArea(24, 10, 2,
                    {{SER_TAG_MTM_SERIAL_V2, MtmSerial("4X7Q2ZK9000123ABCD")},
                     {SER_TAG_WIPE, Text("ASSET-TO-ERASE")}});
    E.Ser[45] ^= 0x10;
  });
  Crafted("empty_con", [](Eaia &E) { E.Con = TlvArea(AREA_CON_SIGNATURE, {}); });
  Crafted("con_length_40_no_record", [](Eaia &E) {
    E.Con = TlvArea(AREA_CON_SIGNATURE, {});
    E.Con[AREA_OFFSET_LENGTH] = 40;
    FixChecksums(E.Con);
  });
  // SlotSize 7: the last slot starts at 254 and is cut off at 255.
  Crafted("wipe_slot_cut_off", [](Eaia &E) {
    E.Ser = SerArea(7, 2, 2, {{SER_TAG_MTM_SERIAL_V2, MtmSerial("4X7Q2Z")}});
    E.Ser[254] = SER_TAG_WIPE;
    E.Ser[255] = 0x5A;
    FixChecksums(E.Ser);
  });
  Crafted("manufacturing_with_wipe_slot", [](Eaia &E) {
    E.Ser = SerArea(24, 10, 2,
                    {{SER_TAG_MTM_SERIAL_V2, ManufacturingMarker()}, {SER_TAG_WIPE, Text("X")}});
  });
  // Edges where the model and the driver could part: Lengths below the
  // header, SlotSize 0, a whole SER area that does not sum to 0 but holds a
  // wipe slot, the marker under layout 1, a record without a usable length,
  // the skip setting, and CON image HOBs of no data, a whole area and more.
  Crafted("length_below_header", [](Eaia &E) {
    E.Con[AREA_OFFSET_LENGTH] = 12;
    FixChecksums(E.Con);
    E.Usr[AREA_OFFSET_LENGTH] = 0;
    FixChecksums(E.Usr);
  });
  Crafted("ser_slot_size_zero", [](Eaia &E) {
    E.Ser = SerArea(0, 10, 2, {});
    E.Ser[AREA_HEADER_SIZE] = SER_TAG_WIPE;
    FixChecksums(E.Ser);
  });
  Crafted("ser_bad_area_sum_with_wipe_slot", [](Eaia &E) {
    E.Ser = SerArea(24, 10, 2,
                    {{SER_TAG_MTM_SERIAL_V2, MtmSerial("4X7Q2ZK9000123ABCD")},
                     {SER_TAG_WIPE, Text("ASSET-TO-ERASE")}});
    ++E.Ser[AREA_OFFSET_AREA_CHECKSUM];
  });
  Crafted("layout_1_marker", [](Eaia &E) {
    E.Ser = SerArea(24, 10, 1, {{SER_TAG_MTM_SERIAL, ManufacturingMarker()}});
  });
  Crafted("product_name_without_usable_length", [](Eaia &E) {
    E.Con = TlvArea(AREA_CON_SIGNATURE, {{CON_TAG_UUID, kUuid}, {CON_TAG_PRODUCT_NAME, {}}});
    E.Con[AREA_HEADER_SIZE + 2 + kUuid.size() + 1] = 1;
    FixChecksums(E.Con, UsedLength(E.Con));
  });
  // The serial and marker checks read past a short slot: a valid serial
  // record behind a 7-byte slot, the marker behind a 1-byte slot.
  Crafted("serial_past_short_slot", [](Eaia &E) {
    E.Ser = SerArea(7, 2, 2, {{SER_TAG_MTM_SERIAL_V2, {}}});
    const Bytes Serial = MtmSerial("4X7Q2ZK9000123ABCD");
    std::copy(Serial.begin(), Serial.end(), E.Ser.begin() + AREA_HEADER_SIZE + 1);
    FixChecksums(E.Ser);
  });
  Crafted("marker_past_one_byte_slot", [](Eaia &E) {
    E.Ser = SerArea(1, 0, 0, {});
    E.Ser[AREA_HEADER_SIZE + 7] = SER_TAG_MTM_SERIAL;
    const Bytes Marker = ManufacturingMarker();
    std::copy(Marker.begin(), Marker.end(), E.Ser.begin() + AREA_HEADER_SIZE + 8);
    FixChecksums(E.Ser);
  });
  Crafted("skip_checks", [](Eaia &E) { E.Ser = SerArea(24, 10, 1, {}); });
  Out.back().M.skip_checks = true;
  for (const std::size_t HobSize : {0U, 256U, 300U}) {
    Crafted("hob_of_" + std::to_string(HobSize), [](Eaia &) {});
    Bytes Hob(HobSize, 0x5A);
    const Eaia Healthy;
    std::copy_n(Healthy.Con.begin(), std::min<std::size_t>(HobSize, Healthy.Con.size()),
                Hob.begin());
    Out.back().M.hob = Hob;
  }
  return Out;
}

// ---- One boot

struct BootRun {
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<DeviceAccess> Entry, Wipe, SecondWipe, AfterReadyToBoot;
  eaia_model::AreaBytes Ser{}, Usr{}, Con{}; // the device after the boot
  std::vector<hostfw::ErrorLogCall> Reports;
  std::vector<hostfw::TraceEntry> DriverEntries; // all of them, for the "nothing else" checks
  std::size_t DriverEventsCreated = 0;
  std::size_t DriverEventsOpen = 0;
  UINT8 SerialValid = 0;
  std::size_t Smbios = 0;
  std::size_t PoolOutstanding = 0;
  std::vector<std::string> Misuse;
  std::vector<UINT8> SmbiosBytes; // the one type 134 structure, when there is one
  // What another component's lookups got after the entry and after the wipe signal.
  std::vector<struct Answer> Lookups, LookupsAfterWipe;
};

// One lookup's answer: the status, the size and the bytes behind Data.
struct Answer {
  std::string_view What; // one of LookupNames()
  EFI_STATUS Status;
  std::size_t Size = 0;
  std::vector<std::uint8_t> Data;
  bool operator==(const Answer &) const = default;
};

void PrintTo(const Answer &A, std::ostream *Out) {
  *Out << A.What << ": " << hostfw::StatusName(A.Status) << " size " << A.Size;
}

constexpr std::uint8_t kSerTags[] = {SER_TAG_MTM_SERIAL_V2, SER_TAG_MTM_SERIAL, SER_TAG_WIPE, 0};
constexpr std::uint8_t kTlvTags[] = {CON_TAG_UUID,       CON_TAG_VALUE, CON_TAG_PRODUCT_NAME,
                                     CON_TAG_SMBIOS_OEM, 0x11,          0};

// The lookups in the order both lists below ask them, named once per
// process (four lists a boot, 15,000 boots): the SER tags, each TLV tag in
// USR then in CON, the GetConValue value last.
constexpr std::size_t kLookups = std::size(kSerTags) + 2 * std::size(kTlvTags) + 1;
const std::array<std::string, kLookups> &LookupNames() {
  static const std::array<std::string, kLookups> Names = [] {
    std::array<std::string, kLookups> N;
    std::size_t I = 0;
    for (const std::uint8_t Tag : kSerTags) {
      N[I++] = "SER " + std::to_string(Tag);
    }
    for (const std::uint8_t Tag : kTlvTags) {
      N[I++] = "USR " + std::to_string(Tag);
      N[I++] = "CON " + std::to_string(Tag);
    }
    N[I] = "CON value";
    return N;
  }();
  return Names;
}

// The answers the published protocol gives; the GetConValue value last.
std::vector<Answer> Lookups(Platform &P) {
  std::vector<Answer> Out;
  auto *Area = P.LocateProtocol<ASSET_AREA_PROTOCOL>(hostfw::kAssetAreaProtocolGuid);
  if (Area == nullptr) {
    return Out;
  }
  Out.reserve(kLookups);
  const auto &Names = LookupNames();
  auto Add = [&](EFI_STATUS Status, const UINT8 *Data, UINTN Size, std::size_t Count) {
    Answer &A = Out.emplace_back(Answer{Names[Out.size()], Status, 0, {}});
    if (!EFI_ERROR(Status)) {
      A.Size = Size;
      A.Data.assign(Data, Data + Count);
    }
  };
  for (const std::uint8_t Tag : kSerTags) {
    const UINT8 *Data = nullptr;
    UINTN Size = 0;
    const EFI_STATUS Status = Area->GetSerRecord(Area, Tag, &Data, &Size);
    Add(Status, Data, Size, Size == 0 ? 0 : Size - 1);
  }
  for (const std::uint8_t Tag : kTlvTags) {
    for (const bool Con : {false, true}) {
      const UINT8 *Data = nullptr;
      UINTN Size = 0;
      const EFI_STATUS Status =
          (Con ? Area->GetConRecord : Area->GetUsrRecord)(Area, Tag, &Data, &Size);
      Add(Status, Data, Size, Size);
    }
  }
  UINT32 Value = 0;
  Out.push_back({Names[Out.size()], Area->GetConValue(Area, &Value), Value, {}});
  return Out;
}

// The same lookups answered by the model on its images.
std::vector<Answer> PredictedLookups(const eaia_model::AreaBytes &Ser,
                                     const eaia_model::AreaBytes &Usr,
                                     const eaia_model::AreaBytes &Con) {
  std::vector<Answer> Out;
  Out.reserve(kLookups);
  const auto &Names = LookupNames();
  auto Add = [&](const eaia_model::AreaBytes &Image, const eaia_model::Lookup &L) {
    Answer &A =
        Out.emplace_back(Answer{Names[Out.size()], eaia_model::ToEfiStatus(L.status), 0, {}});
    if (L.Found()) {
      A.Size = L.size;
      A.Data.assign(Image.begin() + static_cast<std::ptrdiff_t>(L.data_offset),
                    Image.begin() + static_cast<std::ptrdiff_t>(L.data_offset + L.data_bytes));
    }
  };
  for (const std::uint8_t Tag : kSerTags) {
    Add(Ser, eaia_model::FindSerSlot(Ser, Tag));
  }
  for (const std::uint8_t Tag : kTlvTags) {
    Add(Usr, eaia_model::FindTlvRecord(Usr, Tag));
    Add(Con, eaia_model::FindTlvRecord(Con, Tag));
  }
  Out.push_back({Names[Out.size()], EFI_SUCCESS, eaia_model::ConValue(Con), {}});
  return Out;
}

// The driver's device accesses between pairs of trace marks ([From, To) of
// each span), in one pass over the trace.
struct AccessSpan {
  std::uint64_t From, To;
  std::vector<DeviceAccess> *Out;
};
void DriverAccesses(const Platform &P, std::initializer_list<AccessSpan> Spans) {
  for (const auto &E : P.Trace().Entries()) {
    const auto *A = E.By == Actor::Driver ? E.As<DeviceAccess>() : nullptr;
    if (A == nullptr) {
      continue;
    }
    for (const AccessSpan &S : Spans) {
      if (E.Seq >= S.From && E.Seq < S.To) {
        S.Out->push_back(*A);
      }
    }
  }
}

// Whether a boot keeps a copy of the driver's trace entries: the checks of
// ExpectBoot do not read them, and the device sweep's 15,000 boots made
// the copy for nothing (a twentieth of a host build's boot under the
// sanitizers).
enum class Keep { DriverEntries, ChecksOnly };

// The boot: the entry, a wipe signal (SecondWipe: and another one), then
// ReadyToBoot and one more wipe signal.
BootRun RunBoot(const DriverBuild &Build, const Machine &M,
                const std::function<void(Platform &)> &Configure, bool SecondWipe = false,
                Keep Kept = Keep::DriverEntries) {
  auto Image = LoadDriver(Build);
  Platform P;
  P.Device().SetArea(AREA_SER, M.ser);
  P.Device().SetArea(AREA_USR, M.usr);
  P.Device().SetArea(AREA_CON, M.con);
  P.Settings().Set(SETTING_SKIP_IDENTITY_CHECKS, M.skip_checks ? 1 : 0);
  if (M.hob) {
    hostfw::HobList List;
    List.AddGuidHobUnpadded(hostfw::kConImageHobGuid, *M.hob).AddEnd();
    P.InstallHobList(List);
  }
  if (Configure) {
    Configure(P);
  }
  BootRun R;
  R.Entry.reserve(P.Trace().Entries().capacity()); // the loads' reads, without regrowth
  const std::uint64_t Start = P.Trace().Mark();
  R.Status = P.StartImage(*Image);
  const std::uint64_t AfterEntry = P.Trace().Mark();
  R.Lookups = Lookups(P);
  P.SignalGroup(hostfw::kSerWipeEventGroupGuid);
  const std::uint64_t AfterWipe = P.Trace().Mark();
  R.LookupsAfterWipe = Lookups(P);
  const std::uint64_t BeforeSecondWipe = P.Trace().Mark();
  if (SecondWipe) {
    P.SignalGroup(hostfw::kSerWipeEventGroupGuid);
  }
  const std::uint64_t AfterSecondWipe = P.Trace().Mark();
  P.SignalGroup(hostfw::kReadyToBootEventGroupGuid);
  const std::uint64_t AfterReadyToBoot = P.Trace().Mark();
  P.SignalGroup(hostfw::kSerWipeEventGroupGuid);
  const std::uint64_t End = P.Trace().Mark();

  DriverAccesses(P, {{Start, AfterEntry, &R.Entry},
                     {AfterEntry, AfterWipe, &R.Wipe},
                     {BeforeSecondWipe, AfterSecondWipe, &R.SecondWipe},
                     {AfterReadyToBoot, End, &R.AfterReadyToBoot}});
  std::copy_n(P.Device().Area(AREA_SER).begin(), R.Ser.size(), R.Ser.begin());
  std::copy_n(P.Device().Area(AREA_USR).begin(), R.Usr.size(), R.Usr.begin());
  std::copy_n(P.Device().Area(AREA_CON).begin(), R.Con.size(), R.Con.begin());
  R.Reports = P.Trace().ErrorLogCalls();
  if (Kept == Keep::DriverEntries) {
    R.DriverEntries.reserve(P.Trace().Entries().size());
    for (const auto &E : P.Trace().Entries()) {
      if (E.By == Actor::Driver) {
        R.DriverEntries.push_back(E);
      }
    }
  }
  for (const auto &E : P.Events()) {
    if (E.CreatedBy == Actor::Driver) {
      ++R.DriverEventsCreated;
      R.DriverEventsOpen += E.Closed ? 0 : 1;
    }
  }
  R.SerialValid = P.Settings().Get(SETTING_SERIAL_VALID);
  const auto Structures = P.Smbios().StructuresOfType(SMBIOS_TYPE_OEM_ASSET_AREA);
  R.Smbios = Structures.size();
  if (!Structures.empty()) {
    R.SmbiosBytes = Structures.front().Bytes;
  }
  R.PoolOutstanding = P.OutstandingAllocations().size();
  for (const auto &F : P.Trace().Faults()) {
    R.Misuse.push_back(F.What);
  }
  for (const auto &U : P.Trace().UnexpectedCalls()) {
    R.Misuse.push_back("unexpected call of " + U.Table + "." + U.Name);
  }
  return R;
}

// ---- What every boot is held to

std::vector<eaia_model::DeviceAccess> Writes(const std::vector<DeviceAccess> &Accesses) {
  std::vector<eaia_model::DeviceAccess> Out;
  for (const DeviceAccess &A : Accesses) {
    if (A.Kind == AccessKind::Write) {
      Out.push_back(eaia_test::ToModel(A));
    }
  }
  return Out;
}

std::string Show(const std::vector<eaia_model::DeviceAccess> &W) {
  std::string S;
  for (const auto &X : W) {
    S += std::string(X.kind == eaia_model::AccessKind::Read ? "read " : "") +
         hostfw::AreaName(X.area) + "[" + std::to_string(X.offset) +
         "]=" + std::to_string(X.value) + (X.failed ? " (fails)" : "") + " ";
  }
  return S.empty() ? "none" : S;
}

// What a platform fault changes about a boot the model predicts: a missing
// or failing SMBIOS service, an event that could not be created, a serial
// setting that was not stored.
struct Deviations {
  bool SmbiosPresent = true;
  bool WipeArmed = true;        // the wipe-group event was created
  bool ReadyToBootArmed = true; // the ReadyToBoot event was created
  std::optional<UINT8> SerialValid;
};

void ExpectBoot(const BootRun &R, const eaia_model::BootPrediction &Want, const Deviations &D);

void ExpectBoot(const BootRun &R, const eaia_model::BootPrediction &Want,
                bool SmbiosPresent = true) {
  ExpectBoot(R, Want, Deviations{SmbiosPresent, true, true, std::nullopt});
}

void ExpectBoot(const BootRun &R, const eaia_model::BootPrediction &Want, const Deviations &D) {
  const bool SmbiosPresent = D.SmbiosPresent;
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(eaia_test::CheckedReportCodes(R.Reports), Want.ReportCodes());
  const auto Entry = eaia_test::ToModel(R.Entry);
  const auto WantEntry = Want.EntryAccesses();
  EXPECT_EQ(Entry, WantEntry) << "entry accesses: " << Show(Entry)
                              << "; predicted: " << Show(WantEntry);
  EXPECT_EQ(Writes(R.Entry), Want.EntryWrites())
      << "entry writes: " << Show(Writes(R.Entry)) << "; allowed: " << Show(Want.EntryWrites());
  const auto WipeWrites = D.WipeArmed ? Want.wipe.writes : std::vector<eaia_model::DeviceAccess>{};
  EXPECT_EQ(Writes(R.Wipe), WipeWrites)
      << "wipe writes: " << Show(Writes(R.Wipe)) << "; allowed: " << Show(WipeWrites);
  for (const DeviceAccess &A : R.Wipe) {
    EXPECT_EQ(A.Kind, AccessKind::Write) << "the wipe reads nothing";
  }
  if (D.WipeArmed && !D.ReadyToBootArmed) {
    // Nothing closes the wipe event: the signal after ReadyToBoot wipes on.
    eaia_model::SerWipe Wipe(Want.ser);
    Wipe.OnSignal();
    EXPECT_EQ(Writes(R.AfterReadyToBoot), Wipe.OnSignal().writes);
  } else {
    EXPECT_TRUE(R.AfterReadyToBoot.empty()) << "the device was used after ReadyToBoot";
  }
  EXPECT_EQ(R.SerialValid, D.SerialValid ? *D.SerialValid : (Want.serial_valid ? 1 : 0));
  EXPECT_EQ(R.Smbios, Want.smbios.published && SmbiosPresent ? 1U : 0U);
  if (R.Smbios == 1 && Want.smbios.structure.size() == R.SmbiosBytes.size()) {
    // The protocol assigned the handle (bytes 2-3); everything else is the record's.
    std::vector<UINT8> Got = R.SmbiosBytes;
    std::copy_n(Want.smbios.structure.begin() + 2, 2, Got.begin() + 2);
    EXPECT_EQ(Got, Want.smbios.structure);
  } else if (R.Smbios == 1) {
    ADD_FAILURE() << "the SMBIOS structure has " << R.SmbiosBytes.size() << " bytes";
  }
  EXPECT_EQ(R.Lookups, PredictedLookups(Want.ser_image, Want.usr_image, Want.con_image));
  EXPECT_EQ(R.LookupsAfterWipe,
            PredictedLookups(D.WipeArmed ? Want.ser_image_after_wipe : Want.ser_image,
                             Want.usr_image, Want.con_image));
  EXPECT_EQ(R.PoolOutstanding, 0U);
  EXPECT_EQ(R.DriverEventsCreated, (D.WipeArmed ? 1U : 0U) + (D.ReadyToBootArmed ? 1U : 0U));
  if (D.ReadyToBootArmed) {
    EXPECT_EQ(R.DriverEventsOpen, 0U) << "ReadyToBoot closes both events";
  } else {
    EXPECT_EQ(R.DriverEventsOpen, D.WipeArmed ? 1U : 0U) << "nothing closes the wipe event";
  }
  EXPECT_TRUE(R.Misuse.empty()) << R.Misuse.front();
}

// Each access of a clean boot, where it belongs and its number among the
// boot's reads (or writes), as the model lays them out; the clean boot is
// held to the same list first.
struct Access {
  AccessKind Kind;
  std::uint64_t Number; // 1-based among the boot's reads (or writes)
  BootFault Where;
};

std::vector<Access> Classify(const eaia_model::BootPrediction &Clean) {
  std::vector<Access> Out;
  std::uint64_t Reads = 0;
  std::uint64_t Writes = 0;
  for (const eaia_model::BootAccess &A : Clean.accesses) {
    const bool Read = A.access.kind == eaia_model::AccessKind::Read;
    const std::uint64_t N = Read ? ++Reads : ++Writes;
    Out.push_back({Read ? AccessKind::Read : AccessKind::Write, N, {A.phase, A.access.offset}});
  }
  return Out;
}

// ---- What the sweep covered: boots per fault kind, printed at the end
// (docs/fault-sweep.md keeps the table).

std::map<std::string, std::size_t> &Tally() {
  static std::map<std::string, std::size_t> Boots;
  return Boots;
}

class TallyPrinter : public testing::Environment {
public:
  void TearDown() override {
    std::size_t Total = 0;
    for (const auto &[Kind, Count] : Tally()) {
      std::printf("fault sweep: %-58s %6zu boots\n", Kind.c_str(), Count);
      Total += Count;
    }
    std::printf("fault sweep: %-58s %6zu boots\n", "all", Total);
  }
};
[[maybe_unused]] testing::Environment *const kTallyPrinter =
    testing::AddGlobalTestEnvironment(new TallyPrinter);

// How many calls of each kind the driver made in a boot.
template <class T>
std::size_t DriverCalls(const BootRun &R) {
  return static_cast<std::size_t>(std::count_if(R.DriverEntries.begin(), R.DriverEntries.end(),
                                                [](const auto &E) { return E.template Is<T>(); }));
}

// ---- The sweeps

class Sweep : public testing::TestWithParam<std::tuple<DriverBuild, Case>> {
protected:
  const DriverBuild &Build() const { return std::get<0>(GetParam()); }
  const Machine &M() const { return std::get<1>(GetParam()).M; }
};

// The failed parts of the running test so far: a machine's sweep stops at
// its first broken access, the next machine's starts afresh.
int FailedParts() {
  const testing::TestResult *Result =
      testing::UnitTest::GetInstance()->current_test_info()->result();
  int Failed = 0;
  for (int I = 0; I < Result->total_part_count(); ++I) {
    Failed += Result->GetTestPartResult(I).failed() ? 1 : 0;
  }
  return Failed;
}

// One machine on one image: a clean boot, then a boot for each of its
// device accesses with exactly that access failing.
void SweepEveryDeviceAccess(const DriverBuild &Build, const Machine &M) {
  const BootRun Clean = RunBoot(Build, M, nullptr, false, Keep::ChecksOnly);
  const eaia_model::BootPrediction Predicted = eaia_model::PredictBoot(M);
  {
    SCOPED_TRACE("clean boot");
    ExpectBoot(Clean, Predicted);
  }
  const std::vector<Access> Accesses = Classify(Predicted);
  ASSERT_FALSE(Accesses.empty());
  const int FailedBefore = FailedParts();
  for (const Access &A : Accesses) {
    SCOPED_TRACE(std::string(A.Kind == AccessKind::Read ? "read " : "write ") +
                 std::to_string(A.Number) + " fails (" + eaia_model::PhaseName(A.Where.where) +
                 ", offset " + std::to_string(A.Where.offset) + ")");
    const BootRun R = RunBoot(
        Build, M,
        [&](Platform &P) {
          if (A.Kind == AccessKind::Read) {
            P.Device().Faults().FailNthRead(A.Number);
          } else {
            P.Device().Faults().FailNthWrite(A.Number);
          }
        },
        false, Keep::ChecksOnly);
    ExpectBoot(R, eaia_model::PredictBoot(M, A.Where));
    ++Tally()[std::string("device ") + (A.Kind == AccessKind::Read ? "read" : "write") +
              " fails (" + eaia_model::PhaseName(A.Where.where) + ")"];
    // The one failing access is the only one: nothing after it retries.
    std::size_t Failed = 0;
    for (const auto *List : {&R.Entry, &R.Wipe}) {
      for (const DeviceAccess &X : *List) {
        Failed += EFI_ERROR(X.Status) ? 1 : 0;
      }
    }
    EXPECT_EQ(Failed, 1U);
    if (FailedParts() > FailedBefore) {
      break; // one broken access is enough to look at
    }
  }
}

// The device sweep is one test per image with every machine in it: under
// the sanitizers a process of its own for each of the 46 pairs cost a
// quarter of a CPU second to start and end, a fifth of the sweep. Each
// machine is swept whatever the one before it did; a failure names it.
class DeviceSweep : public testing::TestWithParam<DriverBuild> {};

TEST_P(DeviceSweep, EveryDeviceAccessFailsOnce) {
  for (const Case &C : Cases()) {
    SCOPED_TRACE("machine " + C.Name);
    SweepEveryDeviceAccess(GetParam(), C.M);
  }
}

INSTANTIATE_TEST_SUITE_P(FaultSweep, DeviceSweep, testing::ValuesIn(eaia_test::kDriverBuilds),
                         [](const testing::TestParamInfo<DriverBuild> &Info) {
                           return std::string(Info.param.Name);
                         });

// Every call the driver makes to the platform, failing alone: each pool
// allocation by its number, each CreateEventEx, a GetSetting that answers
// garbage, each SetSetting, each LogError and each SMBIOS Add answering an
// error. The driver ignores each status; the model says what the boot then
// does.
TEST_P(Sweep, EveryPlatformCallFailsOnce) {
  const BootRun Clean = RunBoot(Build(), M(), nullptr);
  const bool Skip = M().skip_checks;
  struct PlatformFault {
    std::string Kind;
    std::uint64_t Number;
    std::function<void(Platform &)> Configure;
    Machine Predict;
    Deviations D;
  };
  std::vector<PlatformFault> Faults;
  for (const auto &E : Clean.DriverEntries) {
    if (const auto *A = E.As<hostfw::PoolAllocated>()) {
      Machine NoPool = M();
      NoPool.pool_available = false; // the driver's one allocation is the SMBIOS buffer
      Faults.push_back({"AllocatePool fails (by its number)",
                        A->Number,
                        [N = A->Number](Platform &P) { P.FailAllocation(N); },
                        NoPool,
                        {}});
    }
  }
  const std::size_t Events = DriverCalls<hostfw::EventCreated>(Clean);
  EXPECT_EQ(Events, 2U);
  for (std::uint64_t N = 1; N <= Events; ++N) {
    Faults.push_back({"CreateEventEx fails (each event)", N,
                      [N](Platform &P) { P.FailEventCreation(N); }, M(),
                      Deviations{true, N != 1, N != 2, std::nullopt}});
  }
  for (std::uint64_t N = 1; N <= DriverCalls<hostfw::SettingRead>(Clean); ++N) {
    // Garbage the other way round: a nonzero answer skips, zero runs the checks.
    Machine Flipped = M();
    Flipped.skip_checks = !Skip;
    Faults.push_back(
        {"GetSetting answers garbage",
         N,
         [N, Skip](Platform &P) { P.Settings().AnswerGetSettingCall(N, Skip ? 0x00 : 0xA5); },
         Flipped,
         {}});
  }
  const std::size_t Sets = DriverCalls<hostfw::SettingWrite>(Clean);
  for (std::uint64_t N = 1; N <= Sets; ++N) {
    // The first write clears 0x227 (already 0 here); a failed second leaves it 0.
    Deviations D;
    if (N == 2) {
      D.SerialValid = 0;
    }
    Faults.push_back({"SetSetting answers an error", N,
                      [N](Platform &P) { P.Settings().FailSetSettingCall(N); }, M(), D});
  }
  for (std::uint64_t N = 1; N <= DriverCalls<hostfw::ErrorLogCall>(Clean); ++N) {
    Faults.push_back({"LogError answers an error",
                      N,
                      [N](Platform &P) { P.ErrorLog().FailLogErrorCall(N); },
                      M(),
                      {}});
  }
  for (std::uint64_t N = 1; N <= DriverCalls<hostfw::SmbiosAdd>(Clean); ++N) {
    Faults.push_back({"SMBIOS Add answers an error", N,
                      [N](Platform &P) { P.Smbios().FailAddCall(N); }, M(),
                      Deviations{false, true, true, std::nullopt}});
  }
  for (const PlatformFault &F : Faults) {
    SCOPED_TRACE(F.Kind + ", call " + std::to_string(F.Number));
    const BootRun R = RunBoot(Build(), M(), F.Configure);
    ExpectBoot(R, eaia_model::PredictBoot(F.Predict), F.D);
    ++Tally()["platform: " + F.Kind];
  }
}

// Two device faults where the second can change the outcome: a wipe write
// fails, and another signal comes before ReadyToBoot.
TEST_P(Sweep, AFailedWipeWriteThenAnotherSignal) {
  const eaia_model::BootPrediction Want = eaia_model::PredictBoot(M());
  const std::uint64_t EntryWrites = Want.EntryWrites().size();
  for (std::size_t K = 0; K < Want.wipe.writes.size(); ++K) {
    const std::size_t Offset = Want.wipe.writes[K].offset;
    SCOPED_TRACE("wipe write " + std::to_string(K + 1) + " (offset " + std::to_string(Offset) +
                 ") fails");
    const BootRun R = RunBoot(
        Build(), M(), [&](Platform &P) { P.Device().Faults().FailNthWrite(EntryWrites + K + 1); },
        true);
    eaia_model::SerWipe Wipe(Want.ser);
    const auto First = Wipe.OnSignal(Offset);
    const auto Second = Wipe.OnSignal();
    EXPECT_EQ(R.Status, EFI_SUCCESS);
    EXPECT_EQ(eaia_test::CheckedReportCodes(R.Reports), Want.ReportCodes());
    EXPECT_EQ(eaia_test::ToModel(R.Entry), Want.EntryAccesses());
    EXPECT_EQ(Writes(R.Wipe), First.writes) << Show(Writes(R.Wipe));
    EXPECT_EQ(Writes(R.SecondWipe), Second.writes) << Show(Writes(R.SecondWipe));
    EXPECT_EQ(R.Ser, Wipe.Image()) << "the device holds what the model's image holds";
    EXPECT_TRUE(R.AfterReadyToBoot.empty());
    EXPECT_TRUE(R.Misuse.empty());
    ++Tally()["pair: wipe write fails, then another signal"];
  }
}

// Two boots on one device: a CON initialisation write fails, and the next
// boot's CON load has a read fail. The second boot is the model's from
// what the first left on the device.
TEST_P(Sweep, AFailedConWriteThenAFailedReadOfTheNextBoot) {
  const eaia_model::BootPrediction Want = eaia_model::PredictBoot(M());
  std::uint64_t Writes = 0;
  for (const eaia_model::BootAccess &A : Want.accesses) {
    if (A.access.kind != eaia_model::AccessKind::Write) {
      continue;
    }
    ++Writes;
    if (A.phase != Phase::ConInit) {
      continue;
    }
    SCOPED_TRACE("CON write of offset " + std::to_string(A.access.offset) + " fails");
    const BootRun First =
        RunBoot(Build(), M(), [&](Platform &P) { P.Device().Faults().FailNthWrite(Writes); });
    ExpectBoot(First, eaia_model::PredictBoot(M(), BootFault{A.phase, A.access.offset}));
    Machine Next = M();
    Next.ser = First.Ser;
    Next.usr = First.Usr;
    Next.con = First.Con;
    const eaia_model::BootPrediction NextClean = eaia_model::PredictBoot(Next);
    for (const Access &Read : Classify(NextClean)) {
      if (Read.Kind != AccessKind::Read || Read.Where.where != Phase::ConLoad) {
        continue;
      }
      SCOPED_TRACE("then CON read " + std::to_string(Read.Where.offset) + " of the next boot");
      const BootRun R = RunBoot(Build(), Next,
                                [&](Platform &P) { P.Device().Faults().FailNthRead(Read.Number); });
      ExpectBoot(R, eaia_model::PredictBoot(Next, Read.Where));
      ++Tally()["pair: CON write fails, then a CON read of the next boot"];
      if (HasFailure()) {
        return;
      }
    }
  }
}

TEST_P(Sweep, EveryAllocationFails) {
  const BootRun R = RunBoot(Build(), M(), [](Platform &P) { P.FailAllAllocations(); });
  Machine NoPool = M();
  NoPool.pool_available = false;
  ExpectBoot(R, eaia_model::PredictBoot(NoPool));
  ++Tally()["platform: every AllocatePool fails"];
}

TEST_P(Sweep, NoSettingsService) {
  // Without the service nothing is stored, and the checks run as with 0x16D unset.
  const BootRun R = RunBoot(Build(), M(), [](Platform &P) {
    P.Settings().Set(SETTING_SERIAL_VALID, 0);
    P.SetServicePresent(Service::PlatformSettings, false);
  });
  Machine NoSettings = M();
  NoSettings.settings_present = false;
  ExpectBoot(R, eaia_model::PredictBoot(NoSettings));
  for (const auto &E : R.DriverEntries) {
    EXPECT_FALSE(E.Is<hostfw::SettingWrite>() || E.Is<hostfw::SettingRead>());
  }
}

TEST_P(Sweep, NoSmbiosService) {
  const BootRun R =
      RunBoot(Build(), M(), [](Platform &P) { P.SetServicePresent(Service::Smbios, false); });
  Machine NoSmbios = M();
  NoSmbios.smbios_present = false;
  ExpectBoot(R, eaia_model::PredictBoot(NoSmbios), false);
}

// Without the asset device or the error log the entry returns the
// LocateProtocol status and does nothing else at all (its first look, for a
// copy of itself already running, is a locate too).
TEST_P(Sweep, RequiredServiceMissing) {
  for (const Service Missing : {Service::AssetDevice, Service::PostErrorLog}) {
    SCOPED_TRACE(Missing == Service::AssetDevice ? "no asset device" : "no error log");
    const BootRun R = RunBoot(Build(), M(), [&](Platform &P) {
      P.SetServicePresent(Missing, false);
      P.Settings().Set(SETTING_SERIAL_VALID, 1);
    });
    EXPECT_EQ(R.Status, EFI_NOT_FOUND);
    const std::size_t Located = Missing == Service::AssetDevice ? 2 : 3;
    ASSERT_EQ(R.DriverEntries.size(), Located);
    for (const auto &E : R.DriverEntries) {
      EXPECT_TRUE(E.Is<hostfw::ProtocolLocated>());
    }
    EXPECT_EQ(R.SerialValid, 1) << "the setting is not touched";
    EXPECT_TRUE(R.Misuse.empty());
  }
}

// A failed install: the entry returns its status and arms nothing, so the
// wipe signal reaches nothing; the boot up to the install is unchanged.
TEST_P(Sweep, InstallFails) {
  for (const EFI_STATUS Status : {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}) {
    SCOPED_TRACE(hostfw::StatusName(Status));
    const BootRun R = RunBoot(Build(), M(), [&](Platform &P) {
      P.FailInstallProtocol(hostfw::kAssetAreaProtocolGuid, Status);
    });
    EXPECT_EQ(R.Status, Status);
    ++Tally()["platform: InstallProtocolInterface fails"];
    const eaia_model::BootPrediction Want = eaia_model::PredictBoot(M());
    EXPECT_EQ(eaia_test::CheckedReportCodes(R.Reports), Want.ReportCodes());
    EXPECT_EQ(Writes(R.Entry), Want.EntryWrites());
    EXPECT_TRUE(R.Wipe.empty());
    EXPECT_EQ(R.DriverEventsCreated, 0U);
    EXPECT_EQ(R.PoolOutstanding, 0U);
    EXPECT_TRUE(R.Misuse.empty());
  }
}

std::string SweepName(const testing::TestParamInfo<std::tuple<DriverBuild, Case>> &Info) {
  return std::string(std::get<0>(Info.param).Name) + "_" + std::get<1>(Info.param).Name;
}

INSTANTIATE_TEST_SUITE_P(FaultSweep, Sweep,
                         testing::Combine(testing::ValuesIn(eaia_test::kDriverBuilds),
                                          testing::ValuesIn(Cases())),
                         SweepName);

} // namespace
