// SPDX-License-Identifier: BSD-2-Clause-Patent
// The shipped AssetAreaDxe.efi inside real firmware: OVMF under QEMU boots
// the firmware test application, which publishes the platform services,
// loads and starts the driver, uses it as another component would and
// prints everything it saw. Each scenario is one boot; all boots run first
// (several at a time) and the tests below then read their results.
#include "BootQueries.h"
#include "OvmfRunner.h"
#include "OvmfScenarios.h"
#include "PostErrorTable.h"
#if ASSET_AREA_REPLAY_SCENARIOS
#include "ReplayedScenarios.h"
#endif

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

using nlohmann::json;

namespace FirmwareTests {
// The area, serial and marker builders of the test kit.
using namespace eaia_test;
namespace {

// ---- the boots -----------------------------------------------------------

class OvmfBoot : public testing::Test {
protected:
  // GoogleTest runs this once before the first test of the suite, so the tests share one set of
  // boots. Their results land in Boots(), which the tests look up by scenario name, so scenario
  // names must be distinct: emplace keeps the first entry under a name and drops a later one.
  static void SetUpTestSuite() {
    Missing() = MissingTools();
    // With a tool missing nothing is booted and Boots() stays empty. SetUp then fails each test
    // with the text kept here, before a test body can look for a result.
    if (!Missing().empty()) {
      return;
    }
    std::vector<BootRequest> Requests;
    for (const ScenarioDef &Scenario : AllScenarios()) {
      Requests.push_back({Scenario.Name, ScenarioText(Scenario)});
    }
#if ASSET_AREA_REPLAY_SCENARIOS
    for (const ReplayedScenario &Replay : ReplayedScenarios()) {
      // A replay that could not be prepared gets no boot. ReplayedScenariosShowWhatTheyExpect
      // reports its Error instead of looking for a result.
      if (Replay.Error.empty()) {
        Requests.push_back({Replay.Name, Replay.Text});
      }
    }
#endif
    for (BootResult &Result : BootAll(Requests)) {
      // The key is copied from Result.Name before the rest of Result is moved, because the first
      // half of the map's pair is constructed before the second.
      Boots().emplace(Result.Name, std::move(Result));
    }
  }

  // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies can count on the
  // boots having been run.
  void SetUp() override {
    ASSERT_TRUE(Missing().empty()) << Missing();
  }

  // Held in a function so that the static SetUpTestSuite and the tests reach the same string,
  // created on first use. Empty means that nothing is missing.
  static std::string &Missing() {
    static std::string Text;
    return Text;
  }
  static std::map<std::string, BootResult> &Boots() {
    static std::map<std::string, BootResult> Results;
    return Results;
  }

  // The boot of a scenario; the test fails (with the logs) unless it
  // completed with the driver image loaded.
  static const BootResult &Completed(const std::string &Name) {
    // A name that was not booted makes at() throw std::out_of_range, which ends the calling test.
    const BootResult &Boot = Boots().at(Name);
    // ASSERT macros need a function returning void, so these are EXPECTs: after a failure the
    // caller still gets the boot and goes on with whatever events it has.
    EXPECT_TRUE(Boot.Completed()) << Boot.Diagnostics();
    EXPECT_EQ(Boot.First("load_image")["status"], kSuccess) << Boot.Diagnostics();
    return Boot;
  }

