// SPDX-License-Identifier: BSD-2-Clause-Patent
// The shipped files as files: AssetAreaDxe.efi must be a PE32+ image that
// memory-protected UEFI firmware loads (4 KiB sections, NX_COMPAT, no
// writable code), a relocatable boot-service driver with no imports; its
// objects must leave nothing unresolved; AssetAreaDxe.depex must be a DXE
// dependency expression that holds exactly when the services exist; no
// build of the driver may carry the manufacturing marker in one piece.
#include "AssetAreaLayout.h"
#include "Protocol/AssetDevice.h"
#include "Protocol/PlatformSettings.h"
#include "Protocol/PostErrorLog.h"
#include "Protocol/Smbios.h"
#include "RunCommand.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <llvm/Object/COFF.h>
#include <llvm/Support/MemoryBuffer.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// ---- PE32+ (the PE/COFF image format) ------------------------------------

constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint16_t kSubsystemBootServiceDriver = 11;
constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint16_t kFileExecutableImage = 0x0002;
constexpr uint16_t kDllNxCompat = 0x0100;
constexpr uint32_t kScnMemExecute = 0x20000000;
constexpr uint32_t kScnMemWrite = 0x80000000;
constexpr uint32_t kScnCntCode = 0x00000020;
constexpr size_t kImportDirectory = 1;
constexpr size_t kBaseRelocationDirectory = 5;
constexpr uint16_t kRelBasedAbsolute = 0;
constexpr uint16_t kRelBasedDir64 = 10;

struct Section {
  std::string Name;
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t RawSize;
  uint32_t RawOffset;
  uint32_t Characteristics;
};

struct PeImage {
  uint16_t Machine = 0;
  uint16_t FileCharacteristics = 0;
  uint16_t Magic = 0;
  uint32_t EntryPoint = 0;
  uint32_t SectionAlignment = 0;
  uint32_t FileAlignment = 0;
  uint32_t SizeOfImage = 0;
  uint16_t Subsystem = 0;
  uint16_t DllCharacteristics = 0;
  std::vector<std::pair<uint32_t, uint32_t>> Directories; // RVA, size
  std::vector<Section> Sections;
  Bytes File;

  const Section *SectionAt(uint32_t Rva) const {
    for (const Section &Entry : Sections) {
      if (Rva >= Entry.VirtualAddress &&
          Rva < Entry.VirtualAddress + std::max(Entry.VirtualSize, Entry.RawSize)) {
        return &Entry;
      }
    }
    return nullptr;
  }
  // File bytes at an RVA; throws when it is not backed by the file.
  const uint8_t *At(uint32_t Rva, size_t Count) const {
    const Section *Entry = SectionAt(Rva);
    if (Entry == nullptr || Rva - Entry->VirtualAddress + Count > Entry->RawSize) {
      throw std::out_of_range(fmt::format("RVA {:#x} not in the file", Rva));
    }
    const size_t Offset = Entry->RawOffset + (Rva - Entry->VirtualAddress);
    if (Offset + Count > File.size()) {
      throw std::out_of_range("section data past the end of the file");
    }
    return File.data() + Offset;
  }
};

