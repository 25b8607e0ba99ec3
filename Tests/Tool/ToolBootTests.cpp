// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot runner's own logic: options mapped onto the host firmware, the
// order of post-boot actions, --save, --stats and the shape of the output.
// What the driver does with its inputs is the boot scenario suites' subject.
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

#include "ToolTestSupport.h"
#include "Tools/eaia/Errors.h"
#include "Tools/eaia/Scenario.h"

namespace eaia::test {
namespace {

namespace fs = std::filesystem;

// Drives the tool's boot command with chosen options and checks the JSON document, the text
// output, the exit status or the files it leaves. Two parameterized tables cover how options reach
// the platform and in what order post-boot actions run; the separate tests cover saving,
// scenarios, statistics and text. Codes and FirstAccess pick the reports and device accesses out
// of a document. Tests that write files work in a ScratchDir, and one test calls CheckScenarioArgs
// directly without booting.
std::vector<std::string> Codes(const Json &doc) {
  std::vector<std::string> codes;
  for (const Json &r : doc["reports"]) {
    codes.push_back(r["code"]);
  }
  return codes;
}

// Returns the first listed access that matches, or null when there is none, which some cases
// expect. The pointer leads into doc and is good only while doc lives.
const Json *FirstAccess(const Json &doc, const std::function<bool(const Json &)> &match) {
  for (const Json &a : doc["device"]["accesses"]) {
    if (match(a)) {
      return &a;
    }
  }
  return nullptr;
}

// One row is one boot: args go to the tool after sample names are replaced, status is the exit
// status BootJson is told to expect, and check then looks at the document.
struct MappingCase {
  const char *name;
  std::vector<std::string> args; // "@SAMPLE:name" is replaced by the sample's path
  int status;
  std::function<void(const Json &)> check;
};

class OptionMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(OptionMapping, ReachesThePlatform) {
  const MappingCase &c = GetParam();
  std::vector<std::string> args;
  for (const std::string &arg : c.args) {
    // rfind with position 0 is a prefix test, and 8 is the length of "@SAMPLE:". Other arguments
    // pass through unchanged, so a row can mix options and samples in any order.
    args.push_back(arg.rfind("@SAMPLE:", 0) == 0 ? Sample(arg.substr(8)) : arg);
  }
  const Json doc = BootJson(args, c.status);
  // Stops here if the document has no entry result, before the row's check looks up fields in it.
  ASSERT_TRUE(doc.contains("entry"));
  c.check(doc);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionMapping,
    ::testing::Values(
        MappingCase{"FailReadCountsEveryRead",
                    {"--fail-read", "17"},
                    0,
                    [](const Json &doc) {
                      // The 17th read is SER offset 16, the first body byte.
                      const Json *failed = FirstAccess(
                          doc, [](const Json &a) { return a["status"] != "EFI_SUCCESS"; });
                      // A null result must end the check here, since the next lines dereference
                      // it.
                      ASSERT_NE(failed, nullptr);
                      EXPECT_EQ((*failed)["area"], "ser");
                      EXPECT_EQ((*failed)["offset"], 16);
                      // The failed read shows up as a report while the tool still exits with 0: a
                      // device error does not fail the boot.
                      EXPECT_EQ(Codes(doc)[0], "0187");
                    }},
        MappingCase{"FailAtNamesAreaAndOffset",
                    {"--fail-at", "con:40", "--fail-at", "0x55:20"},
                    0,
                    [](const Json &doc) {
                      std::size_t failed = 0;
                      for (const Json &a : doc["device"]["accesses"]) {
                        // The second fault gives its area as 0x55, and it must land on the usr
                        // area just as a name would.
                        const bool target = (a["area"] == "con" && a["offset"] == 40) ||
                                            (a["area"] == "usr" && a["offset"] == 20);
                        // Comparing the two conditions for equality checks both directions: the
                        // targets must fail, and everything else must succeed.
                        EXPECT_EQ(a["status"] != "EFI_SUCCESS", target) << a.dump();
                        failed += target ? 1 : 0;
                      }
                      // The loop alone would also pass if neither target were ever accessed. Two
                      // failures in total mean that con:40 and usr:20 were reached.
                      EXPECT_EQ(failed, 2U);
                      EXPECT_EQ(doc["inputs"]["faults"]["fail_at"].size(), 2U);
                    }},
        MappingCase{"FailReadAtSparesTheOtherBytes",
                    {"--fail-read-at", "ser:40"},
                    0,
                    [](const Json &doc) {
                      for (const Json &a : doc["device"]["accesses"]) {
                        // The kind is part of the condition because this option is for reads only;
                        // a failing write would break the expectation.
                        const bool target =
                            a["kind"] == "read" && a["area"] == "ser" && a["offset"] == 40;
                        EXPECT_EQ(a["status"] != "EFI_SUCCESS", target) << a.dump();
                      }
                      // The report shows that the failing byte was reached and that the driver
                      // noticed it.
                      EXPECT_EQ(Codes(doc)[0], "0187");
                      EXPECT_EQ(doc["inputs"]["faults"]["fail_read_at"][0]["offset"], 40);
                    }},
        MappingCase{"FailWriteAtSparesTheReads",
                    {"@SAMPLE:fresh-board.bin", "--fail-write-at", "con:17"},
                    0,
                    [](const Json &doc) {
                      // The fresh board is used because the boot writes to it, so there is a write
                      // at con:17 to fail.
                      std::size_t failed_writes = 0;
                      for (const Json &a : doc["device"]["accesses"]) {
                        const bool target = a["area"] == "con" && a["offset"] == 17;
                        if (a["kind"] == "read" || !target) {
                          EXPECT_EQ(a["status"], "EFI_SUCCESS") << a.dump();
                        } else {
                          EXPECT_EQ(a["status"], "EFI_DEVICE_ERROR") << a.dump();
                          ++failed_writes;
                        }
                      }
                      // Exactly one failure means that the write is not tried again at this
                      // offset.
                      EXPECT_EQ(failed_writes, 1U);
                      // The same byte must also have been read, and the loop above has required
                      // that read to succeed. This is what separates the option from --fail-at.
                      EXPECT_TRUE(FirstAccess(doc, [](const Json &a) {
                        return a["kind"] == "read" && a["area"] == "con" && a["offset"] == 17;
                      }));
                    }},
        MappingCase{"FailReadsFromFailsThatReadAndEveryLater",
                    {"--fail-reads-from", "300"},
                    0,
                    [](const Json &doc) {
                      // Reads 1-299 are SER's and USR's loads; the 300th is CON offset 0.
                      std::size_t reads = 0;
                      for (const Json &a : doc["device"]["accesses"]) {
                        // Only reads advance the counter, as the option counts reads and not
                        // accesses. It is raised before the comparison, so the first read is
                        // number 1.
                        if (a["kind"] == "read") {
                          ++reads;
                          EXPECT_EQ(a["status"] != "EFI_SUCCESS", reads >= 300) << a.dump();
                        }
                      }
                      // At least one read must follow the 300th, otherwise the "every later" half
                      // of the rule would go untested.
                      EXPECT_GT(reads, 300U);
                      EXPECT_EQ(Codes(doc)[0], "0187");
                      EXPECT_EQ(doc["inputs"]["faults"]["fail_reads_from"], 300);
                    }},
        MappingCase{"FailAreaFailsItsReadsAndWrites",
                    {"@SAMPLE:fresh-board.bin", "--fail-area", "con"},
                    0,
                    [](const Json &doc) {
                      for (const Json &a : doc["device"]["accesses"]) {
                        // Failing and being in con must coincide, so one stray failure in ser or
                        // usr breaks the case as surely as one con access that succeeds.
                        EXPECT_EQ(a["status"] != "EFI_SUCCESS", a["area"] == "con") << a.dump();
                      }
                      EXPECT_EQ(Codes(doc)[0], "0187");
                      EXPECT_EQ(doc["inputs"]["faults"]["fail_area"][0], "con");
                    }},
        MappingCase{"ShortBootTableArmsNoEvent",
                    {"--short-boot-table"},
                    0,
                    [](const Json &doc) {
                      EXPECT_TRUE(doc["inputs"]["short_boot_table"].get<bool>());
                      // Without the events the boot still succeeds and installs its protocol, so
                      // only the event part is lost.
                      EXPECT_TRUE(doc["events"]["created"].empty());
                      EXPECT_TRUE(doc["protocol"]["installed"].get<bool>());
                    }},
        MappingCase{"FailWritesAndFailWrite",
                    {"@SAMPLE:fresh-board.bin", "--fail-writes"},
                    0,
                    [](const Json &doc) {
                      // The first failed write is also the last: the driver gives up instead of
                      // going on to the remaining bytes. The same board takes five writes when
                      // nothing fails.
                      EXPECT_EQ(doc["device"]["boot"]["write_total"], 1);
                      EXPECT_EQ(Codes(doc)[0], "0187");
                    }},
        MappingCase{"FailSecondWrite",
                    {"@SAMPLE:fresh-board.bin", "--fail-write", "2"},
                    0,
                    [](const Json &doc) {
                      // The first write succeeds, the second fails and no third follows.
                      EXPECT_EQ(doc["device"]["boot"]["write_total"], 2);
                      const Json *failed = FirstAccess(
                          doc, [](const Json &a) { return a["status"] != "EFI_SUCCESS"; });
                      ASSERT_NE(failed, nullptr);
                      // The fault lands on offset 8 of its area, so a change in the driver's write
                      // order shows up here.
                      EXPECT_EQ((*failed)["offset"], 8);
                    }},
        MappingCase{"FailReadsEveryRead",
                    {"--fail-reads"},
                    0,
                    [](const Json &doc) {
                      // The order counts here too: three access errors come first, then the serial
                      // number, UUID and product name are reported invalid because none of them
                      // could be read.
                      EXPECT_EQ(Codes(doc), (std::vector<std::string>{"0187", "0187", "0187",
                                                                      "2200", "2201", "2202"}));
                    }},
        MappingCase{"SkipChecksAndSettingSetTheSameSetting",
                    {"@SAMPLE:corrupt-ser.bin", "--skip-checks", "--setting", "0x300=7"},
                    0,
                    [](const Json &doc) {
                      // --skip-checks is shorthand for setting 0x16D to 1, and the driver must
                      // read that id first.
                      EXPECT_EQ(doc["settings"]["reads"][0]["id"], 0x16D);
                      EXPECT_EQ(doc["settings"]["reads"][0]["value"], 1);
                      // An explicit --setting with another id is kept beside the one made by
                      // --skip-checks.
                      EXPECT_EQ(doc["settings"]["final"]["0x300"], 7);
                      // The damaged SER area is still reported even though the setting is on, and
                      // nothing else is.
                      EXPECT_EQ(Codes(doc), std::vector<std::string>{"0188"});
                    }},
        MappingCase{"SettingOption",
                    {"@SAMPLE:corrupt-ser.bin", "--setting", "365=2"},
                    0,
                    [](const Json &doc) {
                      // The id is given in decimal here: 365 is 0x16D, the same setting as in the
                      // case above, now with a value that --skip-checks does not give.
                      EXPECT_EQ(doc["settings"]["reads"][0]["value"], 2);
                      EXPECT_EQ(Codes(doc), std::vector<std::string>{"0188"});
                    }},
        MappingCase{"NoErrorLog",
                    {"--no-error-log"},
                    3,
                    [](const Json &doc) {
                      EXPECT_EQ(doc["entry"]["name"], "EFI_NOT_FOUND");
                      // EFI errors have the top bit set, and EFI_NOT_FOUND is code 14, hence the
                      // final E.
                      EXPECT_EQ(doc["entry"]["value"], "0x800000000000000E");
                      // A boot refused for lack of the error log must leave the settings
                      // untouched.
                      EXPECT_TRUE(doc["settings"]["writes"].empty());
                      EXPECT_EQ(doc["inputs"]["services_absent"][0], "error-log");
                    }},
        MappingCase{"NoAssetDevice",
                    {"--no-asset-device"},
                    3,
                    [](const Json &doc) {
                      // The driver stops before any device access and before installing its
                      // protocol, which gives exit status 3.
                      EXPECT_TRUE(doc["device"]["accesses"].empty());
                      EXPECT_FALSE(doc["protocol"]["installed"].get<bool>());
                    }},
        MappingCase{"NoSettings",
                    {"--no-settings"},
                    0,
                    [](const Json &doc) {
                      // Unlike the error log and the asset device, the settings service is
                      // optional: the boot succeeds without it.
                      EXPECT_TRUE(doc["settings"]["reads"].empty());
                      EXPECT_TRUE(doc["settings"]["writes"].empty());
                    }},
        MappingCase{"NoSmbios",
                    {"--no-smbios"},
                    0,
                    [](const Json &doc) { EXPECT_TRUE(doc["smbios"]["adds"].empty()); }},
        MappingCase{"SmbiosAddFails",
                    {"--smbios-add-fails"},
                    0,
                    [](const Json &doc) {
                      // The add is tried once and not repeated.
                      ASSERT_EQ(doc["smbios"]["adds"].size(), 1U);
                      EXPECT_EQ(doc["smbios"]["adds"][0]["status"], "EFI_OUT_OF_RESOURCES");
                      EXPECT_TRUE(doc["smbios"]["structures"].empty());
                      // The buffer of the refused structure must have been freed, so no pool
                      // allocation is left over on the failure path.
                      EXPECT_TRUE(doc["pool"]["outstanding"].empty());
                    }},
        MappingCase{"PoolFailAll",
                    {"--pool-fail", "all"},
                    0,
                    [](const Json &doc) {
                      // With no memory for the structure there is nothing to add, yet the exit
                      // status stays 0 because SMBIOS is not essential to the boot.
                      EXPECT_TRUE(doc["smbios"]["adds"].empty());
                      EXPECT_TRUE(doc["inputs"]["pool_fail"]["all"].get<bool>());
                    }},
        MappingCase{"PoolFailFirst",
                    {"--pool-fail", "1"},
                    0,
                    [](const Json &doc) { EXPECT_TRUE(doc["smbios"]["adds"].empty()); }},
        MappingCase{"InstallFails",
                    {"--install-fails"},
                    3,
                    [](const Json &doc) {
                      EXPECT_EQ(doc["protocol"]["installs"][0]["status"], "EFI_OUT_OF_RESOURCES");
                      // Events are created only after the protocol is in place, so a failed
                      // install leaves none behind.
                      EXPECT_TRUE(doc["events"]["created"].empty());
                    }},
        MappingCase{"OldRevisionHasNoReadyToBootEvent",
                    {"--revision", "1.10"},
                    0,
                    [](const Json &doc) {
                      // The major number fills the upper 16 bits and the minor the lower 16, so
                      // 1.10 becomes 1 and 0x0A.
                      EXPECT_EQ(doc["inputs"]["revision_value"], "0x0001000A");
                      // The wipe event is the one that remains; the size is asserted first because
                      // the next line indexes the list.
                      ASSERT_EQ(doc["events"]["created"].size(), 1U);
                      EXPECT_EQ(doc["events"]["created"][0]["group"], "gSerWipeEventGroupGuid");
                    }},
        MappingCase{"HostImage",
                    {"--image", "host"},
                    0,
                    [](const Json &doc) {
                      EXPECT_EQ(doc["inputs"]["driver_kind"], "host");
                      EXPECT_TRUE(doc["inputs"]["driver"].get<std::string>().ends_with(".so"));
                      EXPECT_TRUE(doc["reports"].empty());
                    }},
        MappingCase{"HobReplacesTheDeviceCon",
                    {"@SAMPLE:fresh-board.bin", "--hob", "@SAMPLE:con-hob.bin"},
                    0,
                    [](const Json &doc) {
                      // The sample is exactly one 256-byte area, which stands in for the con area
                      // on the device.
                      EXPECT_EQ(doc["inputs"]["hob_size"], 256);
                      // Null is the wanted answer: with the HOB present the driver must not touch
                      // con on the device, neither reading nor writing it.
                      EXPECT_EQ(FirstAccess(doc, [](const Json &a) { return a["area"] == "con"; }),
                                nullptr);
                    }},
        MappingCase{
            "LookupsAfterTheBoot",
            {"--get", "ser:0xC0", "--get", "con:CON_TAG_UUID", "--get", "usr:0x99", "--get-value"},
            0,
            [](const Json &doc) {
              const Json &after = doc["after_boot"];
              // One entry per lookup, in the order of the command line, so the indexes below
              // follow the case's arguments.
              ASSERT_EQ(after.size(), 4U);
              EXPECT_EQ(after[0]["size"], 21); // SlotSize, tag included
              EXPECT_EQ(after[0]["data_bytes"], 20);
              // The data begins with the serial prefix 0xB1 'S'. Two prefix bytes and 18
              // characters make the 20 data bytes, and the tag makes 21.
              EXPECT_TRUE(after[0]["data_hex"].get<std::string>().starts_with("B1 53 30"));
              // For a con record the size counts the data alone, so a UUID gives 16.
              EXPECT_EQ(after[1]["size"], 16);
              // A tag that is not there is an ordinary result of a lookup and leaves the exit
              // status at 0.
              EXPECT_EQ(after[2]["status"], "EFI_NOT_FOUND");
              EXPECT_EQ(after[3]["value"], 0x1234);
            }}),
    [](const auto &info) { return info.param.name; });

// The expected actions are listed one by one, so an option such as "--signal-wipe 2" stands for
// two entries.
struct OrderCase {
  const char *name;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::size_t>> actions; // action, device writes
};

class ActionOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ActionOrder, FollowsTheCommandLine) {
  const OrderCase &c = GetParam();
  // The slot to wipe comes from this image, the base of all rows; the row's options follow it.
  std::vector<std::string> args{Sample("wipe-slot.bin")};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Json doc = BootJson(args);
  // The sizes must agree before the loop indexes both lists.
  ASSERT_EQ(doc["after_boot"].size(), c.actions.size());
  for (std::size_t i = 0; i < c.actions.size(); ++i) {
    EXPECT_EQ(doc["after_boot"][i]["action"], c.actions[i].first) << i;
    EXPECT_EQ(doc["after_boot"][i]["device_writes"].size(), c.actions[i].second) << i;
  }
}

// The first wipe makes 25 writes: the 24 bytes of the slot and the byte at offset 8. A repeated
// wipe writes nothing, and after ready-to-boot even the first one writes nothing, so running the
// actions in another order would change these numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActionOrder,
    ::testing::Values(OrderCase{"WipeThenReadyToBootThenWipe",
                                {"--signal-wipe", "1", "--ready-to-boot", "--signal-wipe", "1"},
                                {{"signal-wipe", 25}, {"ready-to-boot", 0}, {"signal-wipe", 0}}},
                      OrderCase{"ReadyToBootFirst",
                                {"--ready-to-boot", "--signal-wipe", "2"},
                                {{"ready-to-boot", 0}, {"signal-wipe", 0}, {"signal-wipe", 0}}},
                      OrderCase{"TwoSignalsInARow",
                                {"--signal-wipe", "2"},
                                {{"signal-wipe", 25}, {"signal-wipe", 0}}}),
    [](const auto &info) { return info.param.name; });

