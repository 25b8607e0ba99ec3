// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "OvmfScenarios.h"

namespace FirmwareTests {
// The area, serial and marker builders of the test kit.
using namespace eaia_test;

const Bytes kSerial = Text("AB12CD34EF56GH78IJ");
const Bytes kUuid = {0x6B, 0x2F, 0x91, 0x0C, 0x44, 0xD7, 0x4E, 0x1A,
                     0x8C, 0x35, 0xE2, 0x70, 0x19, 0xAF, 0x53, 0xB8};
const Bytes kHobUuid = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                        0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF1, 0x02};
const Bytes kSmbiosPayload = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
const Bytes kHobSmbiosPayload = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9};
const Bytes kDecoySmbiosPayload = {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9};

// SlotSize 24: slot k starts at 16 + 24 k; the wipe slot is slot 1 (offsets 40-63).
Area HealthySer() {
  return SerAreaAt(24, 5, 2,
                   {{0, {0xC0, MtmSerial(kSerial)}},
                    {1, {0xCC, Bytes(23, 0x5A)}},
                    {2, {0x20, Text("PREVIOUS-LAYOUT")}},
                    {3, {0x31, {0x01, 0x02, 0x03}}}});
}

// The bytes after Length are not part of the area; the driver must not read them.
Area HealthyUsr() {
  return TlvArea("USR#", {{0x41, Text("ASSET-TAG-0042")}, {0x42, {0x01, 0x02, 0x03}}}, 0xEE);
}

Area HealthyCon() {
  return TlvArea(
      "CON#",
      {{0x90, kUuid}, {0xAB, Text("Asset Tower 7")}, {0xF0, kSmbiosPayload}, {0xAA, {0x34, 0x12}}});
}

// A CON area whose identity fields are all bad: blank UUID, no product name.
Area BlankIdentityCon() {
  return TlvArea("CON#", {{0x90, Bytes(16, 0xFF)}});
}

// The lookups another component makes after start-up and after each signal.
const std::vector<std::pair<std::string, uint8_t>> kLookups = {
    {"ser", 0xC0}, {"ser", 0xCC}, {"ser", 0x20}, {"ser", 0x31}, {"ser", 0x55},
    {"usr", 0x41}, {"usr", 0x42}, {"usr", 0x43}, {"con", 0x90}, {"con", 0xAB},
    {"con", 0xF0}, {"con", 0xAA}, {"con", 0x7E}};

std::string ScenarioText(const ScenarioDef &Scenario) {
  std::string Text = "# " + Scenario.Name + "\n";
  Text += "device ser " + HexOf(Scenario.Ser) + "\n";
  Text += "device usr " + HexOf(Scenario.Usr) + "\n";
  Text += "device con " + HexOf(Scenario.Con) + "\n";
  for (const std::string &Line : Scenario.Directives) {
    Text += Line + "\n";
  }
  for (const auto &[AreaName, Tag] : kLookups) {
    Text += fmt::format("lookup {} {:02x}\n", AreaName, Tag);
  }
  return Text;
}

Area WithByte(Area Image, size_t Offset, uint8_t Value) {
  Image[Offset] = Value;
  return Image;
}

Area ConWithBadSignature() {
  Area Image = HealthyCon();
  Image[3] = '$';
  FixChecksums(Image, UsedLength(Image));
  return Image;
}

Area HobCon() {
  return TlvArea("CON#", {{0x90, kHobUuid},
                          {0xAB, Text("Asset Tower 9")},
                          {0xF0, kHobSmbiosPayload},
                          {0xAA, {0x12, 0x34, 0x56, 0x78}}});
}

Area DecoyCon() {
  return TlvArea("CON#", {{0x90, kUuid}, {0xAB, Text("Decoy")}, {0xF0, kDecoySmbiosPayload}});
}

