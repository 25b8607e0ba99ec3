// SPDX-License-Identifier: BSD-2-Clause-Patent
// The scenarios of the OVMF boots: the EAIA contents each boot starts from
// and the directives the firmware test application plays, as the text it
// reads from fw_cfg.
#pragma once

#include <string>
#include <vector>

#include "OvmfValues.h"

namespace FirmwareTests {

extern const Bytes kSerial;
extern const Bytes kUuid;
extern const Bytes kHobUuid;
extern const Bytes kSmbiosPayload;
extern const Bytes kHobSmbiosPayload;
extern const Bytes kDecoySmbiosPayload;

// SlotSize 24: slot k starts at 16 + 24 k; the wipe slot is slot 1 (offsets 40-63).
Area HealthySer();
// The bytes after Length are not part of the area; the driver must not read them.
Area HealthyUsr();
Area HealthyCon();
// A CON area whose identity fields are all bad: blank UUID, no product name.
Area BlankIdentityCon();
Area WithByte(Area Image, size_t Offset, uint8_t Value);
Area ConWithBadSignature();
Area HobCon();
Area DecoyCon();
Area TwoWipeSlotsSer();
// SlotSize 7: slot 34 starts at 254 and is cut off after offset 255.
Area TruncatedWipeSlotSer();

struct ScenarioDef {
  std::string Name;
  Area Ser = HealthySer();
  Area Usr = HealthyUsr();
  Area Con = HealthyCon();
  std::vector<std::string> Directives = {};
};

// The lookups another component makes after start-up and after each signal.
extern const std::vector<std::pair<std::string, uint8_t>> kLookups;

std::string ScenarioText(const ScenarioDef &Scenario);
std::vector<ScenarioDef> AllScenarios();

} // namespace FirmwareTests
