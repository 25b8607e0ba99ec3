// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "BootQueries.h"

#include <algorithm>

using nlohmann::json;

namespace FirmwareTests {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Access.
// A successful read of 2 at offset 6 of area 0x54 prints as read(0x54,6,2,0x0).
void PrintTo(const Access &Entry, std::ostream *Out) {
  *Out << fmt::format("{}({:#x},{},{},{:#x})", Entry.Kind, Entry.Area, Entry.Offset, Entry.Value,
                      Entry.Status);
}

std::vector<Access> Accesses(const BootResult &Boot, std::string_view Phase) {
  std::vector<Access> Out;
  for (const json &Event : Boot.Events) {
    const std::string Kind = Event.value("ev", "");
    if ((Kind != "read" && Kind != "write") || Event.value("phase", "") != Phase) {
      continue;
    }
    // An event without a value gets -1, which no byte can equal, so a failed read never compares
    // equal to a read of zero.
    Out.push_back({Kind, Event["area"].get<unsigned>(), Event["offset"].get<unsigned>(),
                   Event.contains("value") ? Event["value"].get<int>() : -1,
                   Event["status"].get<uint64_t>()});
  }
  return Out;
}

std::vector<Access> OfKind(const std::vector<Access> &All, std::string_view Kind,
                           std::optional<unsigned> Area) {
  std::vector<Access> Out;
  for (const Access &Entry : All) {
    // The test is for an Area being given, not for it being nonzero, so area 0 still filters.
    if (Entry.Kind == Kind && (!Area || Entry.Area == *Area)) {
      Out.push_back(Entry);
    }
  }
  return Out;
}

std::vector<size_t> Offsets(const std::vector<Access> &All) {
  std::vector<size_t> Out;
  for (const Access &Entry : All) {
    Out.push_back(Entry.Offset);
  }
  return Out;
}

std::vector<size_t> Join(std::vector<size_t> Head, const std::vector<size_t> &Tail) {
  Head.insert(Head.end(), Tail.begin(), Tail.end());
  return Head;
}

// Successful reads of Offsets of an area holding Image.
std::vector<Access> ReadsOf(unsigned AreaSelector, const Area &Image,
                            const std::vector<size_t> &Offsets) {
  std::vector<Access> Out;
  for (size_t Offset : Offsets) {
    // Image is indexed unchecked: each offset must be below 256.
    Out.push_back({"read", AreaSelector, static_cast<unsigned>(Offset), Image[Offset], kSuccess});
  }
  return Out;
}

std::vector<Access> Concat(std::vector<Access> Head, const std::vector<Access> &Tail) {
  Head.insert(Head.end(), Tail.begin(), Tail.end());
  return Head;
}

Access Write(unsigned AreaSelector, unsigned Offset, unsigned Value, uint64_t Status) {
  return {"write", AreaSelector, Offset, static_cast<int>(Value), Status};
}

std::vector<std::string> ReportCodes(const BootResult &Boot) {
  std::vector<std::string> Codes;
  for (const json &Report : Boot.Select("report")) {
    // A report without a message still yields an entry, so the number of codes equals the number
    // of reports.
    Codes.push_back(Report.value("message", "????").substr(0, 4));
  }
  return Codes;
}

// Settings calls as "get 16d=0", "set 227=1".
std::vector<std::string> SettingCalls(const BootResult &Boot) {
  std::vector<std::string> Calls;
  for (const json &Event : Boot.Events) {
    const std::string Kind = Event.value("ev", "");
    if (Kind == "get_setting" || Kind == "set_setting") {
      Calls.push_back(fmt::format("{} {:x}={}", Kind.substr(0, 3), Event["id"].get<unsigned>(),
                                  Event["value"].get<unsigned>()));
    }
  }
  return Calls;
}

std::optional<unsigned> FinalSetting(const BootResult &Boot, unsigned Id) {
  for (const json &Event : Boot.Select("setting", "final")) {
    if (Event["id"].get<unsigned>() == Id) {
      return Event["value"].get<unsigned>();
    }
  }
  // Tells a setting that was not listed from one that ended as 0.
  return std::nullopt;
}

Area FinalDevice(const BootResult &Boot, unsigned AreaSelector) {
  Area Image{};
  for (const json &Event : Boot.Select("device", "final")) {
    if (Event["area"].get<unsigned>() == AreaSelector) {
      const Bytes Content = FromHex(Event["bytes"].get<std::string>());
      // Content beyond 256 bytes is dropped, and shorter content leaves the rest of the image as
      // it was, zero at first.
      std::copy_n(Content.begin(), std::min(Content.size(), Image.size()), Image.begin());
    }
  }
  return Image;
}

// Boot-service calls of the driver in a phase, as "LocateProtocol:device".
std::vector<std::string> BootServiceCalls(const BootResult &Boot, std::string_view Phase) {
  std::vector<std::string> Calls;
  for (const json &Event : Boot.Select("bs", Phase)) {
    std::string Call = Event.value("call", "");
    if (Event.contains("guid")) {
      Call += ":" + Event["guid"].get<std::string>();
    } else if (Event.contains("group") && Event["group"].is_string()) {
      Call += ":" + Event["group"].get<std::string>();
    }
    Calls.push_back(Call);
  }
  return Calls;
}

json Lookup(const BootResult &Boot, std::string_view Phase, std::string_view AreaName,
            unsigned Tag) {
  for (const json &Event : Boot.Select("lookup", Phase)) {
    if (Event.value("area", "") == AreaName && Event["tag"].get<unsigned>() == Tag) {
      return Event;
    }
  }
  // No match gives a null json, which callers can tell from an event with is_null().
  return json();
}

} // namespace FirmwareTests
