// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ImageDiff.h"

#include <algorithm>
#include <fmt/format.h>
#include <map>

#include "Errors.h"
#include "Show.h"

namespace eaia {

namespace {

// Compares two images, or two single areas, and lists what differs as pairs of display texts.
// DiffImages splits both inputs into areas and runs one AreaDiff on each pair, all appending to
// one shared list. An AreaDiff decodes both sides, compares header fields, then slots or records,
// and marks the bytes those steps cover. The raw byte comparison comes last because it reports
// just the unmarked bytes. DiffJson and RenderDiffText turn the finished list into output.
constexpr const char *kAbsent = "absent";

// The data as hex, and as text too when every byte is printable.
std::string DataText(const std::vector<Byte> &data) {
  if (data.empty()) {
    return "no data";
  }
  return AllPrintable(data) ? fmt::format("{} \"{}\"", HexBytes(data), PrintableText(data))
                            : HexBytes(data);
}

// Holds references to both areas and the output list, so these must outlive it. The decodings are
// its own members, which keeps the slot and record pointers taken below valid.
class AreaDiff {
public:
  AreaDiff(Area area, const AreaBytes &a, const AreaBytes &b, std::vector<Difference> &out)
      : area_(area), a_(a), b_(b), out_(out), decoded_a_(DecodeArea(area, a)),
        decoded_b_(DecodeArea(area, b)) {}

  void Run() {
    Header();
    if (area_ == Area::Ser) {
      Slots();
    } else {
      Records();
    }
    OtherBytes();
  }

private:
  void Add(const std::string &where, const std::string &a, const std::string &b) {
    out_.push_back({std::string(AreaKey(area_)), where, a, b});
  }
  // Marks the half-open range [from, to) as covered, whether or not its bytes differ. It stops at
  // the end of the area, so a decoded length that runs past the end cannot index outside
  // explained_.
  void Explain(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < kAreaSize; ++i) {
      explained_[i] = true;
    }
  }
  void Field(const char *name, std::size_t offset) {
    if (a_[offset] != b_[offset]) {
      Add(fmt::format("header {}", name), std::to_string(a_[offset]), std::to_string(b_[offset]));
    }
    Explain(offset, offset + 1);
  }
  // Joins the stored byte and its validity in one text, so an unchanged checksum byte that is
  // valid in one image and invalid in the other still counts as a difference.
  static std::string Checksum(Byte stored, bool valid) {
    return fmt::format("{} ({})", Hex2(stored), valid ? "valid" : "invalid");
  }

  void Header() {
    const AreaDecoding &ha = decoded_a_;
    const AreaDecoding &hb = decoded_b_;
    if (ha.signature != hb.signature) {
      Add("header Signature", fmt::format("\"{}\"", PrintableText(ha.signature)),
          fmt::format("\"{}\"", PrintableText(hb.signature)));
    }
    Explain(0, 4);
    if (area_ == Area::Ser) {
      Field("SlotSize", AREA_OFFSET_SLOT_SIZE);
      Field("SlotCount", AREA_OFFSET_SLOT_COUNT);
      Field("LayoutVersion", AREA_OFFSET_LAYOUT_VERSION);
    } else {
      Field("Length", AREA_OFFSET_LENGTH);
      Explain(AREA_OFFSET_SLOT_COUNT, AREA_OFFSET_HEADER_CHECKSUM);
    }
    const std::string header_a = Checksum(ha.header_stored, ha.header_sum == 0);
    const std::string header_b = Checksum(hb.header_stored, hb.header_sum == 0);
    if (header_a != header_b) {
      Add("header HeaderChecksum", header_a, header_b);
    }
    Explain(AREA_OFFSET_HEADER_CHECKSUM, AREA_OFFSET_HEADER_CHECKSUM + 1);
    const std::string area_a = Checksum(ha.area_stored, ha.area_valid);
    const std::string area_b = Checksum(hb.area_stored, hb.area_valid);
    if (area_a != area_b) {
      Add("header AreaChecksum", area_a, area_b);
    }
    Explain(AREA_OFFSET_AREA_CHECKSUM, AREA_OFFSET_AREA_CHECKSUM + 1);
  }

  void Slots() {
    std::map<std::size_t, const SlotDecoding *> a;
    std::map<std::size_t, const SlotDecoding *> b;
    for (const SlotDecoding &slot : decoded_a_.slots) {
      a[slot.index] = &slot;
    }
    for (const SlotDecoding &slot : decoded_b_.slots) {
      b[slot.index] = &slot;
    }
    // Serves as an ordered set: the union of both sides' indexes, visited in ascending order.
    std::map<std::size_t, bool> indexes;
    for (const auto &[i, slot] : a) {
      indexes[i] = true;
    }
    for (const auto &[i, slot] : b) {
      indexes[i] = true;
    }
    for (const auto &[i, unused] : indexes) {
      const SlotDecoding *sa = a.count(i) ? a[i] : nullptr;
      const SlotDecoding *sb = b.count(i) ? b[i] : nullptr;
      // A slot one side lacks and a slot that is empty read the same, so that pair gives no
      // difference.
      const auto text = [](const SlotDecoding *s) {
        return s == nullptr || s->empty
                   ? std::string("empty")
                   : fmt::format("tag {}, {}", TagLabel(Area::Ser, s->tag), DataText(s->data));
      };
      const std::string ta = text(sa);
      const std::string tb = text(sb);
      // Both sides' ranges are marked, since the same index may sit at different offsets in the
      // two images.
      for (const SlotDecoding *s : {sa, sb}) {
        if (s != nullptr) {
          Explain(s->offset, s->offset + s->size);
        }
      }
      if (ta != tb) {
        // The texts differ, so at least one side is filled. If sb is null or empty, sa must be the
        // filled one and is safe to dereference.
        const SlotDecoding &named = sb != nullptr && !sb->empty ? *sb : *sa;
        Add(fmt::format("slot {} at offset {}", i, named.offset), ta, tb);
      }
    }
  }

