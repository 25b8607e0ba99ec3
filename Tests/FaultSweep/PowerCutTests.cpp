// SPDX-License-Identifier: BSD-2-Clause-Patent
// Power-cut sweep over whole boots, on both images. For every scenario that
// writes the EAIA (a fresh board's empty CON, a wipe on SER slot sizes that
// change what it writes, two 0xCC slots) and for every device write of its
// first boot, the power goes off right after that write: the device keeps
// what was written and nothing later of that boot reaches it. The same
// device then boots again with the scenario's wipe signals, and once more
// without. Each cut is classified against the same three boots without a
// cut:
//   recovered                     the later boots report what they report
//                                 without a cut, and the device ends as it
//                                 does without a cut;
//   reported once                 the second boot reports more or other, the
//                                 third does not, and the device ends right;
//   reported on every later boot  the third boot still reports differently:
//                                 the damage stays;
//   wrong without a report        the third boot reports as without a cut,
//                                 but the device does not end right.
// Apart from the class, a cut counts as leaving slot data when, after the
// third boot, a byte the uncut wipes erase is still nonzero on the device.
// The table of these classes is committed in docs/power-cuts.md, and the
// sweep must produce exactly that table on both images.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DriverBuilds.h"
#include "EaiaBuilder.h"
#include "ExpectedReports.h"
#include "HostFirmware/HostFirmware.h"
#include "Model/Boot.h"

