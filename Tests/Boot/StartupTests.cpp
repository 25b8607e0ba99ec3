// SPDX-License-Identifier: BSD-2-Clause-Patent
// The start-up sequence and area loading, as whole boots.
#include "BootFixture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

namespace boot_test {
namespace {

using hostfw::AccessKind;

class Startup : public BootTest {};
BOOT_TEST_SUITE(Startup);

TEST_P(Startup, HealthyMachineReadsEachAreaOnceAndReportsNothing) {
  const Eaia E;
  ASSERT_EQ(Boot(E), EFI_SUCCESS);
  EXPECT_TRUE(Reports().empty());
  // SER whole, USR and CON up to their Length; then the two identity checks read SER byte 6.
  EXPECT_EQ(ReadOffsets(AREA_SER), Join(Range(0, 256), {6, 6}));
  EXPECT_EQ(ReadOffsets(AREA_USR), Range(0, E.Usr[AREA_OFFSET_LENGTH]));
  EXPECT_EQ(ReadOffsets(AREA_CON), Range(0, E.Con[AREA_OFFSET_LENGTH]));
  EXPECT_TRUE(Trace().DeviceWrites().empty());
  for (const auto &Read : Trace().DeviceReads()) {
    EXPECT_EQ(Read.Value, Platform->Device().Area(Read.Area)[Read.Offset]);
  }
  EXPECT_EQ(SettingValues(SETTING_SERIAL_VALID), (std::vector<UINT8>{0, 1}));
  EXPECT_NE(AssetArea(), nullptr);
}

TEST_P(Startup, OrderOfTheSequence) {
  ASSERT_EQ(Boot(Eaia{}), EFI_SUCCESS);
  // Makes sure no other copy runs, locates the device, then the error log,
  // writes the setting, then reads the device.
  std::vector<std::string> Steps;
  for (const hostfw::TraceEntry &E : Trace().Entries()) {
    if (E.By != hostfw::Actor::Driver) {
      continue;
    }
    std::string Step;
    if (const auto *L = E.As<hostfw::ProtocolLocated>()) {
      Step = "locate " + hostfw::GuidName(L->Protocol);
    } else if (const auto *W = E.As<hostfw::SettingWrite>()) {
      Step = "set " + std::to_string(W->Id) + "=" + std::to_string(W->Value);
    } else if (E.Is<hostfw::SmbiosAdd>()) {
      Step = "smbios add";
    } else if (const auto *I = E.As<hostfw::ProtocolInstalled>()) {
      Step = "install " + hostfw::GuidName(I->Protocol);
    } else if (const auto *C = E.As<hostfw::EventCreated>()) {
      Step = "event " + hostfw::GuidName(*C->Group);
    } else if (const auto *A = E.As<hostfw::DeviceAccess>()) {
      Step = "device " + hostfw::AreaName(A->Area);
    } else {
      continue;
    }
    if (Steps.empty() || Steps.back() != Step) {
      Steps.push_back(Step);
    }
  }
  const std::vector<std::string> Expected = {
      "locate gAssetAreaProtocolGuid",
      "locate gAssetDeviceProtocolGuid",
      "locate gPostErrorLogProtocolGuid",
      "locate gPlatformSettingsProtocolGuid",
      "set 551=0",
      "device SER",
      "device USR",
      "device CON",
      "locate gEfiSmbiosProtocolGuid",
      "smbios add",
      "device SER", // layout version, for the marker and the serial check
      "set 551=1",
      "install gAssetAreaProtocolGuid",
      "event gSerWipeEventGroupGuid",
      "event gEfiEventReadyToBootGuid",
  };
  EXPECT_EQ(Steps, Expected);
  // The settings service is located once and then kept.
  const auto Located = Trace().Of<hostfw::ProtocolLocated>();
  EXPECT_EQ(std::count_if(Located.begin(), Located.end(),
                          [](const auto &L) {
                            return hostfw::SameGuid(L.Protocol,
                                                    hostfw::kPlatformSettingsProtocolGuid);
                          }),
            1);
}

TEST_P(Startup, EveryReadFailingWithoutHob) {
  Platform->Device().Faults().FailEveryRead();
  ASSERT_EQ(Boot(Eaia{}), EFI_SUCCESS);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"0187", "0187", "0187", "2200", "2201", "2202"}));
  // Each load stops at its first failing read; the checks read byte 6 twice.
  EXPECT_EQ(ReadOffsets(AREA_SER), (std::vector<UINTN>{0, 6, 6}));
  EXPECT_EQ(ReadOffsets(AREA_USR), (std::vector<UINTN>{0}));
  EXPECT_EQ(ReadOffsets(AREA_CON), (std::vector<UINTN>{0}));
  EXPECT_NE(AssetArea(), nullptr);
}

