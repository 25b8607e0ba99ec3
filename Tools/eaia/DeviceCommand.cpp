// SPDX-License-Identifier: BSD-2-Clause-Patent
// `eaia device read|check|write`: the EAIA behind an I2C/SMBus adapter.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <set>

#include "Commands.h"
#include "Device.h"
#include "Errors.h"
#include "FileIo.h"
#include "ImageDiff.h"
#include "Show.h"

namespace eaia {

namespace {

std::string ErrnoText(int error) {
  return std::strerror(error);
}

// A NAK: the device is absent, gone, or busy with a write cycle. i801 and
// most adapters say ENXIO; some say EREMOTEIO.
bool IsNoAcknowledge(int error) {
  return error == ENXIO || error == EREMOTEIO;
}

struct DeviceSession {
  const DeviceRequest &request;
  I2cBus &bus;
  std::string path; // the bus as shown: /dev/i2c-N
  std::optional<Area> selected;

  std::uint8_t AddressOf(Area area) const {
    return request.addresses[static_cast<std::size_t>(area)];
  }
  std::string Where(Area area) const {
    return fmt::format("{} 0x{:02X} ({})", path, AddressOf(area), AreaShortName(area));
  }

  // Selects the area's address; ToolError(kExitDevice) when the kernel refuses.
  void Select(Area area) {
    if (selected == area) {
      return;
    }
    const int error = bus.SelectAddress(AddressOf(area), request.force_address);
    if (error == EBUSY) {
      throw ToolError(kExitDevice,
                      fmt::format("{}: the address is busy: a kernel driver is bound to it "
                                  "(unbind it, or give --force-address to use I2C_SLAVE_FORCE "
                                  "beside the driver)",
                                  Where(area)));
    }
    if (error != 0) {
      throw ToolError(kExitDevice, fmt::format("{}: cannot select the address: {}", Where(area),
                                               ErrnoText(error)));
    }
    selected = area;
  }

  // The failure of a transfer at `offset` after `done` good bytes of the area.
  std::string TransferFailure(Area area, unsigned offset, std::size_t done, int error,
                              const char *what) const {
    if (IsNoAcknowledge(error) && done == 0) {
      return fmt::format("{}: no device answers ({}: {})", Where(area), what, ErrnoText(error));
    }
    if (IsNoAcknowledge(error)) {
      return fmt::format("{}: the device stopped answering at offset 0x{:02X} ({}: {})",
                         Where(area), offset, what, ErrnoText(error));
    }
    return fmt::format("{}: bus error at offset 0x{:02X} ({}: {})", Where(area), offset, what,
                       ErrnoText(error));
  }

