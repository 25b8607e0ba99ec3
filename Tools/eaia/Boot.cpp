#include "Boot.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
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

// "ser" -> "SER" for the text output.
std::string Upper(const Json &area_key) {
  std::string text = area_key.get<std::string>();
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// A path below the current directory is shown relative to it.
std::string ShownPath(const Json &path) {
  const std::filesystem::path p = path.get<std::string>();
  std::error_code ec;
  const std::filesystem::path relative =
      std::filesystem::relative(p, std::filesystem::current_path(ec), ec);
  if (ec || relative.empty() || relative.string().rfind("..", 0) == 0) {
    return p.string();
  }
  return relative.string();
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
  const std::uint32_t revision =
      RevisionValue(request.revision).value_or(EFI_2_70_SYSTEM_TABLE_REVISION);
  // The image outlives the platform: nothing can call into it once the platform is gone.
  std::unique_ptr<hostfw::DriverImage> image = LoadImage(request);
  hostfw::Platform platform;
  platform.SetSystemTableRevision(revision);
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
  std::uint64_t hob_data_size = 0;
  if (request.hob_path) {
    hostfw::HobList hobs;
    hobs.AddGuidHob(hostfw::kConImageHobGuid, request.hob).AddEnd();
    hob_data_size = (request.hob.size() + 7) / 8 * 8;
    platform.InstallHobList(hobs);
  }

  const EFI_STATUS entry_status = platform.StartImage(*image);
  const std::uint64_t after_mark = platform.Trace().Mark();
  const auto pool_after_boot = platform.OutstandingAllocations();

  // After the boot: lookups and signals, in command-line order.
  Json after = Json::array();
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

  const hostfw::TraceLog &trace = platform.Trace();
  Json doc;
  doc["schema_version"] = kJsonSchemaVersion;
  doc["command"] = "boot";
  doc["inputs"] = InputsJson(request, revision);
  doc["inputs"]["hob_data_size"] = request.hob_path ? Json(hob_data_size) : Json(nullptr);
  doc["entry"] = StatusJson(entry_status);
  doc["entry"]["failed"] = EFI_ERROR(entry_status);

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
  doc["reports"] = reports;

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
  doc["settings"] = {{"reads", reads}, {"writes", writes}, {"final", final_settings}};

  Json identity = {{"serial_valid", platform.Settings().Get(SETTING_SERIAL_VALID)}};
  for (const char *code : {"2200", "2201", "2202"}) {
    identity[code] = std::any_of(reports.begin(), reports.end(),
                                 [code](const Json &r) { return r["code"] == code; });
  }
  doc["identity"] = identity;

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
  doc["smbios"] = {{"adds", adds}, {"structures", structures}};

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
  doc["protocol"] = {
      {"installed", !platform.HandlesWithProtocol(hostfw::kAssetAreaProtocolGuid).empty()},
      {"installs", installs}};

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
  doc["events"] = {{"created", events}, {"failed_creates", failed_creates}};

  const auto pool_json = [](const std::vector<hostfw::PoolAllocation> &pool) {
    Json out = Json::array();
    for (const auto &allocation : pool) {
      out.push_back({{"size", allocation.Size}, {"number", allocation.Number}});
    }
    return out;
  };
  doc["pool"] = {{"allocations", platform.AllocationCount()},
                 {"outstanding_after_boot", pool_json(pool_after_boot)},
                 {"outstanding", pool_json(platform.OutstandingAllocations())}};

  doc["after_boot"] = after;

  Json changed = Json::array();
  std::vector<Byte> final_image(kImageSize, 0);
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
  doc["eaia_after"] = {{"changed_bytes", changed}, {"areas_hex", AreasHex(platform.Device())}};
  doc["saved_to"] = nullptr;

  Json problems = Json::array();
  for (const auto &call : trace.UnexpectedCalls()) {
    problems.push_back(fmt::format("unexpected call of {} position {} ({})", call.Table,
                                   call.Position, call.Name));
  }
  for (const auto &fault : trace.Faults()) {
    problems.push_back(fmt::format("platform fault: {}", fault.What));
  }
  doc["platform_problems"] = problems;

  if (request.want_trace) {
    Json lines = Json::array();
    for (const TraceEntry &entry : trace.Entries()) {
      lines.push_back({{"seq", entry.Seq},
                       {"by", ActorName(entry.By)},
                       {"kind", hostfw::KindName(entry.Event)},
                       {"text", hostfw::Describe(entry.Event)}});
    }
    doc["trace"] = lines;
  } else {
    doc["trace"] = nullptr;
  }
  return {std::move(doc), std::move(final_image)};
}

std::vector<std::string> CheckExpectations(const Json &doc, const Json &expect,
                                           const std::string &source) {
  const JsonPath at = JsonPath(source).Key("expect");
  RequireObject(expect, at,
                {"entry_status", "reports", "serial_valid", "smbios_structures",
                 "device_writes_boot", "pool_outstanding", "protocol_installed", "comment"});
  std::vector<std::string> failures;
  if (expect.contains("entry_status")) {
    const std::string want = ReadString(expect["entry_status"], at.Key("entry_status"));
    if (doc["entry"]["name"] != want) {
      failures.push_back(fmt::format("entry status is {}, expected {}",
                                     doc["entry"]["name"].get<std::string>(), want));
    }
  }
  if (expect.contains("reports")) {
    if (!expect["reports"].is_array()) {
      at.Key("reports").Fail("expected an array of report codes such as \"0187\"");
    }
    std::vector<std::string> want;
    for (std::size_t i = 0; i < expect["reports"].size(); ++i) {
      want.push_back(ReadString(expect["reports"][i], at.Key("reports").Index(i)));
    }
    std::vector<std::string> got;
    for (const Json &r : doc["reports"]) {
      got.push_back(r["code"]);
    }
    if (got != want) {
      failures.push_back(fmt::format("reports are [{}], expected [{}]", fmt::join(got, ", "),
                                     fmt::join(want, ", ")));
    }
  }
  const auto check_number = [&](const char *key, std::int64_t got, const char *what) {
    if (expect.contains(key)) {
      const std::int64_t want = ReadInteger(expect[key], at.Key(key), 0, INT64_MAX);
      if (got != want) {
        failures.push_back(fmt::format("{} is {}, expected {}", what, got, want));
      }
    }
  };
  check_number("serial_valid", doc["identity"]["serial_valid"].get<std::int64_t>(),
               "the serial-valid setting");
  check_number("smbios_structures", static_cast<std::int64_t>(doc["smbios"]["structures"].size()),
               "the number of SMBIOS structures");
  check_number("device_writes_boot", doc["device"]["boot"]["write_total"].get<std::int64_t>(),
               "the number of device writes during the boot");
  check_number("pool_outstanding", static_cast<std::int64_t>(doc["pool"]["outstanding"].size()),
               "the number of pool buffers outstanding");
  if (expect.contains("protocol_installed")) {
    const bool want = ReadBool(expect["protocol_installed"], at.Key("protocol_installed"));
    if (doc["protocol"]["installed"].get<bool>() != want) {
      failures.push_back(fmt::format("ASSET_AREA_PROTOCOL is {}installed, expected {}",
                                     want ? "not " : "", want ? "installed" : "not installed"));
    }
  }
  return failures;
}

namespace {

// Device writes as lines, runs of the same value at consecutive offsets of
// one area folded into one line ("SER[40..63] = 0x00, 24 writes").
void RenderWrites(std::string &out, const std::vector<const Json *> &writes) {
  for (std::size_t i = 0; i < writes.size();) {
    const Json &first = *writes[i];
    std::size_t j = i + 1;
    while (j < writes.size() && (*writes[j])["area"] == first["area"] &&
           (*writes[j])["value"] == first["value"] && (*writes[j])["status"] == first["status"] &&
           (*writes[j])["offset"].get<unsigned>() == first["offset"].get<unsigned>() + (j - i)) {
      ++j;
    }
    const unsigned from = first["offset"].get<unsigned>();
    const std::string where =
        j - i == 1 ? fmt::format("{}[{}]", Upper(first["area"]), from)
                   : fmt::format("{}[{}..{}]", Upper(first["area"]), from, from + (j - i) - 1);
    out += fmt::format("  write {} = 0x{:02X} {}{}\n", where, first["value"].get<unsigned>(),
                       first["status"].get<std::string>(),
                       j - i == 1 ? "" : fmt::format(", {} writes", j - i));
    i = j;
  }
}

void RenderDmiStructure(std::string &out, const Json &s) {
  const std::vector<Byte> bytes = [&] {
    std::vector<Byte> b;
    const std::string hex = s["bytes_hex"];
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3) {
      b.push_back(static_cast<Byte>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return b;
  }();
  const unsigned length = s["length"];
  out += fmt::format("  Handle 0x{:04X}, DMI type {}, {} bytes\n", s["handle"].get<unsigned>(),
                     s["type"].get<unsigned>(), length);
  out += s["type"].get<unsigned>() >= 128 ? "  OEM-specific Type\n" : "  Structure\n";
  out += "  \tHeader and Data:\n";
  const std::size_t formatted = std::min<std::size_t>(length, bytes.size());
  for (std::size_t i = 0; i < formatted; i += 16) {
    const std::span<const Byte> line(bytes.data() + i, std::min<std::size_t>(16, formatted - i));
    out += fmt::format("  \t\t{}\n", HexBytes(line));
  }
}

} // namespace

std::string RenderBootText(const Json &doc, const BootTextOptions &options) {
  std::string out;
  const Json &in = doc["inputs"];
  out += fmt::format("Boot of {} with {} ({}), UEFI revision {}\n", ShownPath(in["image"]),
                     ShownPath(in["driver"]), in["driver_kind"].get<std::string>(),
                     in["revision"].get<std::string>());
  if (!in["scenario"].is_null()) {
    out += fmt::format("Scenario: {}\n", ShownPath(in["scenario"]));
  }
  // What this boot changes from a plain platform.
  std::vector<std::string> plan;
  for (const Json &n : in["faults"]["fail_read"]) {
    plan.push_back(fmt::format("ReadByte call {} fails", n.get<std::uint64_t>()));
  }
  for (const Json &n : in["faults"]["fail_write"]) {
    plan.push_back(fmt::format("WriteByte call {} fails", n.get<std::uint64_t>()));
  }
  for (const Json &at : in["faults"]["fail_at"]) {
    plan.push_back(fmt::format("every access to {}[{}] fails", Upper(at["area"]),
                               at["offset"].get<unsigned>()));
  }
  if (in["faults"]["fail_reads"].get<bool>()) {
    plan.push_back("every read fails");
  }
  if (in["faults"]["fail_writes"].get<bool>()) {
    plan.push_back("every write fails");
  }
  for (const auto &[id, value] : in["settings"].items()) {
    plan.push_back(fmt::format("setting {} = {}", id, value.get<unsigned>()));
  }
  for (const Json &absent : in["services_absent"]) {
    plan.push_back(fmt::format("no {} service", absent.get<std::string>()));
  }
  if (in["smbios_add_fails"].get<bool>()) {
    plan.push_back("SMBIOS Add fails");
  }
  if (in["install_fails"].get<bool>()) {
    plan.push_back("protocol install fails");
  }
  if (in["pool_fail"]["all"].get<bool>()) {
    plan.push_back("every AllocatePool fails");
  }
  for (const Json &n : in["pool_fail"]["numbers"]) {
    plan.push_back(fmt::format("AllocatePool call {} fails", n.get<std::uint64_t>()));
  }
  if (!plan.empty()) {
    out += fmt::format("Platform: {}\n", fmt::join(plan, "; "));
  }
  if (!in["hob"].is_null()) {
    out += fmt::format("CON image HOB from {} ({} bytes, {} bytes of HOB data)\n",
                       in["hob"].get<std::string>(), in["hob_size"].get<std::size_t>(),
                       in["hob_data_size"].get<std::size_t>());
  }
  out += fmt::format("Entry status: {} ({})\n", doc["entry"]["name"].get<std::string>(),
                     doc["entry"]["value"].get<std::string>());

  if (doc["reports"].empty()) {
    out += "POST errors: none\n";
  } else {
    out += "POST errors:\n";
    for (const Json &r : doc["reports"]) {
      out += fmt::format("  {}{}\n", r["message"].get<std::string>(),
                         r["phase"] == "after" ? " (after the boot)" : "");
      if (options.verbose) {
        out +=
            fmt::format("    LogError(CodeType 0x{:08X}, CodeValue 0x{:08X}, 0x{:X}, 0x{:X}, "
                        "{}, \"{}\", L\"{}\", {})\n",
                        r["code_type"].get<std::uint32_t>(), r["code_value"].get<std::uint32_t>(),
                        r["log_arg3"].get<std::uint32_t>(), r["log_arg4"].get<std::uint32_t>(),
                        r["reserved"].get<std::uint64_t>(), r["log_tag"].get<std::string>(),
                        r["message"].get<std::string>(), r["log_extra"].get<std::uint64_t>());
      }
    }
  }

  // Reads and writes in the order they were made.
  std::vector<std::pair<std::uint64_t, std::string>> settings;
  for (const Json &r : doc["settings"]["reads"]) {
    settings.emplace_back(
        r["seq"].get<std::uint64_t>(),
        fmt::format("read {} -> {}", r["id_hex"].get<std::string>(), r["value"].get<unsigned>()));
  }
  for (const Json &w : doc["settings"]["writes"]) {
    settings.emplace_back(
        w["seq"].get<std::uint64_t>(),
        fmt::format("wrote {} = {}", w["id_hex"].get<std::string>(), w["value"].get<unsigned>()));
  }
  std::sort(settings.begin(), settings.end());
  std::vector<std::string> setting_lines;
  for (const auto &item : settings) {
    setting_lines.push_back(item.second);
  }
  out += fmt::format("Settings: {}\n", setting_lines.empty()
                                           ? "none used"
                                           : fmt::format("{}", fmt::join(setting_lines, ", ")));

  const Json &identity = doc["identity"];
  std::vector<std::string> failed;
  for (const char *code : {"2200", "2201", "2202"}) {
    if (identity[code].get<bool>()) {
      failed.push_back(code);
    }
  }
  out += fmt::format("Identity: serial-valid (0x227) = {}; {}\n",
                     identity["serial_valid"].get<unsigned>(),
                     failed.empty() ? "no identity errors (2200/2201/2202)"
                                    : fmt::format("reported {}", fmt::join(failed, ", ")));

  const auto counts_line = [](const Json &counts) {
    const auto per_area = [](const Json &c) {
      return fmt::format("SER {}, USR {}, CON {}", c["ser"].get<unsigned>(),
                         c["usr"].get<unsigned>(), c["con"].get<unsigned>());
    };
    return fmt::format("reads {}; writes {}", per_area(counts["reads"]),
                       per_area(counts["writes"]));
  };
  out += fmt::format("Device during the boot: {}\n", counts_line(doc["device"]["boot"]));
  std::vector<const Json *> boot_writes;
  for (const Json &a : doc["device"]["accesses"]) {
    if (a["kind"] == "write" && a["phase"] == "boot") {
      boot_writes.push_back(&a);
    }
  }
  RenderWrites(out, boot_writes);
  for (const Json &a : doc["device"]["accesses"]) {
    if (a["kind"] == "read" && a["status"] != "EFI_SUCCESS") {
      out += fmt::format("  read {}[{}] failed: {}{}\n", Upper(a["area"]),
                         a["offset"].get<unsigned>(), a["status"].get<std::string>(),
                         a["phase"] == "after" ? " (after the boot)" : "");
    }
  }

  const Json &structures = doc["smbios"]["structures"];
  if (structures.empty()) {
    std::string why;
    for (const Json &add : doc["smbios"]["adds"]) {
      why = fmt::format(" (Add returned {})", add["status"].get<std::string>());
    }
    out += fmt::format("SMBIOS: no structure published{}\n", why);
  } else {
    out += fmt::format("SMBIOS: {} structure{} published\n", structures.size(),
                       structures.size() == 1 ? "" : "s");
    for (const Json &s : structures) {
      RenderDmiStructure(out, s);
    }
  }

  const auto &outstanding = doc["pool"]["outstanding"];
  out += fmt::format("Pool outstanding: {}\n",
                     outstanding.empty() ? std::string("none")
                                         : fmt::format("{} buffer(s)", outstanding.size()));
  out += fmt::format("ASSET_AREA_PROTOCOL: {}\n",
                     doc["protocol"]["installed"].get<bool>() ? "installed" : "not installed");
  std::vector<std::string> events;
  for (const Json &e : doc["events"]["created"]) {
    events.push_back(
        fmt::format("{} at {}{}", e["group"].is_null() ? "no group" : e["group"].get<std::string>(),
                    e["tpl"].get<std::string>(), e["closed"].get<bool>() ? " (closed)" : ""));
  }
  out += fmt::format("Events: {}\n",
                     events.empty() ? "none" : fmt::format("{}", fmt::join(events, "; ")));

  for (const Json &a : doc["after_boot"]) {
    const std::string action = a["action"];
    if (action == "get") {
      std::string line = fmt::format(
          "Get {} {}{}: {}", a["area"].get<std::string>(), a["tag_hex"].get<std::string>(),
          a["tag_name"].is_null() ? "" : " " + a["tag_name"].get<std::string>(),
          a["status"].get<std::string>());
      if (a.contains("size")) {
        line += fmt::format(", Size {}\n    hex  {}\n    text {}", a["size"].get<std::size_t>(),
                            a["data_hex"].get<std::string>(), a["data_text"].get<std::string>());
      }
      out += line + "\n";
    } else if (action == "get-value") {
      out += fmt::format("GetConValue: {}{}\n", a["status"].get<std::string>(),
                         a.contains("value")
                             ? fmt::format(", value {} (0x{:X})", a["value"].get<std::uint32_t>(),
                                           a["value"].get<std::uint32_t>())
                             : "");
    } else {
      out += action == "signal-wipe"
                 ? fmt::format("Wipe signal {}: {} device write(s)\n", a["signal"].get<unsigned>(),
                               a["device_writes"].size())
                 : fmt::format("ReadyToBoot: the driver closed {} event(s); {} device write(s)\n",
                               a["events_closed_by_driver"].get<std::size_t>(),
                               a["device_writes"].size());
      std::vector<const Json *> writes;
      for (const Json &w : a["device_writes"]) {
        writes.push_back(&w);
      }
      RenderWrites(out, writes);
    }
  }

  if (!doc["saved_to"].is_null()) {
    out +=
        fmt::format("EAIA after the boot saved to {} ({} byte(s) changed)\n",
                    doc["saved_to"].get<std::string>(), doc["eaia_after"]["changed_bytes"].size());
  }
  for (const Json &p : doc["platform_problems"]) {
    out += fmt::format("Platform: {}\n", p.get<std::string>());
  }
  if (options.stats) {
    const Json &s = doc["stats"];
    out += fmt::format("Stats (assumed {} us per byte read, {} us per byte written):\n",
                       s["byte_latency_us"].get<double>(), s["write_latency_us"].get<double>());
    out += fmt::format("  boot:       {}; {} accesses, {:.1f} ms\n",
                       counts_line(doc["device"]["boot"]),
                       doc["device"]["boot"]["read_total"].get<std::size_t>() +
                           doc["device"]["boot"]["write_total"].get<std::size_t>(),
                       s["boot_ms"].get<double>());
    if (!doc["after_boot"].empty()) {
      out += fmt::format("  after boot: {}; {} accesses, {:.1f} ms\n",
                         counts_line(doc["device"]["after_boot"]),
                         doc["device"]["after_boot"]["read_total"].get<std::size_t>() +
                             doc["device"]["after_boot"]["write_total"].get<std::size_t>(),
                         s["after_boot_ms"].get<double>());
    }
  }
  if (doc.contains("expectations") && !doc["expectations"].is_null()) {
    const Json &e = doc["expectations"];
    if (e["failures"].empty()) {
      out += "Expectations of the scenario: met\n";
    } else {
      out += "Expectations of the scenario: NOT MET\n";
      for (const Json &f : e["failures"]) {
        out += fmt::format("  - {}\n", f.get<std::string>());
      }
    }
  }
  if (options.trace && !doc["trace"].is_null()) {
    out += "Trace:\n";
    for (const Json &t : doc["trace"]) {
      out += fmt::format("  #{} {} {}\n", t["seq"].get<std::uint64_t>(), t["by"].get<std::string>(),
                         t["text"].get<std::string>());
    }
  }
  return out;
}

} // namespace eaia
