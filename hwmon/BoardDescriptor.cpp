/*
 * Supplies the setup pages with the board's live readings and the texts made from them, through
 * the callbacks gathered in gBoardDescriptor. A request for an information text runs from
 * GetSystemInfoText through HardwareValue to GetHardwareValue, which asks a firmware protocol, and
 * the number then goes to one of the Format helpers. Protocols are located anew at each reading,
 * so nothing read is kept here. A reading that fails becomes 0 rather than an error, and the texts
 * are built from that 0. Texts live in pool buffers of INFO_TEXT_CHARS characters that pass to the
 * caller through *Text.
 */
#include "hwmon/BoardDescriptor.h"

#include "hwmon/CurrentValueTexts.h"
#include "hwmon/FirmwareIdentity.h"
#include "hwmon/HwmonVariables.h"
#include "hwmon/StorageTexts.h"
#include "hwmon/TuningMode.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/BoardSensors.h"

namespace {

// Together with IgnoreByte this fills a descriptor slot the board has no item for, so a caller
// finds a callable function there and not a null pointer.
BOOLEAN EFIAPI NoOptionalItemValue(VOID) { return FALSE; }
UINTN EFIAPI IgnoreByte(UINT8 Value) { return 0; }

// Longest brand string left on one line; from 38 characters on, FormatBrand looks for a place to
// break it.
constexpr UINTN BRAND_LINE_CHARS = 37;
// Millivolts, compared with a strict "greater than": 1630 is shown plain, 1631 with the warning.
constexpr UINT32 VCORE_WARN_ABOVE = 1630;
// Whole degrees, compared after the tenths are cut off: a sensor value of 849 becomes 84 and stays
// plain, 850 becomes 85 and warns.
constexpr UINT32 CPU_TEMPERATURE_WARN_ABOVE = 84;
constexpr UINT32 BOARD_TEMPERATURE_WARN_ABOVE = 59;
constexpr UINT32 MEMORY_VOLTAGE_WARN_ABOVE = 2000;
// Each rail may stray 10 percent from its nominal value, here 3300 - 330 and 3300 + 330. The
// limits themselves still count as good.
constexpr UINT32 RAIL_3V3_LOW = 2970, RAIL_3V3_HIGH = 3630;
constexpr UINT32 RAIL_5V_LOW = 4500, RAIL_5V_HIGH = 5500;
constexpr UINT32 RAIL_12V_LOW = 10800, RAIL_12V_HIGH = 13200;
constexpr UINT32 SPEED_LIMIT_STEP = 100;

// The fan speed codes of hardware values 14-19.
constexpr UINT16 FAN_SENSOR_CODES[] = {SENSOR_CPU_FAN, SENSOR_CHASSIS_FAN, 0, 0, 0, 0};

// The cast is unchecked, so T has to be the interface type that belongs to Guid. NULL means the
// protocol is not there, and callers test for it.
template <typename T>
T *Locate(const EFI_GUID &Guid) {
  VOID *Interface = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&Guid, NULL, &Interface))) {
    return NULL;
  }
  return static_cast<T *>(Interface);
}

// Voltage picks which of the interface's two functions gets the code. A missing interface, a
// missing function and a failed call all end as 0, so a caller cannot tell them from a true zero.
UINT64 SensorReading(UINT16 Code, BOOLEAN Voltage) {
  BOARD_SENSOR_INTERFACE *Sensors = Locate<BOARD_SENSOR_INTERFACE>(gBoardSensorGuid);
  if (Sensors == NULL) {
    return 0;
  }
  UINT32 Value = 0;
  // Starts as an error so that a missing function pointer, where no call is made, also leads to 0.
  EFI_STATUS Status = EFI_UNSUPPORTED;
  if (Voltage && Sensors->GetVoltage != NULL) {
    Status = Sensors->GetVoltage(Code, &Value);
  } else if (!Voltage && Sensors->GetReading != NULL) {
    Status = Sensors->GetReading(Code, &Value);
  }
  return EFI_ERROR(Status) ? 0 : Value;
}