// One broken area at a time; the others are healthy.
struct LoadCase {
  const char *Name;
  void (*Break)(Eaia &, hostfw::FaultPlan &);
  std::vector<std::string> Reports;
  size_t SerReads; // device reads of SER by the loader (before the checks)
};

Area Resigned(Area A, UINTN Offset, UINT8 Value, bool Fix = true) {
  A[Offset] = Value;
  if (Fix) {
    FixChecksums(A);
  }
  return A;
}

const LoadCase kLoadCases[] = {
    {"SerSignature",
     [](Eaia &E, hostfw::FaultPlan &) { E.Ser = Resigned(E.Ser, 3, '!'); },
     {"0188", "2200"},
     16},
    {"SerHeaderChecksum",
     [](Eaia &E, hostfw::FaultPlan &) { E.Ser[AREA_OFFSET_HEADER_CHECKSUM] ^= 1; },
     {"0188", "2200"},
     16},
    {"SerSlotsDoNotFit",
     [](Eaia &E, hostfw::FaultPlan &) { E.Ser = Resigned(E.Ser, AREA_OFFSET_SLOT_COUNT, 11); },
     {"0188", "2200"},
     16},
    {"SerSlotSizeZero",
     [](Eaia &E, hostfw::FaultPlan &) { E.Ser = Resigned(E.Ser, AREA_OFFSET_SLOT_SIZE, 0); },
     {"0188", "2200"},
     16},
    // The body is read and kept: the serial record still validates.
    {"SerAreaChecksum", [](Eaia &E, hostfw::FaultPlan &) { E.Ser[200] ^= 0x40; }, {"0188"}, 256},
    {"SerReadFailsMidBody",
     [](Eaia &, hostfw::FaultPlan &F) { F.FailReadAt(AREA_SER, 100); },
     {"0187"},
     101},
    {"UsrAreaChecksum", [](Eaia &E, hostfw::FaultPlan &) { E.Usr[20] ^= 1; }, {}, 256},
    {"UsrSignature",
     [](Eaia &E, hostfw::FaultPlan &) { E.Usr = Resigned(E.Usr, 0, 'u'); },
     {},
     256},
    {"UsrReadFails",
     [](Eaia &, hostfw::FaultPlan &F) { F.FailReadAt(AREA_USR, 17); },
     {"0187"},
     256},
    {"ConSignature",
     [](Eaia &E, hostfw::FaultPlan &) { E.Con = Resigned(E.Con, 2, 'M'); },
     {"0189", "2201", "2202"},
     256},
    {"ConAreaChecksum", [](Eaia &E, hostfw::FaultPlan &) { E.Con[40] ^= 1; }, {"0189"}, 256},
    {"ConReadFails",
     [](Eaia &, hostfw::FaultPlan &F) { F.FailReadAt(AREA_CON, 5); },
     {"0187", "2201", "2202"},
     256},
};

class LoadFailure : public BootTest {};

