// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "HostFirmware/SmbiosTable.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace hostfw {
namespace {

// Handles 0xFF00 and above are reserved by the SMBIOS specification
// (0xFFFE asks Add for a new handle, 0xFFFF means "none").
constexpr EFI_SMBIOS_HANDLE kLastUsableHandle = 0xFEFF;
// FreeHandle's answer when every usable handle is taken; also the handle traced when a caller
// passes a null handle pointer.
constexpr EFI_SMBIOS_HANDLE kNoHandle = 0xFFFF;

} // namespace

// Each function finds its table from This, marks the scope as Actor::Driver and forwards to the
// member of the same name. Host code that calls the members directly gets no such mark.
struct SmbiosTable::Thunks {
  static SmbiosTable &Owner(const EFI_SMBIOS_PROTOCOL *This) {
    // Works because Protocol is the first member of Instance, so both share one address. A This
    // that points to a copied protocol struct would not lead to Self.
    return *reinterpret_cast<const Instance *>(This)->Self;
  }
  static EFI_STATUS EFIAPI Add(const EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE ProducerHandle,
                               EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TABLE_HEADER *Record) {
    SmbiosTable &Self = Owner(This);
    TraceLog::ActorScope Scope(Self.Trace_, Actor::Driver);
    return Self.Add(ProducerHandle, SmbiosHandle, Record);
  }
  static EFI_STATUS EFIAPI UpdateString(const EFI_SMBIOS_PROTOCOL *This,
                                        EFI_SMBIOS_HANDLE *SmbiosHandle, UINTN *StringNumber,
                                        CHAR8 *String) {
    SmbiosTable &Self = Owner(This);
    TraceLog::ActorScope Scope(Self.Trace_, Actor::Driver);
    return Self.UpdateString(SmbiosHandle, StringNumber, String);
  }
  static EFI_STATUS EFIAPI Remove(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE SmbiosHandle) {
    SmbiosTable &Self = Owner(This);
    TraceLog::ActorScope Scope(Self.Trace_, Actor::Driver);
    return Self.Remove(SmbiosHandle);
  }
  static EFI_STATUS EFIAPI GetNext(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                   EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record,
                                   EFI_HANDLE *ProducerHandle) {
    SmbiosTable &Self = Owner(This);
    TraceLog::ActorScope Scope(Self.Trace_, Actor::Driver);
    return Self.GetNext(SmbiosHandle, Type, Record, ProducerHandle);
  }
};

// Instance_ stores this object's address, so the table must stay where it was built while anyone
// holds its protocol pointer.
SmbiosTable::SmbiosTable(TraceLog &Trace)
    : Trace_(Trace), Instance_{{&Thunks::Add, &Thunks::UpdateString, &Thunks::Remove,
                                &Thunks::GetNext, 3, 0},
                               this} {}

// Works from a bare pointer: byte 1 gives the formatted length and the end of the strings is found
// by scanning, so the caller must supply memory that is readable up to the double NUL. A 4-byte
// header followed by 'A', 0, 0 measures 7; one followed by 0, 0 measures 6.
std::optional<std::size_t> SmbiosTable::MeasureStructure(const UINT8 *Record) {
  if (Record == nullptr) {
    return std::nullopt;
  }
  const std::size_t Length = Record[1];
  if (Length < sizeof(EFI_SMBIOS_TABLE_HEADER)) {
    return std::nullopt;
  }
  if (Record[Length] == 0) {
    // No strings: the formatted part is followed by exactly two NULs.
    if (Record[Length + 1] == 0) {
      return Length + 2;
    }
    return std::nullopt;
  }
  // Strings are not empty, so the first double NUL ends the string set.
  for (std::size_t I = Length; I + 2 <= kMaxStructureSize; ++I) {
    if (Record[I] == 0 && Record[I + 1] == 0) {
      return I + 2;
    }
  }
  return std::nullopt;
}

bool SmbiosTable::HandleInUse(EFI_SMBIOS_HANDLE Handle) const {
  return std::any_of(Structures_.begin(), Structures_.end(),
                     [Handle](const SmbiosStructure &S) { return S.Handle == Handle; });
}

