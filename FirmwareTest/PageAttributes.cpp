// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "PageAttributes.h"

#include "JsonLine.h"

namespace FirmwareTest {
namespace {

constexpr UINT64 kPresent = 1ULL << 0;
constexpr UINT64 kWritable = 1ULL << 1;
constexpr UINT64 kLargePage = 1ULL << 7;
constexpr UINT64 kNoExecute = 1ULL << 63;
constexpr UINT64 kAddressMask = 0x000FFFFFFFFFF000ULL;

struct Page {
  bool Present;
  bool Writable;  // at every level
  bool NoExecute; // at some level
};

UINT64 ReadCr3() {
  UINT64 Value;
  __asm__ volatile("mov %%cr3, %0" : "=r"(Value));
  return Value;
}

UINT64 ReadCr0() {
  UINT64 Value;
  __asm__ volatile("mov %%cr0, %0" : "=r"(Value));
  return Value;
}

// RDMSR returns the 64-bit register split over EDX and EAX.
UINT64 ReadEfer() {
  UINT32 Low;
  UINT32 High;
  __asm__ volatile("rdmsr" : "=a"(Low), "=d"(High) : "c"(0xC0000080U));
  return (static_cast<UINT64>(High) << 32) | Low;
}

// Walks four-level tables and merges the rights on the way: one read-only level makes the page
// read-only, and one no-execute level makes it non-executable. Table addresses are physical and
// used directly as pointers, so the tables must be identity-mapped.
Page Lookup(UINT64 Address) {
  Page Result = {true, true, false};
  const UINT64 *Table = reinterpret_cast<const UINT64 *>(ReadCr3() & kAddressMask);
  for (int Level = 3; Level >= 0; --Level) {
    // Each level takes 9 address bits: level 3 starts at bit 39, level 0 at bit 12.
    const UINT64 Entry = Table[(Address >> (12 + 9 * Level)) & 0x1FF];
    if ((Entry & kPresent) == 0) {
      return {false, false, false};
    }
    Result.Writable = Result.Writable && (Entry & kWritable) != 0;
    Result.NoExecute = Result.NoExecute || (Entry & kNoExecute) != 0;
    // A set large-page bit ends the walk early, at level 2 for a 1 GiB page and at level 1 for a 2
    // MiB page.
    if (Level == 0 || (Level <= 2 && (Entry & kLargePage) != 0)) {
      return Result;
    }
    Table = reinterpret_cast<const UINT64 *>(Entry & kAddressMask);
  }
  return Result;
}

UINT32 Read32(const UINT8 *At) {
  return static_cast<UINT32>(At[0]) | (static_cast<UINT32>(At[1]) << 8) |
         (static_cast<UINT32>(At[2]) << 16) | (static_cast<UINT32>(At[3]) << 24);
}

} // namespace

void PrintImagePageAttributes(const VOID *ImageBase) {
  const auto *Image = static_cast<const UINT8 *>(ImageBase);
  const bool NxEnabled = (ReadEfer() & (1ULL << 11)) != 0;
  // With this bit clear, ring 0 may write to read-only pages, so the writable counts alone do not
  // tell whether writes fault.
  const bool WriteProtect = (ReadCr0() & (1ULL << 16)) != 0;
  JsonLine("paging").Bool("efer_nxe", NxEnabled).Bool("cr0_wp", WriteProtect);
  if (Image[0] != 'M' || Image[1] != 'Z') {
    return;
  }
  const UINT8 *Pe = Image + Read32(Image + 0x3C);
  const UINT16 Sections = static_cast<UINT16>(Pe[6] | (Pe[7] << 8));
  const UINT16 OptionalSize = static_cast<UINT16>(Pe[20] | (Pe[21] << 8));
  // The section table follows the 4-byte PE signature, the 20-byte file header and the optional
  // header, whose size varies.
  const UINT8 *Table = Pe + 24 + OptionalSize;
  for (UINT16 Index = 0; Index < Sections; ++Index) {
    const UINT8 *Section = Table + 40 * Index;
    // A section name may fill all 8 bytes without a NUL; the ninth byte ends it.
    char Name[9] = {};
    for (UINTN Char = 0; Char < 8; ++Char) {
      Name[Char] = static_cast<char>(Section[Char]);
    }
    const UINT32 VirtualSize = Read32(Section + 8);
    const UINT32 Address = Read32(Section + 12);
    UINTN Pages = 0;
    UINTN Writable = 0;
    UINTN NoExecute = 0;
    UINTN Missing = 0;
    // A partly used last page counts as a page: a size of 0x1800 gives offsets 0 and 0x1000, so
    // two pages.
    for (UINT64 Offset = 0; Offset < VirtualSize; Offset += 4096) {
      const Page Entry = Lookup(reinterpret_cast<UINT64>(Image) + Address + Offset);
      ++Pages;
      Missing += Entry.Present ? 0 : 1;
      Writable += Entry.Present && Entry.Writable ? 1 : 0;
      NoExecute += Entry.Present && Entry.NoExecute ? 1 : 0;
    }
    JsonLine("page_attributes")
        .Str("section", Name)
        .Num("pages", Pages)
        .Num("writable", Writable)
        .Num("no_execute", NoExecute)
        .Num("not_present", Missing);
  }
}

} // namespace FirmwareTest
