// The engine access interface: installed by the setup-services hook and
// handing out the current cache buffers by name and GUID.
#include "engine/core/hooks/EngineAccessInterface.h"

#include "engine/core/hooks/HookTable.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "tests/engine/EngineTestSupport.h"

namespace engine::testing {
namespace {

constexpr EFI_GUID kFirstGuid = {0x1A2B3C4D, 0x0001, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};
constexpr EFI_GUID kSecondGuid = {0x1A2B3C4D, 0x0002, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};

class EngineAccessInterfaceTest : public EngineTest {
 protected:
  void SetUp() override {
    LoadVariables({{2, Var(u"Turvo", kFirstGuid, 2, VARIABLE_KIND_EFI_VARSTORE)},
                   {5, Var(u"Turvo", kSecondGuid, 3, VARIABLE_KIND_EFI_VARSTORE)},
                   {6, Var(u"TurvoConfig", kFirstGuid, 1, VARIABLE_KIND_EFI_VARSTORE)}});
    Store(u"Turvo", kFirstGuid, {1, 2});
    Store(u"Turvo", kSecondGuid, {7, 8, 9});
    Store(u"TurvoConfig", kFirstGuid, {5});
    ASSERT_EQ(ReloadVariableCache(nullptr), EFI_SUCCESS);
  }
  static ENGINE_ACCESS_INTERFACE *Located() {
    ENGINE_ACCESS_INTERFACE *Access = nullptr;
    if (EFI_ERROR(gBS->LocateProtocol(&gEngineAccessInterfaceGuid, nullptr, reinterpret_cast<VOID **>(&Access)))) {
      return nullptr;
    }
    return Access;
  }
};

TEST_F(EngineAccessInterfaceTest, SlotFourTellsVariablesOfOneNameApartByGuid) {
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(EngineAccessFindVariable(u"Turvo", &kSecondGuid, &Buffer, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(Bytes(static_cast<UINT8 *>(Buffer), static_cast<UINT8 *>(Buffer) + Size), (Bytes{7, 8, 9}));
  EXPECT_EQ(Buffer, GetCacheEntry(&gCurrentValues, 5)->Buffer) << "the cache's own buffer";
  ASSERT_EQ(EngineAccessFindVariable(u"Turvo", &kFirstGuid, &Buffer, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 2u);
  EXPECT_EQ(EngineAccessFindVariable(u"Turv", &kFirstGuid, &Buffer, &Size), EFI_NOT_FOUND) << "the whole name";
  EXPECT_EQ(EngineAccessFindVariable(u"TurvoC", &kFirstGuid, &Buffer, &Size), EFI_NOT_FOUND);
}

TEST_F(EngineAccessInterfaceTest, AValueWrittenThroughTheBufferIsTheCurrentValue) {
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(EngineAccessFindVariable(u"TurvoConfig", &kFirstGuid, &Buffer, &Size), EFI_SUCCESS);
  static_cast<UINT8 *>(Buffer)[0] = 42;
  EXPECT_EQ(Value(6, 0, 1), Bytes{42});
  EXPECT_EQ(Stored(u"TurvoConfig", kFirstGuid), Bytes{5}) << "stored only by a save";
}

TEST_F(EngineAccessInterfaceTest, TheSetupServicesHookInstallsItOnceAndAnnouncesItEachTime) {
  EXPECT_EQ(Located(), nullptr);
  size_t Before = M.Protocols().ImageInstalls().size();
  DispatchPrepareSetupServices();
  ENGINE_ACCESS_INTERFACE *Access = Located();
  ASSERT_NE(Access, nullptr);
  EXPECT_EQ(Access->FindVariable, EngineAccessFindVariable);
  DispatchPrepareSetupServices();
  EXPECT_EQ(M.Protocols().HandlesWith(gEngineAccessInterfaceGuid).size(), 1u);
  size_t Announcements = 0;
  for (size_t Index = Before; Index < M.Protocols().ImageInstalls().size(); Index++) {
    Announcements += CompareGuid(&M.Protocols().ImageInstalls()[Index].Protocol, &gNotifyEngineAccessReadyGuid) ? 1 : 0;
  }
  EXPECT_EQ(Announcements, 2u);
}

}  // namespace
}  // namespace engine::testing
