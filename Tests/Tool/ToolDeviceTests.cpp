// SPDX-License-Identifier: BSD-2-Clause-Patent
// eaia device: reads, checks and writes over a fake i2c-dev adapter (three
// 256-byte EEPROMs that can be absent, held by a kernel driver, fail, stop
// answering or stay busy after a write), and the write order under power
// cuts.
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

#include "ToolTestSupport.h"
#include "Tools/eaia/Device.h"
#include "Tools/eaia/Errors.h"
#include "Tools/eaia/Show.h"

namespace eaia::test {
namespace {

// i2c-dev as the kernel gives it: ENXIO for an address nobody acknowledges,
// EBUSY for an address a driver holds (unless forced). Faults are counted
// in transfers (reads and writes, polls included) from the start.
class FakeI2cBus final : public I2cBus {
public:
  // Keyed by bus address; an address without an entry answers no transfer. Load creates the
  // entries, and a test erases one to make a device absent.
  std::map<std::uint8_t, std::array<std::uint8_t, 256>> devices;
  std::set<std::uint8_t> held_by_driver;
  // From this transfer on (counted from 0), every transfer fails with fail_error.
  std::optional<std::size_t> fail_from;
  // Used only once fail_from is set. It is checked before presence and busy time, so ENXIO here
  // can imitate a device that went silent while its entry is still in the map.
  int fail_error = EIO;
  // Writes accepted from this one on (counted from 0) make the device
  // vanish for good: a device that stops answering half way.
  std::optional<std::size_t> vanish_after_writes;
  // Each write leaves the device busy (NAK) for this many transfers.
  int busy_after_write = 0;
  // A write of this (address, offset) is acknowledged but never stored.
  std::optional<std::pair<std::uint8_t, std::uint8_t>> lost_write;

  // Holds acknowledged writes, including the one lost_write drops, so it tells what the tool was
  // told had succeeded and not what the memory holds.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> written; // (address, offset), in order
  // Failed transfers count too, but selecting an address does not. Since the tool moves one byte
  // per transfer, a full read takes 768 of them and fail_from can be aimed at a single offset.
  std::size_t transfers = 0;
  std::size_t forced_selects = 0;

  // Selecting an address nobody answers still succeeds, as the slave ioctls of i2c-dev do; the
  // absence only shows as ENXIO on the first transfer. A refused select leaves the earlier address
  // selected.
  int SelectAddress(std::uint8_t address, bool force) override {
    if (held_by_driver.count(address) != 0 && !force) {
      return EBUSY;
    }
    // Counts each select made with force, whether or not a driver holds that address.
    forced_selects += force ? 1 : 0;
    selected_ = address;
    return 0;
  }

  int ReadByteData(std::uint8_t offset, std::uint8_t &value) override {
    const int error = Begin();
    // On an error the caller's value is left untouched. Begin has already established that the
    // selected device exists, so at() cannot throw here.
    if (error == 0) {
      value = devices.at(selected_)[offset];
    }
    return error;
  }

  int WriteByteData(std::uint8_t offset, std::uint8_t value) override {
    const int error = Begin();
    if (error != 0) {
      return error;
    }
    // Only the store is skipped for the lost byte. It is still logged, starts a busy period and
    // returns 0, so nothing but reading the byte back can reveal the loss.
    if (!(lost_write && *lost_write == std::make_pair(selected_, offset))) {
      devices.at(selected_)[offset] = value;
    }
    written.emplace_back(selected_, offset);
    // Set after Begin has let this write through, so the write itself succeeds and the transfers
    // after it are refused. With 3, the next three get ENXIO and the fourth goes through.
    busy_ = busy_after_write;
    // Tested after the write is stored and logged. With a value of 3, the third write is kept and
    // acknowledged, and every later transfer gets ENXIO, whichever address is selected.
    if (vanish_after_writes && written.size() >= *vanish_after_writes) {
      vanished_ = true;
    }
    return 0;
  }

  // No waiting between polls, so a test with 1000 busy transfers takes no real time.
  void PollPause() override {}