  static const ScenarioDef &Scenario(const std::string &Name) {
    // The list is built once and kept, so the returned reference stays valid after the call.
    static const std::vector<ScenarioDef> List = AllScenarios();
    for (const ScenarioDef &Entry : List) {
      if (Entry.Name == Name) {
        return Entry;
      }
    }
    throw std::out_of_range(Name);
  }
};

// What holds in every boot, whatever the scenario.
TEST_F(OvmfBoot, EveryBootRunsTheDriverAsABootServiceDriverWithinItsContract) {
  for (const auto &[Name, Boot] : Boots()) {
    SCOPED_TRACE(Name);
    // An ASSERT leaves the whole test, so the first incomplete boot also ends the checks of the
    // boots after it in the map's name order.
    ASSERT_TRUE(Boot.Completed()) << Boot.Diagnostics();
    // The firmware accepted the image and loaded it as a boot-service driver.
    EXPECT_EQ(Boot.First("load_image")["status"], kSuccess) << Boot.Diagnostics();
    EXPECT_EQ(Boot.First("loaded_image")["code_type"], kEfiBootServicesCode);
    EXPECT_EQ(Boot.First("loaded_image")["data_type"], kEfiBootServicesData);
    // The driver walks the firmware's own HOB list, which holds dozens of HOBs.
    const json HobList = Boot.First("hob_list", "init");
    EXPECT_TRUE(HobList["present"].get<bool>());
    EXPECT_GE(HobList["hobs"].get<unsigned>(), 20U);
    // This holds for the con_hob boot too: there the HOB shows up in the list logged in phase
    // "platform", not in the one of phase "init".
    EXPECT_FALSE(HobList["con_hob"].get<bool>());

    for (const json &Event : Boot.Events) {
      // value() supplies an empty string for a missing key, so an event without a phase matches
      // none of the phase checks below instead of throwing.
      const std::string Kind = Event.value("ev", "");
      const std::string Phase = Event.value("phase", "");
      SCOPED_TRACE(Event.dump());
      EXPECT_NE(Kind, "unexpected_call");
      if (Kind == "read" || Kind == "write") {
        EXPECT_TRUE(Event["this_ok"].get<bool>()) << "the device instance is passed first";
        EXPECT_NE(Event["status"], kInvalidParameter) << "area selector or offset out of range";
        // Phases are matched by prefix because they come numbered or with a suffix, such as wipe1,
        // wipe2 or dispatch_device.
        EXPECT_TRUE(Phase == "startup" || Phase.starts_with("dispatch") ||
                    Phase.starts_with("wipe"))
            << "lookups never touch it";
        // The wipe runs as an event notification, hence TPL_NOTIFY. Start-up code runs at
        // application level whether the driver is started from a buffer or by the dispatcher.
        EXPECT_EQ(Event["tpl"], Phase.starts_with("wipe") ? kTplNotify : kTplApplication);
        if (Phase.starts_with("wipe")) {
          EXPECT_EQ(Kind, "write") << "the wipe only writes";
        }
      }
      if (Kind == "report") {
        const std::string Message = Event.value("message", "");
        // Every report is one of the POST error table, whole.
        const ExpectedReport *Entry = FindExpectedReport(std::string_view(Message));
        // Fatal because Entry is dereferenced in the lines that follow.
        ASSERT_NE(Entry, nullptr) << "not a message of the POST error table";
        EXPECT_EQ(Event["code_type"], Entry->CodeType);
        EXPECT_EQ(Event["code_value"], Entry->CodeValue);
        EXPECT_EQ(Event["arg3"], kExpectedLogArg3);
        EXPECT_EQ(Event["arg4"], Entry->LogArg4);
        EXPECT_EQ(Event["reserved"], kExpectedReserved);
        EXPECT_EQ(Event["tag"], kExpectedLogTag);
        EXPECT_EQ(Event["extra"], kExpectedLogExtra);
        EXPECT_TRUE(Phase == "startup" || Phase.starts_with("dispatch")) << Phase;
      }
      if (Kind == "lookup" && Event["status"] != kSuccess) {
        EXPECT_TRUE(Event["untouched"].get<bool>()) << "a failed lookup leaves Data and Size";
      }
      if (Kind == "con_value") {
        EXPECT_EQ(Event["status"], kSuccess);
      }
    }
    // Nothing reaches the device or the boot services once ReadyToBoot has passed.
    bool AfterReadyToBoot = false;
    // This second pass relies on Events being in the order they were logged. Events of a
    // ready_to_boot phase are themselves exempt, since that is where the driver closes its events;
    // a wipe phase is checked only if it comes after one.
    for (const json &Event : Boot.Events) {
      const std::string Phase = Event.value("phase", "");
      const std::string Kind = Event.value("ev", "");
      if (Phase.starts_with("ready_to_boot")) {
        AfterReadyToBoot = true;
        continue;
      }
      if (AfterReadyToBoot && (Phase.starts_with("wipe") || Phase == "final")) {
        EXPECT_NE(Kind, "read") << Event.dump();
        EXPECT_NE(Kind, "write") << Event.dump();
        EXPECT_NE(Kind, "bs") << Event.dump();
      }
    }
    // The one pool buffer is boot-services data of 15 bytes and is freed.
    const std::vector<json> Allocations = Boot.Select("bs");
    // Addresses are collected in call order and compared as whole lists, so a leak, a double free
    // or a free of another address shows up as a difference. A boot without an SMBIOS record
    // allocates nothing and passes with two empty lists.
    std::vector<uint64_t> Allocated;
    std::vector<uint64_t> Freed;
    for (const json &Call : Allocations) {
      if (Call["call"] == "AllocatePool") {
        EXPECT_EQ(Call["pool_type"], kEfiBootServicesData);
        // 15 bytes is the size of the SMBIOS structure: 4 of header, 9 of payload and 2 closing
        // zero bytes.
        EXPECT_EQ(Call["size"], 15U);
        EXPECT_EQ(Call["status"], kSuccess);
        Allocated.push_back(Call["buffer"].get<uint64_t>());
      }
      if (Call["call"] == "FreePool") {
        EXPECT_TRUE(Call["from_driver"].get<bool>());
        EXPECT_EQ(Call["status"], kSuccess);
        Freed.push_back(Call["buffer"].get<uint64_t>());
      }
    }
    EXPECT_EQ(Allocated, Freed);
  }
}

TEST_F(OvmfBoot, HealthyMachineStartsWithoutReportsAndServesItsRecords) {
  const BootResult &Boot = Completed("healthy");
  const Area Ser = HealthySer();
  const Area Usr = HealthyUsr();
  const Area Con = HealthyCon();

  EXPECT_EQ(Boot.First("start_image")["status"], kSuccess);
  EXPECT_EQ(Boot.First("locate_asset_area")["status"], kSuccess);
  EXPECT_EQ(ReportCodes(Boot), std::vector<std::string>{});
  // Setting 227 is cleared before anything is checked and raised to 1 only at the end, so a
  // start-up that stops or skips the checks leaves it at 0. Between the two, 16d is read; 0 there
  // lets the identity checks run.
  EXPECT_EQ(SettingCalls(Boot), (std::vector<std::string>{"set 227=0", "get 16d=0", "set 227=1"}));
  EXPECT_EQ(FinalSetting(Boot, kSettingSerialValid), 1U);

  // Whole SER, USR and CON up to their Length, each byte once in order; then
  // the layout version twice (manufacturing marker check, serial check).
  const std::vector<Access> Startup = Accesses(Boot, "startup");
  // SER is read in full, all 256 bytes, while USR and CON stop at their used length. The order of
  // the areas is part of the expectation, as the access lists are compared element by element.
  EXPECT_EQ(Startup, Concat(Concat(Concat(ReadsOf(kSer, Ser, Range(0, 256)),
                                          ReadsOf(kUsr, Usr, Range(0, UsedLength(Usr)))),
                                   ReadsOf(kCon, Con, Range(0, UsedLength(Con)))),
                            ReadsOf(kSer, Ser, {6, 6})));

  // Boot services, in the order of the start-up sequence.
  EXPECT_EQ(BootServiceCalls(Boot, "startup"),
            (std::vector<std::string>{"LocateProtocol:asset_area", "LocateProtocol:device",
                                      "LocateProtocol:errorlog", "LocateProtocol:settings",
                                      "LocateProtocol:smbios", "AllocatePool", "FreePool",
                                      "InstallProtocolInterface:asset_area", "CreateEventEx:wipe",
                                      "CreateEventEx:ready_to_boot"}));
  const std::vector<json> Calls = Boot.Select("bs", "startup");
  // Fatal because the checks below index this list by position: 0 looks for a running copy, 7
  // installs the protocol, 8 and 9 create the wipe and the ReadyToBoot event.
  ASSERT_EQ(Calls.size(), 10U);
  EXPECT_EQ(Calls[0]["status"], kNotFound) << "no other copy of the driver runs";
  // A null handle asks the firmware to create a new one for the protocol.
  EXPECT_TRUE(Calls[7]["handle_was_null"].get<bool>());
  // Interface type 0 is EFI_NATIVE_INTERFACE, the one type the UEFI specification defines.
  EXPECT_EQ(Calls[7]["interface_type"], 0U);
  EXPECT_TRUE(Calls[7]["interface_in_driver"].get<bool>());
  // The wipe event notifies at TPL_NOTIFY and ReadyToBoot at the lower TPL_CALLBACK, so the
  // ReadyToBoot handler cannot interrupt a wipe in progress.
  for (const auto &[Index, Tpl] : {std::pair{8, kTplNotify}, std::pair{9, kTplCallback}}) {
    EXPECT_EQ(Calls[Index]["type"], kEvtNotifySignal);
    EXPECT_EQ(Calls[Index]["notify_tpl"], Tpl);
    EXPECT_TRUE(Calls[Index]["notify_in_driver"].get<bool>());
    EXPECT_TRUE(Calls[Index]["context_null"].get<bool>());
    EXPECT_EQ(Calls[Index]["status"], kSuccess);
  }

  // Lookups of another component: data pointers into the images.
  struct Expected {
    const char *Area;
    unsigned Tag;
    uint64_t Status;
    unsigned Size;
    Bytes Data;
  };
  const auto Slice = [](const Area &Image, size_t From, size_t Count) {
    return Bytes(Image.begin() + From, Image.begin() + From + Count);
  };
  // In this image SER slots start at offset 16 and take 24 bytes: the tag at 16, its 23 data bytes
  // from 17, the next tag at 40. The size returned for SER is the whole slot, 24, although the
  // data pointer is already past the tag; USR and CON return the size of the data alone.
  const std::vector<Expected> Lookups = {
      {"ser", 0xC0, kSuccess, 24, Slice(Ser, 17, 23)},
      {"ser", 0xCC, kSuccess, 24, Slice(Ser, 41, 23)},
      {"ser", 0x20, kSuccess, 24, Slice(Ser, 65, 23)},
      {"ser", 0x31, kSuccess, 24, Slice(Ser, 89, 23)},
      {"ser", 0x55, kNotFound, 0, {}},
      {"usr", 0x41, kSuccess, 14, Text("ASSET-TAG-0042")},
      {"usr", 0x42, kSuccess, 3, {0x01, 0x02, 0x03}},
      {"usr", 0x43, kNotFound, 0, {}},
      {"con", 0x90, kSuccess, 16, kUuid},
      {"con", 0xAB, kSuccess, 13, Text("Asset Tower 7")},
      {"con", 0xF0, kSuccess, 9, kSmbiosPayload},
      {"con", 0xAA, kSuccess, 2, {0x34, 0x12}},
      {"con", 0x7E, kNotFound, 0, {}},
  };
  for (const Expected &Entry : Lookups) {
    SCOPED_TRACE(fmt::format("{} {:#x}", Entry.Area, Entry.Tag));
    const json Result = Lookup(Boot, "lookups", Entry.Area, Entry.Tag);
    // A null result means that the test application logged no such lookup, which is different from
    // a lookup that returned kNotFound.
    ASSERT_FALSE(Result.is_null());
    EXPECT_EQ(Result["status"], Entry.Status);
    // Size and data mean something only on success. That a failed lookup leaves both alone is
    // checked for all boots in the first test.
    if (Entry.Status == kSuccess) {
      EXPECT_EQ(Result["size"], Entry.Size);
      EXPECT_EQ(Result["data"], HexOf(Entry.Data));
    }
  }
  // SER data pointers are one slot (24 bytes) apart.
  const uint64_t First = Lookup(Boot, "lookups", "ser", 0xC0)["ptr"].get<uint64_t>();
  EXPECT_EQ(Lookup(Boot, "lookups", "ser", 0xCC)["ptr"].get<uint64_t>() - First, 24U);
  EXPECT_EQ(Lookup(Boot, "lookups", "ser", 0x31)["ptr"].get<uint64_t>() - First, 72U);
  // Record 0xAA holds the bytes 34 12, which read as a little-endian number are 0x1234.
  EXPECT_EQ(Boot.First("con_value", "lookups")["value"], 0x1234U);

  // The SMBIOS structure as the firmware holds it.
  const std::vector<json> Structures = Boot.Select("smbios_structure", "lookups");
  ASSERT_EQ(Structures.size(), 1U);
  const unsigned Handle = Structures[0]["handle"].get<unsigned>();
  EXPECT_NE(Handle, 0xFFFEU) << "the protocol assigns the handle";
  EXPECT_TRUE(Structures[0]["producer_null"].get<bool>());
  // Type 0x86 is 134 and length 0x0D is 13, the 4 header bytes plus 9 of payload. The handle
  // follows low byte first, so 0x0123 would appear as 2301. The two zero bytes end the empty
  // string set and do not count towards the length.
  EXPECT_EQ(Structures[0]["bytes"], fmt::format("860d{:02x}{:02x}", Handle & 0xFF, Handle >> 8) +
                                        HexOf(kSmbiosPayload) + "0000");
}

// The table OVMF publishes for the operating system, decoded by dmidecode.
TEST_F(OvmfBoot, OperatingSystemSeesTheOemStructureInTheSmbiosTable) {
  for (const char *Name : {"healthy", "con_hob"}) {
    SCOPED_TRACE(Name);
    const BootResult &Boot = Completed(Name);
    Bytes Table;
    // The table is logged in pieces, which are joined in the order of their events.
    for (const json &Chunk : Boot.Select("smbios_table_data", "final")) {
      const Bytes Part = FromHex(Chunk["hex"].get<std::string>());
      Table.insert(Table.end(), Part.begin(), Part.end());
    }
    ASSERT_FALSE(Table.empty());
    // An SMBIOS 3.0 entry point with the table right behind it at offset 32.
    Bytes Dump(32, 0);
    const char Anchor[] = "_SM3_";
    // Five characters are copied, leaving out the literal's terminating zero, which would
    // otherwise fall on the checksum byte at offset 5.
    std::copy_n(Anchor, 5, Dump.begin());
    // The entry point is 24 bytes long; the remaining 8 of the 32 stay zero as padding. Bytes 7
    // and 8 are the major and minor version, 3.0, and byte 10 is the entry point revision.
    Dump[6] = 0x18;
    Dump[7] = 3;
    Dump[10] = 1;
    for (int Byte = 0; Byte < 4; ++Byte) {
      // The table size goes in as a 32-bit little-endian number: 0x0456 bytes become 56 04 00 00.
      Dump[12 + Byte] = static_cast<uint8_t>(Table.size() >> (8 * Byte));
    }
    // In a dump file the table address is an offset into the file. The upper bytes of the 64-bit
    // field stay zero.
    Dump[16] = 32;
    // Must come after all other fields are set and while byte 5 itself is still zero, so that the
    // 24 bytes of the entry point add up to 0 modulo 256. dmidecode does not accept an entry point
    // with a wrong sum.
    Dump[5] = static_cast<uint8_t>(-Sum(Dump.data(), 24));
    Dump.insert(Dump.end(), Table.begin(), Table.end());
    const std::filesystem::path File =
        std::filesystem::path(FIRMWARE_TEST_WORK_DIR) / (std::string(Name) + "-smbios.bin");
    // The stream is a temporary that is destroyed at the end of the statement, so the file is
    // flushed and closed before dmidecode opens it.
    std::ofstream(File, std::ios::binary)
        .write(reinterpret_cast<const char *>(Dump.data()),
               static_cast<std::streamsize>(Dump.size()));

    int ExitCode = -1;
    const std::string Decoded = RunProgram({"dmidecode", "--from-dump", File.string()}, ExitCode);
    ASSERT_EQ(ExitCode, 0) << Decoded;
    // Type 134 lies in the range reserved for vendors, so dmidecode prints the raw bytes. The
    // first group captures the handle, the second the first row of the dump; a row takes 16 bytes,
    // so the 13 of this structure fit in it.
    const std::regex Header("Handle 0x([0-9A-F]{4}), DMI type 134, 13 bytes\\n"
                            "OEM-specific Type\\n\\s*Header and Data:\\n\\s*([0-9A-F ]+)\\n");
    std::smatch Match;
    ASSERT_TRUE(std::regex_search(Decoded, Match, Header)) << Decoded;
    const Bytes &Payload = std::string(Name) == "healthy" ? kSmbiosPayload : kHobSmbiosPayload;
    // dmidecode shows the handle as a number but the dump in memory order, so the two halves
    // change places: handle 0012 is expected as 86 0D 12 00.
    std::string Expected =
        "86 0D " + Match[1].str().substr(2, 2) + " " + Match[1].str().substr(0, 2);
    for (uint8_t Byte : Payload) {
      Expected += fmt::format(" {:02X}", Byte);
    }
    // Just the beginning is compared, as the captured row may end in further blanks.
    EXPECT_EQ(Match[2].str().substr(0, Expected.size()), Expected);
    // The search resumes behind the match, so the structure already found is not counted again.
    EXPECT_EQ(Decoded.find("DMI type 134", Match.position(0) + Match.length(0)), std::string::npos)
        << "one OEM structure only";
  }
}

TEST_F(OvmfBoot, WipeSignalZeroesTheSlotOnTheDeviceUntilReadyToBoot) {
  const BootResult &Boot = Completed("healthy");
  Area Expected = HealthySer();
  // Taken before the slot is cleared, modulo 256. Clearing lowers the sum of the area by this
  // amount, so adding it to the checksum at offset 8 restores a total of 0. With a slot sum of
  // 0x30, a checksum of 0xF0 becomes 0x20.
  const uint8_t SlotSum = Sum(Expected.data() + 40, 24);
  std::fill(Expected.begin() + 40, Expected.begin() + 64, 0);
  Expected[8] = static_cast<uint8_t>(Expected[8] + SlotSum);

  // The data bytes ascending, the tag last, then the checksum.
  std::vector<Access> Writes;
  // 23 data bytes, the tag and the checksum make 25 writes, the number other tests expect of a
  // wipe. With the tag cleared after the data, a wipe that breaks off leaves a slot that can still
  // be found and wiped again.
  for (unsigned Offset = 41; Offset < 64; ++Offset) {
    Writes.push_back(Write(kSer, Offset, 0));
  }
  Writes.push_back(Write(kSer, 40, 0));
  Writes.push_back(Write(kSer, 8, Expected[8]));
  EXPECT_EQ(Accesses(Boot, "wipe1"), Writes);
  EXPECT_EQ(Sum(Expected.data(), Expected.size()), 0U);

  // A holder of the slot's data pointer sees it zeroed; the lookup no longer finds it.
  EXPECT_EQ(Lookup(Boot, "wipe1", "ser", 0xCC)["status"], kNotFound);
  bool SawHeld = false;
  for (const json &Held : Boot.Select("held", "wipe1")) {
    if (Held["tag"] == 0xCCU) {
      SawHeld = true;
      EXPECT_EQ(Held["data"], HexOf(Bytes(23, 0)));
    }
  }
  // Without this the loop would pass unnoticed if the application had held no pointer to slot
  // 0xCC.
  EXPECT_TRUE(SawHeld);
  EXPECT_EQ(Lookup(Boot, "wipe1", "ser", 0xC0)["data"],
            Lookup(Boot, "lookups", "ser", 0xC0)["data"]);

  // ReadyToBoot closes both events: its own first, then the wipe event.
  const std::vector<json> Created = Boot.Select("bs", "startup");
  // Positions 8 and 9 of the start-up calls are the two CreateEventEx calls, wipe first. Their
  // event values identify which event each CloseEvent below is for.
  ASSERT_EQ(Created.size(), 10U);
  const std::vector<json> Closed = Boot.Select("bs", "ready_to_boot1");
  ASSERT_EQ(Closed.size(), 2U);
  EXPECT_EQ(Closed[0]["call"], "CloseEvent");
  EXPECT_EQ(Closed[0]["event"], Created[9]["event"]);
  EXPECT_EQ(Closed[1]["call"], "CloseEvent");
  EXPECT_EQ(Closed[1]["event"], Created[8]["event"]);
  EXPECT_EQ(Closed[0]["status"], kSuccess);
  EXPECT_EQ(Closed[1]["status"], kSuccess);

  // The later signal reached the group but not the driver.
  EXPECT_EQ(Boot.First("signal", "wipe2")["wipe_notified"], 2U);
  EXPECT_EQ(Accesses(Boot, "wipe2"), std::vector<Access>{});
  // The full final images are compared, so a stray write anywhere in the three areas would show.
  EXPECT_EQ(FinalDevice(Boot, kSer), Expected);
  EXPECT_EQ(FinalDevice(Boot, kUsr), HealthyUsr());
  EXPECT_EQ(FinalDevice(Boot, kCon), HealthyCon());
}

TEST_F(OvmfBoot, WipeCasesWriteWhatTheSlotLayoutAndTheDeviceAllow) {
  struct Case {
    const char *Scenario;
    std::vector<std::pair<const char *, std::vector<Access>>> Phases;
    std::vector<std::pair<unsigned, uint8_t>> FinalBytes; // SER offsets on the device
  };
  const Area TwoSlots = TwoWipeSlotsSer();
  const Area Truncated = TruncatedWipeSlotSer();
  const Area Healthy = HealthySer();
  // The data bytes ascending, the tag last, then the checksum.
  const auto SlotWrites = [](unsigned First, unsigned Last, unsigned Checksum) {
    std::vector<Access> Writes;
    for (unsigned Offset = First + 1; Offset <= Last; ++Offset) {
      Writes.push_back(Write(kSer, Offset, 0));
    }
    Writes.push_back(Write(kSer, First, 0));
    Writes.push_back(Write(kSer, 8, Checksum));
    return Writes;
  };
  // One signal wipes one slot, so the checksums build on each other: the second value starts from
  // the first, not from the original image.
  const uint8_t AfterFirst = static_cast<uint8_t>(TwoSlots[8] + Sum(TwoSlots.data() + 40, 24));
  const uint8_t AfterSecond = static_cast<uint8_t>(AfterFirst + Sum(TwoSlots.data() + 88, 24));
  // The slot has just two bytes inside the area, and only these enter the sum.
  const uint8_t AfterTruncated =
      static_cast<uint8_t>(Truncated[8] + Sum(Truncated.data() + 254, 2));
  const std::vector<Case> Cases = {
      {"wipe_two_slots",
       {{"wipe1", SlotWrites(40, 63, AfterFirst)},
        {"wipe2", SlotWrites(88, 111, AfterSecond)},
        {"ready_to_boot1", {}},
        {"wipe3", {}}},
       {{40, 0}, {63, 0}, {88, 0}, {111, 0}, {8, AfterSecond}}},
      {"wipe_truncated_slot",
       {{"wipe1", SlotWrites(254, 255, AfterTruncated)}, {"ready_to_boot1", {}}, {"wipe2", {}}},
       {{254, 0}, {255, 0}, {8, AfterTruncated}, {253, Truncated[253]}}},
      // The second slot byte fails (on every try): the tag is still 0xCC,
      // so the next signal finds the slot again and gets as far; the device
      // keeps its checksum.
      {"wipe_write_fails",
       {{"wipe1", {Write(kSer, 41, 0), Write(kSer, 42, 0, kDeviceError)}},
        {"wipe2", {Write(kSer, 41, 0), Write(kSer, 42, 0, kDeviceError)}}},
       {{40, 0xCC}, {41, 0}, {42, Healthy[42]}, {8, Healthy[8]}}},
  };
  for (const Case &Entry : Cases) {
    SCOPED_TRACE(Entry.Scenario);
    const BootResult &Boot = Completed(Entry.Scenario);
    for (const auto &[Phase, Writes] : Entry.Phases) {
      SCOPED_TRACE(Phase);
      // Several phases expect no accesses at all. Without this check, a phase that was never
      // signalled, or a misspelled name, would pass with an empty list.
      EXPECT_FALSE(Boot.First("signal", Phase).is_null());
      EXPECT_EQ(Accesses(Boot, Phase), Writes);
    }
    const Area Device = FinalDevice(Boot, kSer);
    // For wipe_write_fails, byte 41 is already zero while 42, the tag at 40 and the checksum at 8
    // keep their old values: the wipe stops at the first failed write.
    for (const auto &[Offset, Value] : Entry.FinalBytes) {
      EXPECT_EQ(Device[Offset], Value) << "SER offset " << Offset;
    }
  }
  // A slot cut off by the end of the area is handed out with the size it has in the area.
  const BootResult &Boot = Completed("wipe_truncated_slot");
  const json Before = Lookup(Boot, "lookups", "ser", 0xCC);
  EXPECT_EQ(Before["status"], kSuccess);
  // The tag and the single data byte, 0x77, that fit before the end of the area.
  EXPECT_EQ(Before["size"], 2U);
  EXPECT_EQ(Before["data"], "77");
  EXPECT_EQ(Lookup(Boot, "wipe1", "ser", 0xCC)["status"], kNotFound);
  EXPECT_EQ(Sum(FinalDevice(Boot, kSer).data(), 256), 0U);
}

TEST_F(OvmfBoot, LoadFailuresAreReportedAndStartUpGoesOn) {
  struct Case {
    const char *Scenario;
    std::vector<std::string> Reports;
    std::vector<size_t> SerReads; // offsets, start-up
    std::vector<size_t> UsrReads;
    std::vector<size_t> ConReads;
    unsigned SerialValid;
  };
  const size_t UsrEnd = UsedLength(HealthyUsr());
  const size_t ConEnd = UsedLength(HealthyCon());
  // The load of the whole area followed by the two reads of the layout version at offset 6, which
  // go to the device and not to the loaded image.
  const std::vector<size_t> WholeSer = Join(Range(0, 256), {6, 6});
  // The offsets show where each load gives up: at the failing byte, or after the 16-byte header
  // when that is rejected. A wrong area checksum in SER is reported but the data is still used, so
  // the serial counts as valid; in USR it is not even reported. The layout version reads follow in
  // all cases.
  const std::vector<Case> Cases = {
      {"load_all_reads_fail",
       {"0187", "0187", "0187", "2200", "2201", "2202"},
       {0, 6, 6},
       {0},
       {0},
       0},
      {"load_usr_body_read_fails", {"0187"}, WholeSer, Range(0, 21), Range(0, ConEnd), 1},
      {"load_ser_bad_area_checksum", {"0188"}, WholeSer, Range(0, UsrEnd), Range(0, ConEnd), 1},
      {"load_ser_inconsistent_slots",
       {"0188", "2200"},
       Join(Range(0, 16), {6, 6}),
       Range(0, UsrEnd),
       Range(0, ConEnd),
       0},
      {"load_con_bad_signature",
       {"0189", "2201", "2202"},
       WholeSer,
       Range(0, UsrEnd),
       Range(0, 16),
       1},
      {"load_usr_bad_area_checksum", {}, WholeSer, Range(0, UsrEnd), Range(0, ConEnd), 1},
  };
  for (const Case &Entry : Cases) {
    SCOPED_TRACE(Entry.Scenario);
    const BootResult &Boot = Completed(Entry.Scenario);
    EXPECT_EQ(Boot.First("start_image")["status"], kSuccess);
    EXPECT_EQ(Boot.First("locate_asset_area")["status"], kSuccess);
    EXPECT_EQ(ReportCodes(Boot), Entry.Reports);
    const std::vector<Access> Startup = Accesses(Boot, "startup");
    EXPECT_EQ(Offsets(OfKind(Startup, "read", kSer)), Entry.SerReads);
    EXPECT_EQ(Offsets(OfKind(Startup, "read", kUsr)), Entry.UsrReads);
    EXPECT_EQ(Offsets(OfKind(Startup, "read", kCon)), Entry.ConReads);
    // A damaged area is left as it is: a failed load does not trigger a repair on the device.
    EXPECT_EQ(OfKind(Startup, "write"), std::vector<Access>{});
    EXPECT_EQ(FinalSetting(Boot, kSettingSerialValid), Entry.SerialValid);
    // The device failed each of its reads only where the scenario said so.
    for (const Access &Read : OfKind(Startup, "read")) {
      // For load_usr_body_read_fails the error sits at USR offset 20, past the header, which is
      // why the expected offsets end there: Range(0, 21) excludes 21.
      const bool ShouldFail = std::string(Entry.Scenario) == "load_all_reads_fail" ||
                              (std::string(Entry.Scenario) == "load_usr_body_read_fails" &&
                               Read.Area == kUsr && Read.Offset == 20);
      EXPECT_EQ(Read.Status, ShouldFail ? kDeviceError : kSuccess);
    }
  }
  // No image data came from the failed device: nothing to publish, nothing found.
  const BootResult &Failed = Completed("load_all_reads_fail");
  EXPECT_EQ(Failed.Select("smbios_structure", "lookups").size(), 0U);
  EXPECT_EQ(Lookup(Failed, "lookups", "ser", 0xC0)["status"], kNotFound);
  EXPECT_EQ(Failed.First("con_value", "lookups")["value"], 0U);
  // With no SER image there is no slot to find, so the wipe signal causes no writes.
  EXPECT_EQ(Accesses(Failed, "wipe1"), std::vector<Access>{});
}

TEST_F(OvmfBoot, EmptyConAreaIsInitialisedOnTheDevice) {
  const BootResult &Boot = Completed("empty_con");
  const Area Device = Scenario("empty_con").Con;
  // Makes sure that the scenario really starts with a bare 16-byte header and no records.
  ASSERT_EQ(UsedLength(Device), 16U);

  const std::vector<Access> Startup = Accesses(Boot, "startup");
  // The reads go past the used length of 16 up to 34, the room for the new record: a tag, a length
  // byte and a 16-byte UUID. The record length 0x12 counts all 18 bytes.
  EXPECT_EQ(OfKind(Startup, "read", kCon), ReadsOf(kCon, Device, Range(0, 34)));
  // The record's length, the area checksum, Length 34, the new header
  // checksum, the record's tag last.
  EXPECT_EQ(OfKind(Startup, "write"),
            (std::vector<Access>{Write(kCon, 17, 0x12), Write(kCon, 8, 0x5E), Write(kCon, 4, 0x22),
                                 Write(kCon, 7, 0xDB), Write(kCon, 16, 0x90)}));
  const Area After = FinalDevice(Boot, kCon);
  EXPECT_EQ(Sum(After.data(), 8), 0U);
  // The first 8 bytes add up to 0 by themselves, so the new Length and header checksum do not
  // disturb the area sum. What is added is tag 0x90 and length 0x12, together 0xA2, and the area
  // checksum 0x5E brings that to 0x100.
  EXPECT_EQ(Sum(After.data(), 34), 0U);

  // A blank UUID and no product name.
  EXPECT_EQ(ReportCodes(Boot), (std::vector<std::string>{"2201", "2202"}));
  const json Uuid = Lookup(Boot, "lookups", "con", 0x90);
  EXPECT_EQ(Uuid["status"], kSuccess);
  EXPECT_EQ(Uuid["size"], 16U);
  EXPECT_EQ(Uuid["data"], HexOf(Bytes(16, 0)));
  EXPECT_EQ(Lookup(Boot, "lookups", "con", 0xAB)["status"], kNotFound);
  // No SMBIOS record: the driver does not even look for the SMBIOS protocol.
  EXPECT_EQ(Boot.Select("smbios_structure", "lookups").size(), 0U);
  EXPECT_EQ(BootServiceCalls(Boot, "startup"),
            (std::vector<std::string>{"LocateProtocol:asset_area", "LocateProtocol:device",
                                      "LocateProtocol:errorlog", "LocateProtocol:settings",
                                      "InstallProtocolInterface:asset_area", "CreateEventEx:wipe",
                                      "CreateEventEx:ready_to_boot"}));
}

TEST_F(OvmfBoot, ConImageFromTheHobReplacesTheDevice) {
  const BootResult &Boot = Completed("con_hob");
  const json Installed = Boot.First("hob_install", "platform");
  EXPECT_EQ(Installed["status"], kSuccess);
  EXPECT_GE(Installed["firmware_hobs"].get<unsigned>(), 20U);
  const json List = Boot.First("hob_list", "platform");
  EXPECT_EQ(List["hobs"].get<unsigned>(), Installed["firmware_hobs"].get<unsigned>() + 2);
  EXPECT_TRUE(List["con_hob"].get<bool>());

  const std::vector<Access> Startup = Accesses(Boot, "startup");
  // With the image taken from the HOB, CON is not read from the device at all, not even its
  // header.
  EXPECT_EQ(OfKind(Startup, "read", kCon), std::vector<Access>{});
  EXPECT_EQ(OfKind(Startup, "write"), std::vector<Access>{});
  EXPECT_EQ(ReportCodes(Boot), std::vector<std::string>{});
  EXPECT_EQ(FinalSetting(Boot, kSettingSerialValid), 1U);

  EXPECT_EQ(Lookup(Boot, "lookups", "con", 0x90)["data"], HexOf(kHobUuid));
  EXPECT_EQ(Lookup(Boot, "lookups", "con", 0xAB)["data"], HexOf(Text("Asset Tower 9")));
  // The record is four bytes here, 12 34 56 78, again read as little-endian.
  EXPECT_EQ(Boot.First("con_value", "lookups")["value"], 0x78563412U);
  const std::vector<json> Structures = Boot.Select("smbios_structure", "lookups");
  ASSERT_EQ(Structures.size(), 1U);
  // Eight hex digits skip the 4-byte header, whose handle differs from boot to boot; the next 18
  // are the 9 payload bytes.
  EXPECT_EQ(Structures[0]["bytes"].get<std::string>().substr(8, 18), HexOf(kHobSmbiosPayload));
  // The image from the HOB is used in memory and not written back, so the device still holds its
  // own CON.
  EXPECT_EQ(FinalDevice(Boot, kCon), HealthyCon());
}

TEST_F(OvmfBoot, IdentityChecksAreSkippedInManufacturing) {
  struct Case {
    const char *Scenario;
    std::vector<std::string> Reports;
    std::vector<std::string> Settings;
    size_t LayoutVersionReads; // SER offset 6 after the SER load
  };
  // One layout version read belongs to the manufacturing marker check, which takes place even when
  // the setting already says to skip. The second belongs to the serial check and is missing when
  // the checks are skipped. In none of these boots is setting 227 raised to 1.
  const std::vector<Case> Cases = {
      {"checks_layout_one", {"2200", "2201", "2202"}, {"set 227=0", "get 16d=0"}, 2},
      {"skip_by_setting", {}, {"set 227=0", "get 16d=1"}, 1},
      {"skip_by_marker_layout_two", {}, {"set 227=0", "get 16d=0"}, 1},
      {"skip_by_marker_layout_one", {}, {"set 227=0", "get 16d=0"}, 1},
  };
  for (const Case &Entry : Cases) {
    SCOPED_TRACE(Entry.Scenario);
    const BootResult &Boot = Completed(Entry.Scenario);
    EXPECT_EQ(ReportCodes(Boot), Entry.Reports);
    EXPECT_EQ(SettingCalls(Boot), Entry.Settings);
    const std::vector<size_t> SerReads = Offsets(OfKind(Accesses(Boot, "startup"), "read", kSer));
    // Fatal because the subtraction below is unsigned and the iterators start at position 256; a
    // shorter list would wrap around and read out of range.
    ASSERT_GE(SerReads.size(), 256U);
    EXPECT_EQ(SerReads.size() - 256, Entry.LayoutVersionReads);
    EXPECT_EQ(std::vector<size_t>(SerReads.begin() + 256, SerReads.end()),
              std::vector<size_t>(Entry.LayoutVersionReads, 6));
  }
}

// The image and its dependency expression in a firmware volume: OVMF's DXE
// dispatcher starts the driver only once every service the expression names
// is installed, and loads it with memory protection (code read-only, data
// not executable), under which the driver works as before.
TEST_F(OvmfBoot, DispatcherStartsTheDriverFromAVolumeOnceItsServicesExist) {
  const BootResult &Boot = Completed("dispatch_from_volume");
  EXPECT_EQ(Boot.First("process_firmware_volume")["status"], kSuccess);
  // The settings service counts only when the expression names it.
  const std::string StartPhase = ASSET_AREA_DEPEX_SETTINGS ? "startup" : "dispatch_no_settings";
  bool Started = false;
  for (const char *Phase :
       {"dispatch_none", "dispatch_device", "dispatch_no_settings", "startup"}) {
    SCOPED_TRACE(Phase);
    const json Dispatch = Boot.First("dispatch", Phase);
    ASSERT_FALSE(Dispatch.is_null());
    // Once set, Started stays set: the protocol must be absent before the start phase and present
    // in it and in all phases after it.
    Started = Started || Phase == StartPhase;
    EXPECT_EQ(Dispatch["asset_area"], Started ? kSuccess : kNotFound);
    if (Phase != StartPhase) {
      EXPECT_EQ(Accesses(Boot, Phase), std::vector<Access>{});
      EXPECT_EQ(Boot.Select("report", Phase).size(), 0U);
    }
  }
  // The same start-up as from a buffer.
  const Area Ser = HealthySer();
  EXPECT_EQ(OfKind(Accesses(Boot, StartPhase), "read", kSer),
            ReadsOf(kSer, Ser, Join(Range(0, 256), {6, 6})));
  EXPECT_EQ(ReportCodes(Boot), std::vector<std::string>{});
  // A driver started before the settings service exists does not show this sequence, so it is
  // compared only when the expression makes the driver wait for the service.
  if (ASSET_AREA_DEPEX_SETTINGS) {
    EXPECT_EQ(SettingCalls(Boot),
              (std::vector<std::string>{"set 227=0", "get 16d=0", "set 227=1"}));
  }
  EXPECT_EQ(Lookup(Boot, "lookups", "con", 0x90)["data"], HexOf(kUuid));
  EXPECT_EQ(Boot.Select("smbios_structure", "lookups").size(), 1U);
  EXPECT_EQ(Accesses(Boot, "wipe1").size(), 25U);
  EXPECT_EQ(Accesses(Boot, "wipe2"), std::vector<Access>{});

  // Memory protection as the firmware applied it to the image's pages.
  EXPECT_TRUE(Boot.First("paging")["efer_nxe"].get<bool>());
  EXPECT_TRUE(Boot.First("paging")["cr0_wp"].get<bool>());
  const std::vector<json> Pages = Boot.Select("page_attributes");
  ASSERT_FALSE(Pages.empty());
  for (const json &Section : Pages) {
    SCOPED_TRACE(Section.dump());
    const unsigned Count = Section["pages"].get<unsigned>();
    EXPECT_GT(Count, 0U);
    EXPECT_EQ(Section["not_present"], 0U);
    if (Section["section"] == ".text") {
      EXPECT_EQ(Section["writable"], 0U) << "code is read-only";
      EXPECT_EQ(Section["no_execute"], 0U);
    } else {
      // All pages of a section must carry the attribute, so the number of no-execute pages has to
      // equal the number of pages.
      EXPECT_EQ(Section["no_execute"], Count) << "data is not executable";
    }
  }
}

TEST_F(OvmfBoot, MissingServices) {
  // The two required services: the entry fails at once.
  for (const auto &[Scenario, Located] :
       {std::pair{"missing_device",
                  std::vector<std::string>{"LocateProtocol:asset_area", "LocateProtocol:device"}},
        std::pair{"missing_errorlog",
                  std::vector<std::string>{"LocateProtocol:asset_area", "LocateProtocol:device",
                                           "LocateProtocol:errorlog"}}}) {
    SCOPED_TRACE(Scenario);
    const BootResult &Boot = Completed(Scenario);
    EXPECT_EQ(Boot.First("start_image")["status"], kNotFound);
    // The list ends with the lookup of the missing service, so nothing was allocated, installed or
    // registered that would have to be undone.
    EXPECT_EQ(BootServiceCalls(Boot, "startup"), Located);
    EXPECT_EQ(Boot.Select("bs", "startup").back()["status"], kNotFound);
    EXPECT_EQ(Accesses(Boot, "startup"), std::vector<Access>{});
    EXPECT_EQ(SettingCalls(Boot), std::vector<std::string>{});
    EXPECT_EQ(ReportCodes(Boot), std::vector<std::string>{});
    // A driver that failed to start must not leave its protocol behind.
    EXPECT_EQ(Boot.First("locate_asset_area")["status"], kNotFound);
  }
  // Without a settings service the driver starts, checks and serves as usual.
  const BootResult &Boot = Completed("missing_settings");
  EXPECT_EQ(Boot.First("settings_takeover")["mode"], "withdraw_firmware");
  EXPECT_EQ(Boot.First("start_image")["status"], kSuccess);
  EXPECT_EQ(Boot.First("locate_asset_area")["status"], kSuccess);
  EXPECT_EQ(ReportCodes(Boot), std::vector<std::string>{});
  EXPECT_EQ(SettingCalls(Boot), std::vector<std::string>{});
  size_t SettingsLookups = 0;
  for (const json &Call : Boot.Select("bs", "startup")) {
    if (Call["call"] == "LocateProtocol" && Call["guid"] == "settings") {
      ++SettingsLookups;
      EXPECT_EQ(Call["status"], kNotFound);
    }
  }
  // A lookup that failed is not remembered, so a settings service installed later would still be
  // found.
  EXPECT_GE(SettingsLookups, 2U) << "not found yet: every use looks for it again";
  EXPECT_EQ(Boot.Select("smbios_structure", "lookups").size(), 1U);
  // The wipe does not depend on the settings service: the same 25 writes as in the healthy boot.
  EXPECT_EQ(Accesses(Boot, "wipe1").size(), 25U);
}

#if ASSET_AREA_REPLAY_SCENARIOS
// eaia's scenarios, the samples and any named in ASSET_AREA_OVMF_REPLAY,
// show in OVMF what they show on the host.
TEST_F(OvmfBoot, ReplayedScenariosShowWhatTheyExpect) {
  for (const ReplayedScenario &Replay : ReplayedScenarios()) {
    SCOPED_TRACE(Replay.Path);
    // Such a replay was not booted, so Completed would throw for its name. Going on with the next
    // one keeps a single bad scenario from hiding the others.
    if (!Replay.Error.empty()) {
      ADD_FAILURE() << Replay.Error;
      continue;
    }
    const BootResult &Boot = Completed(Replay.Name);
    // ReplayFailures returns one text for each expectation that was not met; an empty list is a
    // pass. The scenario text is added so that the failure can be understood without opening the
    // file.
    for (const std::string &Failure : ReplayFailures(Boot, Replay.Expect)) {
      ADD_FAILURE() << Failure << "\n" << Replay.Text;
    }
  }
}
#endif

} // namespace
} // namespace FirmwareTests
