// SPDX-License-Identifier: BSD-2-Clause-Patent
// The command line: bad input of every class gives one clear line and the
// documented exit status, and a failed command leaves no file behind.
#include <gtest/gtest.h>

#include "ToolTestSupport.h"
#include "Tools/eaia/Errors.h"
#include "Tools/eaia/FileIo.h"

namespace eaia::test {
namespace {

// Holds one row of the table below, which becomes one test of its own. Nothing but data is kept
// here, so a new kind of bad input needs a row and perhaps a scratch file, but no new code. The
// status is compared exactly, while the message only has to occur somewhere in the error text.
struct BadInputCase {
  const char *name;
  // An empty list is a valid row: NoCommand runs the tool with no arguments at all.
  std::vector<std::string> args; // "@DIR" is replaced by the scratch directory
  int status;
  // Matched as a substring, so a row can pin a single word such as FILE or nearly the whole line.
  // A plain pointer is enough because the rows use string literals, which live as long as the
  // program. A pointer into a temporary string would dangle by the time the test runs.
  const char *message; // a part of the one-line message
};

// Carries no state. The test body makes its own scratch directory, so no row depends on what
// another row did.
class BadInput : public ::testing::TestWithParam<BadInputCase> {};

// Puts the real scratch path into an argument, since the table is built before any scratch
// directory exists. With "@DIR/tag.json" the token is found at 0, so the result is an empty
// prefix, the directory and then "/tag.json". An argument without the token comes back unchanged,
// and only the first token in an argument is replaced.
std::string Expand(const std::string &arg, const ScratchDir &dir) {
  // The 4 that is skipped below is the length of this token, so the two have to change together.
  const std::string token = "@DIR";
  const std::size_t at = arg.find(token);
  return at == std::string::npos ? arg
                                 : arg.substr(0, at) + dir.Dir().string() + arg.substr(at + 4);
}

// Writes the input files of all rows, whichever row is running. This keeps the rows plain data,
// and the file list taken afterwards is the baseline for spotting leftovers. The names are
// repeated in the table, so renaming a file here means renaming it there as well.
void WriteInputs(const ScratchDir &dir) {
  // The second comma is the error. On the third line, four spaces, the quoted key, the colon, a
  // space, 21 and the first comma take columns 1 to 20, so the reported place is 3:21.
  WriteText(dir.Path("syntax.json"), "{\n  \"ser\": {\n    \"slot_size\": 21,,\n  }\n}\n");
  // 0x1C0 is 448, too large for a tag of one byte. The message must quote the number as it was
  // written, in hexadecimal. The OutputIsInput row uses this file too and expects the usage
  // status, so the clash of names has to be noticed before the bad tag is reported.
  WriteText(dir.Path("tag.json"),
            R"({"ser": {"slot_size": 21, "slots": [{"tag": "0x1C0", "hex": "B1"}]}})");
  // The misspelt key is intended. It must be refused by name, because ignoring it would silently
  // drop the length the user meant to give.
  WriteText(dir.Path("typo.json"), R"({"con": {"records": [{"tag": 144, "lenght": 3}]}})");
  // Four bytes of data for a slot size of 4 is the boundary case. It is expected to fail, so the
  // slot size is not all available for data.
  WriteText(dir.Path("toolong.json"),
            R"({"ser": {"slot_size": 4, "slots": [{"tag": 192, "text": "ABCD"}]}})");
  // An area has 256 bytes, so its last offset is 255. Seven bytes from offset 250 would end at
  // offset 256, just one byte too far.
  WriteText(dir.Path("pastend.json"),
            R"({"usr": {"patches": [{"offset": 250, "text": "1234567"}]}})");
  // The area format produces a single area, so naming both ser and con is ambiguous even though
  // each is acceptable alone.
  WriteText(dir.Path("format.json"), R"({"format": "area", "ser": {}, "con": {}})");
  // Has nothing wrong with it, so that the row with the missing output directory fails in writing
  // the result and not in reading the description.
  WriteText(dir.Path("valid.json"), R"({"format": "area", "con": {}})");
  // 300 bytes is neither one area (256) nor a whole image (768). BootSaveOverInput names this file
  // as both image and output and expects the usage status, so the check for overwriting has to
  // come before the check of the size.
  WriteBytes(dir.Path("short.bin"), std::vector<std::uint8_t>(300, 0));
  // The size of exactly one area, but without a signature at its start to say which area it is.
  // The error therefore has to point the user to --area.
  WriteBytes(dir.Path("nosig.bin"), std::vector<std::uint8_t>(256, 0x41));
  // One byte above the limit of 512. It is also the target in SaveSmbiosOntoTheHob, where the
  // clash of file names must be reported instead of the size.
  WriteBytes(dir.Path("hob-too-big.bin"), std::vector<std::uint8_t>(513, 0));
  // x.bin is not created either, yet the expected error is the unknown key, so the keys have to be
  // checked before the image is opened.
  WriteText(dir.Path("scenario-key.boot.json"), R"({"image": "x.bin", "flags": []})");
  // A scenario that could name another could form an endless chain or a loop, so nesting is
  // refused outright.
  WriteText(dir.Path("scenario-nested.boot.json"), R"({"args": ["--scenario", "other.json"]})");
  // absent.bin is never created. The expected text begins with a slash before the name, which
  // shows that the name was joined to a directory and not used as it stands.
  WriteText(dir.Path("scenario-missing.boot.json"), R"({"image": "absent.bin"})");
  // Hostile scenarios: they must not load code, write files or block.
  WriteText(dir.Path("scenario-driver.boot.json"), R"({"args": ["--driver", "evil.so"]})");
  // Written with an equals sign, while the driver and hob scenarios pass the value as a separate
  // argument. The refusal must work for both spellings.
  WriteText(dir.Path("scenario-save.boot.json"), R"({"args": ["--save=victim.bin"]})");
  WriteText(dir.Path("scenario-hob.boot.json"), R"({"args": ["--hob", "/etc/passwd"]})");
  // A bare file name among the args would be taken as the image on a command line. In a scenario
  // the image is given by its own key.
  WriteText(dir.Path("scenario-file.boot.json"), R"({"args": ["other.bin"]})");
  WriteText(dir.Path("scenario-badarg.boot.json"), R"({"args": ["--frobnicate"]})");
  // Reading this device never reaches an end, so the tool must look at the kind of file before it
  // reads. Otherwise the test would hang instead of failing.
  WriteText(dir.Path("scenario-zero.boot.json"), R"({"image": "/dev/zero"})");
  // The missing letter is intended. An expectation with an unknown status name must be an error of
  // the scenario, not a comparison that can never match.
  WriteText(dir.Path("scenario-status.boot.json"), R"({"expect": {"entry_status": "EFI_SUCESS"}})");
  WriteText(dir.Path("scenario-code.boot.json"), R"({"expect": {"reports": ["0190"]}})");
  // 1e999 is valid JSON grammar, but the largest double is about 1.8e308. The number must be
  // refused rather than become infinity.
  WriteText(dir.Path("scenario-huge.boot.json"), R"({"expect": {"serial_valid": 1e999}})");
  // The same number in a description. The opening brace, the key ser, its colon, the inner brace
  // and the key slot_size take the first 22 columns, so the number is reported at column 23.
  WriteText(dir.Path("huge.json"), R"({"ser": {"slot_size": 1e999}})");
  // 400 nines are also beyond a double, but without an exponent. The message has to shorten the
  // number and give its length, so that the error stays a readable single line.
  WriteText(dir.Path("digits.json"), R"({"ser": {"slot_size": )" + std::string(400, '9') + "}}");
  WriteText(dir.Path("real.json"), R"({"ser": {"slot_size": 21.5}})");
  // This is 2 to the power of 64, one more than an unsigned 64-bit integer can hold. It still fits
  // a double, so it passes the check for size that 1e999 fails and is refused by the range of the
  // field, printed as 1.8446744073709552e+19.
  WriteText(dir.Path("above64.json"), R"({"ser": {"slot_size": 18446744073709551616}})");
  // The limit is 64 levels, so the bracket at column 65 is the first one refused. The 10000 levels
  // are far past it because a reader that recursed into all of them could exhaust its stack.
  WriteText(dir.Path("deep.json"), std::string(10000, '[') + std::string(10000, ']'));
  // A well-formed scenario, used where the mistake lies in the command: giving it to boot as an
  // image, giving it to make as a description, or saving over it.
  WriteText(dir.Path("x.boot.json"), R"({"image": "healthy.bin", "args": []})");
  // A description larger than an image, whose comment names a scenario's key.
  WriteText(dir.Path("large.json"),
            R"({"comment": ")" + std::string(900, '.') +
                R"( \"image\"", "usr": {"records": [{"tag": 17, "text": "image"}]}})");
  // Eight bytes are no usable image, but they begin with the signature SER#. That must be enough
  // to tell the user that an image was given where JSON was expected.
  WriteBytes(dir.Path("image.bin"), std::vector<std::uint8_t>{'S', 'E', 'R', '#', 21, 3, 2, 0});
  WriteText(dir.Path("dupkey.json"), "{\"ser\": {\"slot_size\": 21,\n \"slot_size\": 24}}");
  // Whichever of a key given twice and a syntax error comes first is refused.
  WriteText(dir.Path("dupkey-then-syntax.json"), R"({"ser": {"slot_size": 21, "slot_size": 24,}})");
  // The comma after 21 is missing. The unexpected key occupies columns 26 to 36 and the error is
  // reported at its last character, 1:36. The same key is a duplicate as well, but the syntax
  // error must win.
  WriteText(dir.Path("syntax-then-dupkey.json"), R"({"ser": {"slot_size": 21 "slot_size": 24}})");
  // The explicit length is needed because a string built from the literal alone would stop at the
  // NUL. The text before the NUL is a complete document of 11 characters, so a reader that stopped
  // there would succeed and silently lose the rest. The error is expected at column 12, the NUL
  // itself.
  WriteText(dir.Path("nul.json"), std::string("{\"usr\": {}}\0{\"ser\": {\"slot_size\": 9}}", 35));
  // Equal to 1 in value, but written as a real number. The rule concerns how the number is
  // written, so it has to be refused although nothing would be lost by converting it.
  WriteText(dir.Path("one.json"), R"({"ser": {"slot_size": 1.0}})");
  // Converting this to an integer would give 0 and lose the sign, so the form is refused and the
  // message must still show the minus.
  WriteText(dir.Path("minus-zero.json"), R"({"ser": {"slot_size": -0.0}})");
  // On a command line --help prints the help and succeeds. Within a scenario that would make a
  // boot that never ran look like a success.
  WriteText(dir.Path("scenario-help.boot.json"), R"({"args": ["--help"]})");
  // Must be reported as an empty name. Joined to the directory of the scenario, it would name that
  // directory instead.
  WriteText(dir.Path("scenario-empty.boot.json"), R"({"image": ""})");
  // A scenario never weakens the limits the command line would have.
  WriteText(dir.Path("scenario-in-process.boot.json"), R"({"args": ["--in-process"]})");
  // The limit counts MiB, so 65536 is 64 times the 1024 a scenario may ask for.
  WriteText(dir.Path("scenario-memory.boot.json"), R"({"args": ["--memory-limit", "65536"]})");
  // 3600 seconds against a limit of 10, again using the equals sign so that the limit is enforced
  // for that spelling too.
  WriteText(dir.Path("scenario-time.boot.json"), R"({"args": ["--time-limit=3600"]})");
  // Each ordering comparison with a NaN is false, so a test for "above 10" alone would let this
  // through as a run without a time limit.
  WriteText(dir.Path("scenario-nan.boot.json"), R"({"args": ["--time-limit", "nan"]})");
  // The same mistake on a command line gives the usage status. Here the fault is in a file, so the
  // input status is expected and the message must name the scenario and its args.
  WriteText(dir.Path("scenario-badvalue.boot.json"), R"({"args": ["--fail-read", "abc"]})");
  // Copied into the scratch directory so that the rows which need a good image can reach it
  // through the directory token, and so that scenarios can name it relative to themselves.
  WriteBytes(dir.Path("healthy.bin"), ReadBytes(Sample("healthy.bin")));
  // An escaped NUL would be stored in data, and cut a file name short.
  WriteText(dir.Path("nul-escaped.json"),
            R"({"format": "area", "con": {"records": [{"tag": 171, "text": "A\u0000B"}]}})");
  // The raw string keeps the escape as text, and the JSON reader turns it into the NUL. Cut at
  // that point, the name would be healthy.bin, which exists, so the boot would go on with a file
  // other than the one named.
  WriteText(dir.Path("scenario-nul.boot.json"), R"({"image": "healthy.bin\u0000.txt"})");
}