  // Loads a 768-byte image into the three devices at 0x54-0x56.
  void Load(const std::vector<std::uint8_t> &image, DeviceAddresses at = kDefaultDeviceAddresses) {
    // The image must hold at least 768 bytes, as the size is not checked. Area n comes from bytes
    // n*256 to n*256+255 and goes to at[n], in the order SER, USR, CON. Addresses loaded earlier
    // keep their devices, so a second call can add three more.
    for (std::size_t area = 0; area < 3; ++area) {
      std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(area * 256), 256,
                  devices[at[area]].begin());
    }
  }
  // Looks straight into the memory, so it works after the device has vanished and does not disturb
  // the transfer count. All three addresses need an entry, or at() throws.
  std::vector<std::uint8_t> Image(DeviceAddresses at = kDefaultDeviceAddresses) const {
    std::vector<std::uint8_t> image;
    for (std::uint8_t address : at) {
      image.insert(image.end(), devices.at(address).begin(), devices.at(address).end());
    }
    return image;
  }

private:
  // Gate shared by reads and writes. The order of the checks matters: the transfer is counted
  // first, then an injected failure wins over absence, and absence over busy time. Only a transfer
  // refused for being busy uses up one unit of busy_.
  int Begin() {
    const std::size_t index = transfers++;
    if (fail_from && index >= *fail_from) {
      return fail_error;
    }
    if (devices.count(selected_) == 0 || vanished_) {
      return ENXIO;
    }
    // One counter serves all addresses: selecting another device does not end the busy period.
    if (busy_ > 0) {
      --busy_;
      return ENXIO;
    }
    return 0;
  }

