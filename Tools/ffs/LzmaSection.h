// SPDX-License-Identifier: BSD-2-Clause-Patent
// The data of an LZMA GUID-defined section (LZMA_CUSTOM_DECOMPRESS_GUID):
// 5 property bytes (lc/lp/pb, dictionary size), the 64-bit uncompressed
// size, then the LZMA stream without an end marker, which is what the
// firmware's decompressor reads. The coding itself is liblzma's.
#pragma once

#include <span>

#include "FirmwareLayout.h"

namespace fwlayout {

// Throws LayoutError when the data is not such a stream or does not
// decompress to exactly the size it announces.
Bytes LzmaDecompress(std::span<const std::uint8_t> Data);

// How hard the encoder searches: Fast first, Strong (liblzma's preset 9)
// where the fast stream does not fit the space the section has.
enum class LzmaEffort { Fast, Strong };

// Compresses Plain with the properties (the first 5 bytes) of Like, the data
// of the section it replaces, so a decompressor that took the original
// takes this one too.
Bytes LzmaCompress(std::span<const std::uint8_t> Plain, std::span<const std::uint8_t> Like,
                   LzmaEffort Effort);

// Properties of a new stream: lc 3, lp 0, pb 2, an 8 MiB dictionary; Strong.
Bytes LzmaCompress(std::span<const std::uint8_t> Plain);

} // namespace fwlayout
