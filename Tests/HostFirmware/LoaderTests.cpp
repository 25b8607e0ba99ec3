// SPDX-License-Identifier: BSD-2-Clause-Patent
// Both image loaders, with the probe driver: a fresh image per load, the
// entry reached with the Microsoft x64 convention, relocations and section
// protections of the PE image, and refusal of malformed PE files.
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

#include "HostFirmware/HostFirmware.h"
#include "ProbeProtocol.h"

namespace {

using namespace hostfw;

// Runs a small probe driver through each way of obtaining an image and judges the result from
// outside, by the bytes the driver writes to the simulated device and by the platform's trace. The
// Loader tests repeat over four kinds: two direct loaders and the same two files taken from a
// pool. Where the probe boots fully, its event and protocol stay registered with the Platform and
// point into the image, so the Platform has to be destroyed first and is therefore declared after
// the image. The PE part then checks page permissions and restoring of writable data, and feeds
// edited copies of the probe file to PeImage, which must throw ImageLoadError.
constexpr EFI_GUID kProbeGuid = PROBE_PROTOCOL_GUID;
constexpr EFI_GUID kProbeGroup = PROBE_EVENT_GROUP_GUID;

// One way to obtain an image, used as a test parameter. Load is a function and not a ready image
// because some tests need two or three images of the same kind.
struct LoaderKind {
  const char *Name;
  std::function<std::unique_ptr<DriverImage>()> Load;
};

// The pool of the two "Pooled" kinds: every copy it hands out must behave
// as a fresh load.
ImagePool &Pool() {
  // Built on first use and kept until the process exits, so a copy booted by one pooled test may
  // be handed to a later one. This is why the pooled kinds also check that state is put back
  // between tests.
  static ImagePool Kept;
  return Kept;
}

// The lambdas delay loading until a test body calls them. GoogleTest evaluates this list while it
// registers tests, where a failing load could not be reported against a test.
std::vector<LoaderKind> Loaders() {
  return {
      {"SharedObject", [] { return std::make_unique<SharedObjectImage>(PROBE_SHARED_OBJECT); }},
      {"PeDriver", [] { return std::make_unique<PeImage>(PROBE_EFI_DRIVER); }},
      {"PooledSharedObject", [] { return Pool().Take(PROBE_SHARED_OBJECT); }},
      {"PooledPeDriver", [] { return Pool().Take(PROBE_EFI_DRIVER); }},
  };
}

// Carries only the parameter; each test creates its own Platform and images, because the order of
// their destruction matters and differs between tests.
class Loader : public ::testing::TestWithParam<LoaderKind> {};

TEST_P(Loader, BootsTheProbeThroughTheFirmwareTables) {
  auto Image = GetParam().Load();
  Platform P; // dropped before the image its protocol and events point into
  ASSERT_NE(Image->Entry(), nullptr);
  EXPECT_EQ(P.StartImage(*Image), EFI_SUCCESS);

  // The probe keeps its entry counter in module data and writes it to the device, so 1 means that
  // the entry ran once and that the counter began at zero.
  EXPECT_EQ(P.Device().Area(AREA_USR)[PROBE_OFFSET_ENTRY_COUNT], 1);
  // This value arrives only if the pointer stored in the image's data was adjusted to the address
  // where the image was loaded.
  EXPECT_EQ(P.Device().Area(AREA_USR)[PROBE_OFFSET_RELOCATED], PROBE_RELOCATED_VALUE);
  EXPECT_TRUE(P.OutstandingAllocations().empty());
  // EntriesOf keeps the whole trace entry, including who acted, while Of gives just the records.
  // With no allocation outstanding above, the single one found here must also have been freed.
  const auto Allocated = P.Trace().EntriesOf<PoolAllocated>();
  ASSERT_EQ(Allocated.size(), 1U);
  EXPECT_EQ(Allocated[0].By, Actor::Driver);
  EXPECT_EQ(Allocated[0].As<PoolAllocated>()->Size, PROBE_POOL_SIZE);
  EXPECT_TRUE(P.Trace().UnexpectedCalls().empty());
  EXPECT_TRUE(P.Trace().Faults().empty());

  // After the boot, act as another component: find what it published, signal its group.
  auto *Probe = P.LocateProtocol<PROBE_PROTOCOL>(kProbeGuid);
  // An ASSERT, because the next lines read and call through the pointer.
  ASSERT_NE(Probe, nullptr);
  EXPECT_STREQ(Probe->Name, "probe");
  EXPECT_EQ(Probe->GetEntryCount(), 1U);
  // The probe's notify function has run by the time SignalGroup returns, so both the protocol's
  // count and the device byte can be read at once.
  P.SignalGroup(kProbeGroup);
  EXPECT_EQ(Probe->GetNotifyCount(), 1U);
  EXPECT_EQ(P.Device().Area(AREA_USR)[PROBE_OFFSET_NOTIFY_COUNT], 1);

  const auto Returned = P.Trace().Of<ImageReturned>();
  ASSERT_EQ(Returned.size(), 1U);
  EXPECT_EQ(Returned[0].Status, EFI_SUCCESS);
  EXPECT_EQ(Returned[0].Name, Image->Name());
  const auto Started = P.Trace().Of<ImageStarted>();
  ASSERT_EQ(Started.size(), 1U);
  // Ties the recorded start to the handle the platform made for this image.
  EXPECT_EQ(Started[0].ImageHandle, P.LastImageHandle());
}

TEST_P(Loader, EveryLoadIsAFreshImage) {
  auto First = GetParam().Load();
  auto Second = GetParam().Load();
  {
    // The inner scope ends the platform while both images are still loaded; they are released by
    // hand further down.
    Platform P; // dropped before the images
    ASSERT_EQ(P.StartImage(*First), EFI_SUCCESS);
    ASSERT_EQ(P.StartImage(*Second), EFI_SUCCESS);
    // Two images alive at once, each with its own module data.
    EXPECT_NE(First->Entry(), Second->Entry());
    // Still 1 after two starts, because Second counted in its own data. One shared counter would
    // have left 2 here.
    EXPECT_EQ(P.Device().Area(AREA_USR)[PROBE_OFFSET_ENTRY_COUNT], 1);
    // Starting the same image again does see its own earlier entry.
    ASSERT_EQ(P.StartImage(*First), EFI_SUCCESS);
    EXPECT_EQ(P.Device().Area(AREA_USR)[PROBE_OFFSET_ENTRY_COUNT], 2);
    const auto Writes = P.Trace().DeviceWrites();
    // The device byte shows only the last value, so the sequence is collected from the recorded
    // writes.
    std::vector<UINT8> Counts;
    for (const DeviceAccess &W : Writes) {
      if (W.Offset == PROBE_OFFSET_ENTRY_COUNT) {
        Counts.push_back(W.Value);
      }
    }
    // First writes 1, Second writes 1, and the repeated start of First writes 2. Data shared
    // between the images would give 1, 2, 3.
    EXPECT_EQ(Counts, (std::vector<UINT8>{1, 1, 2}));
  }
  // After unloading, a new load starts from zero again.
  First.reset();
  // For the pooled kinds both copies are available again from here, so Third may be a used copy
  // put back to its start state and not a new load.
  Second.reset();
  auto Third = GetParam().Load();
  Platform Fresh;
  ASSERT_EQ(Fresh.StartImage(*Third), EFI_SUCCESS);
  EXPECT_EQ(Fresh.Device().Area(AREA_USR)[PROBE_OFFSET_ENTRY_COUNT], 1);
}

// EXPECT_DEATH runs the block in a child process, so the abort and the half-used platform do not
// touch the other tests.
TEST_P(Loader, DroppingAnImageThePlatformStillHoldsIsAFault) {
  // The probe leaves an open event and its protocol: the platform would call
  // into the unloaded copy, so the drop itself is reported, in every build.
  EXPECT_DEATH(
      {
        auto Image = GetParam().Load();
        Platform P;
        if (P.StartImage(*Image) == EFI_SUCCESS) {
          // Reached only after a successful start. If the start failed, the block would end
          // without dying and the test would fail, so a broken boot cannot pass as the expected
          // death.
          Image.reset();
        }
      },
      "platform fault: image .* dropped while the platform still holds: event#1 \\(open\\) "
      "protocol .* \\(installed\\)");
}

TEST_P(Loader, AnImageMayGoOnceThePlatformHoldsNothingOfIt) {
  auto Image = GetParam().Load();
  Platform P;
  P.SetServicePresent(Service::AssetDevice, false); // the probe gives up before it installs
  EXPECT_EQ(P.StartImage(*Image), EFI_NOT_FOUND);
  // The platform is still alive here, unlike in the tests that boot fully. Nothing was installed,
  // so the drop neither aborts nor records a fault.
  Image.reset();
  EXPECT_TRUE(P.Trace().Faults().empty());
}

// The platform is declared first, so the image goes before it at the end of the test. That is
// allowed because the probe returns before the platform holds anything of it.
TEST_P(Loader, EntryStatusComesBackAndIsTraced) {
  Platform P;
  P.SetServicePresent(Service::AssetDevice, false);
  auto Image = GetParam().Load();
  EXPECT_EQ(P.StartImage(*Image), EFI_NOT_FOUND);
  const auto Returned = P.Trace().Of<ImageReturned>();
  ASSERT_EQ(Returned.size(), 1U);
  EXPECT_EQ(Returned[0].Status, EFI_NOT_FOUND);
  const auto Located = P.Trace().Of<ProtocolLocated>();
  // The failed lookup is the only one in the trace: the probe stopped there and passed the status
  // on as its own result.
  ASSERT_EQ(Located.size(), 1U);
  EXPECT_EQ(Located[0].Status, EFI_NOT_FOUND);
}

// The image is again dropped before the platform, so the test also depends on the probe leaving no
// event or protocol behind when its allocation fails.
TEST_P(Loader, PoolExhaustionReachesTheImage) {
  Platform P;
  P.FailAllAllocations();
  auto Image = GetParam().Load();
  EXPECT_EQ(P.StartImage(*Image), EFI_OUT_OF_RESOURCES);
}

// The kind's name becomes the last part of the test name, so it must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, Loader, ::testing::ValuesIn(Loaders()),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// A copy taken again after its boot runs from its start state (counters,
// the notification count and the relocated pointer as loaded) without a
// load of its own; a copy still in use is never handed out twice.
TEST(ImagePool, LoadsEachImageOnceAndGivesItBackFresh) {
  for (const char *Path : {PROBE_SHARED_OBJECT, PROBE_EFI_DRIVER}) {
    SCOPED_TRACE(Path);
    // A pool of its own for each file, so that Loads() starts from zero. It is declared before the
    // images taken from it and so outlives them.
    ImagePool Images;
    EFI_IMAGE_ENTRY_POINT FirstEntry = nullptr;
    for (int Boot = 0; Boot < 3; ++Boot) {
      // Released at the end of each round, after P, which makes the copy available for the next
      // Take.
      auto Image = Images.Take(Path);
      // Boot 0 stores the entry address and later boots compare against it; an equal address shows
      // that the same mapping was used again.
      FirstEntry = Boot == 0 ? Image->Entry() : FirstEntry;
      EXPECT_EQ(Image->Entry(), FirstEntry) << "boot " << Boot << " runs the kept copy";
      EXPECT_EQ(Image->Name(), Path);
      Platform P;
      ASSERT_EQ(P.StartImage(*Image), EFI_SUCCESS);
      // Stays 1 in all three rounds. If the counter were not put back, the second boot would write
      // 2 and the third 3.
      EXPECT_EQ(P.Device().Area(AREA_USR)[PROBE_OFFSET_ENTRY_COUNT], 1) << "boot " << Boot;
      EXPECT_EQ(P.Device().Area(AREA_USR)[PROBE_OFFSET_RELOCATED], PROBE_RELOCATED_VALUE);
      P.SignalGroup(kProbeGroup);
      EXPECT_EQ(P.Device().Area(AREA_USR)[PROBE_OFFSET_NOTIFY_COUNT], 1) << "boot " << Boot;
      auto *Probe = P.LocateProtocol<PROBE_PROTOCOL>(kProbeGuid);
      ASSERT_NE(Probe, nullptr);
      EXPECT_STREQ(Probe->Name, "probe");
    }
    // Three takes, one load.
    EXPECT_EQ(Images.Loads(), 1U);
    auto First = Images.Take(Path);
    // First holds the kept copy, so this Take has to load another: the count goes from 1 to 2 and
    // the entries differ.
    auto Second = Images.Take(Path);
    EXPECT_NE(First->Entry(), Second->Entry());
    EXPECT_EQ(Images.Loads(), 2U);
    EXPECT_THROW(Images.Take("/nonexistent/driver.so"), ImageLoadError);
  }
}

// dlopen returns the existing handle when the same file is opened twice, which would share module
// data between images. Loading from a temporary copy gives each image its own, and dladdr reveals
// which file the entry really came from.
TEST(SharedObjectLoader, TheTemporaryCopyIsGoneOnceLoaded) {
  SharedObjectImage Image(PROBE_SHARED_OBJECT);
  Dl_info Info{};
  ASSERT_NE(::dladdr(reinterpret_cast<void *>(Image.Entry()), &Info), 0);
  ASSERT_NE(Info.dli_fname, nullptr);
  EXPECT_STRNE(Info.dli_fname, PROBE_SHARED_OBJECT);
  // The dynamic linker still reports the path it opened, although the file is already deleted; on
  // Linux the mapping stays valid without its name.
  EXPECT_FALSE(std::filesystem::exists(Info.dli_fname)) << Info.dli_fname;
}

// Three different causes end in the same exception type: no file, a file without the named entry
// symbol, and a file the dynamic linker cannot open.
TEST(SharedObjectLoader, MissingFileOrEntryIsALoadError) {
  EXPECT_THROW(SharedObjectImage("/nonexistent/driver.so"), ImageLoadError);
  EXPECT_THROW(SharedObjectImage(PROBE_SHARED_OBJECT, "NoSuchEntry"), ImageLoadError);
  EXPECT_THROW(SharedObjectImage(PROBE_EFI_DRIVER), ImageLoadError); // not ELF
}

// LoadDriverImage returns the common base type, so dynamic_cast is used to see which loader was
// chosen.
TEST(LoadDriverImage, PicksTheLoaderFromTheFile) {
  auto So = LoadDriverImage(PROBE_SHARED_OBJECT);
  auto Pe = LoadDriverImage(PROBE_EFI_DRIVER);
  EXPECT_NE(dynamic_cast<SharedObjectImage *>(So.get()), nullptr);
  EXPECT_NE(dynamic_cast<PeImage *>(Pe.get()), nullptr);
  const std::string Text = "not an image";
  // The process id keeps test processes that run side by side from writing to or removing each
  // other's file.
  const auto Path = std::filesystem::temp_directory_path() /
                    ("HostFirmwareNotAnImage-" + std::to_string(::getpid()));
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(Path) << Text;
  EXPECT_THROW(LoadDriverImage(Path), ImageLoadError);
  // Reached even when the check above fails, because EXPECT_THROW does not leave the test.
  std::filesystem::remove(Path);
}

// ---- What only the PE loader does

// Permissions of the mapping that holds Address, from /proc/self/maps ("r-xp").
std::string PermissionsAt(const void *Address) {
  std::ifstream Maps("/proc/self/maps");
  std::string Line;
  const auto A = reinterpret_cast<std::uintptr_t>(Address);
  while (std::getline(Maps, Line)) {
    std::uintptr_t Start = 0;
    std::uintptr_t End = 0;
    // Four permission characters and the terminator; the width in %4s keeps sscanf within the
    // array.
    char Perms[5] = {};
    // The end address is exclusive: a line "1000-3000 r-xp" covers 0x1000 up to 0x2fff.
    if (std::sscanf(Line.c_str(), "%lx-%lx %4s", &Start, &End, Perms) == 3 && A >= Start &&
        A < End) {
      return Perms;
    }
  }
  // With no matching mapping the result is empty. Callers take substr(0, 3), which is valid on an
  // empty string, so their comparison fails without an exception.
  return {};
}

TEST(PeLoader, RelocatesAndProtectsTheImage) {
  PeImage Image(PROBE_EFI_DRIVER);
  EXPECT_EQ(Image.Subsystem(), PeImage::kSubsystemBootServiceDriver);
  // The image sits somewhere other than its linked address, so the relocations counted below were
  // really needed.
  EXPECT_NE(reinterpret_cast<std::uint64_t>(Image.Base()), Image.PreferredBase());
  EXPECT_GT(Image.RelocationsApplied(), 0U);
  const auto Entry = reinterpret_cast<std::uintptr_t>(Image.Entry());
  const auto Base = reinterpret_cast<std::uintptr_t>(Image.Base());
  EXPECT_GE(Entry, Base);
  EXPECT_LT(Entry, Base + Image.Size());
  EXPECT_EQ(std::memcmp(Image.Base(), "MZ", 2), 0);
  // The headers are mapped read-only. Only three characters are compared, leaving out the private
  // or shared mark.
  EXPECT_EQ(PermissionsAt(Image.Base()).substr(0, 3), "r--");
  EXPECT_EQ(PermissionsAt(reinterpret_cast<void *>(Image.Entry())).substr(0, 3), "r-x");

  Platform P;
  ASSERT_EQ(P.StartImage(Image), EFI_SUCCESS);
  auto *Probe = P.LocateProtocol<PROBE_PROTOCOL>(kProbeGuid);
  ASSERT_NE(Probe, nullptr);
  // The protocol structure lies in writable module data and the string it points to in a read-only
  // section, so the two pointers give addresses in two more kinds of section.
  EXPECT_EQ(PermissionsAt(Probe).substr(0, 3), "rw-");       // module data
  EXPECT_EQ(PermissionsAt(Probe->Name).substr(0, 3), "r--"); // read-only data
  // The interface lives inside the mapped image.
  EXPECT_GE(reinterpret_cast<std::uintptr_t>(Probe), Base);
  EXPECT_LT(reinterpret_cast<std::uintptr_t>(Probe), Base + Image.Size());
}

TEST(PeLoader, PuttingTheWritableSectionsBackIsAFreshImage) {
  PeImage Image(PROBE_EFI_DRIVER);
  // Taken after loading and before the first start, so the saved bytes already contain the
  // relocated pointers and need no second relocation when copied back.
  std::vector<std::vector<UINT8>> Saved;
  for (const std::span<UINT8> Section : Image.WritableSections()) {
    EXPECT_EQ(PermissionsAt(Section.data()).substr(0, 3), "rw-");
    Saved.emplace_back(Section.begin(), Section.end());
  }
  // With no writable section the copying below would do nothing and prove nothing.
  ASSERT_FALSE(Saved.empty());
  for (int Boot = 0; Boot < 2; ++Boot) {
    const auto Sections = Image.WritableSections();
    for (std::size_t I = 0; I < Sections.size(); ++I) {
      // Pairs sections by index, so WritableSections() has to give the same sections in the same
      // order on each call.
      std::memcpy(Sections[I].data(), Saved[I].data(), Saved[I].size());
    }
    // Destroyed at the end of each round, before the next round overwrites the data its event and
    // protocol refer to.
    Platform P;
    ASSERT_EQ(P.StartImage(Image), EFI_SUCCESS);
    EXPECT_EQ(P.Device().Area(AREA_USR)[PROBE_OFFSET_ENTRY_COUNT], 1) << "boot " << Boot;
    EXPECT_EQ(P.Device().Area(AREA_USR)[PROBE_OFFSET_RELOCATED], PROBE_RELOCATED_VALUE);
  }
}

TEST(PeLoader, AcceptsAnApplication) {
  PeImage Image(PROBE_EFI_APPLICATION);
  EXPECT_EQ(Image.Subsystem(), PeImage::kSubsystemApplication);
  Platform P;
  EXPECT_EQ(P.StartImage(Image), EFI_SUCCESS);
}

// Field access on a PE file for the malformation cases.
class PeFile {
public:
  // Holds its own copy of the bytes, so an edit never reaches the caller's data.
  explicit PeFile(std::vector<UINT8> Bytes) : Bytes(std::move(Bytes)) {}

