// Walking the HOB list that the configuration table carries.
#include <gtest/gtest.h>

#include <vector>

#include "platform/Guid/ConfigurationTables.h"
#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/HobLib.h"
#include "tests/platform/FakeFirmware.h"
#include "tests/platform/HobListBuilder.h"

namespace {

using fake::FirmwareTest;
using fake::HobListBuilder;

// Checks the HOB lookups mainly by the address they return. A HobListBuilder lays out the bytes,
// Install makes them the firmware's list and gives back its start, and At turns a HOB's index into
// the address a lookup should return. Later tests damage a length or cut a HOB short to show where
// the walk stops, where it goes on, and when the boot mode falls back to
// BOOT_WITH_FULL_CONFIGURATION.
constexpr EFI_GUID kMemoryInfoGuid = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};
constexpr EFI_GUID kPlatformInfoGuid = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {1, 2, 3, 4, 5, 6, 7, 8}};

class HobListTest : public FirmwareTest {
 protected:
  // Installs the list and returns where HOB Index of it sits.
  const uint8_t *Install(const HobListBuilder &Builder) {
    Firmware().SetHobList(Builder.Bytes());
    return static_cast<const uint8_t *>(GetHobList());
  }
  // Index counts from 0 in the order the HOBs were added. List has to come from Install with the
  // same Builder, or the offset means nothing.
  const VOID *At(const uint8_t *List, const HobListBuilder &Builder, size_t Index) {
    return List + Builder.OffsetOf(Index);
  }
};

TEST_F(HobListTest, ListComesFromTheConfigurationTable) {
  EXPECT_NE(GetHobList(), nullptr);
  Firmware().RemoveTable(gEfiHobListGuid);
  EXPECT_EQ(GetHobList(), nullptr);
  EXPECT_EQ(GetFirstHob(EFI_HOB_TYPE_HANDOFF), nullptr);
  EXPECT_EQ(GetFirstGuidHob(&kMemoryInfoGuid), nullptr);
  EXPECT_EQ(GetBootModeHob(), BOOT_WITH_FULL_CONFIGURATION);
}

TEST_F(HobListTest, FindsHobsByTypeInOrder) {
  HobListBuilder Builder;
  Builder.Handoff(BOOT_ON_S3_RESUME)
      .FirmwareVolume(0xFF000000, 0x100000)
      .Guid(kMemoryInfoGuid, {1, 2, 3, 4, 5, 6, 7, 8})
      .FirmwareVolume(0xFF800000, 0x80000)
      .End();
  const uint8_t *List = Install(Builder);
  ASSERT_NE(List, nullptr);

  EXPECT_EQ(GetFirstHob(EFI_HOB_TYPE_HANDOFF), At(List, Builder, 0));
  const VOID *FirstFv = GetFirstHob(EFI_HOB_TYPE_FV);
  EXPECT_EQ(FirstFv, At(List, Builder, 1));
  const auto *Fv = static_cast<const EFI_HOB_FIRMWARE_VOLUME *>(FirstFv);
  // The search starts at the byte after the first volume, which is HOB 2; it passes over that GUID
  // HOB and stops at HOB 3.
  const VOID *SecondFv =
      GetNextHob(EFI_HOB_TYPE_FV, List + Builder.OffsetOf(1) + Fv->Header.HobLength);
  EXPECT_EQ(SecondFv, At(List, Builder, 3));
  EXPECT_EQ(static_cast<const EFI_HOB_FIRMWARE_VOLUME *>(SecondFv)->BaseAddress, 0xFF800000u);
  EXPECT_EQ(GetNextHob(EFI_HOB_TYPE_FV, List + Builder.OffsetOf(4)), nullptr);
  EXPECT_EQ(GetFirstHob(EFI_HOB_TYPE_CPU), nullptr);
  EXPECT_EQ(GetFirstHob(EFI_HOB_TYPE_END_OF_HOB_LIST), At(List, Builder, 4));
  // A null start finds nothing; it does not mean the head of the list.
  EXPECT_EQ(GetNextHob(EFI_HOB_TYPE_FV, nullptr), nullptr);
  EXPECT_EQ(GetBootModeHob(), BOOT_ON_S3_RESUME);
}

