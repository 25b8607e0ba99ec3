// SPDX-License-Identifier: BSD-2-Clause-Patent
// The QEMU platform port's rules (Platforms/Qemu/PortRules.h) against a
// simulated variable store: which machines are made from QEMU's image,
// which count as damaged, what a write promises at each task priority
// level, and which settings values are taken.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "PortRules.h"

namespace {

using namespace QemuPort;

// The variables of the port's vendor GUID, with a switch that makes SetVariable fail.
class SimulatedStore {
public:
  // One stored variable. The attributes default to the port's own, so a case names them only when
  // it wants them wrong.
  struct Variable {
    UINT32 Attributes = kVariableAttributes;
    std::vector<UINT8> Bytes;
  };

  // The result carries a pointer to this object as the context for Get and Set, so the store has
  // to outlive whatever uses it.
  VariableStore Services() { return {this, &Get, &Set}; }

  // Changes the map directly: SetFails is not consulted, the name is not added to Writes and the
  // probe does not run. A test can therefore arrange a store and still expect Writes to be empty
  // afterwards.
  void Put(const std::u16string &Name, std::vector<UINT8> Bytes,
           UINT32 Attributes = kVariableAttributes) {
    Variables[Name] = {Attributes, std::move(Bytes)};
  }
  bool Has(const std::u16string &Name) const { return Variables.count(Name) != 0; }
  // Uses at(), so asking for a variable that is not there throws instead of quietly creating an
  // empty one.
  const std::vector<UINT8> &Bytes(const std::u16string &Name) const {
    return Variables.at(Name).Bytes;
  }

  std::map<std::u16string, Variable> Variables;
  std::vector<std::u16string> Writes; // names, in order
  // An error here makes Set refuse before it touches Variables or Writes, so the stored bytes stay
  // as they were.
  EFI_STATUS SetFails = EFI_SUCCESS;
  // An error here is returned before the lookup, so even an empty store answers with it and not
  // with EFI_NOT_FOUND.
  EFI_STATUS GetFails = EFI_SUCCESS;
  // Runs inside SetVariable once the bytes are on the store, where the
  // variable service drops its lock and a pending TPL_NOTIFY event runs.
  std::function<void()> WhenTheLockDrops;
  bool FailedSetRunsTheProbe = false; // a refused SetVariable drops its lock too

private:
  // Follows the GetVariable convention: Size is the room on entry and the variable's true length
  // on return. The attributes and length are also reported when the data does not fit.
  static EFI_STATUS Get(VOID *Context, const CHAR16 *Name, UINT32 *Attributes, UINTN *Size,
                        VOID *Data) {
    auto &Self = *static_cast<SimulatedStore *>(Context);
    if (EFI_ERROR(Self.GetFails)) {
      return Self.GetFails;
    }
    const auto Found = Self.Variables.find(Name);
    if (Found == Self.Variables.end()) {
      return EFI_NOT_FOUND;
    }
    *Attributes = Found->second.Attributes;
    // Has to be saved before Size is overwritten. With room for 768 bytes and a variable of 1000,
    // Size returns 1000, the status is EFI_BUFFER_TOO_SMALL and no data is copied.
    const UINTN Room = *Size;
    *Size = Found->second.Bytes.size();
    if (Room < Found->second.Bytes.size()) {
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Data, Found->second.Bytes.data(), Found->second.Bytes.size());
    return EFI_SUCCESS;
  }
  static EFI_STATUS Set(VOID *Context, const CHAR16 *Name, UINT32 Attributes, UINTN Size,
                        const VOID *Data) {
    auto &Self = *static_cast<SimulatedStore *>(Context);
    if (EFI_ERROR(Self.SetFails)) {
      if (Self.FailedSetRunsTheProbe) {
        Self.RunTheProbe();
      }
      return Self.SetFails;
    }
    const auto *From = static_cast<const UINT8 *>(Data);
    // Copies the caller's bytes before the probe runs, so a change the probe makes to the caller's
    // buffer cannot reach this stored version.
    Self.Variables[Name] = {Attributes, std::vector<UINT8>(From, From + Size)};
    Self.Writes.emplace_back(Name);
    Self.RunTheProbe();
    return EFI_SUCCESS;
  }
  // Runs the event at most once for each time it is set. It is moved out and the member cleared
  // before the call, so a Set made from inside the event would not start it again. The explicit
  // nullptr matters because a moved-from std::function has no specified state, and tests read the
  // empty member as proof that the event ran.
  void RunTheProbe() {
    if (WhenTheLockDrops) {
      const std::function<void()> Event = std::move(WhenTheLockDrops);
      WhenTheLockDrops = nullptr;
      Event();
    }
  }
};

// Fills an image with Seed + 7 * I, cut to a byte: seed 1 gives 1, 8, 15 and so on. Images of
// different small seeds differ at every offset, so one compared byte is enough to tell them apart.
// The pattern repeats after 256 bytes.
std::vector<UINT8> Image(UINT8 Seed) {
  std::vector<UINT8> Bytes(kEaiaBytes);
  for (std::size_t I = 0; I < Bytes.size(); ++I) {
    Bytes[I] = static_cast<UINT8>(Seed + I * 7);
  }
  return Bytes;
}

const std::vector<UINT8> kQemuImage = Image(1);
// What the driver made of it on earlier boots (a wiped slot, say).
const std::vector<UINT8> kMachineEaia = Image(2);

// The source record of Image: the image and its CRC-32, little-endian.
std::vector<UINT8> SourceRecord(const std::vector<UINT8> &Image) {
  std::vector<UINT8> Record = Image;
  const UINT32 Crc = SourceCrc32(Image.data(), Image.size());
  // Appends the lowest byte first: a CRC of 0xCBF43926 would be added as 26 39 F4 CB. The record
  // is thus four bytes longer than the image.
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Record.push_back(static_cast<UINT8>(Crc >> Shift));
  }
  return Record;
}