// The headers as LLVM's object library reads them: a parser that shares
// nothing with the host firmware's loader or with the linker's writer.
PeImage ParsePe(const fs::path &Path) {
  PeImage Image;
  Image.File = ReadAll(Path);
  const llvm::StringRef Contents(reinterpret_cast<const char *>(Image.File.data()),
                                 Image.File.size());
  auto Parsed =
      llvm::object::COFFObjectFile::create(llvm::MemoryBufferRef(Contents, Path.string()));
  if (!Parsed) {
    throw std::runtime_error("not a PE/COFF image: " + llvm::toString(Parsed.takeError()));
  }
  const llvm::object::COFFObjectFile &Coff = **Parsed;
  const llvm::object::pe32plus_header *Header = Coff.getPE32PlusHeader();
  if (Header == nullptr) {
    throw std::runtime_error("no PE32+ optional header");
  }
  Image.Machine = Coff.getMachine();
  Image.FileCharacteristics = Coff.getCharacteristics();
  Image.Magic = Header->Magic;
  Image.EntryPoint = Header->AddressOfEntryPoint;
  Image.SectionAlignment = Header->SectionAlignment;
  Image.FileAlignment = Header->FileAlignment;
  Image.SizeOfImage = Header->SizeOfImage;
  Image.Subsystem = Header->Subsystem;
  Image.DllCharacteristics = Header->DLLCharacteristics;
  for (uint32_t Index = 0; Index < Header->NumberOfRvaAndSize; ++Index) {
    const llvm::object::data_directory *Directory = Coff.getDataDirectory(Index);
    if (Directory == nullptr) {
      throw std::runtime_error(fmt::format("data directory {} outside the header", Index));
    }
    Image.Directories.emplace_back(Directory->RelativeVirtualAddress, Directory->Size);
  }
  for (const llvm::object::SectionRef &Ref : Coff.sections()) {
    const llvm::object::coff_section *Header = Coff.getCOFFSection(Ref);
    Section Entry;
    Entry.Name = std::string(Header->Name, strnlen(Header->Name, sizeof(Header->Name)));
    Entry.VirtualSize = Header->VirtualSize;
    Entry.VirtualAddress = Header->VirtualAddress;
    Entry.RawSize = Header->SizeOfRawData;
    Entry.RawOffset = Header->PointerToRawData;
    Entry.Characteristics = Header->Characteristics;
    Image.Sections.push_back(Entry);
  }
  return Image;
}

class ShippedImage : public testing::Test {
protected:
  static const PeImage &Image() {
    static const PeImage Parsed = ParsePe(ASSET_AREA_DXE_IMAGE);
    return Parsed;
  }
};

TEST_F(ShippedImage, IsAnX64BootServiceDriverImage) {
  const PeImage &Pe = Image();
  EXPECT_EQ(Pe.Machine, kMachineAmd64);
  EXPECT_EQ(Pe.Magic, kPe32PlusMagic);
  EXPECT_EQ(Pe.Subsystem, kSubsystemBootServiceDriver);
  EXPECT_NE(Pe.FileCharacteristics & kFileExecutableImage, 0);
  const Section *Entry = Pe.SectionAt(Pe.EntryPoint);
  ASSERT_NE(Entry, nullptr) << "entry point outside every section";
  EXPECT_NE(Entry->Characteristics & kScnMemExecute, 0U) << Entry->Name;
}

TEST_F(ShippedImage, IsReadyForMemoryProtection) {
  const PeImage &Pe = Image();
  EXPECT_EQ(Pe.SectionAlignment, 4096U);
  EXPECT_NE(Pe.DllCharacteristics & kDllNxCompat, 0) << "NX_COMPAT";
  EXPECT_EQ(Pe.SizeOfImage % 4096, 0U);
  ASSERT_FALSE(Pe.Sections.empty());
  for (const Section &Entry : Pe.Sections) {
    SCOPED_TRACE(Entry.Name);
    EXPECT_EQ(Entry.VirtualAddress % 4096, 0U);
    EXPECT_FALSE((Entry.Characteristics & kScnMemWrite) && (Entry.Characteristics & kScnMemExecute))
        << "writable and executable";
    if (Entry.Characteristics & kScnCntCode) {
      EXPECT_NE(Entry.Characteristics & kScnMemExecute, 0U) << "code that may not run";
    }
    // Initialisers there would never run in firmware.
    EXPECT_FALSE(Entry.Name.starts_with(".CRT"));
    // Sections must not overlap.
    for (const Section &Other : Pe.Sections) {
      if (&Other != &Entry) {
        const bool Apart = Entry.VirtualAddress + Entry.VirtualSize <= Other.VirtualAddress ||
                           Other.VirtualAddress + Other.VirtualSize <= Entry.VirtualAddress;
        EXPECT_TRUE(Apart) << "overlaps " << Other.Name;
      }
    }
  }
}