// Runs one row: build the inputs, note the files, expand the arguments, run the tool, then check
// the status, the text and the directory. The checks are all of the EXPECT kind, so one run shows
// each of them that fails, together with the error text.
TEST_P(BadInput, OneLineAndExitStatus) {
  const BadInputCase &c = GetParam();
  ScratchDir dir;
  WriteInputs(dir);
  // Must be taken after the inputs are written and before the tool runs, or the comparison at the
  // end would blame the tool for the test's own files. It lists names, so it notices files that
  // appear or vanish but not changed contents.
  const auto before = dir.Files();
  std::vector<std::string> args;
  for (const std::string &arg : c.args) {
    args.push_back(Expand(arg, dir));
  }
  const RunResult result = RunTool(args);
  EXPECT_EQ(result.status, c.status) << result.err;
  // The message is looked up in the error stream only. Text on standard output does not count.
  EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  // Searching backwards from position 0 can match only at 0, so this asks whether the text starts
  // with the prefix.
  EXPECT_EQ(result.err.rfind("eaia: ", 0), 0U) << result.err;
  // Exactly one newline: a message that is not ended fails, and so does one followed by a usage
  // text or a second error.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_EQ(dir.Files(), before) << "a failed command left files behind";
}

// The status follows where the fault lies: usage for the command line, input for the content or
// absence of a file, including the args in a scenario. Failed output, a failed driver entry and
// diff have statuses of their own. Some rows contain two faults to fix the order of checks;
// ImageKindAndDriver names a missing driver yet expects the usage error. The lambda makes the
// first field the test name, so names must be unique and use only letters, digits and underscores,
// as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadInputCase{"NoCommand", {}, kExitUsage, "subcommand"},
        BadInputCase{"UnknownCommand", {"frobnicate"}, kExitUsage, "frobnicate"},
        BadInputCase{"UnknownOption", {"show", "--colour", "x.bin"}, kExitUsage, "--colour"},
        BadInputCase{"ShowWithoutFile", {"show"}, kExitUsage, "FILE"},
        BadInputCase{"MakeWithoutOutput", {"make", "@DIR/tag.json"}, kExitUsage, "--output"},
        BadInputCase{
            "MissingFile", {"show", "@DIR/absent.bin"}, kExitInput, "absent.bin: cannot open"},
        BadInputCase{"WrongSize", {"show", "@DIR/short.bin"}, kExitInput, "short.bin: 300 bytes"},
        BadInputCase{"AreaWithoutSignature", {"show", "@DIR/nosig.bin"}, kExitInput, "--area"},
        BadInputCase{"JsonSyntaxLineColumn",
                     {"make", "@DIR/syntax.json", "-o", "@DIR/o.bin"},
                     kExitInput,
                     "syntax.json:3:21: JSON syntax error"},
        BadInputCase{"TagOutOfRange",
                     {"make", "@DIR/tag.json", "-o", "@DIR/o.bin"},
                     kExitInput,
                     "tag.json: ser.slots[0].tag: 0x1C0 is out of range (0-255, one byte)"},
        BadInputCase{"UnknownKey",
                     {"make", "@DIR/typo.json", "-o", "@DIR/o.bin"},
                     kExitInput,
                     "con.records[0]: unknown key \"lenght\""},
        BadInputCase{"SlotDataTooLong",
                     {"make", "@DIR/toolong.json", "-o", "@DIR/o.bin"},
                     kExitInput,
                     "ser.slots[0]: 4 data bytes do not fit a slot of 4 bytes"},
        BadInputCase{"PatchPastArea",
                     {"make", "@DIR/pastend.json", "-o", "@DIR/o.bin"},
                     kExitInput,
                     "usr.patches[0]: patch of 7 bytes at offset 250"},
        BadInputCase{"AreaFormatTwoAreas",
                     {"make", "@DIR/format.json", "-o", "@DIR/o.bin"},
                     kExitInput,
                     "needs exactly one of"},
        BadInputCase{"OutputIsInput",
                     {"make", "@DIR/tag.json", "-o", "@DIR/tag.json"},
                     kExitUsage,
                     "never overwritten"},
        BadInputCase{"OutputDirectoryMissing",
                     {"make", "@DIR/valid.json", "-o", "@DIR/no/o.bin"},
                     kExitOutput,
                     "no/o.bin: cannot create a file"},
        BadInputCase{"BootWrongSize", {"boot", "@DIR/short.bin"}, kExitInput, "768 bytes"},
        BadInputCase{
            "BootHobTooBig", {"boot", "--hob", "@DIR/hob-too-big.bin"}, kExitInput, "at most 512"},
        BadInputCase{
            "BootBadFailAt", {"boot", "--fail-at", "rom:3"}, kExitUsage, "\"rom\" is not an area"},
        BadInputCase{"BootFailAtOffsetRange",
                     {"boot", "--fail-at", "con:256"},
                     kExitUsage,
                     "is not an offset from 0 to 255"},
        BadInputCase{"BootBadFailReadAt",
                     {"boot", "--fail-read-at", "rom:3"},
                     kExitUsage,
                     "--fail-read-at: \"rom\" is not an area"},
        BadInputCase{"BootFailWriteAtOffsetRange",
                     {"boot", "--fail-write-at", "con:256"},
                     kExitUsage,
                     "--fail-write-at: \"256\" is not an offset from 0 to 255"},
        BadInputCase{"BootFailReadsFromZero",
                     {"boot", "--fail-reads-from", "0"},
                     kExitUsage,
                     "--fail-reads-from: \"0\" is not a count from 1"},
        BadInputCase{"BootFailReadsFromTwice",
                     {"boot", "--fail-reads-from", "3", "--fail-reads-from", "4"},
                     kExitUsage,
                     "--fail-reads-from"},
        BadInputCase{"BootBadFailArea",
                     {"boot", "--fail-area", "ser:3"},
                     kExitUsage,
                     "--fail-area: \"ser:3\" is not an area"},
        BadInputCase{"BootGetWithoutTag", {"boot", "--get", "ser"}, kExitUsage, "AREA:TAG"},
        BadInputCase{
            "BootFailReadZero", {"boot", "--fail-read", "0"}, kExitUsage, "not a count from 1"},
        BadInputCase{"BootBadSetting", {"boot", "--setting", "0x16D"}, kExitUsage, "ID=VALUE"},
        BadInputCase{"BootBadRevision", {"boot", "--revision", "3.0"}, kExitUsage, "3.0"},
        BadInputCase{"BootBadImageKind", {"boot", "--image", "elf"}, kExitUsage, "elf"},
        // A missing file is an input error, whatever it is for.
        BadInputCase{"BootDriverMissing",
                     {"boot", "--driver", "@DIR/absent.efi"},
                     kExitInput,
                     "absent.efi: cannot open"},
        BadInputCase{"TimeLimitNotANumber",
                     {"boot", "--time-limit", "nan"},
                     kExitUsage,
                     "--time-limit: \"nan\" is not a number of seconds"},
        BadInputCase{"SaveToStandardOutputWithJson",
                     {"boot", "--save", "-", "--json"},
                     kExitUsage,
                     "--save - and --json both write standard output"},
        BadInputCase{"SaveSmbiosToStandardOutputWithJson",
                     {"boot", "--json", "--save-smbios", "-"},
                     kExitUsage,
                     "--save-smbios - and --json both write standard output"},
        BadInputCase{"SetValueOutOfRange",
                     {"set", "@DIR/healthy.bin", "con:value=4294967296", "-o", "@DIR/o.bin"},
                     kExitInput,
                     "\"4294967296\" is not a number from 0 to 0xFFFFFFFF"},
        BadInputCase{"SetTagOutOfRange",
                     {"set", "@DIR/healthy.bin", "usr:0x100=text:X", "-o", "@DIR/o.bin"},
                     kExitInput,
                     "\"0x100\" is not a tag from 1 to 255"},
        BadInputCase{"ScenarioCannotRunInProcess",
                     {"boot", "--scenario", "@DIR/scenario-in-process.boot.json"},
                     kExitInput,
                     "--in-process is refused in a scenario"},
        BadInputCase{"ScenarioCannotRaiseTheMemoryLimit",
                     {"boot", "--scenario", "@DIR/scenario-memory.boot.json"},
                     kExitInput,
                     "args: --memory-limit 65536 is above the 1024 MiB"},
        BadInputCase{"ScenarioCannotRaiseTheTimeLimit",
                     {"boot", "--scenario", "@DIR/scenario-time.boot.json"},
                     kExitInput,
                     "args: --time-limit 3600 is above the 10 s"},
        BadInputCase{"ScenarioTimeLimitNotANumber",
                     {"boot", "--scenario", "@DIR/scenario-nan.boot.json"},
                     kExitInput,
                     "scenario-nan.boot.json: args: --time-limit: \"nan\" is not a number"},
        BadInputCase{"ScenarioArgsBadValue",
                     {"boot", "--scenario", "@DIR/scenario-badvalue.boot.json"},
                     kExitInput,
                     "scenario-badvalue.boot.json: args: --fail-read: \"abc\" is not a count"},
        BadInputCase{"BootSaveOverInput",
                     {"boot", "@DIR/short.bin", "--save", "@DIR/short.bin"},
                     kExitUsage,
                     "never overwritten"},
        BadInputCase{"BootEntryFails",
                     {"boot", "--install-fails"},
                     kExitEntryFailed,
                     "the driver's entry returned EFI_OUT_OF_RESOURCES"},
        BadInputCase{"ScenarioUnknownKey",
                     {"boot", "--scenario", "@DIR/scenario-key.boot.json"},
                     kExitInput,
                     "unknown key \"flags\""},
        BadInputCase{"ScenarioNamesScenario",
                     {"boot", "--scenario", "@DIR/scenario-nested.boot.json"},
                     kExitInput,
                     "cannot name another scenario"},
        BadInputCase{"ScenarioImageRelativeToIt",
                     {"boot", "--scenario", "@DIR/scenario-missing.boot.json"},
                     kExitInput,
                     "/absent.bin: cannot open"},
        BadInputCase{"ScenarioCannotLoadADriver",
                     {"boot", "--scenario", "@DIR/scenario-driver.boot.json"},
                     kExitInput,
                     "--driver is refused in a scenario"},
        BadInputCase{"ScenarioCannotWriteAFile",
                     {"boot", "--scenario", "@DIR/scenario-save.boot.json"},
                     kExitInput,
                     "--save is refused in a scenario"},
        BadInputCase{"ScenarioNamesFilesOnlyByItsKeys",
                     {"boot", "--scenario", "@DIR/scenario-hob.boot.json"},
                     kExitInput,
                     "--hob is refused in a scenario"},
        BadInputCase{"ScenarioArgsNameNoImage",
                     {"boot", "--scenario", "@DIR/scenario-file.boot.json"},
                     kExitInput,
                     "args: \"other.bin\" names a file"},
        BadInputCase{"ScenarioArgsUnknownOption",
                     {"boot", "--scenario", "@DIR/scenario-badarg.boot.json"},
                     kExitInput,
                     "scenario-badarg.boot.json: args:"},
        BadInputCase{"ScenarioImageIsADevice",
                     {"boot", "--scenario", "@DIR/scenario-zero.boot.json"},
                     kExitInput,
                     "/dev/zero: is not a regular file"},
        BadInputCase{"ScenarioStatusNameMisspelt",
                     {"boot", "--scenario", "@DIR/scenario-status.boot.json"},
                     kExitInput,
                     "expect.entry_status: \"EFI_SUCESS\" is not an EFI_STATUS name"},
        BadInputCase{"ScenarioReportCodeUnknown",
                     {"boot", "--scenario", "@DIR/scenario-code.boot.json"},
                     kExitInput,
                     "expect.reports[0]: \"0190\" is not a POST error code"},
        BadInputCase{"ScenarioNumberBeyondDouble",
                     {"boot", "--scenario", "@DIR/scenario-huge.boot.json"},
                     kExitInput,
                     "scenario-huge.boot.json: JSON value not accepted"},
        BadInputCase{"NumberBeyondDouble",
                     {"make", "@DIR/huge.json", "-o", "@DIR/o.bin"},
                     kExitInput,
                     "huge.json: JSON value not accepted: the number 1e999 at line 1, column 23 "
                     "is too large (beyond a double)"},
        BadInputCase{"FourHundredDigits",
                     {"make", "@DIR/digits.json", "-o", "@DIR/o.bin"},
                     kExitInput,
                     "digits.json: JSON value not accepted: the number 99999999999999999999... "
                     "(400 characters) at line 1, column 23"},
        BadInputCase{"NotAWholeNumber",
                     {"make", "@DIR/real.json", "-o", "@DIR/o.bin"},
                     kExitInput,
                     "ser.slot_size: 21.5 is not a whole number"},
        BadInputCase{"NumberAbove64Bits",
                     {"make", "@DIR/above64.json", "-o", "@DIR/o.bin"},
                     kExitInput,
                     "ser.slot_size: 1.8446744073709552e+19 is out of range (0-255)"},
        BadInputCase{"NestedTooDeep",
                     {"make", "@DIR/deep.json", "-o", "@DIR/o.bin"},
                     kExitInput,
                     "deep.json:1:65: values nested more than 64 deep"},
        BadInputCase{"ShowReadsNoMoreThanAnImage",
                     {"show", "/dev/zero"},
                     kExitInput,
                     "/dev/zero: more than 768 bytes"},
        BadInputCase{"LatencyNotANumber",
                     {"boot", "--stats", "--byte-latency-us", "nan"},
                     kExitUsage,
                     "--byte-latency-us: \"nan\" is not a time in microseconds"},
        BadInputCase{"LatencyInfinite",
                     {"boot", "--stats", "--byte-latency-us", "inf"},
                     kExitUsage,
                     "\"inf\" is not a time"},
        BadInputCase{"DiffStandardInputTwice",
                     {"diff", "-", "-"},
                     kExitDiffTrouble,
                     "only one of A and B can be standard input"},
        BadInputCase{"LatencyEmpty",
                     {"boot", "--stats", "--byte-latency-us", ""},
                     kExitUsage,
                     "--byte-latency-us: \"\" is not a time"},
        BadInputCase{"LatencyZero",
                     {"boot", "--stats", "--write-latency-us", "0"},
                     kExitUsage,
                     "--write-latency-us: \"0\" is not a time"},
        BadInputCase{"LatencyHuge",
                     {"boot", "--stats", "--byte-latency-us", "1e308"},
                     kExitUsage,
                     "at most 1000000"},
        BadInputCase{"ImageKindAndDriver",
                     {"boot", "--image", "host", "--driver", "@DIR/absent.efi"},
                     kExitUsage,
                     "--image and --driver both choose the driver"},
        BadInputCase{"SkipChecksAgainstSetting",
                     {"boot", "--skip-checks", "--setting", "0x16D=0"},
                     kExitUsage,
                     "--skip-checks sets 0x16D to 1, but --setting gives it 0"},
        BadInputCase{"SettingGivenTwice",
                     {"boot", "--setting", "0x16D=0", "--setting", "0x16D=1"},
                     kExitUsage,
                     "0x16D is given twice"},
        BadInputCase{"UnknownTopLevelOption",
                     {"--colour"},
                     kExitUsage,
                     "unknown option --colour; a command comes first"},
        BadInputCase{"UnknownCommandNamed",
                     {"frob", "x.bin"},
                     kExitUsage,
                     "eaia: unknown command 'frob' (see 'eaia --help')"},
        BadInputCase{"BootGivenAScenario",
                     {"boot", "@DIR/x.boot.json"},
                     kExitInput,
                     "looks like a boot scenario (JSON); 'eaia boot --scenario FILE' runs it"},
        BadInputCase{"MakeGivenAnImage",
                     {"make", "@DIR/image.bin", "-o", "@DIR/o.bin"},
                     kExitInput,
                     "image.bin: is not a description: it looks like an EAIA image"},
        BadInputCase{"ShowGivenADescription",
                     {"show", "@DIR/large.json"},
                     kExitInput,
                     "bytes; an EAIA image is 768 bytes (SER, USR, CON) and one area 256 bytes; "
                     "it looks like a JSON description; 'eaia make FILE -o IMAGE' builds"},
        BadInputCase{"ScenarioGivenAnImage",
                     {"boot", "--scenario", "@DIR/image.bin"},
                     kExitInput,
                     "image.bin: is not a boot scenario: it looks like an EAIA image"},
        BadInputCase{"MakeGivenAScenario",
                     {"make", "@DIR/x.boot.json", "-o", "@DIR/o.bin"},
                     kExitInput,
                     "is not a description: it looks like a boot scenario"},
        // An empty file name is a mistake, never "the default".
        BadInputCase{
            "BootEmptyImageName", {"boot", ""}, kExitUsage, "FILE: the file name is empty"},
        BadInputCase{
            "SmbiosEmptyFileName", {"smbios", ""}, kExitUsage, "FILE: the file name is empty"},
        BadInputCase{
            "BootEmptyHobName", {"boot", "--hob", ""}, kExitUsage, "--hob: the file name is empty"},
        BadInputCase{
            "BootEmptySaveName",
            {"boot", "--save-smbios", ""},
            kExitUsage,
            "--save-smbios: the file name is empty; name a file ('-' for standard output)"},
        BadInputCase{"DescribeEmptyOutputName",
                     {"describe", "@DIR/nosig.bin", "--area", "usr", "-o", ""},
                     kExitUsage,
                     "--output: the file name is empty"},
        BadInputCase{"CheckEmptyFileName", {"check", ""}, kExitUsage, "the file name is empty"},
        BadInputCase{"ScenarioEmptyImageName",
                     {"boot", "--scenario", "@DIR/scenario-empty.boot.json"},
                     kExitInput,
                     "scenario-empty.boot.json: image: the file name is empty"},
        // Outputs never land on inputs or on each other, however spelt.
        BadInputCase{"SaveSmbiosBesideSave",
                     {"boot", "--save", "@DIR/out.bin", "--save-smbios", "@DIR/./out.bin"},
                     kExitUsage,
                     "name the same file"},
        BadInputCase{
            "SaveSmbiosOntoTheHob",
            {"boot", "--hob", "@DIR/hob-too-big.bin", "--save-smbios", "@DIR/./hob-too-big.bin"},
            kExitUsage,
            "is the --hob file"},
        BadInputCase{"SaveOntoTheScenario",
                     {"boot", "--scenario", "@DIR/x.boot.json", "--save", "@DIR//x.boot.json"},
                     kExitUsage,
                     "is the --scenario file"},
        BadInputCase{"SaveBothToStandardOutput",
                     {"boot", "--save", "-", "--save-smbios", "-"},
                     kExitUsage,
                     "--save - and --save-smbios - name the same file"},
        BadInputCase{"ImageAndHobBothStandardInput",
                     {"boot", "-", "--hob", "-"},
                     kExitUsage,
                     "image and --hob are both standard input"},
        // JSON that would lose data silently.
        BadInputCase{"JsonKeyTwice",
                     {"make", "@DIR/dupkey.json", "-o", "@DIR/o.bin"},
                     kExitInput,
                     "dupkey.json:2:2: the key \"slot_size\" is given twice in one object"},
        BadInputCase{"JsonKeyTwiceBeforeASyntaxError",
                     {"make", "@DIR/dupkey-then-syntax.json", "-o", "@DIR/o.bin"},
                     kExitInput,
                     "dupkey-then-syntax.json:1:27: the key \"slot_size\" is given twice"},
        BadInputCase{"JsonSyntaxErrorBeforeAKeyTwice",
                     {"make", "@DIR/syntax-then-dupkey.json", "-o", "@DIR/o.bin"},
                     kExitInput,
                     "syntax-then-dupkey.json:1:36: JSON syntax error"},
        BadInputCase{"JsonNulByte",
                     {"make", "@DIR/nul.json", "-o", "@DIR/o.bin"},
                     kExitInput,
                     "nul.json:1:12: a NUL byte"},
        BadInputCase{"JsonEscapedNulInData",
                     {"make", "@DIR/nul-escaped.json", "-o", "@DIR/o.bin"},
                     kExitInput,
                     "nul-escaped.json: con.records[0].text: an escaped NUL (\\u0000)"},
        BadInputCase{"JsonEscapedNulInAFileName",
                     {"boot", "--scenario", "@DIR/scenario-nul.boot.json"},
                     kExitInput,
                     "scenario-nul.boot.json: image: an escaped NUL (\\u0000)"},
        BadInputCase{"OnePointZeroIsNotAnInteger",
                     {"make", "@DIR/one.json", "-o", "@DIR/o.bin"},
                     kExitInput,
                     "ser.slot_size: 1.0 is not a whole number: write an integer"},
        BadInputCase{"MinusZeroIsNotAnInteger",
                     {"make", "@DIR/minus-zero.json", "-o", "@DIR/o.bin"},
                     kExitInput,
                     "ser.slot_size: -0.0 is not a whole number"},
        BadInputCase{"ScenarioAsksForHelp",
                     {"boot", "--scenario", "@DIR/scenario-help.boot.json"},
                     kExitInput,
                     "args: --help asks for the help; a scenario's args hold boot options only"}),
    [](const auto &info) { return info.param.name; });

