// SPDX-License-Identifier: BSD-2-Clause-Patent
// EFI_SMBIOS_PROTOCOL: Add's validation, handle assignment, iteration, and
// the table file that dmidecode decodes.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "HostFirmware/HostFirmware.h"
#include "RunCommand.h"

namespace {

using namespace hostfw;

// Builds raw SMBIOS structures byte by byte, passes them to the table service and checks the
// status, the stored copy, the assigned handle and the trace. Two small helpers make the records:
// one lays down the header and data, the other appends the string set, which has to end in a
// double NUL because Add receives only a pointer. The later tests walk and edit the table through
// the protocol, then write it out as a file and check it both by offset and with dmidecode.
std::vector<UINT8> Type134(std::initializer_list<UINT8> Data, EFI_SMBIOS_HANDLE Handle = 0xFFFE) {
  // The length byte covers the header and data but not the strings: 9 data bytes give 13. The
  // handle is stored low byte first, so 0xFFFE becomes FE FF.
  std::vector<UINT8> S = {134, static_cast<UINT8>(4 + Data.size()),
                          static_cast<UINT8>(Handle & 0xFF), static_cast<UINT8>(Handle >> 8)};
  S.insert(S.end(), Data);
  return S;
}

// Takes A by value, so one base record can be extended several times without changing it.
std::vector<UINT8> Cat(std::vector<UINT8> A, std::initializer_list<UINT8> B) {
  A.insert(A.end(), B);
  return A;
}

struct AddCase {
  const char *Name;
  std::vector<UINT8> Record;
  EFI_STATUS Expected;
  std::size_t StoredSize; // bytes kept on success
};

std::vector<AddCase> AddCases() {
  const std::vector<UINT8> Oem = Type134({1, 2, 3, 4, 5, 6, 7, 8, 9});
  // The base record is 13 bytes, so an empty string set makes 15 and the six bytes of \"ab\",
  // \"c\" and the end make 19. In the last case a single NUL follows the data: with no strings a
  // second NUL has to come next, so 'a' makes the record malformed.
  return {
      {"NoStrings", Cat(Oem, {0, 0}), EFI_SUCCESS, 15},
      {"HeaderOnly", Cat({134, 4, 0xFE, 0xFF}, {0, 0}), EFI_SUCCESS, 6},
      {"TwoStrings", Cat(Oem, {'a', 'b', 0, 'c', 0, 0}), EFI_SUCCESS, 19},
      {"OneString", Cat(Oem, {'x', 0, 0}), EFI_SUCCESS, 16},
      {"LengthBelowHeader", Cat({134, 3, 0xFE, 0xFF}, {0, 0}), EFI_INVALID_PARAMETER, 0},
      {"LengthZero", Cat({134, 0, 0xFE, 0xFF}, {0, 0}), EFI_INVALID_PARAMETER, 0},
      {"SingleNulThenData", Cat(Oem, {0, 'a', 0, 0}), EFI_INVALID_PARAMETER, 0},
  };
}

class SmbiosAddValidation : public ::testing::TestWithParam<AddCase> {};

TEST_P(SmbiosAddValidation, AcceptsOnlyWellFormedStructures) {
  const AddCase &C = GetParam();
  Platform P;
  EFI_SMBIOS_PROTOCOL *Smbios = P.Smbios().Protocol();
  // Add takes a non-const pointer, so it gets a copy that can be compared with the original
  // afterwards.
  std::vector<UINT8> Record = C.Record;
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  const EFI_STATUS Status = Smbios->Add(Smbios, nullptr, &Handle,
                                        reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Record.data()));
  EXPECT_EQ(Status, C.Expected) << StatusName(Status);
  EXPECT_EQ(Record, C.Record) << "Add must not change the caller's record";
  const auto Added = P.Trace().Of<SmbiosAdd>();
  // Refused calls are traced too, with the status they returned.
  ASSERT_EQ(Added.size(), 1U);
  EXPECT_EQ(Added[0].Status, C.Expected);
  if (C.Expected == EFI_SUCCESS) {
    ASSERT_EQ(P.Smbios().Structures().size(), 1U);
    const SmbiosStructure &S = P.Smbios().Structures()[0];
    ASSERT_EQ(S.Bytes.size(), C.StoredSize);
    EXPECT_NE(Handle, SMBIOS_HANDLE_PI_RESERVED);
    EXPECT_EQ(S.Handle, Handle);
    EXPECT_EQ(S.Bytes[2] | (S.Bytes[3] << 8), Handle) << "the copy carries the new handle";
    // The comparison starts behind the 4-byte header, because the handle in bytes 2 and 3 was
    // replaced in the stored copy.
    EXPECT_TRUE(std::equal(S.Bytes.begin() + 4, S.Bytes.end(), C.Record.begin() + 4));
    // The trace keeps the bytes as they were offered, still with the caller's handle in the
    // header.
    EXPECT_EQ(Added[0].Bytes, C.Record);
    EXPECT_EQ(Added[0].AssignedHandle, Handle);
  } else {
    EXPECT_TRUE(P.Smbios().Structures().empty());
    // A refused Add must leave the caller's handle variable untouched.
    EXPECT_EQ(Handle, SMBIOS_HANDLE_PI_RESERVED);
  }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Records, SmbiosAddValidation, ::testing::ValuesIn(AddCases()),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST(Smbios, AStringSetWithoutEndIsRejectedWithinTheScanBound) {
  // Nonzero bytes well past the bound: Add must give up at the bound, not run on.
  std::vector<UINT8> Record(SmbiosTable::kMaxStructureSize + 64, 'z');
  // With a length of 4, the search for the double NUL starts at byte 4 and meets only 'z'.
  Record[0] = 134;
  Record[1] = 4;
  EXPECT_EQ(SmbiosTable::MeasureStructure(Record.data()), std::nullopt);
  // The same with a double NUL right at the bound is accepted.
  Record[SmbiosTable::kMaxStructureSize - 2] = 0;
  Record[SmbiosTable::kMaxStructureSize - 1] = 0;
  // The bound is inclusive: a structure whose final NUL is the last permitted byte still measures
  // as exactly kMaxStructureSize.
  EXPECT_EQ(SmbiosTable::MeasureStructure(Record.data()), SmbiosTable::kMaxStructureSize);
}

TEST(Smbios, HandlesAreUniqueAndAHandleInUseIsRefused) {
  Platform P;
  EFI_SMBIOS_PROTOCOL *Smbios = P.Smbios().Protocol();
  // Handle is taken by reference so the caller sees what was assigned. The record's own header
  // says 0xFFFE throughout, so it is the argument that decides the handle.
  auto Add = [&](EFI_SMBIOS_HANDLE &Handle) {
    std::vector<UINT8> R = Cat(Type134({1}), {0, 0});
    return Smbios->Add(Smbios, nullptr, &Handle,
                       reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(R.data()));
  };
  EFI_SMBIOS_HANDLE Explicit = 0x0002;
  ASSERT_EQ(Add(Explicit), EFI_SUCCESS);
  EXPECT_EQ(Explicit, 0x0002);
  // Starting with the explicit handle means an assigned duplicate would leave fewer than the five
  // entries expected below.
  std::set<EFI_SMBIOS_HANDLE> Handles = {Explicit};
  for (int I = 0; I < 4; ++I) {
    EFI_SMBIOS_HANDLE H = SMBIOS_HANDLE_PI_RESERVED;
    ASSERT_EQ(Add(H), EFI_SUCCESS);
    Handles.insert(H);
  }
  EXPECT_EQ(Handles.size(), 5U);
  EFI_SMBIOS_HANDLE Taken = 0x0002;
  EXPECT_EQ(Add(Taken), EFI_ALREADY_STARTED);
  // 0xFFFF is refused outright, unlike 0xFFFE, which asks the service to choose a handle.
  EFI_SMBIOS_HANDLE Reserved = 0xFFFF;
  EXPECT_EQ(Add(Reserved), EFI_INVALID_PARAMETER);
  EXPECT_EQ(P.Smbios().Structures().size(), 5U);
  EXPECT_EQ(Smbios->Add(Smbios, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Smbios->MajorVersion, 3);
  EXPECT_EQ(Smbios->MinorVersion, 0);
}

TEST(Smbios, AddCanBeMadeToFailAndTheServiceToBeAbsent) {
  Platform P;
  P.Smbios().FailAdd(EFI_OUT_OF_RESOURCES);
  std::vector<UINT8> R = Cat(Type134({1, 2}), {0, 0});
  EFI_SMBIOS_HANDLE H = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_PROTOCOL *Smbios = P.Smbios().Protocol();
  EXPECT_EQ(Smbios->Add(Smbios, nullptr, &H, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(R.data())),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(H, SMBIOS_HANDLE_PI_RESERVED);
  EXPECT_TRUE(P.Smbios().Structures().empty());
  EXPECT_EQ(P.Trace().Of<SmbiosAdd>().at(0).Bytes, R); // still shows what was offered

  P.SetServicePresent(Service::Smbios, false);
  // Once the service is switched off the lookup yields null, even though its protocol was in use
  // just before.
  EXPECT_EQ(P.LocateProtocol(kSmbiosProtocolGuid), nullptr);
}

TEST(Smbios, GetNextIteratesByTypeAndRemoveAndUpdateStringWork) {
  Platform P;
  EFI_SMBIOS_PROTOCOL *Smbios = P.Smbios().Protocol();
  // The type 1 record sits between the two of type 134, so the filtered walk has to step over it.
  std::vector<std::vector<UINT8>> Records = {
      Cat(Type134({1}), {'o', 'l', 'd', 0, 'b', 0, 0}),
      Cat({1, 4, 0xFE, 0xFF}, {0, 0}),
      Cat(Type134({2}), {0, 0}),
  };
  std::vector<EFI_SMBIOS_HANDLE> Handles;
  for (auto &R : Records) {
    EFI_SMBIOS_HANDLE H = SMBIOS_HANDLE_PI_RESERVED;
    ASSERT_EQ(
        Smbios->Add(Smbios, nullptr, &H, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(R.data())),
        EFI_SUCCESS);
    Handles.push_back(H);
  }
  EFI_SMBIOS_TYPE Type = 134;
  // The reserved handle means \"start at the beginning\"; GetNext then moves the cursor to the
  // record it returned.
  EFI_SMBIOS_HANDLE Cursor = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
  std::vector<EFI_SMBIOS_HANDLE> Seen;
  while (Smbios->GetNext(Smbios, &Cursor, &Type, &Record, nullptr) == EFI_SUCCESS) {
    EXPECT_EQ(Record->Type, 134);
    EXPECT_EQ(Record->Handle, Cursor);
    Seen.push_back(Cursor);
  }
  EXPECT_EQ(Seen, (std::vector<EFI_SMBIOS_HANDLE>{Handles[0], Handles[2]}));
  // The failing call that ends the walk also resets the cursor, so it could start another walk.
  EXPECT_EQ(Cursor, SMBIOS_HANDLE_PI_RESERVED);

  CHAR8 NewString[] = "longer";
  UINTN Number = 1;
  EXPECT_EQ(Smbios->UpdateString(Smbios, &Handles[0], &Number, NewString), EFI_SUCCESS);
  // String numbers start at 1. Replacing \"old\" with \"longer\" grows the structure from 12 to 15
  // bytes, and \"b\" has to survive the move.
  EXPECT_EQ(P.Smbios().Structures()[0].Bytes,
            Cat({134, 5, static_cast<UINT8>(Handles[0]), static_cast<UINT8>(Handles[0] >> 8), 1},
                {'l', 'o', 'n', 'g', 'e', 'r', 0, 'b', 0, 0}));
  // The structure has two strings, so number 3 is not found; the record without strings below has
  // not even a number 1.
  Number = 3;
  EXPECT_EQ(Smbios->UpdateString(Smbios, &Handles[0], &Number, NewString), EFI_NOT_FOUND);
  Number = 1;
  EXPECT_EQ(Smbios->UpdateString(Smbios, &Handles[2], &Number, NewString), EFI_NOT_FOUND);

  EXPECT_EQ(Smbios->Remove(Smbios, Handles[1]), EFI_SUCCESS);
  EXPECT_EQ(Smbios->Remove(Smbios, Handles[1]), EFI_INVALID_PARAMETER);
  EXPECT_EQ(P.Smbios().Structures().size(), 2U);
}

TEST(Smbios, TableFileStartsWithAValidSmbios3EntryPoint) {
  Platform P;
  std::vector<UINT8> R = Cat(Type134({1, 2, 3, 4, 5, 6, 7, 8, 9}), {0, 0});
  EFI_SMBIOS_HANDLE H = SMBIOS_HANDLE_PI_RESERVED;
  P.Smbios().Add(nullptr, &H, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(R.data()));
  const std::vector<UINT8> Dump = P.Smbios().DmiDump();
  // A 24-byte entry point padded to 32, the structure of 13 + 2 bytes, and an end-of-table
  // structure of 4 + 2 bytes.
  ASSERT_EQ(Dump.size(), 32U + 15U + 6U);
  EXPECT_EQ(std::memcmp(Dump.data(), "_SM3_", 5), 0);
  UINT8 Sum = 0;
  // The checksum byte is chosen so that the 24 bytes of the entry point add up to 0 modulo 256.
  for (int I = 0; I < 24; ++I) {
    Sum = static_cast<UINT8>(Sum + Dump[I]);
  }
  EXPECT_EQ(Sum, 0);
  EXPECT_EQ(Dump[6], 0x18);
  EXPECT_EQ(Dump[7], 3);
  EXPECT_EQ(Dump[8], 0);
  UINT32 MaxSize;
  UINT64 Address;
  std::memcpy(&MaxSize, &Dump[12], 4);
  std::memcpy(&Address, &Dump[16], 8);
  // The size is that of the structures alone, 15 + 6 = 21, and the address is their offset within
  // the file.
  EXPECT_EQ(MaxSize, 21U);
  EXPECT_EQ(Address, 32U);
  EXPECT_EQ(std::vector<UINT8>(Dump.begin() + 32, Dump.begin() + 47),
            P.Smbios().Structures()[0].Bytes);
  EXPECT_EQ(Dump[47], SMBIOS_TYPE_END_OF_TABLE);
  EXPECT_EQ(Dump[48], 4);
}

// Returns an empty string when no candidate is executable, which makes the caller skip its test.
std::string FindDmidecode() {
  for (const char *Candidate : {"/usr/sbin/dmidecode", "/sbin/dmidecode", "/usr/bin/dmidecode"}) {
    if (::access(Candidate, X_OK) == 0) {
      return Candidate;
    }
  }
  return {};
}

TEST(Smbios, DmidecodeDecodesTheTableFile) {
  const std::string Dmidecode = FindDmidecode();
  if (Dmidecode.empty()) {
    GTEST_SKIP() << "dmidecode is not installed (Debian package dmidecode)";
  }
  Platform P;
  std::vector<UINT8> R =
      Cat(Type134({0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18, 0x29}), {0, 0});
  EFI_SMBIOS_HANDLE H = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_PROTOCOL *Smbios = P.Smbios().Protocol();
  ASSERT_EQ(Smbios->Add(Smbios, nullptr, &H, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(R.data())),
            EFI_SUCCESS);

  std::string Path =
      (std::filesystem::temp_directory_path() / "HostFirmwareSmbios-XXXXXX").string();
  // mkstemp replaces the X's in place, so Path must be writable and names the new file afterwards.
  const int Fd = ::mkstemp(Path.data());
  ASSERT_GE(Fd, 0);
  ::close(Fd);
  P.Smbios().WriteDmiDump(Path);
  const std::string Output = eaia_test::RunCommand(Dmidecode + " --from-dump " + Path).Output;
  // Removed before the checks, so a failed one does not leave the file behind.
  std::filesystem::remove(Path);

  const std::string HandleLine = fmt::format("Handle 0x{:04X}, DMI type 134, 13 bytes", H);
  EXPECT_NE(Output.find(HandleLine), std::string::npos) << Output;
  EXPECT_NE(Output.find("OEM-specific Type"), std::string::npos) << Output;
  // 0x86 is type 134 and 0x0D is length 13; the handle follows low byte first.
  const std::string Bytes =
      fmt::format("86 0D {:02X} {:02X} A1 B2 C3 D4 E5 F6 07 18 29", H & 0xFF, H >> 8);
  EXPECT_NE(Output.find(Bytes), std::string::npos) << Output;
  EXPECT_NE(Output.find("SMBIOS 3.0"), std::string::npos) << Output;
  EXPECT_EQ(Output.find("Invalid"), std::string::npos) << Output;
}

} // namespace
