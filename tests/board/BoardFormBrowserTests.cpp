// The sample board's own form browser and the setup driver: the board
// brings its browser up before the driver loads, and the driver's entry
// takes it down and puts its own in its place.
#include <gtest/gtest.h>

#include <vector>

#include "platform/Guid/GlobalVariable.h"
#include "platform/Protocol/FormBrowser2.h"
#include "sim/Machine.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/Text.h"
#include "sim/services/VariableStore.h"
#include "sim/board/SampleBoard.h"

namespace sim::testing {
namespace {

constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// The setup driver's post services interface, on the handle that also
// carries its Form Browser 2.
constexpr EFI_GUID kPostServicesGuid = {0x8A91B1E1, 0x56C7, 0x4ADC, {0xAB, 0xEB, 0x1C, 0x2C, 0xA1, 0x72, 0x9E, 0xFF}};

MachineConfig TestConfig() {
  MachineConfig Config;
  Config.IdleLimit = Seconds(20);
  Config.TimeLimit = Seconds(600);
  Config.MaxBoots = 1;
  return Config;
}

TEST(BoardFormBrowser, TheSetupDriverReplacesTheBoardsBrowserAtItsEntry) {
  Machine M{TestConfig()};
  SampleBoard Board{M};
  Board.SeedVariables();
  M.Variables().Seed(u"Timeout", gEfiGlobalVariableGuid, kNvBsRt, {0, 0});
  M.RunPowerOnHooks();
  BoardFormBrowser *Theirs = Board.CurrentFormBrowser();
  ASSERT_NE(Theirs, nullptr);
  ASSERT_TRUE(Theirs->StillInstalled());
  ASSERT_EQ(M.Protocols().HandlesWith(gEfiFormBrowser2ProtocolGuid), std::vector<EFI_HANDLE>{Theirs->Handle()});

  EXPECT_EQ(M.RunGuarded([&] { Board.Boot(); }), HaltReason::Booted) << M.LastHaltDetail();

  EXPECT_FALSE(Theirs->StillInstalled());
  std::vector<EFI_HANDLE> Browsers = M.Protocols().HandlesWith(gEfiFormBrowser2ProtocolGuid);
  ASSERT_EQ(Browsers.size(), 1u);
  EXPECT_NE(M.Protocols().Find(Browsers[0], kPostServicesGuid), nullptr) << "the driver's own, on its post handle";
  size_t ByDriver = 0;
  for (const ProtocolDatabase::InstallRecord &R : M.Protocols().ImageInstalls()) {
    ByDriver += R.Image == Board.DriverImage() && SameGuid(R.Protocol, gEfiFormBrowser2ProtocolGuid) ? 1 : 0;
  }
  EXPECT_EQ(ByDriver, 1u);
  EXPECT_EQ(Theirs->Calls(), 0u) << "nobody called the board's browser";
}

}  // namespace
}  // namespace sim::testing
