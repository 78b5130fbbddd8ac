/*
 * Draws a fixed set of images pixel by pixel and serves their PNG bytes through a table of C
 * functions. The images sit in one map per process, filled when SetupPackage first runs, and are
 * looked up there by id. Each table function works out a status and returns it through Record,
 * which logs it on the driver held in gInstalled. Install sets that pointer and the destructor
 * clears it; a call made while it is null still gets its answer but leaves no record.
 */
#include "sim/drivers/ImagePackage.h"

#include "sim/formats/PngWriter.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

// The functions take no interface pointer: they reach the driver of the
// powered-on machine.
ImagePackageDriver *gInstalled = nullptr;

constexpr uint32_t kClear = 0x00000000;
constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kCursorSize = 32;
constexpr uint32_t kTreeArrowSize = 16;
constexpr uint32_t kIconSize = 48;
constexpr uint32_t kBadgeSize = 16;
constexpr uint32_t kFrameSize = 32;
constexpr uint32_t kIconColours[] = {0xFF2E86DE, 0xFFE67E22, 0xFF27AE60};
constexpr uint32_t kBadgeColours[] = {0xFFE74C3C, 0xFF2ECC71};

template <typename Shape>
PackageImage Draw(uint32_t Width, uint32_t Height, Shape &&ColourAt) {
  PackageImage Image;
  Image.Width = Width;
  Image.Height = Height;
  Image.Argb.resize(static_cast<size_t>(Width) * Height);
  for (uint32_t Y = 0; Y < Height; Y++) {
    for (uint32_t X = 0; X < Width; X++) {
      Image.Argb[static_cast<size_t>(Y) * Width + X] = ColourAt(static_cast<int>(X), static_cast<int>(Y));
    }
  }
  Image.Png = EncodePng(Image.Argb.data(), Width, Height);
  return Image;
}

// The arrow: a white triangle with a black edge, its tip at (0, 0).
uint32_t ArrowAt(int X, int Y) {
  constexpr int kHeight = 22;
  // The right edge moves one pixel every two rows: row 0 spans X 0 to 1, row 10 spans 0 to 6 and
  // row 21, the last, spans 0 to 11.
  int Edge = Y / 2 + 1;
  if (Y >= kHeight || X > Edge) {
    return kClear;
  }
  return X == 0 || X == Edge || Y == kHeight - 1 ? kBlack : kWhite;
}

// The hand: a pointing finger above a palm, white with a black edge.
uint32_t HandAt(int X, int Y) {
  auto Inside = [](int Px, int Py) {
    bool Finger = Px >= 10 && Px <= 15 && Py >= 2 && Py < 16;
    bool Palm = Px >= 6 && Px <= 25 && Py >= 14 && Py <= 29;
    return Finger || Palm;
  };
  if (!Inside(X, Y)) {
    return kClear;
  }
  // A pixel is edge when one of its four neighbours lies outside the shape. Finger and palm
  // overlap in rows 14 and 15 and are tested as one, so no line crosses the joint: (12, 14) is
  // white, while (8, 14) is black because (8, 13) is clear.
  bool Edge = !Inside(X - 1, Y) || !Inside(X + 1, Y) || !Inside(X, Y - 1) || !Inside(X, Y + 1);
  return Edge ? kBlack : kWhite;
}

// A tree arrow: pointing right (collapsed) or down (expanded).
uint32_t TreeArrowAt(int X, int Y, bool Down) {
  int Along = Down ? Y : X;
  int Across = Down ? X : Y;
  // The arrow loses one pixel on each side per step: at Along 4 Half is 8 and Across runs 0 to 15,
  // at Along 11 Half is 1 and only 7 and 8 remain.
  int Half = 8 - (Along - 4);
  bool Inside = Along >= 4 && Along < 12 && Across >= 8 - Half && Across < 8 + Half;
  return Inside ? 0xFFD0D0D0 : kClear;
}

// Doubled coordinates put the centre of an even-sized tile on a whole number. With Size 16, pixel
// (0, 7) gives 225 + 1 = 226, within 256 and coloured; (0, 0) gives 450 and stays clear.
uint32_t DiscAt(int X, int Y, int Size, uint32_t Colour) {
  int Dx = 2 * X + 1 - Size;
  int Dy = 2 * Y + 1 - Size;
  return Dx * Dx + Dy * Dy <= Size * Size ? Colour : kClear;
}

// An icon: a rounded tile of its colour with a white bar of its number.
uint32_t IconAt(int X, int Y, int Number, uint32_t Colour) {
  if ((X < 4 || X >= 44) && (Y < 4 || Y >= 44)) {
    return kClear;
  }
  // The bar covers X 8 to 17 for number 0 and 8 to 37 for number 2.
  bool Bar = Y >= 20 && Y < 28 && X >= 8 && X < 8 + 10 * (Number + 1);
  return Bar ? kWhite : Colour;
}

