// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tool's image decoder on any bytes, one check per input, which the
// input chooses: `show` (the decoding and the boot prediction, with its
// text or its JSON), `describe` then `make` (the same bytes back), `diff` of
// an image with itself (nothing), or one `set` change taken from the input
// (refused, or an area the driver's loader accepts holding what was set).
// One check an input keeps each input cheap (every check builds and prints
// JSON documents), so a run tries many more inputs; every check still runs
// on a share of them. The prediction itself is Model/'s, which the boot
// harness compares with real boots of the driver.
//
// Input: [area] [tag] [flags] [length] [data, `length` % 48 bytes] [image,
// 768 bytes; missing bytes are 0]. Flags shifted right by one choose the
// check (modulo 5: show text, show JSON, describe and make, diff, set); bit 0
// makes the set a removal. An input of exactly 256 bytes is decoded as one area
// instead, the one `area` names (modulo 3), for every check but set.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Tools/eaia/AreaEdit.h"
#include "Tools/eaia/Describe.h"
#include "Tools/eaia/Description.h"
#include "Tools/eaia/Errors.h"
#include "Tools/eaia/ImageDiff.h"
#include "Tools/eaia/JsonInput.h"
#include "Tools/eaia/Show.h"

namespace {

using eaia::Area;
using eaia::Byte;

enum class Check { ShowText, ShowJson, DescribeAndMake, Diff, Set, Count };

void CheckImage(Check check, const std::vector<Byte> &file, std::optional<Area> area) {
  switch (check) {
  case Check::ShowText:
  case Check::ShowJson: {
    const eaia::ShowReport report = eaia::ShowImage(file, "fuzz", area);
    FUZZ_CHECK(!report.areas.empty());
    if (check == Check::ShowText) {
      (void)eaia::RenderShowText(report);
    } else {
      (void)eaia::DumpJson(eaia::ShowJson(report));
    }
    return;
  }
  case Check::DescribeAndMake: {
    const auto description = eaia::DescribeImage(file, "fuzz", area);
    const std::vector<Byte> rebuilt =
        eaia::BuildFromDescription(eaia::DumpJson(description), "described");
    FUZZ_CHECK(rebuilt == file);
    return;
  }
  case Check::Diff:
    FUZZ_CHECK(eaia::DiffImages(file, "a", file, "b", area).empty());
    return;
  case Check::Set:
  case Check::Count:
    return;
  }
}

// A change the input chooses: accepted, the area loads and holds it.
void CheckSet(std::vector<Byte> image, const Byte *head, const std::vector<Byte> &data) {
  eaia::AreaChange change;
  change.area = static_cast<Area>(head[0] % 3);
  change.tag = head[1] == 0 ? Byte{1} : head[1];
  change.remove = (head[2] & 1) != 0;
  change.text = "fuzz";
  change.data = data;
  try {
    eaia::ApplyChange(image, std::nullopt, change);
  } catch (const eaia::ToolError &) {
    return; // refused: nothing to check
  }
  eaia::AreaBytes bytes{};
  std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(eaia::AreaFileOffset(change.area)),
              eaia::kAreaSize, bytes.begin());
  const eaia::LoadOutcome load = eaia::LoadArea(change.area, bytes);
  FUZZ_CHECK(load.status == eaia::LoadStatus::Success);
  const eaia::Lookup found = change.area == Area::Ser ? eaia::FindSerSlot(load.image, change.tag)
                                                      : eaia::FindTlvRecord(load.image, change.tag);
  if (change.remove) {
    return; // a later slot or record may carry the same tag
  }
  FUZZ_CHECK(found.status == eaia::LookupStatus::Found);
  FUZZ_CHECK(found.data_bytes >= change.data.size());
  FUZZ_CHECK(std::equal(change.data.begin(), change.data.end(),
                        load.image.begin() + static_cast<std::ptrdiff_t>(found.data_offset)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *input, std::size_t size) {
  Byte head[4] = {0, 0, 0, 0};
  std::size_t used = std::min<std::size_t>(size, 4);
  std::copy_n(input, used, head);
  const auto check = static_cast<Check>((head[2] >> 1) % static_cast<unsigned>(Check::Count));
  if (size == eaia::kAreaSize && check != Check::Set) {
    CheckImage(check, std::vector<Byte>(input, input + size), eaia::kAllAreas[head[0] % 3]);
    return 0;
  }
  const std::size_t data_size = std::min<std::size_t>(head[3] % 48, size - used);
  const std::vector<Byte> data(input + used, input + used + data_size);
  used += data_size;
  std::vector<Byte> image(eaia::kImageSize, 0);
  std::copy_n(input + used, std::min(eaia::kImageSize, size - used), image.begin());
  if (check == Check::Set) {
    CheckSet(image, head, data);
  } else {
    CheckImage(check, image, std::nullopt);
  }
  return 0;
}