  // All three areas, 768 bytes. ToolError(kExitDevice) on the first failure.
  std::vector<Byte> ReadAll(const char *what) {
    std::vector<Byte> image(kImageSize);
    for (Area area : kAllAreas) {
      Select(area);
      for (unsigned offset = 0; offset < kAreaSize; ++offset) {
        std::uint8_t value = 0;
        const int error = bus.ReadByteData(static_cast<std::uint8_t>(offset), value);
        if (error != 0) {
          throw ToolError(kExitDevice, TransferFailure(area, offset, offset, error, what));
        }
        image[AreaFileOffset(area) + offset] = value;
      }
    }
    return image;
  }
};

// "SER 0x10-0x14, 0x08; CON 0x11": offsets in write order, ascending runs
// joined, area by area.
std::string WritesText(const std::vector<PlannedWrite> &writes) {
  std::vector<std::string> areas;
  std::size_t i = 0;
  while (i < writes.size()) {
    const Area area = writes[i].area;
    std::vector<std::string> runs;
    while (i < writes.size() && writes[i].area == area) {
      std::size_t j = i;
      while (j + 1 < writes.size() && writes[j + 1].area == area &&
             writes[j + 1].offset == writes[j].offset + 1) {
        ++j;
      }
      runs.push_back(j == i ? fmt::format("0x{:02X}", writes[i].offset)
                            : fmt::format("0x{:02X}-0x{:02X}", writes[i].offset, writes[j].offset));
      i = j + 1;
    }
    areas.push_back(fmt::format("{} {}", AreaShortName(area), fmt::join(runs, ", ")));
  }
  return areas.empty() ? std::string("none") : fmt::format("{}", fmt::join(areas, "; "));
}

std::string CountText(std::size_t count) {
  return fmt::format("{} byte{}", count, count == 1 ? "" : "s");
}

// The offsets 16-255 that hold a slot's or a record's tag in this area.
std::set<unsigned> TagOffsets(Area area, const AreaBytes &bytes) {
  std::set<unsigned> tags;
  const AreaDecoding decoded = DecodeArea(area, bytes);
  for (const SlotDecoding &slot : decoded.slots) {
    tags.insert(static_cast<unsigned>(slot.offset));
  }
  for (const RecordDecoding &record : decoded.records) {
    tags.insert(static_cast<unsigned>(record.offset));
  }
  return tags;
}

AreaBytes AreaOf(const std::vector<Byte> &image, Area area) {
  AreaBytes bytes{};
  std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(AreaFileOffset(area)), kAreaSize,
              bytes.begin());
  return bytes;
}

int ReadDevice(const DeviceRequest &request, DeviceSession &session,
               const CommandContext &context) {
  RefuseBinaryToTerminal(context, request.output, "-o");
  const std::vector<Byte> image = session.ReadAll("read");
  WriteOutputFile(request.output, image, context.out);
  if (request.output != "-") {
    context.out << fmt::format("{}: read SER 0x{:02X}, USR 0x{:02X}, CON 0x{:02X} ({} bytes) "
                               "into {}\n",
                               session.path, request.addresses[0], request.addresses[1],
                               request.addresses[2], kImageSize, request.output);
  }
  return kExitOk;
}

int CheckDevice(DeviceSession &session, const CommandContext &context) {
  const std::vector<Byte> image = session.ReadAll("read");
  const std::vector<std::string> problems = ShowImage(image, session.path, std::nullopt).problems;
  if (problems.empty()) {
    context.out << fmt::format("{}: ok\n", session.path);
    return kExitOk;
  }
  context.out << fmt::format("{}: {} problem{}: {}\n", session.path, problems.size(),
                             problems.size() == 1 ? "" : "s", fmt::join(problems, "; "));
  return kExitProblems;
}

// What the driver's load refuses in the image: signatures, checksums, the
// SER slot layout.
std::vector<std::string> RefusedByDriver(const std::vector<Byte> &image, const std::string &path) {
  std::vector<std::string> refused;
  for (const AreaDecoding &area : ShowImage(image, path, std::nullopt).areas) {
    for (const std::string &problem : area.validation_problems) {
      refused.push_back(fmt::format("{}: {}", AreaShortName(area.area), problem));
    }
  }
  return refused;
}

int WriteDevice(const DeviceRequest &request, DeviceSession &session,
                const CommandContext &context) {
  const std::vector<Byte> image =
      ReadImageFile(request.image, false, "an EAIA image is 768 bytes (SER, USR, CON)");
  const std::vector<std::string> refused = RefusedByDriver(image, request.image);
  if (!refused.empty() && !request.force) {
    throw ToolError(kExitProblems,
                    fmt::format("{}: the driver would refuse it ({}); nothing written (--force "
                                "writes it anyway)",
                                request.image, fmt::join(refused, "; ")));
  }
  if (!refused.empty()) {
    context.err << fmt::format("eaia: --force: writing {}, which the driver will refuse ({})\n",
                               request.image, fmt::join(refused, "; "));
  }
  std::vector<Byte> before;
  try {
    before = session.ReadAll("read before writing");
  } catch (const ToolError &error) {
    throw ToolError(error.ExitStatus(), fmt::format("{}; nothing written", error.what()));
  }
  const std::vector<PlannedWrite> plan = PlanDeviceWrites(before, image);
  if (plan.empty()) {
    context.out << fmt::format("{}: the device already holds {}; nothing written\n", session.path,
                               request.image);
    return kExitOk;
  }
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const PlannedWrite &write = plan[i];
    // On a failure: exactly what reached the device and what did not.
    const auto failed = [&](const std::string &what, bool this_one_written) {
      const std::vector<PlannedWrite> written(
          plan.begin(), plan.begin() + static_cast<std::ptrdiff_t>(i + (this_one_written ? 1 : 0)));
      const std::vector<PlannedWrite> rest(
          plan.begin() + static_cast<std::ptrdiff_t>(i + (this_one_written ? 1 : 0)), plan.end());
      return ToolError(
          kExitDevice,
          fmt::format("{}; written: {} ({}); not written: {} ({}); the device holds neither "
                      "image now: write {} again",
                      what, WritesText(written), CountText(written.size()), WritesText(rest),
                      CountText(rest.size()), request.image));
    };
    try {
      session.Select(write.area);
    } catch (const ToolError &error) {
      throw failed(error.what(), false);
    }
    const int error = session.bus.WriteByteData(write.offset, write.value);
    if (error != 0) {
      // The byte may or may not have reached the cells: it is listed as
      // not written, and said so.
      throw failed(session.TransferFailure(write.area, write.offset, 1, error, "write") +
                       ", its byte perhaps written",
                   false);
    }
    // Acknowledge polling: the EEPROM ignores its address until the write
    // cycle ends.
    int poll_error = 0;
    for (int poll = 0; poll < kMaxAcknowledgePolls; ++poll) {
      std::uint8_t value = 0;
      poll_error = session.bus.ReadByteData(write.offset, value);
      if (poll_error == 0 || !(IsNoAcknowledge(poll_error) || poll_error == EIO ||
                               poll_error == EAGAIN || poll_error == ETIMEDOUT)) {
        break;
      }
      session.bus.PollPause();
    }
    if (poll_error != 0) {
      throw failed(fmt::format("{}: no answer after the write of offset 0x{:02X} ({} polls; "
                               "last: {})",
                               session.Where(write.area), write.offset, kMaxAcknowledgePolls,
                               ErrnoText(poll_error)),
                   true);
    }
  }
  std::vector<Byte> after;
  try {
    after = session.ReadAll("read back");
  } catch (const ToolError &error) {
    throw ToolError(kExitDevice, fmt::format("{}; all {} planned bytes were written ({}), the "
                                             "read-back failed",
                                             error.what(), plan.size(), WritesText(plan)));
  }
  std::vector<PlannedWrite> differing;
  for (Area area : kAllAreas) {
    for (unsigned offset = 0; offset < kAreaSize; ++offset) {
      const std::size_t at = AreaFileOffset(area) + offset;
      if (after[at] != image[at]) {
        differing.push_back({area, static_cast<std::uint8_t>(offset), after[at]});
        context.out << fmt::format("{} offset 0x{:02X}: wrote 0x{:02X}, reads 0x{:02X}\n",
                                   AreaShortName(area), offset, image[at], after[at]);
      }
    }
  }
  if (!differing.empty()) {
    throw ToolError(kExitDevice,
                    fmt::format("{}: {} of the device differ from {} after writing {} ({})",
                                session.path, CountText(differing.size()), request.image,
                                CountText(plan.size()), WritesText(differing)));
  }
  std::size_t per_area[3] = {0, 0, 0};
  for (const PlannedWrite &write : plan) {
    ++per_area[static_cast<std::size_t>(write.area)];
  }
  context.out << fmt::format("{}: wrote {} (SER {}, USR {}, CON {}) and read all {} back: the "
                             "device holds {}\n",
                             session.path, CountText(plan.size()), per_area[0], per_area[1],
                             per_area[2], kImageSize, request.image);
  return kExitOk;
}