// The chart's fill: opaque at the top, fading towards the bottom.
uint32_t ChartFillAt(int, int Y) {
  // Alpha falls by one per row, from 192 in row 0 to 65 in row 127. The subtraction is unsigned,
  // so past row 192 it would wrap round to high alpha values.
  uint32_t Alpha = 0xC0 - static_cast<uint32_t>(Y);
  return Alpha << 24 | 0x003498DB;
}

// Frame F of animation A: a dark tile whose bar grows with F, its number,
// and a colour per animation.
uint32_t FrameAt(int X, int Y, int Animation, int Frame) {
  if (Y >= 12 && Y < 20 && X < Frame + 1) {
    return Animation == 0 ? 0xFFF1C40F : 0xFF9B59B6;
  }
  // Frames 0 to 29 change only the blue byte, 0x40 to 0x5D, so nothing carries into green.
  return 0xFF203040 + static_cast<uint32_t>(Frame);
}

std::map<UINT16, PackageImage> DrawSetupPackage() {
  using D = ImagePackageDriver;
  std::map<UINT16, PackageImage> Images;
  Images[D::kArrowCursor] = Draw(kCursorSize, kCursorSize, ArrowAt);
  Images[D::kHandCursor] = Draw(kCursorSize, kCursorSize, HandAt);
  Images[D::kTreeCollapsed] = Draw(kTreeArrowSize, kTreeArrowSize, [](int X, int Y) { return TreeArrowAt(X, Y, false); });
  Images[D::kTreeExpanded] = Draw(kTreeArrowSize, kTreeArrowSize, [](int X, int Y) { return TreeArrowAt(X, Y, true); });
  for (int K = 0; K < 3; K++) {
    Images[static_cast<UINT16>(D::kFirstIcon + K)] =
        Draw(kIconSize, kIconSize, [K](int X, int Y) { return IconAt(X, Y, K, kIconColours[K]); });
  }
  for (int K = 0; K < 2; K++) {
    Images[static_cast<UINT16>(D::kFirstBadge + K)] =
        Draw(kBadgeSize, kBadgeSize, [K](int X, int Y) { return DiscAt(X, Y, kBadgeSize, kBadgeColours[K]); });
  }
  Images[D::kChartFill] = Draw(8, 128, ChartFillAt);
  for (int A = 0; A < 2; A++) {
    for (int F = 0; F < D::kFramesPerAnimation; F++) {
      PackageImage Frame = Draw(kFrameSize, kFrameSize, [A, F](int X, int Y) { return FrameAt(X, Y, A, F); });
      Frame.Frame = true;
      // A 1 and F 0 give 2385 + 30 = 2415. This must stay equal to kSecondAnimation, by which
      // GetFrame tells the animations apart.
      Images[static_cast<UINT16>(D::kFirstAnimation + A * D::kFramesPerAnimation + F)] = std::move(Frame);
    }
  }
  return Images;
}

}  // namespace

const std::map<UINT16, PackageImage> &ImagePackageDriver::SetupPackage() {
  // Never freed: firmware keeps the pointers handed out.
  static const auto *Images = new std::map<UINT16, PackageImage>(DrawSetupPackage());
  return *Images;
}

struct ImagePackageServices {
  using Call = ImagePackageDriver::Call;

  static EFI_STATUS Record(Call C) {
    if (gInstalled != nullptr) {
      gInstalled->m_calls.push_back(C);
      gInstalled->m_machine.Trace().Addf("image package", "entry %u id %u: %s", static_cast<unsigned>(C.Entry),
                                         C.Id, StatusToString(C.Status).c_str());
    }
    return C.Status;
  }