TEST(ToolBoot, SaveWritesTheEaiaAfterTheBootAndLeavesTheInput) {
  ScratchDir dir;
  // Read before the run, so that the sample can be compared with itself afterwards.
  const auto input = ReadBytes(Sample("wipe-slot.bin"));
  const RunResult result = RunTool({"boot", Sample("wipe-slot.bin"), "--signal-wipe", "1", "--save",
                                    dir.Path("after.bin").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadBytes(Sample("wipe-slot.bin")), input);
  const auto saved = ReadBytes(dir.Path("after.bin"));
  // The saved file holds three areas of 256 bytes.
  ASSERT_EQ(saved.size(), 768U);
  for (std::size_t i = 0; i < saved.size(); ++i) {
    // Offsets 40 to 63 are slot 1 of 24 bytes: 16 + 1 * 24 = 40. Byte 8 also changes with the
    // wipe.
    const bool wiped = (i >= 40 && i < 64) || i == 8;
    if (wiped) {
      // For byte 8 this compares the value with itself, as its new value is not spelled out here;
      // the check after the loop requires only that it changed.
      EXPECT_EQ(saved[i], i == 8 ? saved[8] : 0) << i;
    } else {
      EXPECT_EQ(saved[i], input[i]) << i;
    }
  }
  EXPECT_NE(saved[8], input[8]);
  // The output must be the single file in the folder, with no temporary file left beside it.
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"after.bin"});
}

