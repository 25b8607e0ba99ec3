// SPDX-License-Identifier: BSD-2-Clause-Patent
// `make` builds the bytes a description asks for (checksums and Length
// computed unless overridden) and `show` reports every deliberately broken
// area as broken, in words.
#include <gtest/gtest.h>
#include <numeric>

#include "ToolTestSupport.h"
#include "Tools/eaia/Description.h"
#include "Tools/eaia/Errors.h"
#include "Tools/eaia/Show.h"

namespace eaia::test {
namespace {

std::vector<Byte> Make(const std::string &json) {
  return BuildFromDescription(json, "test.json");
}

unsigned Sum(const std::vector<Byte> &bytes, std::size_t from, std::size_t count) {
  return std::accumulate(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                         bytes.begin() + static_cast<std::ptrdiff_t>(from + count), 0U) %
         256U;
}

TEST(ToolMake, ComputesChecksumsAndLengthAndLeavesTheRestZero) {
  const auto image = Make(R"({
    "ser": {"slot_size": 21, "slots": [{"tag": "SER_TAG_MTM_SERIAL_V2", "data": [{"hex": "B1"}, {"text": "S"}]}]},
    "usr": {"records": [{"tag": 17, "text": "abc"}]},
    "con": {"records": [{"tag": "0x90", "fill": {"byte": 17, "count": 16}}, {"tag": "CON_TAG_VALUE", "hex": "07"}]}
  })");
  ASSERT_EQ(image.size(), 768U);
  // SER: header fields, both checksums over what the driver sums (all 256 bytes).
  EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "SER#");
  EXPECT_EQ(image[4], 21);
  EXPECT_EQ(image[5], 1); // SlotCount defaults to the slots given
  EXPECT_EQ(image[6], 2); // LayoutVersion defaults to 2
  EXPECT_EQ(Sum(image, 0, 8), 0U);
  EXPECT_EQ(Sum(image, 0, 256), 0U);
  EXPECT_EQ(image[16], 0xC0);
  EXPECT_EQ(image[17], 0xB1);
  EXPECT_EQ(image[18], 'S');
  EXPECT_TRUE(std::all_of(image.begin() + 19, image.begin() + 256, [](Byte b) { return b == 0; }));
  // USR: Length is the end of the records; the sum covers bytes 0 to Length-1.
  EXPECT_EQ(image[256 + 4], 16 + 5);
  EXPECT_EQ(image[256 + 16], 17);
  EXPECT_EQ(image[256 + 17], 5);
  EXPECT_EQ(Sum(image, 256, 8), 0U);
  EXPECT_EQ(Sum(image, 256, 21), 0U);
  // CON: records laid end to end.
  EXPECT_EQ(image[512 + 4], 16 + 18 + 3);
  EXPECT_EQ(image[512 + 34], 0xAA);
  EXPECT_EQ(image[512 + 35], 3);
  EXPECT_EQ(image[512 + 36], 7);
  EXPECT_EQ(Sum(image, 512, 37), 0U);
}

