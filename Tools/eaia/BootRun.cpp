// Running one boot of the driver in the host firmware, then the lookups and
// signals of other components, and building the boot's JSON document from
// the platform's trace, one function per section.
#include "Boot.h"

#include <algorithm>
#include <fmt/format.h>
#include <memory>

#include "Errors.h"
#include "HostFirmware/HostFirmware.h"
#include "Show.h"

namespace eaia {

namespace {

using hostfw::Actor;
using hostfw::DeviceAccess;
using hostfw::TraceEntry;

std::string Hex2(unsigned value) {
  return fmt::format("0x{:02X}", value);
}
std::string Hex3(unsigned value) {
  return fmt::format("0x{:03X}", value);
}
std::string StatusValue(EFI_STATUS status) {
  return fmt::format("0x{:016X}", status);
}

Json StatusJson(EFI_STATUS status) {
  return {{"name", hostfw::StatusName(status)}, {"value", StatusValue(status)}};
}

std::string AreaKeyOf(UINT32 selector) {
  const auto area = AreaFromSelector(selector);
  return area ? std::string(AreaKey(*area)) : fmt::format("0x{:X}", selector);
}

std::string Ascii(const std::u16string &text) {
  std::string out;
  for (char16_t c : text) {
    out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  return out;
}

std::string ActorName(Actor actor) {
  return actor == Actor::Driver ? "driver" : "firmware";
}

std::string TplText(EFI_TPL tpl) {
  return hostfw::TplName(tpl);
}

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
    throw ToolError(kExitBootFailed, fmt::format("{}: cannot load the driver image: {}",
                                                 request.driver_path, error.what()));
  }
  return nullptr;
}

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
  if (faults.fail_all_reads) {
    plan.FailEveryRead();
  }
  if (faults.fail_all_writes) {
    plan.FailEveryWrite();
  }
  return plan;
}

Json InputsJson(const BootRequest &request, std::uint32_t revision) {
  Json settings = Json::object();
  for (const auto &[id, value] : request.settings) {
    settings[Hex3(id)] = value;
  }
  Json absent = Json::array();
  if (request.no_asset_device) {
    absent.push_back("asset-device");
  }
  if (request.no_error_log) {
    absent.push_back("error-log");
  }
  if (request.no_settings) {
    absent.push_back("settings");
  }
  if (request.no_smbios) {
    absent.push_back("smbios");
  }
  Json fail_at = Json::array();
  for (const auto &[area, offset] : request.faults.fail_at) {
    fail_at.push_back({{"area", AreaKey(area)}, {"offset", offset}});
  }
  const char *kind = request.driver_kind == DriverKind::Efi    ? "efi"
                     : request.driver_kind == DriverKind::Host ? "host"
                                                               : "auto";
  return {
      {"image", request.image_path},
      {"hob", request.hob_path ? Json(*request.hob_path) : Json(nullptr)},
      {"hob_size", request.hob_path ? Json(request.hob.size()) : Json(nullptr)},
      {"scenario", request.scenario_path ? Json(*request.scenario_path) : Json(nullptr)},
      {"driver", request.driver_path},
      {"driver_kind", kind},
      {"revision", request.revision},
      {"revision_value", fmt::format("0x{:08X}", revision)},
      {"settings", settings},
      {"services_absent", absent},
      {"smbios_add_fails", request.smbios_add_fails},
      {"install_fails", request.install_fails},
      {"pool_fail", {{"numbers", request.pool_fail_numbers}, {"all", request.pool_fail_all}}},
      {"faults",
       {{"fail_read", request.faults.fail_read_numbers},
        {"fail_write", request.faults.fail_write_numbers},
        {"fail_at", fail_at},
        {"fail_reads", request.faults.fail_all_reads},
        {"fail_writes", request.faults.fail_all_writes}}},
  };
}

Json AccessJson(const TraceEntry &entry, const DeviceAccess &access, const char *phase) {
  return {{"seq", entry.Seq},
          {"phase", phase},
          {"by", ActorName(entry.By)},
          {"kind", access.Kind == hostfw::AccessKind::Read ? "read" : "write"},
          {"area", AreaKeyOf(access.Area)},
          {"offset", access.Offset},
          {"value", access.Value},
          {"status", hostfw::StatusName(access.Status)}};
}