// Walks through the commands, checks that the main help mentions each one and that each has a help
// page with examples and exit statuses. It then checks the options of boot one by one. New
// commands and options are covered only once they are added to these lists.
TEST(ToolCli, HelpExplainsEveryCommandWithExamplesAndExitStatuses) {
  const RunResult top = RunTool({"--help"});
  EXPECT_EQ(top.status, kExitOk);
  // Each command lists its own exit statuses: only boot has 3 (the entry failed).
  for (const char *command :
       {"make", "show", "check", "describe", "set", "diff", "boot", "smbios", "machine"}) {
    // Help is a successful result, so it is looked for on standard output, unlike the errors
    // above.
    EXPECT_NE(top.out.find(command), std::string::npos) << command;
    const RunResult help = RunTool({command, "--help"});
    EXPECT_EQ(help.status, kExitOk) << command;
    EXPECT_NE(help.out.find("Examples:"), std::string::npos) << command;
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos) << command;
    // Compares two truth values, so it works in both directions: boot has to list status 3, and
    // each other command must not. The leading spaces and the number tie the match to the table of
    // statuses.
    EXPECT_EQ(help.out.find("  3  the boot ran but") != std::string::npos,
              std::string(command) == "boot")
        << command;
  }
  // Fetched once, outside the loop, because the many lookups that follow search the same text.
  const RunResult boot = RunTool({"boot", "--help"});
  for (const char *option : {"--scenario",
                             "--image",
                             "--driver",
                             "--hob",
                             "--skip-checks",
                             "--setting",
                             "--no-asset-device",
                             "--no-error-log",
                             "--no-settings",
                             "--no-smbios",
                             "--smbios-add-fails",
                             "--pool-fail",
                             "--install-fails",
                             "--fail-read",
                             "--fail-write",
                             "--fail-at",
                             "--fail-read-at",
                             "--fail-write-at",
                             "--fail-reads-from",
                             "--fail-area",
                             "--fail-writes",
                             "--short-boot-table",
                             "--revision",
                             "--get",
                             "--get-value",
                             "--signal-wipe",
                             "--ready-to-boot",
                             "--save",
                             "--trace",
                             "--json",
                             "--stats",
                             "--byte-latency-us"}) {
    EXPECT_NE(boot.out.find(option), std::string::npos) << option;
  }
}