TEST(ToolBoot, FailedBootSavesNothing) {
  ScratchDir dir;
  const RunResult result =
      RunTool({"boot", "--install-fails", "--save", dir.Path("after.bin").string()});
  EXPECT_EQ(result.status, 3);
  // The user must be told that the file is missing on purpose, and by its name.
  EXPECT_NE(result.err.find("after.bin: not written"), std::string::npos) << result.err;
  EXPECT_TRUE(dir.Files().empty());
}

TEST(ToolBoot, AFailedBootWritesNeitherOutput) {
  ScratchDir dir;
  const RunResult result =
      RunTool({"boot", "--install-fails", "--save", dir.Path("after.bin").string(), "--save-smbios",
               dir.Path("host.dmi").string()});
  // With both outputs requested, the failed boot has to hold back the SMBIOS file as well as the
  // saved image.
  EXPECT_EQ(result.status, kExitEntryFailed);
  EXPECT_NE(result.err.find("host.dmi: not written, the boot failed"), std::string::npos)
      << result.err;
  EXPECT_TRUE(dir.Files().empty());
}

// Each occurrence of a repeatable option takes one value: the word after
// it is the image again, not a second count.
TEST(ToolBoot, ARepeatableOptionTakesOneValue) {
  for (const char *option : {"--fail-read", "--fail-write", "--pool-fail", "--signal-wipe"}) {
    // The word "30" belongs to the option and the path must be taken as the image. If the option
    // took more values, it would swallow the path.
    Json doc = BootJson({option, "30", Sample("wipe-slot.bin")});
    EXPECT_EQ(doc["inputs"]["image"], Sample("wipe-slot.bin")) << option;
  }
  // The image stands between two lookups here, so it must end the first --get's values without
  // hindering the second.
  Json doc = BootJson({"--get", "con:0x90", Sample("wipe-slot.bin"), "--get", "usr:0x11"});
  EXPECT_EQ(doc["inputs"]["image"], Sample("wipe-slot.bin"));
  EXPECT_EQ(doc["after_boot"].size(), 2U);
}

