// The handover to a new image's flash driver, the check and the flash on
// the simulated board flash: which interface is installed after each
// outcome, what the driver was called with, the console lock and the
// progress, and the update capsule in the HOB list.
#include "update/FirmwareImageValidation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Guid/ConfigurationTables.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Pi/PiFirmwareVolume.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/ConsoleControl.h"
#include "platform/Protocol/PostServicesInterface.h"
#include "sim/board/BoardFlash.h"
#include "sim/devices/Console.h"
#include "sim/devices/KeyNames.h"
#include "sim/Machine.h"
#include "sim/services/HobList.h"
#include "sim/services/ImageManager.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/services/SectionExtraction.h"
#include "sim/services/VariableStore.h"
#include "tests/tools/FirmwareImageBuilder.h"
#include "tools/fdextract/FirmwareImage.h"

namespace {

using fdtest::Bytes;

// Differs from gFlashDriverFileGuid, the name the search looks for, so a file with this name has
// to be passed over.
constexpr EFI_GUID kOtherFile = {0x0FD20001, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
constexpr UINT32 kVendorHeaderSize = sizeof(VENDOR_CAPSULE_HEADER);

// An image whose flash driver is described by Spec, in an LZMA section as
// firmware builds keep it.
Bytes ImageWith(const sim::FlashDriverSpec &Spec) {
  // The other file comes first and has the same file type, so the flash driver must be told apart
  // by its name and not by type or position.
  return fdtest::Volume(
      {fdtest::File(kOtherFile, fdtest::kFileTypeDriver, {fdtest::Section(EFI_SECTION_RAW, Bytes(32, 1))}),
       fdtest::File(gFlashDriverFileGuid, fdtest::kFileTypeDriver,
                    {fdtest::LzmaSection({fdtest::Section(EFI_SECTION_PE32, sim::BoardFlash::DriverImage(Spec))})})});
}

// The vendor capsule header in front of an image, its total size given.
Bytes WithVendorHeader(const Bytes &Image, UINT32 TotalSize, UINT16 Offset = kVendorHeaderSize) {
  // Sized once: a range inserted after a fixed-size header makes gcc 12
  // at -O3 warn falsely (-Warray-bounds).
  Bytes Out(kVendorHeaderSize + Image.size(), 0);
  // The layout written here: the GUID at byte 0, the total size at 24 and the 16-bit image offset
  // at 28, which ends the header at 30. Bytes 16 to 23 stay zero.
  std::memcpy(Out.data(), &gVendorCapsuleHeaderGuid, sizeof(EFI_GUID));
  fdtest::PutU32(Out, 24, TotalSize);
  fdtest::PutU16(Out, 28, Offset);
  // The image goes directly behind the header whatever Offset says, so a case can write an offset
  // that does not match the data.
  std::copy(Image.begin(), Image.end(), Out.begin() + kVendorHeaderSize);
  return Out;
}
Bytes WithVendorHeader(const Bytes &Image) {
  // The total size counts the header too: 100 bytes of image give 130.
  return WithVendorHeader(Image, static_cast<UINT32>(Image.size() + kVendorHeaderSize));
}

// The UEFI capsule header of an update capsule around the data.
Bytes InUefiCapsule(const EFI_GUID &Guid, const Bytes &Data, UINT32 HeaderSize = sizeof(EFI_CAPSULE_HEADER)) {
  // The buffer is laid out with the real 28-byte header, and HeaderSize goes into its field alone.
  // A case can so claim a wrong header size without moving the data. The flags at byte 20 stay
  // zero.
  Bytes Out(sizeof(EFI_CAPSULE_HEADER) + Data.size(), 0);
  std::memcpy(Out.data(), &Guid, sizeof(EFI_GUID));
  fdtest::PutU32(Out, 16, HeaderSize);
  fdtest::PutU32(Out, 24, static_cast<UINT32>(Data.size() + sizeof(EFI_CAPSULE_HEADER)));
  std::copy(Data.begin(), Data.end(), Out.begin() + sizeof(EFI_CAPSULE_HEADER));
  return Out;
}

// Post services with only the progress box, recording its calls.
struct ProgressRecorder {
  // Static because the callback gets no pointer to its test. The log therefore outlives a test and
  // is cleared by the fixture's constructor.
  static std::vector<std::pair<UINT8, UINTN>> Calls;
  static EFI_STATUS EFIAPI ShowProgressBox(UINT8 Action, const CHAR16 *, const CHAR16 *, const CHAR16 *,
                                           UINTN Percentage, VOID **Box, POST_HOT_KEY *) {
    Calls.push_back({Action, Percentage});
    // Opening hands back a non-null box. The address merely serves as a token; nothing in this
    // recorder reads it again.
    if (Action == PROGRESS_BOX_OPEN) {
      *Box = &Calls;
    }
    return EFI_SUCCESS;
  }
};
std::vector<std::pair<UINT8, UINTN>> ProgressRecorder::Calls;

// Builds a machine with the decoders, the board flash and the console that a handover needs. Tests
// pass images in pool memory to the functions under test and then look at the located interface
// and at what the simulated parts recorded.
class HandoverTest : public ::testing::Test {
 protected:
  HandoverTest()
      : Decoders(M.OwnForBoot<sim::SectionExtraction>(M)), Flash(M.Own<sim::BoardFlash>(M)),
        Con(M.OwnForBoot<sim::Console>()) {
    // ImageWith packs the flash driver in an LZMA section, so the decoder has to be in place
    // before an image is validated.
    Decoders.InstallLzma();
    // From here on the board's own flash interface is installed. The tests recognise it by version
    // "304".
    Flash.PowerOn();
    EXPECT_EQ(Con.Install(), EFI_SUCCESS);
    EXPECT_EQ(Con.PublishInSystemTable(), EFI_SUCCESS);
    ProgressRecorder::Calls.clear();
  }
  // The body of a destructor runs before the members are destroyed, so the machine that owns the
  // pool still exists when the buffers are freed.
  ~HandoverTest() override {
    for (VOID *Buffer : m_pool) {
      FreePool(Buffer);
    }
  }

  // The bytes in pool memory, as a file read whole would be.
  VOID *InPool(const Bytes &Image) {
    VOID *Buffer = AllocateCopyPool(Image.size(), Image.data());
    m_pool.push_back(Buffer);
    return Buffer;
  }
  // For tests that need just the status. Each call adds another pool copy of the image, which
  // tests that measure memory have to count.
  EFI_STATUS Validate(const Bytes &Image) { return ValidateFirmwareImage(InPool(Image), Image.size()); }

  BOARD_FLASH_PROTOCOL *Located() {
    // Starts as null and the status is not looked at, so a null result means that no interface is
    // installed.
    BOARD_FLASH_PROTOCOL *Interface = nullptr;
    gBS->LocateProtocol(&gBoardFlashProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Interface));
    return Interface;
  }
  std::string LocatedModel() {
    BOARD_FLASH_PROTOCOL *Interface = Located();
    return Interface == nullptr ? std::string() : std::string(Interface->Information->Model);
  }
  std::string LocatedVersion() {
    BOARD_FLASH_PROTOCOL *Interface = Located();
    // Joins the two parts without a separator: major "3" and minor "05" read as "305". Without an
    // interface the result is empty, which differs from both versions used here.
    return Interface == nullptr ? std::string()
                                : std::string(Interface->Information->VersionMajor) +
                                      Interface->Information->VersionMinor;
  }

  void InstallProgressBox() {
    // The other members stay null. The structure is a member of the fixture because the protocol
    // database keeps the pointer, which must outlast this method.
    m_post.ShowProgressBox = ProgressRecorder::ShowProgressBox;
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gPostServicesInterfaceGuid, EFI_NATIVE_INTERFACE, &m_post),
              EFI_SUCCESS);
  }

  // Has to stay the first member: the three references below are initialised from it in
  // declaration order, and they refer to objects it owns.
  sim::Machine M;
  sim::SectionExtraction &Decoders;
  sim::BoardFlash &Flash;
  sim::Console &Con;

 private:
  std::vector<VOID *> m_pool;
  POST_SERVICES_INTERFACE m_post = {};
};