// Dropping the status loses nothing: GetHardwareValue reports trouble only by leaving the value 0.
UINT64 HardwareValue(UINTN Index) {
  UINT64 Value = 0;
  GetHardwareValue(Index, &Value);
  return Value;
}

// "%d.%03d V" of millivolts, with the warning in front when asked.
VOID FormatVolts(CHAR16 *Text, UINT64 Millivolts, BOOLEAN Warn) {
  SPrint(Text, INFO_TEXT_CHARS, Warn ? HWMON_WARN u"%d.%03d V" : u"%d.%03d V", (UINT32)(Millivolts / 1000),
         (UINT32)(Millivolts % 1000));
}

VOID FormatDegrees(CHAR16 *Text, UINT64 Degrees, BOOLEAN Warn) {
  SPrint(Text, INFO_TEXT_CHARS, Warn ? HWMON_WARN u"%d\u00B0C" : u"%d\u00B0C", (UINT32)Degrees);
}

// Thousandths as a ratio: the fraction keeps its leading zeros and drops
// its trailing ones (36,050 is "36.05x").
VOID FormatRatio(CHAR16 *Text, UINT64 Thousandths) {
  UINT32 Whole = (UINT32)(Thousandths / 1000);
  UINT32 Fraction = (UINT32)(Thousandths % 1000);
  // A whole ratio gets no decimal point: 36,000 is "36x". It also keeps 0 out of the loop below,
  // which would never end, since 0 % 10 stays 0.
  if (Fraction == 0) {
    SPrint(Text, INFO_TEXT_CHARS, u"%dx", Whole);
    return;
  }
  // Counts the digits still to print, so the precision restores the leading zeros lost in the
  // number. For 35,250 the fraction 250 becomes 25 with Digits 2, giving "35.25x"; for 8,005
  // nothing is dropped and Digits stays 3, giving "8.005x".
  UINTN Digits = 3;
  while (Fraction % 10 == 0) {
    Fraction /= 10;
    Digits--;
  }
  SPrint(Text, INFO_TEXT_CHARS, u"%d.%.*dx", Whole, Digits, Fraction);
}

VOID FormatBrand(CHAR16 *Text) {
  // Leaves an empty text for the early return when no brand can be had.
  Text[0] = 0;
  PROCESSOR_BRAND_INTERFACE *Brand = Locate<PROCESSOR_BRAND_INTERFACE>(gProcessorBrandGuid);
  PROCESSOR_BRAND_RECORD *Record = NULL;
  if (Brand == NULL || Brand->GetBrand == NULL || EFI_ERROR(Brand->GetBrand(Brand, 0, &Record)) ||
      Record == NULL || Record->Brand == NULL) {
    return;
  }
  SPrint(Text, INFO_TEXT_CHARS, u"%a", Record->Brand);
  UINTN Length = StrLen(Text);
  if (Length <= BRAND_LINE_CHARS) {
    return;
  }
  // Two lines: break at the last blank of the first 38 characters.
  for (UINTN Index = BRAND_LINE_CHARS + 1; Index-- > 0;) {
    // Index runs from 37 down to 0, which is inside the string because Length is at least 38 here.
    // The line feed takes the blank's place, so the text grows no longer. With no blank in that
    // range the text stays on one line.
    if (Text[Index] == u' ') {
      Text[Index] = u'\n';
      return;
    }
  }
}

// A fan speed: N/A when stopped, a warning at or below a set low limit.
VOID FormatFanSpeed(CHAR16 *Text, UINT64 Rpm, UINT8 LimitByte) {
  // The byte counts steps of 100 RPM from 100 up, and byte 0 stands for no limit. Byte 5 gives
  // 600: a fan at 600 RPM warns, one at 601 does not.
  UINT64 Limit = ((UINT64)LimitByte + 1) * SPEED_LIMIT_STEP;
  if (Rpm == 0) {
    SPrint(Text, INFO_TEXT_CHARS, HWMON_NORMAL u"N/A");
  } else if (Limit == SPEED_LIMIT_STEP || Rpm > Limit) {
    SPrint(Text, INFO_TEXT_CHARS, u"%d RPM", (UINT32)Rpm);
  } else {
    SPrint(Text, INFO_TEXT_CHARS, HWMON_WARN u"%d RPM", (UINT32)Rpm);
  }
}

