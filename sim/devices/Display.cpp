/*
 * Simulates a graphics adapter in host memory and records what firmware does with it. Firmware
 * calls enter through the static functions of DisplayServices, which find the Display behind This
 * and pass the call on to QueryMode, SetMode or Blt. The constructor fixes the mode list, the
 * frame buffer, the interface table and the EDID block, so it has to finish before Install
 * publishes pointers to them. SelectMode sets the current resolution in m_info, and Width(),
 * Height(), Row and the bounds checks all follow from it. Blt wraps Transfer, which checks the
 * rectangle and moves the pixels, and hands the outcome to the optional BltLog.
 */
#include "sim/devices/Display.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "sim/DevicePathBuilder.h"
#include "sim/InterfaceList.h"
#include "sim/formats/PngWriter.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

// Coordinates and widths count pixels while Delta and memcpy count bytes; this constant converts
// between them.
constexpr UINTN kPixelSize = sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);

// The default text is reached only by a value outside the four operations; JsonLine and Transfer
// both check the range before they call this.
const char *OperationName(EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation) {
  switch (Operation) {
    case EfiBltVideoFill:
      return "VideoFill";
    case EfiBltVideoToBltBuffer:
      return "VideoToBltBuffer";
    case EfiBltBufferToVideo:
      return "BufferToVideo";
    case EfiBltVideoToVideo:
      return "VideoToVideo";
    default:
      return "unknown operation";
  }
}

//
// EDID 1.4 base block layout (offsets in bytes):
//   0-7 header, 8-9 manufacturer (three 5-bit letters, big-endian),
//   10-11 product, 12-15 serial, 16 week, 17 year - 1990, 18-19 version,
//   20 video input, 21-22 screen size (cm), 23 gamma, 24 features,
//   25-34 chromaticity, 35-37 established timings, 38-53 standard timings,
//   54-125 four 18-byte descriptors (the first is the preferred timing),
//   126 extension count, 127 checksum (all bytes sum to 0 mod 256).
//
constexpr size_t kEdidSize = 128;
constexpr size_t kEdidFeatures = 24;
constexpr size_t kEdidChromaticity = 25;
constexpr size_t kEdidEstablished = 35;
constexpr size_t kEdidStandard = 38;
// Four descriptors of 18 bytes fill 54 to 125, which leaves 126 and 127 for the extension count
// and the checksum.
constexpr size_t kEdidDescriptors = 54;
constexpr size_t kEdidDescriptorSize = 18;
constexpr UINT8 kFeatureSrgb = 0x04;
// Says that the first descriptor, the preferred timing, is also the panel's native resolution.
constexpr UINT8 kFeaturePreferredIsNative = 0x02;
// Digital input, 8 bits per colour, DisplayPort.
constexpr UINT8 kVideoInputDigital8BitDp = 0xA5;
constexpr UINT8 kDescriptorMonitorName = 0xFC;
constexpr UINT8 kDescriptorRangeLimits = 0xFD;
constexpr UINT8 kDescriptorDummy = 0x10;
// Reduced blanking (horizontal total, porch and sync, vertical porch and
// sync) at 60 Hz.
constexpr UINT32 kHorizontalBlank = 160;
constexpr UINT32 kHorizontalFrontPorch = 48;
constexpr UINT32 kHorizontalSync = 32;
constexpr UINT32 kVerticalFrontPorch = 3;
constexpr UINT32 kVerticalSync = 5;
constexpr UINT32 kRefreshHz = 60;
// Screen size from a 96 pixels-per-inch panel.
constexpr UINT32 PixelsToMillimetres(UINT32 Pixels) { return Pixels * 254 / 960; }

// A chromaticity coordinate as the 10-bit binary fraction EDID stores.
UINT32 Chroma(double Value) { return static_cast<UINT32>(Value * 1024 + 0.5); }

// Each coordinate has 10 bits: the low two are packed four to a byte in Block[0] and Block[1], the
// high eight follow in Block[2] to Block[9]. Red x 0.640 becomes 655, so its low bits are 3 and
// its high byte is 163.
void WriteChromaticity(UINT8 *Block) {
  // sRGB primaries and D65 white: red, green, blue, white (x, y).
  const UINT32 C[8] = {Chroma(0.640), Chroma(0.330), Chroma(0.300), Chroma(0.600),
                       Chroma(0.150), Chroma(0.060), Chroma(0.3127), Chroma(0.3290)};
  // With 655, 338, 307 and 614 the low bit pairs are 3, 2, 3 and 2, which gives 0xEE.
  Block[0] = static_cast<UINT8>(((C[0] & 3) << 6) | ((C[1] & 3) << 4) | ((C[2] & 3) << 2) | (C[3] & 3));
  Block[1] = static_cast<UINT8>(((C[4] & 3) << 6) | ((C[5] & 3) << 4) | ((C[6] & 3) << 2) | (C[7] & 3));
  for (int I = 0; I < 8; I++) {
    Block[2 + I] = static_cast<UINT8>(C[I] >> 2);
  }
}