  std::uint8_t selected_ = 0;
  int busy_ = 0;
  bool vanished_ = false;
};

struct DeviceRun {
  int status = -1;
  std::string out;
  std::string err; // the error line as the tool prints it, or its notes
};

// Plays the part of the tool's outer error handling: a ToolError becomes its exit status plus one
// "eaia: " line. Other exceptions pass through and fail the test. Both streams are collected after
// the catch, so output printed before an error is kept and can be checked.
DeviceRun RunOnBus(FakeI2cBus &bus, DeviceRequest request) {
  std::ostringstream out;
  std::ostringstream err;
  DeviceRun run;
  try {
    run.status = RunDeviceRequest(request, bus, {out, err, false});
  } catch (const ToolError &error) {
    run.status = error.ExitStatus();
    err << "eaia: " << error.what() << "\n";
  }
  run.out = out.str();
  run.err = err.str();
  return run;
}

DeviceRequest Request(DeviceRequest::Action action, const std::string &file = "") {
  DeviceRequest request;
  request.action = action;
  // The file name is the destination for a read and the source image for any other action. Bus "0"
  // is why the expected messages start with /dev/i2c-0.
  request.bus = "0";
  (action == DeviceRequest::Action::Read ? request.output : request.image) = file;
  return request;
}

std::vector<std::uint8_t> SampleImage(const std::string &name) {
  return ReadBytes(Sample(name));
}

// An image changed by `eaia set`.
std::vector<std::uint8_t> Changed(const ScratchDir &dir, const std::string &sample,
                                  const std::vector<std::string> &changes) {
  // The name depends only on the number of changes, so two calls with equally many changes share a
  // file. That does no harm because the bytes are read back before the function returns.
  const std::string out = dir.Path("changed-" + std::to_string(changes.size()) + ".bin").string();
  std::vector<std::string> args = {"set", Sample(sample)};
  args.insert(args.end(), changes.begin(), changes.end());
  args.insert(args.end(), {"-o", out});
  const RunResult set = RunTool(args);
  // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and this function has to
  // return one.
  EXPECT_EQ(set.status, kExitOk) << set.err;
  return ReadBytes(out);
}

// --- read and check ------------------------------------------------------

TEST(ToolDevice, ReadGivesTheThreeAreasAsOneImage) {
  ScratchDir dir;
  FakeI2cBus bus;
  bus.Load(SampleImage("healthy.bin"));
  const std::string out = dir.Path("read.bin").string();
  const DeviceRun run = RunOnBus(bus, Request(DeviceRequest::Action::Read, out));
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(ReadBytes(out), SampleImage("healthy.bin"));
  EXPECT_EQ(run.out,
            "/dev/i2c-0: read SER 0x54, USR 0x55, CON 0x56 (768 bytes) into " + out + "\n");

  // Other addresses, and the defaults left alone.
  FakeI2cBus moved;
  // SER, USR and CON in that order. The numbers are deliberately not ascending, so an image
  // assembled by address order instead of area order would not match.
  const DeviceAddresses at = {0x50, 0x57, 0x51};
  moved.Load(SampleImage("wipe-slot.bin"), at);
  // The default addresses hold a different image, so a read that ignored request.addresses would
  // return healthy.bin and fail the comparison below.
  moved.Load(SampleImage("healthy.bin"));
  DeviceRequest request = Request(DeviceRequest::Action::Read, out);
  request.addresses = at;
  ASSERT_EQ(RunOnBus(moved, request).status, kExitOk);
  EXPECT_EQ(ReadBytes(out), SampleImage("wipe-slot.bin"));
}

TEST(ToolDevice, CheckSaysWhatCheckSaysOfTheSameImage) {
  for (const char *sample : {"healthy.bin", "corrupt-ser.bin", "fresh-board.bin"}) {
    FakeI2cBus bus;
    bus.Load(SampleImage(sample));
    const DeviceRun run = RunOnBus(bus, Request(DeviceRequest::Action::Check));
    const RunResult file = RunTool({"check", Sample(sample)});
    EXPECT_EQ(run.status, file.status) << sample;
    // The file check starts its output with the path it was given. That prefix is cut off and
    // replaced by the bus path; the rest must match to the letter.
    EXPECT_EQ(run.out, "/dev/i2c-0" + file.out.substr(Sample(sample).size())) << sample;
  }
}

// --- the failures, each one line and status 9 ------------------------------

TEST(ToolDevice, FailuresAreOneLineAndStatus9) {
  struct Case {
    const char *name;
    DeviceRequest::Action action;
    std::function<void(FakeI2cBus &)> arrange;
    const char *line; // the whole error line
  };
  // The offsets follow from one transfer per byte, SER being 0 to 255, USR 256 to 511 and CON 512
  // to 767. ENXIO on an area's first byte reads as "no device answers", while ENXIO after some
  // bytes have been read is "stopped answering".
  const std::vector<Case> cases = {
      {"no device at USR", DeviceRequest::Action::Read,
       [](FakeI2cBus &b) { b.devices.erase(0x55); },
       "eaia: /dev/i2c-0 0x55 (USR): no device answers (read: No such device or address)\n"},
      {"a driver holds CON", DeviceRequest::Action::Check,
       [](FakeI2cBus &b) { b.held_by_driver.insert(0x56); },
       "eaia: /dev/i2c-0 0x56 (CON): the address is busy: a kernel driver is bound to it "
       "(unbind it, or give --force-address to use I2C_SLAVE_FORCE beside the driver)\n"},
      {"bus error in SER", DeviceRequest::Action::Read, [](FakeI2cBus &b) { b.fail_from = 0x20; },
       "eaia: /dev/i2c-0 0x54 (SER): bus error at offset 0x20 (read: Input/output error)\n"},
      {"arbitration lost in CON", DeviceRequest::Action::Check,
       [](FakeI2cBus &b) {
         // Transfer 519 is the eighth byte of CON, hence offset 0x07 in the message.
         b.fail_from = 512 + 7;
         b.fail_error = EAGAIN;
       },
       "eaia: /dev/i2c-0 0x56 (CON): bus error at offset 0x07 (read: Resource temporarily "
       "unavailable)\n"},
      {"no device at CON, before writing", DeviceRequest::Action::Write,
       [](FakeI2cBus &b) { b.devices.erase(0x56); },
       "eaia: /dev/i2c-0 0x56 (CON): no device answers (read before writing: No such device or "
       "address); nothing written\n"},
      {"USR stops answering", DeviceRequest::Action::Read,
       [](FakeI2cBus &b) {
         // Transfer 384 is 128 bytes into USR, hence offset 0x80.
         b.fail_from = 256 + 0x80;
         b.fail_error = ENXIO;
       },
       "eaia: /dev/i2c-0 0x55 (USR): the device stopped answering at offset 0x80 (read: No such "
       "device or address)\n"},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    FakeI2cBus bus;
    bus.Load(SampleImage("healthy.bin"));
    // Has to follow Load, which would put back an entry that the case erases.
    c.arrange(bus);
    const std::string out = dir.Path("out.bin").string();
    const DeviceRun run = RunOnBus(bus, Request(c.action, c.action == DeviceRequest::Action::Write
                                                              ? Sample("wipe-slot.bin")
                                                              : out));
    EXPECT_EQ(run.status, kExitDevice) << c.name;
    // The whole text is compared, final newline included, so an extra note or a second line fails
    // too.
    EXPECT_EQ(run.err, c.line) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.name << ": an output of a failed read";
    // This matters for the write case: SER and USR are present, yet neither is written, because
    // all three areas are read before the first write.
    EXPECT_TRUE(bus.written.empty()) << c.name;
  }
}

TEST(ToolDevice, ForceAddressTakesAHeldAddressAndSaysSo) {
  FakeI2cBus bus;
  bus.Load(SampleImage("healthy.bin"));
  bus.held_by_driver = {0x54, 0x56};
  DeviceRequest request = Request(DeviceRequest::Action::Check);
  request.force_address = true;
  const DeviceRun run = RunOnBus(bus, request);
  EXPECT_EQ(run.status, kExitOk) << run.err;
  // Three although only two addresses are held: the flag applies to every select, including the
  // free 0x55, and each address is selected once.
  EXPECT_EQ(bus.forced_selects, 3u);
  EXPECT_NE(run.err.find("I2C_SLAVE_FORCE"), std::string::npos) << run.err;
}

// --- write ---------------------------------------------------------------

TEST(ToolDevice, WriteChangesOnlyTheDifferingBytesAndReadsThemBack) {
  ScratchDir dir;
  const std::vector<std::uint8_t> target = Changed(dir, "healthy.bin", {"usr:0x11=text:ASSET-7"});
  WriteBytes(dir.Path("target.bin"), target);
  FakeI2cBus bus;
  bus.Load(SampleImage("healthy.bin"));
  bus.busy_after_write = 3; // every write cycle polled out
  const DeviceRun run =
      RunOnBus(bus, Request(DeviceRequest::Action::Write, dir.Path("target.bin").string()));
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(bus.Image(), target);
  std::size_t differing = 0;
  const std::vector<std::uint8_t> before = SampleImage("healthy.bin");
  for (std::size_t i = 0; i < before.size(); ++i) {
    differing += before[i] != target[i] ? 1 : 0;
  }
  // Together with the image comparison above, this shows that each differing byte was written
  // exactly once and no equal byte was written. Polls refused while the device is busy never reach
  // the log.
  EXPECT_EQ(bus.written.size(), differing);
  for (const auto &[address, offset] : bus.written) {
    EXPECT_EQ(address, 0x55) << "only USR changes";
  }
  EXPECT_NE(run.out.find(" and read all 768 back: the device holds "), std::string::npos)
      << run.out;

  // The same image again: nothing to write.
  bus.written.clear();
  const DeviceRun again =
      RunOnBus(bus, Request(DeviceRequest::Action::Write, dir.Path("target.bin").string()));
  EXPECT_EQ(again.status, kExitOk);
  EXPECT_TRUE(bus.written.empty());
  EXPECT_NE(again.out.find("already holds"), std::string::npos) << again.out;
}

TEST(ToolDevice, WriteRefusesWhatTheDriverWouldRefuseUnlessForced) {
  FakeI2cBus bus;
  bus.Load(SampleImage("healthy.bin"));
  const DeviceRun refused =
      RunOnBus(bus, Request(DeviceRequest::Action::Write, Sample("corrupt-ser.bin")));
  EXPECT_EQ(refused.status, kExitProblems);
  EXPECT_NE(refused.err.find("the driver would refuse it (SER: header checksum"), std::string::npos)
      << refused.err;
  EXPECT_TRUE(bus.written.empty());
  // Zero transfers means that the image is judged on its own, before the device's present content
  // is read.
  EXPECT_EQ(bus.transfers, 0u) << "refused before the bus is touched";

  DeviceRequest forced = Request(DeviceRequest::Action::Write, Sample("corrupt-ser.bin"));
  forced.force = true;
  const DeviceRun run = RunOnBus(bus, forced);
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(bus.Image(), SampleImage("corrupt-ser.bin"));
  EXPECT_NE(run.err.find("--force: writing"), std::string::npos) << run.err;
}

// A write that fails part way names every byte written and every byte not.
TEST(ToolDevice, AFailedWriteListsTheBytesWrittenAndNot) {
  ScratchDir dir;
  WriteBytes(dir.Path("target.bin"), SampleImage("healthy.bin"));
  const std::vector<std::uint8_t> from = SampleImage("wipe-slot.bin");
  // The same planner the tool uses, given the same two images, so the first entries of this plan
  // are what the device should have taken when the run stops.
  const std::vector<PlannedWrite> plan = PlanDeviceWrites(from, SampleImage("healthy.bin"));
  // At least five entries leave two or more unwritten even after three are stored, so the plural
  // "bytes" in the second half of the message holds for every case.
  ASSERT_GT(plan.size(), 4u);
  struct Case {
    const char *name;
    std::function<void(FakeI2cBus &)> arrange;
    std::size_t stored;  // bytes of the plan the device holds afterwards
    const char *failure; // the start of the error line
  };
  // The bus error is placed by counting: 768 reads come first, then each write costs two
  // transfers, the write and one successful poll. Writes 1 to 3 use transfers 768 to 773, so 774
  // is the fourth write. In the other two cases the last write is stored but its polls never
  // succeed, so it counts as written.
  const std::vector<Case> cases = {
      {"the device stops answering after 3 writes",
       [](FakeI2cBus &b) { b.vanish_after_writes = 3; }, 3,
       "eaia: /dev/i2c-0 0x54 (SER): no answer after the write of offset"},
      {"a bus error on the 4th write", [](FakeI2cBus &b) { b.fail_from = 768 + 3 * 2 + 0; }, 3,
       "eaia: /dev/i2c-0 0x54 (SER): bus error at offset"},
      {"a write cycle that never ends", [](FakeI2cBus &b) { b.busy_after_write = 1000; }, 1,
       "eaia: /dev/i2c-0 0x54 (SER): no answer after the write of offset"},
  };
  for (const Case &c : cases) {
    FakeI2cBus bus;
    bus.Load(from);
    c.arrange(bus);
    const DeviceRun run =
        RunOnBus(bus, Request(DeviceRequest::Action::Write, dir.Path("target.bin").string()));
    EXPECT_EQ(run.status, kExitDevice) << c.name;
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(run.err.rfind(c.failure, 0), 0u) << c.name << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name;
    // What the line says was written is what the device took.
    const std::vector<std::uint8_t> now = bus.Image();
    // Rebuilds the device from the old image and the first c.stored plan entries. Equality then
    // proves both how many bytes were taken and that they were taken in plan order.
    std::vector<std::uint8_t> expected = from;
    for (std::size_t i = 0; i < c.stored; ++i) {
      expected[AreaFileOffset(plan[i].area) + plan[i].offset] = plan[i].value;
    }
    EXPECT_EQ(now, expected) << c.name;
    const std::string written = fmt::format("written: SER 0x{:02X}", plan[0].offset);
    EXPECT_NE(run.err.find(written), std::string::npos) << c.name << ": " << run.err;
    EXPECT_NE(
        run.err.find(fmt::format("({} byte{}); not written: ", c.stored, c.stored == 1 ? "" : "s")),
        std::string::npos)
        << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(fmt::format("({} bytes); the device holds neither image",
                                       plan.size() - c.stored)),
              std::string::npos)
        << c.name << ": " << run.err;
  }
}