// Checks that make replaces a file which is already there, in contrast to the rows that refuse to
// write over an input. The old file is longer than the new one, so any remains of it would show.
TEST(ToolCli, MakeReplacesAnExistingOutputWhole) {
  ScratchDir dir;
  WriteText(dir.Path("one.json"), R"({"format": "area", "con": {}})");
  // 1000 bytes of 0xEE against 256 bytes of new content: writing over the start without truncating
  // would leave the size at 1000.
  WriteBytes(dir.Path("out.bin"), std::vector<std::uint8_t>(1000, 0xEE));
  const RunResult result =
      RunTool({"make", dir.Path("one.json").string(), "-o", dir.Path("out.bin").string()});
  // Stops the test here on failure, since the old file would still be present and the later checks
  // would only give misleading errors.
  ASSERT_EQ(result.status, kExitOk) << result.err;
  const auto bytes = ReadBytes(dir.Path("out.bin"));
  // Has to be fatal, because the next check takes the first four bytes and would run past the end
  // of a shorter file.
  ASSERT_EQ(bytes.size(), 256U);
  // The description leaves con empty, yet the area still has to begin with its signature.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "CON#");
  // The full list is compared, so a temporary file left beside the output fails the test.
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"one.json", "out.bin"}));
}

// Calls the writing function directly, without running the tool, to see which exception it throws.
// The tool's own handling of the same failure is covered by the OutputDirectoryMissing row.
TEST(ToolCli, AtomicWriteFailsWithoutLeavingAFile) {
  ScratchDir dir;
  // The directory is deliberately never created, so no file can be opened at this path, whatever
  // the user's permissions.
  const std::string target = dir.Path("missing-dir/out.bin").string();
  try {
    WriteFileAtomically(target, {1, 2, 3});
    // Reached only when the call above returns normally. Without it, a write that wrongly
    // succeeded would skip the handler and its checks.
    FAIL() << "writing into a missing directory succeeded";
  } catch (const ToolError &error) {
    // The exception carries the exit status, so the kind of failure is decided where it happens.
    // The path must be in the text too, or the user could not tell which output failed.
    EXPECT_EQ(error.ExitStatus(), kExitOutput);
    EXPECT_NE(std::string(error.what()).find("missing-dir/out.bin"), std::string::npos);
  }
  // Neither the target nor a temporary file may remain after the exception.
  EXPECT_TRUE(dir.Files().empty());
}