TEST_F(ShippedImage, HasNoImports) {
  const PeImage &Pe = Image();
  ASSERT_GT(Pe.Directories.size(), kImportDirectory);
  EXPECT_EQ(Pe.Directories[kImportDirectory].first, 0U);
  EXPECT_EQ(Pe.Directories[kImportDirectory].second, 0U);
  for (const Section &Entry : Pe.Sections) {
    EXPECT_NE(Entry.Name, ".idata");
  }
}

// Firmware loads the image away from its preferred base: every absolute
// address in it must be covered by a base relocation the loader understands.
TEST_F(ShippedImage, CarriesBaseRelocationsFirmwareCanApply) {
  const PeImage &Pe = Image();
  EXPECT_EQ(Pe.FileCharacteristics & kFileRelocsStripped, 0) << "linked with /fixed";
  ASSERT_GT(Pe.Directories.size(), kBaseRelocationDirectory);
  const auto [Rva, Size] = Pe.Directories[kBaseRelocationDirectory];
  ASSERT_NE(Size, 0U) << "no base relocations";
  const uint8_t *Table = Pe.At(Rva, Size);
  size_t Offset = 0;
  size_t Fixups = 0;
  while (Offset < Size) {
    ASSERT_LE(Offset + 8, Size);
    uint32_t Page = 0;
    uint32_t BlockSize = 0;
    std::memcpy(&Page, Table + Offset, 4);
    std::memcpy(&BlockSize, Table + Offset + 4, 4);
    ASSERT_GE(BlockSize, 8U);
    ASSERT_LE(Offset + BlockSize, Size);
    EXPECT_EQ(Page % 4096, 0U);
    for (size_t Entry = Offset + 8; Entry + 2 <= Offset + BlockSize; Entry += 2) {
      uint16_t Value = 0;
      std::memcpy(&Value, Table + Entry, 2);
      const uint16_t Type = Value >> 12;
      EXPECT_TRUE(Type == kRelBasedDir64 || Type == kRelBasedAbsolute) << "type " << Type;
      if (Type == kRelBasedDir64) {
        const uint32_t Target = Page + (Value & 0x0FFF);
        const Section *Holder = Pe.SectionAt(Target);
        EXPECT_NE(Holder, nullptr) << fmt::format("fixup at {:#x} outside the image", Target);
        ++Fixups;
      }
    }
    Offset += BlockSize;
  }
  EXPECT_GT(Fixups, 0U);
}

// ---- objects -------------------------------------------------------------

// Every symbol an object of the image refers to is defined by an object of
// the image: nothing is left for a C runtime or an import library.
TEST(ShippedObjects, LeaveNoSymbolUndefined) {
  std::vector<fs::path> Objects;
  for (const auto &Entry : fs::directory_iterator(ASSET_AREA_DXE_OBJECT_DIR)) {
    if (Entry.path().extension() == ".obj") {
      Objects.push_back(Entry.path());
    }
  }
  ASSERT_FALSE(Objects.empty());
  std::string Command = fmt::format("'{}' -P", LLVM_NM_PROGRAM);
  for (const fs::path &Object : Objects) {
    Command += fmt::format(" '{}'", Object.string());
  }
  const eaia_test::CommandResult Run = eaia_test::RunCommand(Command);
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  const std::string &Output = Run.Output;

  // POSIX format: "name type value size"; objects are introduced by "file.obj:".
  std::set<std::string> Defined;
  std::set<std::string> Undefined;
  std::stringstream Lines(Output);
  std::string Line;
  while (std::getline(Lines, Line)) {
    std::stringstream Fields(Line);
    std::string Name;
    std::string Type;
    if (!(Fields >> Name >> Type) || Type.size() != 1) {
      continue;
    }
    if (Type == "U" || Type == "w" || Type == "v") {
      Undefined.insert(Name);
    } else {
      Defined.insert(Name);
    }
  }
  ASSERT_FALSE(Defined.empty()) << Output;
  std::vector<std::string> Unresolved;
  for (const std::string &Name : Undefined) {
    if (!Defined.contains(Name)) {
      Unresolved.push_back(Name);
    }
  }
  EXPECT_EQ(Unresolved, std::vector<std::string>{});
}

