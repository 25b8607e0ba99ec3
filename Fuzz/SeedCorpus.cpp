// SPDX-License-Identifier: BSD-2-Clause-Patent
// Writes the seed inputs of every harness: crafted EAIA areas (a healthy
// machine, an empty CON, a wipe slot, slot layouts at their limits, broken
// checksums, ...) and the EAIA images of samples/, each in the input layout
// of the harness, with and without faults, HOBs and signals.
//   FuzzSeeds <output dir> [samples dir]
// Creates <output dir>/<harness>/<name> for loaders, lookups, hob_import, boot.
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "BootInput.h"
#include "EaiaBuilder.h"
#include "FaultInput.h"
#include "HostFirmware/EfiValues.h"
#include "HostFirmware/HobList.h"

namespace {

namespace fs = std::filesystem;
using eaia_test::Area;
using eaia_test::Bytes;
using eaia_test::Eaia;
using eaia_test::Record;

// Name becomes the start of the file names in the loaders, lookups and boot directories, so it has
// to be unique: a second image with the same name would overwrite the first one's seeds.
struct Named {
  std::string Name;
  Eaia Image;
};

// Takes the area by value, so the caller's copy stays intact. Adding 1 (0xFF wraps to 0) without
// refixing the checksums puts the sum off by exactly one. At an offset below 16 this upsets the
// header sum too; from 16 on, just the whole-area sum.
Area Corrupt(Area A, std::size_t Offset) {
  A[Offset] = static_cast<std::uint8_t>(A[Offset] + 1);
  return A;
}

// Each case starts from a default Eaia, the "healthy" image, and replaces only the areas it is
// about, so the other areas still load normally. An edit made directly to area bytes must be
// followed by FixChecksums, or the loader stops at the sum and not at the condition the case is
// named for.
std::vector<Named> CraftedImages() {
  using namespace eaia_test;
  std::vector<Named> Out;
  Out.push_back({"healthy", Eaia{}});

  Eaia Wipe;
  Wipe.Ser = SerArea(24, 10, 2,
                     {{SER_TAG_MTM_SERIAL_V2, MtmSerial("4X7Q2ZK9000123ABCD")},
                      {SER_TAG_WIPE, Text("ASSET-TO-ERASE")},
                      {SER_TAG_WIPE, Text("SECOND")}});
  Out.push_back({"two-wipe-slots", Wipe});

  Eaia Empty;
  Empty.Con = TlvArea(AREA_CON_SIGNATURE, {}); // Length 16: the empty area
  Out.push_back({"empty-con", Empty});

  Eaia Long;
  Long.Con = TlvArea(AREA_CON_SIGNATURE, {});
  // Length claims 24 bytes beyond the 16-byte header although no record was added there. The
  // Length byte is itself covered by the sums, hence the new checksums.
  Long.Con[AREA_OFFSET_LENGTH] = 40;
  FixChecksums(Long.Con);
  Out.push_back({"con-length-40-no-record", Long});

  Eaia Short;
  // The two areas treat a Length below 16 differently in the loading rules: CON is refused as
  // corrupt after its header, while USR still reads max(Length, 16) = 16 bytes and goes on to the
  // sum.
  Short.Con[AREA_OFFSET_LENGTH] = 12;
  FixChecksums(Short.Con);
  Short.Usr[AREA_OFFSET_LENGTH] = 0;
  FixChecksums(Short.Usr);
  Out.push_back({"length-below-header", Short});

  Eaia CutOff;
  CutOff.Ser = SerArea(7, 2, 2, {{SER_TAG_MTM_SERIAL_V2, MtmSerial("4X7Q2Z")}});
  // With 7-byte slots, slot 34 starts at 16 + 34 * 7 = 254, so the wipe tag sits on a slot
  // boundary but only two of the slot's seven bytes, the tag and 0x77, lie inside the area.
  CutOff.Ser[254] = SER_TAG_WIPE;
  CutOff.Ser[255] = 0x77;
  FixChecksums(CutOff.Ser);
  Out.push_back({"ser-slot-size-7-wipe-at-254", CutOff});

  Eaia Full;
  Full.Ser = SerArea(24, 10, 2, {{SER_TAG_MTM_SERIAL_V2, MtmSerial("4X7Q2ZK9000123ABCD")}});
  // 232 = 16 + 9 * 24 is the tenth 24-byte slot, which ends exactly at 256. A walk that stops one
  // slot early misses it.
  Full.Ser[232] = SER_TAG_WIPE;
  FixChecksums(Full.Ser);
  Out.push_back({"ser-wipe-in-last-slot", Full});

  Eaia Marker;
  Marker.Ser = SerArea(24, 10, 2, {{SER_TAG_MTM_SERIAL_V2, ManufacturingMarker("IN_MFG_PHASE")}});
  Out.push_back({"manufacturing", Marker});

  Eaia Version1;
  Version1.Ser = SerArea(
      24, 10, 1,
      {{SER_TAG_MTM_SERIAL, ManufacturingMarker("IN_MFG_PHASE")}, {SER_TAG_WIPE, Text("X")}});
  Out.push_back({"layout-1-marker", Version1});

  Eaia Values;
  Values.Con = TlvArea(AREA_CON_SIGNATURE, {{CON_TAG_VALUE, {0x11}},
                                            {CON_TAG_UUID, Bytes(16, 0xFF)},
                                            {CON_TAG_PRODUCT_NAME, {0x00}},
                                            {CON_TAG_SMBIOS_OEM, Bytes(10, 0x5A)}});
  Out.push_back({"blank-uuid-long-smbios", Values});

  Eaia Big;
  // With its two-byte record header the name takes 202 of the 240 bytes after the area header, so
  // the value record lands near the end of the area.
  Big.Con = TlvArea(AREA_CON_SIGNATURE, {{CON_TAG_UUID, kUuid},
                                         {CON_TAG_PRODUCT_NAME, Bytes(200, 'N')},
                                         {CON_TAG_VALUE, {1, 2, 3, 4}}});
  Out.push_back({"con-long-name", Big});

  Eaia Broken;
  // The three areas fail at different steps. SER byte 100 is past the header, so the header passes
  // and the whole-area sum fails; USR byte 2 is in the four-byte signature, so the area counts as
  // not found; CON byte 5 follows the signature, so the header sum fails.
  Broken.Ser = Corrupt(Broken.Ser, 100);
  Broken.Usr = Corrupt(Broken.Usr, 2);
  Broken.Con = Corrupt(Broken.Con, 5);
  Out.push_back({"broken-sums", Broken});

  // SlotSize 239: a second slot of one byte, its tag, at offset 255.
  Eaia Last;
  Last.Ser = SerAreaAt(
      239, 1, 2,
      {{0, {SER_TAG_MTM_SERIAL_V2, MtmSerial("4X7Q2ZK9000123ABCD")}}, {1, {SER_TAG_WIPE, {}}}});
  Out.push_back({"ser-wipe-slot-at-255", Last});

  // SlotSize 22: a serial slot at 236 whose record would end at offset 256.
  Eaia PastEnd;
  const Bytes Serial = MtmSerial("4X7Q2ZK9000123ABCD");
  // Slot 10 starts at 16 + 10 * 22 = 236, leaving 20 bytes for tag and serial, so the serial's
  // last byte is dropped to keep the record within the area.
  PastEnd.Ser = SerAreaAt(22, 10, 2,
                          {{10, {SER_TAG_MTM_SERIAL_V2, Bytes(Serial.begin(), Serial.end() - 1)}}});
  Out.push_back({"ser-serial-one-byte-past-area-end", PastEnd});

  // Byte 150 is outside the header, so the loader still reads all 256 bytes before the sum fails.
  // That gives the SER state between the two extremes: read whole, but not validated.
  Eaia BadSumWipes = Wipe;
  BadSumWipes.Ser = Corrupt(BadSumWipes.Ser, 150);
  Out.push_back({"two-wipe-slots-bad-area-sum", BadSumWipes});

  Eaia FiveByteValue;
  // Five bytes is one more than the UINT32 that GetConValue fills.
  FiveByteValue.Con = TlvArea(
      AREA_CON_SIGNATURE,
      {{CON_TAG_UUID, kUuid}, {CON_TAG_PRODUCT_NAME, Text("P")}, {CON_TAG_VALUE, {1, 2, 3, 4, 5}}});
  Out.push_back({"con-value-5-bytes", FiveByteValue});

  Eaia Tight;
  // 16 + 240 = 256: a single slot takes up everything after the header.
  Tight.Ser = SerArea(240, 1, 2, {{SER_TAG_WIPE, Text("ONE-BIG-SLOT")}});
  Out.push_back({"ser-one-240-byte-wipe-slot", Tight});
  return Out;
}

// The order SER, USR, CON is the one in which the harnesses read the areas back; Split undoes it.
Bytes Join(const Eaia &E) {
  Bytes All(E.Ser.begin(), E.Ser.end());
  All.insert(All.end(), E.Usr.begin(), E.Usr.end());
  All.insert(All.end(), E.Con.begin(), E.Con.end());
  return All;
}

Eaia Split(const Bytes &File) {
  Eaia E;
  Area *Areas[3] = {&E.Ser, &E.Usr, &E.Con};
  for (std::size_t I = 0; I < 3; ++I) {
    // A default Eaia is not blank, so it is cleared first; a file shorter than 768 bytes then
    // leaves zeros, not healthy bytes, in the rest.
    Areas[I]->fill(0);
    for (std::size_t J = 0; J < AREA_IMAGE_SIZE && I * AREA_IMAGE_SIZE + J < File.size(); ++J) {
      (*Areas[I])[J] = File[I * AREA_IMAGE_SIZE + J];
    }
  }
  return E;
}

class Writer {
public:
  explicit Writer(fs::path Root) : Root_(std::move(Root)) {}

