// SPDX-License-Identifier: BSD-2-Clause-Patent
// The rules of the QEMU platform port that need no firmware: how the
// machine's variables are judged at start, what a write promises at each
// task priority level, and which settings values are taken. The port's
// files call them with the firmware's variable services; the host tests
// (Tests/QemuPort) call them with a simulated variable store.
//
// The machine keeps four variables under the port's vendor GUID, all
// non-volatile and boot-services only:
//   AssetAreaEaia        the EAIA the driver reads and writes (768 bytes)
//   AssetAreaEaiaSource  the image from QEMU it was made from (768 bytes)
//                        and its CRC-32 (4 bytes, little-endian), so that
//                        a damaged record is told from another image
//   Setting016D          skip identity checks, 0 or 1 (absent: 0)
//   Setting0227          serial valid, 0 or 1 (absent: 0)
// Only a machine with none of them is made from QEMU's image. Any other
// state that is not exactly this (a variable of another size, other
// attributes, a value other than 0 or 1, a source record that fails its
// CRC, a source record without its EAIA) is damage: the port publishes no
// asset device rather than bring back bytes the driver erased. Damage of a
// record other than the EAIA leaves the EAIA intact, and the way out keeps
// it: that record deleted alone (a setting then reads 0; a missing source
// record is written anew from the image QEMU hands in, the EAIA kept).
#pragma once

#include "AssetAreaServiceContract.h"
#include "PortVariables.h"
#include "Uefi/UefiTables.h"

namespace QemuPort {

inline constexpr UINTN kEaiaBytes = ASSET_DEVICE_EAIA_SIZE;
inline constexpr UINTN kSourceBytes = kEaiaBytes + 4; // the image and its CRC-32
// The variable rules every port of ours shares (Platforms/Shared/PortVariables.h).
using PortVariables::CheckVariable;
using PortVariables::kSerialValidVariable;
using PortVariables::kSkipVariable;
using PortVariables::kVariableAttributes;
using PortVariables::ParseSkipChoice;
using PortVariables::SkipChoice;
using PortVariables::StoreSetting;
using PortVariables::VariableCheck;
using PortVariables::VariableHealth;
using PortVariables::VariableStore;

inline constexpr CHAR16 kEaiaVariable[] = u"AssetAreaEaia";
inline constexpr CHAR16 kEaiaSourceVariable[] = u"AssetAreaEaiaSource";

enum class MachineOutcome {
  New,              // none of the port's variables: made from QEMU's image
  Kept,             // the machine's own EAIA, from the image QEMU hands in (or none)
  KeptImageDiffers, // the machine's own EAIA; QEMU hands in an image it was not made from
  SourceRecorded,   // the machine's own EAIA; its source record was missing and now
                    // records the image QEMU hands in
  NoImage,          // a new machine, and QEMU hands in no image
  ImageWrongSize,   // a new machine, and QEMU's image is not 768 bytes
  Damaged,          // Check says which variable and how: no asset device
  StoreFailed,      // a new machine whose variables could not be written (Check.Status)
};

// The machine as the port serves it.
struct Machine {
  UINT8 Eaia[kEaiaBytes];
  UINT8 Skip;        // 0x16D
  UINT8 SerialValid; // 0x227
};

struct MachineResult {
  MachineOutcome Outcome;
  VariableCheck Check; // the damaged variable, or the one that could not be written
};

// Judges the machine's variables and, for a new machine, makes them from
// Image. Image is QEMU's image when it is 768 bytes (else null); ImageSize
// is the size of QEMU's file (0 when there is none). Scratch holds the
// source record while it is compared or written.
MachineResult OpenMachine(const VariableStore &Store, const UINT8 *Image, UINTN ImageSize,
                          Machine &Out, UINT8 (&Scratch)[kSourceBytes]);

// The CRC-32 (IEEE 802.3, as zlib computes it) the source record ends with.
UINT32 SourceCrc32(const UINT8 *Bytes, UINTN Count);

// The asset device's writes. At TPL_CALLBACK or below a write is stored at
// once: the whole EAIA goes to its variable, and a write that cannot be
// stored is refused with the old byte kept. Above TPL_CALLBACK, where
// SetVariable may not be called, the byte is kept and queued; Flush stores
// the queue once the level allows it.
enum class WriteOutcome { Stored, Queued, NotStored, Refused };
enum class FlushOutcome { NothingQueued, Stored, Failed, NotAllowed };

class EaiaWriteBack {
public:
  constexpr EaiaWriteBack() = default;

  // Status: EFI_SUCCESS (Stored, Queued), the contract's EFI_INVALID_PARAMETER
  // (Refused), EFI_DEVICE_ERROR (NotStored; StoreStatus says why).
  WriteOutcome Write(const VariableStore &Store, UINT8 (&Eaia)[kEaiaBytes], UINT32 Area,
                     UINTN Offset, UINT8 Value, EFI_TPL Tpl, EFI_STATUS *Status,
                     EFI_STATUS *StoreStatus);
  // NotAllowed above TPL_CALLBACK (the queue stays); Failed keeps the queue
  // for the next chance. StoreStatus: SetVariable's status.
  FlushOutcome Flush(const VariableStore &Store, const UINT8 (&Eaia)[kEaiaBytes], EFI_TPL Tpl,
                     EFI_STATUS *StoreStatus);
  // Writes acknowledged that are not on the store yet.
  UINTN Queued() const { return Queued_ - Stored_; }

private:
  void MarkStored(UINTN Taken);

  // Two counts, each written at one level only: Queued_ by writes above
  // TPL_CALLBACK, Stored_ (the writes known to be on the store) by the
  // stores at TPL_CALLBACK or below.
  UINTN Queued_ = 0;
  UINTN Stored_ = 0;
};

} // namespace QemuPort
