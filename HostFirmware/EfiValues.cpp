// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "HostFirmware/EfiValues.h"

#include <cstring>
#include <fmt/format.h>
#include <tuple>

namespace hostfw {

// Turns GUIDs, status codes, task priorities and area selectors into text for messages, and gives
// GUIDs an order and a hash so that they can key containers. Both GUID name lookups search one
// constant table built from the shared list. A value without a name falls back to its registry
// form or number, except in the short-name lookup, which answers null. No call changes any state,
// so the order of calls does not matter.
bool GuidLess::operator()(const EFI_GUID &A, const EFI_GUID &B) const {
  // On little-endian x86-64 the bytes of Data1 compare lowest first, so 0x00000100 sorts before
  // 0x00000001. That is a consistent order for a container, but not the order of the printed text.
  return std::memcmp(&A, &B, sizeof(EFI_GUID)) < 0;
}

std::size_t GuidHash::operator()(const EFI_GUID &G) const {
  std::uint64_t Words[2];
  std::memcpy(Words, &G, sizeof(Words));
  // Multiplying one half first keeps the two halves from cancelling out: under a plain XOR, GUIDs
  // with equal halves would all hash to 0.
  return std::hash<std::uint64_t>{}(Words[0] * 0x9E3779B97F4A7C15ULL ^ Words[1]);
}

std::string GuidToString(const EFI_GUID &G) {
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                     G.Data1, G.Data2, G.Data3, G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3],
                     G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
}

namespace {

struct KnownGuid {
  EFI_GUID Guid;
  const char *Symbol;
  const char *ShortName;
};

// Initializer goes unused here because HostConstant already holds the value built from it.
#define HOSTFW_KNOWN_GUID(Symbol, HostConstant, Initializer, ShortName)                            \
  {HostConstant, #Symbol, ShortName},
constexpr KnownGuid kKnownGuids[] = {ASSET_AREA_KNOWN_GUIDS(HOSTFW_KNOWN_GUID)};
#undef HOSTFW_KNOWN_GUID

// The first matching row wins. The result points into the constant table, so callers may keep it
// and the strings it leads to.
const KnownGuid *FindKnown(const EFI_GUID &Guid) {
  for (const KnownGuid &Known : kKnownGuids) {
    if (SameGuid(Known.Guid, Guid)) {
      return &Known;
    }
  }
  return nullptr;
}

} // namespace

std::string GuidName(const EFI_GUID &Guid) {
  const KnownGuid *Known = FindKnown(Guid);
  return Known != nullptr ? Known->Symbol : GuidToString(Guid);
}

const char *GuidShortName(const EFI_GUID &Guid) {
  const KnownGuid *Known = FindKnown(Guid);
  return Known != nullptr ? Known->ShortName : nullptr;
}

std::string StatusName(EFI_STATUS Status) {
  switch (Status) {
  case EFI_SUCCESS:
    return "EFI_SUCCESS";
  case EFI_LOAD_ERROR:
    return "EFI_LOAD_ERROR";
  case EFI_INVALID_PARAMETER:
    return "EFI_INVALID_PARAMETER";
  case EFI_UNSUPPORTED:
    return "EFI_UNSUPPORTED";
  case EFI_BAD_BUFFER_SIZE:
    return "EFI_BAD_BUFFER_SIZE";
  case EFI_BUFFER_TOO_SMALL:
    return "EFI_BUFFER_TOO_SMALL";
  case EFI_NOT_READY:
    return "EFI_NOT_READY";
  case EFI_DEVICE_ERROR:
    return "EFI_DEVICE_ERROR";
  case EFI_WRITE_PROTECTED:
    return "EFI_WRITE_PROTECTED";
  case EFI_OUT_OF_RESOURCES:
    return "EFI_OUT_OF_RESOURCES";
  case EFI_VOLUME_CORRUPTED:
    return "EFI_VOLUME_CORRUPTED";
  case EFI_NOT_FOUND:
    return "EFI_NOT_FOUND";
  case EFI_ACCESS_DENIED:
    return "EFI_ACCESS_DENIED";
  case EFI_ALREADY_STARTED:
    return "EFI_ALREADY_STARTED";
  default:
    return fmt::format("EFI_STATUS(0x{:X})", Status);
  }
}

std::string TplName(EFI_TPL Tpl) {
  switch (Tpl) {
  case TPL_APPLICATION:
    return "TPL_APPLICATION";
  case TPL_CALLBACK:
    return "TPL_CALLBACK";
  case TPL_NOTIFY:
    return "TPL_NOTIFY";
  case TPL_HIGH_LEVEL:
    return "TPL_HIGH_LEVEL";
  default:
    return fmt::format("TPL({})", Tpl);
  }
}

std::string AreaName(UINT32 Area) {
  switch (Area) {
  case AREA_SER:
    return "SER";
  case AREA_USR:
    return "USR";
  case AREA_CON:
    return "CON";
  default:
    return fmt::format("area 0x{:X}", Area);
  }
}

} // namespace hostfw