// Gate for GetSystemInfoText: 18 to 20 and anything from 22 up have no text. Keep it in step with
// the switch there, because an index let through without its own case is treated as a fan row.
BOOLEAN HasInfoText(UINTN Index) { return Index <= 17 || Index == 21; }

}  // namespace

// The values are matched to the fields by position. The size check in the header notices a changed
// field count but not two counts that have changed places, so compare with the struct when
// editing.
BOARD_DESCRIPTOR gBoardDescriptor = {
    5, 3, 3, GetHardwareValue, 2, 2, GetDimmText, GetSystemInfoText, 2, GetSystemTuningMode, SetSystemTuningMode,
    STORAGE_ENTRY_COUNT, GetStorageText, 0, NoOptionalItemValue, IgnoreByte, HasCurrentValueText,
    GetCurrentValueText,
};

// Answers EFI_SUCCESS on all paths. Indexes without a source (6, 9 and those above 19) give 0,
// just as a failed reading does, and a null Value is accepted and ignored.
EFI_STATUS EFIAPI GetHardwareValue(UINTN Index, UINT64 *Value) {
  if (Value == NULL) {
    return EFI_SUCCESS;
  }
  *Value = 0;
  switch (Index) {
    case HW_PROCESSOR_MHZ:
    case HW_REFERENCE_CLOCK:
    case HW_RATIO:
    case HW_MEMORY_MHZ:
    case HW_MEMORY_MB: {
      // One record serves all five indexes; the last arm of the selection below is HW_MEMORY_MB.
      const PROCESSOR_INFORMATION *Info = Locate<PROCESSOR_INFORMATION>(gProcessorInformationGuid);
      if (Info != NULL) {
        *Value = Index == HW_PROCESSOR_MHZ     ? Info->ProcessorMhz
                 : Index == HW_REFERENCE_CLOCK ? Info->ReferenceClock
                 : Index == HW_RATIO           ? Info->Ratio
                 : Index == HW_MEMORY_MHZ      ? Info->MemoryMhz
                                               : Info->MemoryMb;
      }
      break;
    }
    case HW_VCORE:
      *Value = SensorReading(SENSOR_VCORE, TRUE);
      break;
    // Both temperature readings come in tenths of a degree and are cut to whole degrees: 457
    // becomes 45.
    case HW_CPU_TEMPERATURE:
      *Value = SensorReading(SENSOR_CPU_TEMPERATURE, FALSE) / 10;
      break;
    case HW_BOARD_TEMPERATURE:
      *Value = SensorReading(SENSOR_BOARD_TEMPERATURE, FALSE) / 10;
      break;
    // Memory voltage has a protocol of its own and does not go through SensorReading.
    case HW_MEMORY_VOLTAGE: {
      VOLTAGE_READOUT_INTERFACE *Memory = Locate<VOLTAGE_READOUT_INTERFACE>(gMemoryVoltageGuid);
      UINT32 Millivolts = 0;
      if (Memory != NULL && Memory->GetVoltage != NULL && !EFI_ERROR(Memory->GetVoltage(&Millivolts))) {
        *Value = Millivolts;
      }
      break;
    }
    case HW_12V:
      *Value = SensorReading(SENSOR_12V, TRUE);
      break;
    case HW_5V:
      *Value = SensorReading(SENSOR_5V, TRUE);
      break;
    case HW_3V3:
      *Value = SensorReading(SENSOR_3V3, TRUE);
      break;
    default:
      // The range check keeps the table index within 0 to 5, as 14 maps to 0 and 19 to 5.
      if (Index >= HW_CPU_FAN && Index <= HW_FAN_LAST) {
        // Code 0 marks a fan without a sensor. Indexes 16 to 19 therefore read 0 without any
        // protocol call.
        UINT16 Code = FAN_SENSOR_CODES[Index - HW_CPU_FAN];
        *Value = Code != 0 ? SensorReading(Code, FALSE) : 0;
      }
      break;
  }
  return EFI_SUCCESS;
}

