// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tool's image decoder on any bytes: `show` (the decoding, the boot
// prediction and the text), `describe` then `make` (the same bytes back),
// `diff` of an image with itself (nothing), and one `set` change taken from
// the input (refused, or an area the driver's loader accepts holding what
// was set). The prediction itself is Model/'s, which the boot harness
// compares with real boots of the driver.
//
// Input: [area] [tag] [flags] [length] [data, `length` % 48 bytes] [image,
// 768 bytes; missing bytes are 0]. An input of exactly 256 bytes is also
// decoded as one area.
#include <cstdint>
#include <string>
#include <vector>

#include "AreaEdit.h"
#include "Describe.h"
#include "Description.h"
#include "Errors.h"
#include "FuzzSupport.h"
#include "ImageDiff.h"
#include "Show.h"

namespace {

using eaia::Area;
using eaia::Byte;

void CheckShowAndDescribe(const std::vector<Byte> &file, std::optional<Area> area) {
  const eaia::ShowReport report = eaia::ShowImage(file, "fuzz", area);
  FUZZ_CHECK(!report.areas.empty());
  (void)eaia::RenderShowText(report);
  (void)eaia::ShowJson(report).dump(2, ' ', false, eaia::Json::error_handler_t::replace);
  const auto description = eaia::DescribeImage(file, "fuzz", area);
  const std::vector<Byte> rebuilt = eaia::BuildFromDescription(description.dump(), "described");
  FUZZ_CHECK(rebuilt == file);
  FUZZ_CHECK(eaia::DiffImages(file, "a", file, "b", area).empty());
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
  if (size == eaia::kAreaSize) {
    const std::vector<Byte> area(input, input + size);
    for (Area which : eaia::kAllAreas) {
      CheckShowAndDescribe(area, which);
    }
  }
  Byte head[4] = {0, 0, 0, 0};
  std::size_t used = std::min<std::size_t>(size, 4);
  std::copy_n(input, used, head);
  const std::size_t data_size = std::min<std::size_t>(head[3] % 48, size - used);
  const std::vector<Byte> data(input + used, input + used + data_size);
  used += data_size;
  std::vector<Byte> image(eaia::kImageSize, 0);
  std::copy_n(input + used, std::min(eaia::kImageSize, size - used), image.begin());
  CheckShowAndDescribe(image, std::nullopt);
  CheckSet(image, head, data);
  return 0;
}
