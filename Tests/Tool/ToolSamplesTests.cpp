// SPDX-License-Identifier: BSD-2-Clause-Patent
// The bundled samples: every committed image is what its description builds
// (a stale sample fails), show reproduces the description's fields, the
// static driver view of show agrees with a real boot, and every boot
// scenario shows what it expects.
#include <gtest/gtest.h>

#include "ToolTestSupport.h"
#include "Tools/eaia/Description.h"
#include "Tools/eaia/FileIo.h"
#include "Tools/eaia/Show.h"

namespace eaia::test {
namespace {

namespace fs = std::filesystem;

// Checks the bundled samples from outside, through the tool's command line, and from inside,
// through the functions that show and predict a boot. Each loop walks the sorted list this helper
// gives, and ImageOf finds the image that belongs to a description. DescribedData and DescribedTag
// turn a description's JSON into the bytes and tags to expect, which are then compared with what
// show prints. The tests share no state and can run in any order; files they create go into a
// ScratchDir.
std::vector<fs::path> SamplesEndingIn(const std::string &suffix) {
  std::vector<fs::path> found;
  for (const auto &entry : fs::directory_iterator(DefaultToolPaths().samples_dir)) {
    const std::string name = entry.path().filename().string();
    // The suffix has 10 characters, so a larger size means that a name stands before it.
    const bool scenario = name.size() > 10 && name.ends_with(".boot.json");
    // A scenario's name ends in .json too. Without the second condition, fails-mid-read.boot.json
    // would be handed to the tests as the description of an image.
    if (name.ends_with(suffix) && (suffix == ".boot.json" || !scenario)) {
      found.push_back(entry.path());
    }
  }
  // The order of a directory iteration is unspecified; sorting gives the same order of checks and
  // failures everywhere.
  std::sort(found.begin(), found.end());
  return found;
}

// replace_extension changes the path it is called on, so it works on a copy here. Only the last
// extension goes: healthy.json becomes healthy.bin.
fs::path ImageOf(const fs::path &description) {
  return fs::path(description).replace_extension(".bin");
}

TEST(ToolSamples, EachNeededSampleExists) {
  for (const char *name :
       {"healthy", "manufacturing", "fresh-board", "corrupt-ser", "con-hob", "wipe-slot"}) {
    EXPECT_TRUE(fs::exists(Sample(std::string(name) + ".json"))) << name;
    EXPECT_TRUE(fs::exists(Sample(std::string(name) + ".bin"))) << name;
  }
  EXPECT_TRUE(fs::exists(Sample("fails-mid-read.boot.json")));
}

TEST(ToolSamples, CommittedImagesAreWhatTheirDescriptionsBuild) {
  const auto descriptions = SamplesEndingIn(".json");
  // With an empty list the loop below would check nothing and the test would still pass.
  ASSERT_FALSE(descriptions.empty());
  for (const fs::path &description : descriptions) {
    // A new directory in each round, so the comparison cannot pick up the rebuilt.bin of the
    // previous description.
    ScratchDir dir;
    const RunResult made =
        RunTool({"make", description.string(), "-o", dir.Path("rebuilt.bin").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(ReadBytes(dir.Path("rebuilt.bin")), ReadBytes(ImageOf(description)))
        << ImageOf(description) << " is stale: rebuild it with eaia make " << description;
  }
}

// The bytes of a slot or record as its description gives them.
std::vector<Byte> DescribedData(const Json &entry) {
  return ReadDataKeys(entry, JsonPath("sample"));
}

// A string is first looked up as a tag name. A string that is no known name goes on to
// ReadInteger, as a number does; the range of 0 to 255 given there makes the cast to Byte
// lossless.
Byte DescribedTag(const Json &tag) {
  if (tag.is_string()) {
    if (const TagInfo *info = FindTagByName(tag.get<std::string>())) {
      return info->tag;
    }
  }
  return static_cast<Byte>(ReadInteger(tag, JsonPath("sample"), 0, 255));
}

TEST(ToolSamples, ShowReproducesTheDescribedFields) {
  for (const fs::path &description : SamplesEndingIn(".json")) {
    SCOPED_TRACE(description.string());
    const Json desc = Json::parse(ReadFileText(description.string()));
    const auto bytes = ReadBytes(ImageOf(description));
    const Json doc = ShowDocument(bytes, ImageOf(description).string(), std::nullopt);
    for (const Json &area : doc["areas"]) {
      const std::string key = area["area"];
      if (!desc.contains(key)) {
        continue;
      }
      const Json &d = desc[key];
      const Json &h = area["header"];
      if (key == "ser") {
        EXPECT_EQ(h["slot_size"], d.value("slot_size", 0));
        // Without slot_count the number of listed slots counts: three entries in slots and no
        // slot_count make 3 the expected value.
        EXPECT_EQ(h["slot_count"], d.value("slot_count", d.value("slots", Json::array()).size()));
        EXPECT_EQ(h["layout_version"], d.value("layout_version", 2));
        // Only the presence of header_checksum matters here, not its value: a description that
        // sets it is expected to give an invalid header.
        EXPECT_EQ(area["header_valid"].get<bool>(), !d.contains("header_checksum"));
        const Json slots = d.value("slots", Json::array());
        // Covers the slots the description lists; with a slot_count of 8 and two listed slots,
        // only slots 0 and 1 are compared.
        for (std::size_t k = 0; k < slots.size(); ++k) {
          const Json &shown = area["slots"][k];
          EXPECT_EQ(shown["tag"], slots[k].contains("tag") ? DescribedTag(slots[k]["tag"]) : 0);
          std::vector<Byte> data = DescribedData(slots[k]);
          // One byte of a slot is not data, and the rest is filled with zeros: a slot_size of 32
          // and 5 described bytes give 5 bytes and 26 zeros.
          data.resize(d["slot_size"].get<std::size_t>() - 1, 0);
          // The driver view of a header that does not validate is the file itself.
          EXPECT_EQ(shown["data_hex"], HexBytes(data)) << "slot " << k;
        }
      } else {
        const Json records = d.value("records", Json::array());
        if (area["load"]["con_initialised"].get<bool>()) {
          // The driver's copy holds the UUID record it initialises the empty area with.
          ASSERT_EQ(area["records"].size(), 1U);
          EXPECT_EQ(area["records"][0]["tag"], 0x90);
          continue;
        }
        // Has to stop the test on a mismatch, since the loop below indexes the shown records by
        // the described count.
        ASSERT_EQ(area["records"].size(), records.size()) << key;
        for (std::size_t k = 0; k < records.size(); ++k) {
          EXPECT_EQ(area["records"][k]["tag"], DescribedTag(records[k]["tag"]));
          EXPECT_EQ(area["records"][k]["data_hex"], HexBytes(DescribedData(records[k])));
        }
        if (!records.empty()) {
          EXPECT_TRUE(area["header_valid"].get<bool>());
          EXPECT_TRUE(area["area_valid"].get<bool>());
        }
      }
    }
  }
}

// show's static view of the driver and a real boot of the shipped image agree.
TEST(ToolSamples, ShowPredictsWhatTheBootReports) {
  for (const fs::path &description : SamplesEndingIn(".json")) {
    const fs::path image = ImageOf(description);
    if (fs::file_size(image) != kImageSize) {
      continue;
    }
    SCOPED_TRACE(image.string());
    const Json predicted = PredictBoot(ReadBytes(image));
    const Json booted = BootJson({image.string()});
    // Codes are collected in the order they were reported, so the comparison also catches a wrong
    // order or a repeated report.
    std::vector<std::string> predicted_codes;
    for (const Json &r : predicted["reports"]) {
      predicted_codes.push_back(r["code"]);
    }
    std::vector<std::string> booted_codes;
    for (const Json &r : booted["reports"]) {
      booted_codes.push_back(r["code"]);
    }
    EXPECT_EQ(predicted_codes, booted_codes);
    EXPECT_EQ(predicted["serial_valid"], booted["identity"]["serial_valid"]);
    EXPECT_EQ(predicted["smbios"]["published"].get<bool>(),
              !booted["smbios"]["structures"].empty());
    std::vector<std::size_t> con_writes;
    for (const Json &a : booted["device"]["accesses"]) {
      // Reads and writes to other areas are left out; what remains is the order of offsets written
      // in the CON area.
      if (a["kind"] == "write" && a["area"] == "con") {
        con_writes.push_back(a["offset"]);
      }
    }
    EXPECT_EQ(predicted["con_device_writes"].get<std::vector<std::size_t>>(), con_writes);
  }
}

TEST(ToolSamples, EveryScenarioShowsWhatItExpects) {
  const auto scenarios = SamplesEndingIn(".boot.json");
  ASSERT_GE(scenarios.size(), 5U);
  for (const fs::path &scenario : scenarios) {
    const RunResult result = RunTool({"boot", "--scenario", scenario.string()});
    EXPECT_EQ(result.status, 0) << scenario << "\n" << result.out << result.err;
    // Status 0 alone is not enough: a scenario without expectations also ends with 0 when the
    // driver's entry succeeds. This line of text shows that expectations were really checked.
    EXPECT_NE(result.out.find("Expectations of the scenario: met"), std::string::npos);
  }
}

TEST(ToolSamples, HealthyAndManufacturingBoots) {
  const Json healthy = BootJson({}); // the default image is the healthy sample
  EXPECT_EQ(healthy["inputs"]["image"], Sample("healthy.bin"));
  EXPECT_TRUE(healthy["reports"].empty());
  // A healthy board gets two writes, first the value 0 and then 1 to setting 0x227. The
  // manufacturing image below gets only the first, which leaves serial_valid at 0.
  ASSERT_EQ(healthy["settings"]["writes"].size(), 2U);
  EXPECT_EQ(healthy["settings"]["writes"][0]["value"], 0);
  EXPECT_EQ(healthy["settings"]["writes"][1]["id"], 0x227);
  EXPECT_EQ(healthy["settings"]["writes"][1]["value"], 1);

  const Json manufacturing = BootJson({Sample("manufacturing.bin")});
  EXPECT_TRUE(manufacturing["reports"].empty());
  EXPECT_EQ(manufacturing["identity"]["serial_valid"], 0);
  ASSERT_EQ(manufacturing["settings"]["writes"].size(), 1U);
  EXPECT_EQ(manufacturing["settings"]["writes"][0]["value"], 0);
}

// A scenario that expects something else makes the boot fail with status 6.
TEST(ToolSamples, UnmetExpectationFailsTheBoot) {
  ScratchDir dir;
  // Both expectations are wrong for this sample, which reports two codes and leaves the setting at
  // 0. The checks below thus also show that the first unmet expectation does not hide the second.
  WriteText(dir.Path("wrong.boot.json"),
            "{\"image\": \"" + Sample("corrupt-ser.bin") +
                "\", \"expect\": {\"reports\": [], \"serial_valid\": 1}}");
  const RunResult result = RunTool({"boot", "--scenario", dir.Path("wrong.boot.json").string()});
  EXPECT_EQ(result.status, 6);
  EXPECT_NE(result.out.find("reports are [0188, 2200], expected []"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("the serial-valid setting is 0, expected 1"), std::string::npos);
}

} // namespace
} // namespace eaia::test
