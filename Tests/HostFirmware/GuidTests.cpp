// SPDX-License-Identifier: BSD-2-Clause-Patent
// The one list of known GUIDs, held against the registry forms the driver's
// interfaces name: a row whose initializer and name disagree shows here.
#include <gtest/gtest.h>

#include <string>

#include "HostFirmware/EfiValues.h"

namespace {

using namespace hostfw;

// Checks the text forms of GUIDs: registry string, symbol and short name. The first test walks a
// table that spells out the registry string next to each constant, so a wrong digit on either side
// fails; the second covers a GUID that is not in the list.
TEST(KnownGuids, EachNameBelongsToItsRegistryValue) {
  struct Row {
    EFI_GUID Guid;
    const char *Registry;
    const char *Symbol;
    const char *ShortName;
  };
  // A GUID added to the known list needs its row here as well, or its names stay unchecked.
  const Row Rows[] = {
      {kAssetAreaProtocolGuid, "82B3BC5B-1F92-499A-895F-9EC92C9DD808", "gAssetAreaProtocolGuid",
       "asset_area"},
      {kAssetDeviceProtocolGuid, "82B244DC-8503-454B-A96A-D0D2E00BF86A", "gAssetDeviceProtocolGuid",
       "device"},
      {kPostErrorLogProtocolGuid, "AF4CF576-30A9-4412-9B66-AE7E8DB1A75A",
       "gPostErrorLogProtocolGuid", "errorlog"},
      {kPlatformSettingsProtocolGuid, "11B34006-D85B-4D0A-A290-D5A571310EF7",
       "gPlatformSettingsProtocolGuid", "settings"},
      {kConImageHobGuid, "76C302D5-37A9-4074-9D4C-D457F59875C1", "gConImageHobGuid", "con_hob"},
      {kSerWipeEventGroupGuid, "7A300B1F-8F4A-451D-9878-5983EC255E83", "gSerWipeEventGroupGuid",
       "wipe"},
      {kHobListGuid, "7739F24C-93D7-11D4-9A3A-0090273FC14D", "gEfiHobListGuid", "hob_list"},
      {kSmbiosProtocolGuid, "03583FF6-CB36-4940-947E-B9B39F4AFAF7", "gEfiSmbiosProtocolGuid",
       "smbios"},
      {kReadyToBootEventGroupGuid, "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B",
       "gEfiEventReadyToBootGuid", "ready_to_boot"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Symbol);
    EXPECT_EQ(GuidToString(R.Guid), R.Registry);
    EXPECT_EQ(GuidName(R.Guid), R.Symbol);
    // Null means there is no short name, and the string comparison needs one. A failure here ends
    // the test, leaving later rows unchecked.
    ASSERT_NE(GuidShortName(R.Guid), nullptr);
    EXPECT_STREQ(GuidShortName(R.Guid), R.ShortName);
  }
}

// Without a symbol, GuidName falls back to the registry form, in upper case with leading zeros
// kept. Of the last eight bytes, 03 03 make the fourth group and the other six the fifth. Callers
// of GuidShortName have to expect null.
TEST(KnownGuids, AnOtherGuidHasItsRegistryFormAndNoShortName) {
  const EFI_GUID Other = {0x0a0b0c0d, 0x1111, 0x2222, {3, 3, 4, 4, 5, 5, 6, 6}};
  EXPECT_EQ(GuidName(Other), "0A0B0C0D-1111-2222-0303-040405050606");
  EXPECT_EQ(GuidShortName(Other), nullptr);
}

} // namespace