// Fills one 18-byte detailed timing. Sizes of more than 8 bits are split: the low byte has its own
// place and the high bits share a byte with those of a second value.
void WritePreferredTiming(UINT8 *D, UINT32 Width, UINT32 Height) {
  // At least 23 blank lines, more for tall modes: 480 lines give 14, raised to 23, and 1080 lines
  // give 31.
  UINT32 VerticalBlank = std::max<UINT32>(23, Height / 35 + 1);
  // The cast makes the product 64 bits wide, as a large mode's pixel clock in Hz can exceed 32
  // bits. 1920x1080 gives 2080 * 1111 * 60 = 138652800 Hz, or 13866 units of 10 kHz after rounding
  // up. The clamp below keeps the result within the two bytes it is stored in, and above zero,
  // because a zero clock would mark the block as a descriptor that is not a timing.
  UINT64 Clock = static_cast<UINT64>(Width + kHorizontalBlank) * (Height + VerticalBlank) * kRefreshHz;
  // In units of 10 kHz, rounded up.
  UINT64 Clock10k = std::min<UINT64>(0xFFFF, std::max<UINT64>(1, (Clock + 9999) / 10000));
  // 1920 pixels give 508 mm and 1080 give 285 mm, the fraction dropped.
  UINT32 WidthMm = PixelsToMillimetres(Width);
  UINT32 HeightMm = PixelsToMillimetres(Height);

  D[0] = static_cast<UINT8>(Clock10k & 0xFF);
  D[1] = static_cast<UINT8>(Clock10k >> 8);
  D[2] = static_cast<UINT8>(Width & 0xFF);
  D[3] = static_cast<UINT8>(kHorizontalBlank & 0xFF);
  // Active size in the high nibble, blanking in the low one: a width of 1920 is 0x780, so D[2] is
  // 0x80 and this byte is 0x70.
  D[4] = static_cast<UINT8>(((Width >> 8) & 0xF) << 4 | ((kHorizontalBlank >> 8) & 0xF));
  D[5] = static_cast<UINT8>(Height & 0xFF);
  D[6] = static_cast<UINT8>(VerticalBlank & 0xFF);
  D[7] = static_cast<UINT8>(((Height >> 8) & 0xF) << 4 | ((VerticalBlank >> 8) & 0xF));
  D[8] = static_cast<UINT8>(kHorizontalFrontPorch & 0xFF);
  D[9] = static_cast<UINT8>(kHorizontalSync & 0xFF);
  // The two vertical values share one byte, low four bits each: 3 and 5 give 0x35.
  D[10] = static_cast<UINT8>((kVerticalFrontPorch & 0xF) << 4 | (kVerticalSync & 0xF));
  // Collects the bits of the four porch and sync values that did not fit above; with the present
  // constants they are all zero.
  D[11] = static_cast<UINT8>(((kHorizontalFrontPorch >> 8) & 3) << 6 | ((kHorizontalSync >> 8) & 3) << 4 |
                             ((kVerticalFrontPorch >> 4) & 3) << 2 | ((kVerticalSync >> 4) & 3));
  D[12] = static_cast<UINT8>(WidthMm & 0xFF);
  D[13] = static_cast<UINT8>(HeightMm & 0xFF);
  D[14] = static_cast<UINT8>(((WidthMm >> 8) & 0xF) << 4 | ((HeightMm >> 8) & 0xF));
  D[15] = 0;
  D[16] = 0;
  // Digital separate sync, both polarities positive.
  D[17] = 0x1E;
}