// Reads and writes per area, and what they cost at the given latencies.
Json CountsJson(const Json &accesses, const std::string &phase, double read_us, double write_us) {
  Json reads = {{"ser", 0}, {"usr", 0}, {"con", 0}};
  Json writes = {{"ser", 0}, {"usr", 0}, {"con", 0}};
  std::size_t read_total = 0;
  std::size_t write_total = 0;
  for (const Json &access : accesses) {
    if (!phase.empty() && access["phase"] != phase) {
      continue;
    }
    const std::string area = access["area"];
    Json &counts = access["kind"] == "read" ? reads : writes;
    counts[area] = counts.value(area, 0) + 1;
    (access["kind"] == "read" ? read_total : write_total) += 1;
  }
  const double time_us =
      static_cast<double>(read_total) * read_us + static_cast<double>(write_total) * write_us;
  return {{"reads", reads},
          {"writes", writes},
          {"read_total", read_total},
          {"write_total", write_total},
          {"time_ms", time_us / 1000.0}};
}

Json SmbiosStructureJson(const hostfw::SmbiosStructure &s) {
  return {{"type", s.Type()},
          {"handle", s.Handle},
          {"length", s.Length()},
          {"bytes_hex", HexBytes(s.Bytes)}};
}

Json AreasHex(hostfw::AssetDevice &device) {
  Json out = Json::object();
  for (Area area : kAllAreas) {
    out[std::string(AreaKey(area))] = HexBytes(device.Area(AreaSelector(area)));
  }
  return out;
}

// One lookup through the installed protocol, as another component calls it.
Json RunGet(hostfw::Platform &platform, const PostBootAction &action) {
  Json out = {{"action", "get"},
              {"area", AreaKey(action.area)},
              {"tag", action.tag},
              {"tag_hex", Hex2(action.tag)}};
  const TagInfo *info = FindTag(action.area, action.tag);
  out["tag_name"] = info ? Json(std::string(info->name)) : Json(nullptr);
  auto *protocol = platform.LocateProtocol<ASSET_AREA_PROTOCOL>(hostfw::kAssetAreaProtocolGuid);
  if (protocol == nullptr) {
    out["status"] = "EFI_NOT_FOUND";
    out["located"] = false;
    return out;
  }
  out["located"] = true;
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
  out["status"] = hostfw::StatusName(status);
  if (EFI_ERROR(status)) {
    return out;
  }
  out["size"] = size;
  // SER: Size counts the tag byte; the data behind Data is one byte shorter.
  const std::size_t data_bytes = action.area == Area::Ser ? (size == 0 ? 0 : size - 1) : size;
  const std::size_t shown = std::min<std::size_t>(data_bytes, kAreaSize);
  const std::span<const Byte> bytes(data, shown);
  out["data_bytes"] = data_bytes;
  out["data_hex"] = HexBytes(bytes);
  out["data_text"] = PrintableText(bytes);
  return out;
}

Json RunGetValue(hostfw::Platform &platform) {
  Json out = {{"action", "get-value"}};
  auto *protocol = platform.LocateProtocol<ASSET_AREA_PROTOCOL>(hostfw::kAssetAreaProtocolGuid);
  if (protocol == nullptr) {
    out["status"] = "EFI_NOT_FOUND";
    out["located"] = false;
    return out;
  }
  out["located"] = true;
  UINT32 value = 0;
  const EFI_STATUS status = protocol->GetConValue(protocol, &value);
  out["status"] = hostfw::StatusName(status);
  out["value"] = value;
  return out;
}

Json DeviceWritesSince(const hostfw::TraceLog &trace, std::uint64_t mark) {
  Json writes = Json::array();
  for (const TraceEntry &entry : trace.EntriesOf<DeviceAccess>(mark)) {
    const DeviceAccess &access = *entry.As<DeviceAccess>();
    if (access.Kind == hostfw::AccessKind::Write) {
      writes.push_back(AccessJson(entry, access, "after"));
    }
  }
  return writes;
}

// A boot that ran: the platform and the image stay alive for the document.
struct CompletedBoot {
  // Declared first, destroyed last: nothing can call into the image once the platform is gone.
  std::unique_ptr<hostfw::DriverImage> image;
  std::unique_ptr<hostfw::Platform> platform;
  std::uint32_t revision = 0;
  std::uint64_t hob_data_size = 0;
  EFI_STATUS entry_status = EFI_SUCCESS;
  std::uint64_t after_mark = 0; // first trace entry after the entry returned
  std::vector<hostfw::PoolAllocation> pool_after_boot;
  Json after = Json::array(); // one object per post-boot action
};