  // Null arguments are refused before anything is written. After that the outputs are cleared
  // first, so each EFI_NOT_FOUND leaves a null pointer and size 0.
  static EFI_STATUS Serve(const EFI_GUID *Package, UINT16 Id, bool Frame, VOID **Data, UINTN *Size) {
    if (Package == nullptr || Data == nullptr || Size == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *Data = nullptr;
    *Size = 0;
    if (!SameGuid(*Package, gSetupImagePackageGuid)) {
      return EFI_NOT_FOUND;
    }
    const auto &Images = ImagePackageDriver::SetupPackage();
    auto It = Images.find(Id);
    // An id of the wrong kind counts as absent: GetImage for 2385, a frame, gets EFI_NOT_FOUND.
    if (It == Images.end() || It->second.Frame != Frame || It->second.Png.empty()) {
      return EFI_NOT_FOUND;
    }
    *Data = const_cast<uint8_t *>(It->second.Png.data());
    *Size = It->second.Png.size();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetImage(const EFI_GUID *Package, UINT16 Id, VOID **Data, UINTN *Size) {
    Call C;
    C.What = Call::Kind::Image;
    C.Entry = 17;
    C.Package = Package == nullptr ? EFI_GUID{} : *Package;
    C.Id = Id;
    C.Status = Serve(Package, Id, false, Data, Size);
    return Record(C);
  }

  static EFI_STATUS EFIAPI GetFrame(const EFI_GUID *Package, UINT16 Id, UINT32 FrameKind, UINT32 FrameIndex,
                                    VOID **Data, UINTN *Size) {
    using D = ImagePackageDriver;
    Call C;
    C.What = Call::Kind::Frame;
    C.Entry = 19;
    C.Package = Package == nullptr ? EFI_GUID{} : *Package;
    C.Id = Id;
    C.FrameKind = FrameKind;
    C.FrameIndex = FrameIndex;
    // Id 2420 falls in the second animation, so First is 2415 and FrameIndex must be 5. An id past
    // 2444 would need an index of 30 or more, which the bound below refuses.
    UINT16 First = Id >= D::kSecondAnimation ? D::kSecondAnimation : D::kFirstAnimation;
    if (FrameKind != IMAGE_PACKAGE_TOOLKIT_FRAME_KIND) {
      C.Status = EFI_UNSUPPORTED;
    } else if (Id < D::kFirstAnimation || FrameIndex >= D::kFramesPerAnimation ||
               static_cast<UINT32>(Id - First) != FrameIndex) {
      // The frame index and the frame's id must agree.
      C.Status = EFI_NOT_FOUND;
    } else {
      C.Status = Serve(Package, Id, true, Data, Size);
    }
    // The refusals above do not reach Serve, so their outputs are cleared here.
    if (EFI_ERROR(C.Status) && Data != nullptr && Size != nullptr) {
      *Data = nullptr;
      *Size = 0;
    }
    return Record(C);
  }

  // The call carries no slot number, so each slot gets its own instance with Entry built in, and
  // the record can tell them apart.
  template <UINTN Entry>
  static EFI_STATUS EFIAPI Reserved(const EFI_GUID *Package) {
    Call C;
    C.What = Call::Kind::Reserved;
    C.Entry = Entry;
    C.Package = Package == nullptr ? EFI_GUID{} : *Package;
    C.Status = EFI_UNSUPPORTED;
    return Record(C);
  }
};

ImagePackageDriver::ImagePackageDriver(Machine &M) : m_machine(M) {
  using S = ImagePackageServices;
  m_interface.Reserved0 = S::Reserved<0>;
  m_interface.Reserved1 = S::Reserved<1>;
  m_interface.Reserved2 = S::Reserved<2>;
  m_interface.Reserved3 = S::Reserved<3>;
  m_interface.Reserved4 = S::Reserved<4>;
  m_interface.Reserved5 = S::Reserved<5>;
  m_interface.Reserved6 = S::Reserved<6>;
  m_interface.Reserved7 = S::Reserved<7>;
  m_interface.Reserved8 = S::Reserved<8>;
  m_interface.Reserved9 = S::Reserved<9>;
  m_interface.Reserved10 = S::Reserved<10>;
  m_interface.Reserved11 = S::Reserved<11>;
  m_interface.Reserved12 = S::Reserved<12>;
  m_interface.Reserved13 = S::Reserved<13>;
  m_interface.Reserved14 = S::Reserved<14>;
  m_interface.Reserved15 = S::Reserved<15>;
  m_interface.Reserved16 = S::Reserved<16>;
  m_interface.Reserved18 = S::Reserved<18>;
  m_interface.GetImage = ImagePackageServices::GetImage;
  m_interface.GetFrame = ImagePackageServices::GetFrame;
  SetupPackage();
}

ImagePackageDriver::~ImagePackageDriver() {
  // Another driver may have been installed since, and its registration must survive this one's
  // destruction.
  if (gInstalled == this) {
    gInstalled = nullptr;
  }
}

EFI_STATUS ImagePackageDriver::Install() {
  PlatformScope Scope;
  EFI_STATUS Status = m_machine.Protocols().InstallProtocolInterface(&m_handle, &gImagePackageInterfaceGuid,
                                                                     EFI_NATIVE_INTERFACE, &m_interface);
  // A failed install leaves an earlier driver recording. After a successful one, calls through an
  // older driver's table are recorded here too, because the functions look only at gInstalled.
  if (!EFI_ERROR(Status)) {
    gInstalled = this;
  }
  return Status;
}

}  // namespace sim