// A machine booted before: its EAIA, the image it was made from, both settings.
void BootedBefore(SimulatedStore &S) {
  // The EAIA deliberately differs from the image in the source record, so a test can see whether
  // the machine's bytes or QEMU's were served.
  S.Put(kEaiaVariable, kMachineEaia);
  S.Put(kEaiaSourceVariable, SourceRecord(kQemuImage));
  S.Put(kSkipVariable, {0});
  // Set to 1 because a zeroed Machine already holds 0; only a 1 shows that the stored setting was
  // really read.
  S.Put(kSerialValidVariable, {1});
}

// One row of the table: how to arrange the store, what QEMU hands in, and what OpenMachine must
// answer. Damaged is needed for the Damaged and StoreFailed outcomes, where the test builds a
// string from it; Health is compared for Damaged alone.
struct MachineCase {
  const char *Name;
  std::function<void(SimulatedStore &)> Prepare;
  const std::vector<UINT8> *FromQemu; // null: QEMU hands in no image
  MachineOutcome Outcome;
  const char16_t *Damaged = nullptr; // the variable named in the result
  VariableHealth Health = VariableHealth::Good;
};

// Becomes part of the test's name, so each Name has to be unique and hold only letters, digits and
// underscores, as GoogleTest requires.
std::string CaseName(const testing::TestParamInfo<MachineCase> &Info) {
  return Info.param.Name;
}

class OpenMachineCases : public testing::TestWithParam<MachineCase> {};

// Unlike both the image the machine was made from and the machine's own EAIA, so serving it by
// mistake would show.
const std::vector<UINT8> kOtherImage = Image(3);