// ---- dependency expression (PI specification, volume 2) ------------------

enum Opcode : uint8_t {
  kBefore = 0x00,
  kAfter = 0x01,
  kPush = 0x02,
  kAnd = 0x03,
  kOr = 0x04,
  kNot = 0x05,
  kTrue = 0x06,
  kFalse = 0x07,
  kEnd = 0x08,
  kSor = 0x09,
};

struct Instruction {
  uint8_t Op;
  EFI_GUID Guid;
};

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  return std::memcmp(&A, &B, 16) == 0;
}

EFI_GUID GuidAt(const uint8_t *Bytes) {
  EFI_GUID Guid;
  Guid.Data1 = static_cast<uint32_t>(Bytes[0] | (Bytes[1] << 8) | (Bytes[2] << 16)) |
               (static_cast<uint32_t>(Bytes[3]) << 24);
  Guid.Data2 = static_cast<uint16_t>(Bytes[4] | (Bytes[5] << 8));
  Guid.Data3 = static_cast<uint16_t>(Bytes[6] | (Bytes[7] << 8));
  std::memcpy(Guid.Data4, Bytes + 8, 8);
  return Guid;
}

std::vector<Instruction> Decode(const Bytes &Depex) {
  std::vector<Instruction> Program;
  size_t Offset = 0;
  while (Offset < Depex.size()) {
    Instruction Step{Depex[Offset++], {}};
    if (Step.Op == kPush || Step.Op == kBefore || Step.Op == kAfter) {
      if (Offset + 16 > Depex.size()) {
        throw std::runtime_error("GUID cut off");
      }
      Step.Guid = GuidAt(Depex.data() + Offset);
      Offset += 16;
    } else if (Step.Op > kSor) {
      throw std::runtime_error(fmt::format("unknown opcode {:#x}", Step.Op));
    }
    Program.push_back(Step);
  }
  return Program;
}

// The stack machine of a DXE dispatcher, for an expression without
// BEFORE, AFTER or SOR.
bool Evaluate(const std::vector<Instruction> &Program, const std::vector<EFI_GUID> &Installed) {
  std::vector<bool> Stack;
  const auto Pop = [&] {
    if (Stack.empty()) {
      throw std::runtime_error("stack underflow");
    }
    const bool Top = Stack.back();
    Stack.pop_back();
    return Top;
  };
  for (const Instruction &Step : Program) {
    switch (Step.Op) {
    case kPush:
      Stack.push_back(std::any_of(Installed.begin(), Installed.end(),
                                  [&](const EFI_GUID &G) { return SameGuid(G, Step.Guid); }));
      break;
    case kAnd: {
      const bool A = Pop();
      const bool B = Pop();
      Stack.push_back(A && B);
      break;
    }
    case kOr: {
      const bool A = Pop();
      const bool B = Pop();
      Stack.push_back(A || B);
      break;
    }
    case kNot:
      Stack.push_back(!Pop());
      break;
    case kTrue:
      Stack.push_back(true);
      break;
    case kFalse:
      Stack.push_back(false);
      break;
    case kEnd:
      if (Stack.size() != 1) {
        throw std::runtime_error("END with a stack of " + std::to_string(Stack.size()));
      }
      return Stack.back();
    default:
      throw std::runtime_error(fmt::format("opcode {:#x} in a DXE driver expression", Step.Op));
    }
  }
  throw std::runtime_error("no END");
}

struct Service {
  const char *Name;
  EFI_GUID Guid;
  bool Expected; // in the expression as configured
};

const std::vector<Service> &Services() {
  static const std::vector<Service> List = {
      {"device", ASSET_DEVICE_PROTOCOL_GUID, true},
      {"errorlog", POST_ERROR_LOG_PROTOCOL_GUID, true},
      {"settings", PLATFORM_SETTINGS_PROTOCOL_GUID, ASSET_AREA_DEPEX_SETTINGS != 0},
      {"smbios", EFI_SMBIOS_PROTOCOL_GUID, ASSET_AREA_DEPEX_SMBIOS != 0},
  };
  return List;
}

