// The text output of `eaia boot`, one function per section, for people.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fmt/format.h>

#include "Boot.h"

namespace eaia {

namespace {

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

// "reads SER 258, USR 41, CON 73; writes SER 0, USR 0, CON 0"
std::string CountsLine(const Json &counts) {
  const auto per_area = [](const Json &c) {
    return fmt::format("SER {}, USR {}, CON {}", c["ser"].get<unsigned>(), c["usr"].get<unsigned>(),
                       c["con"].get<unsigned>());
  };
  return fmt::format("reads {}; writes {}", per_area(counts["reads"]), per_area(counts["writes"]));
}

// The image, the driver and what this boot changes from a plain platform.
void RenderInputs(std::string &out, const Json &doc) {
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
}

void RenderReports(std::string &out, const Json &doc, const BootTextOptions &options) {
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
}

// Setting reads and writes in the order they were made.
void RenderSettings(std::string &out, const Json &doc) {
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
}

void RenderIdentity(std::string &out, const Json &doc) {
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
}

void RenderDevice(std::string &out, const Json &doc) {
  out += fmt::format("Device during the boot: {}\n", CountsLine(doc["device"]["boot"]));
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
}

void RenderSmbios(std::string &out, const Json &doc) {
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
}

// Pool, the published protocol and the events the driver created.
void RenderServices(std::string &out, const Json &doc) {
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
}

// Lookups and signals after the boot, in command-line order.
void RenderAfterBoot(std::string &out, const Json &doc) {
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
}

void RenderOutcome(std::string &out, const Json &doc) {
  if (!doc["saved_to"].is_null()) {
    out +=
        fmt::format("EAIA after the boot saved to {} ({} byte(s) changed)\n",
                    doc["saved_to"].get<std::string>(), doc["eaia_after"]["changed_bytes"].size());
  }
  for (const Json &p : doc["platform_problems"]) {
    out += fmt::format("Platform: {}\n", p.get<std::string>());
  }
}

void RenderStats(std::string &out, const Json &doc) {
  const Json &s = doc["stats"];
  out += fmt::format("Stats (assumed {} us per byte read, {} us per byte written):\n",
                     s["byte_latency_us"].get<double>(), s["write_latency_us"].get<double>());
  out +=
      fmt::format("  boot:       {}; {} accesses, {:.1f} ms\n", CountsLine(doc["device"]["boot"]),
                  doc["device"]["boot"]["read_total"].get<std::size_t>() +
                      doc["device"]["boot"]["write_total"].get<std::size_t>(),
                  s["boot_ms"].get<double>());
  if (!doc["after_boot"].empty()) {
    out += fmt::format("  after boot: {}; {} accesses, {:.1f} ms\n",
                       CountsLine(doc["device"]["after_boot"]),
                       doc["device"]["after_boot"]["read_total"].get<std::size_t>() +
                           doc["device"]["after_boot"]["write_total"].get<std::size_t>(),
                       s["after_boot_ms"].get<double>());
  }
}

void RenderExpectations(std::string &out, const Json &doc) {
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
}

void RenderTrace(std::string &out, const Json &doc) {
  if (doc["trace"].is_null()) {
    return;
  }
  out += "Trace:\n";
  for (const Json &t : doc["trace"]) {
    out += fmt::format("  #{} {} {}\n", t["seq"].get<std::uint64_t>(), t["by"].get<std::string>(),
                       t["text"].get<std::string>());
  }
}

} // namespace

std::string RenderBootText(const Json &doc, const BootTextOptions &options) {
  std::string out;
  RenderInputs(out, doc);
  RenderReports(out, doc, options);
  RenderSettings(out, doc);
  RenderIdentity(out, doc);
  RenderDevice(out, doc);
  RenderSmbios(out, doc);
  RenderServices(out, doc);
  RenderAfterBoot(out, doc);
  RenderOutcome(out, doc);
  if (options.stats) {
    RenderStats(out, doc);
  }
  RenderExpectations(out, doc);
  if (options.trace) {
    RenderTrace(out, doc);
  }
  return out;
}

} // namespace eaia
