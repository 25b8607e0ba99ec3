#include "ImageDiff.h"

#include <fmt/format.h>
#include <map>

#include "Errors.h"
#include "Show.h"

namespace eaia {

namespace {

constexpr const char *kAbsent = "absent";

std::string Hex2(unsigned value) {
  return fmt::format("0x{:02X}", value);
}

std::string Label(const Json &item) {
  return item["tag_name"].is_null() ? item["tag_hex"].get<std::string>()
                                    : fmt::format("{} {}", item["tag_hex"].get<std::string>(),
                                                  item["tag_name"].get<std::string>());
}

std::string DataText(const Json &item) {
  const std::string hex = item["data_hex"].get<std::string>();
  return hex.empty() ? std::string("no data") : hex;
}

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
  static std::string Checksum(const Json &c) {
    return fmt::format("{} ({})", Hex2(c["stored"].get<unsigned>()),
                       c["valid"].get<bool>() ? "valid" : "invalid");
  }

  void Header() {
    const Json &ha = decoded_a_["header"];
    const Json &hb = decoded_b_["header"];
    if (ha["signature"]["hex"] != hb["signature"]["hex"]) {
      Add("header Signature", fmt::format("\"{}\"", ha["signature"]["text"].get<std::string>()),
          fmt::format("\"{}\"", hb["signature"]["text"].get<std::string>()));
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
    for (const auto &[key, name, offset] :
         {std::tuple{"header_checksum", "HeaderChecksum", AREA_OFFSET_HEADER_CHECKSUM},
          std::tuple{"area_checksum", "AreaChecksum", AREA_OFFSET_AREA_CHECKSUM}}) {
      const std::string a = Checksum(ha[key]);
      const std::string b = Checksum(hb[key]);
      if (a != b) {
        Add(fmt::format("header {}", name), a, b);
      }
      Explain(offset, offset + 1);
    }
  }

  void Slots() {
    std::map<std::size_t, const Json *> a;
    std::map<std::size_t, const Json *> b;
    for (const Json &slot : decoded_a_["slots"]) {
      a[slot["index"].get<std::size_t>()] = &slot;
    }
    for (const Json &slot : decoded_b_["slots"]) {
      b[slot["index"].get<std::size_t>()] = &slot;
    }
    std::map<std::size_t, bool> indexes;
    for (const auto &[i, slot] : a) {
      indexes[i] = true;
    }
    for (const auto &[i, slot] : b) {
      indexes[i] = true;
    }
    for (const auto &[i, unused] : indexes) {
      const Json *sa = a.count(i) ? a[i] : nullptr;
      const Json *sb = b.count(i) ? b[i] : nullptr;
      const auto text = [](const Json *s) {
        return s == nullptr || (*s)["empty"].get<bool>()
                   ? std::string("empty")
                   : fmt::format("tag {}, {}", Label(*s), DataText(*s));
      };
      const std::string ta = text(sa);
      const std::string tb = text(sb);
      for (const Json *s : {sa, sb}) {
        if (s != nullptr) {
          const std::size_t offset = (*s)["offset"].get<std::size_t>();
          Explain(offset, offset + (*s)["size"].get<std::size_t>());
        }
      }
      if (ta != tb) {
        const Json &named = sb != nullptr && !(*sb)["empty"].get<bool>() ? *sb : *sa;
        Add(fmt::format("slot {} at offset {}", i, named["offset"].get<std::size_t>()), ta, tb);
      }
    }
  }

  // Records keyed by tag and occurrence: the second 0x11 record is ("0x11", 1).
  using RecordKey = std::pair<unsigned, std::size_t>;
  static std::map<RecordKey, const Json *> RecordsOf(const Json &decoded) {
    std::map<RecordKey, const Json *> out;
    std::map<unsigned, std::size_t> seen;
    for (const Json &record : decoded["records"]) {
      const unsigned tag = record["tag"].get<unsigned>();
      out[{tag, seen[tag]++}] = &record;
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
      const Json *ra = a.count(key) ? a.at(key) : nullptr;
      const Json *rb = b.count(key) ? b.at(key) : nullptr;
      const auto text = [](const Json *r) {
        if (r == nullptr) {
          return std::string(kAbsent);
        }
        return fmt::format("length {}, {}", (*r)["length"].get<unsigned>(), DataText(*r));
      };
      for (const Json *r : {ra, rb}) {
        if (r != nullptr) {
          const std::size_t offset = (*r)["offset"].get<std::size_t>();
          Explain(offset, offset + std::max<std::size_t>((*r)["length"].get<std::size_t>(), 2));
        }
      }
      const std::string ta = text(ra);
      const std::string tb = text(rb);
      if (ta != tb) {
        const Json &named = ra != nullptr ? *ra : *rb;
        Add(fmt::format("record {}{}", Label(named),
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
  Json decoded_a_;
  Json decoded_b_;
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
  for (std::size_t i = 0; i < areas_a.size(); ++i) {
    AreaDiff(areas_a[i].first, areas_a[i].second, areas_b[i].second, out).Run();
  }
  return out;
}

Json DiffJson(const std::vector<Difference> &differences, const std::string &a_path,
              const std::string &b_path) {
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
      c = static_cast<char>(c - 'a' + 'A');
    }
    out += fmt::format("{} {}: {} -> {}\n", area, d.where, d.a, d.b);
  }
  return out;
}

} // namespace eaia