  // Copies with memcpy because a field may lie at an unaligned offset. Nothing checks the range:
  // Offset plus the size of T must stay within the file.
  template <class T>
  T Get(std::size_t Offset) const {
    T V;
    std::memcpy(&V, Bytes.data() + Offset, sizeof(T));
    return V;
  }
  // T sets the width of the field written, so callers name it explicitly: Set<UINT16> changes two
  // bytes and leaves the neighbouring fields alone.
  template <class T>
  void Set(std::size_t Offset, T V) {
    std::memcpy(Bytes.data() + Offset, &V, sizeof(T));
  }
  // The field at 0x3C holds the offset of the four-byte PE signature, and the COFF header follows
  // it. A value of 0x80 gives 0x84.
  std::size_t Coff() const { return Get<UINT32>(0x3C) + 4; }
  std::size_t Opt() const { return Coff() + 20; }
  // In a PE32+ optional header the directories start at byte 112. Each takes 8 bytes, the RVA and
  // then the size, so index 5 is at 152 and its size at 156.
  std::size_t Directory(std::size_t Index) const { return Opt() + 112 + Index * 8; }
  std::size_t SectionCount() const { return Get<UINT16>(Coff() + 2); }
  // The section table follows the optional header, whose size is read from the file. Changing that
  // size field therefore moves what this returns; entries are 40 bytes each.
  std::size_t Section(std::size_t Index) const {
    return Opt() + Get<UINT16>(Coff() + 16) + Index * 40;
  }
  // File offset of an RVA that lies in a section's raw data.
  std::size_t FileOffset(UINT32 Rva) const {
    for (std::size_t I = 0; I < SectionCount(); ++I) {
      const UINT32 Va = Get<UINT32>(Section(I) + 12);
      if (Rva >= Va && Rva < Va + Get<UINT32>(Section(I) + 16)) {
        // A section at RVA 0x3000 with raw data at file offset 0x1200 maps RVA 0x3010 to 0x1210.
        return Rva - Va + Get<UINT32>(Section(I) + 20);
      }
    }
    throw std::runtime_error("RVA not in the file");
  }
  // Returns a section index, not an offset. Flag is tested against the characteristics at byte 36
  // of the section header.
  std::size_t FirstSectionWithout(UINT32 Flag) const {
    for (std::size_t I = 0; I < SectionCount(); ++I) {
      if ((Get<UINT32>(Section(I) + 36) & Flag) == 0) {
        return I;
      }
    }
    throw std::runtime_error("no such section");
  }