// An option on the command line replaces the scenario's occurrences of
// it; the scenario's other options stay, and nothing is given twice.
TEST(ToolBoot, CommandLineOptionsOverrideTheScenarios) {
  ScratchDir dir;
  // The scenario names its image without a folder, so a copy has to lie next to it.
  fs::copy_file(Sample("healthy.bin"), dir.Path("healthy.bin"));
  WriteText(dir.Path("s.boot.json"),
            R"({"image": "healthy.bin", "args": ["--revision", "1.10", "--fail-read", "30",)"
            R"( "--fail-read", "31", "--get", "con:0x90", "--no-smbios"]})");
  const std::string scenario = dir.Path("s.boot.json").string();
  Json as_written = BootJson({"--scenario", scenario});
  EXPECT_EQ(as_written["inputs"]["revision"], "1.10");
  // Repeats within the scenario itself add up, in the order they were written.
  EXPECT_EQ(as_written["inputs"]["faults"]["fail_read"], Json::array({30, 31}));

  Json overridden = BootJson({"--scenario", scenario, "--revision", "2.70", "--fail-read", "41"});
  EXPECT_EQ(overridden["inputs"]["revision"], "2.70");
  // The scenario's 30 and 31 are dropped, not joined by 41.
  EXPECT_EQ(overridden["inputs"]["faults"]["fail_read"], Json::array({41}));
  // The command line says nothing of SMBIOS, so the scenario's --no-smbios still holds.
  EXPECT_EQ(overridden["inputs"]["services_absent"], Json::array({"smbios"}));
  // The lookup comes from the scenario and must run once; two entries would mean its arguments had
  // been applied twice.
  ASSERT_EQ(overridden["after_boot"].size(), 1U);
  EXPECT_EQ(overridden["after_boot"][0]["tag"], 0x90);
}