// Minor "05" makes the new driver report "305", one above the running "304", so a version shows
// which of the two is installed. Fields not set here keep the spec's defaults, and cases change
// single fields to provoke a failure.
sim::FlashDriverSpec NewImage() {
  sim::FlashDriverSpec Spec;
  Spec.Model = "QV72LM";
  Spec.Minor = "05";
  Spec.Date = "03/14/2021";
  return Spec;
}

TEST_F(HandoverTest, TheImagesDriverTakesThePlaceOfTheRunningInterface) {
  ASSERT_EQ(LocatedVersion(), "304");
  // Taken before Validate copies the image into the pool. The bound below therefore allows one
  // allocation for that copy and up to three for the started driver.
  size_t LiveBefore = M.Memory().LiveCount();
  ASSERT_EQ(Validate(ImageWith(NewImage())), EFI_SUCCESS);
  // One interface, not two: the old one must be gone when the new one is in place.
  EXPECT_EQ(Flash.InstalledCount(), 1u);
  EXPECT_EQ(LocatedVersion(), "305");
  ASSERT_EQ(Flash.Started().size(), 1u);
  EXPECT_EQ(Flash.Started()[0], NewImage().Describe());
  // The walk's decode buffers are gone once the driver is loaded: what
  // stays is the copy of the file and what the started driver holds.
  EXPECT_EQ(Decoders.LiveOutputs(), 0u);
  EXPECT_LE(M.Memory().LiveCount(), LiveBefore + 1 + 3);
}

TEST_F(HandoverTest, TenValidationsInARowDoNotGrowThePool) {
  Bytes Image = ImageWith(NewImage());
  VOID *Buffer = InPool(Image);
  ASSERT_EQ(ValidateFirmwareImage(Buffer, Image.size()), EFI_SUCCESS);
  // The baseline comes after a first validation, so what is allocated once does not count as
  // growth. The rounds reuse one buffer for the same reason; Validate would add a copy each time.
  UINT64 Bytes = M.Memory().LiveBytes();
  for (int Round = 0; Round < 10; Round++) {
    ASSERT_EQ(ValidateFirmwareImage(Buffer, Image.size()), EFI_SUCCESS);
  }
  // Each started driver keeps what a loaded image keeps; nothing of the
  // decoding is left.
  EXPECT_EQ(Decoders.LiveOutputs(), 0u);
  // Allows less than 4096 bytes for each of the ten rounds, 40960 in total.
  EXPECT_LT(M.Memory().LiveBytes() - Bytes, 10u * 4096);
}