TEST(ToolDevice, AByteThatDoesNotStickIsNamedAfterTheReadBack) {
  ScratchDir dir;
  WriteBytes(dir.Path("healthy.bin"), SampleImage("healthy.bin"));
  FakeI2cBus bus;
  bus.Load(SampleImage("wipe-slot.bin"));
  // The checksum differs between the two samples, so it is part of the plan, and the write that
  // goes missing is one the tool really makes.
  bus.lost_write = std::make_pair(std::uint8_t{0x54}, std::uint8_t{AREA_OFFSET_AREA_CHECKSUM});
  const DeviceRun run =
      RunOnBus(bus, Request(DeviceRequest::Action::Write, dir.Path("healthy.bin").string()));
  EXPECT_EQ(run.status, kExitDevice);
  const std::vector<std::uint8_t> wipe = SampleImage("wipe-slot.bin");
  const std::vector<std::uint8_t> healthy = SampleImage("healthy.bin");
  // The mismatch is listed on the normal output before the error ends the run. The value read is
  // still the old one, since the new one was never stored.
  EXPECT_EQ(run.out,
            fmt::format("SER offset 0x08: wrote 0x{:02X}, reads 0x{:02X}\n", healthy[8], wipe[8]));
  EXPECT_NE(run.err.find("1 byte of the device differ from"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("(SER 0x08)"), std::string::npos) << run.err;
}

// --- the write order -------------------------------------------------------

// The driver's own wipe order (docs/power-cuts.md): the slot's data
// ascending, its tag, then the area checksum.
TEST(ToolDevice, AWipeIsWrittenInTheDriversOrder) {
  ScratchDir dir;
  const std::string wiped = dir.Path("wiped.bin").string();
  // Lets the boot model do the wipe and save the result, so the target image comes from the
  // modelled driver and not from this test.
  const RunResult boot =
      RunTool({"boot", Sample("wipe-slot.bin"), "--signal-wipe", "1", "--save", wiped});
  ASSERT_EQ(boot.status, kExitOk) << boot.err;
  const std::vector<std::uint8_t> from = SampleImage("wipe-slot.bin");
  std::vector<unsigned> expected;
  // The slot's tag is at 40 and its data fills 41 to 63. Bytes that are already zero do not change
  // in a wipe, so they must not appear in the plan.
  for (unsigned offset = 41; offset < 64; ++offset) {
    if (from[offset] != 0) {
      expected.push_back(offset);
    }
  }
  expected.push_back(40);
  expected.push_back(AREA_OFFSET_AREA_CHECKSUM);
  std::vector<unsigned> planned;
  for (const PlannedWrite &write : PlanDeviceWrites(from, ReadBytes(wiped))) {
    EXPECT_EQ(write.area, Area::Ser);
    planned.push_back(write.offset);
  }
  // Comparing the whole list also rules out extra writes, such as a header field or the header
  // checksum.
  EXPECT_EQ(planned, expected);
}

TEST(ToolDevice, HeaderFieldsFirstTagsAfterTheirDataChecksumsLast) {
  ScratchDir dir;
  // A longer product name: CON's records move, Length changes.
  const std::vector<std::uint8_t> from = SampleImage("healthy.bin");
  const std::vector<std::uint8_t> to =
      Changed(dir, "healthy.bin", {"con:name=A-much-longer-product-name", "usr:0x11=text:X"});
  const std::vector<PlannedWrite> plan = PlanDeviceWrites(from, to);
  ASSERT_FALSE(plan.empty());
  for (Area area : {Area::Usr, Area::Con}) {
    std::vector<unsigned> order;
    for (const PlannedWrite &write : plan) {
      if (write.area == area) {
        order.push_back(write.offset);
      }
    }
    // Three entries are needed for the first, the last but one and the last to be different
    // writes.
    ASSERT_GE(order.size(), 3u) << AreaShortName(area);
    EXPECT_EQ(order.back(), AREA_OFFSET_AREA_CHECKSUM) << AreaShortName(area);
    EXPECT_EQ(order[order.size() - 2], AREA_OFFSET_HEADER_CHECKSUM) << AreaShortName(area);
    // Length changes, and comes first: the header no longer validates from
    // the first write to the header checksum.
    EXPECT_EQ(order.front(), AREA_OFFSET_LENGTH) << AreaShortName(area);
    // Every record tag, where the device has one now or the image has one,
    // comes after every other byte past the header.
    std::set<unsigned> tags;
    // Tags are gathered from both images because records move: an offset that is plain data in one
    // image may be a tag in the other, and it has to wait in either case.
    for (const std::vector<std::uint8_t> *image : {&from, &to}) {
      AreaBytes bytes{};
      std::copy_n(image->begin() + static_cast<std::ptrdiff_t>(AreaFileOffset(area)), 256,
                  bytes.begin());
      for (const RecordDecoding &record : DecodeArea(area, bytes).records) {
        tags.insert(static_cast<unsigned>(record.offset));
      }
    }
    bool seen_tag = false;
    for (unsigned offset : order) {
      // The header has its own order, checked above. Its two checksums follow the tags, so they
      // would otherwise be taken for late data.
      if (offset < kHeaderSize) {
        continue;
      }
      if (tags.count(offset) != 0) {
        seen_tag = true;
      } else {
        EXPECT_FALSE(seen_tag) << AreaShortName(area) << " data byte " << offset << " after a tag";
      }
    }
    // Without a tag in the plan the loop above would prove nothing, so at least one is required.
    EXPECT_TRUE(seen_tag) << AreaShortName(area);
  }
  // The areas one after the other: SER untouched, USR before CON.
  EXPECT_EQ(plan.front().area, Area::Usr);
  EXPECT_EQ(plan.back().area, Area::Con);
}

// What the driver's load (Model/) makes of an area: its in-memory image,
// or nothing when it refuses the area (and reports it).
std::optional<AreaBytes> DriverView(Area area, const AreaBytes &bytes) {
  // Comparing loaded images and not raw bytes lets a half-written area pass when the difference
  // has no effect on what the driver sees.
  const LoadOutcome load = LoadArea(area, bytes);
  if (load.status != LoadStatus::Success) {
    return std::nullopt;
  }
  return load.image;
}

// Cut the power after every write of a plan: the driver then loads each
// area as it loads the old bytes or the new, or refuses it (and reports
// it), never as a third image.
TEST(ToolDevice, APowerCutNeverLeavesAnAreaThatLoadsHalfWritten) {
  ScratchDir dir;
  struct Pair {
    const char *name;
    std::vector<std::uint8_t> from, to;
  };
  std::vector<Pair> pairs = {
      {"fresh board to healthy", SampleImage("fresh-board.bin"), SampleImage("healthy.bin")},
      {"wipe-slot to healthy", SampleImage("wipe-slot.bin"), SampleImage("healthy.bin")},
      {"manufacturing to healthy", SampleImage("manufacturing.bin"), SampleImage("healthy.bin")},
      {"a new serial, name and asset tag", SampleImage("healthy.bin"),
       Changed(dir, "healthy.bin",
               {"ser:serial=1234ABCD5678EFGH90", "con:name=Other-name", "usr:0x11=text:TAG-9"})},
  };
  // Adds the reverse direction of the last pair. Both vectors are copied into the new Pair before
  // push_back can move the storage they are read from.
  pairs.push_back({"and back", pairs.back().to, pairs.back().from});
  for (const Pair &p : pairs) {
    const std::vector<PlannedWrite> plan = PlanDeviceWrites(p.from, p.to);
    std::vector<std::uint8_t> device = p.from;
    for (std::size_t cut = 0; cut < plan.size(); ++cut) {
      // The device is advanced one write at a time and never reset, so step n holds the first n
      // writes, just as after a cut at that point.
      device[AreaFileOffset(plan[cut].area) + plan[cut].offset] = plan[cut].value;
      for (Area area : kAllAreas) {
        const std::size_t at = AreaFileOffset(area);
        AreaBytes bytes{}, old_bytes{}, new_bytes{};
        std::copy_n(device.begin() + static_cast<std::ptrdiff_t>(at), 256, bytes.begin());
        std::copy_n(p.from.begin() + static_cast<std::ptrdiff_t>(at), 256, old_bytes.begin());
        std::copy_n(p.to.begin() + static_cast<std::ptrdiff_t>(at), 256, new_bytes.begin());
        const std::optional<AreaBytes> view = DriverView(area, bytes);
        // A refused area passes. One that loads must equal what the old or new bytes load as; if
        // the old bytes were themselves refused, their empty view cannot match, which leaves only
        // the new.
        EXPECT_TRUE(!view || view == DriverView(area, old_bytes) ||
                    view == DriverView(area, new_bytes))
            << p.name << ": cut after write " << cut + 1 << " leaves " << AreaShortName(area)
            << " loading as neither image";
      }
    }
    // With the plan fully applied nothing may be missing, or the cut checks would have covered an
    // incomplete write.
    EXPECT_EQ(device, p.to) << p.name;
  }
}

// --- the command line ------------------------------------------------------

TEST(ToolDevice, CommandLine) {
  EXPECT_EQ(BusDevicePath("0"), "/dev/i2c-0");
  EXPECT_EQ(BusDevicePath("12"), "/dev/i2c-12");
  EXPECT_EQ(BusDevicePath("/dev/i2c-3"), "/dev/i2c-3");
  // Hexadecimal and decimal can be mixed: 82 is 0x52.
  EXPECT_EQ(ParseDeviceAddresses("0x50,0x51,82"), (DeviceAddresses{0x50, 0x51, 82}));
  // 0x78 is the first of the reserved addresses at the top of the 7-bit range. The last two cases
  // separate a path that cannot be opened from one that opens but is not an i2c-dev bus.
  const struct {
    std::vector<std::string> args;
    int status;
    const char *message;
  } cases[] = {
      {{"device", "read", "i2c-0", "-o", "x.bin"}, kExitUsage, "neither /dev/i2c-N nor a number"},
      {{"device", "check", "0", "--addresses", "0x54,0x55"}, kExitUsage, "give three addresses"},
      {{"device", "check", "0", "--addresses", "0x54,0x55,0x54"}, kExitUsage, "three different"},
      {{"device", "check", "0", "--addresses", "0x54,0x55,0x78"}, kExitUsage, "'0x78' is no 7-bit"},
      {{"device", "read", "0"}, kExitUsage, "--output is required"},
      {{"device", "write", "0"}, kExitUsage, "IMAGE is required"},
      {{"device", "check", "/nonexistent/i2c-9"},
       kExitDevice,
       "/nonexistent/i2c-9: cannot open the bus: No such file or directory"},
      {{"device", "check", "/dev/null"}, kExitDevice, "/dev/null: not an i2c-dev bus"},
  };
  for (const auto &c : cases) {
    const RunResult run = RunTool(c.args);
    EXPECT_EQ(run.status, c.status) << c.args.back();
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // Only usage errors point to the help; a device failure is not cured by reading it. args[1] is
    // the subcommand in each of these cases.
    if (c.status == kExitUsage) {
      // The help to read is the command's own.
      EXPECT_NE(run.err.find("(see 'eaia device " + c.args[1] + " --help')"), std::string::npos)
          << run.err;
    }
  }
  // A device command missing or unknown: the three named.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"device"}, std::vector<std::string>{"device", "frob"}}) {
    const RunResult run = RunTool(args);
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_NE(run.err.find(args.size() == 1 ? "give one of the device commands: read, check, write"
                                            : "unknown device command 'frob' (one of read, check, "
                                              "write) (see 'eaia device --help')"),
              std::string::npos)
        << run.err;
  }
}

} // namespace
} // namespace eaia::test