// Sets only the tag and the 13 text bytes. Bytes 0 to 2 and 4 must already be zero, as zeros at
// the start are what tells a descriptor from a timing. "KOVA SIM" takes D[5] to D[12], the line
// feed D[13] and spaces the rest; a text of 13 characters or more is cut to 13 and gets no line
// feed.
void WriteTextDescriptor(UINT8 *D, UINT8 Tag, const char *Text) {
  D[3] = Tag;
  size_t Length = std::min<size_t>(std::strlen(Text), 13);
  std::memcpy(D + 5, Text, Length);
  // A shorter text ends with a line feed and is padded with spaces.
  for (size_t I = Length; I < 13; I++) {
    D[5 + I] = I == Length ? 0x0A : 0x20;
  }
}

// Like WriteTextDescriptor, relies on the zeroed block for bytes 0 to 2 and 4. The limits have to
// include the preferred timing, which runs at 60 Hz.
void WriteRangeLimits(UINT8 *D, UINT64 Clock10k) {
  D[3] = kDescriptorRangeLimits;
  D[5] = 56;   // vertical rate, Hz
  D[6] = 76;
  D[7] = 30;   // horizontal rate, kHz
  D[8] = 160;
  // Rounded up so that the limit is not below the preferred clock: 13866 units of 10 kHz give 14,
  // which is 140 MHz. The field is one byte, hence the cap at 255.
  D[9] = static_cast<UINT8>(std::min<UINT64>(255, (Clock10k + 999) / 1000));  // 10 MHz units
  D[10] = 0x01;  // range limits only
  // With no further timing data the remainder is a line feed followed by spaces.
  D[11] = 0x0A;
  for (int I = 12; I < 18; I++) {
    D[I] = 0x20;
  }
}

}  // namespace

// A mode's position in the list is its mode number, so 1920x1080 is mode 4 here.
std::vector<GraphicsMode> StandardGraphicsModes() {
  return {{640, 480}, {800, 600}, {1024, 768}, {1280, 1024}, {1920, 1080}};
}

// Later modes move down by one compared with the standard list: 1920x1080 is mode 3.
std::vector<GraphicsMode> GraphicsModesWithout1024Wide() {
  return {{640, 480}, {800, 600}, {1280, 1024}, {1920, 1080}};
}

// The call is counted before the record is numbered, so numbering starts at 1. Calls made while
// records are not kept still use up numbers, so the stored sequence can have gaps.
void BltLog::Add(BltRecord Record, uint64_t PixelsWritten) {
  m_calls++;
  m_pixels += PixelsWritten;
  if (m_keep) {
    Record.Sequence = m_calls;
    m_records.push_back(Record);
  }
}

std::string BltLog::JsonLine(const BltRecord &R) {
  auto Number = [](UINTN Value) { return std::to_string(static_cast<unsigned long long>(Value)); };
  // Firmware can pass any operation value. One out of range, negative ones included because of the
  // unsigned cast, is written as its number in quotes, for example "op":"9".
  const char *Name = static_cast<unsigned>(R.Operation) < EfiGraphicsOutputBltOperationMax
                         ? OperationName(static_cast<EFI_GRAPHICS_OUTPUT_BLT_OPERATION>(R.Operation))
                         : nullptr;
  std::string Operation = Name != nullptr ? Name : std::to_string(R.Operation);
  const char *Status = EfiStatusName(R.Status);
  char Time[32];
  std::snprintf(Time, sizeof(Time), "%.6f", ToSeconds(R.Time));
  return "{\"seq\":" + std::to_string(R.Sequence) + ",\"time\":" + Time + ",\"op\":\"" + Operation +
         "\",\"src_x\":" + Number(R.SourceX) + ",\"src_y\":" + Number(R.SourceY) + ",\"dst_x\":" +
         Number(R.DestinationX) + ",\"dst_y\":" + Number(R.DestinationY) + ",\"width\":" + Number(R.Width) +
         ",\"height\":" + Number(R.Height) + ",\"delta\":" + Number(R.Delta) + ",\"status\":\"" +
         (Status != nullptr ? Status : "Unknown") + "\"}";
}

// Replaces an existing file. If the open fails the stream stays in its failed state, the writes do
// nothing and the result is false. With no records kept it leaves an empty file and returns true.
bool BltLog::Write(const std::string &Path) const {
  std::ofstream Out(Path, std::ios::trunc);
  for (const BltRecord &R : m_records) {
    Out << JsonLine(R) << '\n';
  }
  // Pushes buffered data out before the state is tested, so that a write error at this point still
  // shows in the result.
  Out.flush();
  return static_cast<bool>(Out);
}