  // Public so that a case can also shorten the file or change single bytes.
  std::vector<UINT8> Bytes;
};

// One edit to a good file, with a part of the message that must result. The message matters
// because an edit may also upset other checks, and the test has to see the intended one refuse the
// file.
struct Malformation {
  const char *Name;
  std::function<void(PeFile &)> Apply;
  const char *Message; // part of the error
};

std::vector<Malformation> Malformations() {
  return {
      {"TooShortForDos", [](PeFile &F) { F.Bytes.resize(0x30); }, "no DOS header"},
      {"NoMz", [](PeFile &F) { F.Bytes[1] = 'X'; }, "no DOS header"},
      {"LfanewOutsideFile",
       [](PeFile &F) { F.Set<UINT32>(0x3C, static_cast<UINT32>(F.Bytes.size() + 16)); },
       "lies outside the file"},
      {"LfanewAtTheLastByte",
       [](PeFile &F) { F.Set<UINT32>(0x3C, static_cast<UINT32>(F.Bytes.size() - 1)); },
       "lies outside the file"},
      {"NoPeSignature", [](PeFile &F) { F.Bytes[F.Coff() - 4] = 'X'; }, "no PE signature"},
      {"MachineI386", [](PeFile &F) { F.Set<UINT16>(F.Coff(), 0x014C); }, "is not x86-64"},
      {"Pe32Magic", [](PeFile &F) { F.Set<UINT16>(F.Opt(), 0x10B); }, "not a PE32+ image"},
      {"SubsystemConsole", [](PeFile &F) { F.Set<UINT16>(F.Opt() + 68, 3); }, "subsystem 3"},
      {"RuntimeDriverSubsystem", [](PeFile &F) { F.Set<UINT16>(F.Opt() + 68, 12); },
       "subsystem 12"},
      {"NotExecutable",
       [](PeFile &F) { F.Set<UINT16>(F.Coff() + 18, F.Get<UINT16>(F.Coff() + 18) & ~2); },
       "executable image"},
      {"OptionalHeaderTooSmall", [](PeFile &F) { F.Set<UINT16>(F.Coff() + 16, 64); },
       "optional header"},
      {"TooManyDirectories", [](PeFile &F) { F.Set<UINT32>(F.Opt() + 108, 17); },
       "data directories"},
      {"NoSections", [](PeFile &F) { F.Set<UINT16>(F.Coff() + 2, 0); }, "0 sections"},
      {"SectionTableBeyondHeaders", [](PeFile &F) { F.Set<UINT16>(F.Coff() + 2, 90); },
       "section table"},
      {"SizeOfImageBelowSections",
       [](PeFile &F) { F.Set<UINT32>(F.Opt() + 56, F.Get<UINT32>(F.Opt() + 60)); },
       "outside the image"},
      {"HeadersBeyondFile",
       [](PeFile &F) {
         F.Set<UINT32>(F.Opt() + 60, static_cast<UINT32>(F.Bytes.size() + 0x1000));
         // Raises the image size to 1 MiB as well, so that the oversized headers are measured
         // against the file and not first against the image.
         F.Set<UINT32>(F.Opt() + 56, 0x100000);
       },
       "SizeOfHeaders"},
      {"SectionAlignmentNotPowerOfTwo", [](PeFile &F) { F.Set<UINT32>(F.Opt() + 32, 0x1800); },
       "power of two"},
      // What firmware with a strict memory-protection policy would not run.
      {"SectionAlignmentAbove64KiB", [](PeFile &F) { F.Set<UINT32>(F.Opt() + 32, 0x20000); },
       "above 64 KiB"},
      {"SectionAlignmentOf2GiB", [](PeFile &F) { F.Set<UINT32>(F.Opt() + 32, 0x80000000U); },
       "above 64 KiB"},
      {"WritableCode",
       [](PeFile &F) {
         const std::size_t Code = F.Section(0);
         // Makes sure that section 0 really is executable before the write bit is added; otherwise
         // the edit would not produce the combination under test.
         ASSERT_NE(F.Get<UINT32>(Code + 36) & 0x20000000U, 0U);
         F.Set<UINT32>(Code + 36, F.Get<UINT32>(Code + 36) | 0x80000000U);
       },
       "section 0 is both writable and executable"},
      {"ExecutableData",
       [](PeFile &F) {
         const std::size_t Data = F.Section(2);
         // The same guard the other way round: section 2 must be writable before the execute bit
         // is added.
         ASSERT_NE(F.Get<UINT32>(Data + 36) & 0x80000000U, 0U);
         F.Set<UINT32>(Data + 36, F.Get<UINT32>(Data + 36) | 0x20000000U);
       },
       "section 2 is both writable and executable"},
      {"ReadOnlyDataOnTheCodePage",
       [](PeFile &F) {
         // .rdata moved up right behind .text, into its page.
         F.Set<UINT32>(F.Section(1) + 12, F.Get<UINT32>(F.Section(0) + 12) + 0x800);
       },
       "puts code and other contents on one page"},
      {"SectionDataOutsideFile",
       [](PeFile &F) { F.Set<UINT32>(F.Section(0) + 20, static_cast<UINT32>(F.Bytes.size())); },
       "raw data"},
      {"FileCutInsideTheLastSection",
       [](PeFile &F) {
         // Finds where the last raw data ends, which need not belong to the last section in the
         // table. With ends at 0x1400 and 0x1600 the file is cut to 0x15FF bytes, one byte short.
         std::size_t End = 0;
         for (std::size_t I = 0; I < F.SectionCount(); ++I) {
           End = std::max<std::size_t>(End, F.Get<UINT32>(F.Section(I) + 20) +
                                                F.Get<UINT32>(F.Section(I) + 16));
         }
         F.Bytes.resize(End - 1);
       },
       "raw data"},
      {"SectionsOverlap",
       [](PeFile &F) { F.Set<UINT32>(F.Section(1) + 12, F.Get<UINT32>(F.Section(0) + 12)); },
       "overlap"},
      {"Imports", [](PeFile &F) { F.Set<UINT32>(F.Directory(1) + 4, 40); }, "imports"},
      {"DelayImports",
       [](PeFile &F) {
         // Directory 13 counts only if the header declares more than 13 directories, so the count
         // is raised first.
         F.Set<UINT32>(F.Opt() + 108, 16);
         F.Set<UINT32>(F.Directory(13) + 4, 8);
       },
       "imports"},
      {"EntryOutsideImage",
       [](PeFile &F) { F.Set<UINT32>(F.Opt() + 16, F.Get<UINT32>(F.Opt() + 56) + 0x100); },
       "entry point"},
      {"EntryInDataSection",
       [](PeFile &F) {
         // The new entry point lies inside the image but in a section without the execute bit, so
         // a plain range check would accept it.
         const std::size_t S = F.FirstSectionWithout(0x20000000);
         F.Set<UINT32>(F.Opt() + 16, F.Get<UINT32>(F.Section(S) + 12));
       },
       "entry point"},
      {"RelocationDirectoryOutsideImage",
       [](PeFile &F) { F.Set<UINT32>(F.Directory(5), F.Get<UINT32>(F.Opt() + 56)); },
       "base relocation directory"},
      {"RelocationTypeHighLow",
       [](PeFile &F) {
         const std::size_t Block = F.FileOffset(F.Get<UINT32>(F.Directory(5)));
         // A block starts with 8 bytes, page RVA and block size, followed by 16-bit entries. The
         // top four bits are the type and the low twelve the offset in the page, so 0xA010 becomes
         // 0x3010 below.
         const UINT16 Entry = F.Get<UINT16>(Block + 8);
         F.Set<UINT16>(Block + 8, static_cast<UINT16>((3 << 12) | (Entry & 0xFFF)));
       },
       "relocation type 3"},
      {"RelocationBlockOverrun",
       [](PeFile &F) {
         const std::size_t Block = F.FileOffset(F.Get<UINT32>(F.Directory(5)));
         F.Set<UINT32>(Block + 4, 0x10000);
       },
       "relocation block"},
      {"RelocationTargetOutsideImage",
       [](PeFile &F) {
         const std::size_t Block = F.FileOffset(F.Get<UINT32>(F.Directory(5)));
         // Puts the page 4 bytes before the end of the image. Even an entry with offset 0 would
         // patch 8 bytes, 4 of them outside.
         F.Set<UINT32>(Block, F.Get<UINT32>(F.Opt() + 56) - 4);
       },
       "relocation target"},
      {"RelocationsStripped",
       [](PeFile &F) {
         // An empty directory together with bit 0 of the characteristics describes a file that
         // cannot be moved from its linked address.
         F.Set<UINT32>(F.Directory(5) + 4, 0);
         F.Set<UINT16>(F.Coff() + 18, F.Get<UINT16>(F.Coff() + 18) | 1);
       },
       "stripped"},
  };
}

class PeMalformed : public ::testing::TestWithParam<Malformation> {};

TEST_P(PeMalformed, IsRefusedWithAClearError) {
  // Read anew for each case, so edits do not add up.
  PeFile File(ReadImageFile(PROBE_EFI_DRIVER));
  ASSERT_GE(File.SectionCount(), 2U);
  // The relocation cases edit the first block, which has to exist.
  ASSERT_NE(File.Get<UINT32>(File.Directory(5) + 4), 0U) << "the probe must carry relocations";
  GetParam().Apply(File);
  try {
    PeImage Image(File.Bytes, "probe.efi");
    // Reached only when the constructor did not throw. FAIL records the failure and returns, so
    // the handler below is not involved.
    FAIL() << "loaded a malformed image";
  } catch (const ImageLoadError &E) {
    EXPECT_NE(std::string(E.what()).find(GetParam().Message), std::string::npos) << E.what();
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix: the error must begin with the name given to the constructor.
    EXPECT_EQ(std::string(E.what()).rfind("probe.efi: ", 0), 0U) << E.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PeMalformed, ::testing::ValuesIn(Malformations()),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// The counterpart to the malformed cases: the same constructor accepts the unedited bytes, so the
// refusals above come from the edits.
TEST(PeLoader, TheUnmodifiedFileLoadsFromBytesToo) {
  const std::vector<UINT8> Bytes = ReadImageFile(PROBE_EFI_DRIVER);
  PeImage Image(Bytes, "probe.efi");
  EXPECT_EQ(Image.Name(), "probe.efi");
}

} // namespace