TEST_P(LoadFailure, Reports) {
  for (const LoadCase &C : kLoadCases) {
    SCOPED_TRACE(C.Name);
    NewPlatform();
    Platform->Trace().Clear();
    Eaia E;
    hostfw::FaultPlan Faults;
    C.Break(E, Faults);
    Platform->Device().SetFaults(Faults);
    const auto Mark = Trace().Mark();
    ASSERT_EQ(Boot(E), EFI_SUCCESS);
    EXPECT_EQ(Reports(Mark), C.Reports);
    auto SerReads = ReadOffsets(AREA_SER, Mark);
    // Minus the identity checks' reads of byte 6 at the end.
    while (!SerReads.empty() && SerReads.back() == AREA_OFFSET_LAYOUT_VERSION &&
           SerReads.size() > C.SerReads) {
      SerReads.pop_back();
    }
    EXPECT_EQ(SerReads.size(), C.SerReads);
    EXPECT_TRUE(Trace().DeviceWrites(Mark).empty());
    EXPECT_NE(AssetArea(), nullptr);
  }
}
BOOT_TEST_SUITE(LoadFailure);

TEST_P(Startup, UsrWithLength16ReadsTheHeaderOnly) {
  Eaia E;
  E.Usr = TlvArea(AREA_USR_SIGNATURE, {});
  ASSERT_EQ(E.Usr[AREA_OFFSET_LENGTH], 16);
  ASSERT_EQ(Boot(E), EFI_SUCCESS);
  EXPECT_EQ(ReadOffsets(AREA_USR), Range(0, 16));
  EXPECT_TRUE(Reports().empty());
}

TEST_P(Startup, EmptyConAreaGetsUuidRecordWrittenBack) {
  Eaia E;
  E.Con = TlvArea(AREA_CON_SIGNATURE, {});
  ASSERT_EQ(Boot(E), EFI_SUCCESS);
  EXPECT_EQ(ReadOffsets(AREA_CON), Range(0, 34));
  const Area &Con = Platform->Device().Area(AREA_CON);
  // The record's tag last: until it is written, the next boot initialises again.
  EXPECT_EQ(Writes(AREA_CON), (std::vector<std::pair<UINTN, UINT8>>{
                                  {17, 0x12}, {8, Con[8]}, {4, 34}, {7, Con[7]}, {16, 0x90}}));
  EXPECT_EQ(Con[AREA_OFFSET_LENGTH], 34);
  EXPECT_EQ(Sum(Con.data(), 8), 0);
  EXPECT_EQ(Sum(Con.data(), Con.size()), 0);
  // The new record has a blank UUID and there is no product name.
  EXPECT_EQ(Reports(), (std::vector<std::string>{"2201", "2202"}));
  const UINT8 *Data = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(AssetArea()->GetConRecord(AssetArea(), CON_TAG_UUID, &Data, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 16u);
}

TEST_P(Startup, ConWithLength40AndNoRecordIsInitialisedInPlace) {
  Eaia E;
  E.Con = TlvArea(AREA_CON_SIGNATURE, {});
  E.Con[AREA_OFFSET_LENGTH] = 40;
  E.Con[30] = 0x55; // inside the future UUID, kept
  FixChecksums(E.Con);
  ASSERT_EQ(Boot(E), EFI_SUCCESS);
  EXPECT_EQ(ReadOffsets(AREA_CON), Range(0, 40));
  const auto W = Writes(AREA_CON);
  ASSERT_EQ(W.size(), 5u);
  EXPECT_EQ(W[2], (std::pair<UINTN, UINT8>{4, 40}));
  const Area &Con = Platform->Device().Area(AREA_CON);
  EXPECT_EQ(Con[30], 0x55);
  EXPECT_EQ(Sum(Con.data(), Con.size()), 0);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"2202"}));
}

TEST_P(Startup, EmptyConWithDataAtByte16IsNotInitialised) {
  Eaia E;
  E.Con = TlvArea(AREA_CON_SIGNATURE, {});
  E.Con[16] = 0xFF; // not covered by the checksum the header was made for
  ASSERT_EQ(Boot(E), EFI_SUCCESS);
  EXPECT_TRUE(Trace().DeviceWrites().empty());
  EXPECT_EQ(Reports(), (std::vector<std::string>{"0189", "2201", "2202"}));
}