class DeviceCommand final : public Command {
public:
  explicit DeviceCommand(CLI::App &parent) {
    app_ = parent.add_subcommand("device", "Read, check or write the EAIA of a running Linux "
                                           "machine through an I2C/SMBus adapter (i2c-dev)");
    app_->require_subcommand(1);
    read_ = app_->add_subcommand("read", "Read the three areas from the bus into an image file "
                                         "(768 bytes: SER, USR, CON)");
    check_ = app_->add_subcommand("check", "Read the three areas from the bus and check them as "
                                           "'eaia check' checks an image");
    write_ = app_->add_subcommand("write", "Write an image to the bus: only the bytes that "
                                           "differ, in a power-cut-safe order, then read it "
                                           "all back");
    for (CLI::App *sub : {read_, check_, write_}) {
      sub->add_option("BUS", bus_, "The adapter: /dev/i2c-N, or N")->type_name("BUS")->required();
    }
    write_
        ->add_option("IMAGE", image_,
                     "The EAIA image to write (768 bytes), '-' for standard "
                     "input")
        ->type_name("IMAGE")
        ->required();
    read_
        ->add_option("-o,--output", output_,
                     "Write the image to this file, '-' for standard output")
        ->type_name("FILE")
        ->required();
    for (CLI::App *sub : {read_, check_, write_}) {
      sub->add_option("--addresses", addresses_,
                      "The 7-bit addresses of SER, USR and CON, in that order (default "
                      "0x54,0x55,0x56)")
          ->type_name("SER,USR,CON");
      sub->add_flag("--force-address", force_address_,
                    "Use an address even when a kernel driver is bound to it (I2C_SLAVE_FORCE): "
                    "the driver may talk to the device at the same time");
    }
    write_->add_flag("--force", force_,
                     "Write an image whose signature, checksums or SER slot layout the driver "
                     "refuses (what it refuses is still named)");
    const std::string common =
        "The areas are read and written with SMBus byte-data transfers, one byte at a time, "
        "through the kernel's i2c-dev (modprobe i2c-dev; the adapter's own module first, e.g. "
        "i2c-i801). No device at an address, an address a kernel driver holds, a bus error and "
        "a device that stops answering half way are each one line and exit status 9.\n\n";
    app_->footer(
        common +
        "Examples:\n"
        "  eaia device read /dev/i2c-0 -o board.bin\n"
        "  eaia device check 0\n"
        "  eaia device write 0 fixed.bin\n\n" +
        ExitStatusHelp({kExitOk, kExitUsage, kExitInput, kExitOutput, kExitProblems, kExitDevice}));
    read_->footer(common +
                  "Examples:\n"
                  "  eaia device read /dev/i2c-0 -o board.bin && eaia show board.bin\n"
                  "  eaia device read 3 --addresses 0x50,0x51,0x52 -o board.bin\n\n" +
                  ExitStatusHelp({kExitOk, kExitUsage, kExitOutput, kExitDevice}));
    check_->footer(
        common +
        "One line, as 'eaia check' prints for a file: BUS: ok, or BUS: N problems: ...\n\n"
        "Examples:\n"
        "  eaia device check /dev/i2c-0\n\n" +
        ExitStatusHelp({kExitOk, kExitUsage, kExitProblems, kExitDevice}) +
        "     (7 when the areas read have problems)\n");
    write_->footer(
        common +
        "An image the driver would refuse (a signature, a checksum or the SER slot layout "
        "does not validate) is not written without --force (exit 7). The device is read "
        "first, and only the bytes that differ are written, area by area: a changed header "
        "field (Length, SlotSize, SlotCount) first, then the data bytes, the tags of slots "
        "and records, the header checksum, and the area checksum last of all. A power cut "
        "part way leaves an area whose checksum fails, which the driver reports and leaves "
        "alone (docs/power-cuts.md), never a slot or record half written that it loads. Each write "
        "cycle is waited out by polling the device (at most " +
        std::to_string(kMaxAcknowledgePolls) +
        " polls). Then all 768 bytes are read back: every byte that differs from the image is "
        "listed (exit 9). When a write fails, the error line lists the bytes written and those "
        "not written.\n\n"
        "Examples:\n"
        "  eaia device read 0 -o board.bin && eaia set board.bin ser:serial=1234ABCD5678EFGH90 "
        "-o fixed.bin && eaia device write 0 fixed.bin\n\n" +
        ExitStatusHelp({kExitOk, kExitUsage, kExitInput, kExitProblems, kExitDevice}) +
        "     (7: the driver would refuse the image; 9 also when a byte reads back wrong)\n");
  }