// The files a scenario names are relative to its own folder, '..' and
// all; an absolute path stands as it is (as the help says).
TEST(ToolBoot, ScenarioFilesAreRelativeToItsFolder) {
  ScratchDir dir;
  fs::create_directory(dir.Path("scenarios"));
  fs::copy_file(Sample("wipe-slot.bin"), dir.Path("board.bin"));
  WriteText(dir.Path("scenarios/up.boot.json"), R"({"image": "../board.bin"})");
  // The folder is known only at run time, so this scenario's text is put together here.
  WriteText(dir.Path("scenarios/absolute.boot.json"),
            "{\"image\": \"" + dir.Path("board.bin").string() + "\"}");
  // Reached through a link, a scenario's files are still beside the
  // scenario itself, not beside the link.
  fs::create_directory(dir.Path("links"));
  // A relative link target is resolved from the link's own folder, hence the leading ".." to get
  // from links to scenarios.
  fs::create_symlink("../scenarios/up.boot.json", dir.Path("links/up.boot.json"));
  for (const char *name :
       {"scenarios/up.boot.json", "scenarios/absolute.boot.json", "links/up.boot.json"}) {
    Json doc = BootJson({"--scenario", dir.Path(name).string()});
    // Normalizing folds "scenarios/../board.bin" into "board.bin", so the spellings can be
    // compared as paths.
    EXPECT_EQ(fs::path(doc["inputs"]["image"].get<std::string>()).lexically_normal(),
              dir.Path("board.bin"))
        << name;
  }
  EXPECT_NE(RunTool({"boot", "--help"})
                .out.find("relative to the folder the scenario file is in, "
                          "links followed (an absolute path stands as it is)"),
            std::string::npos);
}

