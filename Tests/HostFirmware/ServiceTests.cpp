// SPDX-License-Identifier: BSD-2-Clause-Patent
// The POST error log recorder and the settings store, whose functions take
// no instance pointer, and the stubs of the positions they do not offer.
#include <gtest/gtest.h>

#include "HostFirmware/HostFirmware.h"

namespace {

using namespace hostfw;

// Calls the error log, settings and SMBIOS services through their protocol tables, as a driver
// would, then compares what the caller got back with what the trace recorded. Each test builds its
// own Platform, so call counts, stored settings and trace entries start fresh. Set-up and
// read-back go to the service objects directly, which leaves the protocol call counts alone. A
// switch that picks a call by number has to be set before that call is made.
TEST(ErrorLog, RecordsAllEightArgumentsAndCopiesTheStrings) {
  Platform P;
  POST_ERROR_LOG_PROTOCOL *Log = P.ErrorLog().Protocol();
  CHAR8 Tag[] = "1010";
  CHAR16 Message[] = u"0187: EAIA data access error.";
  EXPECT_EQ(Log->LogError(0x40000002, 0x00800187, 2, 0x184, 0, Tag, Message, 0x1234), EFI_SUCCESS);
  Tag[0] = 'X'; // the record is a copy
  Message[0] = u'X';

  const auto Calls = P.Trace().ErrorLogCalls();
  ASSERT_EQ(Calls.size(), 1U);
  const ErrorLogCall &C = Calls[0];
  EXPECT_EQ(C.CodeType, 0x40000002U);
  EXPECT_EQ(C.CodeValue, 0x00800187U);
  EXPECT_EQ(C.LogArg3, 2U);
  EXPECT_EQ(C.LogArg4, 0x184U);
  EXPECT_EQ(C.Reserved, 0U);
  EXPECT_EQ(C.LogTag, "1010");
  EXPECT_EQ(C.Message, u"0187: EAIA data access error.");
  EXPECT_EQ(C.LogExtra, 0x1234U);
  // The record keeps the caller's addresses beside the copied text, so a test can also tell which
  // buffers were passed.
  EXPECT_EQ(C.LogTagPointer, Tag);
  EXPECT_EQ(C.MessagePointer, Message);
  ASSERT_EQ(P.ErrorLog().Calls().size(), 1U);
  EXPECT_EQ(P.ErrorLog().Calls()[0].Message, C.Message);
  // The last argument is printed in decimal: 0x1234 is 4660.
  EXPECT_EQ(Describe(P.Trace().Entries().back().Event),
            "LogError 0x40000002 0x00800187 2 0x184 0 \"1010\" \"0187: EAIA data access error.\" "
            "4660");
}

TEST(ErrorLog, NullStringsAndTheUnusedPosition) {
  Platform P;
  POST_ERROR_LOG_PROTOCOL *Log = P.ErrorLog().Protocol();
  P.ErrorLog().SetLogErrorStatus(EFI_DEVICE_ERROR);
  EXPECT_EQ(Log->LogError(1, 2, 3, 4, 5, nullptr, nullptr, 6), EFI_DEVICE_ERROR);
  const auto Calls = P.Trace().ErrorLogCalls();
  ASSERT_EQ(Calls.size(), 1U);
  // Null strings are accepted and stay visible as null pointers in the record, and the reserved
  // argument is passed through as given.
  EXPECT_EQ(Calls[0].LogTagPointer, nullptr);
  EXPECT_EQ(Calls[0].Reserved, 5U);

  // The unused slot holds a callable stub, so a stray call returns EFI_UNSUPPORTED and is traced
  // by table and position.
  ASSERT_NE(Log->Unused0, nullptr);
  EXPECT_EQ(Log->Unused0(), EFI_UNSUPPORTED);
  const auto Unexpected = P.Trace().UnexpectedCalls();
  ASSERT_EQ(Unexpected.size(), 1U);
  EXPECT_EQ(Unexpected[0].Table, "PostErrorLog");
  EXPECT_EQ(Unexpected[0].Position, 0U);
}

TEST(Settings, UnsetReadsZeroAndEveryCallIsTraced) {
  Platform P;
  PLATFORM_SETTINGS_PROTOCOL *S = P.Settings().Protocol();
  P.Settings().Set(SETTING_SKIP_IDENTITY_CHECKS, 1);
  EXPECT_EQ(S->GetSetting(SETTING_SKIP_IDENTITY_CHECKS), 1);
  EXPECT_EQ(S->GetSetting(SETTING_SERIAL_VALID), 0);
  // The read of 0 above must not create an entry; IsSet is what tells an unset setting from a
  // stored 0.
  EXPECT_FALSE(P.Settings().IsSet(SETTING_SERIAL_VALID));
  EXPECT_EQ(S->SetSetting(SETTING_SERIAL_VALID, 0), EFI_SUCCESS);
  EXPECT_EQ(S->SetSetting(SETTING_SERIAL_VALID, 1), EFI_SUCCESS);
  EXPECT_EQ(P.Settings().Get(SETTING_SERIAL_VALID), 1);
  EXPECT_TRUE(P.Settings().IsSet(SETTING_SERIAL_VALID));

  const auto Reads = P.Trace().Of<SettingRead>();
  // Two reads, not three: Get on the service object is not traced.
  ASSERT_EQ(Reads.size(), 2U);
  EXPECT_EQ(Reads[0].Id, SETTING_SKIP_IDENTITY_CHECKS);
  EXPECT_EQ(Reads[0].Value, 1);
  EXPECT_EQ(Reads[1].Value, 0);
  const auto Writes = P.Trace().SettingWrites();
  ASSERT_EQ(Writes.size(), 2U);
  EXPECT_EQ(Writes[0].Value, 0);
  EXPECT_EQ(Writes[1].Value, 1);
}

TEST(Settings, EveryOtherPositionIsADistinctStub) {
  Platform P;
  PLATFORM_SETTINGS_PROTOCOL *S = P.Settings().Protocol();
  // Views the table as an array of pointer-sized slots, so that a position is simply an index.
  auto *Slots = reinterpret_cast<PLATFORM_SETTINGS_OPAQUE *>(S);
  std::set<void *> Seen;
  for (unsigned Position = 0; Position <= 20; ++Position) {
    ASSERT_NE(Slots[Position], nullptr) << Position;
    Seen.insert(reinterpret_cast<void *>(Slots[Position]));
    // These two slots hold the functions the store does offer. They are checked for being distinct
    // but not called, since the call below passes no arguments.
    if (Position == 6 || Position == 20) {
      continue;
    }
    // The mark limits the query to this pass; without it, position 1 would also see the call made
    // for position 0.
    const std::uint64_t Mark = P.Trace().Mark();
    reinterpret_cast<EFI_STATUS(EFIAPI *)()>(Slots[Position])();
    const auto Calls = P.Trace().UnexpectedCalls(Mark);
    ASSERT_EQ(Calls.size(), 1U) << Position;
    EXPECT_EQ(Calls[0].Table, "PlatformSettings");
    EXPECT_EQ(Calls[0].Position, Position);
  }
  // Positions 0 to 20 give 21 different addresses. A shared stub could not tell which position was
  // called.
  EXPECT_EQ(Seen.size(), 21U);
  EXPECT_TRUE(P.Trace().Of<SettingRead>().empty());
}

TEST(Settings, SetSettingStatusIsConfigurable) {
  Platform P;
  P.Settings().SetSetSettingStatus(EFI_WRITE_PROTECTED);
  EXPECT_EQ(P.Settings().Protocol()->SetSetting(0x227, 1), EFI_WRITE_PROTECTED);
  // This switch changes the returned status only and the value is still stored, unlike
  // FailSetSettingCall in the next test.
  EXPECT_EQ(P.Settings().Get(0x227), 1);
  EXPECT_EQ(P.Trace().SettingWrites().at(0).Status, EFI_WRITE_PROTECTED);
}

// The switches a fault sweep turns one call at a time: only the numbered
// call goes wrong, the ones around it behave.
TEST(Services, EachCallCanGoWrongByItsNumber) {
  Platform P;
  PLATFORM_SETTINGS_PROTOCOL *Settings = P.Settings().Protocol();
  P.Settings().Set(0x16D, 0);
  // Calls are numbered from 1, separately for reads and writes, so both switches hit the second
  // call of their own kind.
  P.Settings().AnswerGetSettingCall(2, 0x5A);
  P.Settings().FailSetSettingCall(2, EFI_DEVICE_ERROR);
  EXPECT_EQ(Settings->GetSetting(0x16D), 0);
  EXPECT_EQ(Settings->GetSetting(0x16D), 0x5A); // garbage, whatever is stored
  EXPECT_EQ(Settings->GetSetting(0x16D), 0);
  EXPECT_EQ(Settings->SetSetting(0x227, 0), EFI_SUCCESS);
  EXPECT_EQ(Settings->SetSetting(0x227, 1), EFI_DEVICE_ERROR);
  EXPECT_EQ(P.Settings().Get(0x227), 0); // a failed write stores nothing
  EXPECT_EQ(Settings->SetSetting(0x227, 1), EFI_SUCCESS);
  // The direct Set and Get calls are not counted, which leaves three protocol calls of each kind.
  EXPECT_EQ(P.Settings().GetSettingCount(), 3U);
  EXPECT_EQ(P.Settings().SetSettingCount(), 3U);
  EXPECT_EQ(P.Trace().SettingWrites().at(1).Status, EFI_DEVICE_ERROR);

  POST_ERROR_LOG_PROTOCOL *Log = P.ErrorLog().Protocol();
  P.ErrorLog().FailLogErrorCall(2, EFI_OUT_OF_RESOURCES);
  for (const EFI_STATUS Want : {EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_SUCCESS}) {
    EXPECT_EQ(Log->LogError(1, 2, 3, 4, 0, nullptr, nullptr, 0), Want);
  }
  ASSERT_EQ(P.ErrorLog().Calls().size(), 3U); // the failed call is recorded too
  EXPECT_EQ(P.ErrorLog().Calls()[1].Status, EFI_OUT_OF_RESOURCES);
  EXPECT_NE(Describe(P.Trace().Of<ErrorLogCall>()[1]).find("EFI_OUT_OF_RESOURCES"),
            std::string::npos);

  // The smallest structure: type 134, length 4, a zero handle, then the double NUL. Add gets no
  // size, so it needs that terminator to find the end.
  UINT8 Record[] = {134, 4, 0, 0, 0, 0};
  P.Smbios().FailAddCall(1, EFI_OUT_OF_RESOURCES);
  for (const EFI_STATUS Want : {EFI_OUT_OF_RESOURCES, EFI_SUCCESS}) {
    EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
    EXPECT_EQ(P.Smbios().Protocol()->Add(P.Smbios().Protocol(), nullptr, &Handle,
                                         reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Record)),
              Want);
  }
  // The failed Add is counted but stores nothing: two calls, one structure.
  EXPECT_EQ(P.Smbios().Structures().size(), 1U);
  EXPECT_EQ(P.Smbios().AddCount(), 2U);
}

} // namespace