Area TwoWipeSlotsSer() {
  return SerAreaAt(24, 5, 2,
                   {{0, {0xC0, MtmSerial(kSerial)}},
                    {1, {0xCC, Bytes(23, 0x5A)}},
                    {2, {0x20, Text("PREVIOUS-LAYOUT")}},
                    {3, {0xCC, Bytes(23, 0x6B)}}});
}

// SlotSize 7: slot 34 starts at 254 and is cut off after offset 255.
Area TruncatedWipeSlotSer() {
  return SerAreaAt(7, 34, 2, {{0, {0xC0, {0xB1, 0x53, 'A', 'B', 'C', 'D'}}}, {34, {0xCC, {0x77}}}});
}

std::vector<ScenarioDef> AllScenarios() {
  std::vector<ScenarioDef> List;
  List.push_back({.Name = "healthy"});
  // Load failures.
  List.push_back({.Name = "load_all_reads_fail", .Directives = {"fail read * *"}});
  List.push_back({.Name = "load_usr_body_read_fails", .Directives = {"fail read 55 14"}});
  List.push_back({.Name = "load_ser_bad_area_checksum",
                  .Ser = WithByte(HealthySer(), 8, HealthySer()[8] ^ 0x01)});
  List.push_back({.Name = "load_ser_inconsistent_slots",
                  .Ser = SerAreaAt(
                      24, 11, 2, {{0, {0xC0, MtmSerial(kSerial)}}, {1, {0xCC, Bytes(23, 0x5A)}}})});
  List.push_back({.Name = "load_con_bad_signature", .Con = ConWithBadSignature()});
  List.push_back({.Name = "load_usr_bad_area_checksum",
                  .Usr = WithByte(HealthyUsr(), 8, HealthyUsr()[8] ^ 0x01)});
  // An empty CON area on the device.
  List.push_back({.Name = "empty_con", .Con = TlvArea("CON#", {})});
  // CON from a HOB the application adds to the firmware's HOB list.
  List.push_back(
      {.Name = "con_hob", .Directives = {"decoy " + HexOf(DecoyCon()), "hob " + HexOf(HobCon())}});
  // Identity checks skipped, and the same bad data checked.
  const Area LayoutOneSer = SerAreaAt(24, 5, 1, {{0, {0x20, MtmSerial(kSerial)}}});
  List.push_back({.Name = "checks_layout_one", .Ser = LayoutOneSer, .Con = BlankIdentityCon()});
  List.push_back({.Name = "skip_by_setting",
                  .Ser = LayoutOneSer,
                  .Con = BlankIdentityCon(),
                  .Directives = {fmt::format("setting {:x} 1", kSettingSkipChecks)}});
  List.push_back({.Name = "skip_by_marker_layout_two",
                  .Ser = SerAreaAt(24, 5, 2, {{0, {0xC0, ManufacturingMarker()}}}),
                  .Con = BlankIdentityCon()});
  List.push_back({.Name = "skip_by_marker_layout_one",
                  .Ser = SerAreaAt(24, 5, 1, {{0, {0x20, ManufacturingMarker()}}}),
                  .Con = BlankIdentityCon()});
  // Wipes.
  List.push_back(
      {.Name = "wipe_two_slots",
       .Ser = TwoWipeSlotsSer(),
       .Directives = {"signal wipe", "signal wipe", "signal ready_to_boot", "signal wipe"}});
  List.push_back({.Name = "wipe_truncated_slot", .Ser = TruncatedWipeSlotSer()});
  List.push_back(
      {.Name = "wipe_write_fails",
       .Directives = {"fail write 54 2a", "signal wipe", "signal wipe", "signal ready_to_boot"}});
  // Services missing.
  List.push_back({.Name = "missing_device", .Directives = {"omit device"}});
  List.push_back({.Name = "missing_errorlog", .Directives = {"omit errorlog"}});
  List.push_back({.Name = "missing_settings", .Directives = {"omit settings"}});
  // Packaged in a firmware volume and started by OVMF's DXE dispatcher.
  List.push_back({.Name = "dispatch_from_volume", .Directives = {"load volume"}});
  return List;
}

} // namespace FirmwareTests
