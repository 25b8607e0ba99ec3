// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "HostFirmware/PlatformSettings.h"

#include <fmt/format.h>

#include "HostFirmware/Internal/Stubs.h"

namespace hostfw {
namespace {

PlatformSettings *gCurrentSettings = nullptr;

constexpr std::size_t kPositions = sizeof(PLATFORM_SETTINGS_PROTOCOL) / sizeof(void *);
// The table is filled as an array of pointers, so a changed layout has to stop the build here.
static_assert(kPositions == 21, "positions 0-20");

} // namespace

struct PlatformSettings::StubTag {
  static void Record(unsigned Position) {
    if (gCurrentSettings != nullptr) {
      TraceLog::ActorScope Scope(gCurrentSettings->Trace_, Actor::Driver);
      gCurrentSettings->Trace_.Record(
          UnexpectedCall{"PlatformSettings", Position, fmt::format("Position {}", Position)});
    }
  }
};

PlatformSettings::PlatformSettings(TraceLog &Trace)
    : Trace_(Trace), Protocol_{}, Previous_(gCurrentSettings) {
  // Stubs go into all 21 positions first; the two real functions then replace theirs, so this
  // order matters.
  detail::FillWithStubs<StubTag, kPositions>(&Protocol_);
  Protocol_.GetSetting = &GetSettingThunk;
  Protocol_.SetSetting = &SetSettingThunk;
  gCurrentSettings = this;
}

PlatformSettings::~PlatformSettings() {
  if (gCurrentSettings == this) {
    gCurrentSettings = Previous_;
  }
}

UINT8 PlatformSettings::Get(UINT32 Id) const {
  const auto It = Values_.find(Id);
  return It == Values_.end() ? 0 : It->second;
}

UINT8 EFIAPI PlatformSettings::GetSettingThunk(UINT32 Id) {
  if (gCurrentSettings == nullptr) {
    return 0;
  }
  TraceLog::ActorScope Scope(gCurrentSettings->Trace_, Actor::Driver);
  return gCurrentSettings->GetSetting(Id);
}

EFI_STATUS EFIAPI PlatformSettings::SetSettingThunk(UINT32 Id, UINT8 Value) {
  if (gCurrentSettings == nullptr) {
    return EFI_UNSUPPORTED;
  }
  TraceLog::ActorScope Scope(gCurrentSettings->Trace_, Actor::Driver);
  return gCurrentSettings->SetSetting(Id, Value);
}

// A scripted answer replaces the stored value for this one call only. The counter is raised before
// the lookup, which makes the first call number 1.
UINT8 PlatformSettings::GetSetting(UINT32 Id) {
  const auto Answer = GetAnswers_.find(++GetCalls_);
  const UINT8 Value = Answer != GetAnswers_.end() ? Answer->second : Get(Id);
  Trace_.Record(SettingRead{Id, Value});
  return Value;
}

EFI_STATUS PlatformSettings::SetSetting(UINT32 Id, UINT8 Value) {
  const auto Failure = FailSetCalls_.find(++SetCalls_);
  if (Failure != FailSetCalls_.end()) {
    Trace_.Record(SettingWrite{Id, Value, Failure->second});
    return Failure->second;
  }
  Values_[Id] = Value;
  // Unlike a per-call failure, SetStatus_ is reported after the value is already stored.
  Trace_.Record(SettingWrite{Id, Value, SetStatus_});
  return SetStatus_;
}

} // namespace hostfw