  int Run(const CommandContext &context) override {
    DeviceRequest request;
    request.action = read_->parsed()    ? DeviceRequest::Action::Read
                     : check_->parsed() ? DeviceRequest::Action::Check
                                        : DeviceRequest::Action::Write;
    if (bus_.empty()) {
      Usage("BUS: the name is empty; name /dev/i2c-N or N");
    }
    request.bus = bus_;
    if (!addresses_.empty()) {
      request.addresses = ParseDeviceAddresses(addresses_);
    }
    request.force_address = force_address_;
    request.output = output_;
    request.image = image_;
    request.force = force_;
    if (request.action == DeviceRequest::Action::Read && output_.empty()) {
      Usage("-o: the file name is empty; name a file ('-' for standard output)");
    }
    if (request.action == DeviceRequest::Action::Write && image_.empty()) {
      Usage("IMAGE: the file name is empty; name a file ('-' for standard input)");
    }
    const std::unique_ptr<I2cBus> bus = OpenI2cDevBus(BusDevicePath(bus_));
    return RunDeviceRequest(request, *bus, context);
  }

private:
  CLI::App *read_ = nullptr;
  CLI::App *check_ = nullptr;
  CLI::App *write_ = nullptr;
  std::string bus_;
  std::string addresses_;
  bool force_address_ = false;
  std::string output_;
  std::string image_;
  bool force_ = false;
};

} // namespace