TEST_F(HandoverTest, AnImageWithoutAFlashDriverLeavesTheRunningInterface) {
  Bytes Image = fdtest::Volume({fdtest::File(kOtherFile, fdtest::kFileTypeDriver,
                                             {fdtest::Section(EFI_SECTION_PE32, Bytes(64, 'M'))})});
  // The volume is well formed and holds a driver file, but under another name. The search ends
  // without a match before any driver is started.
  EXPECT_EQ(Validate(Image), EFI_NOT_FOUND);
  EXPECT_EQ(LocatedVersion(), "304");
  EXPECT_TRUE(Flash.Started().empty());
}

// Image receives the machine so that a case can also set how the next load is answered. Started
// tells whether the new driver's entry point was reached before the failure.
struct FailedHandoverCase {
  const char *What;
  std::function<Bytes(sim::Machine &)> Image;
  EFI_STATUS Expected;
  bool Started;
};
void PrintTo(const FailedHandoverCase &C, std::ostream *Out) { *Out << C.What; }

class FailedHandoverTest : public HandoverTest, public ::testing::WithParamInterface<FailedHandoverCase> {};

TEST_P(FailedHandoverTest, PutsTheRemovedInterfaceBack) {
  const FailedHandoverCase &C = GetParam();
  // The case's function runs before Validate, so a verdict it sets already applies when the driver
  // is loaded.
  EXPECT_EQ(Validate(C.Image(M)), C.Expected);
  // Exactly one interface means that the old one came back once and that the failed driver left
  // none beside it.
  EXPECT_EQ(Flash.InstalledCount(), 1u);
  EXPECT_EQ(LocatedVersion(), "304");
  EXPECT_EQ(Flash.Started().size(), C.Started ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedHandoverTest,
    ::testing::Values(
        FailedHandoverCase{"a driver of other code (LoadImage answers EFI_UNSUPPORTED)",
                           [](sim::Machine &) {
                             // The file has the name searched for and holds a PE32 section, so the
                             // refusal comes from the load and not from the search.
                             Bytes Pe32 = sim::ImageManager::HostPe32Image("no-such-host-image", "");
                             return fdtest::Volume({fdtest::File(gFlashDriverFileGuid, fdtest::kFileTypeDriver,
                                                                 {fdtest::Section(EFI_SECTION_PE32, Pe32)})});
                           },
                           EFI_UNSUPPORTED, false},
        FailedHandoverCase{"a driver that fails to start",
                           [](sim::Machine &) {
                             sim::FlashDriverSpec Spec = NewImage();
                             // The driver is loaded and entered, and its own error becomes the
                             // result of the validation.
                             Spec.StartResult = EFI_DEVICE_ERROR;
                             return ImageWith(Spec);
                           },
                           EFI_DEVICE_ERROR, true},
        FailedHandoverCase{"a driver that installs nothing",
                           [](sim::Machine &) {
                             sim::FlashDriverSpec Spec = NewImage();
                             // Starting succeeds, but no flash interface appears afterwards.
                             // Success of the start alone is therefore not enough to give up the
                             // old interface.
                             Spec.Installs = false;
                             return ImageWith(Spec);
                           },
                           EFI_NOT_FOUND, true},
        FailedHandoverCase{"a driver the platform finds unsigned",
                           [](sim::Machine &M) {
                             // In UEFI, LoadImage can answer EFI_SECURITY_VIOLATION and still hand
                             // out an image handle, so this case differs from a plain load
                             // failure: something may remain to be unloaded.
                             M.Images().SetBufferLoadVerdict(EFI_SECURITY_VIOLATION);
                             return ImageWith(NewImage());
                           },
                           EFI_SECURITY_VIOLATION, false},
        FailedHandoverCase{"a driver the platform's policy denies",
                           [](sim::Machine &M) {
                             // With EFI_ACCESS_DENIED, UEFI's LoadImage gives no image handle, so
                             // here the old interface must return without anything to unload.
                             M.Images().SetBufferLoadVerdict(EFI_ACCESS_DENIED);
                             return ImageWith(NewImage());
                           },
                           EFI_ACCESS_DENIED, false}),
    [](const ::testing::TestParamInfo<FailedHandoverCase> &Info) { return "Case" + std::to_string(Info.index); });

TEST_F(HandoverTest, AnOvmfDriverUnderTheFlashDriversNameIsRefused) {
  std::ifstream In("/usr/share/OVMF/OVMF_CODE_4M.fd", std::ios::binary);
  if (!In) {
    GTEST_SKIP() << "OVMF_CODE_4M.fd is not installed";
  }
  Bytes Ovmf((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  std::string Error;
  auto Listed = fdextract::WalkFirmwareImage(Ovmf.data(), Ovmf.size(), &Error);
  ASSERT_TRUE(Listed) << Error;
  // BdsDxe: x64 code of a boot-service driver.
  constexpr EFI_GUID kBdsDxe = {0x6D33944A, 0xEC75, 0x4855, {0xA5, 0x4D, 0x80, 0x9C, 0x75, 0x24, 0x1F, 0x6C}};
  const Bytes *Pe32 = nullptr;
  for (const auto &File : Listed->Files) {
    // The file must also hold a PE32 image, since the first one is taken without a further check.
    if (fdextract::SameGuid(File.Name, kBdsDxe) && !File.Pe32Images.empty()) {
      // Points into Listed, which stays alive until the bytes have been copied into the new image
      // below.
      Pe32 = &File.Pe32Images[0];
      break;
    }
  }
  ASSERT_NE(Pe32, nullptr);
  // Real driver code under the flash driver's file name: the search accepts it by name, and the
  // load then has to turn it down.
  Bytes Image = fdtest::Volume(
      {fdtest::File(gFlashDriverFileGuid, fdtest::kFileTypeDriver, {fdtest::Section(EFI_SECTION_PE32, *Pe32)})});
  EXPECT_EQ(Validate(Image), EFI_UNSUPPORTED);
  EXPECT_EQ(LocatedVersion(), "304");
}

TEST_F(HandoverTest, ARefusedImageIsUnloadedAndNeverStarted) {
  // The verdict stays set on the machine until it is changed, so the second half of the test has
  // to reset it before a good image can pass.
  M.Images().SetBufferLoadVerdict(EFI_SECURITY_VIOLATION);
  ASSERT_EQ(Validate(ImageWith(NewImage())), EFI_SECURITY_VIOLATION);
  EXPECT_TRUE(Flash.Started().empty());
  // Nothing of the refused image is left: no loaded image but the core's.
  EXPECT_EQ(M.Images().Starts().size(), 0u);
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, nullptr, &Count, &Handles), EFI_SUCCESS);
  for (UINTN I = 0; I < Count; I++) {
    // find gives 0 only when the description starts with "MemMap", so any loaded image described
    // that way fails the check. A "MemMap" further along in the text does not matter.
    EXPECT_NE(M.Images().Description(Handles[I]).find("MemMap"), 0u);
  }
  // Count is overwritten by the second lookup, so the number after the refusal is kept here as the
  // baseline.
  size_t Loaded = Count;
  FreePool(Handles);
  M.Images().SetBufferLoadVerdict(EFI_SUCCESS);
  ASSERT_EQ(Validate(ImageWith(NewImage())), EFI_SUCCESS);
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, nullptr, &Count, &Handles), EFI_SUCCESS);
  // The accepted driver stays loaded and adds one handle. A leftover of the refused image would
  // already be in the baseline, which is why the loop above looks for it separately.
  EXPECT_EQ(Count, Loaded + 1);
  FreePool(Handles);
}