// Starts from zeros, which the descriptor writers depend on, and computes the checksum last
// because it covers all the other bytes.
std::vector<UINT8> MakeEdid(UINT32 Width, UINT32 Height) {
  std::vector<UINT8> E(kEdidSize, 0);
  const UINT8 Header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memcpy(E.data(), Header, sizeof(Header));
  // Manufacturer "KVA".
  UINT16 Maker = static_cast<UINT16>((('K' - '@') << 10) | (('V' - '@') << 5) | ('A' - '@'));
  // The letters are numbered from A = 1: 11, 22 and 1 pack to 0x2EC1, stored high byte first,
  // unlike the little-endian product and serial.
  E[8] = static_cast<UINT8>(Maker >> 8);
  E[9] = static_cast<UINT8>(Maker & 0xFF);
  E[10] = 0x01;  // product 0x0001
  E[12] = 0x01;  // serial 1
  E[16] = 1;
  E[17] = 2024 - 1990;
  E[18] = 1;
  E[19] = 4;
  E[20] = kVideoInputDigital8BitDp;
  // Whole centimetres in one byte: 1920x1080 gives 50 by 28.
  E[21] = static_cast<UINT8>(std::min<UINT32>(255, PixelsToMillimetres(Width) / 10));
  E[22] = static_cast<UINT8>(std::min<UINT32>(255, PixelsToMillimetres(Height) / 10));
  E[23] = 120;  // gamma 2.2, stored as (gamma - 1) * 100
  E[kEdidFeatures] = kFeatureSrgb | kFeaturePreferredIsNative;
  WriteChromaticity(&E[kEdidChromaticity]);
  // 640x480, 800x600 and 1024x768 at 60 Hz.
  E[kEdidEstablished + 0] = 0x21;
  E[kEdidEstablished + 1] = 0x08;
  for (size_t I = kEdidStandard; I < kEdidDescriptors; I++) {
    E[I] = 0x01;  // unused standard timing
  }
  UINT8 *Descriptor = &E[kEdidDescriptors];
  WritePreferredTiming(Descriptor, Width, Height);
  // Read back from the finished timing, low byte first, so that the range limits use the same
  // rounded and clamped clock.
  UINT64 Clock10k = Descriptor[0] | (Descriptor[1] << 8);
  WriteRangeLimits(Descriptor + kEdidDescriptorSize, Clock10k);
  WriteTextDescriptor(Descriptor + 2 * kEdidDescriptorSize, kDescriptorMonitorName, "KOVA SIM");
  // The fourth descriptor is unused: only its tag is set, the other bytes stay zero.
  Descriptor[3 * kEdidDescriptorSize + 3] = kDescriptorDummy;
  E[126] = 0;
  UINT8 Sum = 0;
  for (size_t I = 0; I + 1 < kEdidSize; I++) {
    Sum = static_cast<UINT8>(Sum + E[I]);
  }
  // The sum wraps at 256, and the cast turns 0x100 into 0 when the other bytes already add up to
  // zero. A sum of 0x30 gives 0xD0.
  E[127] = static_cast<UINT8>(0x100 - Sum);
  return E;
}

// The functions of the interface table: each finds its display from This.
struct DisplayServices {
  using Gop = BoundProtocol<EFI_GRAPHICS_OUTPUT_PROTOCOL, Display>;

  // When no display is found for This, the call ends here with EFI_INVALID_PARAMETER and reaches
  // neither the counters nor the Blt log; the same holds for the two functions below.
  static EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber,
                                     UINTN *SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
    Display *Self = Gop::From(This, "GOP.QueryMode");
    return Self ? Self->QueryMode(ModeNumber, SizeOfInfo, Info) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber) {
    Display *Self = Gop::From(This, "GOP.SetMode");
    return Self ? Self->SetMode(ModeNumber) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                               EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                               EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX,
                               UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width,
                               UINTN Height, UINTN Delta) {
    Display *Self = Gop::From(This, "GOP.Blt");
    return Self ? Self->Blt(BltBuffer, BltOperation, SourceX, SourceY, DestinationX, DestinationY,
                            Width, Height, Delta)
                : EFI_INVALID_PARAMETER;
  }
};

