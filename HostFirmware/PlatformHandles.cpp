// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's handle database: handles, the protocols on them, and the
// lookups the driver and other components make.
#include "HostFirmware/Platform.h"

#include "HostFirmware/Internal/PlatformRecords.h"

namespace hostfw {

// ---- Handle database

EFI_HANDLE Platform::NewHandle() {
  // Tokens count up from kHandleTokenBase + 1 by position, so Handles_ must keep its order for
  // FindHandle to work.
  auto Record = std::make_unique<HandleRecord>();
  Record->Token = reinterpret_cast<EFI_HANDLE>(kHandleTokenBase + Handles_.size() + 1);
  Handles_.push_back(std::move(Record));
  return Handles_.back()->Token;
}

// Reverses NewHandle's numbering: base + 1 is the first record. Null and values outside the range
// given out yield null without being dereferenced.
Platform::HandleRecord *Platform::FindHandle(EFI_HANDLE Handle) const {
  const auto Value = reinterpret_cast<std::uint64_t>(Handle);
  if (Value <= kHandleTokenBase || Value - kHandleTokenBase > Handles_.size()) {
    return nullptr;
  }
  return Handles_[Value - kHandleTokenBase - 1].get();
}

bool Platform::IsHandle(EFI_HANDLE Handle) const {
  return FindHandle(Handle) != nullptr;
}

// Applies to every later install of this protocol, by the firmware as well as the driver. For a
// GUID added twice, the first status wins.
void Platform::FailInstallProtocol(const EFI_GUID &Protocol, EFI_STATUS Status) {
  InstallFailures_.emplace_back(Protocol, Status);
}

// Adds a protocol to an existing handle, or to a new one when *Handle is null. All refusals come
// before the database changes, so a failed call leaves *Handle as it was and creates no handle.
EFI_STATUS Platform::BsInstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  // The new-handle flag is taken now, since *Handle is overwritten on success.
  ProtocolInstalled Entry{Protocol ? *Protocol : EFI_GUID{}, Handle ? *Handle : nullptr, Interface,
                          Handle != nullptr && *Handle == nullptr, EFI_SUCCESS};
  // Every return goes through here, so each call leaves exactly one trace entry with its final
  // status.
  auto Finish = [&](EFI_STATUS Status) {
    Entry.Status = Status;
    Trace_.Record(Entry);
    return Status;
  };
  if (Handle == nullptr || Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  for (const auto &[Guid, Status] : InstallFailures_) {
    if (SameGuid(Guid, *Protocol)) {
      return Finish(Status);
    }
  }
  HandleRecord *Record = nullptr;
  if (*Handle != nullptr) {
    Record = FindHandle(*Handle);
    if (Record == nullptr) {
      return Finish(EFI_INVALID_PARAMETER);
    }
    // A handle carries a given GUID at most once, which is what lets BsHandleProtocol stop at its
    // first match.
    for (const auto &P : Record->Protocols) {
      if (SameGuid(P.first, *Protocol)) {
        return Finish(EFI_INVALID_PARAMETER); // already on this handle
      }
    }
  } else {
    Record = FindHandle(NewHandle());
  }
  Record->Protocols.emplace_back(*Protocol, Interface);
  // Remembers which image installed what on which handle; installs made as firmware are not
  // listed.
  if (Trace_.CurrentActor() == Actor::Driver && RunningImage_ != nullptr) {
    DriverProtocols_.push_back({RunningImage_, Record->Token, *Protocol});
  }
  *Handle = Record->Token;
  // For a new handle the entry still holds the null passed in, so the token is filled in before
  // tracing.
  Entry.Handle = Record->Token;
  return Finish(EFI_SUCCESS);
}

// *Interface is cleared up front, so every failure with a usable pointer leaves null there. An
// unknown handle gives EFI_INVALID_PARAMETER, a known handle without the protocol EFI_UNSUPPORTED.
EFI_STATUS Platform::BsHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                      VOID **Interface) {
  ProtocolLocated Entry{Protocol ? *Protocol : EFI_GUID{}, Handle, nullptr, EFI_SUCCESS};
  if (Interface != nullptr) {
    *Interface = nullptr;
  }
  HandleRecord *Record = FindHandle(Handle);
  if (Protocol == nullptr || Interface == nullptr || Record == nullptr) {
    Entry.Status = EFI_INVALID_PARAMETER;
  } else {
    Entry.Status = EFI_UNSUPPORTED;
    for (const auto &P : Record->Protocols) {
      if (SameGuid(P.first, *Protocol)) {
        *Interface = P.second;
        Entry.Interface = P.second;
        Entry.Status = EFI_SUCCESS;
        break;
      }
    }
  }
  Trace_.Record(Entry);
  return Entry.Status;
}