// Looks from NextHandle_ up to 0xFEFF, then wraps to 0 and up, so a removed handle below
// NextHandle_ is reused only once the higher ones are taken. It reserves nothing: Add claims the
// handle by storing the structure and moving NextHandle_.
EFI_SMBIOS_HANDLE SmbiosTable::FreeHandle() const {
  for (UINT32 H = NextHandle_; H <= kLastUsableHandle; ++H) {
    if (!HandleInUse(static_cast<EFI_SMBIOS_HANDLE>(H))) {
      return static_cast<EFI_SMBIOS_HANDLE>(H);
    }
  }
  for (UINT32 H = 0; H < NextHandle_; ++H) {
    if (!HandleInUse(static_cast<EFI_SMBIOS_HANDLE>(H))) {
      return static_cast<EFI_SMBIOS_HANDLE>(H);
    }
  }
  return kNoHandle;
}

// Checks run in a fixed order: pointers, structure form, injected failures, handle. The first that
// fails decides the status, and the caller's handle is written only on success. Each exit goes
// through Finish, so each call leaves one trace entry.
EFI_STATUS SmbiosTable::Add(EFI_HANDLE ProducerHandle, EFI_SMBIOS_HANDLE *SmbiosHandle,
                            const EFI_SMBIOS_TABLE_HEADER *Record) {
  SmbiosAdd Entry;
  Entry.ProducerHandle = ProducerHandle;
  // Counted before any check, so a call refused for a null pointer uses up a number too: after one
  // such call, the next is number 2.
  const auto Injected = FailAddCalls_.find(++AddCalls_);
  auto Finish = [&](EFI_STATUS Status) {
    Entry.Status = Status;
    Trace_.Record(Entry);
    return Status;
  };
  if (SmbiosHandle == nullptr || Record == nullptr) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  Entry.RequestedHandle = *SmbiosHandle;
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Record);
  const std::optional<std::size_t> Size = MeasureStructure(Bytes);
  if (!Size) {
    // Keeps what can be shown of a malformed record: Length bytes, but at least the 4-byte header,
    // even if Length says 2.
    Entry.Bytes.assign(Bytes, Bytes + std::max<std::size_t>(Record->Length, sizeof(*Record)));
    return Finish(EFI_INVALID_PARAMETER);
  }
  Entry.Bytes.assign(Bytes, Bytes + *Size);
  // The standing failure wins over one set for a single call. Both come after the form check, so a
  // malformed record still gets EFI_INVALID_PARAMETER.
  if (FailAdd_) {
    return Finish(*FailAdd_);
  }
  if (Injected != FailAddCalls_.end()) {
    return Finish(Injected->second);
  }
  EFI_SMBIOS_HANDLE Handle = *SmbiosHandle;
  // Tested before the range check, which would otherwise refuse this value because it lies above
  // kLastUsableHandle.
  if (Handle == SMBIOS_HANDLE_PI_RESERVED) {
    Handle = FreeHandle();
    if (Handle == kNoHandle) {
      return Finish(EFI_OUT_OF_RESOURCES);
    }
    // After 0xFEFF this becomes 0xFF00, so the next FreeHandle skips its first loop and starts at
    // 0.
    NextHandle_ = static_cast<EFI_SMBIOS_HANDLE>(Handle + 1);
  } else if (Handle > kLastUsableHandle) {
    return Finish(EFI_INVALID_PARAMETER);
  } else if (HandleInUse(Handle)) {
    return Finish(EFI_ALREADY_STARTED);
  }
  SmbiosStructure Copy{Handle, ProducerHandle, Entry.Bytes};
  // The record may carry another handle in its header, so the stored copy gets the final one.
  // Entry.Bytes keeps the caller's value for the trace.
  std::memcpy(&Copy.Bytes[offsetof(EFI_SMBIOS_TABLE_HEADER, Handle)], &Handle, sizeof(Handle));
  Structures_.push_back(std::move(Copy));
  *SmbiosHandle = Handle;
  Entry.AssignedHandle = Handle;
  return Finish(EFI_SUCCESS);
}

