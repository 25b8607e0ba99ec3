// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Model/Boot.h"

#include <algorithm>
#include <fmt/format.h>

namespace eaia_model {

namespace {

// The lookup must have been found: subspan does not check its bounds, so an offset or size outside
// the image is undefined behaviour.
std::span<const Byte> DataOf(const AreaBytes &image, const Lookup &lookup) {
  return std::span<const Byte>(image).subspan(lookup.data_offset, lookup.data_bytes);
}

// The serial and marker checks read the bytes after the slot's tag whatever
// SlotSize says, up to the end of the image.
std::span<const Byte> AfterTag(const AreaBytes &ser, const Lookup &slot) {
  return std::span<const Byte>(ser).subspan(slot.data_offset);
}

class Prediction {
public:
  Prediction(const Machine &machine, const BootFailure &fails) : machine_(machine), fails_(fails) {}

  // Call it once, since the result is moved out at the end. The wipe stays last: EntryAccesses
  // relies on phases, but the access numbers and the log follow this order.
  BootPrediction Run() {
    LoadAreas();
    PublishSmbios();
    IdentityChecks();
    out_.con_value = ConValue(out_.con_image);
    Wipe();
    return std::move(out_);
  }

private:
  // Asks about one access, numbering it among the boot's reads or writes.
  bool Fails(Phase phase, AccessKind kind, std::uint32_t area, std::size_t offset) {
    // The number advances even when no failure function is set. Reads and writes count separately:
    // after a full SER load of 256 reads, USR offset 0 is read number 257, while the first write
    // of the boot is still number 1.
    const std::uint64_t number = kind == AccessKind::Read ? ++reads_ : ++writes_;
    return fails_ && fails_({phase, kind, area, offset, number});
  }
  // The returned function captures this, so it must not outlive the Prediction. The two phases
  // differ just for CON, the one area whose load also writes.
  LoadFailure For(Phase reads, Phase writes, std::uint32_t area) {
    return [this, reads, writes, area](AccessKind kind, std::size_t offset) {
      return Fails(kind == AccessKind::Read ? reads : writes, kind, area, offset);
    };
  }

  void Report(PostCode code, std::string why) { out_.reports.push_back({code, std::move(why)}); }

  // Pass the same phases as were given to For, or the log would place an access elsewhere than the
  // failure function was told.
  void Record(const LoadOutcome &load, Phase reads, Phase writes) {
    out_.accesses.reserve(out_.accesses.size() + load.accesses.size());
    for (const DeviceAccess &access : load.accesses) {
      out_.accesses.push_back({access.kind == AccessKind::Read ? reads : writes, access});
    }
  }

  // A load failure: 0187 for a device error, else the area's own report (USR has none).
  void ReportLoad(Area area, const LoadOutcome &load, std::optional<PostCode> invalid) {
    const std::string why = fmt::format("{} load: {}", AreaShortName(area), load.reason);
    if (load.status == LoadStatus::DeviceError) {
      Report(PostCode::EaiaAccess, why);
    } else if (load.status != LoadStatus::Success && invalid) {
      // Without a code of its own, USR stays silent about a bad signature or checksum, yet a
      // failed USR read is still reported above.
      Report(*invalid, why);
    }
  }

  // A failed load does not stop the boot. The next area is loaded all the same, and later steps
  // work on whatever bytes the failed one had put in its image, the rest being 0.
  void LoadAreas() {
    out_.ser = LoadArea(Area::Ser, machine_.ser, For(Phase::SerLoad, Phase::SerLoad, AREA_SER));
    Record(out_.ser, Phase::SerLoad, Phase::SerLoad);
    ReportLoad(Area::Ser, out_.ser, PostCode::SerInvalid);
    out_.usr = LoadArea(Area::Usr, machine_.usr, For(Phase::UsrLoad, Phase::UsrLoad, AREA_USR));
    Record(out_.usr, Phase::UsrLoad, Phase::UsrLoad);
    ReportLoad(Area::Usr, out_.usr, std::nullopt);
    out_.ser_image = out_.ser.image;
    out_.usr_image = out_.usr.image;
    if (machine_.hob) {
      // Taken as it is: nothing read, written or reported for CON.
      out_.con_image = ImportedConImage(*machine_.hob);
      return;
    }
    out_.con = LoadArea(Area::Con, machine_.con, For(Phase::ConLoad, Phase::ConInit, AREA_CON));
    Record(*out_.con, Phase::ConLoad, Phase::ConInit);
    ReportLoad(Area::Con, *out_.con, PostCode::ConInvalid);
    out_.con_image = out_.con->image;
  }

