// The platform's display: Graphics Output over a host frame buffer on its
// own handle, with a device path and the monitor's EDID (EDID Active and
// EDID Discovered), each configurable or absent.
//
// Use:
//   sim::Display &Screen = Machine.OwnForBoot<sim::Display>(Config);
//   Screen.Install();
//   ... firmware draws ...
//   Screen.Pixel(X, Y), Screen.SavePng("shot.png"), Screen.Counters()
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Protocol/DevicePath.h"
#include "platform/Protocol/EdidActive.h"
#include "platform/Protocol/GraphicsOutput.h"
#include "sim/DeviceHandle.h"
#include "sim/BoundProtocol.h"
#include "sim/Machine.h"

namespace sim {

class InterfaceList;

struct GraphicsMode {
  UINT32 Width = 640;
  UINT32 Height = 480;
  // What QueryMode and SetMode of this mode return instead of succeeding.
  EFI_STATUS QueryStatus = EFI_SUCCESS;
  EFI_STATUS SetStatus = EFI_SUCCESS;
};

// The ACPI _ADR of a display output: bit 31 the device-id scheme, bit 16
// "the firmware can detect the display", bits 8-11 the display type,
// bits 0-3 the index among outputs of that type.
constexpr UINT32 kAcpiAdrDisplayTypeVga = 1;
constexpr UINT32 kAcpiAdrDisplayTypeExternalDigital = 3;
constexpr UINT32 AcpiDisplayAdr(UINT32 Type, UINT32 Index) {
  return 0x80000000u | 0x00010000u | ((Type & 0xF) << 8) | (Index & 0xF);
}

// The modes of the board's display, 640 x 480 to 1920 x 1080, and those of
// a display without a 1024-wide mode (firmware must pick another).
std::vector<GraphicsMode> StandardGraphicsModes();
std::vector<GraphicsMode> GraphicsModesWithout1024Wide();

// One Blt call as firmware made it, and what it returned.
struct BltRecord {
  uint64_t Sequence = 0;  // 1 for the run's first call
  Ticks Time = 0;
  int Operation = 0;
  UINTN SourceX = 0;
  UINTN SourceY = 0;
  UINTN DestinationX = 0;
  UINTN DestinationY = 0;
  UINTN Width = 0;
  UINTN Height = 0;
  UINTN Delta = 0;
  EFI_STATUS Status = EFI_SUCCESS;
};

// The Blt calls of a run, over all its boots. Counts always; keeps the
// records only when asked to (a long run makes many calls).
class BltLog {
 public:
  explicit BltLog(bool KeepRecords = true) : m_keep(KeepRecords) {}
  void SetKeepRecords(bool Keep) { m_keep = Keep; }
  // Numbers the record and counts the pixels it wrote to the screen.
  void Add(BltRecord Record, uint64_t PixelsWritten);
  uint64_t Calls() const { return m_calls; }
  uint64_t PixelsWritten() const { return m_pixels; }
  const std::vector<BltRecord> &Records() const { return m_records; }
  // {"seq":1,"time":0.001000,"op":"BufferToVideo","src_x":0,...,"status":"Success"}
  static std::string JsonLine(const BltRecord &Record);
  // One JSON line per record; false when the file cannot be written.
  bool Write(const std::string &Path) const;

 private:
  bool m_keep;
  uint64_t m_calls = 0;
  uint64_t m_pixels = 0;
  std::vector<BltRecord> m_records;
};

struct DisplayConfig {
  std::vector<GraphicsMode> Modes = StandardGraphicsModes();
  UINT32 InitialMode = 0;
  // QueryMode succeeds but reports SizeOfInfo 0 (a broken driver).
  bool ZeroSizeOfInfo = false;
  // PciRoot(0)/Pci(PciDevice,PciFunction)/AcpiAdr(OutputAdr). Two displays
  // with the same path cannot both be installed.
  bool WithDevicePath = true;
  UINT8 PciDevice = 2;
  UINT8 PciFunction = 0;
  UINT32 OutputAdr = AcpiDisplayAdr(kAcpiAdrDisplayTypeExternalDigital, 0);
  bool EdidActive = true;
  bool EdidDiscovered = true;
  // The monitor's native resolution in its EDID (0: the largest mode's).
  UINT32 NativeWidth = 0;
  UINT32 NativeHeight = 0;
  // Replaces the generated EDID when not empty (a broken monitor).
  std::vector<UINT8> Edid;
  // Where every Blt call is logged; null: nowhere.
  BltLog *Log = nullptr;
};

struct DisplayCounters {
  uint64_t QueryMode = 0;
  uint64_t SetMode = 0;
  uint64_t Blt = 0;
  uint64_t BltByOperation[EfiGraphicsOutputBltOperationMax] = {};
  // Blt calls that returned EFI_INVALID_PARAMETER.
  uint64_t BltRejected = 0;
  // Frame-buffer pixels written by Blt.
  uint64_t PixelsWritten = 0;
};

// A 128-byte EDID 1.4 block of a digital monitor whose preferred timing is
// Width x Height at 60 Hz.
std::vector<UINT8> MakeEdid(UINT32 Width, UINT32 Height);

class Display {
 public:
  explicit Display(const DisplayConfig &Config = DisplayConfig());
  ~Display();
  Display(const Display &) = delete;
  Display &operator=(const Display &) = delete;

