// SPDX-License-Identifier: BSD-2-Clause-Patent
// The system table, the boot services table and the handle database.
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <zlib.h>

#include "HostFirmware/HostFirmware.h"

namespace {

using namespace hostfw;

// Drives the simulated firmware through its tables as a driver would and compares the outcome with
// the trace. Service slots are checked first, then handles and protocols, configuration tables and
// the numbering of trace entries. Calls made through the boot services table are recorded as the
// driver's, while the Platform's own LocateProtocol is recorded as the firmware's. Several tests
// end by counting records, so an added or removed call changes the expected totals and indexes.
constexpr EFI_GUID kSomeProtocol = {0x5e5e0001, 0x0102, 0x0304, {9, 8, 7, 6, 5, 4, 3, 2}};

// The table header CRC (UEFI specification, section 4.2): zlib's CRC-32.
UINT32 Crc32(const void *Data, std::size_t Size) {
  return static_cast<UINT32>(crc32(0UL, static_cast<const Bytef *>(Data), static_cast<uInt>(Size)));
}

// The checksum covers the whole table with its own CRC field taken as zero. The work is done on a
// copy so that the live table stays unchanged.
template <class T>
bool HeaderCrcIsValid(const T &Table) {
  T Copy = Table;
  Copy.Hdr.CRC32 = 0;
  return Copy.Hdr.HeaderSize == sizeof(T) && Crc32(&Copy, sizeof(T)) == Table.Hdr.CRC32;
}

TEST(SystemTable, IsWellFormedAndItsRevisionSettable) {
  Platform P;
  EFI_SYSTEM_TABLE *St = P.SystemTable();
  EXPECT_EQ(St->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(St->Hdr.Revision, EFI_2_70_SYSTEM_TABLE_REVISION);
  EXPECT_EQ(St->BootServices, P.BootServices());
  EXPECT_EQ(St->RuntimeServices, P.RuntimeServices());
  EXPECT_EQ(St->BootServices->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(St->NumberOfTableEntries, 0U);
  EXPECT_TRUE(HeaderCrcIsValid(*St));
  EXPECT_TRUE(HeaderCrcIsValid(*P.BootServices()));
  EXPECT_TRUE(HeaderCrcIsValid(*P.RuntimeServices()));
  // St was fetched before this call and is read again after it, so the table must be changed in
  // place, with its checksum computed anew.
  P.SetSystemTableRevision(EFI_1_10_SYSTEM_TABLE_REVISION);
  EXPECT_EQ(St->Hdr.Revision, EFI_1_10_SYSTEM_TABLE_REVISION);
  EXPECT_TRUE(HeaderCrcIsValid(*St));
}

TEST(BootServices, EverySlotIsSetAndEveryUnofferedOneIsADistinctRecordingStub) {
  Platform P;
  // Keyed by byte offset, the same measure the loop below walks in. These are the 12 services that
  // do real work; the loop skips calling them.
  const std::set<std::size_t> Implemented = {
      offsetof(EFI_BOOT_SERVICES, RaiseTPL),
      offsetof(EFI_BOOT_SERVICES, RestoreTPL),
      offsetof(EFI_BOOT_SERVICES, AllocatePool),
      offsetof(EFI_BOOT_SERVICES, FreePool),
      offsetof(EFI_BOOT_SERVICES, CreateEvent),
      offsetof(EFI_BOOT_SERVICES, SignalEvent),
      offsetof(EFI_BOOT_SERVICES, CloseEvent),
      offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface),
      offsetof(EFI_BOOT_SERVICES, HandleProtocol),
      offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable),
      offsetof(EFI_BOOT_SERVICES, LocateProtocol),
      offsetof(EFI_BOOT_SERVICES, CreateEventEx),
  };
  using Stub = EFI_STATUS(EFIAPI *)();
  // Collects the slot addresses; a stub used for two slots would make the set smaller than the
  // table.
  std::set<Stub> Seen;
  // Treats everything after the header as an array of pointers, so a slot added to the structure
  // is covered without a change here.
  for (std::size_t Offset = sizeof(EFI_TABLE_HEADER); Offset < sizeof(EFI_BOOT_SERVICES);
       Offset += sizeof(void *)) {
    Stub Slot;
    // Reads the pointer as raw bytes, which avoids naming the real type of each slot.
    std::memcpy(&Slot, reinterpret_cast<const UINT8 *>(P.BootServices()) + Offset, sizeof(Slot));
    ASSERT_NE(Slot, nullptr) << "slot at 0x" << std::hex << Offset;
    Seen.insert(Slot);
    if (Implemented.count(Offset) != 0) {
      continue;
    }
    // Taken before each call, so that only the record made by this one slot is looked at.
    const std::uint64_t Mark = P.Trace().Mark();
    EXPECT_EQ(Slot(), EFI_UNSUPPORTED);
    const auto Calls = P.Trace().UnexpectedCalls(Mark);
    ASSERT_EQ(Calls.size(), 1U);
    EXPECT_EQ(Calls[0].Table, "BootServices");
    // Positions count slots from zero after the header. With a 24-byte header and 8-byte pointers,
    // offset 40 gives (40 - 24) / 8 = 2, which is AllocatePages.
    EXPECT_EQ(Calls[0].Position, (Offset - sizeof(EFI_TABLE_HEADER)) / sizeof(void *));
  }
  // All 44 slots differ. This is needed because a stub called without arguments has only its own
  // identity to tell which slot was used.
  EXPECT_EQ(Seen.size(), 44U);
  const auto Calls = P.Trace().UnexpectedCalls();
  // 44 slots less the 12 implemented ones.
  ASSERT_EQ(Calls.size(), 32U);
  EXPECT_EQ(Calls[0].Name, "AllocatePages");
  // The table's last slot, CreateEventEx, is implemented, so the last stub called is the one
  // before it.
  EXPECT_EQ(Calls.back().Name, "SetMem");
  // Reached through a properly typed slot too.
  P.BootServices()->Stall(10);
  EXPECT_EQ(P.Trace().UnexpectedCalls().back().Name, "Stall");
}

TEST(RuntimeServices, SlotsAreRecordingStubs) {
  Platform P;
  // Returns here, unlike on real firmware: the stub only records the call.
  P.RuntimeServices()->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  const auto Calls = P.Trace().UnexpectedCalls();
  ASSERT_EQ(Calls.size(), 1U);
  EXPECT_EQ(Calls[0].Table, "RuntimeServices");
  EXPECT_EQ(Calls[0].Name, "ResetSystem");
  // Counted from zero after the header, as for the boot services.
  EXPECT_EQ(Calls[0].Position, 10U);
}

TEST(HandleDatabase, ServicesSitOnHandlesOfTheirOwnAndCanBeAbsent) {
  Platform P;
  const Service All[] = {Service::AssetDevice, Service::PostErrorLog, Service::PlatformSettings,
                         Service::Smbios};
  const EFI_GUID *Guids[] = {&kAssetDeviceProtocolGuid, &kPostErrorLogProtocolGuid,
                             &kPlatformSettingsProtocolGuid, &kSmbiosProtocolGuid};
  // A set, so two services sharing a handle would leave fewer than 4 elements.
  std::set<EFI_HANDLE> Handles;
  for (std::size_t I = 0; I < 4; ++I) {
    EXPECT_TRUE(P.IsServicePresent(All[I]));
    Handles.insert(P.ServiceHandle(All[I]));
    EXPECT_NE(P.LocateProtocol(*Guids[I]), nullptr);
  }
  EXPECT_EQ(Handles.size(), 4U);
  EXPECT_EQ(P.LocateProtocol<ASSET_DEVICE_PROTOCOL>(kAssetDeviceProtocolGuid),
            P.Device().Protocol());

  P.SetServicePresent(Service::PlatformSettings, false);
  EXPECT_EQ(P.ServiceHandle(Service::PlatformSettings), nullptr);
  // Starts as a non-null pointer, so that the null found afterwards shows that the failed lookup
  // cleared it.
  VOID *Interface = &P;
  EXPECT_EQ(P.BootServices()->LocateProtocol(&kPlatformSettingsProtocolGuid, nullptr, &Interface),
            EFI_NOT_FOUND);
  EXPECT_EQ(Interface, nullptr);
  P.SetServicePresent(Service::PlatformSettings, true);
  EXPECT_EQ(P.LocateProtocol(kPlatformSettingsProtocolGuid), P.Settings().Protocol());

  const auto Located = P.Trace().EntriesOf<ProtocolLocated>();
  // Four lookups in the loop, the typed one, the failed one through the table and the last one
  // after the service came back: 7 in all, with the failed one at index 5.
  ASSERT_EQ(Located.size(), 7U);
  EXPECT_EQ(Located[0].By, Actor::Firmware);
  EXPECT_EQ(Located[5].By, Actor::Driver);
  EXPECT_EQ(Located[5].As<ProtocolLocated>()->Status, EFI_NOT_FOUND);
}

TEST(HandleDatabase, InstallMakesOrExtendsHandlesAndCanBeMadeToFail) {
  Platform P;
  EFI_BOOT_SERVICES *Bs = P.BootServices();
  int InterfaceA = 0;
  int InterfaceB = 0;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(
      Bs->InstallProtocolInterface(&Handle, &kSomeProtocol, EFI_NATIVE_INTERFACE, &InterfaceA),
      EFI_SUCCESS);
  ASSERT_NE(Handle, nullptr);
  EXPECT_TRUE(P.IsHandle(Handle));
  // The same protocol twice on one handle is refused; on a new handle it is fine.
  EXPECT_EQ(
      Bs->InstallProtocolInterface(&Handle, &kSomeProtocol, EFI_NATIVE_INTERFACE, &InterfaceB),
      EFI_INVALID_PARAMETER);
  // A null handle asks for a new one; a handle already in the database is extended.
  EFI_HANDLE Second = nullptr;
  EXPECT_EQ(
      Bs->InstallProtocolInterface(&Second, &kSomeProtocol, EFI_NATIVE_INTERFACE, &InterfaceB),
      EFI_SUCCESS);
  EXPECT_NE(Second, Handle);
  // Handles come back in the order of installation.
  EXPECT_EQ(P.HandlesWithProtocol(kSomeProtocol), (std::vector<EFI_HANDLE>{Handle, Second}));
  EXPECT_EQ(P.LocateProtocol(kSomeProtocol), &InterfaceA); // first installed wins

  VOID *Found = nullptr;
  EXPECT_EQ(Bs->HandleProtocol(Second, &kSomeProtocol, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &InterfaceB);
  EXPECT_EQ(Bs->HandleProtocol(Second, &kAssetDeviceProtocolGuid, &Found), EFI_UNSUPPORTED);
  // Cleared by the failed call, as the pointer held InterfaceB just before.
  EXPECT_EQ(Found, nullptr);
  int NotAHandle = 0;
  EXPECT_EQ(Bs->HandleProtocol(&NotAHandle, &kSomeProtocol, &Found), EFI_INVALID_PARAMETER);
  // A non-null value that the database never issued is refused and not taken as a request for a
  // new handle.
  EFI_HANDLE Bogus = &NotAHandle;
  EXPECT_EQ(Bs->InstallProtocolInterface(&Bogus, &kAssetAreaProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &InterfaceA),
            EFI_INVALID_PARAMETER);

  // Plans a failure for this one protocol. The caller's handle must stay null and no handle may be
  // left in the database.
  P.FailInstallProtocol(kAssetAreaProtocolGuid, EFI_OUT_OF_RESOURCES);
  EFI_HANDLE Failed = nullptr;
  EXPECT_EQ(Bs->InstallProtocolInterface(&Failed, &kAssetAreaProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &InterfaceA),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Failed, nullptr);
  EXPECT_TRUE(P.HandlesWithProtocol(kAssetAreaProtocolGuid).empty());

  const auto Installs = P.Trace().Of<ProtocolInstalled>();
  // Refused and failed installs are recorded too: the first, the duplicate, the second handle, the
  // bogus handle and the planned failure.
  ASSERT_EQ(Installs.size(), 5U);
  EXPECT_TRUE(Installs[0].NewHandle);
  EXPECT_EQ(Installs[0].Handle, Handle);
  EXPECT_FALSE(Installs[1].NewHandle);
  EXPECT_EQ(Installs[4].Status, EFI_OUT_OF_RESOURCES);
}

TEST(ConfigurationTable, EntriesAreAddedReplacedAndRemoved) {
  Platform P;
  EFI_SYSTEM_TABLE *St = P.SystemTable();
  int A = 0;
  int B = 0;
  EXPECT_EQ(P.BootServices()->InstallConfigurationTable(&kSomeProtocol, &A), EFI_SUCCESS);
  const UINT8 Bytes[] = {1, 2, 3};
  P.SetConfigurationTable(kConImageHobGuid, Bytes);
  ASSERT_EQ(St->NumberOfTableEntries, 2U);
  EXPECT_TRUE(SameGuid(St->ConfigurationTable[0].VendorGuid, kSomeProtocol));
  EXPECT_EQ(St->ConfigurationTable[0].VendorTable, &A);
  const void *Owned = St->ConfigurationTable[1].VendorTable;
  // The platform stores the bytes at an 8-byte boundary, so a driver may read the table through a
  // structure with 64-bit fields.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Owned) % 8, 0U);
  EXPECT_EQ(std::memcmp(Owned, Bytes, 3), 0);

  EXPECT_EQ(P.BootServices()->InstallConfigurationTable(&kSomeProtocol, &B), EFI_SUCCESS);
  // Still at index 0: installing a known GUID replaces the pointer in its entry.
  EXPECT_EQ(St->ConfigurationTable[0].VendorTable, &B);
  EXPECT_EQ(P.BootServices()->InstallConfigurationTable(&kSomeProtocol, nullptr), EFI_SUCCESS);
  // A null table means removal, so a second removal finds nothing to remove.
  EXPECT_EQ(P.BootServices()->InstallConfigurationTable(&kSomeProtocol, nullptr), EFI_NOT_FOUND);
  ASSERT_EQ(St->NumberOfTableEntries, 1U);
  // The remaining entry has moved up to index 0, and the checksum below must match the changed
  // count.
  EXPECT_TRUE(SameGuid(St->ConfigurationTable[0].VendorGuid, kConImageHobGuid));
  EXPECT_TRUE(HeaderCrcIsValid(*St));
}

TEST(Trace, SequenceNumbersAndMarksOrderEverything) {
  Platform P;
  // A read with no place for the value still counts as a device read and becomes entry 1.
  P.Device().Protocol()->ReadByte(P.Device().Protocol(), AREA_SER, 0, nullptr);
  const std::uint64_t Mark = P.Trace().Mark();
  UINT8 Value = 0;
  P.Device().Protocol()->ReadByte(P.Device().Protocol(), AREA_SER, 1, &Value);
  P.Settings().Protocol()->SetSetting(SETTING_SERIAL_VALID, 0);
  const auto &Entries = P.Trace().Entries();
  ASSERT_EQ(Entries.size(), 3U);
  for (std::size_t I = 0; I < Entries.size(); ++I) {
    EXPECT_EQ(Entries[I].Seq, I + 1);
  }
  // A mark is the number the next entry will get, so asking from the mark includes that entry: one
  // of the two reads.
  EXPECT_EQ(Mark, 2U);
  EXPECT_EQ(P.Trace().DeviceReads(Mark).size(), 1U);
  EXPECT_EQ(P.Trace().DeviceReads().size(), 2U);
  // Fixes the exact text of a described entry: number, actor padded to a column, call, setting,
  // value and status.
  EXPECT_EQ(Describe(Entries[2]), "#3 driver   SetSetting 0x227 <- 0 EFI_SUCCESS");
}

} // namespace