void PreparePlatform(const BootRequest &request, CompletedBoot &run) {
  hostfw::Platform &platform = *run.platform;
  platform.SetSystemTableRevision(run.revision);
  platform.Device().SetImage(request.image);
  platform.Device().SetFaults(MakeFaultPlan(request.faults));
  for (const auto &[id, value] : request.settings) {
    platform.Settings().Set(id, value);
  }
  platform.SetServicePresent(hostfw::Service::AssetDevice, !request.no_asset_device);
  platform.SetServicePresent(hostfw::Service::PostErrorLog, !request.no_error_log);
  platform.SetServicePresent(hostfw::Service::PlatformSettings, !request.no_settings);
  platform.SetServicePresent(hostfw::Service::Smbios, !request.no_smbios);
  if (request.smbios_add_fails) {
    platform.Smbios().FailAdd(EFI_OUT_OF_RESOURCES);
  }
  if (request.install_fails) {
    platform.FailInstallProtocol(hostfw::kAssetAreaProtocolGuid, EFI_OUT_OF_RESOURCES);
  }
  for (std::uint64_t n : request.pool_fail_numbers) {
    platform.FailAllocation(n);
  }
  if (request.pool_fail_all) {
    platform.FailAllAllocations();
  }
  if (request.hob_path) {
    hostfw::HobList hobs;
    hobs.AddGuidHob(hostfw::kConImageHobGuid, request.hob).AddEnd();
    run.hob_data_size = (request.hob.size() + 7) / 8 * 8;
    platform.InstallHobList(hobs);
  }
}

void RunActions(const BootRequest &request, CompletedBoot &run) {
  hostfw::Platform &platform = *run.platform;
  Json &after = run.after;
  unsigned wipe_signals = 0;
  for (const PostBootAction &action : request.actions) {
    switch (action.kind) {
    case PostBootAction::Kind::Get:
      after.push_back(RunGet(platform, action));
      break;
    case PostBootAction::Kind::GetValue:
      after.push_back(RunGetValue(platform));
      break;
    case PostBootAction::Kind::SignalWipe:
      for (unsigned i = 0; i < action.count; ++i) {
        const std::uint64_t mark = platform.Trace().Mark();
        platform.SignalGroup(hostfw::kSerWipeEventGroupGuid);
        after.push_back({{"action", "signal-wipe"},
                         {"signal", ++wipe_signals},
                         {"device_writes", DeviceWritesSince(platform.Trace(), mark)}});
      }
      break;
    case PostBootAction::Kind::ReadyToBoot: {
      const std::uint64_t mark = platform.Trace().Mark();
      platform.SignalGroup(hostfw::kReadyToBootEventGroupGuid);
      std::size_t closed = 0;
      for (const TraceEntry &entry : platform.Trace().EntriesOf<hostfw::EventClosed>(mark)) {
        closed += entry.By == Actor::Driver ? 1 : 0;
      }
      after.push_back({{"action", "ready-to-boot"},
                       {"events_closed_by_driver", closed},
                       {"device_writes", DeviceWritesSince(platform.Trace(), mark)}});
      break;
    }
    }
  }
}

Json ReportsJson(const CompletedBoot &run) {
  const hostfw::TraceLog &trace = run.platform->Trace();
  const std::uint64_t after_mark = run.after_mark;
  Json reports = Json::array();
  for (const TraceEntry &entry : trace.EntriesOf<hostfw::ErrorLogCall>()) {
    const auto &call = *entry.As<hostfw::ErrorLogCall>();
    reports.push_back({{"seq", entry.Seq},
                       {"phase", entry.Seq < after_mark ? "boot" : "after"},
                       {"code", fmt::format("{:04X}", call.CodeValue & 0xFFFFU)},
                       {"message", Ascii(call.Message)},
                       {"code_type", call.CodeType},
                       {"code_value", call.CodeValue},
                       {"log_arg3", call.LogArg3},
                       {"log_arg4", call.LogArg4},
                       {"reserved", call.Reserved},
                       {"log_tag", call.LogTag},
                       {"log_extra", call.LogExtra}});
  }
  return reports;
}

Json SettingsJson(const CompletedBoot &run) {
  hostfw::Platform &platform = *run.platform;
  const hostfw::TraceLog &trace = platform.Trace();
  Json reads = Json::array();
  for (const TraceEntry &entry : trace.EntriesOf<hostfw::SettingRead>()) {
    const auto &read = *entry.As<hostfw::SettingRead>();
    reads.push_back(
        {{"seq", entry.Seq}, {"id", read.Id}, {"id_hex", Hex3(read.Id)}, {"value", read.Value}});
  }
  Json writes = Json::array();
  for (const TraceEntry &entry : trace.EntriesOf<hostfw::SettingWrite>()) {
    const auto &write = *entry.As<hostfw::SettingWrite>();
    writes.push_back({{"seq", entry.Seq},
                      {"id", write.Id},
                      {"id_hex", Hex3(write.Id)},
                      {"value", write.Value},
                      {"status", hostfw::StatusName(write.Status)}});
  }
  Json final_settings = Json::object();
  for (const auto &[id, value] : platform.Settings().Values()) {
    final_settings[Hex3(id)] = value;
  }
  return {{"reads", reads}, {"writes", writes}, {"final", final_settings}};
}