// Most damage rows start from BootedBefore and spoil one thing, so the reported variable and
// health can have only that cause.
const MachineCase kMachineCases[] = {
    {"NewMachineIsMadeFromQemusImage", [](SimulatedStore &) {}, &kQemuImage, MachineOutcome::New},
    {"NewMachineWithoutImage", [](SimulatedStore &) {}, nullptr, MachineOutcome::NoImage},
    {"KeptFromEarlierBoots", BootedBefore, &kQemuImage, MachineOutcome::Kept},
    {"KeptWithoutImage", BootedBefore, nullptr, MachineOutcome::Kept},
    {"AnotherImageDoesNotReplaceTheMachinesEaia", BootedBefore, &kOtherImage,
     MachineOutcome::KeptImageDiffers},
    {"SourceOverwrittenDoesNotBringTheImageBack",
     [](SimulatedStore &S) {
       BootedBefore(S);
       // This record carries a correct CRC of its own, so it counts as intact. It merely names
       // another image than the one QEMU hands in, and the machine keeps its EAIA.
       S.Put(kEaiaSourceVariable, SourceRecord(kOtherImage));
     },
     &kQemuImage, MachineOutcome::KeptImageDiffers},
    // One byte of the record changed is damage, never "another image".
    {"SourceByteChangedIsDamageNotAnotherImage",
     [](SimulatedStore &S) {
       BootedBefore(S);
       std::vector<UINT8> Record = SourceRecord(kQemuImage);
       // Offset 300 lies in the image part, while the CRC at the end is still that of the
       // unchanged image, so the two no longer agree.
       Record[300] ^= 0x01;
       S.Put(kEaiaSourceVariable, Record);
     },
     &kQemuImage, MachineOutcome::Damaged, kEaiaSourceVariable, VariableHealth::WrongCheckValue},
    {"SourceCrcChanged",
     [](SimulatedStore &S) {
       BootedBefore(S);
       std::vector<UINT8> Record = SourceRecord(kQemuImage);
       // Here the image part still equals QEMU's image byte for byte. Comparing images alone would
       // accept the record; the check value has to be tested too.
       Record.back() ^= 0x80;
       S.Put(kEaiaSourceVariable, Record);
     },
     &kQemuImage, MachineOutcome::Damaged, kEaiaSourceVariable, VariableHealth::WrongCheckValue},
    // A record of the image alone, without its CRC.
    {"SourceWithoutItsCrc",
     [](SimulatedStore &S) {
       BootedBefore(S);
       S.Put(kEaiaSourceVariable, kQemuImage);
     },
     &kQemuImage, MachineOutcome::Damaged, kEaiaSourceVariable, VariableHealth::WrongSize},
    {"EaiaCutTo100Bytes",
     [](SimulatedStore &S) {
       BootedBefore(S);
       S.Put(kEaiaVariable, std::vector<UINT8>(100, 0xCC));
     },
     &kQemuImage, MachineOutcome::Damaged, kEaiaVariable, VariableHealth::WrongSize},
    {"EaiaGrownTo1000Bytes",
     [](SimulatedStore &S) {
       BootedBefore(S);
       // Longer than an EAIA rather than shorter. The expected health is WrongSize, so a variable
       // that does not fit must not be reported as Unreadable.
       S.Put(kEaiaVariable, std::vector<UINT8>(1000, 0xCC));
     },
     &kQemuImage, MachineOutcome::Damaged, kEaiaVariable, VariableHealth::WrongSize},
    {"EaiaWithOtherAttributes",
     [](SimulatedStore &S) {
       BootedBefore(S);
       // The bytes are right and only the added runtime access is wrong, so the attributes have to
       // be checked apart from the contents.
       S.Put(kEaiaVariable, kMachineEaia, kVariableAttributes | EFI_VARIABLE_RUNTIME_ACCESS);
     },
     &kQemuImage, MachineOutcome::Damaged, kEaiaVariable, VariableHealth::WrongAttributes},
    {"EaiaGoneButItsSourceLeft",
     [](SimulatedStore &S) {
       BootedBefore(S);
       S.Variables.erase(kEaiaVariable);
     },
     &kQemuImage, MachineOutcome::Damaged, kEaiaVariable, VariableHealth::Absent},
    {"BothEaiaVariablesGoneButTheSettingsLeft",
     [](SimulatedStore &S) {
       BootedBefore(S);
       // Only the two settings are left to show that this machine existed. They are enough to stop
       // it from being made anew out of QEMU's image.
       S.Variables.erase(kEaiaVariable);
       S.Variables.erase(kEaiaSourceVariable);
     },
     &kQemuImage, MachineOutcome::Damaged, kEaiaVariable, VariableHealth::Absent},
    {"SourceCut",
     [](SimulatedStore &S) {
       BootedBefore(S);
       S.Put(kEaiaSourceVariable, std::vector<UINT8>(500, 0));
     },
     &kQemuImage, MachineOutcome::Damaged, kEaiaSourceVariable, VariableHealth::WrongSize},
    // The way out of a damaged source record: deleted alone, it records
    // QEMU's image again and the machine keeps its own EAIA.
    {"SourceDeletedIsRecordedAnewWithTheEaiaKept",
     [](SimulatedStore &S) {
       BootedBefore(S);
       S.Variables.erase(kEaiaSourceVariable);
     },
     &kQemuImage, MachineOutcome::SourceRecorded},
    {"SourceDeletedWithoutImage",
     [](SimulatedStore &S) {
       BootedBefore(S);
       // With no image handed in there is nothing to record the source from, so the missing record
       // stays damage.
       S.Variables.erase(kEaiaSourceVariable);
     },
     nullptr, MachineOutcome::Damaged, kEaiaSourceVariable, VariableHealth::Absent},
    {"SourceDeletedAndCannotBeStored",
     [](SimulatedStore &S) {
       BootedBefore(S);
       S.Variables.erase(kEaiaSourceVariable);
       // The EAIA is intact, but the new source record is refused. The result then names the
       // source variable and carries the store's error.
       S.SetFails = EFI_OUT_OF_RESOURCES;
     },
     &kQemuImage, MachineOutcome::StoreFailed, kEaiaSourceVariable, VariableHealth::Absent},
    {"SourceWithOtherAttributes",
     [](SimulatedStore &S) {
       BootedBefore(S);
       S.Put(kEaiaSourceVariable, SourceRecord(kQemuImage), EFI_VARIABLE_BOOTSERVICE_ACCESS);
     },
     &kQemuImage, MachineOutcome::Damaged, kEaiaSourceVariable, VariableHealth::WrongAttributes},
    {"SkipSettingOfTwoBytes",
     [](SimulatedStore &S) {
       BootedBefore(S);
       // The first byte would be a valid value by itself; the length alone makes this damage.
       S.Put(kSkipVariable, {1, 0});
     },
     &kQemuImage, MachineOutcome::Damaged, kSkipVariable, VariableHealth::WrongSize},
    {"SerialValidNotABoolean",
     [](SimulatedStore &S) {
       BootedBefore(S);
       // The length is right, so this reaches the check of the value, where only 0 and 1 pass.
       S.Put(kSerialValidVariable, {7});
     },
     &kQemuImage, MachineOutcome::Damaged, kSerialValidVariable, VariableHealth::WrongValue},
    {"SettingWithOtherAttributes",
     [](SimulatedStore &S) {
       BootedBefore(S);
       S.Put(kSkipVariable, {0},
             EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                 EFI_VARIABLE_RUNTIME_ACCESS);
     },
     &kQemuImage, MachineOutcome::Damaged, kSkipVariable, VariableHealth::WrongAttributes},
    {"VariablesUnreadable", [](SimulatedStore &S) { S.GetFails = EFI_DEVICE_ERROR; }, &kQemuImage,
     MachineOutcome::Damaged, kEaiaVariable, VariableHealth::Unreadable},
    {"NewMachineThatCannotBeStored", [](SimulatedStore &S) { S.SetFails = EFI_OUT_OF_RESOURCES; },
     &kQemuImage, MachineOutcome::StoreFailed, kEaiaSourceVariable, VariableHealth::Absent},
};

