// The board's flash: the flash interface the running firmware installs at
// power-on, and the flash driver that every firmware image carries, as a
// host image ("kova-flash-driver") that a PE32+ with a ".kovasim" section
// names. Started, it installs a flash interface of its own made from its
// parameters. Every Check and Flash is recorded with the flags word it
// found and whether console input was locked; a successful flash stays in
// the board's flash, so the next power-on runs the flashed image's
// interface.
//
//   sim::BoardFlash &Flash = M.Own<sim::BoardFlash>(M);
//   Flash.PowerOn();  // a board does this in its power-on hook
//   sim::FlashDriverSpec New;
//   New.Minor = "05";
//   std::vector<uint8_t> Pe32 = sim::BoardFlash::DriverImage(New);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Protocol/BoardFlash.h"
#include "sim/Machine.h"

namespace sim {

inline constexpr const char kFlashDriverHostImage[] = "kova-flash-driver";

// What a flash interface says of its image and how it answers.
struct FlashDriverSpec {
  std::string Model = "QV72LM";
  std::string Major = "3";
  std::string Minor = "04";
  std::string Date = "07/21/2020";
  uint32_t CheckResult = 0;
  uint32_t FlashResult = 0;
  // The text of the last failure; none leaves the pointer null.
  std::optional<std::string> FailureText = std::string("Flash write failed");
  uint32_t RemainingWork = 100;
  // Progress callbacks Flash makes while it counts the work down.
  uint32_t ProgressCalls = 4;
  // A driver that starts but installs nothing.
  bool Installs = true;
  // Start fails with this status when not EFI_SUCCESS.
  EFI_STATUS StartResult = EFI_SUCCESS;

  // "key=value;..." as the driver's parameters carry it.
  std::string Encode() const;
  static FlashDriverSpec Decode(const std::string &Parameters);
  std::string Describe() const { return Model + " " + Major + "." + Minor + " (" + Date + ")"; }
};

class BoardFlash {
 public:
  struct CheckRecord {
    uint32_t Flags = 0;
    uint32_t Result = 0;
    bool InputLocked = false;
  };
  struct FlashRecord {
    uint32_t Flags = 0;
    uint32_t Result = 0;
    size_t Bytes = 0;
    uint32_t Callbacks = 0;
    bool InputLocked = false;
  };

  explicit BoardFlash(Machine &M);
  ~BoardFlash();
  BoardFlash(const BoardFlash &) = delete;
  BoardFlash &operator=(const BoardFlash &) = delete;

  // Installs the running firmware's interface (the flashed image's after a
  // successful flash).
  void PowerOn();

  // The flash driver's PE32+ for a firmware image.
  static std::vector<uint8_t> DriverImage(const FlashDriverSpec &Spec);

  // The interface installed at the last power-on.
  const FlashDriverSpec &Running() const { return m_running; }
  // The firmware the board's flash now holds (what the next power-on runs).
  const FlashDriverSpec &Flashed() const { return m_flashed; }
  // The flash drivers started from images, in order.
  const std::vector<std::string> &Started() const { return m_started; }
  const std::vector<CheckRecord> &Checks() const { return m_checks; }
  const std::vector<FlashRecord> &Flashes() const { return m_flashes; }
  // Whether a flash succeeded since the board was made.
  bool HasFlashed() const { return !m_flashedBytes.empty(); }
  // The image bytes of the last successful flash.
  const std::vector<uint8_t> &FlashedBytes() const { return m_flashedBytes; }
  // Interfaces installed now.
  size_t InstalledCount() const;

  // One installed interface and what it points at.
  struct Instance;

 private:
  static UINT32 EFIAPI Flash(VOID *Image, BOARD_FLASH_PROGRESS_CALLBACK Progress, UINTN Mode);
  static UINT32 EFIAPI Check(VOID *Image, BOARD_FLASH_PROGRESS_CALLBACK Progress, UINTN Mode,
                             BOARD_FLASH_PROTOCOL *This);
  EFI_STATUS StartDriver(EFI_HANDLE Image);
  Instance &Install(const FlashDriverSpec &Spec, const std::string &Why);
  Instance *Current() const;
  bool InputLocked() const;

  Machine &m_machine;
  FlashDriverSpec m_running;
  FlashDriverSpec m_flashed;
  std::vector<std::unique_ptr<Instance>> m_instances;
  unsigned m_boot = 0;
  std::vector<std::string> m_started;
  std::vector<CheckRecord> m_checks;
  std::vector<FlashRecord> m_flashes;
  std::vector<uint8_t> m_flashedBytes;
};

}  // namespace sim