Json IdentityJson(const CompletedBoot &run, const Json &reports) {
  hostfw::Platform &platform = *run.platform;
  Json identity = {{"serial_valid", platform.Settings().Get(SETTING_SERIAL_VALID)}};
  for (const char *code : {"2200", "2201", "2202"}) {
    identity[code] = std::any_of(reports.begin(), reports.end(),
                                 [code](const Json &r) { return r["code"] == code; });
  }
  return identity;
}

// The device accesses and their counts; "stats" repeats the times.
void AddDeviceJson(const BootRequest &request, const CompletedBoot &run, Json &doc) {
  const hostfw::TraceLog &trace = run.platform->Trace();
  const std::uint64_t after_mark = run.after_mark;
  Json accesses = Json::array();
  for (const TraceEntry &entry : trace.EntriesOf<DeviceAccess>()) {
    accesses.push_back(
        AccessJson(entry, *entry.As<DeviceAccess>(), entry.Seq < after_mark ? "boot" : "after"));
  }
  const double read_us = request.byte_latency_us;
  const double write_us = request.write_latency_us.value_or(request.byte_latency_us);
  doc["device"] = {{"boot", CountsJson(accesses, "boot", read_us, write_us)},
                   {"after_boot", CountsJson(accesses, "after", read_us, write_us)},
                   {"accesses", accesses}};
  doc["stats"] = {{"byte_latency_us", read_us},
                  {"write_latency_us", write_us},
                  {"boot_ms", doc["device"]["boot"]["time_ms"]},
                  {"after_boot_ms", doc["device"]["after_boot"]["time_ms"]}};
}

Json SmbiosJson(const CompletedBoot &run) {
  hostfw::Platform &platform = *run.platform;
  const hostfw::TraceLog &trace = platform.Trace();
  Json adds = Json::array();
  for (const TraceEntry &entry : trace.EntriesOf<hostfw::SmbiosAdd>()) {
    const auto &add = *entry.As<hostfw::SmbiosAdd>();
    adds.push_back({{"seq", entry.Seq},
                    {"status", hostfw::StatusName(add.Status)},
                    {"requested_handle", add.RequestedHandle},
                    {"assigned_handle", add.AssignedHandle},
                    {"bytes_hex", HexBytes(add.Bytes)}});
  }
  Json structures = Json::array();
  for (const auto &s : platform.Smbios().Structures()) {
    structures.push_back(SmbiosStructureJson(s));
  }
  return {{"adds", adds}, {"structures", structures}};
}

Json ProtocolJson(const CompletedBoot &run) {
  hostfw::Platform &platform = *run.platform;
  const hostfw::TraceLog &trace = platform.Trace();
  Json installs = Json::array();
  for (const TraceEntry &entry : trace.EntriesOf<hostfw::ProtocolInstalled>()) {
    const auto &install = *entry.As<hostfw::ProtocolInstalled>();
    if (entry.By == Actor::Driver) {
      installs.push_back({{"seq", entry.Seq},
                          {"protocol", hostfw::GuidName(install.Protocol)},
                          {"new_handle", install.NewHandle},
                          {"status", hostfw::StatusName(install.Status)}});
    }
  }
  return {{"installed", !platform.HandlesWithProtocol(hostfw::kAssetAreaProtocolGuid).empty()},
          {"installs", installs}};
}

Json EventsJson(const CompletedBoot &run) {
  hostfw::Platform &platform = *run.platform;
  const hostfw::TraceLog &trace = platform.Trace();
  Json events = Json::array();
  for (const hostfw::EventInfo &event : platform.Events()) {
    if (event.CreatedBy != Actor::Driver) {
      continue;
    }
    events.push_back({{"group", event.Group ? Json(hostfw::GuidName(*event.Group)) : Json(nullptr)},
                      {"tpl", TplText(event.Tpl)},
                      {"type", fmt::format("0x{:08X}", event.Type)},
                      {"closed", event.Closed},
                      {"notify_count", event.NotifyCount}});
  }
  Json failed_creates = Json::array();
  for (const TraceEntry &entry : trace.EntriesOf<hostfw::EventCreated>()) {
    const auto &created = *entry.As<hostfw::EventCreated>();
    if (entry.By == Actor::Driver && EFI_ERROR(created.Status)) {
      failed_creates.push_back(
          {{"group", created.Group ? Json(hostfw::GuidName(*created.Group)) : Json(nullptr)},
           {"status", hostfw::StatusName(created.Status)}});
    }
  }
  return {{"created", events}, {"failed_creates", failed_creates}};
}

