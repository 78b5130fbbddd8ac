/*
 * Simulates a board's flash and the flash interfaces that firmware installs for it. PowerOn
 * installs an interface for the firmware held in flash; starting a driver image decodes its
 * parameters and may install another. Check finds its instance through This, while Flash gets no
 * interface pointer and goes through the active board to the one the protocol database locates. A
 * flash with result 0 replaces m_flashed, which PowerOn copies to m_running, so new firmware shows
 * up at the next power-on. Instances are kept for the board's lifetime because installed protocols
 * point into them.
 */
#include "sim/board/BoardFlash.h"

#include <cstring>
#include <map>
#include <sstream>

#include "platform/Pi/PiFirmwareVolume.h"
#include "platform/Protocol/ConsoleControl.h"
#include "sim/services/ImageManager.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/TraceLog.h"

namespace sim {

// Information points at Flags, RemainingWork and the strings of Spec in the same object, so an
// instance must not be copied or moved once Install has filled it.
struct BoardFlash::Instance {
  FlashDriverSpec Spec;
  BOARD_FLASH_PROTOCOL Protocol = {};
  BOARD_FLASH_INFORMATION Information = {};
  uint32_t Flags = 0;
  uint32_t RemainingWork = 0;
  EFI_HANDLE Handle = nullptr;
  unsigned Boot = 0;
};

namespace {

// Flash and Check reach the board through this: Flash gets no interface.
BoardFlash *gActiveFlash = nullptr;

// In a PI firmware volume header the 8-byte length follows a 16-byte zero vector and a 16-byte
// GUID; the signature follows the length.
constexpr size_t kVolumeLengthOffset = 32;
constexpr size_t kVolumeSignatureOffset = 40;

uint32_t ReadU32(const uint8_t *Bytes) {
  uint32_t Value;
  std::memcpy(&Value, Bytes, sizeof(Value));
  return Value;
}

// What a flash writes: the vendor header's total size, else the volumes
// that follow one another from byte 0 (Flash gets no size). Limit is what
// can be read there: the rest of the pool block the image lies in.
size_t ImageSize(const uint8_t *Image, size_t Limit) {
  if (Image == nullptr || Limit < sizeof(VENDOR_CAPSULE_HEADER)) {
    return 0;
  }
  if (std::memcmp(Image, &gVendorCapsuleHeaderGuid, sizeof(EFI_GUID)) == 0) {
    size_t Total = ReadU32(Image + __builtin_offsetof(VENDOR_CAPSULE_HEADER, TotalSize));
    return Total <= Limit ? Total : Limit;
  }
  size_t Size = 0;
  // The remaining room is tested before the signature is read. Volumes of 0x1000 and 0x800 bytes
  // in a row give 0x1800; the walk ends at the first place without a signature.
  while (Limit - Size >= kVolumeSignatureOffset + 4 && ReadU32(Image + Size + kVolumeSignatureOffset) == EFI_FVH_SIGNATURE) {
    uint64_t Length;
    std::memcpy(&Length, Image + Size + kVolumeLengthOffset, sizeof(Length));
    // A zero length would keep the loop at the same place, and one beyond the limit would run out
    // of the block.
    if (Length == 0 || Length > Limit - Size) {
      break;
    }
    Size += static_cast<size_t>(Length);
  }
  return Size;
}

// The bytes from Address to the end of the pool block that holds it; 0
// outside the pool.
size_t PoolExtent(Machine &M, const void *Address) {
  const auto &Blocks = M.Memory().LiveBlocks();
  // upper_bound finds the first block that starts after Address, so the one before it is the sole
  // candidate. For a block at 0x1000 of 0x200 bytes, address 0x1080 leaves 0x180.
  auto It = Blocks.upper_bound(const_cast<void *>(Address));
  if (It == Blocks.begin()) {
    return 0;
  }
  --It;
  const uint8_t *Start = static_cast<const uint8_t *>(It->first);
  const uint8_t *At = static_cast<const uint8_t *>(Address);
  if (At < Start || At >= Start + It->second.Size) {
    return 0;
  }
  return static_cast<size_t>(Start + It->second.Size - At);
}

}  // namespace

// The texts go out unescaped, so they must not contain ';', at which Decode splits.
std::string FlashDriverSpec::Encode() const {
  std::ostringstream Out;
  Out << "model=" << Model << ";major=" << Major << ";minor=" << Minor << ";date=" << Date
      << ";check=" << CheckResult << ";flash=" << FlashResult << ";work=" << RemainingWork
      << ";calls=" << ProgressCalls << ";installs=" << (Installs ? 1 : 0) << ";start=" << StartResult;
  if (FailureText) {
    Out << ";failure=" << *FailureText;
  }
  return Out.str();
}

FlashDriverSpec FlashDriverSpec::Decode(const std::string &Parameters) {
  FlashDriverSpec Spec;
  // The default has a failure text; clearing it lets a missing "failure" field mean none, as
  // Encode writes it.
  Spec.FailureText.reset();
  std::istringstream In(Parameters);
  std::string Field;
  while (std::getline(In, Field, ';')) {
    size_t Equals = Field.find('=');
    // Fields without '=' and unknown keys are passed over, and a missing key leaves the default.
    // The numbers must parse: std::stoul throws otherwise.
    if (Equals == std::string::npos) {
      continue;
    }
    std::string Key = Field.substr(0, Equals);
    std::string Value = Field.substr(Equals + 1);
    if (Key == "model") {
      Spec.Model = Value;
    } else if (Key == "major") {
      Spec.Major = Value;
    } else if (Key == "minor") {
      Spec.Minor = Value;
    } else if (Key == "date") {
      Spec.Date = Value;
    } else if (Key == "check") {
      Spec.CheckResult = static_cast<uint32_t>(std::stoul(Value));
    } else if (Key == "flash") {
      Spec.FlashResult = static_cast<uint32_t>(std::stoul(Value));
    } else if (Key == "work") {
      Spec.RemainingWork = static_cast<uint32_t>(std::stoul(Value));
    } else if (Key == "calls") {
      Spec.ProgressCalls = static_cast<uint32_t>(std::stoul(Value));
    } else if (Key == "installs") {
      Spec.Installs = Value != "0";
    } else if (Key == "start") {
      Spec.StartResult = static_cast<EFI_STATUS>(std::stoull(Value));
    } else if (Key == "failure") {
      Spec.FailureText = Value;
    }
  }
  return Spec;
}

BoardFlash::BoardFlash(Machine &M) : m_machine(M) {
  // The static protocol functions find the board here; the board made last is the active one.
  gActiveFlash = this;
  m_machine.Images().RegisterHostImage(kFlashDriverHostImage,
                                       [this](EFI_HANDLE Image, EFI_SYSTEM_TABLE *) { return StartDriver(Image); });
}

BoardFlash::~BoardFlash() {
  // A newer board may have taken the place and must keep it.
  if (gActiveFlash == this) {
    gActiveFlash = nullptr;
  }
}

std::vector<uint8_t> BoardFlash::DriverImage(const FlashDriverSpec &Spec) {
  return ImageManager::HostPe32Image(kFlashDriverHostImage, Spec.Encode());
}

BoardFlash::Instance &BoardFlash::Install(const FlashDriverSpec &Spec, const std::string &Why) {
  // Each instance is allocated on its own, so its address holds while the vector grows.
  m_instances.push_back(std::make_unique<Instance>());
  Instance &I = *m_instances.back();
  I.Spec = Spec;
  I.Boot = m_boot;
  I.RemainingWork = Spec.RemainingWork;
  // The pointers go into the instance's copy of the spec, as the argument may be gone after the
  // call.
  I.Information.VersionMajor = I.Spec.Major.c_str();
  I.Information.VersionMinor = I.Spec.Minor.c_str();
  I.Information.Date = I.Spec.Date.c_str();
  I.Information.Flags = &I.Flags;
  I.Information.RemainingWork = &I.RemainingWork;
  I.Information.Model = I.Spec.Model.c_str();
  I.Information.FailureText = I.Spec.FailureText ? I.Spec.FailureText->c_str() : nullptr;
  I.Protocol.Information = &I.Information;
  I.Protocol.Flash = Flash;
  I.Protocol.Check = Check;
  m_machine.Protocols().InstallProtocolInterface(&I.Handle, &gBoardFlashProtocolGuid, EFI_NATIVE_INTERFACE,
                                                 &I.Protocol);
  m_machine.Trace().Addf("flash", "%s installs the flash interface of %s", Why.c_str(), Spec.Describe().c_str());
  return I;
}

void BoardFlash::PowerOn() {
  m_boot++;
  m_running = m_flashed;
  m_machine.EnterPlatform();
  Install(m_running, "the board");
  m_machine.LeavePlatform();
}

EFI_STATUS BoardFlash::StartDriver(EFI_HANDLE Image) {
  FlashDriverSpec Spec = FlashDriverSpec::Decode(m_machine.Images().Parameters(Image));
  // Recorded before the outcomes are told apart, so a driver that fails or installs nothing is
  // listed too.
  m_started.push_back(Spec.Describe());
  if (Spec.StartResult != EFI_SUCCESS) {
    m_machine.Trace().Addf("flash", "the flash driver of %s fails to start", Spec.Describe().c_str());
    return Spec.StartResult;
  }
  if (!Spec.Installs) {
    m_machine.Trace().Addf("flash", "the flash driver of %s installs nothing", Spec.Describe().c_str());
    return EFI_SUCCESS;
  }
  Install(Spec, "the image's flash driver");
  return EFI_SUCCESS;
}

BoardFlash::Instance *BoardFlash::Current() const {
  VOID *Interface = nullptr;
  if (EFI_ERROR(m_machine.Protocols().LocateProtocol(&gBoardFlashProtocolGuid, nullptr, &Interface))) {
    return nullptr;
  }
  // The located interface may not be one of the board's; comparing addresses tells, and null is
  // the answer then.
  for (const auto &I : m_instances) {
    if (&I->Protocol == Interface) {
      return I.get();
    }
  }
  return nullptr;
}

size_t BoardFlash::InstalledCount() const {
  EFI_HANDLE Handles[16];
  UINTN Size = sizeof(Handles);
  if (EFI_ERROR(m_machine.Protocols().LocateHandle(ByProtocol, &gBoardFlashProtocolGuid, nullptr, &Size, Handles))) {
    return 0;
  }
  return Size / sizeof(EFI_HANDLE);
}

bool BoardFlash::InputLocked() const {
  EFI_CONSOLE_CONTROL_PROTOCOL *Control = nullptr;
  if (EFI_ERROR(m_machine.Protocols().LocateProtocol(&gEfiConsoleControlProtocolGuid, nullptr,
                                                     reinterpret_cast<VOID **>(&Control)))) {
    return false;
  }
  EFI_CONSOLE_CONTROL_SCREEN_MODE Mode;
  BOOLEAN Locked = FALSE;
  Control->GetMode(Control, &Mode, nullptr, &Locked);
  return Locked != FALSE;
}

UINT32 EFIAPI BoardFlash::Check(VOID *Image, BOARD_FLASH_PROGRESS_CALLBACK Progress, UINTN Mode,
                                BOARD_FLASH_PROTOCOL *This) {
  BoardFlash *Self = gActiveFlash;
  if (Self == nullptr) {
    return 1;
  }
  Instance *I = nullptr;
  for (const auto &Candidate : Self->m_instances) {
    if (&Candidate->Protocol == This) {
      I = Candidate.get();
    }
  }
  if (I == nullptr) {
    // A foreign This is recorded as a fault and leaves no CheckRecord.
    Self->m_machine.Trace().Fault("flash Check: This is not a flash interface");
    return 1;
  }
  CheckRecord Record;
  Record.Flags = I->Flags;
  Record.Result = I->Spec.CheckResult;
  Record.InputLocked = Self->InputLocked();
  Self->m_checks.push_back(Record);
  Self->m_machine.Trace().Addf("flash", "Check with flags 0x%08X: %u", Record.Flags, Record.Result);
  return Record.Result;
}

UINT32 EFIAPI BoardFlash::Flash(VOID *Image, BOARD_FLASH_PROGRESS_CALLBACK Progress, UINTN Mode) {
  BoardFlash *Self = gActiveFlash;
  Instance *I = Self != nullptr ? Self->Current() : nullptr;
  if (I == nullptr) {
    return 1;
  }
  FlashRecord Record;
  Record.Flags = I->Flags;
  Record.Result = I->Spec.FlashResult;
  Record.InputLocked = Self->InputLocked();
  const uint8_t *Bytes = static_cast<const uint8_t *>(Image);
  // Bounding the size by the pool block keeps the copy below inside it; an image outside the pool
  // counts as 0 bytes.
  Record.Bytes = ImageSize(Bytes, PoolExtent(Self->m_machine, Bytes));
  uint32_t Calls = I->Spec.ProgressCalls;
  uint32_t Initial = I->RemainingWork;
  for (uint32_t Call = 1; Call <= Calls && Progress != nullptr; Call++) {
    // Counts down to exactly 0: 100 units in 4 calls leave 75, 50, 25, 0. The product is taken in
    // 64 bits so that it can't overflow.
    I->RemainingWork = Initial - static_cast<uint32_t>(static_cast<uint64_t>(Initial) * Call / Calls);
    Progress();
    Record.Callbacks++;
  }
  Self->m_machine.Trace().Addf("flash", "Flash with flags 0x%08X of %zu bytes, input %s: %u", Record.Flags,
                               Record.Bytes, Record.InputLocked ? "locked" : "not locked", Record.Result);
  // A failed flash leaves the stored firmware as it was; its record is added all the same.
  if (Record.Result == 0) {
    Self->m_flashed = I->Spec;
    Self->m_flashedBytes.assign(Bytes, Bytes + Record.Bytes);
  }
  Self->m_flashes.push_back(Record);
  return Record.Result;
}

}  // namespace sim
