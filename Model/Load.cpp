// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Model/Load.h"

#include <algorithm>
#include <fmt/format.h>
#include <iterator>

namespace eaia_model {

namespace {

// Runs the accesses of one load against the device bytes and the fault.
class LoadRun {
public:
  // Holds references to the caller's objects, so the outcome is filled in place and early returns
  // in LoadArea lose nothing.
  LoadRun(Area area, const AreaBytes &device, const LoadFailure &fails, LoadOutcome &out)
      : area_(area), device_(device), fails_(fails), out_(out) {}

  // Room for `count` accesses in all, reserved once the header says how
  // many the load makes (one reserve per read would reallocate the
  // accesses for every slot; growth alone, about six times a load).
  void Expect(std::size_t count) { out_.accesses.reserve(count); }

  // Reads first..end-1; false (status DeviceError) at the first failure.
  bool Read(std::size_t first, std::size_t end) {
    for (std::size_t offset = first; offset < end; ++offset) {
      const bool failed = Fails(AccessKind::Read, offset);
      out_.accesses.push_back({AccessKind::Read, AreaSelector(area_), offset,
                               failed ? Byte{0} : device_[offset], failed});
      if (failed) {
        return Failed(fmt::format("reading offset {} failed", offset));
      }
      out_.image[offset] = device_[offset];
    }
    return true;
  }

  // Leaves the image alone: the caller has already put the value there, so after a failure the
  // image is ahead of the device.
  bool Write(std::size_t offset, Byte value) {
    const bool failed = Fails(AccessKind::Write, offset);
    out_.accesses.push_back({AccessKind::Write, AreaSelector(area_), offset, value, failed});
    return failed ? Failed(fmt::format("writing offset {} failed", offset)) : true;
  }

  // Only notes the result; LoadArea has to return by itself where the load must stop.
  void Corrupted(std::string reason) {
    out_.status = LoadStatus::VolumeCorrupted;
    out_.reason = std::move(reason);
  }

private:
  bool Fails(AccessKind kind, std::size_t offset) const { return fails_ && fails_(kind, offset); }
  // Returns false so that Read and Write can pass the failure on in one statement.
  bool Failed(std::string reason) {
    out_.status = LoadStatus::DeviceError;
    out_.reason = std::move(reason);
    return false;
  }