TEST_F(HobListTest, FindsGuidHobsByName) {
  HobListBuilder Builder;
  Builder.Handoff(BOOT_WITH_FULL_CONFIGURATION)
      .Guid(kPlatformInfoGuid, {9})
      .Guid(kMemoryInfoGuid, {1, 2, 3, 4})
      .Guid(kMemoryInfoGuid, {5, 6, 7, 8})
      .End();
  const uint8_t *List = Install(Builder);

  const VOID *First = GetFirstGuidHob(&kMemoryInfoGuid);
  EXPECT_EQ(First, At(List, Builder, 2));
  const auto *Hob = static_cast<const EFI_HOB_GUID_TYPE *>(First);
  const uint8_t *Data = reinterpret_cast<const uint8_t *>(Hob + 1);
  EXPECT_EQ(Data[0], 1);
  // The HOB at the starting address is itself a candidate: a search from HOB 3 returns HOB 3. A
  // caller wanting the next match must first step past the current one.
  const VOID *Second = GetNextGuidHob(&kMemoryInfoGuid, List + Builder.OffsetOf(3));
  EXPECT_EQ(Second, At(List, Builder, 3));
  EXPECT_EQ(GetNextGuidHob(&kMemoryInfoGuid, List + Builder.OffsetOf(4)), nullptr);
  EXPECT_EQ(GetFirstGuidHob(&kPlatformInfoGuid), At(List, Builder, 1));
  EXPECT_EQ(GetFirstGuidHob(&gEfiGlobalVariableGuid), nullptr);
  EXPECT_EQ(GetFirstGuidHob(nullptr), nullptr);
}

TEST_F(HobListTest, HobShorterThanItsHeaderEndsTheWalk) {
  struct DamageCase {
    const char *Name;
    UINT16 Length;
  };
  // The header alone takes 8 bytes. A length of 0 would keep the walk on the same HOB for ever,
  // and 7 would move it to a point still inside the header, so neither can be stepped over.
  for (const DamageCase &Damage : {DamageCase{"zero length", 0}, DamageCase{"seven bytes", 7}}) {
    SCOPED_TRACE(Damage.Name);
    HobListBuilder Builder;
    Builder.Handoff(BOOT_IN_RECOVERY_MODE)
        .Raw(EFI_HOB_TYPE_MEMORY_POOL, Damage.Length)
        .FirmwareVolume(0, 0)
        .End();
    Install(Builder);
    EXPECT_EQ(GetFirstHob(EFI_HOB_TYPE_FV), nullptr);
    EXPECT_EQ(GetFirstHob(EFI_HOB_TYPE_END_OF_HOB_LIST), nullptr);
    EXPECT_EQ(GetFirstHob(EFI_HOB_TYPE_MEMORY_POOL), nullptr);
    EXPECT_EQ(GetFirstGuidHob(&kMemoryInfoGuid), nullptr);
    EXPECT_EQ(GetBootModeHob(), BOOT_IN_RECOVERY_MODE);
  }
}

TEST_F(HobListTest, GuidHobTooShortForItsNameIsSkipped) {
  // The second half of this name is the bytes of an end-of-list header,
  // so reading a cut-short HOB's name past its end would match.
  constexpr EFI_GUID kOverreadGuid = {
      0x01020304, 0x0506, 0x0708, {0xFF, 0xFF, 0x08, 0, 0, 0, 0, 0}};
  HobListBuilder Builder;
  Builder.Handoff(BOOT_WITH_FULL_CONFIGURATION).GuidCutShort(kOverreadGuid).End();
  Install(Builder);
  EXPECT_EQ(GetFirstGuidHob(&kOverreadGuid), nullptr);

  // The cut-short HOB is 16 bytes, under the 24 that header and name need but over the 8 of a
  // header, so the walk can step over it to HOB 2, whose 24 bytes carry no data.
  HobListBuilder Later;
  Later.Handoff(BOOT_WITH_FULL_CONFIGURATION)
      .GuidCutShort(kMemoryInfoGuid)
      .Guid(kMemoryInfoGuid, {})
      .End();
  const uint8_t *List = Install(Later);
  EXPECT_EQ(GetFirstGuidHob(&kMemoryInfoGuid), At(List, Later, 2));
}

TEST_F(HobListTest, BootModeNeedsAHandoffTable) {
  HobListBuilder Builder;
  Builder.FirmwareVolume(0, 0).End();
  Install(Builder);
  EXPECT_EQ(GetBootModeHob(), BOOT_WITH_FULL_CONFIGURATION);

  HobListBuilder Truncated;
  // The header and version fill these 12 bytes, so the HOB ends just where BootMode would begin;
  // reading on would take the end marker's bytes for a boot mode.
  Truncated.Raw(EFI_HOB_TYPE_HANDOFF, 12).End();
  Install(Truncated);
  EXPECT_EQ(GetBootModeHob(), BOOT_WITH_FULL_CONFIGURATION);

  HobListBuilder Flash;
  Flash.Handoff(BOOT_ON_FLASH_UPDATE).End();
  Install(Flash);
  EXPECT_EQ(GetBootModeHob(), BOOT_ON_FLASH_UPDATE);
}

}  // namespace