// *Text must be null or a pool buffer when this is called, because the old text is freed before
// the new one is made. The caller owns the result.
EFI_STATUS EFIAPI GetSystemInfoText(UINTN Index, CHAR16 **Text, UINT64 *RawValue) {
  if (Text == NULL) {
    return EFI_SUCCESS;
  }
  CACHED_VARIABLE Setup, Turvo;
  // Both lookups have to stay ahead of FreeAndClear, or a failed one would cost the caller the
  // text it already shows.
  if (!FindCachedVariable(SETUP_VARIABLE_NAME, &gSetupVariableGuid, &Setup) ||
      !FindCachedVariable(TURVO_VARIABLE_NAME, &gSetupVariableGuid, &Turvo)) {
    return EFI_SUCCESS;
  }
  FreeAndClear(Text);
  if (!HasInfoText(Index)) {
    return EFI_SUCCESS;
  }
  // Zeroed memory makes the buffer a valid empty string even if the helper below writes nothing
  // into it.
  CHAR16 *Out = static_cast<CHAR16 *>(AllocateZeroPool(INFO_TEXT_CHARS * sizeof(CHAR16)));
  // The status does not tell of the failed allocation; the sign of it is that *Text is null.
  if (Out == NULL) {
    return EFI_SUCCESS;
  }
  *Text = Out;
  switch (Index) {
    case 0:
      SPrint(Out, INFO_TEXT_CHARS, u"%a    BIOS Ver. %a%a", FIRMWARE_MODEL_NAME, FIRMWARE_VERSION_MAJOR,
             FIRMWARE_VERSION_MINOR);
      break;
    case 1:
      FormatBrand(Out);
      break;
    case 2:
      SPrint(Out, INFO_TEXT_CHARS, u"%d MHz", (UINT32)HardwareValue(HW_PROCESSOR_MHZ));
      break;
    case 3: {
      // The clock is kept in tenths of a megahertz: 998 is shown as "99.8 MHz".
      UINT64 Tenths = HardwareValue(HW_REFERENCE_CLOCK);
      SPrint(Out, INFO_TEXT_CHARS, u"%d.%d MHz", (UINT32)(Tenths / 10), (UINT32)(Tenths % 10));
      break;
    }
    case 4:
      FormatRatio(Out, HardwareValue(HW_RATIO));
      break;
    case 5: {
      UINT64 Millivolts = HardwareValue(HW_VCORE);
      FormatVolts(Out, Millivolts, Millivolts > VCORE_WARN_ABOVE);
      break;
    }
    case 6: {
      UINT64 Degrees = HardwareValue(HW_CPU_TEMPERATURE);
      FormatDegrees(Out, Degrees, Degrees > CPU_TEMPERATURE_WARN_ABOVE);
      break;
    }
    case 7: {
      UINT64 Degrees = HardwareValue(HW_BOARD_TEMPERATURE);
      FormatDegrees(Out, Degrees, Degrees > BOARD_TEMPERATURE_WARN_ABOVE);
      break;
    }
    case 8:
      SPrint(Out, INFO_TEXT_CHARS, u"%d MB (DDR4 %dMHz)", (UINT32)HardwareValue(HW_MEMORY_MB),
             (UINT32)HardwareValue(HW_MEMORY_MHZ));
      break;
    case 9:
      SPrint(Out, INFO_TEXT_CHARS, u"%d MHz", (UINT32)HardwareValue(HW_MEMORY_MHZ));
      break;
    case 10: {
      UINT64 Millivolts = HardwareValue(HW_MEMORY_VOLTAGE);
      FormatVolts(Out, Millivolts, Millivolts > MEMORY_VOLTAGE_WARN_ABOVE);
      break;
    }
    case 11:
      // No reading stands behind this row; it shows "0.000 V".
      FormatVolts(Out, 0, FALSE);
      break;
    case 12:
      SPrint(Out, INFO_TEXT_CHARS, u"%d MB", (UINT32)HardwareValue(HW_MEMORY_MB));
      break;
    case 13: {
      // The rails are checked on both sides, so a failed reading, being 0, shows with the warning.
      // The processor and memory voltages have only an upper limit and show 0 plain.
      UINT64 Millivolts = HardwareValue(HW_3V3);
      FormatVolts(Out, Millivolts, Millivolts < RAIL_3V3_LOW || Millivolts > RAIL_3V3_HIGH);
      break;
    }
    case 14: {
      UINT64 Millivolts = HardwareValue(HW_5V);
      FormatVolts(Out, Millivolts, Millivolts < RAIL_5V_LOW || Millivolts > RAIL_5V_HIGH);
      break;
    }
    case 15: {
      UINT64 Millivolts = HardwareValue(HW_12V);
      FormatVolts(Out, Millivolts, Millivolts < RAIL_12V_LOW || Millivolts > RAIL_12V_HIGH);
      break;
    }
    default: {
      // 16 and 21 the CPU fan's limit, 17 the chassis fan's.
      UINTN ValueIndex = Index == 16 ? HW_CPU_FAN : Index == 17 ? HW_CHASSIS_FAN : HW_FAN_LAST;
      UINT8 LimitByte = CachedByte(&Turvo, Index == 17 ? TURVO_CHASSIS_SPEED_LIMIT : TURVO_CPU_SPEED_LIMIT);
      // For index 21 this is HW_FAN_LAST, whose sensor code is 0, so that row reads "N/A".
      UINT64 Rpm = HardwareValue(ValueIndex);
      // RawValue is written for fan rows alone; with other indexes the caller's variable keeps
      // what it held.
      if (RawValue != NULL) {
        *RawValue = Rpm;
      }
      FormatFanSpeed(Out, Rpm, LimitByte);
      break;
    }
  }
  return EFI_SUCCESS;
}