  Area area_;
  const AreaBytes &device_;
  const LoadFailure &fails_;
  LoadOutcome &out_;
};

} // namespace

std::vector<std::size_t> LoadOutcome::WrittenOffsets() const {
  std::vector<std::size_t> offsets;
  for (const DeviceAccess &access : accesses) {
    if (access.kind == AccessKind::Write) {
      offsets.push_back(access.offset);
    }
  }
  return offsets;
}

std::vector<DeviceAccess> LoadOutcome::Writes() const {
  std::vector<DeviceAccess> writes;
  std::copy_if(accesses.begin(), accesses.end(), std::back_inserter(writes),
               [](const DeviceAccess &access) { return access.kind == AccessKind::Write; });
  return writes;
}

std::size_t LoadOutcome::Reads() const {
  return static_cast<std::size_t>(
      std::count_if(accesses.begin(), accesses.end(),
                    [](const DeviceAccess &access) { return access.kind == AccessKind::Read; }));
}

LoadOutcome LoadArea(Area area, const AreaBytes &device, const std::optional<AccessFault> &fault) {
  if (!fault) {
    return LoadArea(area, device, LoadFailure());
  }
  // Both kind and offset must match, because a CON initialisation may write an offset that the
  // same load has read before.
  return LoadArea(area, device, [&fault](AccessKind kind, std::size_t offset) {
    return fault->kind == kind && fault->offset == offset;
  });
}

LoadOutcome LoadArea(Area area, const AreaBytes &device, const LoadFailure &fails) {
  LoadOutcome out;
  LoadRun run(area, device, fails, out);
  run.Expect(kHeaderSize);
  if (!run.Read(0, kHeaderSize)) {
    return out;
  }
  const std::string_view signature = AreaSignature(area);
  if (!std::equal(signature.begin(), signature.end(), out.image.begin())) {
    out.status = LoadStatus::NotFound;
    out.reason = fmt::format("signature is not \"{}\"", signature);
    return out;
  }
  if (SumBytes(std::span(out.image).first(AREA_HEADER_CHECKSUM_SPAN)) != 0) {
    run.Corrupted("header checksum does not validate");
    return out;
  }

  std::size_t length = out.image[AREA_OFFSET_LENGTH];
  switch (area) {
  case Area::Ser:
    if (!SerLayoutConsistent(out.image)) {
      run.Corrupted("slot layout is inconsistent");
      return out;
    }
    out.body_read = true;
    run.Expect(kAreaSize);
    // Slot after slot; together they cover every byte from 16 to 255 once.
    for (std::size_t start = kHeaderSize; start < kAreaSize;
         start += out.image[AREA_OFFSET_SLOT_SIZE]) {
      if (!run.Read(start, SerSlotEnd(out.image, start))) {
        return out;
      }
    }
    break;
  case Area::Usr:
    out.body_read = true;
    run.Expect(std::max(length, kHeaderSize));
    if (!run.Read(kHeaderSize, length)) {
      return out;
    }
    break;
  case Area::Con:
    if (length < kHeaderSize) {
      run.Corrupted(fmt::format("Length {} is shorter than the header", length));
      return out;
    }
    out.body_read = true;
    if (length == kHeaderSize) {
      length = CON_EMPTY_AREA_LENGTH;
      out.image[AREA_OFFSET_LENGTH] = static_cast<Byte>(length);
    }
    run.Expect(length + std::size(kConInitOffsets));
    if (!run.Read(kHeaderSize, length)) {
      return out;
    }
    if (out.image[kHeaderSize] == 0 && length >= kHeaderSize + TLV_RECORD_HEADER_SIZE) {
      out.con_initialised = true;
      AreaBytes &image = out.image;
      image[kHeaderSize] = CON_TAG_UUID;
      image[kHeaderSize + 1] = CON_UUID_RECORD_LENGTH;
      FixChecksums(image, length);
      for (std::size_t offset : kConInitOffsets) {
        if (!run.Write(offset, image[offset])) {
          out.read_whole = true;
          return out;
        }
      }
    }
    break;
  }
  out.read_whole = true;
  if (SumBytes(out.image) != 0) {
    run.Corrupted("area checksum does not validate");
  }
  return out;
}

std::size_t ConHobDataSize(std::uint16_t hob_length) {
  // Wraps modulo 65536 for a length under 24: 20 gives 65532, a size that ImportedConImage turns
  // down.
  return static_cast<std::uint16_t>(hob_length - 24U);
}

AreaBytes ImportedConImage(std::span<const Byte> hob_data) {
  AreaBytes image{};
  // Data longer than an area is dropped whole rather than cut: 300 bytes give an image of zeros.
  // Shorter data is filled up with zeros.
  if (!hob_data.empty() && hob_data.size() <= kAreaSize) {
    std::copy(hob_data.begin(), hob_data.end(), image.begin());
  }
  return image;
}

std::string_view LoadStatusName(LoadStatus status) {
  switch (status) {
  case LoadStatus::Success:
    return "EFI_SUCCESS";
  case LoadStatus::DeviceError:
    return "EFI_DEVICE_ERROR";
  case LoadStatus::NotFound:
    return "EFI_NOT_FOUND";
  case LoadStatus::VolumeCorrupted:
    return "EFI_VOLUME_CORRUPTED";
  }
  return "?";
}

EFI_STATUS ToEfiStatus(LoadStatus status) {
  switch (status) {
  case LoadStatus::Success:
    return EFI_SUCCESS;
  case LoadStatus::DeviceError:
    return EFI_DEVICE_ERROR;
  case LoadStatus::NotFound:
    return EFI_NOT_FOUND;
  case LoadStatus::VolumeCorrupted:
    return EFI_VOLUME_CORRUPTED;
  }
  // Reached only by a value outside the enum.
  return EFI_UNSUPPORTED;
}

} // namespace eaia_model