// Works on its own copy of the configuration, so the corrections below do not reach the caller's.
// m_device is built from m_machine, which therefore has to stay declared before it.
Display::Display(const DisplayConfig &Config) : m_machine(CurrentMachine()), m_config(Config), m_device(m_machine) {
  if (m_config.Modes.empty()) {
    m_config.Modes.push_back(GraphicsMode());
  }
  // No mode may have a zero side: the frame buffer would be empty and OnScreen could accept
  // nothing.
  for (GraphicsMode &Mode : m_config.Modes) {
    Mode.Width = std::max<UINT32>(1, Mode.Width);
    Mode.Height = std::max<UINT32>(1, Mode.Height);
  }
  if (m_config.InitialMode >= m_config.Modes.size()) {
    m_config.InitialMode = 0;
  }

  size_t Largest = 0;
  // Ends up at the mode with the most pixels, not the greatest width; on a tie the earlier one
  // stays. It points into m_config.Modes, which must not grow while it is in use.
  const GraphicsMode *Widest = &m_config.Modes[0];
  for (const GraphicsMode &Mode : m_config.Modes) {
    size_t Pixels = static_cast<size_t>(Mode.Width) * Mode.Height;
    if (Pixels > Largest) {
      Largest = Pixels;
      Widest = &Mode;
    }
  }
  // Allocated once, before its address is published in FrameBufferBase. Resizing it later would
  // leave firmware with a stale address.
  m_frame.assign(Largest, EFI_GRAPHICS_OUTPUT_BLT_PIXEL());

  m_gop.Owner = this;
  m_gop.Interface.QueryMode = DisplayServices::QueryMode;
  m_gop.Interface.SetMode = DisplayServices::SetMode;
  m_gop.Interface.Blt = DisplayServices::Blt;
  // The table points at members of this object, so later mode changes show up in place for
  // firmware that holds the interface. This is also why a Display cannot be copied.
  m_gop.Interface.Mode = &m_mode;
  m_mode.MaxMode = static_cast<UINT32>(m_config.Modes.size());
  m_mode.Info = &m_info;
  m_mode.SizeOfInfo = sizeof(m_info);
  m_mode.FrameBufferBase = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(m_frame.data());
  // Needs the frame buffer, which it clears. It also counts as a change, so ChangeCount() is 1 on
  // a new display.
  SelectMode(m_config.InitialMode);

  if (m_config.WithDevicePath) {
    m_devicePath = DevicePathBuilder()
                       .PciRoot(0)
                       .Pci(m_config.PciDevice, m_config.PciFunction)
                       .AcpiAdr(m_config.OutputAdr)
                       .Build();
  }
  if (m_config.EdidActive || m_config.EdidDiscovered) {
    // Width and height fall back separately: a NativeWidth of 1600 alone, with a largest mode of
    // 1920x1080, gives 1600x1080.
    UINT32 NativeWidth = m_config.NativeWidth ? m_config.NativeWidth : Widest->Width;
    UINT32 NativeHeight = m_config.NativeHeight ? m_config.NativeHeight : Widest->Height;
    // Configured bytes are used as they are, with no check of length or checksum, so a damaged
    // EDID can be presented.
    m_edid = m_config.Edid.empty() ? MakeEdid(NativeWidth, NativeHeight) : m_config.Edid;
    m_edidActive.SizeOfEdid = static_cast<UINT32>(m_edid.size());
    m_edidActive.Edid = m_edid.data();
    // Both interfaces refer to the bytes of m_edid, which must not be resized from here on.
    m_edidDiscovered = m_edidActive;
  }
}

// The installed interfaces point into this object, so they are withdrawn before its members go.
Display::~Display() { Uninstall(); }

// Shared by Install and Uninstall, so both name the same interfaces. That holds as long as the
// configuration flags and the device path stay unchanged after construction.
void Display::AddInterfaces(InterfaceList &Interfaces) {
  Interfaces.Add(gEfiGraphicsOutputProtocolGuid, &m_gop.Interface);
  if (!m_devicePath.empty()) {
    Interfaces.Add(gEfiDevicePathProtocolGuid, m_devicePath.data());
  }
  if (m_config.EdidActive) {
    Interfaces.Add(gEfiEdidActiveProtocolGuid, &m_edidActive);
  }
  if (m_config.EdidDiscovered) {
    Interfaces.Add(gEfiEdidDiscoveredProtocolGuid, &m_edidDiscovered);
  }
}

EFI_STATUS Display::Install() {
  InterfaceList Interfaces;
  AddInterfaces(Interfaces);
  EFI_STATUS Status = m_device.Install(Interfaces);
  if (EFI_ERROR(Status)) {
    m_machine.Trace().Addf("graphics", "display not installed: %s", StatusToString(Status).c_str());
    return Status;
  }
  m_machine.Trace().Addf("graphics", "display installed on handle %p (%ux%u)", m_device.Handle(), Width(),
                         Height());
  return EFI_SUCCESS;
}

