// SPDX-License-Identifier: BSD-2-Clause-Patent
// The package declaration (AssetAreaPkg.dec) and the driver's binary module
// description (AssetAreaDxe.inf) name our GUIDs the way an EDK2 build reads
// them: each value in the .dec is the one in the headers, the .dec declares
// every GUID of Include/, and the .inf lists each GUID the driver uses, with
// the package that declares it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Guid/KnownGuids.h"
#include "Protocol/PostErrorLogHistory.h"

namespace {

struct Known {
  const char *Name;
  EFI_GUID Value;
  bool Published;  // declared in Include/ (the rest are the UEFI and PI standard's, MdePkg's)
  bool DriverUses; // listed in the driver's .inf
};

#define PACKAGE_KNOWN_GUID(Symbol, HostConstant, Initializer, ShortName)                           \
  {#Symbol, ASSET_AREA_GUID_VALUE Initializer, std::strncmp(#Symbol, "gEfi", 4) != 0, true},
const Known kKnown[] = {
    ASSET_AREA_KNOWN_GUIDS(PACKAGE_KNOWN_GUID)
    // Published for platforms and Shell applications; the driver never uses it.
    {"gPostErrorLogHistoryProtocolGuid", POST_ERROR_LOG_HISTORY_PROTOCOL_GUID, true, false},
};
#undef PACKAGE_KNOWN_GUID

std::vector<std::string> Lines(const char *Path) {
  std::ifstream In(Path);
  std::vector<std::string> Out;
  for (std::string Line; std::getline(In, Line);) {
    Out.push_back(Line);
  }
  return Out;
}

// Section name -> its lines without comments, trimmed, blank ones dropped.
std::map<std::string, std::vector<std::string>> Sections(const char *Path) {
  std::map<std::string, std::vector<std::string>> Out;
  std::string Current;
  for (std::string Line : Lines(Path)) {
    const std::size_t Comment = Line.find('#');
    std::string Usage;
    if (Comment != std::string::npos) {
      Usage = Line.substr(Comment);
      Line.erase(Comment);
    }
    Line.erase(0, Line.find_first_not_of(" \t"));
    Line.erase(Line.find_last_not_of(" \t\r") + 1);
    if (Line.empty()) {
      continue;
    }
    if (Line.front() == '[') {
      Current = Line.substr(1, Line.find(']') - 1);
      continue;
    }
    Out[Current].push_back(Usage.empty() ? Line : Line + " " + Usage);
  }
  return Out;
}

// "gName = { 0x..., 0x..., 0x..., { 0x.., ... }}" -> the GUID.
bool ParseDecGuid(const std::string &Line, std::string &Name, EFI_GUID &Value) {
  const std::size_t Equals = Line.find('=');
  if (Equals == std::string::npos) {
    return false;
  }
  Name = Line.substr(0, Line.find_first_of(" \t="));
  std::vector<unsigned long long> Numbers;
  const std::regex Hex("0[xX][0-9a-fA-F]+");
  const std::string Rest = Line.substr(Equals);
  for (auto It = std::sregex_iterator(Rest.begin(), Rest.end(), Hex); It != std::sregex_iterator();
       ++It) {
    Numbers.push_back(std::stoull(It->str(), nullptr, 16));
  }
  if (Numbers.size() != 11) {
    return false;
  }
  Value.Data1 = static_cast<UINT32>(Numbers[0]);
  Value.Data2 = static_cast<UINT16>(Numbers[1]);
  Value.Data3 = static_cast<UINT16>(Numbers[2]);
  for (std::size_t Index = 0; Index < 8; ++Index) {
    Value.Data4[Index] = static_cast<UINT8>(Numbers[3 + Index]);
  }
  return true;
}

const Known *FindKnown(const std::string &Name) {
  for (const Known &K : kKnown) {
    if (Name == K.Name) {
      return &K;
    }
  }
  return nullptr;
}

TEST(PackageDeclaration, DecValuesAreTheHeadersAndCoverEveryPublishedGuid) {
  const auto Dec = Sections(PACKAGE_DEC);
  ASSERT_EQ(Dec.count("Includes"), 1U);
  EXPECT_EQ(Dec.at("Includes"), std::vector<std::string>{"Include"});
  std::set<std::string> Declared;
  for (const char *Section : {"Guids", "Protocols"}) {
    ASSERT_EQ(Dec.count(Section), 1U) << Section;
    for (const std::string &Line : Dec.at(Section)) {
      std::string Name;
      EFI_GUID Value{};
      ASSERT_TRUE(ParseDecGuid(Line, Name, Value)) << Line;
      const Known *K = FindKnown(Name);
      ASSERT_NE(K, nullptr) << Name << " is no GUID of the headers";
      EXPECT_EQ(std::memcmp(&Value, &K->Value, sizeof(EFI_GUID)), 0) << Name;
      EXPECT_EQ(std::string(Section) == "Protocols", Name.ends_with("ProtocolGuid")) << Name;
      Declared.insert(Name);
    }
  }
  for (const Known &K : kKnown) {
    EXPECT_EQ(Declared.count(K.Name), K.Published ? 1U : 0U) << K.Name;
  }
}

// Every GUID object a header of Include/ declares, as an EDK2 module's
// AutoGen.h declares it (extern EFI_GUID, not const), is in the .dec: a
// module can only name a GUID its packages declare.
TEST(PackageDeclaration, EveryGuidAPublishedHeaderDeclaresIsInTheDec) {
  std::set<std::string> Declared;
  const auto Dec = Sections(PACKAGE_DEC);
  for (const char *Section : {"Guids", "Protocols"}) {
    for (const std::string &Line : Dec.at(Section)) {
      Declared.insert(Line.substr(0, Line.find_first_of(" \t=")));
    }
  }
  const std::regex Declaration(R"(^\s*extern\s+(const\s+)?EFI_GUID\s+(g\w+)\s*;)");
  std::size_t Found = 0;
  for (const auto &Entry : std::filesystem::recursive_directory_iterator(INCLUDE_DIR)) {
    if (Entry.path().extension() != ".h") {
      continue;
    }
    for (const std::string &Line : Lines(Entry.path().c_str())) {
      std::smatch Match;
      if (!std::regex_search(Line, Match, Declaration)) {
        continue;
      }
      ++Found;
      EXPECT_FALSE(Match[1].matched)
          << Entry.path() << ": " << Line << " (AutoGen.h says no const)";
      EXPECT_EQ(Declared.count(Match[2].str()), 1U) << Entry.path() << ": " << Match[2].str();
    }
  }
  EXPECT_GE(Found, 7U) << "the headers' GUID declarations were not found";
}

TEST(PackageDeclaration, InfListsEachGuidTheDriverUsesWithItsUsage) {
  const auto Inf = Sections(DRIVER_INF);
  ASSERT_EQ(Inf.count("Packages"), 1U);
  EXPECT_EQ(Inf.at("Packages"),
            (std::vector<std::string>{"MdePkg/MdePkg.dec", "AssetAreaPkg/AssetAreaPkg.dec"}));
  // The driver's usage of each of its GUIDs.
  const std::map<std::string, std::string> Expected = {
      {"gAssetDeviceProtocolGuid", "## CONSUMES"},
      {"gPostErrorLogProtocolGuid", "## CONSUMES"},
      {"gPlatformSettingsProtocolGuid", "## SOMETIMES_CONSUMES"},
      {"gEfiSmbiosProtocolGuid", "## SOMETIMES_CONSUMES"},
      {"gAssetAreaProtocolGuid", "## PRODUCES"},
      {"gEfiHobListGuid", "## CONSUMES ## SystemTable"},
      {"gConImageHobGuid", "## SOMETIMES_CONSUMES ## HOB"},
      {"gSerWipeEventGroupGuid", "## CONSUMES ## Event"},
      {"gEfiEventReadyToBootGuid", "## CONSUMES ## Event"},
  };
  std::map<std::string, std::string> Listed;
  for (const char *Section : {"Guids", "Protocols"}) {
    ASSERT_EQ(Inf.count(Section), 1U) << Section;
    for (const std::string &Line : Inf.at(Section)) {
      const std::string Name = Line.substr(0, Line.find(' '));
      ASSERT_NE(FindKnown(Name), nullptr) << Name;
      EXPECT_EQ(std::string(Section) == "Protocols", Name.ends_with("ProtocolGuid")) << Name;
      Listed[Name] = Line.substr(Line.find("##"));
    }
  }
  EXPECT_EQ(Listed, Expected);
  for (const Known &K : kKnown) {
    EXPECT_EQ(Listed.count(K.Name), K.DriverUses ? 1U : 0U)
        << K.Name << ": every GUID of the driver is listed, and only those";
  }
}

} // namespace