Json PoolJson(const CompletedBoot &run) {
  hostfw::Platform &platform = *run.platform;
  const auto &pool_after_boot = run.pool_after_boot;
  const auto pool_json = [](const std::vector<hostfw::PoolAllocation> &pool) {
    Json out = Json::array();
    for (const auto &allocation : pool) {
      out.push_back({{"size", allocation.Size}, {"number", allocation.Number}});
    }
    return out;
  };
  return {{"allocations", platform.AllocationCount()},
          {"outstanding_after_boot", pool_json(pool_after_boot)},
          {"outstanding", pool_json(platform.OutstandingAllocations())}};
}

// The EAIA after the boot and the actions: the changed bytes in the
// document, all 768 bytes for --save.
Json EaiaAfterJson(const BootRequest &request, const CompletedBoot &run,
                   std::vector<Byte> &final_image) {
  hostfw::Platform &platform = *run.platform;
  Json changed = Json::array();
  final_image.assign(kImageSize, 0);
  for (Area area : kAllAreas) {
    const auto &bytes = platform.Device().Area(AreaSelector(area));
    for (std::size_t i = 0; i < kAreaSize; ++i) {
      const Byte before = request.image[AreaFileOffset(area) + i];
      final_image[AreaFileOffset(area) + i] = bytes[i];
      if (bytes[i] != before) {
        changed.push_back(
            {{"area", AreaKey(area)}, {"offset", i}, {"before", before}, {"after", bytes[i]}});
      }
    }
  }
  return {{"changed_bytes", changed}, {"areas_hex", AreasHex(platform.Device())}};
}

Json PlatformProblemsJson(const CompletedBoot &run) {
  const hostfw::TraceLog &trace = run.platform->Trace();
  Json problems = Json::array();
  for (const auto &call : trace.UnexpectedCalls()) {
    problems.push_back(fmt::format("unexpected call of {} position {} ({})", call.Table,
                                   call.Position, call.Name));
  }
  for (const auto &fault : trace.Faults()) {
    problems.push_back(fmt::format("platform fault: {}", fault.What));
  }
  return problems;
}

Json TraceJson(const CompletedBoot &run) {
  const hostfw::TraceLog &trace = run.platform->Trace();
  Json lines = Json::array();
  for (const TraceEntry &entry : trace.Entries()) {
    lines.push_back({{"seq", entry.Seq},
                     {"by", ActorName(entry.By)},
                     {"kind", hostfw::KindName(entry.Event)},
                     {"text", hostfw::Describe(entry.Event)}});
  }
  return lines;
}

} // namespace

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
  CompletedBoot run;
  run.revision = RevisionValue(request.revision).value_or(EFI_2_70_SYSTEM_TABLE_REVISION);
  run.image = LoadImage(request);
  run.platform = std::make_unique<hostfw::Platform>();
  PreparePlatform(request, run);
  run.entry_status = run.platform->StartImage(*run.image);
  run.after_mark = run.platform->Trace().Mark();
  run.pool_after_boot = run.platform->OutstandingAllocations();
  RunActions(request, run);

  Json doc;
  doc["schema_version"] = kJsonSchemaVersion;
  doc["command"] = "boot";
  doc["inputs"] = InputsJson(request, run.revision);
  doc["inputs"]["hob_data_size"] = request.hob_path ? Json(run.hob_data_size) : Json(nullptr);
  doc["entry"] = StatusJson(run.entry_status);
  doc["entry"]["failed"] = EFI_ERROR(run.entry_status);
  doc["reports"] = ReportsJson(run);
  doc["settings"] = SettingsJson(run);
  doc["identity"] = IdentityJson(run, doc["reports"]);
  AddDeviceJson(request, run, doc);
  doc["smbios"] = SmbiosJson(run);
  doc["protocol"] = ProtocolJson(run);
  doc["events"] = EventsJson(run);
  doc["pool"] = PoolJson(run);
  doc["after_boot"] = run.after;
  std::vector<Byte> final_image;
  doc["eaia_after"] = EaiaAfterJson(request, run, final_image);
  doc["saved_to"] = nullptr;
  doc["platform_problems"] = PlatformProblemsJson(run);
  doc["trace"] = request.want_trace ? TraceJson(run) : Json(nullptr);
  return {std::move(doc), std::move(final_image), run.platform->Smbios().DmiDump()};
}

} // namespace eaia