// Finds the first match in handle creation order, then in install order on that handle. A
// registration key adds a fault to the trace and leaves the status at EFI_NOT_FOUND.
EFI_STATUS Platform::BsLocateProtocol(const EFI_GUID *Protocol, VOID *Registration,
                                      VOID **Interface) {
  ProtocolLocated Entry{Protocol ? *Protocol : EFI_GUID{}, nullptr, nullptr, EFI_NOT_FOUND};
  if (Interface != nullptr) {
    *Interface = nullptr;
  }
  if (Protocol == nullptr || Interface == nullptr) {
    Entry.Status = EFI_INVALID_PARAMETER;
  } else if (Registration != nullptr) {
    // Only RegisterProtocolNotify hands out registration keys, and it is not offered.
    Trace_.Record(Fault{"LocateProtocol with a registration key no RegisterProtocolNotify made"});
  } else {
    for (const auto &Record : Handles_) {
      for (const auto &P : Record->Protocols) {
        // The loops run on after a match; the status test keeps a later handle from replacing the
        // first interface.
        if (Entry.Status != EFI_SUCCESS && SameGuid(P.first, *Protocol)) {
          *Interface = P.second;
          Entry.Interface = P.second;
          Entry.Status = EFI_SUCCESS;
        }
      }
    }
  }
  Trace_.Record(Entry);
  return Entry.Status;
}

// Null means not found, but also a protocol that was installed with a null interface.
void *Platform::LocateProtocol(const EFI_GUID &Protocol) {
  TraceLog::ActorScope Scope(Trace_, Actor::Firmware);
  void *Interface = nullptr;
  BsLocateProtocol(&Protocol, nullptr, &Interface);
  return Interface;
}

// Pass a null Handle to have one created. The result is the handle used, or null if the install
// was refused, as for a duplicate or a failure set by FailInstallProtocol.
EFI_HANDLE Platform::InstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol, void *Interface) {
  TraceLog::ActorScope Scope(Trace_, Actor::Firmware);
  if (EFI_ERROR(BsInstallProtocolInterface(&Handle, &Protocol, EFI_NATIVE_INTERFACE, Interface))) {
    return nullptr;
  }
  return Handle;
}

// Lists each handle once, in creation order.
std::vector<EFI_HANDLE> Platform::HandlesWithProtocol(const EFI_GUID &Protocol) const {
  std::vector<EFI_HANDLE> Out;
  for (const auto &Record : Handles_) {
    for (const auto &P : Record->Protocols) {
      if (SameGuid(P.first, Protocol)) {
        Out.push_back(Record->Token);
        break;
      }
    }
  }
  return Out;
}

// Returns a copy, so later installs do not affect it. An unknown handle gives an empty list, the
// same as a handle without protocols.
std::vector<std::pair<EFI_GUID, void *>> Platform::ProtocolsOn(EFI_HANDLE Handle) const {
  const HandleRecord *Record = FindHandle(Handle);
  return Record ? Record->Protocols : std::vector<std::pair<EFI_GUID, void *>>{};
}

} // namespace hostfw
