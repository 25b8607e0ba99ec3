// What a boot must report and write, worked out from the area bytes, the
// CON image HOB and the one device access that fails, by the rules of
// loading, identity checks and wiping. The sweep compares each boot of the
// driver with this, so the expectation never comes from the driver itself.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "AssetAreaLayout.h"
#include "ManufacturingMarker.h"
#include "Uefi/UefiBaseTypes.h"

namespace sweep {

constexpr std::size_t kArea = AREA_IMAGE_SIZE;
constexpr std::size_t kHeader = AREA_HEADER_SIZE;
using AreaBytes = std::array<std::uint8_t, kArea>;

// Where a device access belongs in a boot, as the access order of the
// rules lays it out.
enum class Phase {
  SerLoad,       // reads of SER 0..255 (or the header)
  UsrLoad,       // reads of USR
  ConLoad,       // reads of CON
  ConInit,       // the empty-CON initialisation writes (4, 7, 8, 16, 17)
  MarkerVersion, // the marker check's read of SER offset 6
  SerialVersion, // the serial check's read of SER offset 6
  WipeSlot,      // the wipe's writes of zero over the 0xCC slot
  WipeChecksum,  // the wipe's write of the repaired area checksum
};

inline const char *PhaseName(Phase P) {
  switch (P) {
  case Phase::SerLoad:
    return "SER load";
  case Phase::UsrLoad:
    return "USR load";
  case Phase::ConLoad:
    return "CON load";
  case Phase::ConInit:
    return "CON initialisation";
  case Phase::MarkerVersion:
    return "marker check's layout version read";
  case Phase::SerialVersion:
    return "serial check's layout version read";
  case Phase::WipeSlot:
    return "wipe of the slot";
  case Phase::WipeChecksum:
    return "wipe's checksum write";
  }
  return "?";
}

// The access that fails: its phase, and for loads and writes its offset.
struct Fault {
  Phase Where;
  std::size_t Offset;
};

struct Write {
  std::uint32_t Area;
  std::size_t Offset;
  std::uint8_t Value;
  bool operator==(const Write &) const = default;
};

struct Outcome {
  std::vector<std::string> Reports; // "0187", ... in order
  std::vector<Write> EntryWrites;   // during the driver's entry
  std::vector<Write> WipeWrites;    // for one wipe signal after it
  bool SerialValid = false;         // setting 0x227 ends as 1
  bool SmbiosPublished = false;
};

struct Machine {
  AreaBytes Ser{}, Usr{}, Con{};
  std::optional<std::vector<std::uint8_t>> Hob; // CON image HOB data
  bool SkipChecks = false;
  bool PoolAvailable = true;
  bool SmbiosPresent = true;
};

inline std::uint8_t Sum(const std::uint8_t *B, std::size_t N) {
  std::uint8_t S = 0;
  for (std::size_t I = 0; I < N; ++I) {
    S = static_cast<std::uint8_t>(S + B[I]);
  }
  return S;
}

inline bool HeaderOk(const AreaBytes &A, const char *Signature) {
  return std::memcmp(A.data(), Signature, 4) == 0 && Sum(A.data(), AREA_HEADER_CHECKSUM_SPAN) == 0;
}

inline bool SlotsFit(const AreaBytes &S) {
  return unsigned{S[AREA_OFFSET_SLOT_COUNT]} * S[AREA_OFFSET_SLOT_SIZE] + kHeader <= kArea;
}

inline bool LayoutConsistent(const AreaBytes &S) {
  return S[AREA_OFFSET_SLOT_SIZE] != 0 && SlotsFit(S);
}

// GetSerRecord: offset of the slot (its tag byte), when found.
inline std::optional<std::size_t> SerLookup(const AreaBytes &S, std::uint8_t Tag) {
  if (!SlotsFit(S)) {
    return std::nullopt;
  }
  const std::size_t Size = S[AREA_OFFSET_SLOT_SIZE];
  for (std::size_t O = kHeader; O < kArea; O += Size) {
    if (S[O] == Tag) {
      return O;
    }
    if (Size == 0) {
      break;
    }
  }
  return std::nullopt;
}

// GetConRecord / GetUsrRecord: the record's data offset and size, when the
// record is found and its length is usable.
struct Span {
  std::size_t Offset;
  std::size_t Size;
};
inline std::optional<Span> TlvLookup(const AreaBytes &A, std::uint8_t Tag) {
  const std::size_t Length = A[AREA_OFFSET_LENGTH];
  std::size_t O = kHeader;
  for (;;) {
    const std::size_t N = A[O + 1];
    if (A[O] == Tag) {
      if (N < TLV_RECORD_HEADER_SIZE || O + N > kArea) {
        return std::nullopt;
      }
      return Span{O + TLV_RECORD_HEADER_SIZE, N - TLV_RECORD_HEADER_SIZE};
    }
    if (N == 0) {
      return std::nullopt;
    }
    O += N;
    if (O >= Length) {
      return std::nullopt;
    }
  }
}

inline bool Blank(const AreaBytes &A, Span S) {
  if (S.Size < 2 || (A[S.Offset] != 0x00 && A[S.Offset] != 0xFF)) {
    return false;
  }
  return std::all_of(A.begin() + S.Offset, A.begin() + S.Offset + S.Size,
                     [&](std::uint8_t B) { return B == A[S.Offset]; });
}

inline std::array<std::uint8_t, 16> Marker() {
  std::array<std::uint8_t, 16> M{MTM_SERIAL_PREFIX0, MTM_SERIAL_PREFIX1, 0x02};
  std::memcpy(&M[3], MANUFACTURING_MARKER_TEXT, 12);
  M[15] = 0x03;
  return M;
}

inline bool FaultIs(const std::optional<Fault> &F, Phase P) {
  return F && F->Where == P;
}

inline Outcome Expect(const Machine &M, const std::optional<Fault> &F) {
  Outcome Out;
  constexpr std::size_t kInitOffsets[] = {4, 7, 8, 16, 17};

  // SER: the whole area, or the header when it or the slot layout is bad.
  AreaBytes Ser{};
  bool SerLoaded = false;
  const bool SerHeader = HeaderOk(M.Ser, AREA_SER_SIGNATURE);
  const std::size_t SerReads = SerHeader && LayoutConsistent(M.Ser) ? kArea : kHeader;
  if (FaultIs(F, Phase::SerLoad)) {
    std::copy_n(M.Ser.begin(), F->Offset, Ser.begin());
    Out.Reports.push_back("0187");
  } else {
    std::copy_n(M.Ser.begin(), SerReads, Ser.begin());
    SerLoaded = SerReads == kArea && Sum(Ser.data(), kArea) == 0;
    if (!SerLoaded) {
      Out.Reports.push_back("0188");
    }
  }

  // USR: only its device errors are reported.
  if (FaultIs(F, Phase::UsrLoad)) {
    Out.Reports.push_back("0187");
  }

  // CON: from the HOB as it is, else from the device (with the empty-area rules).
  AreaBytes Con{};
  if (M.Hob) {
    if (!M.Hob->empty() && M.Hob->size() <= kArea) {
      std::copy(M.Hob->begin(), M.Hob->end(), Con.begin());
    }
  } else {
    const bool ConHeader = HeaderOk(M.Con, AREA_CON_SIGNATURE);
    const std::size_t Length = M.Con[AREA_OFFSET_LENGTH];
    const std::size_t L = Length == kHeader ? CON_EMPTY_AREA_LENGTH : Length;
    const bool Body = ConHeader && Length >= kHeader;
    if (FaultIs(F, Phase::ConLoad)) {
      std::copy_n(M.Con.begin(), F->Offset, Con.begin());
      if (Body && F->Offset >= kHeader && Length == kHeader) {
        Con[AREA_OFFSET_LENGTH] = CON_EMPTY_AREA_LENGTH;
      }
      Out.Reports.push_back("0187");
    } else if (!Body) {
      std::copy_n(M.Con.begin(), kHeader, Con.begin());
      Out.Reports.push_back("0189");
    } else {
      std::copy_n(M.Con.begin(), std::max(L, kHeader), Con.begin());
      Con[AREA_OFFSET_LENGTH] = static_cast<std::uint8_t>(L);
      if (Con[kHeader] == 0 && L >= kHeader + TLV_RECORD_HEADER_SIZE) {
        Con[AREA_OFFSET_HEADER_CHECKSUM] = 0;
        Con[AREA_OFFSET_AREA_CHECKSUM] = 0;
        Con[kHeader] = CON_TAG_UUID;
        Con[kHeader + 1] = CON_UUID_RECORD_LENGTH;
        Con[AREA_OFFSET_HEADER_CHECKSUM] =
            static_cast<std::uint8_t>(0x100 - Sum(Con.data(), AREA_HEADER_CHECKSUM_SPAN));
        Con[AREA_OFFSET_AREA_CHECKSUM] = static_cast<std::uint8_t>(0x100 - Sum(Con.data(), L));
        for (std::size_t O : kInitOffsets) {
          Out.EntryWrites.push_back({AREA_CON, O, Con[O]});
          if (FaultIs(F, Phase::ConInit) && F->Offset == O) {
            break;
          }
        }
        if (FaultIs(F, Phase::ConInit)) {
          Out.Reports.push_back("0187");
        }
      } else if (Sum(Con.data(), kArea) != 0) {
        Out.Reports.push_back("0189");
      }
    }
  }

  // SMBIOS: a 9-byte 0xF0 record, a service and a pool buffer.
  const auto Oem = TlvLookup(Con, CON_TAG_SMBIOS_OEM);
  Out.SmbiosPublished = Oem && Oem->Size == 9 && M.SmbiosPresent && M.PoolAvailable;

  // Identity checks. The layout version is read from the device each time;
  // a failed read keeps what the previous read gave (0 at first).
  std::uint8_t Version = 0;
  if (!FaultIs(F, Phase::MarkerVersion)) {
    Version = M.Ser[AREA_OFFSET_LAYOUT_VERSION];
  }
  std::optional<std::size_t> MarkerSlot;
  if (Version == SER_LAYOUT_VERSION_CURRENT) {
    MarkerSlot = SerLookup(Ser, SER_TAG_MTM_SERIAL_V2);
  }
  if (!MarkerSlot) {
    MarkerSlot = SerLookup(Ser, SER_TAG_MTM_SERIAL);
  }
  const auto Mark = Marker();
  const bool MarkerFound = MarkerSlot && kArea - (*MarkerSlot + 1) >= Mark.size() &&
                           std::equal(Mark.begin(), Mark.end(), Ser.begin() + *MarkerSlot + 1);
  if (!M.SkipChecks && !MarkerFound) {
    if (!FaultIs(F, Phase::SerialVersion)) {
      Version = M.Ser[AREA_OFFSET_LAYOUT_VERSION];
    }
    bool Serial = false;
    const auto Slot = SerLookup(Ser, SER_TAG_MTM_SERIAL_V2);
    if (Version == SER_LAYOUT_VERSION_CURRENT && Slot && kArea - (*Slot + 1) >= 20) {
      const std::uint8_t *D = Ser.data() + *Slot + 1;
      Serial = D[0] == MTM_SERIAL_PREFIX0 && D[1] == MTM_SERIAL_PREFIX1 &&
               std::all_of(D + 2, D + 20, [](std::uint8_t C) {
                 return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z');
               });
    }
    Out.SerialValid = Serial;
    if (!Serial) {
      Out.Reports.push_back("2200");
    }
    const auto Uuid = TlvLookup(Con, CON_TAG_UUID);
    if (!Uuid || Blank(Con, *Uuid)) {
      Out.Reports.push_back("2201");
    }
    const auto Name = TlvLookup(Con, CON_TAG_PRODUCT_NAME);
    if (!Name || Blank(Con, *Name)) {
      Out.Reports.push_back("2202");
    }
  }

  // One wipe signal: the first 0xCC slot of a SER area that loaded whole and
  // valid, byte by byte, then the area checksum.
  const auto Wipe = SerLookup(Ser, SER_TAG_WIPE);
  if (Wipe && SerLoaded && LayoutConsistent(Ser)) {
    const std::size_t End = std::min<std::size_t>(*Wipe + Ser[AREA_OFFSET_SLOT_SIZE], kArea);
    bool Failed = false;
    for (std::size_t O = *Wipe; O < End; ++O) {
      Ser[O] = 0;
    }
    for (std::size_t O = *Wipe; O < End && !Failed; ++O) {
      Out.WipeWrites.push_back({AREA_SER, O, 0});
      Failed = FaultIs(F, Phase::WipeSlot) && F->Offset == O;
    }
    if (!Failed) {
      Ser[AREA_OFFSET_AREA_CHECKSUM] =
          static_cast<std::uint8_t>(Ser[AREA_OFFSET_AREA_CHECKSUM] - Sum(Ser.data(), kArea));
      Out.WipeWrites.push_back(
          {AREA_SER, AREA_OFFSET_AREA_CHECKSUM, Ser[AREA_OFFSET_AREA_CHECKSUM]});
    }
  }
  return Out;
}

} // namespace sweep