  // Installs Graphics Output (with the device path and EDID interfaces
  // configured) on a new handle, as the platform's own driver.
  EFI_STATUS Install();
  void Uninstall();
  bool Installed() const { return m_device.Installed(); }

  EFI_HANDLE Handle() const { return m_device.Handle(); }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop() { return &m_gop.Interface; }
  // Null without a device path.
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath() const;
  // The EDID block the interfaces carry (empty when both are absent).
  const std::vector<UINT8> &Edid() const { return m_edid; }

  UINT32 Width() const { return m_info.HorizontalResolution; }
  UINT32 Height() const { return m_info.VerticalResolution; }
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE &Mode() const { return m_mode; }
  // Black outside the screen.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel(UINT32 X, UINT32 Y) const;
  // Rows of Width() pixels, one after the other. (Pixel, FrameBuffer and
  // SavePng see the platform's own drawing up to now.)
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *FrameBuffer() const;
  bool SavePng(const std::string &Path) const;
  // Counts every change to what the screen shows.
  uint64_t ChangeCount() const { return m_changes; }
  const DisplayCounters &Counters() const { return m_counters; }
  void ResetCounters() { m_counters = DisplayCounters(); }

  // For the platform's own drawing on the screen (the graphics console):
  // runs before every access of firmware or a viewer to the frame buffer,
  // so that what was drawn lands in order with the firmware's Blt calls.
  void SetBeforeAccess(std::function<void()> Hook) { m_beforeAccess = std::move(Hook); }
  // Writable pixels for that drawing; call NoteHostDrawing after.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *HostFrameBuffer() { return m_frame.data(); }
  void NoteHostDrawing() { m_changes++; }

  // Scripted failures of one mode (EFI_SUCCESS to clear).
  void SetQueryModeStatus(UINT32 Mode, EFI_STATUS Status);
  void SetSetModeStatus(UINT32 Mode, EFI_STATUS Status);
  void SetZeroSizeOfInfo(bool Zero) { m_config.ZeroSizeOfInfo = Zero; }

 private:
  friend struct DisplayServices;

  EFI_STATUS QueryMode(UINT32 ModeNumber, UINTN *SizeOfInfo,
                       EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
  EFI_STATUS SetMode(UINT32 ModeNumber);
  EFI_STATUS Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation,
                 UINTN SourceX, UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width,
                 UINTN Height, UINTN Delta);
  EFI_STATUS Transfer(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation,
                      UINTN SourceX, UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width,
                      UINTN Height, UINTN Delta);
  EFI_STATUS RejectBlt(const char *Why, UINTN X, UINTN Y, UINTN Width, UINTN Height);
  bool OnScreen(UINTN X, UINTN Y, UINTN Width, UINTN Height) const;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Row(UINTN Y) { return m_frame.data() + Y * Width(); }
  void SelectMode(UINT32 ModeNumber);
  void FillInfo(UINT32 ModeNumber, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info) const;
  void AddInterfaces(InterfaceList &Interfaces);

  Machine &m_machine;
  DisplayConfig m_config;
  DeviceHandle m_device;
  std::vector<UINT8> m_devicePath;

  BoundProtocol<EFI_GRAPHICS_OUTPUT_PROTOCOL, Display> m_gop;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE m_mode = {};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION m_info = {};
  // Sized for the largest mode, so the frame buffer never moves.
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> m_frame;

  std::vector<UINT8> m_edid;
  EFI_EDID_ACTIVE_PROTOCOL m_edidActive = {};
  EFI_EDID_DISCOVERED_PROTOCOL m_edidDiscovered = {};

  uint64_t m_changes = 0;
  DisplayCounters m_counters;
  std::function<void()> m_beforeAccess;
};

}  // namespace sim