  // Creates the harness directory on demand and replaces a file of the same name. Count_ counts
  // calls, so an overwritten seed is counted twice.
  void Put(const std::string &Harness, const std::string &Name, const Bytes &Data) {
    const fs::path Dir = Root_ / Harness;
    fs::create_directories(Dir);
    std::ofstream Out(Dir / Name, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char *>(Data.data()),
              static_cast<std::streamsize>(Data.size()));
    // A failed open leaves the stream in the same error state as a failed write, so this one test
    // covers both. The exception ends the run in main with status 1.
    if (!Out) {
      throw std::runtime_error("cannot write " + (Dir / Name).string());
    }
    ++Count_;
  }
  std::size_t Count() const { return Count_; }

private:
  fs::path Root_;
  std::size_t Count_ = 0;
};

// Writes [flags] [fault, 3 bytes] [768 area bytes], 772 bytes per seed, the layout LoaderFuzzer
// reads.
void LoaderSeeds(Writer &W, const std::string &Name, const Eaia &E) {
  struct Variant {
    const char *Suffix;
    fuzz::FaultKind Kind;
    std::uint16_t N;
  };
  // N is 1-based. Read 300 lies beyond the 256 reads one area can take, so the SER load cannot
  // reach it; it is encoded as 44 + 256 * 1. The write fault matters just for images whose CON
  // gets initialised, as the loaders write nothing else.
  const Variant kVariants[] = {{"", fuzz::kNoFault, 0},
                               {"-read-5-fails", fuzz::kNthRead, 5},
                               {"-read-300-fails", fuzz::kNthRead, 300},
                               {"-write-2-fails", fuzz::kNthWrite, 2}};
  for (const Variant &V : kVariants) {
    const auto Fault = fuzz::EncodeFault(V.Kind, V.N);
    // Flags 0 makes PrepareAreas leave signatures and sums alone, so the deliberately broken
    // images stay broken.
    Bytes In{0, Fault[0], Fault[1], Fault[2]};
    const Bytes Areas = Join(E);
    In.insert(In.end(), Areas.begin(), Areas.end());
    W.Put("loaders", Name + V.Suffix, In);
  }
}

// Every tag is tried on every area, 18 inputs per image, so misses are seeded as well as hits. The
// harness loads the same bytes into all three images; the area in the file name just tells where
// they came from.
void LookupSeeds(Writer &W, const std::string &Name, const Eaia &E) {
  const std::uint8_t kTags[] = {SER_TAG_MTM_SERIAL_V2, SER_TAG_WIPE,       CON_TAG_UUID,
                                CON_TAG_VALUE,         CON_TAG_SMBIOS_OEM, 0x11};
  const Area *Areas[3] = {&E.Ser, &E.Usr, &E.Con};
  const char *AreaNames[3] = {"ser", "usr", "con"};
  for (std::size_t I = 0; I < 3; ++I) {
    for (std::uint8_t Tag : kTags) {
      Bytes In{Tag};
      In.insert(In.end(), Areas[I]->begin(), Areas[I]->end());
      W.Put("lookups", Name + fmt::format("-{}-{:02x}", AreaNames[I], Tag), In);
    }
  }
}

// Con must hold at least 100 bytes, since the spans below take its first 100 and 34; main passes
// 256.
void HobSeeds(Writer &W, const Bytes &Con) {
  using hostfw::HobList;
  const EFI_GUID Other = {
      0x2a8f6c13, 0x44de, 0x4b0e, {0x91, 0x0c, 0x7e, 0x5d, 0x13, 0x6a, 0xf2, 0x08}};
  const UINT8 Handoff[48] = {};
  const Bytes Small = {1, 2, 3};
  auto Put = [&W](const char *Name, const HobList &L) {
    const auto B = L.Bytes();
    W.Put("hob_import", Name, Bytes(B.begin(), B.end()));
  };
  Put("end-only", HobList().AddEnd());
  Put("con-256", HobList()
                     .AddRaw(EFI_HOB_TYPE_HANDOFF, 8 + sizeof(Handoff), Handoff)
                     .AddGuidHob(hostfw::kConImageHobGuid, Con)
                     .AddEnd());
  // A HOB of 24 bytes is header and GUID alone: the CON image HOB is found, but with 24 - 24 = 0
  // data bytes.
  Put("con-24-bytes", HobList().AddGuidHobUnpadded(hostfw::kConImageHobGuid, {}).AddEnd());
  Put("con-after-other",
      HobList()
          .AddGuidHob(Other, Small)
          .AddGuidHobUnpadded(hostfw::kConImageHobGuid, std::span(Con).first(100))
          .AddEnd());
  // One data byte more than the 256-byte image can take.
  Put("con-257", HobList()
                     .AddGuidHobUnpadded(hostfw::kConImageHobGuid,
                                         [&] {
                                           Bytes B = Con;
                                           B.push_back(0x99);
                                           return B;
                                         }())
                     .AddEnd());
  // Length 4 is below the 8-byte generic header, so the walk stops here and does not get to the
  // end HOB.
  Put("length-below-header", HobList().AddRaw(EFI_HOB_TYPE_HANDOFF, 4).AddEnd());
  // A GUID HOB of 16 bytes: too short to hold the name it seems to carry.
  Put("short-guid-hob",
      HobList()
          .AddRaw(EFI_HOB_TYPE_GUID_EXTENSION, 16,
                  std::span(reinterpret_cast<const UINT8 *>(&hostfw::kConImageHobGuid), 8))
          .AddEnd());
  // Too short for a header, with the CON image HOB where stepping over it would land.
  const UINT8 Short4[4] = {EFI_HOB_TYPE_MEMORY_ALLOCATION, 0, 4, 0};
  Put("length-4-then-con-at-4",
      HobList().AddBytes(Short4).AddGuidHob(hostfw::kConImageHobGuid, Con).AddEnd());
  // A GUID HOB of its header only, right before the end: its name lies past the list.
  Put("guid-hob-length-8-before-end", HobList().AddRaw(EFI_HOB_TYPE_GUID_EXTENSION, 8).AddEnd());
  // The first 15 bytes still match, so a comparison that does not cover the whole GUID would
  // wrongly take this HOB for the CON image's.
  EFI_GUID NearMiss = hostfw::kConImageHobGuid;
  NearMiss.Data4[7] ^= 0x01;
  Put("guid-differs-in-last-byte", HobList().AddGuidHob(NearMiss, Con).AddEnd());
  Put("unused-then-con", HobList()
                             .AddRaw(EFI_HOB_TYPE_UNUSED, 16, Bytes(8, 0))
                             .AddGuidHob(hostfw::kConImageHobGuid, std::span(Con).first(34))
                             .AddEnd());
}

// Writes one whole-boot input per variant; BootInput fields not set here keep their defaults.
// HobCon is used by the "-hob" variant, where the kConHob platform bit and Hob are set together.
void BootSeeds(Writer &W, const std::string &Name, const Eaia &E, const Bytes &HobCon) {
  struct Variant {
    const char *Suffix;
    std::uint8_t Platform;
    fuzz::FaultKind Kind;
    std::uint16_t N;
    std::uint8_t Signals;
    bool Hob;
    std::uint8_t Firmware;
  };
  const Variant kVariants[] = {
      {"", 0, fuzz::kNoFault, 0, 0x01 | 0x04, false, 0},
      {"-hob", fuzz::kConHob, fuzz::kNoFault, 0, 0x01, true, 0},
      {"-skip-checks", fuzz::kSkipChecks, fuzz::kNoFault, 0, 0x02, false, 0},
      {"-read-20-fails", 0, fuzz::kNthRead, 20, 0x01, false, 0},
      {"-write-3-fails", 0, fuzz::kNthWrite, 3, 0x02, false, 0},
      {"-no-settings-no-smbios", fuzz::kNoSettings | fuzz::kNoSmbios, fuzz::kNoFault, 0, 0x01,
       false, 0},
      // Signals after ReadyToBoot on the oldest revision with it, and on one without.
      {"-revision-2-00", 0, fuzz::kNoFault, 0, 0x01 | 0x04, false, fuzz::kRevision200},
      {"-revision-1-10", 0, fuzz::kNoFault, 0, 0x01 | 0x04, false, fuzz::kRevision110},
  };
  for (const Variant &V : kVariants) {
    fuzz::BootInput B;
    B.Platform = V.Platform;
    B.Firmware = V.Firmware;
    B.Fault = fuzz::EncodeFault(V.Kind, V.N);
    B.Signals = V.Signals;
    std::copy(E.Ser.begin(), E.Ser.end(), B.Areas[0]);
    std::copy(E.Usr.begin(), E.Usr.end(), B.Areas[1]);
    std::copy(E.Con.begin(), E.Con.end(), B.Areas[2]);
    if (V.Hob) {
      B.Hob = HobCon;
      B.HobSize = static_cast<std::uint16_t>(HobCon.size());
    }
    W.Put("boot", Name + V.Suffix, B.Encode());
  }
}

// A file that cannot be opened comes back empty, and main then skips it because its size matches
// neither sample layout.
Bytes ReadFile(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

} // namespace

int main(int Argc, char **Argv) {
  if (Argc < 2 || Argc > 3) {
    std::cerr << "usage: FuzzSeeds <output dir> [samples dir]\n";
    return 2;
  }
  try {
    Writer W(Argv[1]);
    std::vector<Named> Images = CraftedImages();
    const Eaia Healthy;
    // The healthy CON area serves as HOB data unless a 256-byte sample replaces it. With several
    // such samples the last one visited stays, and directory_iterator promises no order.
    Bytes HobCon(Healthy.Con.begin(), Healthy.Con.end());
    if (Argc == 3 && fs::is_directory(Argv[2])) {
      for (const auto &Entry : fs::directory_iterator(Argv[2])) {
        if (Entry.path().extension() != ".bin") {
          continue;
        }
        const Bytes File = ReadFile(Entry.path());
        const std::string Name = "sample-" + Entry.path().stem().string();
        // The size alone tells what a sample is: 768 bytes are three areas, 256 a single one, and
        // other sizes are passed over.
        if (File.size() == 3 * AREA_IMAGE_SIZE) {
          Images.push_back({Name, Split(File)});
        } else if (File.size() == AREA_IMAGE_SIZE) {
          HobCon = File; // a single area: what a CON image HOB carries
          W.Put("lookups", Name, [&] {
            Bytes In{CON_TAG_UUID};
            In.insert(In.end(), File.begin(), File.end());
            return In;
          }());
        }
      }
    }
    // Runs after the sample loop because the boot seeds need the final HobCon.
    for (const Named &N : Images) {
      LoaderSeeds(W, N.Name, N.Image);
      LookupSeeds(W, N.Name, N.Image);
      BootSeeds(W, N.Name, N.Image, HobCon);
    }
    HobSeeds(W, HobCon);
    std::cout << "wrote " << W.Count() << " seed inputs to " << Argv[1] << "\n";
  } catch (const std::exception &E) {
    std::cerr << "FuzzSeeds: " << E.what() << "\n";
    return 1;
  }
  return 0;
}
