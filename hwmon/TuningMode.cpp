/*
 * Keeps the tuning mode in the cached setup variable and the two overclocking bytes in step with
 * each other. Setting a mode stores it first and applies it second, because the mirroring step
 * reads the mode back from the cache. The byte values last applied or seen stay in mRemembered;
 * the change check compares the cache with them and switches the mode to custom when either
 * differs.
 */
#include "hwmon/TuningMode.h"

#include "engine/forms/PageSubmit.h"
#include "hwmon/HwmonVariables.h"

namespace {

constexpr UINT8 NOT_REMEMBERED = 0xFF;

struct REMEMBERED_TUNING {
  UINT8 Mode;
  UINT8 Byte20;
  UINT8 Byte15;
};
// All three fields at 0xFF mean that no snapshot exists yet; the first check then takes one
// instead of seeing a change.
REMEMBERED_TUNING mRemembered = {NOT_REMEMBERED, NOT_REMEMBERED, NOT_REMEMBERED};

// The overclocking bytes 20 and 15 of each mode; custom keeps them.
struct MODE_MIRROR {
  UINT8 Byte20;
  UINT8 Byte15;
};
// Indexed by mode, without a row for custom, so callers test the mode first. Mode 2 gives byte 20
// = 0 and byte 15 = 1.
constexpr MODE_MIRROR MODE_MIRRORS[TUNING_MODE_CUSTOM] = {{1, 0}, {0, 0}, {0, 1}};

BOOLEAN FindTuningVariables(CACHED_VARIABLE *Setup, CACHED_VARIABLE *Oc) {
  return FindCachedVariable(SETUP_VARIABLE_NAME, &gSetupVariableGuid, Setup) &&
         Setup->Size > SETUP_TUNING_MODE &&
         FindCachedVariable(OC_SETTINGS_VARIABLE_NAME, &gOcSettingsVariableGuid, Oc);
}

}  // namespace

EFI_STATUS EFIAPI GetSystemTuningMode(UINT8 *Mode, UINT8 *Count) {
  CACHED_VARIABLE Setup;
  if (!FindCachedVariable(SETUP_VARIABLE_NAME, &gSetupVariableGuid, &Setup) || Setup.Size <= SETUP_TUNING_MODE) {
    return EFI_NOT_READY;
  }
  if (Mode != NULL) {
    *Mode = CachedByte(&Setup, SETUP_TUNING_MODE);
  }
  if (Count != NULL) {
    *Count = TUNING_MODE_COUNT;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetSystemTuningMode(UINT8 Mode) {
  CACHED_VARIABLE Setup;
  if (!FindCachedVariable(SETUP_VARIABLE_NAME, &gSetupVariableGuid, &Setup) || Setup.Size <= SETUP_TUNING_MODE) {
    return EFI_NOT_READY;
  }
  if (Mode >= TUNING_MODE_COUNT) {
    return EFI_INVALID_PARAMETER;
  }
  // Choosing the current mode again must not ask for a reset.
  if (CachedByte(&Setup, SETUP_TUNING_MODE) == Mode) {
    return EFI_SUCCESS;
  }
  SetCachedByte(&Setup, SETUP_TUNING_MODE, Mode);
  ApplySystemTuningMode();
  // The memory settings take effect at the next boot.
  gResetRequired = 1;
  return EFI_SUCCESS;
}

VOID ApplySystemTuningMode(VOID) {
  CACHED_VARIABLE Setup, Oc;
  if (!FindTuningVariables(&Setup, &Oc)) {
    return;
  }
  UINT8 Mode = CachedByte(&Setup, SETUP_TUNING_MODE);
  if (Mode < TUNING_MODE_CUSTOM) {
    SetCachedByte(&Oc, OC_SETTINGS_BYTE_20, MODE_MIRRORS[Mode].Byte20);
    SetCachedByte(&Oc, OC_SETTINGS_BYTE_15, MODE_MIRRORS[Mode].Byte15);
  }
  // Done for custom too. Without it the next check would take the bytes just mirrored here for a
  // change made elsewhere.
  mRemembered.Byte20 = CachedByte(&Oc, OC_SETTINGS_BYTE_20);
  mRemembered.Byte15 = CachedByte(&Oc, OC_SETTINGS_BYTE_15);
}

VOID RememberOcSettings(VOID) {
  CACHED_VARIABLE Setup, Oc;
  if (!FindTuningVariables(&Setup, &Oc)) {
    return;
  }
  mRemembered.Mode = CachedByte(&Setup, SETUP_TUNING_MODE);
  mRemembered.Byte20 = CachedByte(&Oc, OC_SETTINGS_BYTE_20);
  mRemembered.Byte15 = CachedByte(&Oc, OC_SETTINGS_BYTE_15);
}

VOID CheckOcSettingsChanged(VOID) {
  CACHED_VARIABLE Setup, Oc;
  if (!FindTuningVariables(&Setup, &Oc)) {
    return;
  }
  if (mRemembered.Mode == NOT_REMEMBERED && mRemembered.Byte20 == NOT_REMEMBERED &&
      mRemembered.Byte15 == NOT_REMEMBERED) {
    RememberOcSettings();
  }
  if (CachedByte(&Oc, OC_SETTINGS_BYTE_20) != mRemembered.Byte20 ||
      CachedByte(&Oc, OC_SETTINGS_BYTE_15) != mRemembered.Byte15) {
    SetCachedByte(&Setup, SETUP_TUNING_MODE, TUNING_MODE_CUSTOM);
    mRemembered.Mode = TUNING_MODE_CUSTOM;
  }
}
