// SPDX-License-Identifier: BSD-2-Clause-Patent
// Running one boot of the driver in the host firmware, then the lookups and
// signals of other components, and collecting what the platform's trace
// shows into a BootOutcome, one function per part.
#include "Boot.h"

#include <algorithm>
#include <fmt/format.h>
#include <memory>

#include "BootRunChild.h"
#include "Errors.h"
#include "HostFirmware/HostFirmware.h"

namespace eaia {

// Everything hangs on one CompletedBoot, which RunBootWatched fills and uses in a fixed order:
// load the image, create and set up the platform, start the driver's entry, mark the trace, run
// the requested actions, and only then collect. The Collect functions therefore see the effects of
// the boot and the actions together, and tell the two apart by comparing an entry's sequence
// number with after_mark. They read the trace for what happened and the platform itself for the
// state it ended in.
bool BootOutcome::Reported(const std::string &code) const {
  return std::any_of(reports.begin(), reports.end(),
                     [&code](const ReportRecord &r) { return r.code == code; });
}

namespace {

using hostfw::Actor;
using hostfw::DeviceAccess;
using hostfw::TraceEntry;

// A selector that is none of the known areas becomes its own key in hex, such as "0x1F", so an
// access to it is still recorded and counted.
std::string AreaKeyOf(UINT32 selector) {
  const auto area = AreaFromSelector(selector);
  return area ? std::string(AreaKey(*area)) : fmt::format("0x{:X}", selector);
}

std::string Ascii(const std::u16string &text) {
  std::string out;
  for (char16_t c : text) {
    // Keeps 0x20 to 0x7E. Each other UTF-16 unit becomes one '?', so the result is as long as the
    // input and a surrogate pair shows as two.
    out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  return out;
}

// Efi and Host force one loader; Auto leaves the choice to LoadDriverImage.
std::unique_ptr<hostfw::DriverImage> LoadImage(const BootRequest &request) {
  try {
    switch (request.driver_kind) {
    case DriverKind::Efi:
      return std::make_unique<hostfw::PeImage>(request.driver_path);
    case DriverKind::Host:
      return std::make_unique<hostfw::SharedObjectImage>(request.driver_path);
    case DriverKind::Auto:
      return hostfw::LoadDriverImage(request.driver_path);
    }
  } catch (const std::exception &error) {
    // Turns whatever standard exception the loader throws into a ToolError that names the path and
    // carries the exit status.
    throw ToolError(kExitBootFailed, fmt::format("{}: cannot load the driver image: {}",
                                                 request.driver_path, error.what()));
  }
  // Reached only for a kind outside the cases above, since each of them returns or throws.
  return nullptr;
}

// Each fault is added to the same plan independently, so one request can combine several kinds.
// Areas are translated to the selectors the device is addressed by.
hostfw::FaultPlan MakeFaultPlan(const DeviceFaults &faults) {
  hostfw::FaultPlan plan;
  for (std::uint64_t n : faults.fail_read_numbers) {
    plan.FailNthRead(n);
  }
  for (std::uint64_t n : faults.fail_write_numbers) {
    plan.FailNthWrite(n);
  }
  for (const auto &[area, offset] : faults.fail_at) {
    plan.FailAt(AreaSelector(area), offset);
  }
  for (const auto &[area, offset] : faults.fail_read_at) {
    plan.FailReadAt(AreaSelector(area), offset);
  }
  for (const auto &[area, offset] : faults.fail_write_at) {
    plan.FailWriteAt(AreaSelector(area), offset);
  }
  // Tests whether a start was given, not its value, so a start of 0 is passed on too.
  if (faults.fail_reads_from) {
    plan.FailReadsFrom(*faults.fail_reads_from);
  }
  for (Area area : faults.fail_areas) {
    plan.FailArea(AreaSelector(area));
  }
  if (faults.fail_all_reads) {
    plan.FailEveryRead();
  }
  if (faults.fail_all_writes) {
    plan.FailEveryWrite();
  }
  return plan;
}

// The initializer follows the field order of AccessRecord. The three bools (after, by_driver,
// write) sit side by side, so a swapped pair would still compile and mislabel accesses.
AccessRecord Access(const TraceEntry &entry, const DeviceAccess &access, bool after) {
  return {entry.Seq,
          after,
          entry.By == Actor::Driver,
          access.Kind == hostfw::AccessKind::Write,
          AreaKeyOf(access.Area),
          access.Offset,
          access.Value,
          hostfw::StatusName(access.Status)};
}

// Reads and writes per area of one phase, and what they cost at the given latencies.
AccessCounts Counts(const std::vector<AccessRecord> &accesses, bool after, double read_us,
                    double write_us) {
  AccessCounts counts;
  for (const AccessRecord &access : accesses) {
    if (access.after != after) {
      continue;
    }
    // The conditional picks the map itself, not a copy, so the increment lands in counts. A hex
    // key that is not there yet starts at 0.
    ++(access.write ? counts.writes : counts.reads)[access.area];
    ++(access.write ? counts.write_total : counts.read_total);
  }
  // Latencies are in microseconds and the result in milliseconds: 768 reads at 100 and 2 writes at
  // 5000 give (76800 + 10000) / 1000 = 86.8.
  counts.time_ms = (static_cast<double>(counts.read_total) * read_us +
                    static_cast<double>(counts.write_total) * write_us) /
                   1000.0;
  return counts;
}

// One lookup through the installed protocol, as another component calls it.
ActionRecord RunGet(hostfw::Platform &platform, const PostBootAction &action) {
  ActionRecord out;
  out.kind = ActionRecord::Kind::Get;
  out.area = action.area;
  out.tag = action.tag;
  // An unknown tag only leaves tag_name unset. The lookup still goes ahead, so the driver's answer
  // to such a tag is observed.
  if (const TagInfo *info = FindTag(action.area, action.tag)) {
    out.tag_name = std::string(info->name);
  }
  auto *protocol = platform.LocateProtocol<ASSET_AREA_PROTOCOL>(hostfw::kAssetAreaProtocolGuid);
  if (protocol == nullptr) {
    // located stays false here, which tells a missing protocol from a lookup that itself returned
    // EFI_NOT_FOUND.
    out.status = "EFI_NOT_FOUND";
    return out;
  }
  out.located = true;
  const UINT8 *data = nullptr;
  UINTN size = 0;
  EFI_STATUS status = EFI_SUCCESS;
  switch (action.area) {
  case Area::Ser:
    status = protocol->GetSerRecord(protocol, action.tag, &data, &size);
    break;
  case Area::Usr:
    status = protocol->GetUsrRecord(protocol, action.tag, &data, &size);
    break;
  case Area::Con:
    status = protocol->GetConRecord(protocol, action.tag, &data, &size);
    break;
  }
  out.status = hostfw::StatusName(status);
  if (EFI_ERROR(status)) {
    // After an error, size and data stay unset; what the call left in its output arguments is not
    // read.
    return out;
  }
  // Kept exactly as returned. For SER a size of 5 means 4 data bytes and 1 means none; 0 is
  // handled apart because the unsigned size - 1 would wrap around.
  out.size = size;
  // SER: Size counts the tag byte; the data behind Data is one byte shorter.
  out.data_bytes = action.area == Area::Ser ? (size == 0 ? 0 : size - 1) : size;
  // The size comes from the driver, so at most one area's worth is copied; data_bytes keeps the
  // full claim.
  const std::size_t shown = std::min<std::size_t>(out.data_bytes, kAreaSize);
  out.data.assign(data, data + shown);
  return out;
}

// Unlike RunGet, this stores the value whatever the status, so after a failed call it is 0 unless
// the driver wrote something else.
ActionRecord RunGetValue(hostfw::Platform &platform) {
  ActionRecord out;
  out.kind = ActionRecord::Kind::GetValue;
  auto *protocol = platform.LocateProtocol<ASSET_AREA_PROTOCOL>(hostfw::kAssetAreaProtocolGuid);
  if (protocol == nullptr) {
    out.status = "EFI_NOT_FOUND";
    return out;
  }
  out.located = true;
  UINT32 value = 0;
  out.status = hostfw::StatusName(protocol->GetConValue(protocol, &value));
  out.value = value;
  return out;
}

// Returns the device writes traced from mark on, whoever made them; by_driver in each record says
// which were the driver's. They are flagged as after the boot because only the actions use this.
std::vector<AccessRecord> DeviceWritesSince(const hostfw::TraceLog &trace, std::uint64_t mark) {
  std::vector<AccessRecord> writes;
  for (const TraceEntry &entry : trace.EntriesOf<DeviceAccess>(mark)) {
    const DeviceAccess &access = *entry.As<DeviceAccess>();
    if (access.Kind == hostfw::AccessKind::Write) {
      writes.push_back(Access(entry, access, true));
    }
  }
  return writes;
}

// A boot that ran: the platform and the image stay alive while it is read.
struct CompletedBoot {
  // Declared first, destroyed last: nothing can call into the image once the platform is gone.
  std::unique_ptr<hostfw::DriverImage> image;
  std::unique_ptr<hostfw::Platform> platform;
  std::uint32_t revision = 0;
  std::uint64_t hob_data_size = 0;
  std::uint64_t after_mark = 0; // first trace entry after the entry returned
};

// Needs run.revision and run.platform set, and must run before the image starts. All choices are
// gathered in one setup and applied in a single call.
void PreparePlatform(const BootRequest &request, CompletedBoot &run) {
  hostfw::PlatformSetup setup;
  setup.Revision = run.revision;
  setup.ShortBootServicesTable = request.short_boot_table;
  for (Area area : kAllAreas) {
    // The image must hold kAreaSize bytes from each area's file offset by now.
    const auto from = request.image.begin() + static_cast<std::ptrdiff_t>(AreaFileOffset(area));
    std::copy(from, from + kAreaSize, setup.Areas[static_cast<std::size_t>(area)].begin());
  }
  setup.Faults = MakeFaultPlan(request.faults);
  setup.Settings = {request.settings.begin(), request.settings.end()};
  setup.AssetDevice = !request.no_asset_device;
  setup.PostErrorLog = !request.no_error_log;
  setup.PlatformSettings = !request.no_settings;
  setup.Smbios = !request.no_smbios;
  setup.SmbiosAddFails = request.smbios_add_fails;
  setup.InstallFails = request.install_fails;
  setup.FailAllocations = request.pool_fail_numbers;
  setup.FailAllAllocations = request.pool_fail_all;
  // Goes by the path, not the content, so an empty HOB file still produces a HOB. Without a path
  // hob_data_size stays 0.
  if (request.hob_path) {
    setup.ConImageHob = request.hob;
    run.hob_data_size = hostfw::HobList::ConImageHobDataSize(request.hob.size());
  }
  hostfw::ApplySetup(*run.platform, setup);
}

void RunActions(const BootRequest &request, CompletedBoot &run, BootOutcome &outcome) {
  hostfw::Platform &platform = *run.platform;
  // Counts across all actions: a wipe action with count 2 followed by one with count 1 yields
  // signals 1, 2 and 3.
  unsigned wipe_signals = 0;
  for (const PostBootAction &action : request.actions) {
    switch (action.kind) {
    case PostBootAction::Kind::Get:
      outcome.after_boot.push_back(RunGet(platform, action));
      break;
    case PostBootAction::Kind::GetValue:
      outcome.after_boot.push_back(RunGetValue(platform));
      break;
    case PostBootAction::Kind::SignalWipe:
      for (unsigned i = 0; i < action.count; ++i) {
        // A fresh mark before each signal, so a record holds only the writes that followed its own
        // signal.
        const std::uint64_t mark = platform.Trace().Mark();
        platform.SignalGroup(hostfw::kSerWipeEventGroupGuid);
        ActionRecord signal;
        signal.kind = ActionRecord::Kind::SignalWipe;
        signal.signal = ++wipe_signals;
        signal.device_writes = DeviceWritesSince(platform.Trace(), mark);
        outcome.after_boot.push_back(std::move(signal));
      }
      break;
    case PostBootAction::Kind::ReadyToBoot: {
      const std::uint64_t mark = platform.Trace().Mark();
      platform.SignalGroup(hostfw::kReadyToBootEventGroupGuid);
      ActionRecord ready;
      ready.kind = ActionRecord::Kind::ReadyToBoot;
      for (const TraceEntry &entry : platform.Trace().EntriesOf<hostfw::EventClosed>(mark)) {
        // Events closed by anyone other than the driver are not counted.
        ready.events_closed_by_driver += entry.By == Actor::Driver ? 1 : 0;
      }
      ready.device_writes = DeviceWritesSince(platform.Trace(), mark);
      outcome.after_boot.push_back(std::move(ready));
      break;
    }
    }
  }
}

void CollectReports(const CompletedBoot &run, BootOutcome &outcome) {
  for (const TraceEntry &entry : run.platform->Trace().EntriesOf<hostfw::ErrorLogCall>()) {
    const auto &call = *entry.As<hostfw::ErrorLogCall>();
    // The code is the low 16 bits of the value as four uppercase hex digits: 0x03040187 gives
    // "0187". BootOutcome::Reported compares with exactly this form.
    outcome.reports.push_back({entry.Seq, entry.Seq >= run.after_mark,
                               fmt::format("{:04X}", call.CodeValue & 0xFFFFU), Ascii(call.Message),
                               call.CodeType, call.CodeValue, call.LogArg3, call.LogArg4,
                               call.Reserved, call.LogTag, call.LogExtra});
  }
}

void CollectSettings(const CompletedBoot &run, BootOutcome &outcome) {
  hostfw::Platform &platform = *run.platform;
  for (const TraceEntry &entry : platform.Trace().EntriesOf<hostfw::SettingRead>()) {
    const auto &read = *entry.As<hostfw::SettingRead>();
    // Reads carry no status, so that field stays empty.
    outcome.setting_reads.push_back({entry.Seq, read.Id, read.Value, {}});
  }
  for (const TraceEntry &entry : platform.Trace().EntriesOf<hostfw::SettingWrite>()) {
    const auto &write = *entry.As<hostfw::SettingWrite>();
    outcome.setting_writes.push_back(
        {entry.Seq, write.Id, write.Value, hostfw::StatusName(write.Status)});
  }
  // Taken from the platform after the actions, so changes they caused are included.
  for (const auto &[id, value] : platform.Settings().Values()) {
    outcome.final_settings[id] = value;
  }
  outcome.serial_valid = platform.Settings().Get(SETTING_SERIAL_VALID);
}

void CollectDevice(const BootRequest &request, const CompletedBoot &run, BootOutcome &outcome) {
  for (const TraceEntry &entry : run.platform->Trace().EntriesOf<DeviceAccess>()) {
    outcome.accesses.push_back(
        Access(entry, *entry.As<DeviceAccess>(), entry.Seq >= run.after_mark));
  }
  outcome.read_latency_us = request.byte_latency_us;
  // Without a write latency of their own, writes cost as much as reads.
  outcome.write_latency_us = request.write_latency_us.value_or(request.byte_latency_us);
  // Both counts are derived from outcome.accesses, which must be complete by here.
  outcome.boot_counts =
      Counts(outcome.accesses, false, outcome.read_latency_us, outcome.write_latency_us);
  outcome.after_counts =
      Counts(outcome.accesses, true, outcome.read_latency_us, outcome.write_latency_us);
}

void CollectSmbios(const CompletedBoot &run, BootOutcome &outcome) {
  hostfw::Platform &platform = *run.platform;
  for (const TraceEntry &entry : platform.Trace().EntriesOf<hostfw::SmbiosAdd>()) {
    const auto &add = *entry.As<hostfw::SmbiosAdd>();
    outcome.smbios_adds.push_back({entry.Seq, hostfw::StatusName(add.Status), add.RequestedHandle,
                                   add.AssignedHandle, add.Bytes});
  }
  // The adds above are the calls made, with their statuses; these are the structures the platform
  // holds at the end.
  for (const auto &s : platform.Smbios().Structures()) {
    outcome.smbios_structures.push_back({s.Type(), s.Handle, s.Length(), s.Bytes});
  }
}

void CollectProtocolAndEvents(const CompletedBoot &run, BootOutcome &outcome) {
  hostfw::Platform &platform = *run.platform;
  const hostfw::TraceLog &trace = platform.Trace();
  for (const TraceEntry &entry : trace.EntriesOf<hostfw::ProtocolInstalled>()) {
    const auto &install = *entry.As<hostfw::ProtocolInstalled>();
    // Only the driver's own installs are listed, failed ones included, with their status.
    if (entry.By == Actor::Driver) {
      outcome.installs.push_back({entry.Seq, hostfw::GuidName(install.Protocol), install.NewHandle,
                                  hostfw::StatusName(install.Status)});
    }
  }
  // Asks for the state after the actions, so it can differ from what the install records suggest.
  outcome.protocol_installed =
      !platform.HandlesWithProtocol(hostfw::kAssetAreaProtocolGuid).empty();
  for (const hostfw::EventInfo &event : platform.Events()) {
    if (event.CreatedBy == Actor::Driver) {
      outcome.events.push_back(
          {event.Group ? std::optional(hostfw::GuidName(*event.Group)) : std::nullopt,
           hostfw::TplName(event.Tpl), event.Type, event.Closed, event.NotifyCount});
    }
  }
  // Failed creations are picked out of the trace, where the returned status is recorded.
  for (const TraceEntry &entry : trace.EntriesOf<hostfw::EventCreated>()) {
    const auto &created = *entry.As<hostfw::EventCreated>();
    if (entry.By == Actor::Driver && EFI_ERROR(created.Status)) {
      outcome.failed_creates.push_back(
          {created.Group ? std::optional(hostfw::GuidName(*created.Group)) : std::nullopt,
           hostfw::StatusName(created.Status)});
    }
  }
}

// Copies the records, so a list taken right after the boot keeps its content while the actions
// run.
std::vector<PoolRecord> Pool(const std::vector<hostfw::PoolAllocation> &pool) {
  std::vector<PoolRecord> out;
  for (const auto &allocation : pool) {
    out.push_back({allocation.Size, allocation.Number});
  }
  return out;
}

// The EAIA after the boot and the actions: the changed bytes, all 768 bytes for --save.
void CollectEaia(const BootRequest &request, const CompletedBoot &run, BootOutcome &outcome,
                 std::vector<Byte> &final_image) {
  final_image.assign(kImageSize, 0);
  for (Area area : kAllAreas) {
    const auto &bytes = run.platform->Device().Area(AreaSelector(area));
    for (std::size_t i = 0; i < kAreaSize; ++i) {
      const Byte before = request.image[AreaFileOffset(area) + i];
      final_image[AreaFileOffset(area) + i] = bytes[i];
      // Compares the first and last values only: a byte written and then restored is missing here,
      // though its writes are in outcome.accesses.
      if (bytes[i] != before) {
        outcome.changed_bytes.push_back({std::string(AreaKey(area)), i, before, bytes[i]});
      }
    }
    outcome.areas_after[std::string(AreaKey(area))] = {bytes.begin(), bytes.end()};
  }
}

void CollectProblemsAndTrace(const BootRequest &request, const CompletedBoot &run,
                             BootOutcome &outcome) {
  const hostfw::TraceLog &trace = run.platform->Trace();
  for (const auto &call : trace.UnexpectedCalls()) {
    outcome.platform_problems.push_back(fmt::format("unexpected call of {} position {} ({})",
                                                    call.Table, call.Position, call.Name));
  }
  for (const auto &fault : trace.Faults()) {
    outcome.platform_problems.push_back(fmt::format("platform fault: {}", fault.What));
  }
  // Left unset when not asked for, which differs from a trace that is empty.
  if (request.want_trace) {
    std::vector<TraceLine> lines;
    for (const TraceEntry &entry : trace.Entries()) {
      lines.push_back({entry.Seq, entry.By == Actor::Driver, hostfw::KindName(entry.Event),
                       hostfw::Describe(entry.Event)});
    }
    outcome.trace = std::move(lines);
  }
}

} // namespace

// Matches the exact spelling, so "2.7" gives no value.
std::optional<std::uint32_t> RevisionValue(const std::string &text) {
  if (text == "1.10") {
    return EFI_1_10_SYSTEM_TABLE_REVISION;
  }
  if (text == "2.0" || text == "2.00") {
    return EFI_2_00_SYSTEM_TABLE_REVISION;
  }
  if (text == "2.70") {
    return EFI_2_70_SYSTEM_TABLE_REVISION;
  }
  return std::nullopt;
}

BootResult RunBoot(const BootRequest &request) {
  return RunBootWatched(request, nullptr);
}

// The callback may be empty; RunBoot passes none.
BootResult RunBootWatched(const BootRequest &request, const BootStarting &starting) {
  CompletedBoot run;
  // A revision text that is not recognised runs as 2.70.
  run.revision = RevisionValue(request.revision).value_or(EFI_2_70_SYSTEM_TABLE_REVISION);
  run.image = LoadImage(request);
  run.platform = std::make_unique<hostfw::Platform>();
  PreparePlatform(request, run);
  BootResult result;
  BootOutcome &outcome = result.outcome;
  if (starting) {
    // Called once the platform is set up and just before the entry. RunChild uses it to note the
    // platform and the image's address range, which its signal handler needs if the driver dies.
    starting(*run.platform, *run.image);
  }
  outcome.entry_status = run.platform->StartImage(*run.image);
  // Must directly follow the entry: taken later, entries from the actions would count as part of
  // the boot.
  run.after_mark = run.platform->Trace().Mark();
  // Taken before the actions, which may allocate or free pool themselves; pool_outstanding below
  // is the same list after them.
  outcome.pool_outstanding_after_boot = Pool(run.platform->OutstandingAllocations());
  RunActions(request, run, outcome);

  outcome.revision_value = run.revision;
  outcome.hob_data_size = run.hob_data_size;
  CollectReports(run, outcome);
  CollectSettings(run, outcome);
  CollectDevice(request, run, outcome);
  CollectSmbios(run, outcome);
  CollectProtocolAndEvents(run, outcome);
  outcome.pool_allocations = run.platform->AllocationCount();
  outcome.pool_outstanding = Pool(run.platform->OutstandingAllocations());
  outcome.debug_lines = run.platform->StatusCodes().DriverDebugLines();
  CollectEaia(request, run, outcome, result.final_image);
  CollectProblemsAndTrace(request, run, outcome);
  result.smbios_dump = run.platform->Smbios().DmiDump();
  return result;
}

} // namespace eaia
