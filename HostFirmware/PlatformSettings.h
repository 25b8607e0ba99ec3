// SPDX-License-Identifier: BSD-2-Clause-Patent
// The settings store behind PLATFORM_SETTINGS_PROTOCOL: GetSetting (position
// 6) and SetSetting (position 20) work on a map of 8-bit values (unset reads
// 0); every other position records an unexpected call.
#pragma once

#include <cstdint>
#include <map>

#include "HostFirmware/Trace.h"
#include "Protocol/PlatformSettings.h"

namespace hostfw {

class PlatformSettings {
public:
  // The functions take no instance pointer, so calls arriving through the
  // table go to the most recently constructed live PlatformSettings.
  explicit PlatformSettings(TraceLog &Trace);
  ~PlatformSettings();
  PlatformSettings(const PlatformSettings &) = delete;
  PlatformSettings &operator=(const PlatformSettings &) = delete;

  PLATFORM_SETTINGS_PROTOCOL *Protocol() { return &Protocol_; }

  // Initial values (before the boot) and final values (after it).
  void Set(UINT32 Id, UINT8 Value) { Values_[Id] = Value; }
  UINT8 Get(UINT32 Id) const;
  bool IsSet(UINT32 Id) const { return Values_.count(Id) != 0; }
  const std::map<UINT32, UINT8> &Values() const { return Values_; }

  // What SetSetting returns (EFI_SUCCESS unless set); the value is stored regardless.
  void SetSetSettingStatus(EFI_STATUS Status) { SetStatus_ = Status; }
  // A settings service gone wrong, one call at a time (1-based call numbers
  // per function): SetSetting call N answers Status and stores nothing;
  // GetSetting call N answers Value whatever is stored.
  void FailSetSettingCall(std::uint64_t N, EFI_STATUS Status = EFI_DEVICE_ERROR) {
    FailSetCalls_[N] = Status;
  }
  void AnswerGetSettingCall(std::uint64_t N, UINT8 Value) { GetAnswers_[N] = Value; }
  std::uint64_t GetSettingCount() const { return GetCalls_; }
  std::uint64_t SetSettingCount() const { return SetCalls_; }

  UINT8 GetSetting(UINT32 Id);
  EFI_STATUS SetSetting(UINT32 Id, UINT8 Value);

private:
  static UINT8 EFIAPI GetSettingThunk(UINT32 Id);
  static EFI_STATUS EFIAPI SetSettingThunk(UINT32 Id, UINT8 Value);
  struct StubTag; // records calls of the positions the service does not offer

  TraceLog &Trace_;
  PLATFORM_SETTINGS_PROTOCOL Protocol_;
  std::map<UINT32, UINT8> Values_;
  EFI_STATUS SetStatus_ = EFI_SUCCESS;
  std::map<std::uint64_t, EFI_STATUS> FailSetCalls_;
  std::map<std::uint64_t, UINT8> GetAnswers_;
  std::uint64_t GetCalls_ = 0;
  std::uint64_t SetCalls_ = 0;
  PlatformSettings *Previous_;
};

} // namespace hostfw