TEST_P(Startup, ConShorterThanItsHeaderIsInvalidAndNeverWritten) {
  for (const UINT8 Length : {10, 15}) {
    SCOPED_TRACE(int(Length));
    NewPlatform();
    Eaia E;
    E.Con = TlvArea(AREA_CON_SIGNATURE, {});
    E.Con[AREA_OFFSET_LENGTH] = Length;
    FixChecksums(E.Con);
    ASSERT_EQ(Boot(E), EFI_SUCCESS);
    EXPECT_EQ(ReadOffsets(AREA_CON), Range(0, 16));
    EXPECT_TRUE(Trace().DeviceWrites().empty());
    EXPECT_EQ(Reports(), (std::vector<std::string>{"0189", "2201", "2202"}));
  }
}

TEST_P(Startup, FailedInitialisationWriteIsADeviceError) {
  Eaia E;
  E.Con = TlvArea(AREA_CON_SIGNATURE, {});
  Platform->Device().Faults().FailWriteAt(AREA_CON, 4);
  ASSERT_EQ(Boot(E), EFI_SUCCESS);
  // Writes already made stay (17, 8); none after the failing one.
  EXPECT_EQ(Writes(AREA_CON).size(), 3u);
  EXPECT_EQ(Reports().at(0), "0187");
}