  void PublishSmbios() {
    SmbiosOutcome &smbios = out_.smbios;
    const Lookup oem = FindTlvRecord(out_.con_image, CON_TAG_SMBIOS_OEM);
    if (!oem.Found()) {
      smbios.why = "no usable 0xF0 record";
      return;
    }
    // The size has to match exactly, because the length byte written below is fixed.
    if (oem.size != CON_SMBIOS_OEM_DATA_SIZE) {
      smbios.why = fmt::format("the 0xF0 record has {} data bytes, not {}", oem.size,
                               CON_SMBIOS_OEM_DATA_SIZE);
      return;
    }
    // Type 0x86 is 134, and length 0x0D is 13: these 4 header bytes plus 9 of data. The two zeros
    // appended afterwards are the empty string set, which SMBIOS leaves out of the length, so the
    // whole is 4 + 9 + 2 = 15 bytes.
    smbios.structure = {0x86, 0x0D, 0xFE, 0xFF};
    const auto data = DataOf(out_.con_image, oem);
    smbios.structure.insert(smbios.structure.end(), data.begin(), data.end());
    smbios.structure.insert(smbios.structure.end(), {0, 0});
    // The structure is already built here, so it is filled even when the protocol or the pool is
    // missing. Test published, not whether structure is empty.
    if (!machine_.smbios_present) {
      smbios.why = "no SMBIOS protocol";
    } else if (!machine_.pool_available) {
      smbios.why = "no pool for the structure";
    } else {
      smbios.published = true;
    }
  }

  // The identity checks read SER offset 6 from the device each time; a
  // failed read keeps what the previous one gave (0 at first).
  void ReadLayoutVersion(Phase phase) {
    const bool failed = Fails(phase, AccessKind::Read, AREA_SER, AREA_OFFSET_LAYOUT_VERSION);
    // Taken from the device bytes, not from the loaded image, so the version can be known even
    // after a SER load that stopped early.
    const Byte value = failed ? Byte{0} : machine_.ser[AREA_OFFSET_LAYOUT_VERSION];
    out_.accesses.push_back(
        {phase, {AccessKind::Read, AREA_SER, AREA_OFFSET_LAYOUT_VERSION, value, failed}});
    if (!failed) {
      // Example: the marker check reads 2, then the serial check's read fails. version_ stays 2
      // and the serial check goes on to look for the 0xC0 slot.
      version_ = value;
    }
  }

  // The marker check comes first and costs one device read even when the skip setting is on. If
  // the checks then run, they can add up to three reports, in the order serial, UUID, product
  // name.
  void IdentityChecks() {
    const AreaBytes &ser = out_.ser_image;
    const AreaBytes &con = out_.con_image;
    // The marker check: 0xC0 under layout 2, else (or when missing) 0x20.
    ReadLayoutVersion(Phase::MarkerVersion);
    Lookup marker_slot;
    if (version_ == SER_LAYOUT_VERSION_CURRENT) {
      marker_slot = FindSerSlot(ser, SER_TAG_MTM_SERIAL_V2);
    }
    if (!marker_slot.Found()) {
      marker_slot = FindSerSlot(ser, SER_TAG_MTM_SERIAL);
    }
    // Found is tested first because AfterTag needs a valid data offset.
    out_.marker_present = marker_slot.Found() && StartsWithMarker(AfterTag(ser, marker_slot));
    // The skip setting counts only while the settings service is there; without it the checks run
    // unless the marker stops them.
    const bool skip = machine_.settings_present && machine_.skip_checks;
    out_.checks_run = !skip && !out_.marker_present;
    if (!out_.checks_run) {
      return;
    }

    // A second access with its own number and phase, so it can fail although the marker check's
    // read succeeded.
    ReadLayoutVersion(Phase::SerialVersion);
    std::string serial_why;
    if (version_ != SER_LAYOUT_VERSION_CURRENT) {
      serial_why = fmt::format("layout version is {}, not 2", version_);
    } else {
      const Lookup slot = FindSerSlot(ser, SER_TAG_MTM_SERIAL_V2);
      serial_why = slot.Found() ? SerialDataProblem(AfterTag(ser, slot))
                                : fmt::format("no 0xC0 slot ({})", LookupStatusName(slot.status));
    }
    // An empty text means the serial is valid. Without the settings service a good serial gives
    // neither a report nor a stored setting.
    if (serial_why.empty()) {
      out_.serial_valid = machine_.settings_present;
    } else {
      Report(PostCode::MtmSerial, serial_why);
    }
    // A missing and a blank record share the code and differ in the text alone. A one-byte record
    // is never blank to IsBlankField, so it passes here.
    const auto field = [&](Byte tag, PostCode code, const char *what) {
      const Lookup record = FindTlvRecord(con, tag);
      if (!record.Found()) {
        Report(code,
               fmt::format("no usable {} record ({})", what, LookupStatusName(record.status)));
      } else if (IsBlankField(DataOf(con, record))) {
        Report(code, fmt::format("the {} is blank", what));
      }
    };
    field(CON_TAG_UUID, PostCode::Uuid, "UUID");
    field(CON_TAG_PRODUCT_NAME, PostCode::ProductName, "product name");
  }

