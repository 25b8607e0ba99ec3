// SPDX-License-Identifier: BSD-2-Clause-Patent
// eaia machine: the EAIA taken out of a variable store as QEMU machines keep
// them, built here byte by byte: the copy the firmware reads among replaced
// ones, both header layouts, and stores that are damaged or hold no EAIA.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ToolTestSupport.h"
#include "Tools/eaia/EaiaFormat.h"
#include "Tools/eaia/Errors.h"

namespace eaia::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kAdded = 0x3F;
constexpr std::uint8_t kInDeletedTransition = 0x3E;
constexpr std::uint8_t kDeleted = 0x3C;

// The port's vendor GUID {7A263406-55D0-4F31-8950-F17A1130C9F3} as stored.
const std::vector<Byte> kPortGuid = {0x06, 0x34, 0x26, 0x7A, 0xD0, 0x55, 0x31, 0x4F,
                                     0x89, 0x50, 0xF1, 0x7A, 0x11, 0x30, 0xC9, 0xF3};
const std::vector<Byte> kOtherGuid(16, 0x42);

struct Variable {
  std::u16string name;
  std::vector<Byte> vendor;
  std::uint8_t state;
  std::vector<Byte> data;
};

void Put(std::vector<Byte> &out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    out.push_back(static_cast<Byte>(value >> (8 * i)));
  }
}

// A firmware volume of 64 KiB holding a variable store with these variables.
std::vector<Byte> Store(const std::vector<Variable> &variables, bool authenticated = true) {
  std::vector<Byte> fv(16, 0);
  fv.insert(fv.end(), {0x8D, 0x2B, 0xF1, 0xFF, 0x96, 0x76, 0x8B, 0x4C, 0xA9, 0x85, 0x27, 0x47, 0x07,
                       0x5B, 0x4F, 0x50});
  Put(fv, 0x10000, 8);    // FvLength
  Put(fv, 0x4856465F, 4); // "_FVH"
  Put(fv, 0x0004FEFF, 4); // attributes
  Put(fv, 0x48, 2);       // HeaderLength
  Put(fv, 0, 2);          // checksum (not checked by the reader)
  Put(fv, 0, 4);          // ExtHeaderOffset, reserved, revision
  Put(fv, 0x10, 4);       // block map: 16 blocks
  Put(fv, 0x1000, 4);     // of 4 KiB
  Put(fv, 0, 8);          // end of the block map
  const std::vector<Byte> auth = {0x78, 0x2C, 0xF3, 0xAA, 0x7B, 0x94, 0x9A, 0x43,
                                  0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92};
  const std::vector<Byte> plain = {0x16, 0x36, 0xCF, 0xDD, 0x75, 0x32, 0x64, 0x41,
                                   0x98, 0xB6, 0xFE, 0x85, 0x70, 0x7F, 0xFE, 0x7D};
  fv.insert(fv.end(), (authenticated ? auth : plain).begin(), (authenticated ? auth : plain).end());
  Put(fv, 0x10000 - 0x48, 4); // store size
  fv.insert(fv.end(), {0x5A, 0xFE, 0, 0, 0, 0, 0, 0});
  for (const Variable &v : variables) {
    Put(fv, 0x55AA, 2);
    fv.push_back(v.state);
    fv.push_back(0);
    Put(fv, 0x3, 4); // non-volatile, boot service
    if (authenticated) {
      fv.insert(fv.end(), 28, 0); // monotonic count, time stamp, key index
    }
    Put(fv, (v.name.size() + 1) * 2, 4);
    Put(fv, v.data.size(), 4);
    fv.insert(fv.end(), v.vendor.begin(), v.vendor.end());
    for (char16_t c : v.name) {
      Put(fv, c, 2);
    }
    Put(fv, 0, 2);
    fv.insert(fv.end(), v.data.begin(), v.data.end());
    fv.resize((fv.size() + 3) / 4 * 4, 0xFF);
  }
  fv.resize(0x10000, 0xFF);
  return fv;
}

// The offset of the second variable header (StartId 0x55AA) of a store.
std::size_t SecondHeader(const std::vector<Byte> &store) {
  std::size_t found = 0;
  for (std::size_t i = 0x64; i + 1 < store.size(); i += 4) {
    if (store[i] == 0xAA && store[i + 1] == 0x55 && ++found == 2) {
      return i;
    }
  }
  ADD_FAILURE() << "no second variable";
  return 0;
}

std::vector<Byte> ImageFilledWith(Byte value) {
  return std::vector<Byte>(kImageSize, value);
}