// Wrap receives a complete image that would be accepted as it is, so the outcome depends on what
// the case puts around it or cuts off.
struct VendorHeaderCase {
  const char *What;
  std::function<Bytes(const Bytes &)> Wrap;
  EFI_STATUS Expected;
};
void PrintTo(const VendorHeaderCase &C, std::ostream *Out) { *Out << C.What; }

class VendorHeaderTest : public HandoverTest, public ::testing::WithParamInterface<VendorHeaderCase> {};

TEST_P(VendorHeaderTest, IsSkippedOnlyWhenItFitsTheFile) {
  Bytes Image = ImageWith(NewImage());
  EXPECT_EQ(Validate(GetParam().Wrap(Image)), GetParam().Expected);
}

// The header's 30 bytes put the volume off the 4 KiB grid unless the
// image offset is used.
INSTANTIATE_TEST_SUITE_P(
    Cases, VendorHeaderTest,
    ::testing::Values(
        VendorHeaderCase{"no header", [](const Bytes &I) { return I; }, EFI_SUCCESS},
        VendorHeaderCase{"a header whose size is the file's", [](const Bytes &I) { return WithVendorHeader(I); },
                         EFI_SUCCESS},
        VendorHeaderCase{"a header whose size differs is searched from byte 0",
                         [](const Bytes &I) { return WithVendorHeader(I, static_cast<UINT32>(I.size())); },
                         EFI_NOT_FOUND},
        VendorHeaderCase{"an image offset past the end is searched from byte 0",
                         [](const Bytes &I) {
                           Bytes Out = WithVendorHeader(I);
                           // The size field still matches, so the offset of 65535 is the one thing
                           // wrong: it lies behind the end of this image and may not be followed.
                           fdtest::PutU16(Out, 28, 0xFFFF);
                           Out.resize(Out.size());
                           return Out;
                         },
                         EFI_NOT_FOUND},
        VendorHeaderCase{"a file of 28 bytes",
                         [](const Bytes &I) {
                           Bytes Out = WithVendorHeader(I);
                           // Cuts the file exactly in front of the image offset at byte 28, so
                           // that field must not be read.
                           Out.resize(28);
                           return Out;
                         },
                         EFI_NOT_FOUND},
        VendorHeaderCase{"a file of 29 bytes whose size field says 29",
                         [](const Bytes &I) {
                           // Here the size field agrees with the file, so a comparison of sizes
                           // alone would pass. The offset field needs bytes 28 and 29, and the
                           // second of them is missing.
                           Bytes Out = WithVendorHeader(I, 29);
                           Out.resize(29);
                           return Out;
                         },
                         EFI_NOT_FOUND}),
    [](const ::testing::TestParamInfo<VendorHeaderCase> &Info) { return "Case" + std::to_string(Info.index); });

