// SPDX-License-Identifier: BSD-2-Clause-Patent
// check, describe, set, diff and smbios: main paths, refusals and round
// trips; results are confirmed by booting the driver where it matters.
#include <algorithm>
#include <cstdlib>
#include <fmt/ranges.h>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "ToolTestSupport.h"
#include "Tools/eaia/Describe.h"
#include "Tools/eaia/Description.h"
#include "Tools/eaia/Errors.h"
#include "Tools/eaia/FileIo.h"

namespace eaia::test {
namespace {

namespace fs = std::filesystem;

// Both round-trip tests walk this list. RoundTrip passes Area::Con for a file of exactly kAreaSize
// bytes, so another single-area image added here has to be a CON one.
const std::vector<std::string> kSampleImages = {"healthy.bin",     "manufacturing.bin",
                                                "fresh-board.bin", "corrupt-ser.bin",
                                                "con-hob.bin",     "wipe-slot.bin"};

// --- check ---------------------------------------------------------------

TEST(ToolCheck, OneLinePerFileAndAStatusForScripts) {
  const RunResult clean = RunTool({"check", Sample("healthy.bin"), Sample("wipe-slot.bin")});
  EXPECT_EQ(clean.status, kExitOk) << clean.err;
  EXPECT_EQ(clean.out, Sample("healthy.bin") + ": ok\n" + Sample("wipe-slot.bin") + ": ok\n");

  // One sound and one damaged file: a single bad file is enough to turn the status of the whole
  // run into kExitProblems, so a script need not parse the lines.
  const RunResult mixed = RunTool({"check", Sample("healthy.bin"), Sample("corrupt-ser.bin")});
  EXPECT_EQ(mixed.status, kExitProblems);
  EXPECT_NE(mixed.out.find(Sample("corrupt-ser.bin") + ": 1 problem: SER: header checksum"),
            std::string::npos)
      << mixed.out;

  const RunResult quiet =
      RunTool({"check", "--quiet", Sample("healthy.bin"), Sample("corrupt-ser.bin")});
  // With --quiet only the damaged file may appear, and the newline count proves that it takes
  // exactly one line.
  EXPECT_EQ(quiet.out.find("healthy.bin"), std::string::npos) << quiet.out;
  EXPECT_EQ(std::count(quiet.out.begin(), quiet.out.end(), '\n'), 1);
}

// An image whose areas decode cleanly but that boots with a POST error has
// a problem: the error, with the driver's reason.
TEST(ToolCheck, APostErrorAtEveryBootIsAProblem) {
  ScratchDir dir;
  // Each change is one that set accepts, so the image is well formed and only the boot shows what
  // is absent. The text is matched as a substring: the last row stops before the reason, while the
  // other two include it.
  const struct {
    const char *change;
    const char *problem;
  } cases[] = {
      {"con:CON_TAG_PRODUCT_NAME=none",
       "CON: the driver reports POST error 2202 at every boot: no usable product name record"},
      {"ser:serial=none", "SER: the driver reports POST error 2200 at every boot: no 0xC0 slot"},
      {"con:uuid=none", "CON: the driver reports POST error 2201 at every boot"},
  };
  for (const auto &c : cases) {
    const fs::path out = dir.Path("out.bin");
    ASSERT_EQ(RunTool({"set", Sample("healthy.bin"), c.change, "-o", out.string()}).status, kExitOk)
        << c.change;
    const RunResult result = RunTool({"check", out.string()});
    EXPECT_EQ(result.status, kExitProblems) << c.change << ": " << result.out;
    // The count is part of the match: a second problem would print another number and fail here,
    // so the POST error has to be the sole finding.
    EXPECT_NE(result.out.find(out.string() + ": 1 problem: " + c.problem), std::string::npos)
        << result.out;
    // The cases share one path; removing the file keeps a later case from finding the output of an
    // earlier one.
    fs::remove(out);
  }
}

// A 256-byte dump whose signature names no area (erased: all 0xFF) is
// checked as the area --area names; --area also picks one area of images.
TEST(ToolCheck, AreaNamesWhatADumpHolds) {
  ScratchDir dir;
  WriteBytes(dir.Path("erased.bin"), std::vector<std::uint8_t>(256, 0xFF));
  const std::string erased = dir.Path("erased.bin").string();
  // Without a signature or --area the tool cannot tell which area the 256 bytes are, so this is an
  // input error. The same file with --area con gets as far as validation and yields kExitProblems
  // instead.
  const RunResult unnamed = RunTool({"check", erased});
  EXPECT_EQ(unnamed.status, kExitInput);
  const RunResult named = RunTool({"check", "--area", "con", erased});
  EXPECT_EQ(named.status, kExitProblems) << named.out << named.err;
  EXPECT_NE(named.out.find(erased + ": 4 problems: CON: signature is"), std::string::npos)
      << named.out;
  // corrupt-ser.bin's problem is in SER: its CON area alone is sound.
  const RunResult con_only = RunTool({"check", "--area", "con", Sample("corrupt-ser.bin")});
  EXPECT_EQ(con_only.status, kExitOk) << con_only.out;
  // The counterpart of the CON run: picking the damaged area brings the problem back, so --area
  // narrows the check rather than silencing it.
  EXPECT_EQ(RunTool({"check", "--area", "ser", Sample("corrupt-ser.bin")}).status, kExitProblems);
}

TEST(ToolCheck, AnUnreadableFileIsReportedAndTheOthersStillChecked) {
  ScratchDir dir;
  // The unreadable file comes first on purpose, so that the two after it show that the run went
  // on.
  const RunResult result = RunTool({"check", "--json", dir.Path("absent.bin").string(),
                                    Sample("corrupt-ser.bin"), Sample("healthy.bin")});
  // The run meets both an unreadable file and a damaged one; the input error decides the status,
  // not kExitProblems.
  EXPECT_EQ(result.status, kExitInput);
  // The JSON output is one document per line, in the order of the arguments, so each line is
  // parsed by itself and docs[0] belongs to absent.bin.
  std::istringstream lines(result.out);
  std::vector<Json> docs;
  for (std::string line; std::getline(lines, line);) {
    docs.push_back(Json::parse(line));
  }
  ASSERT_EQ(docs.size(), 3U);
  EXPECT_NE(docs[0]["error"].get<std::string>().find("cannot open"), std::string::npos);
  EXPECT_FALSE(docs[1]["ok"].get<bool>());
  EXPECT_EQ(docs[1]["problems"].size(), 1U);
  EXPECT_TRUE(docs[2]["ok"].get<bool>());
  EXPECT_TRUE(docs[2]["error"].is_null());
}

// A file that cannot be read is an error, on standard error; a name's
// newlines and control characters are shown escaped, so no name can forge
// a line of the report or drive the terminal.
TEST(ToolCheck, ErrorsGoToStandardErrorAndNamesAreShownEscaped) {
  ScratchDir dir;
  fs::copy_file(Sample("corrupt-ser.bin"), dir.Path("bad\nname.bin: ok"));
  fs::copy_file(Sample("healthy.bin"), dir.Path("tab\tname.bin"));
  WriteBytes(dir.Path("short\x1b[2J.bin"), std::vector<Byte>(300, 0));
  const RunResult result =
      RunTool({"check", dir.Path("bad\nname.bin: ok").string(), dir.Path("tab\tname.bin").string(),
               dir.Path("short\x1b[2J.bin").string()});
  EXPECT_EQ(result.status, kExitInput);
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2) << result.out;
  EXPECT_NE(result.out.find("bad\\x0Aname.bin: ok: 1 problem: "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("tab\\x09name.bin: ok\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("300 bytes"), std::string::npos) << "the error is not a result";
  EXPECT_NE(result.err.find("eaia: " + dir.Path("short\\x1B[2J.bin").string() + ": 300 bytes"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// --- show and describe of many files --------------------------------------

// show and describe take many files as check does: the same output as one
// call per file, in order (text reports apart by a blank line, JSON
// documents one after another); an unreadable file is reported and the
// others still shown.
TEST(ToolShow, ShowAndDescribeTakeManyFiles) {
  ScratchDir dir;
  const std::vector<std::string> files = {Sample("healthy.bin"), Sample("corrupt-ser.bin"),
                                          Sample("con-hob.bin")};
  const std::vector<std::vector<std::string>> forms = {
      {"show"}, {"show", "--json"}, {"describe"}, {"show", "--area", "con"}};
  for (const std::vector<std::string> &form : forms) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(form, " ")));
    std::string each;
    for (const std::string &file : files) {
      std::vector<std::string> args = form;
      args.push_back(file);
      const RunResult one = RunTool(args);
      ASSERT_EQ(one.status, kExitOk) << one.err;
      const bool text = form[0] == "show" && form.back() != "--json";
      each += (text && !each.empty() ? "\n" : "") + one.out;
    }
    std::vector<std::string> args = form;
    args.insert(args.end(), files.begin(), files.end());
    const RunResult all = RunTool(args);
    EXPECT_EQ(all.status, kExitOk) << all.err;
    EXPECT_EQ(all.out, each);

    args.insert(args.begin() + static_cast<std::ptrdiff_t>(form.size()),
                dir.Path("absent.bin").string());
    const RunResult missing = RunTool(args);
    EXPECT_EQ(missing.status, kExitInput);
    EXPECT_EQ(missing.out, each) << "the other files are still shown";
    EXPECT_NE(missing.err.find("absent.bin: cannot open"), std::string::npos) << missing.err;
  }
  const RunResult two_to_one =
      RunTool({"describe", files[0], files[1], "-o", dir.Path("out.json").string()});
  EXPECT_EQ(two_to_one.status, kExitUsage);
  EXPECT_NE(two_to_one.err.find("-o writes the description of one IMAGE"), std::string::npos)
      << two_to_one.err;
  EXPECT_TRUE(dir.Files().empty());
}

// --- describe ------------------------------------------------------------

std::vector<Byte> RoundTrip(const std::vector<Byte> &file) {
  // The one single-area sample is a CON image (the HOB's).
  const auto desc = DescribeImage(
      file, "image", file.size() == kAreaSize ? std::optional(Area::Con) : std::nullopt);
  // The description is dumped to text before it is built again, so the trip covers what survives
  // in written JSON and not just the object in memory.
  return BuildFromDescription(desc.dump(), "described");
}

// These trips call the library functions in this process;
// ShowsReadableFieldsAndRoundTripsThroughTheCommandLine covers the same path through the tool and
// its files.
TEST(ToolDescribe, MakeOfTheDescriptionGivesBackEverySample) {
  for (const std::string &name : kSampleImages) {
    const auto file = ReadBytes(Sample(name));
    EXPECT_EQ(RoundTrip(file), file) << name;
  }
}

TEST(ToolDescribe, CorruptImagesComeBackByteForByte) {
  // Random damage to every sample: bad checksums, stray bytes, broken
  // lengths and slot layouts must all survive describe then make.
  std::mt19937 random(20261224);
  for (const std::string &name : kSampleImages) {
    const auto original = ReadBytes(Sample(name));
    for (int round = 0; round < 200; ++round) {
      // Each round starts from the undamaged sample. Damage that piled up over 200 rounds would
      // drift towards noise, which the last loop covers separately.
      std::vector<Byte> file = original;
      // Between 1 and 6 writes. Two may hit the same offset or store the value already there, so a
      // round can change fewer bytes. The raw engine is used with a fixed seed, and its sequence
      // is set by the C++ standard, so a failing sample name and round can be reproduced.
      const int changes = 1 + static_cast<int>(random() % 6);
      for (int i = 0; i < changes; ++i) {
        file[random() % file.size()] = static_cast<Byte>(random());
      }
      // ASSERT stops at the first mismatch, which keeps one defect from printing hundreds of byte
      // vectors.
      ASSERT_EQ(RoundTrip(file), file) << name << " round " << round;
    }
  }
  // Noise has the full image size, so RoundTrip gives no area name and the description has to cope
  // with areas whose headers are random too.
  std::vector<Byte> noise(kImageSize);
  for (int round = 0; round < 200; ++round) {
    for (Byte &b : noise) {
      b = static_cast<Byte>(random());
    }
    ASSERT_EQ(RoundTrip(noise), noise) << "noise round " << round;
  }
}

TEST(ToolDescribe, ShowsReadableFieldsAndRoundTripsThroughTheCommandLine) {
  ScratchDir dir;
  const RunResult described =
      RunTool({"describe", Sample("healthy.bin"), "-o", dir.Path("healthy.json").string()});
  ASSERT_EQ(described.status, kExitOk) << described.err;
  const Json desc = Json::parse(ReadFileText(dir.Path("healthy.json").string()));
  // The readable names and texts are what a person edits, so they are pinned here; the byte
  // comparison at the end shows that they do not get in the way of rebuilding the file.
  EXPECT_EQ(desc["ser"]["slots"][0]["tag"], "SER_TAG_MTM_SERIAL_V2");
  EXPECT_EQ(desc["ser"]["slots"][0]["data"][1]["text"], "S0815XM200A12B34C56");
  EXPECT_NE(desc["con"]["records"][0]["comment"].get<std::string>().find(
                "UUID 3E2C1D6B-4F8A-714C-9E05-2D7A3B9C1F64"),
            std::string::npos);
  EXPECT_EQ(desc["usr"]["records"][0]["text"], "ATG-00042");
  ASSERT_EQ(
      RunTool({"make", dir.Path("healthy.json").string(), "-o", dir.Path("again.bin").string()})
          .status,
      kExitOk);
  // Only a byte comparison shows that the readable extras in the JSON did not alter what make
  // writes.
  EXPECT_EQ(ReadBytes(dir.Path("again.bin")), ReadBytes(Sample("healthy.bin")));
}

TEST(ToolDescribe, ShowGivesTheUuidInRegistryFormAndTheSerialAsText) {
  const Json doc = Json::parse(RunTool({"show", Sample("healthy.bin"), "--json"}).out);
  // The areas array follows the order in the image: 0 is SER, 1 is USR and 2 is CON.
  const Json &ser = doc["areas"][0];
  // serial_text leaves out the 0xB1 'S' prefix of the record; describe shows the same bytes with
  // the S, as \"S0815XM200A12B34C56\".
  EXPECT_EQ(ser["slots"][0]["serial_text"], "0815XM200A12B34C56");
  const Json &uuid = doc["areas"][2]["records"][0]["uuid"];
  // The first three UUID fields are stored little-endian. The bytes 6B 1D 2C 3E read as 3E2C1D6B,
  // 8A 4F as 4F8A and 4C 71 as 714C; the last eight bytes are the same in both forms.
  EXPECT_EQ(uuid["registry"], "3E2C1D6B-4F8A-714C-9E05-2D7A3B9C1F64");
  EXPECT_EQ(uuid["stored_order"], "6B1D2C3E-8A4F-4C71-9E05-2D7A3B9C1F64");
}

// --- set -----------------------------------------------------------------

struct SetOutcome {
  RunResult result;
  std::vector<Byte> image; // empty when nothing was written
};

// Runs set on a sample with the output in set-out.bin of the given directory. Tests that go on to
// boot or diff the result use that fixed name, so a second call with the same directory replaces
// the file they would read.
SetOutcome Set(const ScratchDir &dir, const std::string &sample,
               const std::vector<std::string> &changes) {
  const fs::path out = dir.Path("set-out.bin");
  // Removed before the run, so that a file found afterwards can only come from this run. Without
  // it a refusal could seem to have written the output of the case before.
  fs::remove(out);
  std::vector<std::string> args{"set", Sample(sample)};
  args.insert(args.end(), changes.begin(), changes.end());
  args.insert(args.end(), {"-o", out.string()});
  SetOutcome outcome{RunTool(args), {}};
  if (fs::exists(out)) {
    outcome.image = ReadBytes(out);
  }
  return outcome;
}

TEST(ToolSet, ChangesBootCleanlyWithTheNewRecords) {
  ScratchDir dir;
  // Five changes over all three areas in one command. The new text of 0x11 has 21 characters where
  // the old one had 9, so the USR records change in size and cannot simply be overwritten in
  // place.
  const SetOutcome set = Set(dir, "healthy.bin",
                             {"usr:0x11=text:ASSET-0042-LONGER-TAG", "con:value=7",
                              "con:uuid=82B3BC5B-1F92-499A-895F-9EC92C9DD808",
                              "ser:serial=ZZ99YY88XX77WW66VV", "usr:0x12=none"});
  ASSERT_EQ(set.result.status, kExitOk) << set.result.err;
  ASSERT_EQ(set.image.size(), kImageSize);
  // The real driver agrees: no load error, every record found.
  const Json boot = BootJson({dir.Path("set-out.bin").string(), "--get", "usr:0x11", "--get",
                              "usr:0x12", "--get", "con:0x90", "--get", "ser:0xC0", "--get-value"});
  EXPECT_TRUE(boot["reports"].empty()) << boot["reports"].dump();
  EXPECT_EQ(boot["identity"]["serial_valid"], 1);
  // after_boot lists the results in the order of the requests on the command line: 0 and 1 are the
  // USR tags, 2 the UUID, 3 the serial and 4 the value.
  const Json &after = boot["after_boot"];
  EXPECT_EQ(after[0]["data_text"], "ASSET-0042-LONGER-TAG");
  EXPECT_EQ(after[1]["status"], "EFI_NOT_FOUND");
  // The UUID given in registry form is stored with its first three fields byte-swapped: 82B3BC5B
  // becomes 5B BC B3 82, 1F92 becomes 92 1F and 499A becomes 9A 49.
  EXPECT_EQ(after[2]["data_hex"], "5B BC B3 82 92 1F 9A 49 89 5F 9E C9 2C 9D D8 08");
  // 20 characters are the whole record: 0xB1, shown as a dot, then S and the 18 characters given
  // to set. The command line names only those 18, and set adds the prefix.
  EXPECT_EQ(after[3]["data_text"].get<std::string>().substr(0, 20), ".SZZ99YY88XX77WW66VV");
  EXPECT_EQ(after[4]["value"], 7);
  EXPECT_EQ(after[4]["status"], "EFI_SUCCESS");
}

TEST(ToolSet, AddsASlotToTheFirstFreeOneAndTheWipeFindsIt) {
  ScratchDir dir;
  // Slot 0 of this sample holds the serial, so the new tag goes to slot 1, at 16 + 21 = 37.
  const SetOutcome set = Set(dir, "healthy.bin", {"ser:0xCC=hex:AA BB"});
  ASSERT_EQ(set.result.status, kExitOk) << set.result.err;
  const Json boot = BootJson({dir.Path("set-out.bin").string(), "--signal-wipe", "1"});
  EXPECT_TRUE(boot["reports"].empty()) << boot["reports"].dump();
  // 21 zeroed bytes of slot 1 (offset 37, its tag last) and the area checksum.
  const Json &writes = boot["after_boot"][0]["device_writes"];
  ASSERT_EQ(writes.size(), 22U);
  // Writes 0 to 19 clear the data bytes at 38 to 57, write 20 clears the tag at 37 and write 21 is
  // the checksum. With the tag last, the slot can still be recognised as a wipe slot until its
  // data is gone.
  EXPECT_EQ(writes[0]["offset"], 38);
  EXPECT_EQ(writes[20]["offset"], 37);
}

// One refused command: the sample it starts from, the changes given together, and a part of the
// message that has to appear on stderr.
struct Refusal {
  const char *name;
  const char *sample;
  std::vector<std::string> changes;
  const char *message;
};

TEST(ToolSet, RefusesWhatDoesNotFitAndWritesNothing) {
  // The limits in numbers. SlotTooSmall: the tag takes one of the 21 bytes, so 20 data bytes are
  // the most. AreaFull: the USR records end at 41, and 2 header bytes plus 220 of text give 263,
  // past the 256 of the area. NoFreeSlot: the serial holds slot 0, 0x01 and 0x02 take the other
  // two, and the third change finds none; the two that would fit are not written either.
  const std::vector<Refusal> cases = {
      {"UuidSize", "healthy.bin", {"con:0x90=hex:00 11"}, "a UUID record holds 16 bytes, not 2"},
      {"SmbiosSize", "healthy.bin", {"con:0xF0=hex:01"}, "exactly 9 bytes, not 1"},
      {"ValueSize", "healthy.bin", {"con:0xAA=hex:01 02 03"}, "1, 2 or 4 bytes, not 3"},
      {"SerialForm", "healthy.bin", {"ser:serial=abc"}, "not a machine type and serial record"},
      {"SerialLength",
       "healthy.bin",
       {"ser:serial=ABC"},
       "the value is the 18 characters after 0xB1 'S' (0-9, A-Z), not 3"},
      {"SerialTooLong",
       "wipe-slot.bin",
       {"ser:serial=" + std::string(19, 'A')},
       "the value is the 18 characters after 0xB1 'S' (0-9, A-Z), not 19"},
      {"SlotTooSmall",
       "healthy.bin",
       {"ser:0xCC=text:" + std::string(21, 'X')},
       "21 data bytes do not fit a SER slot of 21 bytes"},
      {"AreaFull",
       "healthy.bin",
       {"usr:0x20=text:" + std::string(220, 'X')},
       "the USR records would end at offset 263"},
      {"NothingToRemove", "healthy.bin", {"usr:0x77=none"}, "no record with tag 0x77 to remove"},
      {"NoFreeSlot",
       "healthy.bin",
       {"ser:0x01=hex:01", "ser:0x02=hex:02", "ser:0x03=hex:03"},
       "none of its 3 slots is free"},
  };
  ScratchDir dir;
  for (const Refusal &c : cases) {
    const SetOutcome set = Set(dir, c.sample, c.changes);
    // A change that cannot be applied is an input error. Damage already in the image gives
    // kExitProblems instead, as RefusesToSealDamageUnlessAskedToReseal expects.
    EXPECT_EQ(set.result.status, kExitInput) << c.name << ": " << set.result.err;
    EXPECT_NE(set.result.err.find(c.message), std::string::npos)
        << c.name << ": " << set.result.err;
    EXPECT_NE(set.result.err.find("nothing written"), std::string::npos) << c.name;
    EXPECT_TRUE(set.image.empty()) << c.name << " wrote an output";
  }
}

// Damaged bytes never get fresh checksums by the way: set refuses an area
// that does not validate (7, the problem named, nothing written), and
// --reseal does it only when asked, saying what it makes look valid.
TEST(ToolSet, RefusesToSealDamageUnlessAskedToReseal) {
  const auto healthy = ReadBytes(Sample("healthy.bin"));
  auto flipped_uuid = healthy;
  // CON starts at 512 and its first record at offset 16 of the area, with two header bytes before
  // the data. The flip turns the stored 6B into 6A, which is why the expected reseal message shows
  // 3E2C1D6A.
  flipped_uuid[512 + 18] ^= 0x01; // CON: the first UUID byte
  auto bad_serial = healthy;
  // SER starts at 0 and slot 0 at 16; the tag, 0xB1 and 'S' take three bytes, so this is the sixth
  // character of the serial. The checksum is left as it was, and that is what the refusal names.
  bad_serial[16 + 3 + 5] = 'a'; // SER: a serial character outside 0-9, A-Z
  const struct {
    const char *name;
    std::vector<std::uint8_t> image;
    std::string change;
    std::string problem;
    std::string made_valid; // a part of what --reseal says it makes look valid
  } cases[] = {
      {"FlippedUuidByte", flipped_uuid, "con:value=7", "CON area does not validate: area checksum",
       "CON record at offset 16, tag 0x90 CON_TAG_UUID: 3E2C1D6A-"},
      {"BadSerialCharacter", bad_serial, "ser:0xCC=hex:01",
       "SER area does not validate: area checksum", "tag 0xC0 SER_TAG_MTM_SERIAL_V2"},
      {"CorruptSerHeader", ReadBytes(Sample("corrupt-ser.bin")), "ser:0xCC=hex:01",
       "SER area does not validate: header checksum", "SER slot 0 at offset 16"},
  };
  for (const auto &c : cases) {
    // A directory for each case, so the check that out.bin does not exist cannot see the resealed
    // file of an earlier case.
    ScratchDir dir;
    WriteBytes(dir.Path("damaged.bin"), c.image);
    const std::string damaged = dir.Path("damaged.bin").string();
    const std::string out = dir.Path("out.bin").string();
    const RunResult refused = RunTool({"set", damaged, c.change, "-o", out});
    EXPECT_EQ(refused.status, kExitProblems) << c.name << ": " << refused.err;
    EXPECT_NE(refused.err.find(c.problem), std::string::npos) << c.name << ": " << refused.err;
    EXPECT_NE(refused.err.find("nothing written"), std::string::npos) << c.name;
    EXPECT_FALSE(fs::exists(out)) << c.name;

    // The same change again with --reseal. The damaged bytes stay as they are and only the
    // checksums are made to fit, so the output has to name the records concerned.
    const RunResult resealed = RunTool({"set", damaged, "--reseal", c.change, "-o", out});
    ASSERT_EQ(resealed.status, kExitOk) << c.name << ": " << resealed.err;
    EXPECT_NE(resealed.err.find("make the driver take these bytes as valid"), std::string::npos)
        << c.name << ": " << resealed.err;
    EXPECT_NE(resealed.err.find(c.made_valid), std::string::npos) << c.name << ": " << resealed.err;
    EXPECT_EQ(RunTool({"show", out}).status, kExitOk) << c.name;
  }
}

// Editing a sound area of an image leaves a damaged one as damaged as it was.
TEST(ToolSet, AnotherAreasDamageStaysVisible) {
  ScratchDir dir;
  auto image = ReadBytes(Sample("healthy.bin"));
  image[512 + 18] ^= 0x01;
  WriteBytes(dir.Path("damaged.bin"), image);
  const std::string out = dir.Path("out.bin").string();
  // Success, although CON is damaged: set validates the areas it changes, and this change touches
  // only USR.
  ASSERT_EQ(
      RunTool({"set", dir.Path("damaged.bin").string(), "usr:0x11=text:A1", "-o", out}).status,
      kExitOk);
  const RunResult check = RunTool({"check", out});
  EXPECT_EQ(check.status, kExitProblems);
  // The old CON checksum must still be wrong in the output. Had set recomputed the checksums of
  // all areas, the flipped UUID byte would now pass as good.
  EXPECT_NE(check.out.find("CON: area checksum"), std::string::npos) << check.out;
}

// An erased area has no signature: no checksum mends it, --reseal neither.
TEST(ToolSet, AnAreaWithoutItsSignatureIsNotResealed) {
  ScratchDir dir;
  auto image = ReadBytes(Sample("healthy.bin"));
  // CON is the last area, so filling from 512 to the end erases it, signature included, and leaves
  // SER and USR untouched.
  std::fill(image.begin() + 512, image.end(), 0xFF);
  WriteBytes(dir.Path("erased-con.bin"), image);
  const std::string out = dir.Path("out.bin").string();
  // Both runs must end the same way; the second shows that --reseal cannot get past the signature
  // check.
  for (const bool reseal : {false, true}) {
    std::vector<std::string> args = {"set", dir.Path("erased-con.bin").string(), "con:value=1",
                                     "-o", out};
    if (reseal) {
      args.push_back("--reseal");
    }
    const RunResult result = RunTool(args);
    EXPECT_EQ(result.status, kExitProblems) << result.err;
    EXPECT_NE(result.err.find("CON area does not validate: signature is"), std::string::npos)
        << result.err;
    // The message has to point to the way that does work, since neither set nor --reseal can
    // supply a signature.
    EXPECT_NE(result.err.find("'eaia describe' and 'eaia make' rebuild it"), std::string::npos);
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(ToolSet, ResealOfASoundImageChangesNothing) {
  ScratchDir dir;
  const std::string out = dir.Path("out.bin").string();
  // --reseal is accepted with no change beside it. The output is still written, as a byte-for-byte
  // copy of the input.
  const RunResult result = RunTool({"set", Sample("healthy.bin"), "--reseal", "-o", out});
  ASSERT_EQ(result.status, kExitOk) << result.err;
  EXPECT_NE(result.err.find("every area validates; nothing to reseal"), std::string::npos);
  EXPECT_EQ(ReadBytes(out), ReadBytes(Sample("healthy.bin")));
  // The same command without --reseal asks for nothing and is a usage error, not a silent copy.
  EXPECT_EQ(RunTool({"set", Sample("healthy.bin"), "-o", out}).status, kExitUsage)
      << "without a change or --reseal there is nothing to do";
}

// The product-name shortcut, and the help that names the tags and the
// serial's form.
TEST(ToolSet, ProductNameShortcutAndHelpOfTagsAndSerial) {
  ScratchDir dir;
  const std::string out = dir.Path("out.bin").string();
  ASSERT_EQ(RunTool({"set", Sample("healthy.bin"), "con:name=Tarn 3000", "-o", out}).status,
            kExitOk);
  Json boot = BootJson({out, "--get", "con:CON_TAG_PRODUCT_NAME"});
  EXPECT_TRUE(boot["reports"].empty()) << boot["reports"].dump();
  // The nine characters of \"Tarn 3000\" and no terminating zero: the length of the record alone
  // marks the end of the name.
  EXPECT_EQ(boot["after_boot"][0]["data_hex"], "54 61 72 6E 20 33 30 30 30")
      << boot["after_boot"].dump();

  const RunResult help = RunTool({"set", "--help"});
  for (const char *part :
       {"con:name", "18 characters of the machine type and serial number, each 0-9 or A-Z",
        "ser: SER_TAG_MTM_SERIAL (0x20), SER_TAG_MTM_SERIAL_V2 (0xC0), "
        "SER_TAG_WIPE (0xCC)",
        "CON_TAG_UUID (0x90)", "CON_TAG_SMBIOS_OEM (0xF0)"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
}

// 16 edits of one file at the same time: each adds its own record, and
// the lock keeps every one of them.
TEST(ToolSet, ConcurrentInPlaceEditsAreAllKept) {
  ScratchDir dir;
  const fs::path image = dir.Path("board.bin");
  fs::copy_file(Sample("healthy.bin"), image);
  // The records have to fit for the test to mean anything. USR ends at 41 in this sample; ten
  // records of 4 bytes and six of 5 add 70, which gives 111 of 256, so a missing tag is a lost
  // edit and not a full area.
  constexpr int kEdits = 16;
  std::vector<pid_t> children;
  for (int i = 0; i < kEdits; ++i) {
    // Each child gets a tag of its own, 0x40 to 0x4F, so a lost edit can be told by its tag. The
    // string is built before the fork, which leaves the child nothing to do but exec.
    const std::string change = fmt::format("usr:0x{:02X}=text:E{}", 0x40 + i, i);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must not return into the test. execl replaces it with the tool; if that fails,
    // _exit ends it without running exit handlers or flushing output buffers copied from the
    // parent, and 127 shows up as a failure in the parent.
    if (pid == 0) {
      ::execl(EAIA_TEST_TOOL, "eaia", "set", image.c_str(), change.c_str(), "--in-place",
              static_cast<char *>(nullptr));
      ::_exit(127);
    }
    children.push_back(pid);
  }
  // Waiting starts only after all children are running. A wait inside the first loop would run the
  // edits one after another, and the lock would never be put to the test.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Each edit has to succeed by itself: one that finds the file locked must wait its turn, not
    // give up.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  Json shown = Json::parse(RunTool({"show", image.string(), "--json"}).out);
  std::set<int> tags;
  // areas[1] is USR. Without the lock, two processes could read the same old image and the later
  // write would drop the record of the earlier one.
  for (const Json &record : shown["areas"][1]["records"]) {
    tags.insert(record["tag"].get<int>());
  }
  for (int i = 0; i < kEdits; ++i) {
    EXPECT_EQ(tags.count(0x40 + i), 1U) << fmt::format("the edit of 0x{:02X} was lost", 0x40 + i);
  }
  // Neither a lock file nor a temporary file may stay beside the image.
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"board.bin"});
}

TEST(ToolSet, InPlaceReplacesTheImageAndKeepsItsMode) {
  ScratchDir dir;
  const fs::path image = dir.Path("board.bin");
  fs::copy_file(Sample("healthy.bin"), image);
  // Mode 0640, so that the comparison below can tell a kept mode from the usual one of a newly
  // created file.
  fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const RunResult result = RunTool({"set", image.string(), "usr:0x11=text:NEW", "--in-place"});
  ASSERT_EQ(result.status, kExitOk) << result.err;
  // The mask keeps only the read, write and execute bits, so special mode bits do not take part in
  // the comparison.
  EXPECT_EQ(fs::status(image).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_NE(ReadBytes(image), ReadBytes(Sample("healthy.bin")));
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"board.bin"});

  // Three usage errors: no destination at all, --in-place together with -o, and a value without
  // its text: or hex: form.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"set", image.string(), "usr:0x11=text:A"},
        std::vector<std::string>{"set", image.string(), "usr:0x11=text:A", "--in-place", "-o",
                                 dir.Path("o.bin").string()},
        std::vector<std::string>{"set", image.string(), "usr:0x11=A", "-o",
                                 dir.Path("o.bin").string()}}) {
    const RunResult usage = RunTool(args);
    EXPECT_EQ(usage.status, kExitUsage) << usage.err;
  }
  // None of the refused commands may leave o.bin behind.
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"board.bin"});
}

// --- diff ----------------------------------------------------------------

TEST(ToolDiff, ListsRecordLevelDifferencesAndExitsLikeDiff) {
  ScratchDir dir;
  const RunResult same = RunTool({"diff", Sample("healthy.bin"), Sample("healthy.bin")});
  // Like diff, equal inputs give success and no output.
  EXPECT_EQ(same.status, kExitOk);
  EXPECT_TRUE(same.out.empty());

  ASSERT_EQ(Set(dir, "healthy.bin", {"usr:0x11=text:ASSET-7", "con:value=9"}).result.status,
            kExitOk);
  const RunResult text = RunTool({"diff", Sample("healthy.bin"), dir.Path("set-out.bin").string()});
  EXPECT_EQ(text.status, kExitDiffers);
  // The whole text is compared. The new tag is two characters shorter, so Length drops from 41 to
  // 39 and the record from 11 to 9, both counting the two record header bytes. The checksums
  // balance a byte sum: Length falls by 2 and HeaderChecksum rises by 2, from BA to BC; in CON, 34
  // + 12 = 46 becomes 09, a drop of 3D, so 1F becomes 5C.
  EXPECT_EQ(text.out,
            "USR header Length: 41 -> 39\n"
            "USR header HeaderChecksum: 0xBA (valid) -> 0xBC (valid)\n"
            "USR header AreaChecksum: 0x3F (valid) -> 0x5C (valid)\n"
            "USR record 0x11: length 11, 41 54 47 2D 30 30 30 34 32 \"ATG-00042\" -> length 9, "
            "41 53 53 45 54 2D 37 \"ASSET-7\"\n"
            "CON header AreaChecksum: 0x1F (valid) -> 0x5C (valid)\n"
            "CON record 0xAA CON_TAG_VALUE: length 4, 34 12 -> length 4, 09 00\n");

  const Json doc = Json::parse(
      RunTool({"diff", "--json", Sample("healthy.bin"), Sample("corrupt-ser.bin")}).out);
  EXPECT_FALSE(doc["same"].get<bool>());
  ASSERT_FALSE(doc["differences"].empty());
  EXPECT_EQ(doc["differences"][0]["area"], "ser");
}

TEST(ToolDiff, StrayBytesAreListedAsByteRuns) {
  ScratchDir dir;
  auto bytes = ReadBytes(Sample("healthy.bin"));
  // USR starts at 256, so these are offsets 200 and 201 of the area, far beyond the 41 bytes that
  // its Length covers.
  bytes[256 + 200] = 0x5A; // USR, past Length: no record explains it
  bytes[256 + 201] = 0x5B;
  WriteBytes(dir.Path("stray.bin"), bytes);
  const RunResult result = RunTool({"diff", Sample("healthy.bin"), dir.Path("stray.bin").string()});
  EXPECT_EQ(result.status, kExitDiffers);
  // Offsets are counted from the start of the area, and neighbouring bytes are joined into one
  // run.
  EXPECT_NE(result.out.find("USR bytes 200-201: 00 00 -> 5A 5B\n"), std::string::npos)
      << result.out;
}

TEST(ToolDiff, TroubleIsStatus2) {
  ScratchDir dir;
  const std::vector<Byte> image = ReadBytes(Sample("healthy.bin"));
  // The first 256 bytes are the SER area alone. Comparing it with a full image is trouble, not a
  // long list of differences.
  WriteBytes(dir.Path("area.bin"), std::vector<Byte>(image.begin(), image.begin() + 256));
  EXPECT_EQ(RunTool({"diff", Sample("healthy.bin"), dir.Path("area.bin").string()}).status,
            kExitDiffTrouble);
  EXPECT_EQ(RunTool({"diff", Sample("healthy.bin"), dir.Path("absent.bin").string()}).status,
            kExitDiffTrouble);
  // Usage errors of diff also end in kExitDiffTrouble, not in the kExitUsage of set, so a script
  // can take the status as it would that of diff.
  EXPECT_EQ(RunTool({"diff", Sample("healthy.bin")}).status, kExitDiffTrouble);
  EXPECT_EQ(RunTool({"diff", "--colour", "a", "b"}).status, kExitDiffTrouble);
}

// --- smbios --------------------------------------------------------------

bool HaveDmidecode() {
  return std::system("command -v dmidecode >/dev/null 2>&1") == 0;
}

// A real `dmidecode --dump-bin` file of the host firmware's table: the dump
// is placed as a machine's memory would hold it (entry point in the
// 0xF0000 BIOS area) and dmidecode reads it from there.
fs::path DmidecodeDumpOf(const ScratchDir &dir, const std::string &sample) {
  // Checks in this function are EXPECT, since the ASSERT macros return without a value and cannot
  // be used in a function that returns a path.
  const fs::path host = dir.Path(sample + ".host.dmi");
  const RunResult boot = RunTool({"boot", Sample(sample), "--save-smbios", host.string()});
  EXPECT_EQ(boot.status, kExitOk) << boot.err;
  std::vector<Byte> dump = ReadBytes(host);
  constexpr std::size_t kEntry = 0xF0000;
  constexpr std::uint64_t kTable = 0xF1000;
  // One megabyte reaches to the end of the BIOS area. The table is placed at 0xF1000 and so may be
  // at most 0xF000 bytes long.
  std::vector<Byte> memory(0x100000, 0);
  // In the saved file the entry point takes the first 0x18 bytes and the table starts at 32; here
  // they are copied to separate addresses.
  std::copy_n(dump.begin(), 0x18, memory.begin() + kEntry);
  std::copy(dump.begin() + 32, dump.end(), memory.begin() + kTable);
  // Bytes 16 to 23 of the entry point hold the table address, lowest byte first: 0xF1000 is stored
  // as 00 10 0F 00 and four zeros. Without this, dmidecode would look for the table at its address
  // in the saved file.
  for (int i = 0; i < 8; ++i) {
    memory[kEntry + 16 + i] = static_cast<Byte>(kTable >> (8 * i));
  }
  // The new address invalidates the checksum in byte 5. It is cleared first so that the old value
  // does not enter the sum.
  memory[kEntry + 5] = 0;
  Byte sum = 0;
  for (int i = 0; i < 0x18; ++i) {
    sum = static_cast<Byte>(sum + memory[kEntry + i]);
  }
  // Makes the 0x18 bytes add up to zero modulo 256. For a sum of 0, 0x100 is cut to 0 by the cast,
  // which is right as well.
  memory[kEntry + 5] = static_cast<Byte>(0x100 - sum);
  WriteBytes(dir.Path("memory.img"), memory);
  const fs::path out = dir.Path(sample + ".dmi");
  const std::string command = "dmidecode -d " + dir.Path("memory.img").string() + " --dump-bin " +
                              out.string() + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return out;
}

TEST(ToolSmbios, ReadsADmidecodeDumpAndComparesItWithTheImage) {
  if (!HaveDmidecode()) {
    GTEST_SKIP() << "dmidecode is not installed (Debian package dmidecode)";
  }
  ScratchDir dir;
  const fs::path dump = DmidecodeDumpOf(dir, "healthy.bin");
  const RunResult match = RunTool({"smbios", dump.string(), "--image", Sample("healthy.bin")});
  EXPECT_EQ(match.status, kExitOk) << match.err;
  // Length 13 is the 4-byte structure header plus the 9 data bytes of the record.
  EXPECT_NE(match.out.find("Handle 0x0001, length 13: 01 02 00 10 20 30 40 50 60 (the 9 bytes of a "
                           "CON 0xF0 record)"),
            std::string::npos)
      << match.out;
  EXPECT_NE(match.out.find("matches"), std::string::npos);

  const RunResult other =
      RunTool({"smbios", dump.string(), "--image", Sample("fresh-board.bin"), "--json"});
  // The dump is sound but belongs to another image; the mismatch alone gives kExitProblems.
  EXPECT_EQ(other.status, kExitProblems);
  const Json doc = Json::parse(other.out);
  EXPECT_FALSE(doc["image"]["matches"].get<bool>());
  EXPECT_EQ(doc["type134"].size(), 1U);
  EXPECT_TRUE(doc["type134"][0]["driver_layout"].get<bool>());
  EXPECT_EQ(doc["entry_point"]["anchor"], "_SM3_");
}

TEST(ToolSmbios, AMachineThatPublishedNothingMatchesAnImageWithoutTheRecord) {
  ScratchDir dir;
  const fs::path host = dir.Path("fresh.dmi");
  ASSERT_EQ(RunTool({"boot", Sample("fresh-board.bin"), "--save-smbios", host.string()}).status,
            kExitOk);
  EXPECT_EQ(RunTool({"smbios", host.string(), "--image", Sample("fresh-board.bin")}).status,
            kExitOk);
  // The reverse case: the image has the record and the machine published none, which has to count
  // as a mismatch and not as nothing to compare.
  EXPECT_EQ(RunTool({"smbios", host.string(), "--image", Sample("healthy.bin")}).status,
            kExitProblems);
}

TEST(ToolSmbios, ReadsTheTablesDirectoryOfARunningMachine) {
  // The layout of /sys/firmware/dmi/tables: the entry point and the table apart.
  ScratchDir dir;
  const fs::path host = dir.Path("host.dmi");
  ASSERT_EQ(RunTool({"boot", Sample("healthy.bin"), "--save-smbios", host.string()}).status,
            kExitOk);
  const std::vector<Byte> dump = ReadBytes(host);
  fs::create_directory(dir.Path("tables"));
  // The same split as in the saved file: 0x18 bytes of entry point, then the table from 32 on. The
  // 8 bytes between belong to neither file.
  WriteBytes(dir.Path("tables/smbios_entry_point"), {dump.begin(), dump.begin() + 0x18});
  WriteBytes(dir.Path("tables/DMI"), {dump.begin() + 32, dump.end()});
  const RunResult result =
      RunTool({"smbios", dir.Path("tables").string(), "--image", Sample("healthy.bin"), "--json"});
  EXPECT_EQ(result.status, kExitOk) << result.err;
  const Json doc = Json::parse(result.out);
  EXPECT_TRUE(doc["image"]["matches"].get<bool>());
  EXPECT_EQ(doc["type134"][0]["data_hex"], "01 02 00 10 20 30 40 50 60");
  EXPECT_TRUE(doc["problems"].empty()) << doc["problems"].dump();
}

// A table with problems is its own status (10), with --image too: its
// type 134 structure cannot be said to match when the table is damaged.
TEST(ToolSmbios, MalformedTablesAreProblemsNotCrashes) {
  ScratchDir dir;
  const fs::path host = dir.Path("host.dmi");
  ASSERT_EQ(RunTool({"boot", Sample("healthy.bin"), "--save-smbios", host.string()}).status,
            kExitOk);
  const std::vector<Byte> good = ReadBytes(host);
  struct Case {
    const char *name;
    std::vector<Byte> bytes;
    const char *problem;
  };
  std::vector<Byte> checksum = good;
  checksum[5] = static_cast<Byte>(checksum[5] + 1); // the entry point's checksum byte
  std::vector<Byte> short_length = good;
  short_length[33] = 2;
  const std::vector<Case> cases = {
      {"checksum", checksum, "the entry point checksum does not validate"},
      {"short", short_length, "has length 2 and does not fit"},
      // Cut inside the type 134 structure.
      {"cut", {good.begin(), good.begin() + 40}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.Path(std::string(c.name) + ".dmi").string();
    WriteBytes(file, c.bytes);
    const RunResult text = RunTool({"smbios", file});
    EXPECT_EQ(text.status, kExitTableProblems) << text.err;
    EXPECT_NE(text.out.find("  Problem: "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(c.problem), std::string::npos) << text.out;
    EXPECT_NE(text.err.find("the SMBIOS table has problems"), std::string::npos) << text.err;
    const RunResult image = RunTool({"smbios", file, "--image", Sample("healthy.bin")});
    EXPECT_EQ(image.status, kExitTableProblems) << image.err;
    EXPECT_EQ(image.out.find(": matches"), std::string::npos) << image.out;
    EXPECT_NE(image.out.find("DOES NOT MATCH: the table has problems"), std::string::npos)
        << image.out;
    const RunResult json = RunTool({"smbios", file, "--image", Sample("healthy.bin"), "--json"});
    EXPECT_EQ(json.status, kExitTableProblems) << json.err;
    const Json doc = Json::parse(json.out);
    EXPECT_FALSE(doc["problems"].empty());
    EXPECT_FALSE(doc["image"]["matches"].get<bool>());
  }
  WriteBytes(dir.Path("none.dmi"), std::vector<Byte>(good.size(), 0));
  const RunResult n = RunTool({"smbios", dir.Path("none.dmi").string()});
  EXPECT_EQ(n.status, kExitInput);
  EXPECT_NE(n.err.find("no SMBIOS entry point"), std::string::npos) << n.err;
}

} // namespace
} // namespace eaia::test