INSTANTIATE_TEST_SUITE_P(QemuPort, OpenMachineCases, testing::ValuesIn(kMachineCases), CaseName);

// Runs each row on a fresh store: Prepare arranges it, OpenMachine is called once, and the outcome
// selects which served bytes, stored bytes and writes are compared.
TEST_P(OpenMachineCases, OnlyAMachineWithNothingIsMadeAndDamageIsNeverHealed) {
  const MachineCase &C = GetParam();
  SimulatedStore S;
  C.Prepare(S);
  // Taken after Prepare and before OpenMachine, so it holds what the machine had when the boot
  // began.
  const auto Before = S.Variables;
  const auto SetFails = S.SetFails;
  Machine M{};
  UINT8 Scratch[kSourceBytes] = {};
  const MachineResult R = OpenMachine(S.Services(), C.FromQemu ? C.FromQemu->data() : nullptr,
                                      C.FromQemu ? C.FromQemu->size() : 0, M, Scratch);
  // Stops the test on a mismatch, because the branches below rely on the outcome; New and
  // SourceRecorded, for example, dereference FromQemu.
  ASSERT_EQ(R.Outcome, C.Outcome);
  const std::vector<UINT8> Served(M.Eaia, M.Eaia + kEaiaBytes);
  switch (C.Outcome) {
  case MachineOutcome::New:
    // The source record first: a cut in between leaves damage, not a new machine.
    EXPECT_EQ(S.Writes, (std::vector<std::u16string>{kEaiaSourceVariable, kEaiaVariable}));
    EXPECT_EQ(S.Bytes(kEaiaVariable), *C.FromQemu);
    EXPECT_EQ(S.Bytes(kEaiaSourceVariable), SourceRecord(*C.FromQemu));
    EXPECT_EQ(Served, *C.FromQemu);
    // A new machine starts with both settings at 0, and the exact list of writes above shows that
    // no setting is stored for it.
    EXPECT_EQ(M.Skip, 0);
    EXPECT_EQ(M.SerialValid, 0);
    break;
  case MachineOutcome::Kept:
  case MachineOutcome::KeptImageDiffers:
    EXPECT_EQ(Served, kMachineEaia) << "the machine's own bytes, never QEMU's";
    EXPECT_EQ(M.SerialValid, 1);
    EXPECT_TRUE(S.Writes.empty());
    break;
  case MachineOutcome::SourceRecorded:
    EXPECT_EQ(Served, kMachineEaia) << "the machine's own bytes, never QEMU's";
    EXPECT_EQ(S.Writes, (std::vector<std::u16string>{kEaiaSourceVariable}));
    EXPECT_EQ(S.Bytes(kEaiaSourceVariable), SourceRecord(*C.FromQemu));
    EXPECT_EQ(S.Bytes(kEaiaVariable), kMachineEaia);
    EXPECT_EQ(M.SerialValid, 1);
    break;
  case MachineOutcome::StoreFailed:
    // The store's own error has to come through unchanged, so the caller can tell a full store
    // from a broken device.
    EXPECT_EQ(R.Check.Status, SetFails);
    EXPECT_EQ(std::u16string(R.Check.Name), C.Damaged);
    break;
  // Reached by NoImage and Damaged, the outcomes in the table that have no branch of their own.
  default:
    EXPECT_TRUE(S.Writes.empty()) << "nothing is written on a damaged or imageless machine";
    EXPECT_EQ(S.Variables.size(), Before.size());
    break;
  }
  if (C.Outcome == MachineOutcome::Damaged) {
    // Must stop the test when null, since the next line builds a string from the pointer.
    ASSERT_NE(R.Check.Name, nullptr);
    EXPECT_EQ(std::u16string(R.Check.Name), C.Damaged);
    EXPECT_EQ(R.Check.Health, C.Health);
  }
}