hostfw::HobList ConHob(std::span<const UINT8> Data) {
  hostfw::HobList List;
  const UINT8 Other[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  List.AddGuidHob(hostfw::kAssetAreaProtocolGuid, Other); // some other GUID HOB first
  List.AddGuidHobUnpadded(hostfw::kConImageHobGuid, Data);
  List.AddEnd();
  return List;
}

TEST_P(Startup, ConImageFromHobReplacesTheDevice) {
  const Eaia E;
  Platform->InstallHobList(ConHob(E.Con));
  Platform->Device().Faults().FailArea(AREA_CON);
  Eaia OnDevice;
  OnDevice.Con = Area{}; // whatever the device holds is never looked at
  ASSERT_EQ(Boot(OnDevice), EFI_SUCCESS);
  EXPECT_TRUE(ReadOffsets(AREA_CON).empty());
  EXPECT_TRUE(Writes(AREA_CON).empty());
  EXPECT_TRUE(Reports().empty());
  const UINT8 *Data = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(AssetArea()->GetConRecord(AssetArea(), CON_TAG_UUID, &Data, &Size), EFI_SUCCESS);
  EXPECT_EQ(Bytes(Data, Data + Size), kUuid);
}

TEST_P(Startup, HobDataSizesOutsideOneTo256CopyNothing) {
  struct Case {
    size_t DataSize;
    bool Copied;
  };
  for (const Case C :
       {Case{256, true}, Case{1, true}, Case{0, false}, Case{257, false}, Case{300, false}}) {
    SCOPED_TRACE(C.DataSize);
    NewPlatform();
    Platform->Trace().Clear();
    Bytes Data(C.DataSize, 0);
    const Eaia E;
    std::copy_n(E.Con.begin(), std::min<size_t>(C.DataSize, 256), Data.begin());
    Platform->InstallHobList(ConHob(Data));
    ASSERT_EQ(Boot(E), EFI_SUCCESS);
    EXPECT_TRUE(ReadOffsets(AREA_CON).empty());
    const UINT8 *Got = nullptr;
    UINTN Size = 0;
    const bool Found =
        AssetArea()->GetConRecord(AssetArea(), CON_TAG_PRODUCT_NAME, &Got, &Size) == EFI_SUCCESS;
    EXPECT_EQ(Found, C.Copied && C.DataSize == 256);
    if (!C.Copied) {
      EXPECT_EQ(Reports(), (std::vector<std::string>{"2201", "2202"}));
    }
  }
}

// A HOB list copied to the very end of a page whose next page cannot be
// read: a walk that reads past the list's last byte faults at once instead
// of reading whatever happens to lie behind it.
class GuardedHobList {
public:
  explicit GuardedHobList(std::span<const UINT8> List) {
    const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    Readable_ = (List.size() + Page - 1) / Page * Page;
    Size_ = Readable_ + Page;
    Base_ = static_cast<UINT8 *>(
        mmap(nullptr, Size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (Base_ == MAP_FAILED || mprotect(Base_ + Readable_, Page, PROT_NONE) != 0) {
      throw std::runtime_error("cannot map a guarded HOB list");
    }
    Start_ = Base_ + Readable_ - List.size();
    std::copy(List.begin(), List.end(), Start_);
  }
  ~GuardedHobList() { munmap(Base_, Size_); }
  GuardedHobList(const GuardedHobList &) = delete;
  GuardedHobList &operator=(const GuardedHobList &) = delete;
  void *Data() const { return Start_; }

private:
  UINT8 *Base_ = nullptr;
  UINT8 *Start_ = nullptr;
  size_t Readable_ = 0;
  size_t Size_ = 0;
};

// A CON image HOB whose name differs from the real one in one byte only.
EFI_GUID NearlyTheConImageHobGuid(size_t DifferingByte) {
  EFI_GUID Guid = hostfw::kConImageHobGuid;
  reinterpret_cast<UINT8 *>(&Guid)[DifferingByte] ^= 0x01;
  return Guid;
}

// A HOB header of HobLength bytes (a memory allocation HOB) written as it
// is, so the next HOB starts HobLength bytes on, where a walk that steps
// over it would look.
void AddHeaderOnly(hostfw::HobList &L, UINT16 HobLength) {
  const UINT8 Header[8] = {EFI_HOB_TYPE_MEMORY_ALLOCATION, 0, static_cast<UINT8>(HobLength),
                           static_cast<UINT8>(HobLength >> 8)};
  L.AddBytes(std::span(Header).first(HobLength));
}

// Each list is installed guarded: no row may make the walk read past its end.
TEST_P(Startup, HobWalkFindsOnlyTheConImageHob) {
  const Eaia E;
  struct Case {
    const char *Name;
    void (*Build)(hostfw::HobList &, std::span<const UINT8>);
    bool HobUsed;
  };
  const Case Cases[] = {
      // A zero-length HOB cannot be stepped over: the list ends there.
      {"LengthZero",
       [](hostfw::HobList &L, std::span<const UINT8> Con) {
         L.AddRaw(EFI_HOB_TYPE_GUID_EXTENSION, 0);
         L.AddGuidHob(hostfw::kConImageHobGuid, Con);
       },
       false},
      {"ShorterThanGenericHeader",
       [](hostfw::HobList &L, std::span<const UINT8> Con) {
         L.AddRaw(EFI_HOB_TYPE_MEMORY_ALLOCATION, 4);
         L.AddGuidHob(hostfw::kConImageHobGuid, Con);
       },
       false},
      // A GUID HOB too short for its name is stepped over.
      {"GuidHobWithoutRoomForName",
       [](hostfw::HobList &L, std::span<const UINT8> Con) {
         const UINT8 Partial[8] = {0xD5, 0x02, 0xC3, 0x76, 0xA9, 0x37, 0x74, 0x40};
         L.AddRaw(EFI_HOB_TYPE_GUID_EXTENSION, 16, Partial);
         L.AddGuidHob(hostfw::kConImageHobGuid, Con);
       },
       true},
      {"NoConHob",
       [](hostfw::HobList &L, std::span<const UINT8>) {
         const UINT8 Payload[8] = {};
         L.AddRaw(EFI_HOB_TYPE_HANDOFF, 16, Payload);
       },
       false},
      // Too short for a header, with a CON image HOB right where stepping
      // over it would land: the walk must not take it.
      {"LengthFourBeforeAConHob",
       [](hostfw::HobList &L, std::span<const UINT8> Con) {
         AddHeaderOnly(L, 4);
         L.AddGuidHob(hostfw::kConImageHobGuid, Con);
       },
       false},
      {"LengthSevenBeforeAConHob",
       [](hostfw::HobList &L, std::span<const UINT8> Con) {
         AddHeaderOnly(L, 7);
         L.AddGuidHob(hostfw::kConImageHobGuid, Con);
       },
       false},
      {"HeaderOnlyHobBeforeAConHob",
       [](hostfw::HobList &L, std::span<const UINT8> Con) {
         AddHeaderOnly(L, 8);
         L.AddGuidHob(hostfw::kConImageHobGuid, Con);
       },
       true},
      // A GUID HOB of its header only, last before the end: its name would
      // lie past the list.
      {"GuidHobOfLength8LastBeforeTheEnd",
       [](hostfw::HobList &L, std::span<const UINT8>) { L.AddRaw(EFI_HOB_TYPE_GUID_EXTENSION, 8); },
       false},
      // A GUID HOB one byte short of its name, followed by a HOB whose first
      // byte is the name's last: read as a name, it would be the CON image HOB's.
      {"GuidHobOneByteShortOfItsName",
       [](hostfw::HobList &L, std::span<const UINT8>) {
         const auto *Name = reinterpret_cast<const UINT8 *>(&hostfw::kConImageHobGuid);
         L.AddRaw(EFI_HOB_TYPE_GUID_EXTENSION, 23, std::span(Name, 15));
         L.AddRaw(Name[15], 8);
       },
       false},
      {"GuidDiffersInItsFirstByte",
       [](hostfw::HobList &L, std::span<const UINT8> Con) {
         L.AddGuidHob(NearlyTheConImageHobGuid(0), Con);
       },
       false},
      {"GuidDiffersInItsLastByte",
       [](hostfw::HobList &L, std::span<const UINT8> Con) {
         L.AddGuidHob(NearlyTheConImageHobGuid(sizeof(EFI_GUID) - 1), Con);
       },
       false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    NewPlatform();
    hostfw::HobList List;
    C.Build(List, E.Con);
    List.AddEnd();
    const GuardedHobList Guarded(List.Bytes());
    Platform->SetConfigurationTable(hostfw::kHobListGuid, Guarded.Data());
    const auto Mark = Trace().Mark();
    ASSERT_EQ(Boot(E), EFI_SUCCESS);
    EXPECT_EQ(ReadOffsets(AREA_CON, Mark).empty(), C.HobUsed);
    EXPECT_TRUE(Reports(Mark).empty());
  }
}

// The configuration table has NumberOfTableEntries entries; a HOB list in
// the slot after the last one is not the firmware's.
TEST_P(Startup, ConfigurationTableEntriesPastTheCountAreNotRead) {
  const Eaia E;
  Platform->InstallHobList(ConHob(E.Con));
  const auto Entries = Platform->ConfigurationTable();
  ASSERT_TRUE(hostfw::SameGuid(Entries.back().VendorGuid, hostfw::kHobListGuid));
  Platform->SystemTable()->NumberOfTableEntries = Entries.size() - 1;
  Eaia OnDevice;
  OnDevice.Con = TlvArea(AREA_CON_SIGNATURE, {{CON_TAG_UUID, kUuid}});
  ASSERT_EQ(Boot(OnDevice), EFI_SUCCESS);
  EXPECT_EQ(ReadOffsets(AREA_CON), Range(0, OnDevice.Con[AREA_OFFSET_LENGTH]));
  EXPECT_EQ(Reports(), (std::vector<std::string>{"2202"}));
}

// A count of entries without a table is no HOB list: CON comes from the
// device.
TEST_P(Startup, EntriesCountedWithoutAConfigurationTableAreNoHobList) {
  Platform->InstallHobList(ConHob(Eaia{}.Con));
  ASSERT_GT(Platform->SystemTable()->NumberOfTableEntries, 0u);
  Platform->SystemTable()->ConfigurationTable = nullptr;
  Eaia OnDevice;
  OnDevice.Con = TlvArea(AREA_CON_SIGNATURE, {{CON_TAG_UUID, kUuid}});
  ASSERT_EQ(Boot(OnDevice), EFI_SUCCESS);
  EXPECT_EQ(ReadOffsets(AREA_CON), Range(0, OnDevice.Con[AREA_OFFSET_LENGTH]));
  EXPECT_EQ(Reports(), (std::vector<std::string>{"2202"}));
  EXPECT_NE(AssetArea(), nullptr);
}

// A service installed with a null interface (its GUID used as a tag) is
// missing too, though LocateProtocol finds it.
TEST_P(Startup, MissingRequiredServicesStopTheEntry) {
  struct Case {
    const char *Name;
    hostfw::Service Missing;
    const EFI_GUID *Guid;
  };
  for (const Case C :
       {Case{"asset device", hostfw::Service::AssetDevice, &hostfw::kAssetDeviceProtocolGuid},
        Case{"error log", hostfw::Service::PostErrorLog, &hostfw::kPostErrorLogProtocolGuid}}) {
    for (const bool NullInterface : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << C.Name << (NullInterface ? " with a null interface" : " absent"));
      NewPlatform();
      Platform->SetServicePresent(hostfw::Service::AssetDevice, true);
      Platform->SetServicePresent(hostfw::Service::PostErrorLog, true);
      Platform->SetServicePresent(C.Missing, false);
      if (NullInterface) {
        ASSERT_NE(Platform->InstallProtocol(nullptr, *C.Guid, nullptr), nullptr);
      }
      const auto Mark = Trace().Mark();
      EXPECT_EQ(Boot(Eaia{}), EFI_NOT_FOUND);
      EXPECT_TRUE(Trace().Of<hostfw::DeviceAccess>(Mark).empty());
      EXPECT_TRUE(Trace().Of<hostfw::SettingWrite>(Mark).empty());
      EXPECT_TRUE(Trace().Of<hostfw::ErrorLogCall>(Mark).empty());
      EXPECT_TRUE(Trace().Of<hostfw::ProtocolInstalled>(Mark).empty());
      EXPECT_TRUE(Trace().Of<hostfw::EventCreated>(Mark).empty());
      // Nothing after the locate that found no service.
      const auto Located = Trace().Of<hostfw::ProtocolLocated>(Mark);
      ASSERT_FALSE(Located.empty());
      EXPECT_TRUE(hostfw::SameGuid(Located.back().Protocol, *C.Guid));
      EXPECT_EQ(Located.back().Status, NullInterface ? EFI_SUCCESS : EFI_NOT_FOUND);
      EXPECT_EQ(Located.back().Interface, nullptr);
    }
  }
}

TEST_P(Startup, WithoutSettingsServiceEachUseLooksAgainAndNothingIsCalled) {
  Platform->SetServicePresent(hostfw::Service::PlatformSettings, false);
  ASSERT_EQ(Boot(Eaia{}), EFI_SUCCESS);
  EXPECT_TRUE(Reports().empty());
  const auto Located = Trace().Of<hostfw::ProtocolLocated>();
  EXPECT_EQ(std::count_if(Located.begin(), Located.end(),
                          [](const auto &L) {
                            return hostfw::SameGuid(L.Protocol,
                                                    hostfw::kPlatformSettingsProtocolGuid);
                          }),
            3); // the write of 0, the skip read, the write of 1
}

TEST_P(Startup, InstallFailureIsReturnedAndNoEventIsArmed) {
  Platform->FailInstallProtocol(hostfw::kAssetAreaProtocolGuid, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Boot(Eaia{}), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Trace().Of<hostfw::EventCreated>().empty());
  EXPECT_TRUE(Reports().empty());
}

} // namespace
} // namespace boot_test