// A UUID as people write it, in registry form, as set con:uuid= takes it.
TEST(ToolMake, UuidInRegistryForm) {
  const auto from_registry = Make(
      R"({"con": {"records": [{"tag": "CON_TAG_UUID", "uuid": "3E2C1D6B-4F8A-714C-9E05-2D7A3B9C1F64"}]}})");
  const auto from_hex = Make(
      R"({"con": {"records": [{"tag": "CON_TAG_UUID", "hex": "6B1D2C3E 8A4F 4C71 9E05 2D7A3B9C1F64"}]}})");
  EXPECT_EQ(from_registry, from_hex);

  ScratchDir dir;
  const struct {
    const char *record;
    const char *message;
  } refused[] = {
      {R"({"tag": 144, "uuid": "3E2C1D6B-4F8A-714C-9E05-2D7A3B9C1F6"})",
       "con.records[0].uuid: \"3E2C1D6B-4F8A-714C-9E05-2D7A3B9C1F6\" is not a UUID in registry "
       "form"},
      {R"({"tag": 144, "uuid": "3E2C1D6B-4F8A-714C-9E05-2D7A3B9C1F64", "hex": "00"})",
       "give \"uuid\" or one of"},
  };
  for (const auto &c : refused) {
    WriteText(dir.Path("d.json"), std::string(R"({"con": {"records": [)") + c.record + "]}}");
    const RunResult result =
        RunTool({"make", dir.Path("d.json").string(), "-o", dir.Path("o.bin").string()});
    EXPECT_EQ(result.status, kExitInput) << c.record;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

TEST(ToolMake, AreaFormatAndMissingAreas) {
  EXPECT_EQ(Make(R"({"format": "area", "usr": {}})").size(), 256U);
  const auto image = Make(R"({"con": {}})");
  ASSERT_EQ(image.size(), 768U);
  // Areas the description leaves out are 256 zero bytes.
  EXPECT_TRUE(std::all_of(image.begin(), image.begin() + 512, [](Byte b) { return b == 0; }));
  EXPECT_EQ(image[512 + 4], 16);
}

// Only a scenario's top-level keys mark a file as a scenario: records whose
// text is one of those words are a description's data.
TEST(ToolMake, RecordsNamedLikeScenarioKeysAreData) {
  ScratchDir dir;
  WriteText(dir.Path("words.json"),
            R"({"comment": "for the \"image\" test", "usr": {"records": [)"
            R"({"tag": 17, "text": "image"}, {"tag": 18, "text": "expect"},)"
            R"({"tag": 19, "text": "args"}, {"tag": 20, "text": "hob"}]}})");
  const RunResult made =
      RunTool({"make", dir.Path("words.json").string(), "-o", dir.Path("o.bin").string()});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::vector<Byte> image = ReadBytes(dir.Path("o.bin"));
  ASSERT_EQ(image.size(), 768U);
  EXPECT_EQ(std::string(image.begin() + 256 + 18, image.begin() + 256 + 23), "image");
}

TEST(ToolMake, OverridesAndPatches) {
  const auto image = Make(R"({"format": "area", "con": {
    "signature": "CXN#", "length": 100, "header_checksum": "0x12", "area_checksum": 52,
    "records": [{"tag": 144, "length": 200, "hex": "01 02"}],
    "patches": [{"offset": 8, "hex": "FE"}, {"offset": 200, "text": "zz"}]}})");
  EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "CXN#");
  EXPECT_EQ(image[4], 100);
  EXPECT_EQ(image[7], 0x12);
  EXPECT_EQ(image[8], 0xFE); // patches come after the checksums
  EXPECT_EQ(image[17], 200);
  EXPECT_EQ(image[200], 'z');
  // Patched first, then summed: the checksums cover the patched bytes.
  const auto fixed = Make(R"({"format": "area", "usr": {"patches_before_checksums": true,
    "length": 40, "patches": [{"offset": 20, "hex": "AB CD"}]}})");
  EXPECT_EQ(Sum(fixed, 0, 8), 0U);
  EXPECT_EQ(Sum(fixed, 0, 40), 0U);
  EXPECT_EQ(fixed[20], 0xAB);
}

// A broken area built by `make`, and what `show` must say about it.
struct BrokenCase {
  const char *name;
  const char *area_json; // the area's description; the area is taken from "area"
  const char *area;
  const char *problem; // a part of one of the area's problems
  bool header_valid;
  bool area_valid;
};

class BrokenArea : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenArea, ShowReportsIt) {
  const BrokenCase &c = GetParam();
  const std::string json =
      std::string(R"({"format": "area", ")") + c.area + "\": " + c.area_json + "}";
  const auto bytes = Make(json);
  const Json doc = ShowDocument(bytes, "broken.bin", AreaFromKey(c.area));
  ASSERT_EQ(doc["areas"].size(), 1U);
  const Json &area = doc["areas"][0];
  EXPECT_EQ(area["header_valid"].get<bool>(), c.header_valid);
  EXPECT_EQ(area["area_valid"].get<bool>(), c.area_valid);
  bool found = false;
  for (const Json &problem : area["problems"]) {
    found = found || problem.get<std::string>().find(c.problem) != std::string::npos;
  }
  EXPECT_TRUE(found) << "problems: " << area["problems"].dump(2);
  // The text output carries the same problem.
  EXPECT_NE(RenderShowText(ShowImage(bytes, "broken.bin", AreaFromKey(c.area))).find(c.problem),
            std::string::npos);
}