TEST(ToolBoot, StatsCostTheAccessesAtTheGivenLatency) {
  const Json doc = BootJson(
      {Sample("fresh-board.bin"), "--byte-latency-us", "250", "--write-latency-us", "5000"});
  const Json &boot = doc["device"]["boot"];
  // This fixes the write count that the formula below relies on.
  EXPECT_EQ(boot["write_total"], 5);
  // The latencies are in microseconds and the result in milliseconds: 250 us is 0.25 per read, and
  // five writes of 5000 us add 25. A boot with 100 reads would come to 50 ms.
  const double expected = boot["read_total"].get<double>() * 0.25 + 5 * 5.0;
  EXPECT_DOUBLE_EQ(doc["stats"]["boot_ms"].get<double>(), expected);
  EXPECT_EQ(boot["reads"]["con"], 34);

  // No latency is given this time, so the text must state the figure it assumed.
  const RunResult text = RunTool({"boot", "--stats"});
  EXPECT_NE(text.out.find("Stats (assumed 100 us per byte read"), std::string::npos) << text.out;
}

TEST(ToolBoot, TextShowsReportsSmbiosLikeDmidecodeAndTheTrace) {
  // --fail-read counts from 1 and offsets from 0, so the 20th read is the SER[19] looked for in
  // the trace below.
  const RunResult result =
      RunTool({"boot", Sample("fresh-board.bin"), "--hob", Sample("con-hob.bin"), "--fail-read",
               "20", "--verbose", "--trace"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("Entry status: EFI_SUCCESS (0x0000000000000000)\n"), std::string::npos);
  EXPECT_NE(result.out.find("  0187: EAIA data access error.\n    LogError(CodeType 0x40000002, "
                            "CodeValue 0x00800187, 0x2, 0x184, 0, \"1010\""),
            std::string::npos)
      << result.out;
  // The dump starts with the SMBIOS header: 86 is type 134, 0D is the length 13, and 01 00 is
  // handle 0x0001 with its low byte first. Nine data bytes follow, which makes 4 + 9 = 13.
  EXPECT_NE(result.out.find("  Handle 0x0001, DMI type 134, 13 bytes\n  OEM-specific Type\n"
                            "  \tHeader and Data:\n  \t\t86 0D 01 00 02 01 00 11 21 31 41 51 61\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("read SER[19] failed: EFI_DEVICE_ERROR"), std::string::npos);
  EXPECT_NE(result.out.find("Trace:\n  #1 "), std::string::npos);
}

} // namespace
} // namespace eaia::test

namespace eaia::test {
namespace {

// A scenario may tighten the limits of the boot's process (the refusals of
// looser ones are in ToolCli's table); --in-process on the command line
// drops the scenario's limits, which it has no use for.
TEST(ToolBoot, AScenarioMayTightenTheLimits) {
  ScratchDir dir;
  WriteText(dir.Path("tight.boot.json"),
            "{\"image\": \"" + Sample("healthy.bin") +
                R"(", "args": ["--time-limit", "5", "--memory-limit", "512"]})");
  // The same scenario runs with and without --in-process, and both runs must succeed. The argument
  // count in the failure message, 3 or 4, tells them apart.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"boot", "--scenario", dir.Path("tight.boot.json").string()},
        std::vector<std::string>{"boot", "--scenario", dir.Path("tight.boot.json").string(),
                                 "--in-process"}}) {
    const RunResult result = RunTool(args);
    EXPECT_EQ(result.status, kExitOk) << args.size() << ": " << result.err;
  }
}