  void Wipe() {
    // The one write of offset 8 is the checksum's; every other one erases the slot.
    const auto phase = [](std::size_t offset) {
      return offset == AREA_OFFSET_AREA_CHECKSUM ? Phase::WipeChecksum : Phase::WipeSlot;
    };
    // Built from the load outcome rather than ser_image, since the wipe also needs read_whole and
    // the status.
    SerWipe wipe(out_.ser);
    // These writes continue the boot's count: after the five writes of a CON initialisation, the
    // first wipe write is number 6.
    out_.wipe = wipe.OnSignal([this, &phase](std::size_t offset) {
      return Fails(phase(offset), AccessKind::Write, AREA_SER, offset);
    });
    out_.ser_image_after_wipe = wipe.Image();
    for (const DeviceAccess &write : out_.wipe.writes) {
      out_.accesses.push_back({phase(write.offset), write});
    }
  }

  // Both references belong to the caller and must stay alive until Run returns.
  const Machine &machine_;
  const BootFailure &fails_;
  std::uint64_t reads_ = 0;
  std::uint64_t writes_ = 0;
  BootPrediction out_;
  Byte version_ = 0;
};

} // namespace

std::string_view PostCodeText(PostCode code) {
  switch (code) {
  case PostCode::EaiaAccess:
    return "0187";
  case PostCode::SerInvalid:
    return "0188";
  case PostCode::ConInvalid:
    return "0189";
  case PostCode::MtmSerial:
    return "2200";
  case PostCode::Uuid:
    return "2201";
  case PostCode::ProductName:
    return "2202";
  }
  // Reached only by a value outside the enum. With no default case above, compilers that check
  // enum switches can point out a code added without its text.
  return "????";
}

const char *PhaseName(Phase phase) {
  switch (phase) {
  case Phase::SerLoad:
    return "SER load";
  case Phase::UsrLoad:
    return "USR load";
  case Phase::ConLoad:
    return "CON load";
  case Phase::ConInit:
    return "CON initialisation";
  case Phase::MarkerVersion:
    return "marker check's layout version read";
  case Phase::SerialVersion:
    return "serial check's layout version read";
  case Phase::WipeSlot:
    return "wipe of the slot";
  case Phase::WipeChecksum:
    return "wipe's checksum write";
  }
  return "?";
}

// validated_ is stricter than read_whole_: a SER area read to its end with a wrong area checksum
// has read_whole_ true and validated_ false.
SerWipe::SerWipe(const LoadOutcome &ser_load)
    : image_(ser_load.image), read_whole_(ser_load.read_whole),
      validated_(ser_load.status == LoadStatus::Success) {}

SerWipe::Signal SerWipe::OnSignal(const std::optional<std::size_t> &failing_offset) {
  // An empty optional equals no offset, so then no write fails.
  return OnSignal([&failing_offset](std::size_t offset) { return failing_offset == offset; });
}

// Erases one slot per call and keeps the changed image for the next, which searches what is left.
// The first failed write ends the signal. fails must hold a callable, as it is called without a
// test for empty.
SerWipe::Signal SerWipe::OnSignal(const std::function<bool(std::size_t offset)> &fails) {
  Signal signal;
  // Only an image read whole is the device's area.
  if (!read_whole_ || !SerLayoutConsistent(image_)) {
    return signal;
  }
  const Lookup slot = FindSerSlot(image_, SER_TAG_WIPE);
  if (!slot.Found()) {
    return signal;
  }
  // Set before the first write, so it is true even when that write fails and nothing was erased.
  signal.slot_found = true;
  // What the area must sum to afterwards: 0 for a valid one, the sum it has
  // now for any other, so that a corrupt area never starts to look valid.
  const Byte target = validated_ ? Byte{0} : SumBytes(image_);
  const auto write = [&](std::size_t offset, Byte value) {
    const bool failed = fails(offset);
    signal.writes.push_back({AccessKind::Write, AREA_SER, offset, value, failed});
    if (!failed) {
      image_[offset] = value;
    }
    return !failed;
  };
  // The tag last: until it is written the slot is found again.
  const std::size_t end = SerSlotEnd(image_, slot.tag_offset);
  // After a failure halfway the tag still stands, so the next signal starts again at the first
  // data byte and rewrites the zeros.
  for (std::size_t offset = slot.tag_offset + 1; offset < end; ++offset) {
    if (!write(offset, 0)) {
      return signal;
    }
  }
  if (!write(slot.tag_offset, 0)) {
    return signal;
  }
  // Bytes 0-7 are untouched, so only the area checksum changes.
  const Byte checksum =
      static_cast<Byte>(image_[AREA_OFFSET_AREA_CHECKSUM] + target - SumBytes(image_));
  signal.checksum_repaired = write(AREA_OFFSET_AREA_CHECKSUM, checksum);
  return signal;
}

// One entry per report in boot order, duplicates kept: 0187 appears twice when both the SER and
// the USR load hit a device error.
std::vector<std::string> BootPrediction::ReportCodes() const {
  std::vector<std::string> codes;
  for (const PredictedReport &report : reports) {
    codes.emplace_back(PostCodeText(report.code));
  }
  return codes;
}

namespace {

bool InEntry(const BootAccess &access) {
  return access.phase != Phase::WipeSlot && access.phase != Phase::WipeChecksum;
}

} // namespace

// Both lists are built at every boot of the fault sweep: reserved once, not
// grown access by access.
std::vector<DeviceAccess> BootPrediction::EntryAccesses() const {
  std::vector<DeviceAccess> entry;
  entry.reserve(accesses.size());
  for (const BootAccess &access : accesses) {
    if (InEntry(access)) {
      entry.push_back(access.access);
    }
  }
  return entry;
}

std::vector<DeviceAccess> BootPrediction::EntryWrites() const {
  std::vector<DeviceAccess> writes;
  for (const BootAccess &access : accesses) {
    if (InEntry(access) && access.access.kind == AccessKind::Write) {
      writes.push_back(access.access);
    }
  }
  return writes;
}

BootPrediction PredictBoot(const Machine &machine, const std::optional<BootFault> &fault) {
  if (!fault) {
    return PredictBoot(machine, BootFailure());
  }
  return PredictBoot(machine, [&fault](const AccessQuery &access) {
    // The phase is needed beside the offset: SER offset 6 can be read in SerLoad, MarkerVersion
    // and SerialVersion, and the fault hits just one of these.
    return access.phase == fault->where && access.offset == fault->offset;
  });
}

BootPrediction PredictBoot(const Machine &machine, const BootFailure &fails) {
  return Prediction(machine, fails).Run();
}

Machine MachineFromImage(std::span<const Byte> image) {
  Machine machine;
  // In the order of the Area enum, whose value is the index below.
  AreaBytes *areas[] = {&machine.ser, &machine.usr, &machine.con};
  for (Area area : kAllAreas) {
    // Example: an image of 300 bytes fills SER, gives USR its first 44 bytes and leaves CON all 0.
    // Bytes from 768 on are ignored.
    const std::size_t begin = AreaFileOffset(area);
    for (std::size_t i = 0; i < kAreaSize && begin + i < image.size(); ++i) {
      (*areas[static_cast<std::size_t>(area)])[i] = image[begin + i];
    }
  }
  return machine;
}

} // namespace eaia_model