// The check value is the common CRC-32 (the one zlib and Python's
// binascii.crc32 compute), so a tool can recompute it.
TEST(QemuPortMachine, TheSourceRecordsCheckValueIsTheCommonCrc32) {
  // A character list instead of a string literal, so no terminating zero enters the sum. CRC-32 of
  // these nine digits is the algorithm's well-known check result.
  const UINT8 Text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(SourceCrc32(Text, sizeof(Text)), 0xCBF43926U);
  EXPECT_EQ(SourceCrc32(Text, 0), 0U);
}

TEST(QemuPortMachine, QemusImageOfTheWrongSizeMakesNoNewMachine) {
  // One area's worth, one byte too few and one too many around 768. The image pointer is null in
  // each call, so the size has to be judged before any image byte is read.
  for (const UINTN Size : {UINTN{256}, UINTN{767}, UINTN{769}}) {
    SimulatedStore S;
    Machine M{};
    UINT8 Scratch[kSourceBytes] = {};
    EXPECT_EQ(OpenMachine(S.Services(), nullptr, Size, M, Scratch).Outcome,
              MachineOutcome::ImageWrongSize)
        << Size;
    EXPECT_TRUE(S.Variables.empty());
  }
}

// After a cut between the two writes of a new machine, the next boot finds damage.
TEST(QemuPortMachine, ACutWhileANewMachineIsMadeIsDamageAtTheNextBoot) {
  SimulatedStore S;
  S.Put(kEaiaSourceVariable, SourceRecord(kQemuImage)); // the first write of the new machine
  Machine M{};
  UINT8 Scratch[kSourceBytes] = {};
  // QEMU hands in the very image the record was made from, and the outcome is still damage: a
  // matching source does not allow the missing EAIA to be filled in.
  const MachineResult R = OpenMachine(S.Services(), kQemuImage.data(), kEaiaBytes, M, Scratch);
  EXPECT_EQ(R.Outcome, MachineOutcome::Damaged);
  EXPECT_EQ(std::u16string(R.Check.Name), kEaiaVariable);
}

struct SkipCase {
  const char *Name;
  std::vector<UINT8> Bytes;
  SkipChoice Choice;
};

std::string SkipName(const testing::TestParamInfo<SkipCase> &Info) {
  return Info.param.Name;
}

class SkipChoices : public testing::TestWithParam<SkipCase> {};

// Leaves out the terminating zero, so Text("1") is the single byte 0x31. The ByteOne case, with
// the raw byte 1, is a different input.
std::vector<UINT8> Text(const char *T) {
  return std::vector<UINT8>(T, T + std::strlen(T));
}

// Near misses matter here: a trailing newline, a leading zero, words for true and false, and raw
// bytes 0 and 1 are refused instead of being read as a choice.
INSTANTIATE_TEST_SUITE_P(QemuPort, SkipChoices,
                         testing::Values(SkipCase{"Zero", Text("0"), SkipChoice::Zero},
                                         SkipCase{"One", Text("1"), SkipChoice::One},
                                         SkipCase{"False", Text("false"), SkipChoice::Refused},
                                         SkipCase{"Off", Text("off"), SkipChoice::Refused},
                                         SkipCase{"True", Text("true"), SkipChoice::Refused},
                                         SkipCase{"Two", Text("2"), SkipChoice::Refused},
                                         SkipCase{"OneAndNewLine", Text("1\n"),
                                                  SkipChoice::Refused},
                                         SkipCase{"ZeroOne", Text("01"), SkipChoice::Refused},
                                         SkipCase{"ByteZero", {0}, SkipChoice::Refused},
                                         SkipCase{"ByteOne", {1}, SkipChoice::Refused},
                                         SkipCase{"Empty", {}, SkipChoice::Refused}),
                         SkipName);