std::string BusDevicePath(const std::string &bus) {
  if (!bus.empty() &&
      std::all_of(bus.begin(), bus.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (bus.size() > 6) {
      Usage(fmt::format("BUS: {} is no adapter number", bus));
    }
    return "/dev/i2c-" + std::to_string(std::stoul(bus));
  }
  if (bus.find('/') == std::string::npos) {
    Usage(fmt::format("BUS: '{}' is neither /dev/i2c-N nor a number N", bus));
  }
  return bus;
}

DeviceAddresses ParseDeviceAddresses(const std::string &text) {
  DeviceAddresses addresses{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    const std::optional<std::uint64_t> value = ParseNumber(item);
    if (!value || *value < 0x08 || *value > 0x77) {
      Usage(fmt::format("--addresses: '{}' is no 7-bit device address (0x08-0x77)", item));
    }
    if (count == addresses.size()) {
      Usage(fmt::format("--addresses: {}: give three addresses (SER,USR,CON)", text));
    }
    addresses[count++] = static_cast<std::uint8_t>(*value);
    start = comma + 1;
  }
  if (count != addresses.size()) {
    Usage(fmt::format("--addresses: {}: give three addresses (SER,USR,CON)", text));
  }
  if (addresses[0] == addresses[1] || addresses[0] == addresses[2] ||
      addresses[1] == addresses[2]) {
    Usage(fmt::format("--addresses: {}: the three areas need three different addresses", text));
  }
  return addresses;
}

std::vector<PlannedWrite> PlanDeviceWrites(const std::vector<Byte> &current,
                                           const std::vector<Byte> &image) {
  std::vector<PlannedWrite> plan;
  for (Area area : kAllAreas) {
    const AreaBytes now = AreaOf(current, area);
    const AreaBytes next = AreaOf(image, area);
    std::set<unsigned> tags = TagOffsets(area, now);
    tags.merge(TagOffsets(area, next));
    // What the driver loads (Model/): a cut may leave the area refused, or
    // loading as before or as after, nothing else.
    const LoadOutcome load_before = LoadArea(area, now);
    const LoadOutcome load_after = LoadArea(area, next);
    const auto safe = [&](const AreaBytes &bytes) {
      const LoadOutcome load = LoadArea(area, bytes);
      return load.status != LoadStatus::Success ||
             (load_before.status == LoadStatus::Success && load.image == load_before.image) ||
             (load_after.status == LoadStatus::Success && load.image == load_after.image);
    };
    AreaBytes state = now;
    // Writes the differing bytes of one step, ascending, except that a byte
    // whose write would leave an area the driver loads as neither image
    // (its checksum matching by chance) waits for the next that does not.
    const auto step = [&](std::vector<unsigned> offsets) {
      std::erase_if(offsets, [&](unsigned offset) { return now[offset] == next[offset]; });
      while (!offsets.empty()) {
        std::size_t pick = 0;
        for (std::size_t i = 0; i < offsets.size(); ++i) {
          AreaBytes tried = state;
          tried[offsets[i]] = next[offsets[i]];
          if (safe(tried)) {
            pick = i;
            break;
          }
        }
        const unsigned offset = offsets[pick];
        state[offset] = next[offset];
        plan.push_back({area, static_cast<std::uint8_t>(offset), next[offset]});
        offsets.erase(offsets.begin() + static_cast<std::ptrdiff_t>(pick));
      }
    };
    // A header field that changes breaks the header checksum at once: the
    // driver then refuses the area, and writes nothing to it, until the
    // new header checksum is written. Written after the data, a new Length
    // could let the driver see data under the old header: on an empty CON
    // area it builds its UUID record over whatever UUID bytes were written.
    std::vector<unsigned> fields;
    for (unsigned offset = 0; offset < AREA_OFFSET_HEADER_CHECKSUM; ++offset) {
      fields.push_back(offset);
    }
    std::vector<unsigned> data;
    for (unsigned offset = AREA_OFFSET_AREA_CHECKSUM + 1; offset < kAreaSize; ++offset) {
      if (tags.count(offset) == 0) {
        data.push_back(offset);
      }
    }
    std::vector<unsigned> tag_offsets;
    for (unsigned offset : tags) {
      if (offset >= kHeaderSize && offset < kAreaSize) {
        tag_offsets.push_back(offset);
      }
    }
    step(fields);
    step(data);
    step(tag_offsets);
    step({AREA_OFFSET_HEADER_CHECKSUM});
    step({AREA_OFFSET_AREA_CHECKSUM});
  }
  return plan;
}

int RunDeviceRequest(const DeviceRequest &request, I2cBus &bus, const CommandContext &context) {
  DeviceSession session{request, bus, BusDevicePath(request.bus), std::nullopt};
  if (request.force_address) {
    context.err << fmt::format("eaia: --force-address: {} 0x{:02X}, 0x{:02X}, 0x{:02X} taken with "
                               "I2C_SLAVE_FORCE, even from a kernel driver bound to them\n",
                               session.path, request.addresses[0], request.addresses[1],
                               request.addresses[2]);
  }
  switch (request.action) {
  case DeviceRequest::Action::Read:
    return ReadDevice(request, session, context);
  case DeviceRequest::Action::Check:
    return CheckDevice(session, context);
  case DeviceRequest::Action::Write:
    return WriteDevice(request, session, context);
  }
  return kExitUsage;
}

std::unique_ptr<Command> DefineDeviceCommand(CLI::App &parent) {
  return std::make_unique<DeviceCommand>(parent);
}

} // namespace eaia