// This is the comparison of files behind spellings such as a doubled slash or a dot in the path.
// Comparing the strings would miss these, and an output could then destroy an input.
TEST(ToolCli, SameFileSeesThroughDifferentSpellings) {
  ScratchDir dir;
  WriteText(dir.Path("a.bin"), "x");
  // The directory has to exist, because the operating system resolves a path through sub and back
  // only if sub is really there.
  std::filesystem::create_directory(dir.Path("sub"));
  EXPECT_TRUE(SameFile(dir.Path("a.bin").string(), dir.Path("sub/../a.bin").string()));
  // The link has a different name as well as a different path, so only following it shows that
  // both lead to the same file.
  std::filesystem::create_symlink(dir.Path("a.bin"), dir.Path("link.bin"));
  EXPECT_TRUE(SameFile(dir.Path("link.bin").string(), dir.Path("a.bin").string()));
  // b.bin does not exist. The answer must be false and not an exception, since an output file is
  // usually not there yet when it is compared with the inputs.
  EXPECT_FALSE(SameFile(dir.Path("a.bin").string(), dir.Path("b.bin").string()));
}

} // namespace
} // namespace eaia::test

namespace eaia::test {
namespace {

// docs/eaia-commands.md holds the help of every command; regenerate it with
// scripts/eaia-commands-doc.sh when this fails.
TEST(ToolCli, CommandReferenceIsTheHelpOfEveryCommand) {
  // The directory comes from the build as a macro, so the test does not depend on the directory it
  // is started from.
  const std::string doc = ReadFileText(std::string(EAIA_TEST_DOCS_DIR) + "/eaia-commands.md");
  // The help texts can contain this path, which differs between machines. It is needed below to
  // turn them into the neutral form stored in the document.
  const std::string samples = DefaultToolPaths().samples_dir;
  // The empty entry stands for the main help, and entries with a space are commands with a
  // subcommand.
  for (const char *command :
       {"", "make", "show", "check", "describe", "set", "diff", "boot", "smbios", "machine",
        "device", "device read", "device check", "device write"}) {
    std::vector<std::string> args;
    // Splits the entry at its spaces, as the tool expects separate arguments. For "device read"
    // the first pass takes 6 characters and drops 7 with the space, and the second takes "read"
    // and leaves nothing. The empty entry skips the loop, so only --help is passed.
    for (std::string_view rest = command; !rest.empty();) {
      // Without a further space the search returns npos, and the minimum turns that into the
      // length of the rest, so the last word is taken whole.
      const std::size_t space = std::min(rest.find(' '), rest.size());
      args.emplace_back(rest.substr(0, space));
      // After the last word there is no space to drop, so space + 1 is one more than what is left.
      // Removing more than the view holds is undefined, hence the minimum.
      rest.remove_prefix(std::min(space + 1, rest.size()));
    }
    args.emplace_back("--help");
    std::string help = RunTool(args).out;
    // Replaces each occurrence and continues from the place just changed. It ends only if the word
    // put in does not itself contain the path searched for, so the samples directory must be a
    // real, non-empty path.
    for (std::size_t at = help.find(samples); at != std::string::npos;
         at = help.find(samples, at)) {
      help.replace(at, samples.size(), "samples");
    }
    // The fences on both sides make this a match of the whole block, so a line added to or missing
    // from either text fails it. The help has to end with a newline, or the closing fence would
    // not stand on a line of its own.
    EXPECT_NE(doc.find("```\n" + help + "```\n"), std::string::npos)
        << "docs/eaia-commands.md does not hold the help of 'eaia " << command
        << "'; run scripts/eaia-commands-doc.sh BUILD_DIR";
  }
}

} // namespace
} // namespace eaia::test