TEST_P(SkipChoices, OnlyTheCharacters0And1AreTaken) {
  const SkipCase &C = GetParam();
  // For the Empty case the size is 0 and data() may be null, so the parser must look at the size
  // before the bytes.
  EXPECT_EQ(ParseSkipChoice(C.Bytes.data(), C.Bytes.size()), C.Choice);
}

// Each case starts with no variable and a held value of 0. Has() then tells whether StoreSetting
// wrote, and Held whether the port's copy followed.
TEST(QemuPortSettings, StoredOnlyAtTplCallbackOrBelowAndOnlyAsABoolean) {
  struct Case {
    EFI_TPL Tpl;
    UINT8 Value;
    EFI_STATUS Status;
    bool Written;
  };
  const Case Cases[] = {
      {TPL_APPLICATION, 1, EFI_SUCCESS, true},
      {TPL_CALLBACK, 1, EFI_SUCCESS, true},
      {TPL_NOTIFY, 1, EFI_ACCESS_DENIED, false},
      {TPL_HIGH_LEVEL, 1, EFI_ACCESS_DENIED, false},
      {TPL_APPLICATION, 2, EFI_INVALID_PARAMETER, false},
      {TPL_APPLICATION, 0, EFI_SUCCESS, false}, // the value it holds: nothing to write
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << "TPL " << C.Tpl << ", value " << int(C.Value));
    SimulatedStore S;
    UINT8 Held = 0;
    EXPECT_EQ(StoreSetting(S.Services(), kSerialValidVariable, Held, C.Value, C.Tpl), C.Status);
    // Storing the held value 0 succeeds yet leaves no variable behind, so success alone does not
    // mean that a write took place.
    EXPECT_EQ(S.Has(kSerialValidVariable), C.Written);
    EXPECT_EQ(Held, C.Written ? C.Value : 0);
  }
  // A store that fails keeps the value the port holds.
  SimulatedStore S;
  S.SetFails = EFI_DEVICE_ERROR;
  UINT8 Held = 0;
  EXPECT_EQ(StoreSetting(S.Services(), kSkipVariable, Held, 1, TPL_APPLICATION), EFI_DEVICE_ERROR);
  // The held value may change only after the store has accepted it; otherwise the port would
  // answer 1 until the next boot and then fall back to 0.
  EXPECT_EQ(Held, 0);
}

// The asset device's writes, with the EAIA the machine serves.
class WriteBack : public testing::Test {
protected:
  // Starts the store and the served copy equal, so a later difference comes from a write. Put
  // leaves Writes alone, which lets tests count the device's own writes from zero.
  void SetUp() override {
    S.Put(kEaiaVariable, kMachineEaia);
    std::memcpy(Eaia, kMachineEaia.data(), kEaiaBytes);
  }
  // Status receives the answer for the write itself and StoreStatus what the store said. Both are
  // fixture members, overwritten by later calls, so check them right after the call.
  WriteOutcome Write(UINT32 Area, UINTN Offset, UINT8 Value, EFI_TPL Tpl) {
    return Device.Write(S.Services(), Eaia, Area, Offset, Value, Tpl, &Status, &StoreStatus);
  }
  FlushOutcome Flush(EFI_TPL Tpl) { return Device.Flush(S.Services(), Eaia, Tpl, &StoreStatus); }
  // Takes an index into the whole image, not into an area: AREA_SER starts at 0, AREA_USR at 256
  // and AREA_CON at 512.
  UINT8 Stored(UINTN Index) const { return S.Bytes(kEaiaVariable).at(Index); }

  SimulatedStore S;
  // The bytes the machine serves. Device changes them in place, so they can be ahead of the store
  // while writes are queued.
  UINT8 Eaia[kEaiaBytes] = {};
  EaiaWriteBack Device;
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_STATUS StoreStatus = EFI_SUCCESS;
};

TEST_F(WriteBack, AtTplCallbackOrBelowTheByteIsOnTheStoreWhenTheWriteReturns) {
  for (const EFI_TPL Tpl : {TPL_APPLICATION, TPL_CALLBACK}) {
    // Gives each level its own value, 0x44 at TPL_APPLICATION and 0x48 at TPL_CALLBACK, so the
    // second round cannot pass on the byte the first one left.
    const UINT8 Value = static_cast<UINT8>(0x40 + Tpl);
    EXPECT_EQ(Write(AREA_USR, 3, Value, Tpl), WriteOutcome::Stored);
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Stored(256 + 3), Value);
    EXPECT_EQ(Device.Queued(), 0u);
  }
}

