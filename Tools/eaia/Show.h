// SPDX-License-Identifier: BSD-2-Clause-Patent
// `eaia show`: decodes an EAIA image or one area and says, in words, what is
// wrong with it and what the driver will make of it. ShowDecode.cpp decodes
// into the typed ShowReport below, ShowDocument.cpp makes the JSON document
// (docs/eaia-json.md) of it and ShowText.cpp the text, so both carry the
// same facts.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "EaiaFormat.h"
#include "JsonInput.h"
#include "Model/Boot.h"

namespace eaia {

inline constexpr int kJsonSchemaVersion = 1;

// A SER slot as the driver's slot walk visits it (empty slots beyond
// SlotCount left out).
struct SlotDecoding {
  std::size_t index = 0;
  std::size_t offset = 0;
  std::size_t size = 0; // inside the area, tag included
  Byte tag = 0;
  std::vector<Byte> data;
  bool empty = false;
  bool beyond_slot_count = false;
  bool cut_off = false;
  std::optional<std::size_t> hidden_by;
  bool manufacturing_marker = false;
  std::optional<std::string> serial_text; // 0xC0: the 18 characters
};

// A USR or CON record as the driver's record walk visits it.
struct RecordDecoding {
  std::size_t offset = 0;
  Byte tag = 0;
  std::size_t length = 0;
  bool usable = false;
  bool past_length = false;
  std::vector<Byte> data; // empty when not usable
  std::optional<std::size_t> hidden_by_offset;
  bool is_uuid = false; // CON 0x90 of 16 bytes: shown in registry form too
};

struct AreaDecoding {
  Area area = Area::Ser;
  std::size_t file_offset = 0;
  std::array<Byte, 4> signature{};
  bool signature_valid = false;
  Byte slot_size = 0, slot_count = 0, layout_version = 0; // SER
  Byte length = 0;                                        // USR, CON
  Byte header_stored = 0, header_expected = 0, header_sum = 0;
  Byte area_stored = 0, area_expected = 0;
  std::size_t summed_bytes = 0;
  std::vector<Byte> reserved; // header bytes 9-15
  bool header_valid = false;
  bool area_valid = false;
  // SER
  bool layout_consistent = false;
  unsigned slots_end = 0;
  std::string layout_rule;
  LoadOutcome load;
  bool view_is_driver = false; // slots/records from the driver's copy, else as stored
  std::vector<SlotDecoding> slots;
  std::vector<RecordDecoding> records;
  std::string walk_end;
  std::vector<std::string> problems;
  // The problems above that make the driver's load refuse the area
  // (signature, checksums, SER slot layout).
  std::vector<std::string> validation_problems;
  std::vector<std::string> notes;
};

struct ShowReport {
  std::string file;
  std::size_t file_size = 0;
  std::vector<AreaDecoding> areas;
  std::vector<std::string> problems; // every area's, prefixed with the area
  // For a 768-byte image shown whole: the driver's view on a fault-free
  // device with no HOB and the skip setting 0 (Model/).
  std::optional<eaia_model::BootPrediction> driver;
};

// Decodes one area as stored (`bytes`): header fields, checksums, layout,
// slots or records as the driver walks them, problems.
AreaDecoding DecodeArea(Area area, const AreaBytes &bytes);

// The whole `show` report. `area` picks the area of a 256-byte file whose
// signature does not tell it, or one area of an image. Throws
// ToolError(kExitInput) for a wrong size or an undecidable single area.
ShowReport ShowImage(const std::vector<Byte> &file, const std::string &path,
                     std::optional<Area> area);

// Words shared by the JSON document and the text of a prediction.
inline constexpr const char *kPredictionAssumptions =
    "a device without faults, no CON HOB, skip-identity-checks setting 0";
std::string IdentityChecksText(const eaia_model::BootPrediction &boot);
// What one wipe signal does, or nothing when the image has no wipe slot.
std::optional<std::string> WipeText(const eaia_model::BootPrediction &boot);

// The JSON document of a report, and of the prediction alone.
Json ShowJson(const ShowReport &report);
Json PredictionJson(const eaia_model::BootPrediction &boot);
// ShowJson(ShowImage(...)).
Json ShowDocument(const std::vector<Byte> &file, const std::string &path, std::optional<Area> area);
// PredictionJson of a 768-byte image.
Json PredictBoot(const std::vector<Byte> &image);

std::string RenderShowText(const ShowReport &report);

// The SMBIOS type 134 structure a boot of the image publishes (no HOB): its
// 15 bytes, or why none.
inline constexpr std::size_t kSmbiosOemDataSize = CON_SMBIOS_OEM_DATA_SIZE;
struct SmbiosPrediction {
  std::optional<std::vector<Byte>> structure;
  std::string why;
};
SmbiosPrediction PredictSmbios(const std::vector<Byte> &image);

// Splits a file into areas: 768 bytes give three (or the one `area` names),
// 256 bytes one.
std::vector<std::pair<Area, AreaBytes>>
SplitImage(const std::vector<Byte> &file, const std::string &path, std::optional<Area> area);

// "0xC0 SER_TAG_MTM_SERIAL_V2" or "0x11".
std::string TagLabel(Area area, Byte tag);

} // namespace eaia
