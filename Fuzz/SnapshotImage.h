// SPDX-License-Identifier: BSD-2-Clause-Patent
// The host build of the driver for the whole-boot harness: a shared object
// opened once, whose writable data (.data, .bss) is copied right after
// loading and written back before every boot, so each input runs on the
// driver's true start state without a dlopen per input.
//
// Why not a fresh copy per boot (hostfw::SharedObjectImage): libFuzzer takes
// coverage from a module's counters, registered once when the module loads.
// A module closed again leaves libFuzzer reading unmapped counters, and one
// kept open per input exhausts its module table after a few thousand runs.
// Opened once, the driver's counters stay put and every branch it takes is
// coverage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "HostFirmware/DriverImage.h"

namespace fuzz {

class SnapshotImage final : public hostfw::DriverImage {
public:
  SnapshotImage(const std::string &Path, const char *EntrySymbol);
  ~SnapshotImage() override = default; // never closed: the counters must stay mapped
  SnapshotImage(const SnapshotImage &) = delete;
  SnapshotImage &operator=(const SnapshotImage &) = delete;

  EFI_IMAGE_ENTRY_POINT Entry() const override { return Entry_; }
  const std::string &Name() const override { return Name_; }

  // Writes the module data back as it was right after loading.
  void Reset();
  // Bytes of module data kept, for the start-up message.
  std::size_t SnapshotSize() const;

private:
  std::string Name_;
  EFI_IMAGE_ENTRY_POINT Entry_ = nullptr;
  hostfw::ModuleData Data_;
};

// The shipped PE32+ image, mapped once: its writable sections are copied
// right after loading and written back before every boot, as for the host
// build, instead of mapping and relocating the file per input.
class PeSnapshotImage final : public hostfw::DriverImage {
public:
  PeSnapshotImage(std::span<const UINT8> File, const std::string &Name);
  PeSnapshotImage(const PeSnapshotImage &) = delete;
  PeSnapshotImage &operator=(const PeSnapshotImage &) = delete;

  EFI_IMAGE_ENTRY_POINT Entry() const override { return Image_.Entry(); }
  const std::string &Name() const override { return Image_.Name(); }

  void Reset();

private:
  hostfw::PeImage Image_;
  hostfw::ModuleData Data_;
};

} // namespace fuzz