// Replaces one existing string by splitting the set, swapping the entry and joining it again,
// since a new length shifts everything behind it. It cannot append a string.
EFI_STATUS SmbiosTable::UpdateString(EFI_SMBIOS_HANDLE *SmbiosHandle, UINTN *StringNumber,
                                     const CHAR8 *String) {
  SmbiosCall Entry{"UpdateString", SmbiosHandle ? *SmbiosHandle : kNoHandle, EFI_SUCCESS};
  auto Finish = [&](EFI_STATUS Status) {
    Entry.Status = Status;
    Trace_.Record(Entry);
    return Status;
  };
  if (SmbiosHandle == nullptr || StringNumber == nullptr || String == nullptr) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  auto It = std::find_if(Structures_.begin(), Structures_.end(),
                         [&](const SmbiosStructure &S) { return S.Handle == *SmbiosHandle; });
  if (It == Structures_.end()) {
    return Finish(EFI_NOT_FOUND);
  }
  // An empty string is refused because its NUL would follow the previous one and end the set
  // early.
  const std::size_t NewLength = strnlen(String, kMaxStructureSize);
  if (NewLength == 0 || NewLength >= kMaxStructureSize) {
    return Finish(EFI_UNSUPPORTED);
  }
  // Split the string set into its strings.
  std::vector<std::string> Strings;
  const std::size_t Formatted = It->Length();
  // A NUL right after the formatted part means there are no strings; Strings then stays empty and
  // any number gives EFI_NOT_FOUND.
  if (It->Bytes[Formatted] != 0) {
    std::string Current;
    // Stops before the last byte, the NUL that closes the set: 'A', 0, 'B', 0, 0 gives "A" and "B"
    // and no empty third string.
    for (std::size_t I = Formatted; I + 1 < It->Bytes.size(); ++I) {
      if (It->Bytes[I] == 0) {
        Strings.push_back(Current);
        Current.clear();
      } else {
        Current += static_cast<char>(It->Bytes[I]);
      }
    }
  }
  // String numbers start at 1, hence the - 1 below.
  if (*StringNumber == 0 || *StringNumber > Strings.size()) {
    return Finish(EFI_NOT_FOUND);
  }
  Strings[*StringNumber - 1].assign(String, NewLength);
  std::vector<UINT8> Rebuilt(It->Bytes.begin(),
                             It->Bytes.begin() + static_cast<std::ptrdiff_t>(Formatted));
  for (const std::string &S : Strings) {
    Rebuilt.insert(Rebuilt.end(), S.begin(), S.end());
    Rebuilt.push_back(0);
  }
  // Strings has at least one entry here, so its last NUL and this one form the double NUL.
  Rebuilt.push_back(0);
  if (Rebuilt.size() > kMaxStructureSize) {
    return Finish(EFI_UNSUPPORTED);
  }
  // Done last, so a refused update leaves the structure as it was. The old buffer goes away, and
  // with it any Record pointer GetNext gave out for this structure.
  It->Bytes = std::move(Rebuilt);
  return Finish(EFI_SUCCESS);
}

EFI_STATUS SmbiosTable::Remove(EFI_SMBIOS_HANDLE SmbiosHandle) {
  auto It = std::find_if(Structures_.begin(), Structures_.end(),
                         [&](const SmbiosStructure &S) { return S.Handle == SmbiosHandle; });
  // Decided before the erase, which invalidates It.
  const EFI_STATUS Status = It == Structures_.end() ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  if (It != Structures_.end()) {
    Structures_.erase(It);
  }
  Trace_.Record(SmbiosCall{"Remove", SmbiosHandle, Status});
  return Status;
}

// Walks the table by handle: SMBIOS_HANDLE_PI_RESERVED starts at the front, any other handle
// resumes behind its structure, so that structure must still be in the table. At the end the
// handle is reset, and the next call starts over. Record points into the table's own bytes, not to
// a copy.
EFI_STATUS SmbiosTable::GetNext(EFI_SMBIOS_HANDLE *SmbiosHandle, const EFI_SMBIOS_TYPE *Type,
                                EFI_SMBIOS_TABLE_HEADER **Record, EFI_HANDLE *ProducerHandle) {
  // Traces the handle passed in, not the one found.
  SmbiosCall Entry{"GetNext", SmbiosHandle ? *SmbiosHandle : kNoHandle, EFI_SUCCESS};
  auto Finish = [&](EFI_STATUS Status) {
    Entry.Status = Status;
    Trace_.Record(Entry);
    return Status;
  };
  if (SmbiosHandle == nullptr || Record == nullptr) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  std::size_t Start = 0;
  if (*SmbiosHandle != SMBIOS_HANDLE_PI_RESERVED) {
    auto It = std::find_if(Structures_.begin(), Structures_.end(),
                           [&](const SmbiosStructure &S) { return S.Handle == *SmbiosHandle; });
    if (It == Structures_.end()) {
      return Finish(EFI_NOT_FOUND);
    }
    // With handles 1, 2, 3 stored in that order, passing 2 starts at index 2, the structure with
    // handle 3.
    Start = static_cast<std::size_t>(It - Structures_.begin()) + 1;
  }
  for (std::size_t I = Start; I < Structures_.size(); ++I) {
    SmbiosStructure &S = Structures_[I];
    if (Type != nullptr && S.Type() != *Type) {
      continue;
    }
    *SmbiosHandle = S.Handle;
    *Record = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(S.Bytes.data());
    if (ProducerHandle != nullptr) {
      *ProducerHandle = S.ProducerHandle;
    }
    return Finish(EFI_SUCCESS);
  }
  *SmbiosHandle = SMBIOS_HANDLE_PI_RESERVED;
  return Finish(EFI_NOT_FOUND);
}