TEST(DependencyExpression, PushesEachServiceOnceAndAndsThem) {
  const std::vector<Instruction> Program = Decode(ReadAll(ASSET_AREA_DXE_DEPEX));
  ASSERT_FALSE(Program.empty());
  EXPECT_EQ(Program.back().Op, kEnd);
  size_t Pushes = 0;
  for (const Service &Entry : Services()) {
    SCOPED_TRACE(Entry.Name);
    const size_t Count = static_cast<size_t>(
        std::count_if(Program.begin(), Program.end(), [&](const Instruction &Step) {
          return Step.Op == kPush && SameGuid(Step.Guid, Entry.Guid);
        }));
    EXPECT_EQ(Count, Entry.Expected ? 1U : 0U);
    Pushes += Count;
  }
  // Nothing else: PUSH per service, an AND for each one after the first, END.
  ASSERT_GE(Pushes, 2U);
  EXPECT_EQ(Program.size(), Pushes + (Pushes - 1) + 1);
  EXPECT_EQ(Program[0].Op, kPush);
  EXPECT_EQ(Program[1].Op, kPush);
  for (size_t Index = 2; Index + 1 < Program.size(); ++Index) {
    EXPECT_EQ(Program[Index].Op, Index % 2 == 0 ? kAnd : kPush) << "at " << Index;
  }
}

// Every combination of the four services: the dispatcher may start the
// driver exactly when every service of the expression is installed.
TEST(DependencyExpression, HoldsExactlyWhenTheRequiredServicesExist) {
  const std::vector<Instruction> Program = Decode(ReadAll(ASSET_AREA_DXE_DEPEX));
  const std::vector<Service> &All = Services();
  for (unsigned Mask = 0; Mask < (1U << All.size()); ++Mask) {
    std::vector<EFI_GUID> Installed;
    bool Ready = true;
    std::string Present;
    for (size_t Index = 0; Index < All.size(); ++Index) {
      const bool Here = (Mask >> Index) & 1U;
      if (Here) {
        Installed.push_back(All[Index].Guid);
        Present += std::string(All[Index].Name) + " ";
      }
      Ready = Ready && (Here || !All[Index].Expected);
    }
    EXPECT_EQ(Evaluate(Program, Installed), Ready) << "installed: " << Present;
  }
}

// The QEMU platform port's expression, from GUIDs the generator takes in
// registry form: started by a dispatcher, the port needs both variable
// services (PI architectural protocols) before its entry.
TEST(DependencyExpression, QemuPortWaitsForBothVariableServices) {
  const EFI_GUID VariableArch = {
      0x1e5668e2, 0x8481, 0x11d4, {0xbc, 0xf1, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81}};
  const EFI_GUID VariableWriteArch = {
      0x6441f818, 0x6362, 0x4e44, {0xb5, 0x70, 0x7d, 0xba, 0x31, 0xdd, 0x24, 0x53}};
  const std::vector<Instruction> Program = Decode(ReadAll(ASSET_AREA_PORT_DEPEX));
  ASSERT_EQ(Program.size(), 4U);
  EXPECT_EQ(Program[0].Op, kPush);
  EXPECT_TRUE(SameGuid(Program[0].Guid, VariableArch));
  EXPECT_EQ(Program[1].Op, kPush);
  EXPECT_TRUE(SameGuid(Program[1].Guid, VariableWriteArch));
  EXPECT_EQ(Program[2].Op, kAnd);
  EXPECT_EQ(Program[3].Op, kEnd);
  EXPECT_FALSE(Evaluate(Program, {VariableArch}));
  EXPECT_FALSE(Evaluate(Program, {VariableWriteArch}));
  EXPECT_TRUE(Evaluate(Program, {VariableWriteArch, VariableArch}));
}