// The build's sample capsule: OVMF's image (when installed) with the
// flash driver's volume appended, behind the vendor header. Its driver sits
// after OVMF's volumes, so the search goes on past them.
TEST_F(HandoverTest, TheSampleCapsuleHandsOverAndFlashesWhole) {
  std::ifstream In(std::string(KOVA_BUILD_DIR) + "/sim/capsules/QV72LM-305.CAP", std::ios::binary);
  // The build produces this file itself, so its absence is a failure and not a reason to skip.
  ASSERT_TRUE(In) << "the build writes the sample capsule";
  Bytes Capsule((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  VOID *Buffer = InPool(Capsule);
  ASSERT_EQ(ValidateFirmwareImage(Buffer, Capsule.size()), EFI_SUCCESS);
  EXPECT_EQ(LocatedVersion(), "305");
  // Located is called after the validation, so the check goes to the new image's driver and not to
  // the one it replaced.
  EXPECT_EQ(PrecheckFirmwareImage(Buffer, EFI_SUCCESS, Located()), EFI_SUCCESS);
  CHAR16 Failure[FLASH_FAILURE_TEXT_LENGTH] = {};
  ASSERT_EQ(FlashFirmwareImage(Buffer, Failure), EFI_SUCCESS);
  // The driver is given the capsule in its full length, vendor header included, although the
  // search for the driver skipped that header.
  EXPECT_EQ(Flash.Flashes().at(0).Bytes, Capsule.size());
  EXPECT_EQ(Flash.Flashed().Minor, "05");
  EXPECT_EQ(Decoders.LiveOutputs(), 0u);
}

TEST_F(HandoverTest, EveryCheckAndFlashFindsTheFlagsWord) {
  sim::FlashDriverSpec Spec = NewImage();
  Bytes Image = WithVendorHeader(ImageWith(Spec));
  VOID *Buffer = InPool(Image);
  ASSERT_EQ(ValidateFirmwareImage(Buffer, Image.size()), EFI_SUCCESS);
  // A check that passes returns the status handed in, here a warning. A plain EFI_SUCCESS would
  // not show whether the caller's status survives.
  EXPECT_EQ(PrecheckFirmwareImage(Buffer, EFI_WARN_STALE_DATA, Located()), EFI_WARN_STALE_DATA);
  CHAR16 Failure[FLASH_FAILURE_TEXT_LENGTH] = {};
  EXPECT_EQ(FlashFirmwareImage(Buffer, Failure), EFI_SUCCESS);
  // One check and one flash have to be recorded before the indexed reads below.
  ASSERT_EQ(Flash.Checks().size(), 1u);
  ASSERT_EQ(Flash.Flashes().size(), 1u);
  EXPECT_EQ(Flash.Checks()[0].Flags, BOARD_FLASH_FLAGS);
  EXPECT_EQ(Flash.Flashes()[0].Flags, BOARD_FLASH_FLAGS);
  // FlashFirmwareImage takes no size, so this recorded length shows that the whole file, vendor
  // header included, reached the driver.
  EXPECT_EQ(Flash.Flashes()[0].Bytes, Image.size());
  EXPECT_EQ(Flash.Flashes()[0].Callbacks, Spec.ProgressCalls);
}

TEST_F(HandoverTest, ARefusingCheckIsUnsupported) {
  sim::FlashDriverSpec Spec = NewImage();
  // A nonzero result of the driver's check becomes EFI_UNSUPPORTED, even though the status handed
  // in is EFI_SUCCESS.
  Spec.CheckResult = 3;
  Bytes Image = ImageWith(Spec);
  VOID *Buffer = InPool(Image);
  ASSERT_EQ(ValidateFirmwareImage(Buffer, Image.size()), EFI_SUCCESS);
  EXPECT_EQ(PrecheckFirmwareImage(Buffer, EFI_SUCCESS, Located()), EFI_UNSUPPORTED);
  // The flags word must be in place for a check that refuses as well, not just for one that
  // passes.
  EXPECT_EQ(Flash.Checks().at(0).Flags, BOARD_FLASH_FLAGS);
}

TEST_F(HandoverTest, InputIsLockedDuringTheFlashAndStaysLockedAfterASuccess) {
  // Has to come before the flash, which otherwise finds no box to report to and leaves the log
  // empty.
  InstallProgressBox();
  Bytes Image = ImageWith(NewImage());
  VOID *Buffer = InPool(Image);
  ASSERT_EQ(ValidateFirmwareImage(Buffer, Image.size()), EFI_SUCCESS);
  sim::Ticks Before = M.Now();
  CHAR16 Failure[FLASH_FAILURE_TEXT_LENGTH] = {};
  ASSERT_EQ(FlashFirmwareImage(Buffer, Failure), EFI_SUCCESS);
  // The simulated driver noted the lock while it was flashing. The next line reads the state after
  // the call, so the two together cover both moments.
  EXPECT_TRUE(Flash.Flashes().at(0).InputLocked);
  EXPECT_TRUE(Con.StdInLocked());
  // Measured on the simulated clock, so it shows that the flash took at least half a second there
  // without the test waiting for it.
  EXPECT_GE(M.Now() - Before, sim::Seconds(0.5));
  // A typed key is not delivered while input is locked.
  Con.PushKeyNow(*sim::KeyFromName("Enter"));
  EFI_INPUT_KEY Key;
  EXPECT_NE(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key), EFI_SUCCESS);
  // The box opened, followed every callback up to 100 % and closed.
  std::vector<std::pair<UINT8, UINTN>> Expected = {{PROGRESS_BOX_OPEN, 0},    {PROGRESS_BOX_UPDATE, 25},
                                                   {PROGRESS_BOX_UPDATE, 50}, {PROGRESS_BOX_UPDATE, 75},
                                                   {PROGRESS_BOX_UPDATE, 100}, {PROGRESS_BOX_CLOSE, 0}};
  // Compares the whole sequence, so a missing, repeated or reordered call fails. The driver's four
  // callbacks give the steps 25, 50, 75 and 100; opening and closing both carry 0.
  EXPECT_EQ(ProgressRecorder::Calls, Expected);
}

struct FlashFailureCase {
  const char *What;
  // No value means that the driver supplies no text, which is when the built-in message has to
  // appear in Shown.
  std::optional<std::string> DriverText;
  std::u16string Shown;
};
void PrintTo(const FlashFailureCase &C, std::ostream *Out) { *Out << C.What; }

class FlashFailureTest : public HandoverTest, public ::testing::WithParamInterface<FlashFailureCase> {};

TEST_P(FlashFailureTest, UnlocksInputAndGivesTheDriversText) {
  sim::FlashDriverSpec Spec = NewImage();
  // A nonzero flash result is a failure. The number itself does not reach the caller, which gets
  // EFI_UNSUPPORTED.
  Spec.FlashResult = 7;
  Spec.FailureText = GetParam().DriverText;
  Bytes Image = ImageWith(Spec);
  VOID *Buffer = InPool(Image);
  ASSERT_EQ(ValidateFirmwareImage(Buffer, Image.size()), EFI_SUCCESS);
  CHAR16 Failure[FLASH_FAILURE_TEXT_LENGTH] = {};
  EXPECT_EQ(FlashFirmwareImage(Buffer, Failure), EFI_UNSUPPORTED);
  EXPECT_TRUE(Flash.Flashes().at(0).InputLocked);
  // Unlike after a success, the keyboard has to work again, because a failed flash is not followed
  // by the reset sequence that would unlock it.
  EXPECT_FALSE(Con.StdInLocked());
  // Builds the string up to the first zero unit, so the text in the buffer must be terminated. For
  // the 400-character case this leaves FLASH_FAILURE_TEXT_LENGTH - 1 characters and the
  // terminator.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Failure)), GetParam().Shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashFailureTest,
    ::testing::Values(FlashFailureCase{"the driver's text", std::string("Flash ROM busy"), u"Flash ROM busy"},
                      FlashFailureCase{"no text", std::nullopt, u"Updating failed!"},
                      FlashFailureCase{"a text longer than the buffer", std::string(400, 'x'),
                                       std::u16string(FLASH_FAILURE_TEXT_LENGTH - 1, u'x')}),
    [](const ::testing::TestParamInfo<FlashFailureCase> &Info) { return "Case" + std::to_string(Info.index); });

TEST_F(HandoverTest, WithoutConsoleControlTheFlashStillSucceeds) {
  Bytes Image = ImageWith(NewImage());
  VOID *Buffer = InPool(Image);
  ASSERT_EQ(ValidateFirmwareImage(Buffer, Image.size()), EFI_SUCCESS);
  VOID *Control = nullptr;
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiConsoleControlProtocolGuid, nullptr, &Count, &Handles),
            EFI_SUCCESS);
  // Uninstalling needs the exact interface pointer together with its GUID, so the pointer is
  // fetched from the same handle first.
  ASSERT_EQ(gBS->HandleProtocol(Handles[0], &gEfiConsoleControlProtocolGuid, &Control), EFI_SUCCESS);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Handles[0], &gEfiConsoleControlProtocolGuid, Control), EFI_SUCCESS);
  FreePool(Handles);
  CHAR16 Failure[FLASH_FAILURE_TEXT_LENGTH] = {};
  EXPECT_EQ(FlashFirmwareImage(Buffer, Failure), EFI_SUCCESS);
  // Nothing could lock the input without the protocol, and the flash has to go ahead all the same.
  EXPECT_FALSE(Flash.Flashes().at(0).InputLocked);
}