#define EAIA_TEST_SERIAL R"({"tag": 192, "data": [{"hex": "B1"}, {"text": "S0815XM200A12B34C56"}]})"

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenArea,
    ::testing::Values(
        BrokenCase{"WrongSignature", R"({"signature": "SER*", "slot_size": 21})", "ser",
                   "signature is \"SER*\"", false, true},
        BrokenCase{"BadHeaderChecksum", R"({"header_checksum": 0, "records": []})", "usr",
                   "header checksum 0x00 does not validate", false, true},
        BrokenCase{"BadAreaChecksum", R"({"area_checksum": 1, "slot_size": 21})", "ser",
                   "area checksum 0x01 does not validate", true, false},
        BrokenCase{"SlotsPastTheArea", R"({"slot_size": 24, "slot_count": 11})", "ser",
                   "SlotCount 11 x SlotSize 24 + 16 = 280 is more than 256", true, true},
        BrokenCase{"SlotSizeZero", R"({"slot_count": 3, "patches_before_checksums": true,
                   "patches": [{"offset": 16, "hex": "C0"}]})",
                   "ser", "SlotSize is 0", true, true},
        BrokenCase{
            "InvalidSerial",
            R"({"slot_size": 21, "slots": [{"tag": 192, "data": [{"hex": "B1"}, {"text": "S0815XM200A12b34C56"}]}]})",
            "ser", "data byte 14 is 62 (b), not a digit or capital letter", true, true},
        BrokenCase{"DuplicateSlotTag",
                   R"({"slot_size": 21, "slots": [)" EAIA_TEST_SERIAL "," EAIA_TEST_SERIAL "]}",
                   "ser", "repeats tag 0xC0 SER_TAG_MTM_SERIAL_V2 of slot 0", true, true},
        BrokenCase{"RecordPastLength",
                   R"({"length": 20, "records": [{"tag": 144, "fill": {"byte": 1, "count": 16}}]})",
                   "con", "runs past Length 20 (ends at 34)", true, true},
        BrokenCase{"RecordLengthOne", R"({"records": [{"tag": 171, "length": 1, "text": "Q"}]})",
                   "con", "has length 1: it has no data", true, true},
        BrokenCase{
            "ZeroLengthEndsTheWalkEarly",
            R"({"records": [{"tag": 17, "text": "a"}, {"tag": 18, "length": 0}, {"tag": 19, "text": "hidden"}]})",
            "usr", "after the end of the record walk", true, true},
        BrokenCase{"UuidOfFifteenBytes",
                   R"({"records": [{"tag": "CON_TAG_UUID", "fill": {"byte": 1, "count": 15}}]})",
                   "con", "has 15 data bytes; a UUID has 16", true, true},
        BrokenCase{
            "SmbiosPayloadOfTen",
            R"({"records": [{"tag": "CON_TAG_SMBIOS_OEM", "fill": {"byte": 1, "count": 10}}]})",
            "con", "publishes the SMBIOS record only with 9", true, true},
        BrokenCase{"BlankUuid",
                   R"({"records": [{"tag": "CON_TAG_UUID", "fill": {"byte": 255, "count": 16}}]})",
                   "con", "is blank (all FF)", true, true},
        BrokenCase{"ValueOfThreeBytes",
                   R"({"records": [{"tag": "CON_TAG_VALUE", "hex": "01 02 03"}]})", "con",
                   "GetConValue gives 0", true, true}),
    [](const auto &info) { return info.param.name; });

TEST(ToolShow, NeverChangesTheFile) {
  ScratchDir dir;
  const auto bytes = ReadBytes(Sample("corrupt-ser.bin"));
  WriteBytes(dir.Path("dump.bin"), bytes);
  for (const char *json : {"--json", "--area=con"}) {
    const RunResult result = RunTool({"show", dir.Path("dump.bin").string(), json});
    EXPECT_EQ(result.status, 0) << result.err;
  }
  EXPECT_EQ(ReadBytes(dir.Path("dump.bin")), bytes);
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"dump.bin"});
}

TEST(ToolShow, WalksRecordsAsTheDriverDoes) {
  // The record at 16 is compared even when Length says the area is empty;
  // a record past the zero-length record is not visible.
  const auto bytes =
      Make(R"({"format": "area", "usr": {"length": 16, "patches_before_checksums": true,
    "patches": [{"offset": 16, "hex": "11 03 41"}]}})");
  const Json doc = ShowDocument(bytes, "usr.bin", Area::Usr);
  const Json &records = doc["areas"][0]["records"];
  // The driver loads only 16 bytes of a Length-16 USR area: its copy has no record at 16.
  EXPECT_TRUE(records.empty());
  EXPECT_NE(doc["areas"][0]["notes"].dump().find("the driver never reads them"), std::string::npos);

  const auto con = Make(R"({"format": "area", "con": {"records": [
    {"tag": 144, "fill": {"byte": 3, "count": 16}}, {"tag": 170, "length": 0}, {"tag": 171, "text": "x"}]}})");
  const Json con_doc = ShowDocument(con, "con.bin", Area::Con);
  const Json &con_records = con_doc["areas"][0]["records"];
  ASSERT_EQ(con_records.size(), 2U);
  EXPECT_EQ(con_records[1]["tag"], 0xAA);
  EXPECT_EQ(con_records[1]["length"], 0);
  EXPECT_EQ(con_doc["areas"][0]["walk_end"], "length 0 at offset 34 ends the list");
}

TEST(ToolShow, TellsASingleAreaBySignature) {
  const auto con = Make(R"({"format": "area", "con": {}})");
  const Json doc = ShowDocument(con, "con.bin", std::nullopt);
  EXPECT_EQ(doc["areas"][0]["area"], "con");
  EXPECT_TRUE(doc["driver"].is_null()); // no boot prediction without all three areas
}

} // namespace
} // namespace eaia::test