std::vector<SmbiosStructure> SmbiosTable::StructuresOfType(EFI_SMBIOS_TYPE Type) const {
  std::vector<SmbiosStructure> Out;
  std::copy_if(Structures_.begin(), Structures_.end(), std::back_inserter(Out),
               [Type](const SmbiosStructure &S) { return S.Type() == Type; });
  return Out;
}

// Joins the stored structures in order, adds the end structure, then puts the entry point in
// front, because its size field and checksum depend on the finished table.
std::vector<UINT8> SmbiosTable::DmiDump() const {
  // SMBIOS 3.0 entry point, SMBIOS specification section 5.2.2.
  constexpr std::size_t kEntryPointLength = 0x18;
  constexpr std::size_t kTableOffset = 32;
  std::vector<UINT8> Table;
  for (const SmbiosStructure &S : Structures_) {
    Table.insert(Table.end(), S.Bytes.begin(), S.Bytes.end());
  }
  EFI_SMBIOS_HANDLE EndHandle = FreeHandle();
  // The end structure needs a handle even when the table has none left.
  if (EndHandle == kNoHandle) {
    EndHandle = kLastUsableHandle;
  }
  // Handle bytes go low byte first. Length is 4, and the two trailing zeros are the empty string
  // set, so the end structure takes 6 bytes.
  const UINT8 End[] = {SMBIOS_TYPE_END_OF_TABLE,           4, static_cast<UINT8>(EndHandle & 0xFF),
                       static_cast<UINT8>(EndHandle >> 8), 0, 0};
  Table.insert(Table.end(), std::begin(End), std::end(End));

  // Zero-filled, so bytes 24 to 31 between entry point and table are padding.
  std::vector<UINT8> Out(kTableOffset + Table.size(), 0);
  std::memcpy(Out.data(), "_SM3_", 5);
  Out[6] = kEntryPointLength;
  Out[7] = 3;  // SMBIOS major version
  Out[8] = 0;  // minor version
  Out[9] = 1;  // docrev
  Out[10] = 1; // entry point revision: 3.0 entry point
  // Includes the end structure: one 9-byte structure gives 15.
  const UINT32 MaxSize = static_cast<UINT32>(Table.size());
  std::memcpy(&Out[12], &MaxSize, sizeof(MaxSize));
  const UINT64 Address = kTableOffset;
  std::memcpy(&Out[16], &Address, sizeof(Address));
  // The checksum byte Out[5] is still 0 while summing, so all other fields must be set first. A
  // sum of 0xE0 stores 0x20, which brings the 24 bytes to 0 modulo 256.
  UINT8 Sum = 0;
  for (std::size_t I = 0; I < kEntryPointLength; ++I) {
    Sum = static_cast<UINT8>(Sum + Out[I]);
  }
  Out[5] = static_cast<UINT8>(0x100 - Sum);
  std::copy(Table.begin(), Table.end(), Out.begin() + kTableOffset);
  return Out;
}

void SmbiosTable::WriteDmiDump(const std::filesystem::path &Path) const {
  const std::vector<UINT8> Bytes = DmiDump();
  std::ofstream File(Path, std::ios::binary | std::ios::trunc);
  File.write(reinterpret_cast<const char *>(Bytes.data()),
             static_cast<std::streamsize>(Bytes.size()));
  File.close();
  // Checked after close, which flushes, so a failed open, write or flush ends up in this one test.
  if (!File) {
    throw std::runtime_error("cannot write SMBIOS table file " + Path.string());
  }
}

} // namespace hostfw