TEST_F(HandoverTest, WithoutAFlashInterfaceTheFlashFails) {
  // Fetched while the interface is still installed, because the uninstall below has to name the
  // same pointer.
  BOARD_FLASH_PROTOCOL *Running = Located();
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gBoardFlashProtocolGuid, nullptr, &Count, &Handles), EFI_SUCCESS);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Handles[0], &gBoardFlashProtocolGuid, Running), EFI_SUCCESS);
  FreePool(Handles);
  CHAR16 Failure[FLASH_FAILURE_TEXT_LENGTH] = {};
  // A small buffer of zeros will do, since the call ends with EFI_NOT_FOUND before any driver is
  // given the image.
  UINT8 Image[64] = {};
  EXPECT_EQ(FlashFirmwareImage(Image, Failure), EFI_NOT_FOUND);
  // With no driver to supply a text, the caller still gets the built-in message and not an empty
  // buffer.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Failure)), u"Updating failed!");
  EXPECT_FALSE(Con.StdInLocked());
}

TEST_F(HandoverTest, NullPointersOfTheInformationBlockAreNeitherReadNorWritten) {
  BOARD_FLASH_PROTOCOL *Running = Located();
  // Changes the information block of the running interface directly. No image is validated in this
  // test, so both calls below work with this altered block; following one of the null pointers
  // would bring the test down.
  Running->Information->Flags = nullptr;
  Running->Information->RemainingWork = nullptr;
  Running->Information->FailureText = nullptr;
  UINT8 Image[64] = {};
  EXPECT_EQ(PrecheckFirmwareImage(Image, EFI_SUCCESS, Running), EFI_SUCCESS);
  CHAR16 Failure[FLASH_FAILURE_TEXT_LENGTH] = {};
  EXPECT_EQ(FlashFirmwareImage(Image, Failure), EFI_SUCCESS);
}