void Display::Uninstall() {
  InterfaceList Interfaces;
  AddInterfaces(Interfaces);
  m_device.Uninstall(Interfaces);
}

const EFI_DEVICE_PATH_PROTOCOL *Display::DevicePath() const {
  return m_devicePath.empty() ? nullptr
                              : reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(m_devicePath.data());
}

// The hook comes first, so that drawing still pending is in the frame buffer when it is read. Rows
// are packed at the current width: at 640 wide, (10, 2) is element 1290.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL Display::Pixel(UINT32 X, UINT32 Y) const {
  if (m_beforeAccess) {
    m_beforeAccess();
  }
  if (X >= Width() || Y >= Height()) {
    return EFI_GRAPHICS_OUTPUT_BLT_PIXEL();
  }
  return m_frame[static_cast<size_t>(Y) * Width() + X];
}

// The address stays the same across mode changes, but the row length follows Width(), so a caller
// has to read the size again after SetMode.
const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Display::FrameBuffer() const {
  if (m_beforeAccess) {
    m_beforeAccess();
  }
  return m_frame.data();
}

bool Display::SavePng(const std::string &Path) const {
  if (m_beforeAccess) {
    m_beforeAccess();
  }
  return WritePng(Path, m_frame.data(), Width(), Height(), m_info.PixelsPerScanLine);
}

// A mode number outside the list is ignored without a trace. The status takes effect at the next
// QueryMode of that mode.
void Display::SetQueryModeStatus(UINT32 Mode, EFI_STATUS Status) {
  if (Mode < m_config.Modes.size()) {
    m_config.Modes[Mode].QueryStatus = Status;
  }
}

void Display::SetSetModeStatus(UINT32 Mode, EFI_STATUS Status) {
  if (Mode < m_config.Modes.size()) {
    m_config.Modes[Mode].SetStatus = Status;
  }
}

// Does not check ModeNumber; callers pass only numbers within the list. Both the current mode and
// QueryMode's answers are filled here, so they agree.
void Display::FillInfo(UINT32 ModeNumber, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info) const {
  *Info = EFI_GRAPHICS_OUTPUT_MODE_INFORMATION();
  Info->Version = 0;
  Info->HorizontalResolution = m_config.Modes[ModeNumber].Width;
  Info->VerticalResolution = m_config.Modes[ModeNumber].Height;
  Info->PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  // No padding at the end of a row; Row, Pixel and the size of the frame buffer rest on this.
  Info->PixelsPerScanLine = m_config.Modes[ModeNumber].Width;
}

// Makes an already checked mode current. FillInfo has to run first, because Width() and Height()
// below read m_info. Choosing the current mode again also clears the screen.
void Display::SelectMode(UINT32 ModeNumber) {
  FillInfo(ModeNumber, &m_info);
  m_mode.Mode = ModeNumber;
  // In bytes: 640x480 gives 1228800.
  m_mode.FrameBufferSize = static_cast<UINTN>(Width()) * Height() * kPixelSize;
  // Only the visible part is cleared. What lies beyond it may hold old pixels, but a larger mode
  // clears its own area when it is selected.
  std::fill(m_frame.begin(), m_frame.begin() + static_cast<size_t>(Width()) * Height(),
            EFI_GRAPHICS_OUTPUT_BLT_PIXEL());
  m_changes++;
}