TEST(ToolMachine, TakesTheCopyTheFirmwareReads) {
  const std::vector<Byte> handed_in = ReadBytes(Sample("fresh-board.bin"));
  std::vector<Byte> now = handed_in;
  std::vector<Byte> source = handed_in; // the port's record: the image and its CRC-32
  source.insert(source.end(), {0x11, 0x22, 0x33, 0x44});
  now[kAreaSize * 2 + 4] = 34; // as if the driver had initialised CON
  now[kAreaSize * 2 + 5] = 0x11;
  for (const bool authenticated : {true, false}) {
    ScratchDir dir;
    fs::create_directory(dir.Path("m1"));
    WriteBytes(dir.Path("m1/OVMF_VARS_4M.fd"),
               Store({{u"Boot0000", kOtherGuid, kAdded, {1, 2}},
                      {u"AssetAreaEaiaSource", kPortGuid, kAdded, source},
                      {u"AssetAreaEaia", kPortGuid, kDeleted, ImageFilledWith(1)},
                      {u"AssetAreaEaia", kPortGuid, kAdded, now},
                      {u"AssetAreaEaia", kOtherGuid, kAdded, ImageFilledWith(2)},
                      {u"AssetAreaEaiaX", kPortGuid, kAdded, ImageFilledWith(3)}},
                     authenticated));
    const RunResult run =
        RunTool({"machine", dir.Path("m1").string(), "-o", dir.Path("now.bin").string()});
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_EQ(ReadBytes(dir.Path("now.bin")), now) << (authenticated ? "authenticated" : "plain");
    EXPECT_NE(run.out.find("the store holds 2 copies of it, the others replaced"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("The machine changed 2 byte(s) of the image QEMU handed in"),
              std::string::npos)
        << run.out;
    // The store file itself, and standard output carrying the image alone.
    const RunResult out = RunTool({"machine", dir.Path("m1/OVMF_VARS_4M.fd").string(), "-o", "-"});
    EXPECT_EQ(out.status, kExitOk) << out.err;
    EXPECT_EQ(std::vector<Byte>(out.out.begin(), out.out.end()), now);
  }
}

TEST(ToolMachine, ACopyCaughtBeingReplacedIsTakenWhenNoOtherIsAdded) {
  ScratchDir dir;
  const std::vector<Byte> image = ReadBytes(Sample("healthy.bin"));
  WriteBytes(dir.Path("vars.fd"),
             Store({{u"AssetAreaEaia", kPortGuid, kDeleted, ImageFilledWith(1)},
                    {u"AssetAreaEaia", kPortGuid, kInDeletedTransition, image}}));
  const RunResult run = RunTool({"machine", dir.Path("vars.fd").string(), "-o", "-"});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(std::vector<Byte>(run.out.begin(), run.out.end()), image);
}

TEST(ToolMachine, RefusesWhatIsNotAMachineWithAnEaia) {
  ScratchDir dir;
  std::vector<Byte> overrun = Store({{u"AssetAreaEaia", kPortGuid, kAdded, ImageFilledWith(0)}});
  overrun[0x64 + 41] = 0xFF; // DataSize far past the store
  overrun[0x64 + 42] = 0xFF;
  overrun[0x64 + 43] = 0x0F;
  WriteBytes(dir.Path("overrun.fd"), overrun);
  WriteBytes(dir.Path("none.fd"),
             Store({{u"AssetAreaEaia", kPortGuid, kDeleted, ImageFilledWith(0)},
                    {u"Boot0000", kOtherGuid, kAdded, {1}}}));
  WriteBytes(dir.Path("short.fd"), Store({{u"AssetAreaEaia", kPortGuid, kAdded, {1, 2, 3}}}));
  // Damage after an older copy: the walk must not take that copy as the
  // only one, nor a damaged store as one the port never booted.
  std::vector<Byte> damaged = Store({{u"AssetAreaEaia", kPortGuid, kDeleted, ImageFilledWith(1)},
                                     {u"AssetAreaEaia", kPortGuid, kAdded, ImageFilledWith(2)}});
  const std::size_t second = SecondHeader(damaged);
  damaged[second] = 0xAB; // StartId 0x55AB
  WriteBytes(dir.Path("damaged-header.fd"), damaged);
  std::vector<Byte> damaged_first =
      Store({{u"AssetAreaEaia", kPortGuid, kAdded, ImageFilledWith(2)}});
  damaged_first[0x64] = 0x00;
  WriteBytes(dir.Path("damaged-first.fd"), damaged_first);
  std::vector<Byte> stray = Store({{u"AssetAreaEaia", kPortGuid, kAdded, ImageFilledWith(2)}});
  stray[0x8000] = 0x00; // in the free space, which is erased (0xFF)
  WriteBytes(dir.Path("stray.fd"), stray);
  struct Case {
    std::string path;
    const char *message;
  } cases[] = {
      {Sample("healthy.bin"), "not a firmware variable store"},
      {dir.Path("overrun.fd").string(), "past the end of the store"},
      {dir.Path("none.fd").string(), "holds no AssetAreaEaia variable under "
                                     "{7A263406-55D0-4F31-8950-F17A1130C9F3}"},
      {dir.Path("short.fd").string(), "AssetAreaEaia holds 3 bytes; an EAIA is 768"},
      {dir.Path("missing").string(), "cannot open"},
      {dir.Path("damaged-header.fd").string(),
       "the variable store is damaged at offset 0x3BC: a variable header starts with 0x55AB"},
      {dir.Path("damaged-first.fd").string(),
       "the variable store is damaged at offset 0x64: a variable header starts with 0x5500"},
      {dir.Path("stray.fd").string(),
       "the variable store is damaged at offset 0x8000: the free space after the last variable "
       "(from offset 0x3BC) is not erased"},
  };
  for (const Case &c : cases) {
    const RunResult run = RunTool({"machine", c.path, "-o", dir.Path("out.bin").string()});
    EXPECT_EQ(run.status, kExitInput) << c.path;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir.Path("out.bin"))) << c.path;
  }
  // Debian's variable store as shipped: a store, but no machine has booted it.
  if (fs::exists("/usr/share/OVMF/OVMF_VARS_4M.fd")) {
    const RunResult stock = RunTool({"machine", "/usr/share/OVMF/OVMF_VARS_4M.fd"});
    EXPECT_EQ(stock.status, kExitInput);
    EXPECT_NE(stock.err.find("holds no AssetAreaEaia variable"), std::string::npos) << stock.err;
  }
}

} // namespace
} // namespace eaia::test
