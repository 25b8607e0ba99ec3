// SPDX-License-Identifier: BSD-2-Clause-Patent
// The EAIA rules as the tool uses them: the names of Model/ (the one
// independent model of the area format, the loads and the lookups) brought
// into the tool's namespace, and the tool's own byte formatting.
#pragma once

#include <span>
#include <string>

#include "Model/Format.h"
#include "Model/Load.h"
#include "Model/Lookup.h"

namespace eaia {

using eaia_model::Area;
using eaia_model::AreaBytes;
using eaia_model::AreaFileOffset;
using eaia_model::AreaFromKey;
using eaia_model::AreaFromSelector;
using eaia_model::AreaKey;
using eaia_model::AreaLongName;
using eaia_model::AreaSelector;
using eaia_model::AreaShortName;
using eaia_model::AreaSignature;
using eaia_model::Byte;
using eaia_model::ExpectedAreaChecksum;
using eaia_model::ExpectedHeaderChecksum;
using eaia_model::FindSerSlot;
using eaia_model::FindTag;
using eaia_model::FindTagByName;
using eaia_model::FindTlvRecord;
using eaia_model::IsBlankField;
using eaia_model::kAllAreas;
using eaia_model::kAreaSize;
using eaia_model::kHeaderSize;
using eaia_model::kImageSize;
using eaia_model::KnownTags;
using eaia_model::LoadArea;
using eaia_model::LoadedSpan;
using eaia_model::LoadOutcome;
using eaia_model::LoadStatus;
using eaia_model::LoadStatusName;
using eaia_model::Lookup;
using eaia_model::LookupStatus;
using eaia_model::LookupStatusName;
using eaia_model::ManufacturingMarker;
using eaia_model::ManufacturingMarkerText;
using eaia_model::SerialDataProblem;
using eaia_model::SerLayoutConsistent;
using eaia_model::SerSlotsFit;
using eaia_model::SumBytes;
using eaia_model::TagInfo;

// Formatting helpers shared by show and boot.
std::string HexBytes(std::span<const Byte> bytes);
// "0xC0".
std::string Hex2(unsigned value);
// True when `bytes` starts with the signature of `area`.
bool HasSignature(Area area, std::span<const Byte> bytes);

// Printable ASCII (0x20-0x7E): shown as itself, every other byte as '.'.
std::string PrintableText(std::span<const Byte> bytes);
// True when every byte is printable ASCII, so PrintableText hides nothing.
bool AllPrintable(std::span<const Byte> bytes);

} // namespace eaia