TEST_F(WriteBack, AboveTplCallbackTheByteIsQueuedAndStoredWhenTheLevelAllows) {
  // The wipe: 24 bytes and the checksum at TPL_NOTIFY.
  for (UINTN Offset = 40; Offset < 64; ++Offset) {
    EXPECT_EQ(Write(AREA_SER, Offset, 0, TPL_NOTIFY), WriteOutcome::Queued);
    EXPECT_EQ(Status, EFI_SUCCESS);
  }
  EXPECT_EQ(Write(AREA_SER, 8, 0x3B, TPL_NOTIFY), WriteOutcome::Queued);
  EXPECT_EQ(Device.Queued(), 25u);
  // The byte was 0x1A before the wipe (2 + 40 * 7, cut to a byte), so a zero here would mean that
  // the store had been written too early.
  EXPECT_EQ(Stored(40), kMachineEaia[40]) << "SetVariable was not called at TPL_NOTIFY";
  EXPECT_TRUE(S.Writes.empty());
  // A reset at TPL_NOTIFY cannot store them.
  EXPECT_EQ(Flush(TPL_NOTIFY), FlushOutcome::NotAllowed);
  EXPECT_TRUE(S.Writes.empty());
  // The level drops: one write stores all 25.
  EXPECT_EQ(Flush(TPL_CALLBACK), FlushOutcome::Stored);
  EXPECT_EQ(S.Writes.size(), 1u);
  // A flush stores the whole served image and not single bytes, which is why one SetVariable call
  // covers the entire queue.
  EXPECT_EQ(S.Bytes(kEaiaVariable), std::vector<UINT8>(Eaia, Eaia + kEaiaBytes));
  EXPECT_EQ(Stored(8), 0x3B);
  EXPECT_EQ(Device.Queued(), 0u);
  EXPECT_EQ(Flush(TPL_CALLBACK), FlushOutcome::NothingQueued);
  EXPECT_EQ(S.Writes.size(), 1u);
}

// A write queued by a TPL_NOTIFY event that runs inside SetVariable, after
// the store took its bytes, is not in them: it stays queued, and the next
// flush stores it. Both stores are probed: a write's and a flush's.
TEST_F(WriteBack, AWriteQueuedWhileSetVariableRunsStaysQueued) {
  for (const bool FromFlush : {false, true}) {
    SCOPED_TRACE(FromFlush ? "inside a flush" : "inside a write at TPL_APPLICATION");
    // GoogleTest calls SetUp once for a test, so the second round has to restore the store and the
    // served bytes itself; the new Device drops any queue left over.
    SetUp();
    Device = EaiaWriteBack();
    if (FromFlush) {
      // A flush with an empty queue answers NothingQueued without calling SetVariable, and the
      // event would never run.
      ASSERT_EQ(Write(AREA_SER, 40, 0, TPL_NOTIFY), WriteOutcome::Queued);
    }
    // Calls Device.Write directly with local statuses, because the fixture's Write would hand the
    // nested call the same Status and StoreStatus the outer call is using.
    S.WhenTheLockDrops = [this] {
      EFI_STATUS NotifyStatus = EFI_SUCCESS;
      EFI_STATUS NotifyStoreStatus = EFI_SUCCESS;
      EXPECT_EQ(Device.Write(S.Services(), Eaia, AREA_USR, 255, 0xA5, TPL_NOTIFY, &NotifyStatus,
                             &NotifyStoreStatus),
                WriteOutcome::Queued);
    };
    if (FromFlush) {
      EXPECT_EQ(Flush(TPL_CALLBACK), FlushOutcome::Stored);
      EXPECT_EQ(Stored(40), 0);
    } else {
      EXPECT_EQ(Write(AREA_CON, 0, 0x43, TPL_APPLICATION), WriteOutcome::Stored);
    }
    EXPECT_FALSE(S.WhenTheLockDrops) << "the probe ran";
    EXPECT_NE(Stored(256 + 255), 0xA5) << "the probe's write came after the store took its bytes";
    // In the flush round the byte at 40 has left the queue and only the event's byte remains.
    // Clearing the whole queue after SetVariable returns would lose it, although its writer was
    // told Queued.
    EXPECT_EQ(Device.Queued(), 1u) << "the write acknowledged inside SetVariable was forgotten";
    EXPECT_EQ(Flush(TPL_CALLBACK), FlushOutcome::Stored);
    EXPECT_EQ(Stored(256 + 255), 0xA5);
    EXPECT_EQ(Device.Queued(), 0u);
  }
}