// A success box that waits Wait seconds for its answer.
struct SuccessBox {
  // The members are static because Show is installed as a plain function pointer and gets no test
  // object. The test sets Wait before the run and reads the others after it.
  static double Wait;
  static sim::Ticks ShownAt;
  static bool InputLockedThen;
  static std::u16string Text;
  static EFI_STATUS EFIAPI Show(const CHAR16 *Title, const CHAR16 *Message, UINT8, UINT8 *Answer) {
    sim::Machine &M = sim::CurrentMachine();
    ShownAt = M.Now();
    Text = reinterpret_cast<const char16_t *>(Message);
    EFI_CONSOLE_CONTROL_PROTOCOL *Control = nullptr;
    // Starts as unlocked, so without console control the box reports that input is not locked.
    BOOLEAN Locked = FALSE;
    EFI_CONSOLE_CONTROL_SCREEN_MODE Mode;
    if (!EFI_ERROR(gBS->LocateProtocol(&gEfiConsoleControlProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Control)))) {
      Control->GetMode(Control, &Mode, nullptr, &Locked);
    }
    InputLockedThen = Locked != FALSE;
    // Advancing the simulated clock lets timers come due inside this call. With a wait of 60 s the
    // reset after 5 s happens here, and the answer below is not given.
    M.AdvanceBy(sim::Seconds(Wait));
    *Answer = 1;
    return EFI_SUCCESS;
  }
};
double SuccessBox::Wait = 0;
sim::Ticks SuccessBox::ShownAt = 0;
bool SuccessBox::InputLockedThen = true;
std::u16string SuccessBox::Text;

// The parameter is the number of seconds until the box is answered.
class ResetSequenceTest : public HandoverTest, public ::testing::WithParamInterface<double> {};

TEST_P(ResetSequenceTest, ResetsFiveSecondsAfterTheBoxOrWhenItIsAnswered) {
  POST_SERVICES_INTERFACE Post = {};
  // ShowProgressBox stays null although the post services are installed, so the flash below also
  // has to manage without a progress box.
  Post.ShowMessageBox = SuccessBox::Show;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gPostServicesInterfaceGuid, EFI_NATIVE_INTERFACE, &Post),
            EFI_SUCCESS);
  Bytes Image = ImageWith(NewImage());
  VOID *Buffer = InPool(Image);
  ASSERT_EQ(ValidateFirmwareImage(Buffer, Image.size()), EFI_SUCCESS);
  CHAR16 Failure[FLASH_FAILURE_TEXT_LENGTH] = {};
  ASSERT_EQ(FlashFirmwareImage(Buffer, Failure), EFI_SUCCESS);
  // The lock left by the successful flash is the starting point of the sequence, which has to lift
  // it before anyone can answer the box.
  ASSERT_TRUE(Con.StdInLocked());
  SuccessBox::Wait = GetParam();
  sim::Ticks Start = M.Now();
  // A reset does not return to its caller, so the sequence runs under a guard that reports why the
  // machine halted.
  EXPECT_EQ(M.RunGuarded([] { RunFlashAndResetSequence(); }), sim::HaltReason::Reset);
  ASSERT_EQ(M.Resets().size(), 1u);
  EXPECT_EQ(M.Resets()[0], EfiResetCold);
  // Input is unlocked before the box shows.
  EXPECT_FALSE(SuccessBox::InputLockedThen);
  // No simulated time may pass between the start of the sequence and the box.
  EXPECT_EQ(SuccessBox::ShownAt, Start);
  // The earlier of the answer and the 5 s limit counts: a wait of 1 s resets at Start + 1 s, a
  // wait of 60 s at Start + 5 s.
  sim::Ticks Expected = Start + sim::Seconds(GetParam() < 5 ? GetParam() : 5);
  EXPECT_EQ(M.Now(), Expected);
}

// An answer after 1 s; no answer at all (the box would wait 60 s).
INSTANTIATE_TEST_SUITE_P(Waits, ResetSequenceTest, ::testing::Values(1.0, 60.0));

//
// The update capsule in the HOB list.
//

class UpdateCapsuleTest : public ::testing::Test {
 protected:
  // Publishes the capsules as capsule HOBs of the next power-on.
  void Publish(const std::vector<Bytes> &Capsules) {
    // The HOBs hold bare addresses, so the capsules are copied into the fixture first and the
    // addresses are taken from that copy. The bytes must stay in place until the lookup is done.
    m_capsules = Capsules;
    // Removes earlier entries, so the order of the HOBs is exactly the order of the vector.
    M.Hobs().Clear();
    for (const Bytes &C : m_capsules) {
      M.Hobs().AddCapsule(reinterpret_cast<uint64_t>(C.data()), C.size());
    }
    M.Restart();
  }
  // What FindUpdateCapsule gives: the offset into the capsule of that index.
  std::optional<std::pair<size_t, size_t>> Found() {
    // The value 1 marks both outputs as untouched. Starting from null could not tell "left alone"
    // from "set to null".
    VOID *Image = reinterpret_cast<VOID *>(1);
    UINTN Size = 1;
    FindUpdateCapsule(&Image, &Size);
    if (Image == reinterpret_cast<VOID *>(1)) {
      // When nothing is found, the size must be left alone as well as the pointer.
      EXPECT_EQ(Size, 1u);
      return std::nullopt;
    }
    for (size_t I = 0; I < m_capsules.size(); I++) {
      const UINT8 *Start = m_capsules[I].data();
      // The end is exclusive, so a pointer just behind a capsule does not count as inside it. The
      // result pairs the index with the offset: (1, 28) is the second capsule behind its UEFI
      // header.
      if (Image >= Start && Image < Start + m_capsules[I].size()) {
        return std::make_pair(I, static_cast<size_t>(static_cast<UINT8 *>(Image) - Start));
      }
    }
    ADD_FAILURE() << "the capsule found is none of those published";
    return std::nullopt;
  }