// Unlike GetSystemInfoText this never replaces a text: a caller that wants a fresh one has to free
// the old one and set *Text to null first.
EFI_STATUS EFIAPI GetDimmText(UINTN Slot, CHAR16 **Text) {
  if (Text == NULL || *Text != NULL || Slot > 1) {
    return EFI_SUCCESS;
  }
  CHAR16 *Out = static_cast<CHAR16 *>(AllocateZeroPool(INFO_TEXT_CHARS * sizeof(CHAR16)));
  if (Out == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Text = Out;
  // The slot label goes in first, so it stays whatever happens next. Length is where the rest is
  // appended, and the room left shrinks by the same amount.
  UINTN Length = SPrint(Out, INFO_TEXT_CHARS, HWMON_NORMAL u"%s: " HWMON_VALUE,
                        Slot == 0 ? u"DIMM_A1" : u"DIMM_B1");
  MEMORY_MODULE_INTERFACE *Modules = Locate<MEMORY_MODULE_INTERFACE>(gMemoryModuleGuid);
  // Without the interface the text ends after the label, while a failed query for the slot adds
  // "N/A".
  if (Modules == NULL || Modules->GetModule == NULL) {
    return EFI_SUCCESS;
  }
  MEMORY_MODULE_RECORD Record;
  ZeroMem(&Record, sizeof(Record));
  if (EFI_ERROR(Modules->GetModule((UINT32)Slot, &Record))) {
    SPrint(Out + Length, INFO_TEXT_CHARS - Length, u"N/A");
    return EFI_SUCCESS;
  }
  // The name need not be terminated: it ends where the size field begins.
  CHAR16 Name[MEMORY_MODULE_NAME_CHARS + 1];
  CopyMem(Name, Record.Name, sizeof(Record.Name));
  Name[MEMORY_MODULE_NAME_CHARS] = 0;
  SPrint(Out + Length, INFO_TEXT_CHARS - Length, u"%s %dMB %dMHz", Name, (UINT32)Record.SizeMb, Record.SpeedMhz);
  return EFI_SUCCESS;
}

// The stored byte switches the animation off, so 0 means enabled and any other value disabled.
BOOLEAN IsPageAnimationEnabled(VOID) {
  CACHED_VARIABLE Setup;
  if (!FindCachedVariable(SETUP_VARIABLE_NAME, &gSetupVariableGuid, &Setup)) {
    return TRUE;
  }
  return CachedByte(&Setup, SETUP_PAGE_ANIMATION_OFF) == 0;
}