// Calls are counted before the checks, failed ones included. The two outputs are written only on
// success.
EFI_STATUS Display::QueryMode(UINT32 ModeNumber, UINTN *SizeOfInfo,
                              EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  m_counters.QueryMode++;
  if (SizeOfInfo == nullptr || Info == nullptr) {
    m_machine.Trace().Fault("GOP.QueryMode: SizeOfInfo or Info is NULL");
    return EFI_INVALID_PARAMETER;
  }
  if (ModeNumber >= m_mode.MaxMode) {
    m_machine.Trace().Fault("GOP.QueryMode: mode %u of %u", ModeNumber, m_mode.MaxMode);
    return EFI_INVALID_PARAMETER;
  }
  // Only error codes take effect; a warning status lets the call go on as usual.
  EFI_STATUS Scripted = m_config.Modes[ModeNumber].QueryStatus;
  if (EFI_ERROR(Scripted)) {
    return Scripted;
  }
  // The buffer becomes the caller's, who frees it: allocated in its name.
  VOID *Buffer = nullptr;
  EFI_STATUS Status = m_machine.BootServices()->AllocatePool(
      EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &Buffer);
  if (EFI_ERROR(Status) || Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Mode = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(Buffer);
  FillInfo(ModeNumber, Mode);
  *Info = Mode;
  *SizeOfInfo = m_config.ZeroSizeOfInfo ? 0 : sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  return EFI_SUCCESS;
}

// A failed call leaves the current mode and the picture as they were. A bad mode number gives
// EFI_UNSUPPORTED here, but EFI_INVALID_PARAMETER in QueryMode.
EFI_STATUS Display::SetMode(UINT32 ModeNumber) {
  m_counters.SetMode++;
  if (ModeNumber >= m_mode.MaxMode) {
    m_machine.Trace().Fault("GOP.SetMode: mode %u of %u", ModeNumber, m_mode.MaxMode);
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Scripted = m_config.Modes[ModeNumber].SetStatus;
  if (EFI_ERROR(Scripted)) {
    m_machine.Trace().Addf("graphics", "GOP.SetMode(%u) fails: %s", ModeNumber,
                           StatusToString(Scripted).c_str());
    return Scripted;
  }
  SelectMode(ModeNumber);
  m_machine.Trace().Addf("graphics", "GOP.SetMode(%u): %ux%u", ModeNumber, Width(), Height());
  return EFI_SUCCESS;
}

// Compares with the space left instead of adding, since X + Width could wrap for huge values and
// seem to fit. The first test in each pair keeps the subtraction from going below zero. On a
// 1920-wide screen X = 1900 accepts a width of 20 and refuses 21.
bool Display::OnScreen(UINTN X, UINTN Y, UINTN Width, UINTN Height) const {
  UINTN ScreenWidth = this->Width();
  UINTN ScreenHeight = this->Height();
  return X < ScreenWidth && Width <= ScreenWidth - X && Y < ScreenHeight && Height <= ScreenHeight - Y;
}

// The common exit for refused rectangles: counts the call, reports a fault with the rectangle and
// the screen size, and yields the status to return.
EFI_STATUS Display::RejectBlt(const char *Why, UINTN X, UINTN Y, UINTN Width, UINTN Height) {
  m_counters.BltRejected++;
  m_machine.Trace().Fault("GOP.Blt: %s (%llu, %llu) %llux%llu on a %ux%u screen", Why, X, Y, Width,
                          Height, this->Width(), this->Height());
  return EFI_INVALID_PARAMETER;
}

// Logs refused calls as well. The pixels written are the difference in the counter around
// Transfer, so a refused call or a read from the screen adds 0. The time is taken after the
// transfer.
EFI_STATUS Display::Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer,
                        EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX, UINTN SourceY,
                        UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height,
                        UINTN Delta) {
  uint64_t PixelsBefore = m_counters.PixelsWritten;
  EFI_STATUS Status =
      Transfer(Buffer, Operation, SourceX, SourceY, DestinationX, DestinationY, Width, Height, Delta);
  if (m_config.Log != nullptr) {
    BltRecord R;
    R.Time = m_machine.Now();
    R.Operation = static_cast<int>(Operation);
    R.SourceX = SourceX;
    R.SourceY = SourceY;
    R.DestinationX = DestinationX;
    R.DestinationY = DestinationY;
    R.Width = Width;
    R.Height = Height;
    R.Delta = Delta;
    R.Status = Status;
    m_config.Log->Add(R, m_counters.PixelsWritten - PixelsBefore);
  }
  return Status;
}

// A rectangle that does not lie wholly on the screen is refused and
// nothing is drawn, so that firmware that does not clip sees its mistake.
EFI_STATUS Display::Transfer(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer,
                             EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX, UINTN SourceY,
                             UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height,
                             UINTN Delta) {
  // Runs even for calls refused below, and before any pixel is touched, so that the platform's
  // earlier drawing does not land on top of this call's.
  if (m_beforeAccess) {
    m_beforeAccess();
  }
  m_counters.Blt++;
  // Must come before the value is used as an index into BltByOperation; the unsigned cast catches
  // negative values too.
  if (static_cast<unsigned>(Operation) >= EfiGraphicsOutputBltOperationMax) {
    m_counters.BltRejected++;
    m_machine.Trace().Fault("GOP.Blt: operation %d", static_cast<int>(Operation));
    return EFI_INVALID_PARAMETER;
  }
  // Includes calls refused further down, so these counts can exceed the number of successful
  // transfers.
  m_counters.BltByOperation[Operation]++;
  if (Width == 0 || Height == 0) {
    return RejectBlt(OperationName(Operation), DestinationX, DestinationY, Width, Height);
  }
  // Only a copy within the screen works without a buffer; a fill takes its colour from the
  // buffer's first pixel.
  if (Operation != EfiBltVideoToVideo && Buffer == nullptr) {
    return RejectBlt("no blt buffer for", DestinationX, DestinationY, Width, Height);
  }

  switch (Operation) {
    case EfiBltVideoFill: {
      if (!OnScreen(DestinationX, DestinationY, Width, Height)) {
        return RejectBlt("VideoFill outside the screen:", DestinationX, DestinationY, Width, Height);
      }
      EFI_GRAPHICS_OUTPUT_BLT_PIXEL Color = Buffer[0];
      for (UINTN Y = 0; Y < Height; Y++) {
        EFI_GRAPHICS_OUTPUT_BLT_PIXEL *To = Row(DestinationY + Y) + DestinationX;
        std::fill(To, To + Width, Color);
      }
      // Cannot overflow, because OnScreen has limited both sides to the screen size.
      m_counters.PixelsWritten += Width * Height;
      break;
    }
    case EfiBltVideoToBltBuffer: {
      if (!OnScreen(SourceX, SourceY, Width, Height)) {
        return RejectBlt("VideoToBltBuffer source outside the screen:", SourceX, SourceY, Width,
                         Height);
      }
      // Delta is the buffer's row length in bytes; zero means rows of exactly Width pixels, so 100
      // pixels give 400 bytes. The destination coordinates are positions in the buffer here: with
      // Delta 2560, row 2 and column 5 start at byte 5140. The buffer's length is not known here,
      // so the caller must provide enough room.
      UINTN Stride = Delta != 0 ? Delta : Width * kPixelSize;
      auto *Bytes = reinterpret_cast<UINT8 *>(Buffer);
      for (UINTN Y = 0; Y < Height; Y++) {
        UINT8 *To = Bytes + (DestinationY + Y) * Stride + DestinationX * kPixelSize;
        std::memcpy(To, Row(SourceY + Y) + SourceX, Width * kPixelSize);
      }
      // Reading changes nothing on the screen.
      return EFI_SUCCESS;
    }
    case EfiBltBufferToVideo: {
      if (!OnScreen(DestinationX, DestinationY, Width, Height)) {
        return RejectBlt("BufferToVideo outside the screen:", DestinationX, DestinationY, Width,
                         Height);
      }
      // As in the read above, but the source coordinates are the ones that apply to the buffer.
      UINTN Stride = Delta != 0 ? Delta : Width * kPixelSize;
      const auto *Bytes = reinterpret_cast<const UINT8 *>(Buffer);
      for (UINTN Y = 0; Y < Height; Y++) {
        const UINT8 *From = Bytes + (SourceY + Y) * Stride + SourceX * kPixelSize;
        std::memcpy(Row(DestinationY + Y) + DestinationX, From, Width * kPixelSize);
      }
      m_counters.PixelsWritten += Width * Height;
      break;
    }
    case EfiBltVideoToVideo: {
      if (!OnScreen(SourceX, SourceY, Width, Height)) {
        return RejectBlt("VideoToVideo source outside the screen:", SourceX, SourceY, Width, Height);
      }
      if (!OnScreen(DestinationX, DestinationY, Width, Height)) {
        return RejectBlt("VideoToVideo destination outside the screen:", DestinationX, DestinationY,
                         Width, Height);
      }
      // Overlapping rectangles: copy rows in the order that reads each
      // source row before it is overwritten.
      bool Upward = DestinationY <= SourceY;
      for (UINTN I = 0; I < Height; I++) {
        // Moving 5 rows from row 10 to row 12 starts with row 14 to 16 and works up. Starting at
        // the top would overwrite row 12 before it had been read.
        UINTN Y = Upward ? I : Height - 1 - I;
        // When source and destination are on the same rows, the two spans can overlap within a
        // row, which memcpy does not allow.
        std::memmove(Row(DestinationY + Y) + DestinationX, Row(SourceY + Y) + SourceX,
                     Width * kPixelSize);
      }
      m_counters.PixelsWritten += Width * Height;
      break;
    }
    default:
      break;
  }
  // One change per successful drawing call, whatever its size; refused calls and reads have
  // returned before this point.
  m_changes++;
  return EFI_SUCCESS;
}

}  // namespace sim