// The boot options' parser that checks a scenario's args is defined once
// and parsed again for each scenario: what one list leaves behind (a value,
// the order of the post-boot actions) must not change the next one's
// answer. A parser defined for one check alone (it is defined again when
// the paths change) gives the answers the shared one must give, in either
// order.
TEST(ToolBoot, EachScenariosArgsAreCheckedAsIfAlone) {
  const std::vector<std::vector<std::string>> lists = {
      {"--get", "con:0x90", "--signal-wipe", "1", "--get-value"},
      {},
      {"--ready-to-boot", "--get", "usr:0x01"},
      {"--time-limit", "60"},
      {"--signal-wipe", "1"},
      {"--memory-limit", "2048"},
      {"--time-limit", "5", "--memory-limit", "512"},
      {"--no-such-option"},
      {"--setting", "0x16D=1"},
      {"healthy.bin"},
  };
  // Turns an answer into one comparable string: "accepted", or the exit status followed by the
  // message. Comparing whole messages also catches an error that arises from the previous list.
  // Exceptions other than ToolError are not caught and fail the test.
  const auto outcome = [](const std::vector<std::string> &args, const ToolPaths &paths) {
    Scenario scenario;
    scenario.path = "dir/check.boot.json";
    scenario.args = args;
    try {
      CheckScenarioArgs(scenario, paths);
      return std::string("accepted");
    } catch (const ToolError &error) {
      return std::to_string(error.ExitStatus()) + " " + error.what();
    }
  };
  const ToolPaths one{"samples", "one.efi", "one.so"};
  const ToolPaths other{"samples", "other.efi", "other.so"};
  std::vector<std::string> alone;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    // Alternating the paths makes them differ from those of the check before, so each list in this
    // pass gets a newly defined parser.
    alone.push_back(outcome(lists[i], i % 2 == 0 ? other : one));
  }
  // Six of the ten lists pass. With both answers present, the comparisons below cannot succeed
  // merely because all lists are treated alike.
  EXPECT_EQ(std::count(alone.begin(), alone.end(), "accepted"), 6);
  // The leading 2 is the exit status, and the message must name the scenario and the refused
  // value.
  EXPECT_EQ(alone[3].rfind("2 dir/check.boot.json: args: --time-limit 60 is above", 0), 0u)
      << alone[3];
  EXPECT_EQ(alone[5].rfind("2 dir/check.boot.json: args: --memory-limit 2048 is above", 0), 0u)
      << alone[5];
  // The paths stay the same throughout this pass, so the parser is shared and each list comes
  // after whatever its predecessor left behind.
  for (std::size_t i = 0; i < lists.size(); ++i) {
    EXPECT_EQ(outcome(lists[i], one), alone[i]) << i;
  }
  // Going backwards gives the lists other predecessors: list 4 now follows 5 instead of 3. The
  // condition tests i before lowering it, so the body sees 9 down to 0 and the unsigned index
  // never wraps inside the loop.
  for (std::size_t i = lists.size(); i-- > 0;) {
    EXPECT_EQ(outcome(lists[i], one), alone[i]) << i;
  }
}

} // namespace
} // namespace eaia::test