// A refused write puts its old byte back, but not over the byte a notify
// event wrote to the same offset while SetVariable ran: that write was
// acknowledged and is queued.
TEST_F(WriteBack, ARefusedWriteKeepsANotifyWriteOfTheSameByte) {
  S.SetFails = EFI_DEVICE_ERROR;
  S.FailedSetRunsTheProbe = true;
  // The offset is the one the outer write uses. It holds 0x79 at first, the outer write puts in
  // 0x12, and the event then writes 0x77; the refusal must leave 0x77, not bring back 0x79.
  S.WhenTheLockDrops = [this] {
    EFI_STATUS NotifyStatus = EFI_SUCCESS;
    EFI_STATUS NotifyStoreStatus = EFI_SUCCESS;
    EXPECT_EQ(Device.Write(S.Services(), Eaia, AREA_CON, 17, 0x77, TPL_NOTIFY, &NotifyStatus,
                           &NotifyStoreStatus),
              WriteOutcome::Queued);
  };
  EXPECT_EQ(Write(AREA_CON, 17, 0x12, TPL_APPLICATION), WriteOutcome::NotStored);
  EXPECT_FALSE(S.WhenTheLockDrops) << "the probe ran";
  EXPECT_EQ(Eaia[512 + 17], 0x77);
  EXPECT_EQ(Device.Queued(), 1u);
  S.SetFails = EFI_SUCCESS;
  EXPECT_EQ(Flush(TPL_CALLBACK), FlushOutcome::Stored);
  EXPECT_EQ(Stored(512 + 17), 0x77);
}

TEST_F(WriteBack, AFailedFlushKeepsTheQueueForTheNextChance) {
  EXPECT_EQ(Write(AREA_SER, 40, 0, TPL_NOTIFY), WriteOutcome::Queued);
  S.SetFails = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(Flush(TPL_CALLBACK), FlushOutcome::Failed);
  EXPECT_EQ(StoreStatus, EFI_OUT_OF_RESOURCES);
  // A failed flush changes neither the count nor the served byte, so a later store can still carry
  // it.
  EXPECT_EQ(Device.Queued(), 1u);
  S.SetFails = EFI_SUCCESS;
  // The next stored write takes the queued byte with it.
  EXPECT_EQ(Write(AREA_CON, 0, 0x43, TPL_APPLICATION), WriteOutcome::Stored);
  // This byte was not part of the write to AREA_CON. It arrives because a write stores the whole
  // served image, and the queue is empty afterwards for the same reason.
  EXPECT_EQ(Stored(40), 0);
  EXPECT_EQ(Stored(512), 0x43);
  EXPECT_EQ(Device.Queued(), 0u);
}

TEST_F(WriteBack, AWriteThatCannotBeStoredIsRefusedWithTheOldByteKept) {
  S.SetFails = EFI_DEVICE_ERROR;
  EXPECT_EQ(Write(AREA_CON, 17, 0x12, TPL_APPLICATION), WriteOutcome::NotStored);
  EXPECT_EQ(Status, EFI_DEVICE_ERROR);
  EXPECT_EQ(StoreStatus, EFI_DEVICE_ERROR);
  // The byte goes back to 0x79. Were 0x12 left in place, reads would show a value that is gone
  // after the next boot.
  EXPECT_EQ(Eaia[512 + 17], kMachineEaia[512 + 17]) << "a read answers what the store holds";
  EXPECT_EQ(S.Bytes(kEaiaVariable), kMachineEaia);
}

TEST_F(WriteBack, CallsOutsideTheContractAreRefusedWithNoSideEffect) {
  // Areas that do not exist, then offsets past an area's 256 bytes. AREA_SER with 256 would land
  // on the first byte of AREA_USR if base and offset were just added, and 0x10000 would turn into
  // 0 if cut to 16 bits.
  const std::pair<UINT32, UINTN> Calls[] = {
      {0x53, 0}, {0x57, 0}, {0, 0}, {0xFFFFFFFFU, 0}, {AREA_SER, 256}, {AREA_CON, 0x10000},
  };
  for (const auto &[Area, Offset] : Calls) {
    // Both levels are tried because one leads to storing and the other to queueing. The check has
    // to come before that choice, or a bad call at TPL_NOTIFY would be acknowledged as Queued.
    for (const EFI_TPL Tpl : {TPL_APPLICATION, TPL_NOTIFY}) {
      EXPECT_EQ(Write(Area, Offset, 0x5A, Tpl), WriteOutcome::Refused);
      EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
    }
  }
  EXPECT_EQ(Device.Queued(), 0u);
  EXPECT_TRUE(S.Writes.empty());
  EXPECT_EQ(std::vector<UINT8>(Eaia, Eaia + kEaiaBytes), kMachineEaia);
}

} // namespace
