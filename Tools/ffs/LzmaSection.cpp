// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "LzmaSection.h"

#include <cstdlib>
#include <lzma.h>
#include <memory>
#include <string>

namespace fwlayout {
namespace {

constexpr std::size_t kPropertiesSize = 5;
constexpr std::size_t kHeaderSize = kPropertiesSize + 8;
// A flash image's volumes are a few MiB; anything announcing more is broken.
constexpr std::uint64_t kMaxPlainSize = 256U << 20;

// Little-endian: goes from the highest byte down, so 00 10 followed by six zeros gives 0x1000. The
// caller ensures that eight bytes exist at At.
std::uint64_t Get64(std::span<const std::uint8_t> In, std::size_t At) {
  std::uint64_t Value = 0;
  for (std::size_t Index = 8; Index-- != 0;) {
    Value = Value << 8 | In[At + Index];
  }
  return Value;
}

// With a null allocator liblzma gets the decoded options from malloc, so they must go back through
// free, not delete.
struct FreeOptions {
  void operator()(void *Options) const { std::free(Options); }
};

// The lc/lp/pb and dictionary size of a 5-byte property header.
std::unique_ptr<lzma_options_lzma, FreeOptions>
DecodeProperties(std::span<const std::uint8_t> Properties) {
  lzma_filter Filter{LZMA_FILTER_LZMA1, nullptr};
  if (lzma_properties_decode(&Filter, nullptr, Properties.data(), kPropertiesSize) != LZMA_OK) {
    throw LayoutError("an LZMA section with invalid properties");
  }
  return std::unique_ptr<lzma_options_lzma, FreeOptions>(
      static_cast<lzma_options_lzma *>(Filter.options));
}

// Options is a by-value copy, so changing its flags leaves the caller's untouched.
Bytes Compress(std::span<const std::uint8_t> Plain, lzma_options_lzma Options) {
  // LZMA1EXT without LZMA_LZMA1EXT_ALLOW_EOPM: no end marker, the size is
  // in the header.
  Options.ext_flags = 0;
  lzma_filter Filters[] = {{LZMA_FILTER_LZMA1EXT, &Options}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Leaves slack for input that does not shrink: 1 MiB of plain data gets 65536 + 4096 spare bytes
  // besides the header.
  Bytes Out(kHeaderSize + Plain.size() + Plain.size() / 16 + 4096);
  // The encoder appends at this position, which keeps the first 13 bytes free for the header
  // filled in below.
  std::size_t Written = kHeaderSize;
  if (lzma_raw_buffer_encode(Filters, nullptr, Plain.data(), Plain.size(), Out.data(), &Written,
                             Out.size()) != LZMA_OK) {
    throw LayoutError("liblzma could not compress " + std::to_string(Plain.size()) + " bytes");
  }
  Out.resize(Written);
  // Properties byte (pb * 5 + lp) * 9 + lc, dictionary size, plain size.
  Out[0] = static_cast<std::uint8_t>((Options.pb * 5 + Options.lp) * 9 + Options.lc);
  for (std::size_t Index = 0; Index < 4; ++Index) {
    Out[1 + Index] = static_cast<std::uint8_t>(Options.dict_size >> (8 * Index));
  }
  for (std::size_t Index = 0; Index < 8; ++Index) {
    Out[kPropertiesSize + Index] =
        static_cast<std::uint8_t>(static_cast<std::uint64_t>(Plain.size()) >> (8 * Index));
  }
  return Out;
}

// Strong: liblzma's preset 9 (normal mode, bt4). Fast: preset 0 (fast
// mode, hc3), about a fifth of the CPU on OVMF's 13.5 MB DXE volume for a
// stream about 14 % larger, which OVMF's decompressor reads no slower.
lzma_options_lzma Preset(LzmaEffort Effort) {
  const std::uint32_t Level = Effort == LzmaEffort::Strong ? 9 : 0;
  lzma_options_lzma Options{};
  if (lzma_lzma_preset(&Options, Level) != 0) {
    throw LayoutError("liblzma has no preset " + std::to_string(Level));
  }
  return Options;
}

} // namespace

Bytes LzmaDecompress(std::span<const std::uint8_t> Data) {
  if (Data.size() < kHeaderSize) {
    throw LayoutError("an LZMA section shorter than its 13-byte header");
  }
  const std::uint64_t Size = Get64(Data, kPropertiesSize);
  // Also rejects a size field of all 0xFF bytes, LZMA's mark for an unknown size.
  if (Size > kMaxPlainSize) {
    throw LayoutError("an LZMA section that announces " + std::to_string(Size) + " bytes");
  }
  auto Options = DecodeProperties(Data.first(kPropertiesSize));
  lzma_set_ext_size(*Options, Size);
  // Accepts streams that carry an end marker despite the known size.
  Options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_filter Filters[] = {{LZMA_FILTER_LZMA1EXT, Options.get()}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes Plain(static_cast<std::size_t>(Size));
  std::size_t Read = kHeaderSize, Written = 0;
  const lzma_ret Result = lzma_raw_buffer_decode(Filters, nullptr, Data.data(), &Read, Data.size(),
                                                 Plain.data(), &Written, Plain.size());
  if ((Result != LZMA_OK && Result != LZMA_STREAM_END) || Written != Plain.size()) {
    throw LayoutError("an LZMA section that does not decompress to the " + std::to_string(Size) +
                      " bytes it announces");
  }
  return Plain;
}

Bytes LzmaCompress(std::span<const std::uint8_t> Plain, std::span<const std::uint8_t> Like,
                   LzmaEffort Effort) {
  if (Like.size() < kPropertiesSize) {
    throw LayoutError("an LZMA section shorter than its properties");
  }
  lzma_options_lzma Options = Preset(Effort);
  const auto Original = DecodeProperties(Like.first(kPropertiesSize));
  Options.lc = Original->lc;
  Options.lp = Original->lp;
  Options.pb = Original->pb;
  Options.dict_size = Original->dict_size;
  return Compress(Plain, Options);
}

Bytes LzmaCompress(std::span<const std::uint8_t> Plain) {
  lzma_options_lzma Options = Preset(LzmaEffort::Strong);
  Options.lc = 3;
  Options.lp = 0;
  Options.pb = 2;
  Options.dict_size = 8U << 20;
  return Compress(Plain, Options);
}

} // namespace fwlayout