// The SMBus port waits only for what it uses (the variable services, the
// metronome): an installed port inserted into a board's firmware starts
// there. The test machine's station stand-in is ordered by its own BEFORE
// expression on the port's file, which the dispatcher honours once the
// port's expression holds, so nothing of the station is in the port's.
TEST(DependencyExpression, SmbusPortWaitsOnlyForItsOwnServices) {
  const EFI_GUID VariableArch = {
      0x1e5668e2, 0x8481, 0x11d4, {0xbc, 0xf1, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81}};
  const EFI_GUID VariableWriteArch = {
      0x6441f818, 0x6362, 0x4e44, {0xb5, 0x70, 0x7d, 0xba, 0x31, 0xdd, 0x24, 0x53}};
  const EFI_GUID MetronomeArch = {
      0x26baccb2, 0x6f42, 0x11d4, {0xbc, 0xe7, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81}};
  const std::vector<Instruction> Program = Decode(ReadAll(ASSET_AREA_SMBUS_PORT_DEPEX));
  EXPECT_TRUE(Evaluate(Program, {VariableArch, VariableWriteArch, MetronomeArch}));
  const std::vector<EFI_GUID> All = {VariableArch, VariableWriteArch, MetronomeArch};
  for (size_t Missing = 0; Missing < All.size(); ++Missing) {
    std::vector<EFI_GUID> Installed = All;
    Installed.erase(Installed.begin() + static_cast<std::ptrdiff_t>(Missing));
    EXPECT_FALSE(Evaluate(Program, Installed)) << "without service " << Missing;
  }
}

TEST(DependencyExpression, SmbusStationRunsRightBeforeThePort) {
  const std::vector<Instruction> Program = Decode(ReadAll(ASSET_AREA_SMBUS_STATION_DEPEX));
  ASSERT_EQ(Program.size(), 2U);
  EXPECT_EQ(Program[0].Op, kBefore);
  const std::string PortFile = ASSET_AREA_SMBUS_PORT_FILE;
  ASSERT_EQ(PortFile.size(), 36U);
  EXPECT_EQ(fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                        Program[0].Guid.Data1, Program[0].Guid.Data2, Program[0].Guid.Data3,
                        Program[0].Guid.Data4[0], Program[0].Guid.Data4[1],
                        Program[0].Guid.Data4[2], Program[0].Guid.Data4[3],
                        Program[0].Guid.Data4[4], Program[0].Guid.Data4[5],
                        Program[0].Guid.Data4[6], Program[0].Guid.Data4[7]),
            PortFile);
  EXPECT_EQ(Program[1].Op, kEnd);
}

// ---- the manufacturing marker ----------------------------------------------

// A search of the firmware for the marker must find nothing: the driver
// assembles it on the stack from four 32-bit constants, so neither build of
// the driver may hold its 16 bytes in one piece, while each of the four words
// (the constants it is built from) is there.
TEST(ManufacturingMarker, IsNeverInADriverImageInOnePiece) {
  const char Text[] = MANUFACTURING_MARKER_TEXT;
  static_assert(sizeof(Text) == 13, "twelve characters");
  // Laid out in one sized buffer (growing a 3-byte list is what g++ 12 at -O2
  // misreads as an overflow).
  Bytes Marker(16);
  Marker[0] = MTM_SERIAL_PREFIX0;
  Marker[1] = MTM_SERIAL_PREFIX1;
  Marker[2] = 0x02;
  std::copy(Text, Text + 12, Marker.begin() + 3);
  Marker[15] = 0x03;
  for (const char *Path : {ASSET_AREA_DXE_IMAGE, ASSET_AREA_DXE_SO}) {
    SCOPED_TRACE(Path);
    const Bytes File = ReadAll(Path);
    ASSERT_FALSE(File.empty());
    const auto Found = std::search(File.begin(), File.end(), Marker.begin(), Marker.end());
    EXPECT_EQ(Found, File.end()) << fmt::format("the marker at file offset {:#x}",
                                                Found - File.begin());
    for (size_t Word = 0; Word < 4; ++Word) {
      const auto Begin = Marker.begin() + static_cast<std::ptrdiff_t>(4 * Word);
      EXPECT_NE(std::search(File.begin(), File.end(), Begin, Begin + 4), File.end())
          << "word " << Word << " of the marker is missing";
    }
  }
}

} // namespace