  sim::Machine M;

 private:
  std::vector<Bytes> m_capsules;
};

// 130 bytes: the 30-byte vendor header, whose size field says 130, and 100 bytes of filler. The
// lookup is tested without a real image inside.
Bytes VendorCapsule() { return WithVendorHeader(Bytes(100, 0x11)); }

TEST_F(UpdateCapsuleTest, TheBuiltInCapsuleGuidServesWithoutTheVariable) {
  Publish({InUefiCapsule(gFirmwareUpdateCapsuleGuid, VendorCapsule())});
  EXPECT_EQ(Found(), std::make_pair(size_t{0}, sizeof(EFI_CAPSULE_HEADER)));
}

TEST_F(UpdateCapsuleTest, TheVariableNamesTheCapsuleGuid) {
  constexpr EFI_GUID kBoardCapsule = {0x0FD20100, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x77}};
  // The variable's content is the GUID itself, as its 16 raw bytes.
  const auto *Raw = reinterpret_cast<const UINT8 *>(&kBoardCapsule);
  M.Variables().Seed(kFirmwareUpdateCapsuleVariable, gFirmwareUpdateCapsuleVariableGuid,
                     EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, Bytes(Raw, Raw + 16));
  // Under the built-in GUID the header is not skipped, and the data does
  // not start with the vendor header.
  Publish({InUefiCapsule(gFirmwareUpdateCapsuleGuid, VendorCapsule()), InUefiCapsule(kBoardCapsule, VendorCapsule())});
  // The second capsule is the answer: once the variable names a GUID, the built-in one no longer
  // marks a UEFI header to be skipped.
  EXPECT_EQ(Found(), std::make_pair(size_t{1}, sizeof(EFI_CAPSULE_HEADER)));
}

TEST_F(UpdateCapsuleTest, ACapsuleWithoutAUefiHeaderStartsWithTheVendorHeader) {
  Publish({VendorCapsule()});
  // Offset 0, since there is no outer header to skip and the vendor header stands at the very
  // start.
  EXPECT_EQ(Found(), std::make_pair(size_t{0}, size_t{0}));
}

struct BadCapsuleCase {
  const char *What;
  std::function<Bytes()> Capsule;
};
void PrintTo(const BadCapsuleCase &C, std::ostream *Out) { *Out << C.What; }

class BadCapsuleTest : public UpdateCapsuleTest, public ::testing::WithParamInterface<BadCapsuleCase> {};

TEST_P(BadCapsuleTest, IsSkippedForTheNextHob) {
  // The bad capsule comes first and a good one second. Finding index 1 shows both that the bad one
  // was passed over and that the search went on.
  Publish({GetParam().Capsule(), InUefiCapsule(gFirmwareUpdateCapsuleGuid, VendorCapsule())});
  EXPECT_EQ(Found(), std::make_pair(size_t{1}, sizeof(EFI_CAPSULE_HEADER)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadCapsuleTest,
    ::testing::Values(
        BadCapsuleCase{"a header size above the length",
                       [] { return InUefiCapsule(gFirmwareUpdateCapsuleGuid, VendorCapsule(), 0x10000); }},
        BadCapsuleCase{"fewer than 28 bytes after the header",
                       [] {
                         Bytes Vendor = VendorCapsule();
                         // One byte short of 28, so the total size at bytes 24 to 27 is incomplete
                         // and cannot be read.
                         Vendor.resize(27);
                         return InUefiCapsule(gFirmwareUpdateCapsuleGuid, Vendor);
                       }},
        BadCapsuleCase{"less than the vendor header's total size",
                       [] {
                         Bytes Vendor = VendorCapsule();
                         // Leaves 129 bytes while the vendor header still claims 130, so the
                         // capsule ends one byte early.
                         Vendor.resize(Vendor.size() - 1);
                         return InUefiCapsule(gFirmwareUpdateCapsuleGuid, Vendor);
                       }},
        BadCapsuleCase{"no vendor GUID",
                       [] {
                         Bytes Vendor = VendorCapsule();
                         // Flips a single bit in the first byte of the GUID and leaves both size
                         // fields right, so the GUID alone decides.
                         Vendor[0] ^= 1;
                         return InUefiCapsule(gFirmwareUpdateCapsuleGuid, Vendor);
                       }}),
    [](const ::testing::TestParamInfo<BadCapsuleCase> &Info) { return "Case" + std::to_string(Info.index); });

TEST_F(UpdateCapsuleTest, WithoutAHobListTheOutputsAreUntouched) {
  // In UEFI, installing a null table removes the entry for that GUID, so the lookup finds no HOB
  // list at all.
  M.InstallConfigurationTable(&gEfiHobListGuid, nullptr);
  EXPECT_EQ(Found(), std::nullopt);
}

}  // namespace
