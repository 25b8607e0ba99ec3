// SPDX-License-Identifier: BSD-2-Clause-Patent
// What a boot of the driver must do, worked out from the EAIA bytes, the CON
// image HOB, the platform and the one device access that fails: the device
// accesses of the entry in their order, the POST error reports, the
// serial-valid setting, the SMBIOS structure, what the lookups answer
// afterwards, and what a wipe signal writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Model/Format.h"
#include "Model/Load.h"
#include "Model/Lookup.h"

namespace eaia_model {

// The six POST errors, in the order of the driver's table.
enum class PostCode { EaiaAccess, SerInvalid, ConInvalid, MtmSerial, Uuid, ProductName };
// The six in table order, and the three of the identity checks: the one list
// the tool's output and the fuzzers take them from.
inline constexpr PostCode kPostCodes[] = {PostCode::EaiaAccess, PostCode::SerInvalid,
                                          PostCode::ConInvalid, PostCode::MtmSerial,
                                          PostCode::Uuid,       PostCode::ProductName};
inline constexpr PostCode kIdentityPostCodes[] = {PostCode::MtmSerial, PostCode::Uuid,
                                                  PostCode::ProductName};
// "0187", "0188", "0189", "2200", "2201", "2202".
std::string_view PostCodeText(PostCode code);

struct PredictedReport {
  PostCode code;
  std::string why;
};

// Where a device access belongs in a boot.
enum class Phase {
  SerLoad,       // reads of SER 0..255 (or the header)
  UsrLoad,       // reads of USR
  ConLoad,       // reads of CON
  ConInit,       // the empty-CON initialisation writes (17, 8, 4, 7, 16)
  MarkerVersion, // the marker check's read of SER offset 6
  SerialVersion, // the serial check's read of SER offset 6
  WipeSlot,      // the wipe's writes of zero over the 0xCC slot
  WipeChecksum,  // the wipe's write of the repaired area checksum
};
const char *PhaseName(Phase phase);

// The access that fails: its phase and offset.
struct BootFault {
  Phase where;
  std::size_t offset;
};

struct BootAccess {
  Phase phase;
  DeviceAccess access;
};

// The machine a boot runs on.
struct Machine {
  AreaBytes ser{}, usr{}, con{};
  std::optional<std::vector<Byte>> hob; // the CON image HOB's data, when there is one
  bool skip_checks = false;             // setting 0x16D is nonzero
  bool settings_present = true;         // without the service nothing is stored
  bool pool_available = true;
  bool smbios_present = true;
};

// The SER image as the wipe finds it after start-up, and what each wipe
// signal does to it and to the device. A SER area read whole gets its first
// 0xCC slot erased (the data bytes ascending, the tag last) and offset 8
// written so that the area sums to 0 (it validated) or keeps the byte sum it
// had (it did not); one not read whole gets nothing. The image follows the
// device: a byte changes only when its write succeeded.
class SerWipe {
public:
  explicit SerWipe(const LoadOutcome &ser_load);

  struct Signal {
    std::vector<DeviceAccess> writes; // in order; a failed one is the last
    bool slot_found = false;          // a 0xCC slot was found and its erasure begun
    bool checksum_repaired = false;   // the area checksum was written back
  };
  // One signal of the wipe group; the write at failing_offset (if any) fails.
  Signal OnSignal(const std::optional<std::size_t> &failing_offset = std::nullopt);
  // The same with any set of failing writes: fails is asked once for each
  // write, with its offset, in order.
  Signal OnSignal(const std::function<bool(std::size_t offset)> &fails);

  const AreaBytes &Image() const { return image_; }
  bool Allowed() const { return read_whole_; }

private:
  AreaBytes image_;
  bool read_whole_; // the SER area was read whole at start-up: the image is the device's
  bool validated_;  // ... and it validated
};

struct SmbiosOutcome {
  bool published = false;
  std::vector<Byte> structure; // the 15 bytes handed to Add, when the record allows it
  std::string why;             // why nothing was published
};

struct BootPrediction {
  LoadOutcome ser, usr;
  std::optional<LoadOutcome> con;                  // absent when the CON image comes from the HOB
  AreaBytes ser_image{}, usr_image{}, con_image{}; // the driver's images after the entry
  std::vector<BootAccess> accesses;                // the entry's, then one wipe signal's
  std::vector<PredictedReport> reports;
  bool marker_present = false;
  bool checks_run = false;   // neither the skip setting nor the marker stopped them
  bool serial_valid = false; // setting 0x227 ends as 1
  SmbiosOutcome smbios;
  std::uint32_t con_value = 0;
  SerWipe::Signal wipe;             // one wipe signal after the entry
  AreaBytes ser_image_after_wipe{}; // the SER image after that signal

  std::vector<std::string> ReportCodes() const;
  std::vector<DeviceAccess> EntryWrites() const;
  std::vector<DeviceAccess> EntryAccesses() const;
};

// A boot: the entry, then one wipe signal (before ReadyToBoot).
BootPrediction PredictBoot(const Machine &machine,
                           const std::optional<BootFault> &fault = std::nullopt);

// One access as the boot makes it, for deciding whether it fails: where it
// belongs, what it is, and its 1-based number among the boot's accesses of
// its kind (as a device counts them).
struct AccessQuery {
  Phase phase;
  AccessKind kind;
  std::uint32_t area;
  std::size_t offset;
  std::uint64_t number;
};
using BootFailure = std::function<bool(const AccessQuery &)>;
// The same boot with any set of failing accesses (a fault plan, a device
// that dies mid-boot): fails is asked once for each access, in order.
BootPrediction PredictBoot(const Machine &machine, const BootFailure &fails);

// A machine from a 768-byte EAIA image (SER, USR, CON); missing bytes are 0.
Machine MachineFromImage(std::span<const Byte> image);

} // namespace eaia_model