namespace {

namespace fs = std::filesystem;
using eaia_test::Area;

using eaia_test::DriverBuild;
using eaia_test::LoadDriver;

// ---- Scenarios

constexpr UINT32 kAreas[] = {AREA_SER, AREA_USR, AREA_CON};

struct Device {
  std::array<Area, 3> Areas{}; // SER, USR, CON
  bool operator==(const Device &) const = default;
};

struct Scenario {
  std::string Name; // as the table names it
  Device Start;
  unsigned Signals; // wipe signals after the entry of the first and the second boot
};

// A 768-byte EAIA sample (SER, USR, CON); missing bytes are 0.
Device FromSample(const char *Name) {
  std::ifstream In(fs::path(ASSET_AREA_SAMPLES_DIR) / Name, std::ios::binary);
  const std::vector<std::uint8_t> Bytes{std::istreambuf_iterator<char>(In),
                                        std::istreambuf_iterator<char>()};
  const eaia_model::Machine M = eaia_model::MachineFromImage(Bytes);
  return Device{{M.ser, M.usr, M.con}};
}

Device FromEaia(const eaia_test::Eaia &E) {
  return Device{{E.Ser, E.Usr, E.Con}};
}

// The healthy USR and CON, and a SER without a serial record (2200 on every
// boot, cut or not) holding one 0xCC slot of SlotSize bytes at Start, its
// data bytes 1, 2, 3, ...: none is zero, so every write changes the area.
Device WithWipeSlot(std::uint8_t SlotSize, std::uint8_t SlotCount, std::size_t Start) {
  eaia_test::Eaia E;
  Area &S = E.Ser;
  S = eaia_test::SerArea(SlotSize, SlotCount, 2, {});
  S[Start] = SER_TAG_WIPE;
  for (std::size_t O = Start + 1; O < Start + SlotSize && O < AREA_IMAGE_SIZE; ++O) {
    S[O] = static_cast<std::uint8_t>(O - Start);
  }
  eaia_test::FixChecksums(S);
  return FromEaia(E);
}

std::vector<Scenario> Scenarios() {
  using namespace eaia_test;
  std::vector<Scenario> Out;
  Out.push_back({"fresh board (samples/fresh-board.bin)", FromSample("fresh-board.bin"), 0});
  Out.push_back({"wipe, samples/wipe-slot.bin (SlotSize 24, data partly zero)",
                 FromSample("wipe-slot.bin"), 1});
  Out.push_back({"wipe, SlotSize 1 (the tag alone)", WithWipeSlot(1, 240, 17), 1});
  Out.push_back({"wipe, SlotSize 2", WithWipeSlot(2, 120, 18), 1});
  Out.push_back({"wipe, SlotSize 24", WithWipeSlot(24, 10, 40), 1});
  Out.push_back({"wipe, SlotSize 7, slot cut off at 255", WithWipeSlot(7, 2, 254), 1});
  Out.push_back({"wipe, SlotSize 240 (one slot)", WithWipeSlot(240, 1, 16), 1});
  // Two 0xCC slots, each signal of the scenario wipes one.
  Device Two = WithWipeSlot(24, 10, 40);
  Area &S = Two.Areas[0];
  S[64] = SER_TAG_WIPE;
  for (std::size_t O = 65; O < 88; ++O) {
    S[O] = static_cast<std::uint8_t>(0x40 + O - 64);
  }
  FixChecksums(S);
  Out.push_back({"two 0xCC slots (SlotSize 24), two signals", Two, 2});
  return Out;
}

// ---- Boots

struct BootResult {
  Device After;
  std::vector<std::string> Reports;
  std::vector<hostfw::DeviceAccess> Writes; // that reached the device
};

BootResult RunBoot(const DriverBuild &Build, const Device &D, unsigned Signals,
                   std::uint64_t CutAfterWrite = 0) {
  auto Image = LoadDriver(Build);
  hostfw::Platform P; // dropped before the image its events point into
  for (std::size_t A = 0; A < 3; ++A) {
    P.Device().SetArea(kAreas[A], D.Areas[A]);
  }
  P.Device().CutPowerAfterWrite(CutAfterWrite);
  EXPECT_EQ(P.StartImage(*Image), EFI_SUCCESS);
  for (unsigned I = 0; I < Signals; ++I) {
    P.SignalGroup(hostfw::kSerWipeEventGroupGuid);
  }
  BootResult R;
  for (std::size_t A = 0; A < 3; ++A) {
    R.After.Areas[A] = P.Device().Area(kAreas[A]);
  }
  R.Reports = eaia_test::CheckedReportCodes(P.Trace().ErrorLogCalls());
  for (const hostfw::DeviceAccess &W : P.Trace().DeviceWrites()) {
    if (W.Status == EFI_SUCCESS) {
      R.Writes.push_back(W);
    }
  }
  return R;
}

enum class Outcome { Recovered, ReportedOnce, ReportedEveryLaterBoot, WrongWithoutReport };

// ---- The table

std::string Ranges(const std::vector<std::size_t> &Values) {
  std::string Out;
  for (std::size_t I = 0; I < Values.size();) {
    std::size_t J = I;
    while (J + 1 < Values.size() && Values[J + 1] == Values[J] + 1) {
      ++J;
    }
    Out += (Out.empty() ? "" : ", ") + std::to_string(Values[I]);
    if (J > I) {
      Out += (J == I + 1 ? ", " : "-") + std::to_string(Values[J]);
    }
    I = J + 1;
  }
  return Out;
}

// The writes of the first boot as "CON 4, 7, 8, 16, 17" or "SER 40-63, 8".
std::string WriteOrder(const std::vector<hostfw::DeviceAccess> &Writes) {
  std::string Out;
  std::vector<std::size_t> Run;
  UINT32 RunArea = 0;
  const auto Flush = [&] {
    if (!Run.empty()) {
      Out += (Out.empty() ? "" : "; ") + hostfw::AreaName(RunArea) + " " + Ranges(Run);
    }
    Run.clear();
  };
  for (const hostfw::DeviceAccess &W : Writes) {
    if (W.Area != RunArea) {
      Flush();
      RunArea = W.Area;
    }
    Run.push_back(W.Offset);
  }
  Flush();
  return Out;
}

std::string Cell(const std::vector<std::size_t> &Cuts, bool ListThem) {
  if (Cuts.empty() || !ListThem) {
    return std::to_string(Cuts.size());
  }
  return std::to_string(Cuts.size()) + " (" + Ranges(Cuts) + ")";
}

std::string TableRow(const Scenario &S, const std::vector<hostfw::DeviceAccess> &Writes,
                     const std::vector<Outcome> &Cuts, const std::vector<std::size_t> &DataLeft) {
  std::array<std::vector<std::size_t>, 4> By;
  for (std::size_t I = 0; I < Cuts.size(); ++I) {
    By[static_cast<std::size_t>(Cuts[I])].push_back(I + 1);
  }
  return "| " + S.Name + " | " + WriteOrder(Writes) + " | " + Cell(By[0], false) + " | " +
         Cell(By[1], true) + " | " + Cell(By[2], true) + " | " + Cell(By[3], true) + " | " +
         Cell(DataLeft, true) + " |";
}

// The SER slot bytes the uncut boot erases (every SER write but the checksum's).
std::vector<std::size_t> ErasedSlotBytes(const std::vector<hostfw::DeviceAccess> &Writes) {
  std::vector<std::size_t> Out;
  for (const hostfw::DeviceAccess &W : Writes) {
    if (W.Area == AREA_SER && W.Offset != AREA_OFFSET_AREA_CHECKSUM) {
      Out.push_back(W.Offset);
    }
  }
  return Out;
}

bool HoldsSlotData(const Device &D, const std::vector<std::size_t> &Erased) {
  return std::any_of(Erased.begin(), Erased.end(),
                     [&D](std::size_t Offset) { return D.Areas[0][Offset] != 0; });
}

// The rows between the two markers of docs/power-cuts.md.
std::vector<std::string> CommittedRows() {
  std::ifstream In(fs::path(ASSET_AREA_DOCS_DIR) / "power-cuts.md");
  std::vector<std::string> Rows;
  bool Inside = false;
  for (std::string Line; std::getline(In, Line);) {
    if (Line.starts_with("<!-- power-cut table")) {
      Inside = true;
    } else if (Line.starts_with("<!-- end of power-cut table")) {
      Inside = false;
    } else if (Inside && Line.starts_with("| ") && !Line.starts_with("| Scenario") &&
               !Line.starts_with("|---")) {
      Rows.push_back(Line);
    }
  }
  return Rows;
}

class PowerCut : public testing::TestWithParam<DriverBuild> {};

TEST_P(PowerCut, EveryCutIsClassifiedAsTheCommittedTableSays) {
  std::vector<std::string> Rows;
  for (const Scenario &S : Scenarios()) {
    SCOPED_TRACE(S.Name);
    // Without a cut: the scenario's boot, the same again, one more without signals.
    const BootResult First = RunBoot(GetParam(), S.Start, S.Signals);
    const BootResult Second = RunBoot(GetParam(), First.After, S.Signals);
    const BootResult Third = RunBoot(GetParam(), Second.After, 0);
    ASSERT_FALSE(First.Writes.empty()) << "the scenario writes nothing";
    ASSERT_EQ(Third.After, First.After) << "without a cut the later boots change nothing";
    const std::vector<std::size_t> Erased = ErasedSlotBytes(First.Writes);
    ASSERT_FALSE(HoldsSlotData(Third.After, Erased));
    std::vector<Outcome> Cuts;
    std::vector<std::size_t> DataLeft;
    for (std::uint64_t Cut = 1; Cut <= First.Writes.size(); ++Cut) {
      const BootResult CutBoot = RunBoot(GetParam(), S.Start, S.Signals, Cut);
      ASSERT_EQ(CutBoot.Writes.size(), Cut);
      const BootResult Again = RunBoot(GetParam(), CutBoot.After, S.Signals);
      const BootResult Last = RunBoot(GetParam(), Again.After, 0);
      if (HoldsSlotData(Last.After, Erased)) {
        DataLeft.push_back(Cut);
      }
      if (Last.Reports != Third.Reports) {
        Cuts.push_back(Outcome::ReportedEveryLaterBoot);
      } else if (Last.After != Third.After) {
        Cuts.push_back(Outcome::WrongWithoutReport);
      } else if (Again.Reports != Second.Reports) {
        Cuts.push_back(Outcome::ReportedOnce);
      } else {
        Cuts.push_back(Outcome::Recovered);
      }
    }
    // A cut after the last write leaves what the whole scenario leaves.
    EXPECT_EQ(Cuts.back(), Outcome::Recovered);
    Rows.push_back(TableRow(S, First.Writes, Cuts, DataLeft));
  }
  const std::vector<std::string> Committed = CommittedRows();
  std::ostringstream Measured;
  for (const std::string &Row : Rows) {
    Measured << Row << "\n";
  }
  EXPECT_EQ(Rows, Committed) << "measured rows (docs/power-cuts.md holds the table):\n"
                             << Measured.str();
}

INSTANTIATE_TEST_SUITE_P(BothImages, PowerCut, testing::ValuesIn(eaia_test::kDriverBuilds),
                         [](const testing::TestParamInfo<DriverBuild> &Info) {
                           return std::string(Info.param.Name);
                         });

} // namespace