  // Records keyed by tag and occurrence: the second 0x11 record is (0x11, 1).
  using RecordKey = std::pair<unsigned, std::size_t>;
  // Tags 0x11, 0x20, 0x11 become keys (0x11, 0), (0x20, 0) and (0x11, 1). Matching by key instead
  // of position means a record that only moved is not reported. The pointers refer into `decoded`,
  // which must outlive the map.
  static std::map<RecordKey, const RecordDecoding *> RecordsOf(const AreaDecoding &decoded) {
    std::map<RecordKey, const RecordDecoding *> out;
    std::map<unsigned, std::size_t> seen;
    for (const RecordDecoding &record : decoded.records) {
      out[{record.tag, seen[record.tag]++}] = &record;
    }
    return out;
  }

  void Records() {
    const auto a = RecordsOf(decoded_a_);
    const auto b = RecordsOf(decoded_b_);
    std::map<RecordKey, bool> keys;
    for (const auto &[key, record] : a) {
      keys[key] = true;
    }
    for (const auto &[key, record] : b) {
      keys[key] = true;
    }
    for (const auto &[key, unused] : keys) {
      const RecordDecoding *ra = a.count(key) ? a.at(key) : nullptr;
      const RecordDecoding *rb = b.count(key) ? b.at(key) : nullptr;
      const auto text = [](const RecordDecoding *r) {
        if (r == nullptr) {
          return std::string(kAbsent);
        }
        return fmt::format("length {}, {}", r->length, DataText(r->data));
      };
      for (const RecordDecoding *r : {ra, rb}) {
        if (r != nullptr) {
          // At least two bytes are marked even for a shorter length: at offset 40, length 0 covers
          // 40-41 and length 6 covers 40-45.
          Explain(r->offset, r->offset + std::max<std::size_t>(r->length, 2));
        }
      }
      const std::string ta = text(ra);
      const std::string tb = text(rb);
      if (ta != tb) {
        // Each key came from at least one side, so rb is set when ra is null.
        const RecordDecoding &named = ra != nullptr ? *ra : *rb;
        Add(fmt::format("record {}{}", TagLabel(area_, named.tag),
                        key.second == 0 ? std::string() : fmt::format(" (#{})", key.second + 1)),
            ta, tb);
      }
    }
  }

  void OtherBytes() {
    for (std::size_t i = 0; i < kAreaSize;) {
      if (explained_[i] || a_[i] == b_[i]) {
        ++i;
        continue;
      }
      std::size_t j = i;
      // A run ends at the first equal or covered byte. If 40, 41 and 43 differ, the result is
      // "bytes 40-41" and "byte 43". Byte i itself qualifies, so j ends above i and the outer loop
      // advances.
      while (j < kAreaSize && !explained_[j] && a_[j] != b_[j]) {
        ++j;
      }
      const auto run_a = std::span<const Byte>(a_).subspan(i, j - i);
      const auto run_b = std::span<const Byte>(b_).subspan(i, j - i);
      Add(j - i == 1 ? fmt::format("byte {}", i) : fmt::format("bytes {}-{}", i, j - 1),
          HexBytes(run_a), HexBytes(run_b));
      i = j;
    }
  }

  Area area_;
  const AreaBytes &a_;
  const AreaBytes &b_;
  std::vector<Difference> &out_;
  AreaDecoding decoded_a_;
  AreaDecoding decoded_b_;
  std::array<bool, kAreaSize> explained_{};
};

} // namespace

std::vector<Difference> DiffImages(const std::vector<Byte> &a, const std::string &a_path,
                                   const std::vector<Byte> &b, const std::string &b_path,
                                   std::optional<Area> area) {
  if (a.size() != b.size()) {
    throw ToolError(kExitInput, fmt::format("{} has {} bytes and {} {}: compare two images or two "
                                            "areas",
                                            a_path, a.size(), b_path, b.size()));
  }
  const auto areas_a = SplitImage(a, a_path, area);
  // Two single areas: the second is read as the area the first one is.
  const auto areas_b =
      SplitImage(b, b_path, a.size() == kAreaSize ? std::optional(areas_a[0].first) : area);
  std::vector<Difference> out;
  // Pairs areas by position, which relies on both inputs having the same size.
  for (std::size_t i = 0; i < areas_a.size(); ++i) {
    AreaDiff(areas_a[i].first, areas_a[i].second, areas_b[i].second, out).Run();
  }
  return out;
}

Json DiffJson(const std::vector<Difference> &differences, const std::string &a_path,
              const std::string &b_path) {
  // Made an array explicitly, so that no differences gives [] and not null.
  Json list = Json::array();
  for (const Difference &d : differences) {
    list.push_back({{"area", d.area}, {"where", d.where}, {"a", d.a}, {"b", d.b}});
  }
  return {{"schema_version", 1}, {"command", "diff"},           {"a", a_path},
          {"b", b_path},         {"same", differences.empty()}, {"differences", list}};
}

std::string RenderDiffText(const std::vector<Difference> &differences) {
  std::string out;
  for (const Difference &d : differences) {
    std::string area = d.area;
    for (char &c : area) {
      // Works for lowercase ASCII letters only, so area keys must hold nothing else: "ser" becomes
      // "SER".
      c = static_cast<char>(c - 'a' + 'A');
    }
    out += fmt::format("{} {}: {} -> {}\n", area, d.where, d.a, d.b);
  }
  return out;
}

} // namespace eaia
